# The whole suite under ThreadSanitizer.
set -euo pipefail
source scripts/lib.sh
run_preset tsan

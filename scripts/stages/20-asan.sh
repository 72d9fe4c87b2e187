# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source scripts/lib.sh
run_preset asan

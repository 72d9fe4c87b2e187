# Linux, native: release build, the whole suite.
set -euo pipefail
source scripts/lib.sh
run_preset release

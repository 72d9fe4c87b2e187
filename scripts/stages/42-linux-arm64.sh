# Linux on ARM64: cross-built with g++, the whole suite run under qemu-user.
set -euo pipefail
source scripts/lib.sh
run_preset linux-arm64

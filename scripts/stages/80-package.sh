# The release archives of every target this machine builds and checks: its
# own and each cross target it runs (package_presets in scripts/lib.sh).
set -euo pipefail
source scripts/lib.sh
mapfile -t presets < <(package_presets)
scripts/package "${presets[@]}"

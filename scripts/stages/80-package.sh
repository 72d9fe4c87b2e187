# The release archives of every target this machine builds and checks: its
# own and each cross target it runs (package_presets in scripts/lib.sh).
set -euo pipefail
source scripts/lib.sh
list=$(package_presets)
mapfile -t presets <<<"$list"
scripts/package "${presets[@]}"

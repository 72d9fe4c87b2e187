# The release archives of every target, each listed and checked.
set -euo pipefail
scripts/package

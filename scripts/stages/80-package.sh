# The release archives of every target, each listed and checked.
set -euo pipefail
scripts/package
scripts/check-nuget
scripts/check-wheels

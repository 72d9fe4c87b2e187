# 64-bit Windows: tovrin.dll cross-built with mingw-w64, the whole suite run
# under wine.
set -euo pipefail
source scripts/lib.sh
run_preset win64 wine_prefix "$PWD/build/win64/wineprefix" win64

# 32-bit Windows: tovrin.dll cross-built with mingw-w64, the whole suite and
# the ABI checks run under wine.
set -euo pipefail
source scripts/lib.sh
run_preset win32 wine_prefix "$PWD/build/win32/wineprefix" win32

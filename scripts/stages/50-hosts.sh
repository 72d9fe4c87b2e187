# Hosts in other languages (C# with Mono, Delphi with Free Pascal, Python with
# ctypes and the demo host), and the install tree through find_package and
# pkg-config. A release build without the GoogleTest suite, which 10-linux runs.
set -euo pipefail
source scripts/lib.sh
run_preset hosts

# The release archives of every target, each listed and checked.
if cmake --list-presets 2>/dev/null | grep -q '"win32"'; then
    scripts/package
else
    echo "==> packages: skipped, this tree has no cross presets"
fi

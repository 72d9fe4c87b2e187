# Hosts in other languages (C# with Mono, Delphi with Free Pascal, Python with
# ctypes and the demo host), and the install tree through find_package and
# pkg-config. A release build without the GoogleTest suite, which 10-linux runs.
set -euo pipefail
source scripts/lib.sh
run_preset hosts

# The benchmarks are not run here (shared machines give noisy figures; see
# bench/README.md), only built, and listed once so that they do not rot.
set -euo pipefail
source scripts/lib.sh
build_preset bench
build/bench/bench/tovrin_gain_bench --benchmark_list_tests | wc -l | xargs echo "benchmarks:"

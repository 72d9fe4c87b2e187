# The benchmarks are not run here (shared machines give noisy figures; see
# bench/README.md), only built, and listed once so that they do not rot.
set -euo pipefail
echo "==> preset bench: configure"
cmake --preset bench >build/logs/bench.configure.log 2>&1 ||
    { cat build/logs/bench.configure.log; exit 1; }
echo "==> preset bench: build"
cmake --build --preset bench -j "$(nproc 2>/dev/null || echo 2)"
build/bench/bench/tovrin_gain_bench --benchmark_list_tests | wc -l | xargs echo "benchmarks:"

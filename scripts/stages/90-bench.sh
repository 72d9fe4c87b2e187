# The Google Benchmark suite is not run here (shared machines give noisy
# figures; see bench/README.md), only built, and listed once so that it does
# not rot. The timing harness runs, natively and (on x86-64) as the 32-bit
# DLL under wine, and prints each kernel's fraction of the memory limit from
# 4 KB to 16 MB and its ratio to the per-sample loop at the short sizes; and
# where the real engine's SDK is given, the engine benchmark, natively and as
# the 32-bit DLL with the 32-bit bass.dll under wine, whose tables it prints
# and keeps in the build tree for bench/engine_readme.py. Their figures are
# printed, never judged: no outcome here depends on the load.
set -euo pipefail
source scripts/lib.sh
build_preset bench
build/bench/bench/tovrin_gain_bench --benchmark_list_tests | wc -l | xargs echo "benchmarks:"
echo "==> timing harness, natively"
build/bench/bench/tovrin_timing_harness 11 --markdown >build/bench/harness-native.txt
sed -n '/^Fraction/,$p' build/bench/harness-native.txt
win32_bench() {
    cmake --preset win32 -B build/win32-bench -DTOVRIN_BUILD_BENCH=ON -DTOVRIN_BUILD_TESTS=OFF \
        -DTOVRIN_BUILD_EXAMPLES=OFF >build/logs/win32-bench.configure.log
    cmake --build build/win32-bench --target tovrin_timing_harness "$@"
}
if [ "$(stage_status win32)" = run ]; then
    echo "==> timing harness, 32-bit, under wine"
    win32_bench
    (
        export WINEPREFIX="$PWD/build/win32-bench/wineprefix" WINEARCH=win32 WINEDEBUG=-all
        wine build/win32-bench/bench/tovrin_timing_harness.exe 11 --markdown
    ) >build/win32-bench/harness-win32.txt
    sed -n '/^Fraction/,$p' build/win32-bench/harness-win32.txt
fi
if [ "$(script_status 50-real-bass | cut -f1)" != run ]; then
    echo "engine benchmark: not run: $(script_status 50-real-bass | cut -f2)"
    exit 0
fi
engine=build/bench/bench/engine
echo "==> engine benchmark, natively"
"$engine/tovrin_engine_bench" --markdown >build/bench/engine-native.md
cat build/bench/engine-native.md
if [ "$(stage_status win32)" = run ]; then
    echo "==> engine benchmark, 32-bit, under wine"
    win32_bench tovrin_engine_bench
    (
        cd build/win32-bench/bench/engine
        export WINEPREFIX="$PWD/../../wineprefix" WINEARCH=win32 WINEDEBUG=-all
        env $(cat environment) wine tovrin_engine_bench.exe --markdown
    ) >build/win32-bench/engine-win32.md
    cat build/win32-bench/engine-win32.md
fi
echo "to put them in bench/README.md: bench/engine_readme.py build/bench/engine-native.md build/win32-bench/engine-win32.md"

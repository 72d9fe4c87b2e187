# needs: BASS_SDK
# The tests on the real engine (labelled real_bass), which the other stages
# leave out: in this machine's own build (release), its host programs in
# other languages (hosts) and every cross target it runs. Each build is the
# one its own stage made (configured with TOVRIN_BASS_SDK from BASS_SDK), or
# is made here first.
set -euo pipefail
source scripts/lib.sh

mapfile -t presets < <(cross_presets)
presets=(release hosts "${presets[@]}")
for preset in "${presets[@]}"; do
    build_preset "$preset"
    if ! ctest --test-dir "build/${preset}" -L real_bass -N | grep -q 'Test *#'; then
        echo "==> ${preset}: no tests on the real engine: $(grep -o 'real engine: not used: .*' \
            "build/logs/${preset}.configure.log" || echo 'see its configure log')"
        continue
    fi
    echo "==> ${preset}: the tests on the real engine"
    ctest --test-dir "build/${preset}" -L real_bass --output-on-failure \
        -j "${CTEST_PARALLEL_LEVEL:-$(build_jobs)}"
done

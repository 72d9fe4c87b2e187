# needs: BASS_SDK
# The tests on the real engine (labelled real_bass), which the other stages
# leave out: in the build of every release target this machine runs (its own,
# natively, with its host programs in other languages, and the others under
# their emulators: scripts/release targets --built), once per release
# of the engine given (bass_sdks: BASS_SDKS, or BASS_SDK alone). For BASS_SDK
# each build is the one its own stage made (configured with TOVRIN_BASS_SDK
# from BASS_SDK), for another release one of its own
# (build/PRESET-bass-NAME); each is made here first where it is not there.
# The engine's own test names the release that the library reported.
set -euo pipefail
source scripts/lib.sh

mapfile -t sdks < <(bass_sdks)
[ ${#sdks[@]} -ne 0 ] || die 2 "no BASS SDK folder in BASS_SDKS or BASS_SDK"
mapfile -t presets < <(package_targets)
for sdk in "${sdks[@]}"; do
    for preset in "${presets[@]}"; do
        build_preset_sdk "$preset" "$sdk"
        dir=$(sdk_build_dir "$preset" "$sdk")
        # The whole listing first: grep -q would end the pipe early, and under
        # pipefail ctest's broken pipe would read as no tests.
        listing=$(ctest --test-dir "$dir" -L real_bass -N)
        if ! grep -q 'Test *#' <<<"$listing"; then
            echo "==> ${dir}: no tests on the real engine: $(grep -o 'real engine: not used: .*' \
                "build/logs/$(basename "$dir").configure.log" || echo 'see its configure log')"
            continue
        fi
        echo "==> ${dir} (${sdk}): the tests on the real engine"
        ctest --test-dir "$dir" -L real_bass --output-on-failure \
            -j "${CTEST_PARALLEL_LEVEL:-$(build_jobs)}"
        # The release that the library reported, as the engine's test says.
        grep -h -o 'engine behaviour of BASS [0-9.]*' "$dir/Testing/Temporary/LastTest.log" |
            sed "s|^|==> ${dir}: |" || true
    done
done

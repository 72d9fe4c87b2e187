# Differential fuzzing of the gain callbacks with libFuzzer: each target runs
# for its share of TOVRIN_FUZZ_SECONDS (default 60) from the committed seeds;
# any finding fails the stage and leaves its input in build/fuzz/artifacts/.
set -euo pipefail
source scripts/lib.sh
build_preset fuzz

mapfile -t targets < <(find build/fuzz/fuzz -maxdepth 1 -type f -executable \
    -name 'tovrin_fuzz_*' | sort)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets were built"; exit 1; }
seconds=$(( ${TOVRIN_FUZZ_SECONDS:-60} / ${#targets[@]} ))
seconds=$(( seconds > 0 ? seconds : 1 ))
mkdir -p build/fuzz/artifacts

status=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    corpus="build/fuzz/corpus/${name}"
    log="build/logs/${name}.log"
    mkdir -p "$corpus"
    echo "==> ${name}: ${seconds} s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/${name}-" \
        "$corpus" fuzz/corpus/dsp >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "${name}: FINDING (input in build/fuzz/artifacts/)"
        status=1
    fi
    if grep -q 'not available here' "$log"; then
        echo "${name}: $(grep 'not available here' "$log")"
        continue
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "${name}: ${runs:-0} executions, corpus of $(find "$corpus" -type f | wc -l) inputs"
done
exit "$status"

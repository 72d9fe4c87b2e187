#!/usr/bin/env bash
# Checks that wine-run (the Windows builds' test emulator) reruns a test only
# when wine died by a signal after GoogleTest's PASSED line, says so, and
# fails every other run at once. A stand-in `wine` on PATH plays each run
# from a script of outcomes. Usage: wine_run_test.sh PATH/TO/wine-run
set -uo pipefail
wine_run=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The stand-in: run N (counted in $work/runs) does outcome N of $OUTCOMES:
#   pass         PASSED line, exit 0
#   pass-segv    PASSED line, then death by SIGSEGV
#   fail-segv    PASSED and FAILED lines, then death by SIGSEGV
#   segv         no output, death by SIGSEGV
#   pass-exit3   PASSED line, exit status 3
mkdir "$work/bin"
cat >"$work/bin/wine" <<'STUB'
#!/usr/bin/env bash
runs=$(($(cat "$WORK/runs" 2>/dev/null || echo 0) + 1))
echo "$runs" >"$WORK/runs"
read -ra outcomes <<<"$OUTCOMES"
outcome=${outcomes[runs - 1]:-pass}
case "$outcome" in pass* | fail*) echo "[  PASSED  ] 1 test." ;; esac
case "$outcome" in fail*) echo "[  FAILED  ] 1 test, listed below:" ;; esac
case "$outcome" in
*segv) kill -SEGV $$ ;;
*exit3) exit 3 ;;
esac
exit 0
STUB
chmod +x "$work/bin/wine"

failures=0
# outcomes, wanted status, wanted number of runs, whether the rerun is announced
check() {
    local outcomes=$1 want_status=$2 want_runs=$3 want_note=$4
    rm -f "$work/runs"
    PATH="$work/bin:$PATH" WORK=$work OUTCOMES=$outcomes \
        "$wine_run" test.exe >"$work/out" 2>"$work/err"
    local status=$? runs note=no
    runs=$(cat "$work/runs")
    grep -q "wine died by SIGSEGV after the test had passed; running it once more" \
        "$work/err" && note=yes
    if [ "$status" -ne "$want_status" ] || [ "$runs" -ne "$want_runs" ] ||
        [ "$note" != "$want_note" ]; then
        echo "FAIL [$outcomes]: status $status, $runs runs, rerun noted: $note" \
            "(wanted $want_status, $want_runs, $want_note)"
        failures=$((failures + 1))
    else
        echo "ok   [$outcomes]: status $status after $runs run(s)"
    fi
}

check "pass" 0 1 no
check "pass-segv pass" 0 2 yes
check "pass-segv pass-segv" 139 2 yes
check "pass-segv fail-segv" 139 2 yes
check "segv pass" 139 1 no
check "fail-segv pass" 139 1 no
check "pass-exit3 pass" 3 1 no
[ "$failures" -eq 0 ]

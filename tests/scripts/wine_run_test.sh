#!/usr/bin/env bash
# Checks that wine-run (the Windows builds' test emulator) reruns a test only
# when wine died by a signal after GoogleTest's PASSED line, says so, and
# fails every other run at once; and that it starts wine's own programs on
# /dev/null where it started the server. A stand-in `wine` on PATH plays
# each run from a script of outcomes, and a stand-in `wineserver` says
# whether a server is up. Usage: wine_run_test.sh PATH/TO/wine-run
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
if [ "$1" = wineboot ]; then
    echo "wineboot${2:+ $2} $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)" \
        >>"$WORK/boots"
    exit 0
fi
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
# The stand-in server: status $SERVER (2, one is up already, unless set).
cat >"$work/bin/wineserver" <<'STUB'
#!/usr/bin/env bash
exit "${SERVER:-2}"
STUB
chmod +x "$work/bin/wineserver"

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

# wine's own programs are started, on /dev/null, by a server that this run
# started, and only then; the prefix's setup starts them whatever is up.
boots() {
    local server=$1 want=$2
    shift 2
    rm -f "$work/boots" "$work/runs"
    PATH="$work/bin:$PATH" WORK=$work SERVER=$server WINEPREFIX="$work/prefix" \
        "$wine_run" "$@" >"$work/out" 2>"$work/err"
    local got
    got=$(cat "$work/boots" 2>/dev/null)
    if [ "$got" != "$want" ]; then
        echo "FAIL [server status ${server}, wine-run $*]: wineboot runs '${got}', wanted '${want}'"
        failures=$((failures + 1))
    else
        echo "ok   [server status ${server}, wine-run $*]: wineboot runs '${got}'"
    fi
}
boots 2 "" test.exe
boots 0 "wineboot /dev/null /dev/null /dev/null" test.exe
boots 2 "wineboot --init /dev/null /dev/null /dev/null" --prefix

check "pass" 0 1 no
check "pass-segv pass" 0 2 yes
check "pass-segv pass-segv" 139 2 yes
check "pass-segv fail-segv" 139 2 yes
check "segv pass" 139 1 no
check "fail-segv pass" 139 1 no
check "pass-exit3 pass" 3 1 no
[ "$failures" -eq 0 ]

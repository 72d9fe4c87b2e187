# What every device-failure script shares, sourced after pulse.sh: the TAP
# checks, the host in the background on the private server, the failures a
# device meets and their bounds, and one run of a playing host that the
# device fails under (device_fails). A playing host prints the C host's
# lines (examples/hosts/boost_host.c --play): "playing on device N", for
# each failure "device failure seen at T s (unix time U); ... channel state
# S" (after "device stalled: ..." for a stall) and "device back after T s
# (BASS_ChannelPlay error E, ...)"; "device failure reported late, ..." for
# a report of the stall before, which is not a new failure.
#
# Its runs need $work, the folder of the run, and the server of pulse_setup;
# the SDK's helpers need neither, for a script's checks of what it was given.
#
#   build_sdk BUILD          the BASS SDK that BUILD was configured with
#   need_sdk BUILD           the same into $sdk, or the script's line, status 2
#   sdk_linux_dir SDK        SDK's folder of libbass.so for this machine
#   sdk_dll_dir SDK          SDK's folder of the 32-bit bass.dll
#   device_inputs MAKE_PCM   the inputs and exact products in $work
#   host_command=(...)       the host that device_fails and device_gone run
# shellcheck shell=bash

# build_sdk BUILD: the SDK that BUILD was configured with (TOVRIN_BASS_SDK in
# its CMakeCache.txt); nothing for a build without the real engine.
build_sdk() { sed -n 's/^TOVRIN_BASS_SDK:PATH=//p' "$1/CMakeCache.txt" 2>/dev/null || true; }

# lacks WHY: the script's one line on what its builds lack, and status 2.
lacks() {
    echo "$(basename "$0"): $*" >&2
    exit 2
}

# need_sdk BUILD: sets sdk to the SDK that BUILD was configured with, or
# lacks it.
need_sdk() {
    sdk=$(build_sdk "$1")
    [ -n "$sdk" ] || lacks "$1 was not configured with the real engine (TOVRIN_BASS_SDK)"
}

# sdk_linux_dir SDK / sdk_dll_dir SDK: the folder of the SDK's libbass.so for
# this machine (bass24-linux/libs/ARCH as the vendor lays it out, libs/ARCH,
# or the SDK's own root), or of its 32-bit bass.dll (bass24/, or the root;
# the 64-bit one is in its x64/); nothing where the SDK has none.
sdk_linux_dir() {
    local dir
    [ -n "$1" ] || return 0
    for dir in "$1/bass24-linux/libs/$(uname -m)" "$1/libs/$(uname -m)" "$1"; do
        if [ -f "$dir/libbass.so" ]; then
            echo "$dir"
            return
        fi
    done
}
sdk_dll_dir() {
    local dir
    [ -n "$1" ] || return 0
    for dir in "$1/bass24" "$1"; do
        if [ -f "$dir/bass.dll" ]; then
            echo "$dir"
            return
        fi
    done
}

host_pid=
wine_env=()
cleanup() {
    if [ -n "$host_pid" ]; then
        kill -KILL "$host_pid" 2>/dev/null || true
        wait "$host_pid" 2>/dev/null || true
    fi
    # The prefix's own wineserver, which would linger a few seconds.
    if [ ${#wine_env[@]} -ne 0 ]; then
        env "${wine_env[@]}" wineserver -k 2>/dev/null || true
    fi
    pulse_stop
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Each check is one TAP line, which scripts/test counts in its totals.
# Once a host has said which release of the engine it runs on
# (engine_version, from device_fails), every check is labelled with it.
failed=0
checks=0
engine_version=
labelled() {
    if [ -n "$engine_version" ] && [[ "$*" != "BASS "* ]]; then
        echo "BASS ${engine_version}: $*"
    else
        echo "$*"
    fi
}
check() {
    checks=$((checks + 1))
    echo "ok ${checks} $(labelled "$@")"
}
fail() {
    checks=$((checks + 1))
    echo "not ok ${checks} $(labelled "$@")"
    failed=1
}

# wait_for_line FILE PATTERN COUNT SECONDS: whether FILE has COUNT lines
# matching PATTERN within SECONDS.
wait_for_line() {
    local file=$1 pattern=$2 count=$3 steps=$(($4 * 50)) have
    while have=$(grep -c -- "$pattern" "$file" 2>/dev/null || true) && [ "${have:-0}" -lt "$count" ]; do
        steps=$((steps - 1))
        [ "$steps" -gt 0 ] || return 1
        sleep 0.02
    done
}

# finish_host SECONDS: waits for the host, at most SECONDS, killing it
# after; sets host_status (timeout if it was killed) and host_took.
finish_host() {
    local steps=$(($1 * 50)) start
    start=$(date +%s.%N)
    while kill -0 "$host_pid" 2>/dev/null && [ "$steps" -gt 0 ]; do
        steps=$((steps - 1))
        sleep 0.02
    done
    if kill -0 "$host_pid" 2>/dev/null; then
        kill -KILL "$host_pid"
        wait "$host_pid" 2>/dev/null || true
        host_status=timeout
    else
        host_status=0
        wait "$host_pid" || host_status=$?
    fi
    host_pid=
    host_took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
}

# start_host LOG ARGS...: the host (host_command) in the background on the
# private server.
host_command=()
start_host() {
    local log=$1
    shift
    env "${client_env[@]}" "${host_command[@]}" "$@" >"$log" 2>&1 &
    host_pid=$!
}

# device_inputs MAKE_PCM: every 16-bit value once (0.74 s of stereo), and
# 20 times over (14.9 s) for the runs that fail the device; the exact
# products, in $work.
device_inputs() {
    local make_pcm=$1
    "$make_pcm" "$work/input.raw" "$work/expected-2.5.raw" 2.5
    "$make_pcm" "$work/input.raw" "$work/expected-0.9.raw" 0.9
    for _ in $(seq 20); do cat "$work/input.raw"; done >"$work/long.raw"
    for _ in $(seq 20); do cat "$work/expected-2.5.raw"; done >"$work/long-expected.raw"
}

sink_input_field() { pulse_ctl list short sink-inputs | head -n 1 | cut -f "$1"; }

# inflict KIND / restore KIND: the failure, and the device back.
inflict() {
    case $1 in
    killed) kill -KILL "$PULSE_PID" && wait "$PULSE_PID" 2>/dev/null || true ;;
    ended) kill -TERM "$PULSE_PID" && wait "$PULSE_PID" 2>/dev/null || true ;;
    unloaded) pulse_ctl unload-module module-null-sink ;;
    client-cut) pulse_cmd kill-client "$cut" >/dev/null ;;
    stream-cut) pulse_cmd kill-sink-input "$cut" >/dev/null ;;
    suspended) kill -STOP "$PULSE_PID" ;;
    esac
}
restore() {
    case $1 in
    killed | ended)
        PULSE_PID=
        pulse_start
        ;;
    unloaded) pulse_ctl load-module module-null-sink sink_name=tovrin_null rate=44100 >/dev/null ;;
    suspended) kill -CONT "$PULSE_PID" ;;
    esac
}

# The bounds in which the host must see each kind, in seconds: BASS has
# been seen to call its sync 4 to 15 ms after the server went, 120 to
# 200 ms after the connection was cut, and (2.4.16 on Linux only) 1.5 to
# 3.0 s after the server stopped answering; 2.4.18, and 2.4.16 on Windows,
# do not report a stopped server, and the host sees it stall (no progress
# for its STALL_SECONDS, 4 s).
declare -A bound=([killed]=1 [ended]=1 [unloaded]=1 [client-cut]=1 [stream-cut]=1 [suspended]=6)
declare -A how=(
    [killed]="kill -KILL, then a new server on the same socket"
    [ended]="kill -TERM, then a new server on the same socket"
    [unloaded]="the sink's module unloaded, then loaded again"
    [client-cut]="the host's connection cut (pacmd kill-client)"
    [stream-cut]="the host's stream cut (pacmd kill-sink-input)"
    [suspended]="kill -STOP, then kill -CONT"
)
repeats=3

# host_system: where the host (host_command) runs, windows (under wine) or
# linux.
host_system() {
    if [[ " ${host_command[*]} " == *" wine "* ]]; then echo windows; else echo linux; fi
}

# expect VERSION SYSTEM KIND: what the host must meet on the engine release
# VERSION (as the host's "BASS version" line gives it) on SYSTEM
# (host_system) when the device fails in the way KIND, in
#   want_seen     failures seen, of `repeats` caused
#   want_stalls   of them, those the host saw as a stall (BASS reported none)
#   want_late     BASS's reports of a stall that came once it was over
#   want_states   the channel states at the failures (BASS_ChannelIsActive)
#   want_errors   BASS_ChannelPlay's first errors in recovering (0: none)
# Every release reports every kind by the sync, the channel paused by its
# device (4) and BASS_ChannelPlay refused (BASS_ERROR_START), but 2.4.18:
# a cut stream is no failure there (BASS opens a new one and plays on), and
# a stopped server is not reported: the host sees the stream stall, still
# playing (1), and reopens the device without asking BASS_ChannelPlay.
# 2.4.16 on Windows does not report a stopped server either while it is
# stopped: the channel is paused by its device (4), the host sees it stall,
# and BASS's report comes once the server answers again, after the host is
# back, each one taken for the stall's own.
expect() {
    local version=$1 system=$2 kind=$3 newer=no
    case $version in
    2.4.1[0-7].* | 2.4.[0-9].* | 2.[0-3].* | [01].*) ;;
    *) newer=yes ;;
    esac
    want_seen=$repeats want_stalls=0 want_late=0 want_states=4 want_errors=9
    if [ "$newer" = yes ] && [ "$kind" = stream-cut ]; then
        want_seen=0 want_states=none want_errors=none
    elif [ "$newer" = yes ] && [ "$kind" = suspended ]; then
        want_stalls=$repeats want_states=1 want_errors=0
    elif [ "$system" = windows ] && [ "$kind" = suspended ]; then
        want_stalls=$repeats want_late=$repeats want_errors=0
    fi
}

# device_fails NAME KIND [HOST-OPTION...]: the host (host_command) plays the
# long input on device 1 (with the options given) while the device fails
# `repeats` times in the way KIND; its log and output are NAME.log and
# NAME.raw. What the host must meet is expect's, for the release that the
# host's "BASS version" line names; the summary line names it too.
device_fails() {
    local name=$1 kind=$2 log=$work/$1.log n t0 seen cut seen_count stalls late states errors summary
    local version flip_list back_list started
    local -a flips=() backs=()
    shift 2
    started=$(date +%s.%N)
    start_host "$log" "$work/long.raw" "$work/$name.raw" 2.5 --play --device 1 "$@"
    if ! wait_for_line "$log" '^playing on device 1' 1 20; then
        fail "${name}: the host did not start playing: $(cat "$log")"
        finish_host 1
        return
    fi
    version=$(sed -n 's/^BASS version \([0-9.]*\).*/\1/p' "$log" | head -n 1)
    # Every playing host names the release first: what it must meet
    # depends on it.
    [ -n "$version" ] || fail "${name}: the host printed no \"BASS version A.B.C.D\" line first"
    expect "${version:-unknown}" "$(host_system)" "$kind"
    engine_version=${version:-$engine_version}
    for ((n = 1; n <= repeats; n++)); do
        sleep 2
        cut=
        case $kind in
        client-cut) cut=$(sink_input_field 3) ;;
        stream-cut) cut=$(sink_input_field 1) ;;
        esac
        if [[ "$kind" == *-cut ]] && [ -z "$cut" ]; then
            fail "${name} ${n}: the host has no stream on the server"
            break
        fi
        t0=$(date +%s.%N)
        inflict "$kind" || fail "${name} ${n}: the failure could not be made"
        if [ "$want_seen" = 0 ]; then
            # Not a failure on this release: none may be seen, and the
            # host plays on, on a stream of BASS's own making.
            sleep "${bound[$kind]}"
            if [[ "$kind" == *-cut ]] && [ "$(sink_input_field 1)" = "$cut" ]; then
                fail "${name} ${n}: the host's stream ${cut} was not cut"
            fi
            continue
        fi
        if ! wait_for_line "$log" '^device failure seen' "$n" "${bound[$kind]}"; then
            fail "${name} ${n}: no failure seen within ${bound[$kind]} s"
            restore "$kind" || true
            break
        fi
        seen=$(grep '^device failure seen' "$log" | sed -n "${n}s/.*unix time \([0-9.]*\).*/\1/p")
        flips+=("$(awk -v a="$t0" -v b="$seen" 'BEGIN { printf "%.0f", (b - a) * 1000 }')")
        sleep 1
        if ! restore "$kind"; then
            fail "${name} ${n}: the device could not be brought back"
            break
        fi
        if ! wait_for_line "$log" '^device back after' "$n" 12; then
            fail "${name} ${n}: the host did not play on within 12 s"
            break
        fi
        backs+=("$(grep '^device back after' "$log" | sed -n "${n}s/^device back after \([0-9.]*\) s.*/\1/p")")
    done
    finish_host 60
    host_took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    # A Windows program's lines end in CR LF.
    sed -i 's/\r$//' "$log"
    seen_count=$(grep -c '^device failure seen' "$log" || true)
    stalls=$(grep -c '^device stalled' "$log" || true)
    late=$(grep -c '^device failure reported late' "$log" || true)
    states=$(sed -n 's/.*channel state \([0-9]*\)$/\1/p' "$log" | sort -u | xargs)
    errors=$(sed -n 's/.*BASS_ChannelPlay error \([0-9]*\),.*/\1/p' "$log" | sort -u | xargs)
    flip_list=${flips[*]/%/ ms}
    back_list=${backs[*]/%/ s}
    summary="BASS ${version:-unknown}, ${name} (${how[$kind]}): ${repeats} caused, ${seen_count} failures seen (${stalls} as a stall, ${late} reported late); flips ${flip_list:-none}; back after ${back_list:-none}; channel state ${states:-none}, BASS_ChannelPlay error ${errors:-none}"
    if [ "$host_status" = 0 ] && [ "$seen_count" = "$want_seen" ] && [ "${#backs[@]}" = "$want_seen" ] &&
        [ "$stalls" = "$want_stalls" ] && [ "$late" = "$want_late" ] &&
        [ "${states:-none}" = "$want_states" ] &&
        [ "${errors:-none}" = "$want_errors" ] &&
        cmp -s "$work/$name.raw" "$work/long-expected.raw"; then
        check "${summary}; the host played to the end (status 0, ${host_took} s), every sample exact"
    else
        fail "${summary} (expected ${want_seen} seen, ${want_stalls} as a stall, ${want_late} reported late, channel state ${want_states}, error ${want_errors}); host status ${host_status}, output $(cmp "$work/$name.raw" "$work/long-expected.raw" 2>&1 || true); its log: $(cat "$log")"
    fi
}


# device_gone NAME KIND: the host (host_command) plays the long input on
# device 1 with --recover-within 2, and the device fails in the way KIND
# (killed or suspended) for good. The host must see the failure, give up
# with status 3 and leave no output: killed, BASS_Init keeps failing for
# 2 s, then BASS_Free returns (or the watchdog ends the host 5 s into it);
# stopped, BASS_Init blocks and the watchdog ends the host 2 s past its
# bound. Either within the kind's bound, 2 s and BASS_Free's 5 s of the
# failure. The server is brought back after.
device_gone() {
    local name=$1 kind=$2 log=$work/gone-$1.log output=$work/gone-$1.raw said
    start_host "$log" "$work/long.raw" "$output" 2.5 --play --device 1 --recover-within 2
    if ! wait_for_line "$log" '^playing on device 1' 1 20; then
        fail "${name} for good: the host did not start playing: $(cat "$log")"
        finish_host 1
        return
    fi
    sleep 2
    inflict "$kind" || fail "${name} for good: the failure could not be made"
    finish_host $((bound[$kind] + 2 + 5))
    sed -i 's/\r$//' "$log"
    # Given up in recovering, the host lists the failure as not back.
    said='did not come back within 2 s: giving up$\|did not return within 4 s: giving up on the device$'
    if [ "$kind" = killed ]; then
        said='^device 1 did not come back within 2 s: giving up$'
        grep -q '^  failure 1: seen at [0-9.]* s, not back within 2 s$' "$log" || said=
    fi
    if [ "$host_status" = 3 ] && grep -q '^device failure seen' "$log" &&
        [ -n "$said" ] && grep -q "$said" "$log" &&
        [ ! -e "$output" ] && [ ! -e "$output.part" ]; then
        check "${name} for good: status 3 after ${host_took} s, no output: $(grep -h '^device stalled\|^device failure seen\|did not' "$log" | paste -sd ';' -)"
    else
        fail "${name} for good: host status ${host_status} after ${host_took} s; its log: $(cat "$log")"
    fi
    restore "$kind" || fail "${name}: the server could not be brought back"
}

# A private PulseAudio server with a null sink, for the device-failure stage:
# its runtime folder, socket, configuration, HOME and XDG folders all lie in
# one folder of the caller's, no client of it starts a server of its own
# (autospawn = no), and nothing of the machine's or the user's audio set-up
# is read or touched. ALSA reaches it through its pulse plugin, by a private
# configuration (ALSA_CONFIG_PATH) in which the default device is ALSA's file
# plugin in front of the pulse plugin: it copies what BASS writes to the
# device into the file that TOVRIN_CAPTURE names (/dev/null without it).
#
# As root, pulseaudio warns that it is not meant to run as root (outside
# --system mode) and runs as a user's server; nothing else is needed.
#
# Sourced:
#   pulse_setup DIR   makes the folder and the files; sets client_env, the
#                     environment (NAME=VALUE words) of a client of the server
#   pulse_start       starts the server (PULSE_PID) and waits until it answers;
#                     a server that does not start is one line and its log
#   pulse_stop        ends the server that pulse_start started, by its pid
#   pulse_ctl CMD...  pactl on the server;  pulse_cmd CMD...: pacmd on it
# Run:
#   pulse.sh serve DIR   starts the server, prints "serving PID" and waits;
#                        killed (TERM, INT) or ended, it ends the server
# shellcheck shell=bash

PULSE_PID=
PULSE_STARTS=0

pulse_setup() {
    PULSE_DIR=$1
    rm -rf "$PULSE_DIR"
    mkdir -p "$PULSE_DIR"/{home,runtime,config/pulse,state}
    chmod 700 "$PULSE_DIR/runtime"
    PULSE_SOCKET=$PULSE_DIR/runtime/native
    # A Unix socket's path holds at most 107 bytes.
    if [ ${#PULSE_SOCKET} -gt 100 ]; then
        echo "pulse_setup: the socket's path ${PULSE_SOCKET} is too long for a Unix socket (${#PULSE_SOCKET} bytes, at most 100)" >&2
        return 1
    fi
    # The user's configuration that a server and its clients read first:
    # with it, the machine's /etc/pulse is not read.
    printf 'autospawn = no\n' >"$PULSE_DIR/config/pulse/client.conf"
    printf 'exit-idle-time = -1\n' >"$PULSE_DIR/config/pulse/daemon.conf"
    cat >"$PULSE_DIR/default.pa" <<EOF
load-module module-null-sink sink_name=tovrin_null rate=44100
load-module module-native-protocol-unix socket=${PULSE_SOCKET} auth-anonymous=1
load-module module-cli-protocol-unix
EOF
    # pcm.!default: the file plugin, then the pulse plugin. The file's name
    # comes from the environment, so that each run captures its own.
    cat >"$PULSE_DIR/asound.conf" <<'EOF'
pcm.!default {
    type file
    slave.pcm "pulse_device"
    file {
        @func getenv
        vars [ TOVRIN_CAPTURE ]
        default "/dev/null"
    }
    format "raw"
}
pcm.pulse_device {
    type pulse
}
ctl.!default {
    type pulse
}
EOF
    client_env=(
        "HOME=$PULSE_DIR/home"
        "XDG_RUNTIME_DIR=$PULSE_DIR/runtime"
        "XDG_CONFIG_HOME=$PULSE_DIR/config"
        "XDG_STATE_HOME=$PULSE_DIR/state"
        "PULSE_CLIENTCONFIG=$PULSE_DIR/config/pulse/client.conf"
        "PULSE_SERVER=unix:${PULSE_SOCKET}"
        "ALSA_CONFIG_PATH=$PULSE_DIR/asound.conf"
    )
}

# pulse_failed WHY: the one line of a server that would not start, then the
# end of its log.
pulse_failed() {
    echo "PulseAudio would not start: $1; its log, ${PULSE_LOG}:"
    tail -n 20 "$PULSE_LOG" | sed 's/^/    /'
}

pulse_start() {
    local tries status
    PULSE_STARTS=$((PULSE_STARTS + 1))
    PULSE_LOG=$PULSE_DIR/server-${PULSE_STARTS}.log
    # Only the private folders in its environment: no session bus, no
    # display, no server named by the caller's environment.
    env -i PATH="$PATH" "${client_env[@]}" pulseaudio -n -F "$PULSE_DIR/default.pa" \
        --daemonize=no --exit-idle-time=-1 --use-pid-file=yes --log-target=stderr \
        --log-level=info >"$PULSE_LOG" 2>&1 &
    PULSE_PID=$!
    # Ready once this very server says so (another one may answer on the
    # socket) and the sink is there.
    for ((tries = 0; tries < 100; tries++)); do
        if ! kill -0 "$PULSE_PID" 2>/dev/null; then
            status=0
            wait "$PULSE_PID" || status=$?
            PULSE_PID=
            pulse_failed "it exited with status ${status}"
            return 1
        fi
        if grep -q 'Daemon startup complete' "$PULSE_LOG" &&
            pulse_ctl list short sinks 2>/dev/null | grep -q tovrin_null; then
            return 0
        fi
        sleep 0.1
    done
    pulse_stop
    pulse_failed "it was not ready within 10 s"
    return 1
}

pulse_stop() {
    local tries
    [ -n "$PULSE_PID" ] || return 0
    # A stopped server takes its TERM only once it is continued.
    kill -TERM "$PULSE_PID" 2>/dev/null || true
    kill -CONT "$PULSE_PID" 2>/dev/null || true
    for ((tries = 0; tries < 50; tries++)); do
        kill -0 "$PULSE_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$PULSE_PID" 2>/dev/null || true
    wait "$PULSE_PID" 2>/dev/null || true
    PULSE_PID=
}

pulse_ctl() { env "${client_env[@]}" pactl "$@"; }
# pacmd finds the server by the pid file and the command socket in the
# private runtime folder; it cuts clients and streams, which pactl cannot.
pulse_cmd() { env "${client_env[@]}" pacmd "$@"; }

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    if [ $# -ne 2 ] || [ "$1" != serve ]; then
        echo "usage: pulse.sh serve DIR" >&2
        exit 2
    fi
    trap pulse_stop EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    pulse_setup "$2"
    pulse_start
    echo "serving ${PULSE_PID}"
    while :; do sleep 0.2; done
fi

#!/usr/bin/env bats
# Every release of the engine given: which SDK folders the real-engine and
# device stages take (BASS_SDKS, else BASS_SDK), the build of each, what
# .ci/run gives them, and the device stage running every device script once
# per release, on that release's builds, the releases side by side.

load tree

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
    sdks=$BATS_TEST_TMPDIR/shared
    mkdir -p "$sdks/bass" "$sdks/bass-2.4.18" "$sdks/odd name"
}

@test "the releases are BASS_SDKS' folders that exist, else BASS_SDK's; each in a build of its own" {
    # BASS_SDKS|BASS_SDK|the folders, one a line, as bass_sdks gives them
    while IFS='|' read -r list one expected; do
        run env -u BASS_SDKS -u BASS_SDK ${list:+BASS_SDKS="$list"} ${one:+BASS_SDK="$one"} \
            bash -c 'source scripts/lib.sh && bass_sdks'
        [ "$status" -eq 0 ]
        [ "$output" = "$(printf '%b' "$expected")" ] || { echo "BASS_SDKS=${list} BASS_SDK=${one}: ${output}"; false; }
    done <<EOT
$sdks/bass:$sdks/bass-2.4.18|$sdks/bass|$sdks/bass\\n$sdks/bass-2.4.18
$sdks/bass::$sdks/none:$sdks/bass-2.4.18/|$sdks/bass|$sdks/bass\\n$sdks/bass-2.4.18
|$sdks/bass-2.4.18|$sdks/bass-2.4.18
|$sdks/none|
||
EOT
    # BASS_SDK|SDK|its build of the release preset
    while IFS='|' read -r one sdk expected; do
        run env BASS_SDK="$one" bash -c 'source scripts/lib.sh && sdk_build_dir release "$1"' - "$sdk"
        [ "$output" = "$expected" ] || { echo "BASS_SDK=${one}, ${sdk}: ${output}"; false; }
    done <<EOT
$sdks/bass|$sdks/bass|build/release
$sdks/bass/|$sdks/bass|build/release
$sdks/bass|$sdks/bass-2.4.18|build/release-bass-2.4.18
$sdks/bass-2.4.18|$sdks/bass|build/release-bass-bass
$sdks/bass|$sdks/odd name|build/release-bass-odd_name
EOT
}

@test ".ci/run gives every release beside the checkout in BASS_SDKS, and the first in BASS_SDK" {
    local tree=$BATS_TEST_TMPDIR/checkout
    mkdir -p "$tree/.ci" "$tree/scripts"
    cp .ci/run "$tree/.ci/"
    printf '#!/bin/sh\necho "BASS_SDKS=${BASS_SDKS-unset} BASS_SDK=${BASS_SDK-unset}"\n' >"$tree/scripts/test"
    chmod +x "$tree/scripts/test"
    run env -u BASS_SDKS -u BASS_SDK "$tree/.ci/run"
    [ "$output" = "BASS_SDKS=$sdks/bass:$sdks/bass-2.4.18 BASS_SDK=$sdks/bass" ]
    # A BASS_SDK of the user's comes first; one given twice is there once.
    run env -u BASS_SDKS BASS_SDK="$sdks/odd name" "$tree/.ci/run"
    [ "$output" = "BASS_SDKS=$sdks/odd name:$sdks/bass:$sdks/bass-2.4.18 BASS_SDK=$sdks/odd name" ]
    run env -u BASS_SDKS BASS_SDK="$sdks/bass-2.4.18" "$tree/.ci/run"
    [ "$output" = "BASS_SDKS=$sdks/bass-2.4.18:$sdks/bass BASS_SDK=$sdks/bass-2.4.18" ]
    rm -r "$sdks/bass"
    run env -u BASS_SDKS -u BASS_SDK "$tree/.ci/run"
    [ "$output" = "BASS_SDKS=$sdks/bass-2.4.18 BASS_SDK=$sdks/bass-2.4.18" ]
    rm -r "$sdks/bass-2.4.18"
    run env -u BASS_SDKS -u BASS_SDK "$tree/.ci/run"
    [ "$output" = "BASS_SDKS=unset BASS_SDK=unset" ]
}

@test "the device stage runs every device script once per release, on that release's builds, the releases side by side, each one's output whole" {
    local tree=$BATS_TEST_TMPDIR/tree script
    copy_tree "$tree"
    mkdir -p "$tree/tests/device" "$tree/build/logs" "$tree/bin"
    # cmake that configures and builds nothing; device scripts that say how
    # they were called, one of them failing. run.sh marks its release as
    # started; play-two.sh waits (at most 20 s) until both releases have
    # started, which they do only when they run side by side.
    printf '#!/bin/sh\nexit 0\n' >"$tree/bin/cmake"
    for script in run play-one play-two; do
        printf '#!/bin/sh\necho "%s $*"\n[ %s != play-one ] || exit 1\n' "$script" "$script" \
            >"$tree/tests/device/$script.sh"
    done
    echo 'touch "started-${1#build/}"' >>"$tree/tests/device/run.sh"
    cat >>"$tree/tests/device/play-two.sh" <<'EOF'
n=0
until [ -e started-linux-x86_64 ] && [ -e started-linux-x86_64-bass-2.4.18 ]; do
    n=$((n + 1))
    [ "$n" -le 200 ] || { echo "the other release did not run meanwhile"; exit 1; }
    sleep 0.1
done
EOF
    chmod +x "$tree/bin/cmake" "$tree"/tests/device/*.sh
    run env PATH="$tree/bin:$PATH" BASS_SDK="$sdks/bass" BASS_SDKS="$sdks/bass:$sdks/bass-2.4.18" \
        bash -c 'cd "$1" && bash scripts/stages/55-device-failure.sh' - "$tree"
    [ "$status" -eq 1 ]
    [ "$(grep -E '^(run|play-)' <<<"$output")" = "run build/linux-x86_64 build/win32
play-one build/linux-x86_64 build/win32
play-two build/linux-x86_64 build/win32
run build/linux-x86_64-bass-2.4.18 build/win32-bass-2.4.18
play-one build/linux-x86_64-bass-2.4.18 build/win32-bass-2.4.18
play-two build/linux-x86_64-bass-2.4.18 build/win32-bass-2.4.18" ]
    [[ "$output" == *"tests/device/play-one.sh against $sdks/bass-2.4.18: failed (status 1)"* ]]
    [[ "$output" != *"did not run meanwhile"* ]]
}

#!/usr/bin/env bats
# How the package checks (packaging/checks.sh) find the real engine for a
# host of each release target, in the SDK that BASS_SDK names, and hand it
# to the host where it lies; and how a check that cannot run for want of it
# is reported and counted. The SDK here is made up: empty files under the
# vendor's names, in the layouts of its zips.

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
    source packaging/checks.sh
    sdk="$BATS_TEST_TMPDIR/sdk"
    mkdir -p "$sdk/bass24/x64" "$sdk/bass24-linux/libs/"{x86_64,aarch64,armhf}
    touch "$sdk/bass24/bass.dll" "$sdk/bass24/x64/bass.dll" "$sdk/bass24-linux/libs/"{x86_64,aarch64,armhf}/libbass.so
    unset BASS_SDK
}

@test "each target's library is found in the zips' layout, or at one zip's root" {
    # BASS_SDK (under the made-up SDK)|target|the folder found
    while IFS='|' read -r given target expected; do
        BASS_SDK="$sdk$given" run real_bass_dir "$target"
        [ "$status" -eq 0 ] && [ "$output" = "$sdk$expected" ] || { echo "$given $target: $output"; return 1; }
    done <<'EOF_'
|linux-x86_64|/bass24-linux/libs/x86_64
|linux-arm64|/bass24-linux/libs/aarch64
|linux-armhf|/bass24-linux/libs/armhf
|win32|/bass24
|win64|/bass24/x64
/bass24|win32|/bass24
/bass24|win64|/bass24/x64
/bass24-linux|linux-arm64|/bass24-linux/libs/aarch64
EOF_
}

@test "without the library a host needs, the reason says where BASS comes from and how to point at it" {
    run real_bass_dir win64
    [ "$status" -eq 1 ] && [[ "$output" == *"un4seen.com (bass24.zip among them)"*"set BASS_SDK to it" ]]
    BASS_SDK="$sdk/none" run real_bass_dir linux-x86_64
    [ "$status" -eq 1 ] && [ "$output" = "BASS_SDK names $sdk/none, which is not a folder" ]
    rm "$sdk/bass24-linux/libs/armhf/libbass.so"
    BASS_SDK=$sdk run real_bass_dir linux-armhf
    [ "$status" -eq 1 ] &&
        [ "$output" = "BASS_SDK names $sdk, which holds no bass24-linux/libs/armhf/libbass.so (nor libs/armhf/libbass.so at its root)" ]
}

@test "a host finds the library where it lies: WINEPATH under wine, the emulated loader's path under qemu, the loader's path here" {
    # target|what engine_env gives for /opt/sdk/x64
    while IFS='|' read -r target expected; do
        WINEPATH="" LD_LIBRARY_PATH="" run engine_env "$target" /opt/sdk/x64
        [ "$status" -eq 0 ] && [ "$output" = "$expected" ] || { echo "$target: $output"; return 1; }
    done <<'EOF_'
win32|WINEPATH=Z:\opt\sdk\x64
win64|WINEPATH=Z:\opt\sdk\x64
linux-arm64|QEMU_SET_ENV=LD_LIBRARY_PATH=/opt/sdk/x64
linux-x86_64|LD_LIBRARY_PATH=/opt/sdk/x64
EOF_
    # What the environment already has stays, after it.
    LD_LIBRARY_PATH=/usr/local/lib run engine_env linux-x86_64 /opt/sdk/x64
    [ "$output" = "LD_LIBRARY_PATH=/opt/sdk/x64:/usr/local/lib" ]
}

@test "a skipped check is a line with its reason, and counted apart as CTest counts a skipped test" {
    checks_log="$BATS_TEST_TMPDIR/checks.log"
    run bash -c 'source packaging/checks.sh && checks_log=$0 &&
        check "it holds" true && skip "on the real engine" "no BASS_SDK" && check "it breaks" bash -c "echo broken; exit 3" &&
        checks_summary' "$checks_log"
    [ "$status" -eq 1 ]
    [ "$output" = "PASS: it holds
SKIP: on the real engine
    no BASS_SDK
FAIL: it breaks (status 3)
    broken
  2/3 Test #2: on the real engine ...***Skipped
66% tests passed, 1 tests failed out of 3" ] || { echo "$output"; return 1; }
    grep -qx "skipped: no BASS_SDK" "$checks_log"
}

# Shared by scripts/check-nuget and scripts/check-wheels: named checks that
# count toward the test totals, and the processor a native library is built for.
# shellcheck shell=bash

checks_passed=0
checks_failed=0

# check NAME COMMAND...: runs COMMAND with its output in the log of the
# checks, and says PASS or FAIL with the last lines of that output; lines of
# it that start with "note: " are shown either way.
check() {
    local name=$1 out
    shift
    out=$("$@" 2>&1)
    local status=$?
    printf '%s\n' "== ${name}" "$out" >>"$checks_log"
    if [ $status -eq 0 ]; then
        checks_passed=$((checks_passed + 1))
        echo "PASS: ${name}"
        grep '^note: ' <<<"$out" | sed 's/^/    /'
    else
        checks_failed=$((checks_failed + 1))
        echo "FAIL: ${name} (status ${status})"
        tail -n 25 <<<"$out" | sed 's/^/    /'
    fi
}

# The line scripts/test adds up, in CTest's words.
checks_summary() {
    local total=$((checks_passed + checks_failed))
    echo "$((total == 0 ? 0 : 100 * checks_passed / total))% tests passed, ${checks_failed} tests failed out of ${total}"
    [ $checks_failed -eq 0 ] && [ $total -gt 0 ]
}

# is_built_for TARGET FILE: whether FILE is a native library for TARGET
# (linux-x86_64, linux-arm64, linux-armhf, win32 or win64), by its headers.
is_built_for() {
    local target=$1 file=$2 header
    case "$target" in
    win32 | win64)
        header=$(objdump -f "$file") || return 1
        case "$target" in
        win32) grep -q 'file format pei-i386$' <<<"$header" ;;
        win64) grep -q 'file format pei-x86-64$' <<<"$header" ;;
        esac || { echo "${file} is not a DLL for ${target}: ${header}"; return 1; }
        ;;
    *)
        header=$(readelf -h "$file") || return 1
        local class machine flags
        class=$(sed -n 's/^ *Class: *//p' <<<"$header")
        machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
        flags=$(sed -n 's/^ *Flags: *//p' <<<"$header")
        case "$target:$class:$machine" in
        linux-x86_64:ELF64:"Advanced Micro Devices X86-64") ;;
        linux-arm64:ELF64:AArch64) ;;
        linux-armhf:ELF32:ARM) grep -q 'hard-float ABI' <<<"$flags" ||
            { echo "${file} is not built for the hard-float ABI: ${flags}"; return 1; } ;;
        *) echo "${file} is not a library for ${target}: ${class} ${machine}"; return 1 ;;
        esac
        ;;
    esac
    echo "${file}: built for ${target}"
}

# Shared by scripts/check-nuget and scripts/check-wheels: named checks that
# count toward the test totals, and the processor a native library is built for.
# shellcheck shell=bash
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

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

# is_built_for TARGET FILE: whether FILE is a native library for TARGET, one
# of the release targets (read_release_targets in scripts/lib.sh, called
# first), by its headers: the file format (a DLL) or class, the machine and
# the ABI mark that its preset's entry names.
is_built_for() {
    local target=$1 file=$2 header
    local format=${target_field[$1.format]:-} machine=${target_field[$1.machine]:-} abi=${target_field[$1.abi]:-}
    case "$format" in
    pei-*)
        header=$(objdump -f "$file") || return 1
        grep -q "file format ${format}\$" <<<"$header" ||
            { echo "${file} is not a DLL for ${target}: ${header}"; return 1; }
        ;;
    *)
        header=$(readelf -h "$file") || return 1
        local class found flags
        class=$(sed -n 's/^ *Class: *//p' <<<"$header")
        found=$(sed -n 's/^ *Machine: *//p' <<<"$header")
        flags=$(sed -n 's/^ *Flags: *//p' <<<"$header")
        if [ "$class" != "$format" ] || [ "$found" != "$machine" ]; then
            echo "${file} is not a library for ${target}: ${class} ${found}"
            return 1
        fi
        [ -z "$abi" ] || grep -q "$abi" <<<"$flags" ||
            { echo "${file} is not built for the ${abi}: ${flags}"; return 1; }
        ;;
    esac
    echo "${file}: built for ${target}"
}

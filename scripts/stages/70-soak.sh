# The soak test for longer than the ordinary suite runs it: TOVRIN_SOAK_SECONDS
# (default 40) in the build of this machine's own target (linux-x86_64 on
# x86-64), TOVRIN_SOAK_TSAN_SECONDS (default 20)
# under ThreadSanitizer, which must report nothing.
set -euo pipefail
source scripts/lib.sh

soak() {
    local preset=$1 seconds=$2
    build_preset "$preset"
    echo "==> soak, ${preset}: ${seconds} s"
    TOVRIN_SOAK_SECONDS="$seconds" TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        "build/${preset}/tests/unit/tovrin_soak_test" --gtest_brief=1
}

soak "$(release host)" "${TOVRIN_SOAK_SECONDS:-40}"
soak tsan "${TOVRIN_SOAK_TSAN_SECONDS:-20}"

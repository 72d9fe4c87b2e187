# Formatting and lint: clang-format must agree with every C and C++ file, and
# clang-tidy must stay quiet on the library's sources.
set -euo pipefail
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"

cmake -S . -B build/lint -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_BUILD_EXAMPLES=OFF >build/logs/lint.configure.log
# The library's sources that this machine compiles: the x86 kernels are not
# compiled (and cannot be analysed) for an ARM target, and are linted where
# they are, on x86-64 machines.
mapfile -t sources < <(sed -nE "s|^ *\"file\": \"$(pwd -P)/(src/[^\"]+\.cpp)\",?\$|\1|p" \
    build/lint/compile_commands.json | sort -u)
[ ${#sources[@]} -gt 0 ] || { echo "clang-tidy: no sources in build/lint/compile_commands.json"; exit 1; }
# One clang-tidy a source, as many at once as the machine has processors,
# each one's findings printed whole.
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc 2>/dev/null || echo 2)" sh -c \
    'said=$(clang-tidy -p build/lint --quiet --warnings-as-errors="*" "$1" 2>&1) || { printf "%s\n" "$said"; exit 1; }' \
    clang-tidy || { echo "clang-tidy: findings above"; exit 1; }
echo "clang-tidy: ${#sources[@]} sources clean"

# Formatting and lint: clang-format must agree with every C and C++ file, and
# clang-tidy must stay quiet on the library's sources.
set -euo pipefail
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"

cmake -S . -B build/lint -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DTOVRIN_BUILD_TESTS=OFF -DTOVRIN_BUILD_EXAMPLES=OFF >build/logs/lint.configure.log
mapfile -t sources < <(git ls-files --cached --others --exclude-standard 'src/*.cpp')
clang-tidy -p build/lint --quiet --warnings-as-errors='*' "${sources[@]}"
echo "clang-tidy: ${#sources[@]} sources clean"

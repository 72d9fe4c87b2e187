# The release built twice gives the same bytes: scripts/package here, from
# each target's own build (build/TARGET, the one its workflow tests), and
# again from a copy of the source in another folder (the tracked and new
# files of this tree, with a stray C# file beside the NuGet project and the
# binding, which the binding must not take in), whose builds are made there
# from the presets alone, later and under another umask. Every artifact and
# SHA256SUMS must be the same, byte for byte. Neither run checks the
# artifacts (stage 80-package does); a machine other than x86-64 compares
# the archives of the targets it builds (package_targets in scripts/lib.sh).
set -euo pipefail
source scripts/lib.sh

# The commit's time, fixed for both builds: the copy has no git history.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

targets=()
if [ "$(machine_arch)" != amd64 ]; then
    list=$(package_targets)
    mapfile -t targets <<<"$list"
    echo "this $(machine_arch) machine compares the archives of ${targets[*]}"
fi

work=build/reproducible
rm -rf "$work"
mkdir -p "$work/src"
scripts/package --out "$work/first" --unchecked "${targets[@]}"

git ls-files -z --cached --others --exclude-standard | xargs -0 tar -cf - | tar -xf - -C "$work/src"
printf 'this is not C#\n' >"$work/src/packaging/nuget/Stray.cs"
printf 'this is not C#\n' >"$work/src/bindings/csharp/Stray.cs"
echo "==> the second build, in ${work}/src"
(umask 0077 && "$work/src/scripts/package" --out "$PWD/$work/second" --unchecked "${targets[@]}") \
    >build/logs/package-second.log 2>&1 ||
    { cat build/logs/package-second.log; echo "the second build failed"; exit 1; }
if ! diff -r "$work/first" "$work/second"; then
    diff "$work/first/SHA256SUMS" "$work/second/SHA256SUMS" || true
    echo "two builds of one commit differ"
    exit 1
fi
(cd "$work/first" && sha256sum --quiet -c SHA256SUMS)
echo "two builds of one commit, from $(pwd)/build/<target> and ${work}/src/build/<target>, are byte for byte the same:"
cat "$work/first/SHA256SUMS"

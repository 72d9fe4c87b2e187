#!/usr/bin/env bats
# engine_free (packaging/checks.sh), which every archive, NuGet package
# and wheel must pass: nothing of the audio engine in an artifact, neither a
# file named as one of its libraries nor one with the bytes of a file of its
# SDK or of our stand-in. The SDK here is made up: a few bytes of text under
# the vendor's file names, nothing of the vendor's.

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
    source packaging/checks.sh
    sdk="$BATS_TEST_TMPDIR/sdk"
    mkdir -p "$sdk/bass24/x64" "$sdk/bass24-linux/libs/x86_64"
    printf 'made-up 32-bit engine\n' >"$sdk/bass24/bass.dll"
    printf 'made-up 64-bit engine\n' >"$sdk/bass24/x64/bass.dll"
    printf 'made-up engine header\n' >"$sdk/bass24-linux/bass.h"
    : >"$sdk/bass24/empty.txt"
    mkdir -p "$BATS_TEST_TMPDIR/stand-in"
    stand_in="$BATS_TEST_TMPDIR/stand-in/libbass.so"
    printf 'made-up stand-in\n' >"$stand_in"
    unset BASS_SDK
}

# pack ARTIFACT NAME=TEXT|NAME<FILE|NAME->TARGET...: a zip (.zip, .nupkg,
# .whl), a tar.gz or a folder (any other name) holding each NAME: the text,
# the bytes of FILE or (tar and folder) a symbolic link to TARGET.
pack() {
    python3 - "$@" <<'EOF'
import io, os, sys, tarfile, zipfile
artifact, entries = sys.argv[1], sys.argv[2:]
def content(entry):
    for mark in ("->", "<", "="):
        if mark in entry:
            name, value = entry.split(mark, 1)
            if mark == "<":
                return name, open(value, "rb").read(), None
            return (name, value.encode(), None) if mark == "=" else (name, None, value)
if artifact.endswith((".zip", ".nupkg", ".whl")):
    with zipfile.ZipFile(artifact, "w") as z:
        for name, data, _ in map(content, entries):
            z.writestr(name, data)
elif artifact.endswith(".tar.gz"):
    with tarfile.open(artifact, "w:gz") as t:
        for name, data, link in map(content, entries):
            info = tarfile.TarInfo(name)
            if link is not None:
                info.type, info.linkname = tarfile.SYMTYPE, link
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
else:
    for name, data, link in map(content, entries):
        path = os.path.join(artifact, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if link is not None:
            os.symlink(link, path)
        else:
            open(path, "wb").write(data)
EOF
}

@test "a file named as one of the engine's libraries is refused, whatever its case and folder, in a zip, a tar.gz and a folder" {
    names="bass.dll x64/BASS.DLL runtimes/win-x64/native/Bass.dll lib/libbass.so lib/libbass.so.1
        libbass_fx.so bass_fx.dll c/bass.lib c/libbass.dll.a libbass.a bassmix.dll libbass.dylib"
    for kind in zip tar.gz folder; do
        for name in $names; do
            artifact="$BATS_TEST_TMPDIR/$kind-$(tr / _ <<<"$name").$kind"
            pack "$artifact" "lib/libtovrin.so.1=ours" "$name=not the engine, but named as it"
            run engine_free "$artifact"
            [ "$status" -eq 1 ] &&
                [ "$output" = "${artifact}: ${name} is named as one of the engine's libraries" ] ||
                { echo "$kind $name: $status $output"; return 1; }
        done
    done
    # A symbolic link is a file by that name too.
    pack "$BATS_TEST_TMPDIR/link.tar.gz" "lib/libtovrin.so.1=ours" "lib/libbass.so->libtovrin.so.1"
    run engine_free "$BATS_TEST_TMPDIR/link.tar.gz"
    [ "$status" -eq 1 ] && [[ "$output" == *": lib/libbass.so is named as one of the engine's libraries" ]]
}

@test "names like the engine's that are not its libraries pass" {
    pack "$BATS_TEST_TMPDIR/ours.zip" "tovrin.dll=a" "lib/libtovrin.so.1=b" "c/bass.h=our declarations" \
        "docs/bass.md=c" "embass.dll=d" "bass.dll.txt=e" "bass.def=f" "bassline.py=g"
    run engine_free "$BATS_TEST_TMPDIR/ours.zip" "$stand_in"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
    [[ "$output" == *"none of its 8 files is named as the engine's libraries"* ]]
}

@test "a file with the bytes of one of the SDK's files or of the stand-in is refused, whatever its name" {
    artifact="$BATS_TEST_TMPDIR/renamed.whl"
    pack "$artifact" "tovrin/__init__.py=ours" "tovrin/helper.bin<$sdk/bass24/x64/bass.dll" \
        "include/engine.h<$sdk/bass24-linux/bass.h" "tovrin/other.so<$stand_in" "tovrin/empty.txt="
    BASS_SDK=$sdk run engine_free "$artifact" "$stand_in"
    [ "$status" -eq 1 ]
    [ "$output" = "${artifact}: tovrin/helper.bin has the bytes of ${sdk}/bass24/x64/bass.dll
${artifact}: include/engine.h has the bytes of ${sdk}/bass24-linux/bass.h
${artifact}: tovrin/other.so has the bytes of ${stand_in}" ] || { echo "$output"; return 1; }
    # The SDK's files are those of the folder BASS_SDK names, and only then.
    run engine_free "$artifact" "$stand_in"
    [ "$status" -eq 1 ] && [ "$output" = "${artifact}: tovrin/other.so has the bytes of ${stand_in}" ] ||
        { echo "$output"; return 1; }
    # A folder given is every file in it.
    BASS_SDK=$sdk run engine_free "$artifact" "$BATS_TEST_TMPDIR/stand-in"
    [ "$status" -eq 1 ] && grep -q "tovrin/other.so has the bytes of ${stand_in}" <<<"$output"
}

@test "an input that is no artifact is one line and a failure" {
    printf 'plain text\n' >"$BATS_TEST_TMPDIR/notes.txt"
    run engine_free "$BATS_TEST_TMPDIR/notes.txt"
    [ "$status" -eq 1 ] && [ "$output" = "$BATS_TEST_TMPDIR/notes.txt: neither a folder, a zip nor a tar archive" ]
}

@test "engine_free_refuses proves the check on a copy of a package, and fails where the check would miss" {
    pack "$BATS_TEST_TMPDIR/Tovrin.1.0.0.nupkg" "lib/netstandard2.0/Tovrin.Binding.dll=ours"
    run engine_free_refuses "$BATS_TEST_TMPDIR/Tovrin.1.0.0.nupkg" "$stand_in" "$stand_in"
    [ "$status" -eq 0 ] || { echo "$output"; return 1; }
    # Without the stand-in among the references its copy goes unseen.
    run engine_free_refuses "$BATS_TEST_TMPDIR/Tovrin.1.0.0.nupkg" "$stand_in"
    [ "$status" -eq 1 ] && [[ "$output" == *"the check did not name both files" ]]
    # The package itself is left as it was.
    [ "$(unzip -Z1 "$BATS_TEST_TMPDIR/Tovrin.1.0.0.nupkg")" = lib/netstandard2.0/Tovrin.Binding.dll ]
}

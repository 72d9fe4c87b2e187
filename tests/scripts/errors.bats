#!/usr/bin/env bats
# How the release scripts (and scripts/test and install-deps) refuse a bad
# argument or a missing precondition:
# one line on stderr, named after the script (its path in the tree), nothing
# on stdout, status 2;
# and before anything is built.

load tree

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
}

# refuses STATUS EXPECTED COMMAND...: COMMAND exits STATUS with nothing on
# stdout and one line on stderr that contains EXPECTED.
refuses() {
    local want=$1 expected=$2 status=0
    shift 2
    "$@" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" || status=$?
    local err name=${1#"$PWD/"}
    # A copy of the tree elsewhere names its scripts as the tree's own do.
    case "$name" in /*) name="scripts/$(basename "$1")" ;; esac
    err=$(cat "$BATS_TEST_TMPDIR/err")
    if [ "$status" -ne "$want" ] || [ -s "$BATS_TEST_TMPDIR/out" ] || [ "$(wc -l <"$BATS_TEST_TMPDIR/err")" -ne 1 ] ||
        [[ "$err" != "${name}: "* ]] || [[ "$err" != *"$expected"* ]]; then
        echo "$* gave status ${status}, stdout:"
        cat "$BATS_TEST_TMPDIR/out"
        echo "stderr:"
        cat "$BATS_TEST_TMPDIR/err"
        echo "expected status ${want} and one line on stderr with: ${expected}"
        return 1
    fi
}

@test "each script refuses a bad argument in one line on stderr" {
    out="$BATS_TEST_TMPDIR/packages"
    refuses 2 "unknown option '--fast'" scripts/package --fast
    refuses 2 "--out needs a folder" scripts/package --out
    refuses 2 "'debug' is not a release target" scripts/package --out "$out" debug
    refuses 2 "${BATS_TEST_DIRNAME}/errors.bats is not a folder" scripts/package --out "$BATS_TEST_DIRNAME/errors.bats"
    mkdir -p "$out" && touch "$out/notes.txt"
    refuses 2 "holds files that scripts/package did not make" scripts/package --out "$out"
    refuses 2 "usage: packaging/archive/check ARCHIVE" packaging/archive/check
    refuses 2 "no file ${out}/tovrin-1.0.0-win32.zip" packaging/archive/check "$out/tovrin-1.0.0-win32.zip"
    refuses 2 "notes.txt is not named tovrin-<version>-<target>" packaging/archive/check "$out/notes.txt"
    refuses 2 "usage: packaging/archive/check --binary FILE TARGET" packaging/archive/check --binary "$out/notes.txt"
    refuses 2 "no machine is known for target 'linux-sparc'" packaging/archive/check --binary "$out/notes.txt" linux-sparc
    for script in package-nuget package-wheels; do
        refuses 2 "usage: TOVRIN_NATIVES=DIR TOVRIN_VERSION=X.Y.Z scripts/${script} OUTDIR" "scripts/${script}"
        refuses 2 "scripts/package runs this with TOVRIN_NATIVES and TOVRIN_VERSION set" "scripts/${script}" "$out"
    done
    refuses 2 "no stage 'nosuch'" scripts/test nosuch
    refuses 2 "unknown option '--fast'" scripts/install-deps --fast
    refuses 2 "no stage or entry 'nosuch'" scripts/install-deps --list nosuch
    for script in nuget python; do
        refuses 2 "usage: packaging/${script}/check [PACKAGES]" "packaging/${script}/check" "$out" "$out"
        refuses 2 "no folder ${out}/none; run scripts/package first" "packaging/${script}/check" "$out/none"
        refuses 2 "${out} is no folder of scripts/package (no SHA256SUMS)" "packaging/${script}/check" "$out"
    done
}

@test "a time that is no number of seconds is refused before anything is built" {
    export TOVRIN_NATIVES=$BATS_TEST_TMPDIR TOVRIN_VERSION=1.0.0
    for command in "scripts/package --out $BATS_TEST_TMPDIR/packages" \
        "scripts/package-wheels $BATS_TEST_TMPDIR/wheels" "scripts/package-nuget $BATS_TEST_TMPDIR/nuget"; do
        # shellcheck disable=SC2086
        SOURCE_DATE_EPOCH=yesterday refuses 2 "SOURCE_DATE_EPOCH must be a time in seconds, not 'yesterday'" $command
    done
    [ ! -e "$BATS_TEST_TMPDIR/packages" ] && [ ! -e "$BATS_TEST_TMPDIR/wheels" ] && [ ! -e "$BATS_TEST_TMPDIR/nuget" ]
}

@test "outside a git checkout the makers ask for SOURCE_DATE_EPOCH in one line" {
    tree="$BATS_TEST_TMPDIR/tree"
    copy_tree "$tree"
    cp scripts/package-wheels scripts/package-nuget "$tree/scripts/"
    unset SOURCE_DATE_EPOCH
    export GIT_CEILING_DIRECTORIES=$BATS_TEST_TMPDIR TOVRIN_NATIVES=$BATS_TEST_TMPDIR TOVRIN_VERSION=1.0.0
    for command in "package --out $tree/packages" "package-wheels $tree/wheels" "package-nuget $tree/nuget"; do
        # shellcheck disable=SC2086
        refuses 2 "not in a git checkout; set SOURCE_DATE_EPOCH to the commit's time" "$tree/scripts/"$command
    done
}

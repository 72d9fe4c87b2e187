#!/usr/bin/env bats
# readme_output (packaging/checks.sh), which holds a package README's host
# to what the README says of it: the lines it prints, the samples boosted
# at the README's gain, and each "A gives B" of its prose, where what it
# offers as saturation must truly leave the 16-bit range. Each README here
# is made up, a few lines in the form of the packages' own.

setup() {
    cd "$BATS_TEST_DIRNAME/../.."
    source packaging/checks.sh
    printed=$'in:  3 13107 20000\nout: 7 32767 32767'
}

# readme PROSE: a README whose host sets the gain 2.5 and prints $printed,
# with PROSE below it.
readme() {
    printf '%s\n' '```python' 'lib.tovrin_DSP_setVolume(2.5)' '```' '' '```text' "$printed" '```' '' "$1" \
        >"$BATS_TEST_TMPDIR/README.md"
    echo "$BATS_TEST_TMPDIR/README.md"
}

@test "true claims of truncation and of saturation pass" {
    run readme_output "$(readme 'Truncated toward zero (3 gives 7, 13107 gives 32767), and saturated (20000 gives 32767).')" "$printed"
    [ "$status" -eq 0 ]
    [[ "$output" == *"its 3 claims of what a sample gives hold"* ]]
}

@test "a product that truncates inside the range is no saturation" {
    run readme_output "$(readme 'Truncated toward zero (3 gives 7), and saturated (13107 gives 32767).')" "$printed"
    [ "$status" -eq 1 ]
    [[ "$output" == *"offers 13107 gives 32767 as saturation, but 13107 x 2.5 = 32767.5 truncates inside the range"* ]]
}

@test "a claim that the gain does not bear out fails" {
    run readme_output "$(readme 'Truncated toward zero (3 gives 8).')" "$printed"
    [ "$status" -eq 1 ]
    [[ "$output" == *"says 3 gives 8; at gain 2.5 it gives 7"* ]]
}

@test "samples that are not the input boosted fail, whatever the prose" {
    printed=$'in:  3 13107 20000\nout: 7 32767 32766'
    run readme_output "$(readme 'Saturated (20000 gives 32767).')" "$printed"
    [ "$status" -eq 1 ]
    [[ "$output" == *"but the input boosted by 2.5 is 7 32767 32767"* ]]
}

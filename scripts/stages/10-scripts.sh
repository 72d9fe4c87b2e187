# The tests of the scripts themselves (tests/scripts/, with bats): which
# stages and packages each kind of machine gets.
set -euo pipefail
bats tests/scripts

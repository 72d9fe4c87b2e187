# The tests of the scripts themselves (tests/scripts/, with bats): which
# stages and packages each kind of machine gets. Each test works in a folder
# of its own, so they run side by side, as many at once as the machine has
# processors (bats hands them to GNU parallel); the report keeps their order.
set -euo pipefail
source scripts/lib.sh
bats --jobs "$(build_jobs)" tests/scripts

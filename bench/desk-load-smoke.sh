#!/usr/bin/env bash
# The load run of many desks, short, as a test: two desks book for 2 s on a
# small generated library; the run must find the lending rules kept and every
# booking a desk reported done in the library (exit code 0).
#   desk-load-smoke.sh <lesarie-generate> <lesarie-bench-desk-load>
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" "$work/Lesarie_DB.mdb" --demo --seed 1 >/dev/null
"$2" "$work" --desks 2 --seconds 2

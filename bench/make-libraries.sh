#!/usr/bin/env bash
# The two libraries the benchmarks are measured on, generated into a folder:
#   <folder>/b100k/Lesarie_DB.mdb  the default size (100,000 books, 10,000
#                                  persons, 300,000 loans)
#   <folder>/b1m/Lesarie_DB.mdb    1,000,000 books, 100,000 persons,
#                                  3,000,000 loans (about 35 s)
#   make-libraries.sh <folder> [yyyy-mm-dd]   (the day of the loans, default
#                                              2027-01-02)
# A library already there is kept. The benchmarks work on copies of their own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:?usage: make-libraries.sh <folder> [yyyy-mm-dd]}
day=${2:-2027-01-02}
build=${LESARIE_BUILD_DIR:-$top/build}
ninja -C "$build" lesarie-generate >/dev/null
mkdir -p "$folder/b100k" "$folder/b1m"
[ -e "$folder/b100k/Lesarie_DB.mdb" ] ||
    "$build/bench/lesarie-generate" "$folder/b100k/Lesarie_DB.mdb" --today "$day"
[ -e "$folder/b1m/Lesarie_DB.mdb" ] ||
    "$build/bench/lesarie-generate" "$folder/b1m/Lesarie_DB.mdb" --today "$day" \
        --books 1000000 --persons 100000 --loans 3000000

#!/usr/bin/env bash
# Builds the fuzz target of the MAB import's readers with clang and runs it.
#
#   bash fuzz/run.sh [seconds]     (default 60; CI runs the default)
#
# New inputs go to a temporary corpus, seeded from fuzz/corpus; an input
# that breaks the target is kept as build-fuzz/crash-* and the script fails.
# Turn every such input into a test case of tests/catalogue/tst_mabimport.cpp
# and, once fixed, add it to fuzz/corpus.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
. "$top/scripts/deps.sh"
lesarie_ensure_packages $LESARIE_FUZZ_PACKAGES

cmake -S "$top/fuzz" -B "$top/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build-fuzz"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$top/build-fuzz/mab-fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -dict="$top/fuzz/mab.dict" \
    -artifact_prefix="$top/build-fuzz/" "$work" "$top/fuzz/corpus"

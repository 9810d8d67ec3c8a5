#!/usr/bin/env bash
# Builds the fuzz targets of the readers of outside text with clang and runs
# each of them in turn.
#
#   bash fuzz/run.sh [seconds per target] [target ...]
#
# Default: 45 seconds for each of mab-fuzz, ini-fuzz, csv-fuzz and isbn-fuzz
# (CI runs the default). New inputs go to a temporary corpus, seeded from the
# target's corpus folder; an input that breaks a target is kept as
# build-fuzz/<target>-crash-* (or -timeout-, -leak-, -oom-) and the script
# fails after the other targets have run. Turn every such input into a test
# case of the reader's own test executable (tst_mabimport, tst_basics,
# tst_reports, tst_isbnlookup) and, once fixed, add it to the corpus folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-45}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(mab-fuzz ini-fuzz csv-fuzz isbn-fuzz)
. "$top/scripts/deps.sh"
lesarie_ensure_packages $LESARIE_FUZZ_PACKAGES
lesarie_as_calling_user "$top" "$0" "$seconds" "${targets[@]}"
# A crash report names the stack only with llvm-symbolizer (package llvm).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
    ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer || true)
fi
if [ ! -x "${ASAN_SYMBOLIZER_PATH:-}" ]; then
    echo "llvm-symbolizer is missing (package llvm): a crash report would have no stack." >&2
    exit 1
fi
export ASAN_SYMBOLIZER_PATH
echo "Symbolizer: $ASAN_SYMBOLIZER_PATH"

cmake -S "$top/fuzz" -B "$top/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build-fuzz"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for t in "${targets[@]}"; do
    case $t in
        mab-fuzz) seeds=corpus; extra=(-dict="$top/fuzz/mab.dict") ;;
        ini-fuzz) seeds=corpus-ini; extra=() ;;
        csv-fuzz) seeds=corpus-csv; extra=() ;;
        isbn-fuzz) seeds=corpus-isbn; extra=(-dict="$top/fuzz/isbn.dict") ;;
        *) echo "unknown fuzz target: $t" >&2; exit 2 ;;
    esac
    mkdir -p "$work/$t"
    echo "== $t: $seconds s"
    if ! "$top/build-fuzz/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 "${extra[@]}" \
        -artifact_prefix="$top/build-fuzz/$t-" "$work/$t" "$top/fuzz/$seeds"; then
        failed+=("$t")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets that found a fault: ${failed[*]}" >&2
    exit 1
fi

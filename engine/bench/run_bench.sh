#!/usr/bin/env bash
# Builds the engine optimised and prints the benchmark figures: the three
# scenarios inside the library, the marginal cost per iteration against n,
# and whole-program runs under /usr/bin/time -v (wall time, peak memory).
# Not part of the test suite.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build-engine-bench}"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zarvo zarvo_bench -j2 >/dev/null
bench="$(find "$build" -name zarvo_bench -type f -perm -u+x | head -n1)"
zarvo="$(find "$build" -name zarvo -type f -perm -u+x | head -n1)"
for s in a b c; do "$bench" "$s"; done
"$bench" scaling
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" files "$work"
for s in a b c; do
    /usr/bin/time -v "$zarvo" "$work/$s.imp" --output "$work/$s.out" --traceplot "$work/t$s" >/dev/null 2>"$work/time.txt"
    echo "program, scenario $s: $(grep -E 'Elapsed' "$work/time.txt" | sed 's/.*: //') wall," \
         "$(grep -E 'Maximum resident' "$work/time.txt" | sed 's/.*: //') kB peak"
done

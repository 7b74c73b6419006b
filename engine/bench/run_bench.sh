#!/usr/bin/env bash
# Builds the engine optimised and prints the benchmark figures: the three
# scenarios inside the library, the marginal cost per iteration against n,
# then every scenario as a whole program (zarvo SYNTAX --output --traceplot,
# as the studio runs it) under /usr/bin/time -v: iterations per second,
# smallest effective sample size per second (both over the wall time and
# over the CPU time), peak memory. Not part of the test suite.
#
#   engine/bench/run_bench.sh [BUILD_DIR] [OTHER_ZARVO]
#
# With OTHER_ZARVO (an earlier build of the program) its figures are printed
# beside this build's, run for run, on the same files.
# engine/bench/reference.R gives MCMCpack's and JAGS's figures on the same
# data (scenarios d and e).
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build-engine-bench}"
other="${2:-}"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zarvo zarvo_bench -j2 >/dev/null
bench="$(find "$build" -name zarvo_bench -type f -perm -u+x | head -n1)"
zarvo="$(find "$build" -name zarvo -type f -perm -u+x | head -n1)"
work="${BENCH_DIR:-$(mktemp -d)}"
[ -n "${BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
if [ -z "${SCENARIOS:-}" ]; then
    for s in a b c; do "$bench" "$s"; done
    "$bench" scaling
fi
"$bench" files "$work"

# One whole-program run: prints wall s, CPU s, it/s, min ESS/s (wall), min ESS/s (CPU), peak MB.
measure() {
    local program="$1" s="$2" label="$3"
    rm -rf "$work/t$s"
    /usr/bin/time -v "$program" "$work/$s.imp" --output "$work/$s.out" --traceplot "$work/t$s" >/dev/null 2>"$work/time.txt"
    local wall cpu peak its ess
    wall="$(grep -E 'Elapsed' "$work/time.txt" | sed 's/.*: //' | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')"
    cpu="$(awk -F': ' '/User time|System time/ { t += $2 } END { print t }' "$work/time.txt")"
    peak="$(grep -E 'Maximum resident' "$work/time.txt" | sed 's/.*: //')"
    its="$(awk '/^BURN:/ { gsub(/[^0-9]/, ""); b = $0 } /^ITERATIONS:/ { gsub(/[^0-9]/, ""); i = $0 } /^CHAINS:/ { gsub(/[^0-9]/, ""); c = $0 } END { print c * (b + i) }' "$work/$s.imp")"
    # Smallest N_Eff of the estimate tables (last column of rows with 7 fields).
    ess="$(awk '/^Parameters +Median/ { on = 1 } /^PARAMETER LABELS/ { on = 0 } on && NF >= 7 && $NF ~ /^[0-9.e+]+$/ { if (min == "" || $NF + 0 < min) min = $NF + 0 } END { print min }' "$work/$s.out")"
    awk -v l="$label" -v s="$s" -v w="$wall" -v c="$cpu" -v i="$its" -v e="$ess" -v p="$peak" 'BEGIN {
        printf "%-7s scenario %s: wall %7.2f s  CPU %7.2f s  %10.0f it/s  min ESS %8.0f: %9.0f /s wall %9.0f /s CPU  peak %7.1f MB\n",
               l, s, w, c, i / w, e, e / w, e / c, p / 1024 }'
}
for s in ${SCENARIOS:-a b c d e f}; do
    measure "$zarvo" "$s" "this"
    [ -z "$other" ] || measure "$other" "$s" "other"
done

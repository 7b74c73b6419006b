#!/usr/bin/env bash
# Two engines side by side on every benchmark scenario (full-length runs):
# each scenario is run with OLD and NEW in turn, RUNS times each, and the
# medians of their CPU seconds (user + system, child processes included) are
# printed with the ratio NEW / OLD. Taking them in turn keeps a comparison
# fair while the machine's load drifts; CPU time leaves out the time spent
# waiting for other people's work. Not part of the tests.
#
#   engine/bench/compare.sh OLD_ENGINE NEW_ENGINE
#   RUNS=5 SCENARIOS="incomplete product" engine/bench/compare.sh OLD NEW
#
# The data are made by NEW (SIMULATE, fixed seeds), so OLD may be an engine
# from before SIMULATE; a scenario OLD cannot run shows "-". Build both
# optimised (cmake -S engine -B DIR -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
source "$(dirname "$0")/scenarios.sh"
old="$(realpath "${1:?usage: compare.sh OLD_ENGINE NEW_ENGINE}")"
new="$(realpath "${2:?usage: compare.sh OLD_ENGINE NEW_ENGINE}")"
runs="${RUNS:-3}"
read -r -a chosen <<<"${SCENARIOS:-${scenarios[*]}}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prepare_scenarios "$new" "$work"

# cpu ENGINE NAME: the CPU seconds of one run, or "-" when it fails.
cpu() {
    local t
    TIMEFORMAT='%3U %3S'
    if { time run_scenario "$1" "$work" "$2" 2>/dev/null; } 2>"$work/time.txt"; then
        awk '{ printf "%.3f\n", $1 + $2 }' "$work/time.txt"
    else
        echo -
    fi
}
median() {
    tr ' ' '\n' | grep -v '^-$' | grep . | sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) print "-"; else if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "OLD: $old"
echo "NEW: $new"
echo "CPU seconds, median of $runs runs each, taken in turn"
printf '%-12s %10s %10s %10s %10s\n' scenario OLD NEW NEW/OLD OLD/NEW
for s in "${chosen[@]}"; do
    a="" b=""
    for ((k = 0; k < runs; ++k)); do
        a+="$(cpu "$old" "$s") "
        b+="$(cpu "$new" "$s") "
    done
    ma="$(median <<<"$a")" mb="$(median <<<"$b")"
    awk -v s="$s" -v a="$ma" -v b="$mb" 'BEGIN {
        r = (a == "-" || b == "-" || a + 0 == 0 || b + 0 == 0) ? "-" : sprintf("%.2f", b / a)
        q = (r == "-") ? "-" : sprintf("%.2f", a / b)
        printf "%-12s %10s %10s %10s %10s\n", s, a, b, r, q }'
done

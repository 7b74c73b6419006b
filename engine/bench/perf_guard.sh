#!/usr/bin/env bash
# The engine's performance guard: counts the instructions of a short run of
# every benchmark scenario under valgrind (cachegrind, no cache simulation)
# and compares them with engine/bench/instructions.baseline. Fails when a
# scenario's count rises by more than 15%. Counts do not depend on how busy
# the machine is: fixed data, fixed seeds, one thread.
#
#   engine/bench/perf_guard.sh ZARVO            check (exit 1 on a rise)
#   engine/bench/perf_guard.sh ZARVO --update   write the baseline anew
#
# ZARVO must be an optimised build without sanitizers (cmake -S engine -B
# build-bench -DCMAKE_BUILD_TYPE=Release). A change that is slower on purpose
# updates the baseline in the same commit and says why in its message. The
# counts depend on the compiler and libraries: the baseline is that of
# Debian 12's (g++ 12.2, libstdc++ 12, Eigen 3.4.0), as CI has.
set -euo pipefail
source "$(dirname "$0")/scenarios.sh"
zarvo="$(realpath "${1:?usage: perf_guard.sh ZARVO [--update]}")"
update="${2:-}"
baseline="$bench_dir/instructions.baseline"
limit=15 # per cent
command -v valgrind >/dev/null || { echo "perf_guard: valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prepare_scenarios "$zarvo" "$work"
# Short runs: a few seconds each under valgrind.
shorten "$work" complete 200 2000
shorten "$work" incomplete 100 1000
shorten "$work" traceplot 200 5000
shorten "$work" product 100 1000
shorten "$work" multilevel 20 80
shorten "$work" categorical 20 100
shorten "$work" selection 50 150
shorten "$work" study 100 300

# count NAME: the scenario's instructions, summed over its processes.
count() {
    local name="$1" wrapper="$work/valgrind-$1"
    # The engine sees this wrapper as itself; every process of the scenario is counted.
    printf '#!/bin/sh\nexec valgrind --tool=cachegrind --cache-sim=no --branch-sim=no --cachegrind-out-file=/dev/null --log-file=%s/%s.vg.%%p "%s" "$@"\n' \
        "$work" "$name" "$zarvo" >"$wrapper"
    chmod +x "$wrapper"
    if ! run_scenario "$wrapper" "$work" "$name" --threads 1; then
        echo "failed" >"$work/$name.count"
        return
    fi
    cat "$work/$name".vg.* | awk '/I *refs:/ { gsub(/,/, "", $NF); t += $NF } END { printf "%.0f\n", t }' >"$work/$name.count"
}
jobs="$(nproc)"
for s in "${scenarios[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    count "$s" &
done
wait

if [ "$update" = --update ]; then
    {
        echo "# Instructions of each scenario's short run, counted by engine/bench/perf_guard.sh"
        echo "# (valgrind cachegrind, one thread), on Debian 12: g++ 12.2, libstdc++ 12, Eigen 3.4.0."
        echo "# A change that makes a scenario slower on purpose updates this file (perf_guard.sh ZARVO"
        echo "# --update) in the same commit and says why in its message."
        for s in "${scenarios[@]}"; do
            printf '%-12s %s\n' "$s" "$(cat "$work/$s.count")"
        done
    } >"$baseline"
    echo "perf_guard: wrote $baseline"
    cat "$baseline"
    exit 0
fi

status=0 passed=0 failed=0
printf '%-12s %16s %16s %9s\n' scenario baseline now change
for s in "${scenarios[@]}"; do
    now="$(cat "$work/$s.count")"
    base="$(awk -v s="$s" '$1 == s { print $2 }' "$baseline")"
    if [ "$now" = failed ]; then
        printf '%-12s %16s %16s %9s  FAILED: the run failed\n' "$s" "${base:--}" - -
        sed 's/^/    /' "$work/$s.log" | tail -5
        status=1 failed=$((failed + 1))
        continue
    fi
    if [ -z "$base" ]; then
        printf '%-12s %16s %16s %9s  no baseline: run perf_guard.sh ZARVO --update\n' "$s" - "$now" -
        status=1 failed=$((failed + 1))
        continue
    fi
    verdict="$(awk -v n="$now" -v b="$base" -v l="$limit" 'BEGIN {
        c = 100 * (n - b) / b
        v = "ok"
        if (c > l) v = "FAILED: more than " l "% above the baseline"
        else if (c < -l) v = "ok (faster: update the baseline)"
        printf "%+8.1f%%  %s", c, v }')"
    printf '%-12s %16s %16s %s\n' "$s" "$base" "$now" "$verdict"
    case "$verdict" in
    *FAILED*) status=1 failed=$((failed + 1)) ;;
    *) passed=$((passed + 1)) ;;
    esac
done
echo "perf_guard: $passed passed, $failed failed"
exit $status

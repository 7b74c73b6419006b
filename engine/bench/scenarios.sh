# The benchmark scenarios, shared by compare.sh and perf_guard.sh (sourced,
# not run). Each scenario NAME is engine/bench/scenarios/NAME.imp, fitted to
# the data that NAME.sim makes with the engine's SIMULATE (fixed seed), or a
# syntax file with SIMULATE of its own for the study.

bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
scenario_dir="$bench_dir/scenarios"
# single-level complete and incomplete, complete with the trace files, a
# product term, multilevel, categorical, a selection model, a study.
scenarios=(complete incomplete traceplot product multilevel categorical selection study)

# prepare_scenarios ZARVO DIR: copies the syntax files into DIR and writes
# their data there with ZARVO (which must know SIMULATE).
prepare_scenarios() {
    local zarvo="$1" dir="$2" s
    mkdir -p "$dir"
    cp "$scenario_dir"/*.imp "$scenario_dir"/*.sim "$dir"/
    for s in "$dir"/*.sim; do
        "$zarvo" "$s" >/dev/null 2>"$dir/$(basename "$s" .sim).simerr" || {
            echo "cannot simulate the data of $(basename "$s"):" >&2
            cat "$dir/$(basename "$s" .sim).simerr" >&2
            return 1
        }
    done
}

# shorten DIR NAME BURN ITERATIONS: the scenario's syntax file with fewer iterations.
shorten() {
    sed -i -e "s/^BURN: .*/BURN: $3;/" -e "s/^ITERATIONS: .*/ITERATIONS: $4;/" "$1/$2.imp"
}

# run_scenario ZARVO DIR NAME [EXTRA ARGS...]: one run of the scenario in DIR,
# as the studio runs it (its output file; the trace files where the scenario
# is about them); the study fits its 20 replications in this process, then
# collects them. EXTRA ARGS go to the fitting runs (not to --collect). Its own
# output goes to DIR/NAME.log.
run_scenario() {
    local zarvo="$1" dir="$2" name="$3"
    shift 3
    case "$name" in
    study)
        rm -rf "$dir/study-results"
        "$zarvo" --replications 20 --reps 1-20 --results "$dir/study-results" "$@" "$dir/study.imp" >"$dir/$name.log" 2>&1 &&
            "$zarvo" --replications 20 --collect --results "$dir/study-results" --output "$dir/study.out" \
                "$dir/study.imp" >>"$dir/$name.log" 2>&1
        ;;
    traceplot)
        rm -rf "$dir/trace-$name"
        mkdir -p "$dir/trace-$name"
        "$zarvo" "$dir/$name.imp" --output "$dir/$name.out" --traceplot "$dir/trace-$name" "$@" >"$dir/$name.log" 2>&1
        ;;
    *)
        "$zarvo" "$dir/$name.imp" --output "$dir/$name.out" "$@" >"$dir/$name.log" 2>&1
        ;;
    esac
}

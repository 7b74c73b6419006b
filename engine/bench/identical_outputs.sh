#!/usr/bin/env bash
# Two engines on every example (examples/*/*.imp, with their own seeds) and every
# benchmark scenario, then every file they wrote compared byte for byte: the
# output files, labels.dat, estimates.csv, the burn-in/sampling traces, saved
# imputations, R scripts, a study's result files. For a change that should not
# move a single draw (a refactoring); prints each file that differs and exits
# non-zero when one does. Not part of the tests.
#
#   engine/bench/identical_outputs.sh OLD_ENGINE NEW_ENGINE [KEEP_DIR]
#
# Lines that hold times or the engine's own path are left out of the comparison.
set -euo pipefail
source "$(dirname "$0")/scenarios.sh"
old="$(realpath "${1:?usage: identical_outputs.sh OLD_ENGINE NEW_ENGINE [KEEP_DIR]}")"
new="$(realpath "${2:?usage: identical_outputs.sh OLD_ENGINE NEW_ENGINE [KEEP_DIR]}")"
examples="$(cd "$bench_dir/../../examples" && pwd)"
if [[ -n "${3:-}" ]]; then
    work="$3"
    rm -rf "$work"
    mkdir -p "$work"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

# run_all ZARVO DIR: every example and scenario with ZARVO, its files under DIR.
run_all() {
    local zarvo="$1" dir="$2" imp folder name s
    mkdir -p "$dir"
    cp -r "$examples" "$dir/examples"
    rm -f "$dir/examples/generate_examples.py"
    while IFS= read -r -d '' imp; do
        folder="$(dirname "$imp")"
        name="$(basename "$imp" .imp)"
        mkdir -p "$folder/trace-$name"
        (cd "$folder" && "$zarvo" "$imp" --output "$folder/$name.out" --traceplot "$folder/trace-$name" \
            >"$folder/$name.log" 2>"$folder/$name.err") || echo "exit $?" >"$folder/$name.status"
    done < <(find "$dir/examples" -name '*.imp' -print0 | sort -z)
    prepare_scenarios "$zarvo" "$dir/scenarios"
    for s in "${scenarios[@]}"; do
        run_scenario "$zarvo" "$dir/scenarios" "$s" || echo "exit $?" >"$dir/scenarios/$s.status"
    done
}

run_all "$old" "$work/old"
run_all "$new" "$work/new"

# Times, progress lines and the engine's path differ from run to run.
volatile='elapsed|seconds|Progress:|[0-9] s$|Engine:|zarvo:|/tmp/|'"$work"
different=0
compared=0
while IFS= read -r -d '' f; do
    rel="${f#"$work/old/"}"
    case "$rel" in *.log) continue ;; esac
    compared=$((compared + 1))
    if [[ ! -e "$work/new/$rel" ]]; then
        echo "only in OLD: $rel"
        different=1
    elif ! cmp -s "$f" "$work/new/$rel"; then
        if ! diff -q <(grep -Ev "$volatile" "$f") <(grep -Ev "$volatile" "$work/new/$rel") >/dev/null; then
            echo "differs: $rel"
            different=1
        fi
    fi
done < <(find "$work/old" -type f -print0 | sort -z)
while IFS= read -r -d '' f; do
    rel="${f#"$work/new/"}"
    [[ -e "$work/old/$rel" ]] || { echo "only in NEW: $rel"; different=1; }
done < <(find "$work/new" -type f -print0 | sort -z)
echo "$compared files compared"
if ((different)); then
    echo "the engines' outputs differ"
    exit 1
fi
echo "every output identical"

#!/usr/bin/env bash
# A Monte Carlo study run on this machine and through Slurm gives the same summary, byte for
# byte; and a failed array task is reported by the collect job, resubmitted alone and collected
# again to the same summary. Needs a Slurm cluster that answers (tools/slurm-local.sh start).
#
#   tests/slurm/check-slurm-study.sh ZARVO [SYNTAXFILE]
#
# SYNTAXFILE (default: study.imp beside this script) is copied with its folder into a temporary
# folder whose name holds a blank and a quote, as users' folders do; the Slurm studies' results
# folders (and so the scripts' #SBATCH lines) are inside it. 8 replications, 4 array
# tasks. Every wait is bounded by CHECK_SLURM_TIMEOUT seconds (default 300). Exits non-zero on
# any difference or failure, leaving the folder for a look.
set -euo pipefail

zarvo=$(realpath "${1:?usage: $0 ZARVO [SYNTAXFILE]}")
here=$(cd "$(dirname "$0")" && pwd)
source_syntax=$(realpath "${2:-$here/study.imp}")
timeout=${CHECK_SLURM_TIMEOUT:-300}
replications=8
tasks=4

say() { printf 'check-slurm-study: %s\n' "$*"; }
fail() {
  printf 'check-slurm-study: FAILED: %s\n' "$*" >&2
  printf 'check-slurm-study: the files are in %s\n' "$work" >&2
  exit 1
}

work=$(mktemp -d /tmp/zarvo-slurm-check.XXXXXX)
sinfo -h -o %T >/dev/null 2>&1 || fail "no Slurm cluster answers (sinfo failed); start one with tools/slurm-local.sh start."
study_dir="$work/it's a study"
mkdir -p "$study_dir"
cp -r "$(dirname "$source_syntax")"/. "$study_dir"/
syntax="$study_dir/$(basename "$source_syntax")"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# Waits until job $1 has left the queue; prints its final state.
wait_job() {
  local deadline=$((SECONDS + timeout)) state
  while [[ -n $(squeue -h -j "$1" -o %T 2>/dev/null) ]]; do
    ((SECONDS < deadline)) || fail "job $1 is still in the queue after ${timeout} s: $(squeue -j "$1" 2>&1)"
    sleep 0.2
  done
  state=$(scontrol -o show job "$1" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | head -1)
  echo "${state#JobState=}"
}

# The state of array task $2 of job $1.
task_state() {
  scontrol -o show job "$1_$2" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | head -1 | sed 's/JobState=//'
}

# Submits a study into results folder $1; sets array_id and collect_id.
submit() {
  local out
  out=$("$zarvo" --replications "$replications" --slurm --tasks "$tasks" --results "$1" --output "$1/summary.txt" \
    "$syntax") || fail "zarvo --slurm failed: $out"
  printf '%s\n' "$out" >"$1.submitted"
  array_id=$(sed -n 's/^Array job: \([0-9]*\)$/\1/p' <<<"$out")
  collect_id=$(sed -n 's/^Collect job: \([0-9]*\)$/\1/p' <<<"$out")
  [[ -n $array_id && -n $collect_id ]] || fail "no job ids in the output of zarvo --slurm: $out"
}

# 1. On this machine.
t0=$(now)
"$zarvo" --replications "$replications" --results "$work/local" --output "$work/local/summary.txt" "$syntax" \
  >"$work/local.log" 2>&1 || fail "the study on this machine failed: $(tail -5 "$work/local.log")"
local_time=$(seconds_since "$t0")
# The study's quantities, slopes and test are summarised too (when its syntax has them).
if grep -q '^PARAMETERS:' "$syntax"; then
  grep -q '^GENERATED PARAMETERS OVER REPLICATIONS:' "$work/local/summary.txt" \
    || fail "the summary on this machine has no GENERATED PARAMETERS OVER REPLICATIONS"
fi
say "on this machine: $local_time s"

# 2. Through Slurm: the same summary.
t0=$(now)
submit "$study_dir/slurm"
state=$(wait_job "$collect_id")
slurm_time=$(seconds_since "$t0")
[[ $state == COMPLETED ]] || fail "the collect job $collect_id ended $state: $(cat "$study_dir"/slurm/slurm-collect-*.out)"
for ((k = 0; k < tasks; ++k)); do
  [[ $(task_state "$array_id" "$k") == COMPLETED ]] || fail "array task $k of job $array_id is $(task_state "$array_id" "$k")"
done
cmp "$work/local/summary.txt" "$study_dir/slurm/summary.txt" || fail "the summaries on this machine and through Slurm differ"
say "through Slurm ($tasks array tasks, then the collect job): $slurm_time s; the summaries are identical"

# 3. A failed task: where replication 5's result file goes stands a folder (not empty, so that
# nothing removes it), so array task 2 (replications 5-6) cannot write it.
failed="$study_dir/failed"
mkdir -p "$failed/rep-00005.txt/in-the-way"
submit "$failed"
state=$(wait_job "$collect_id")
[[ $(task_state "$array_id" 2) == FAILED ]] || fail "array task 2 did not fail: $(task_state "$array_id" 2)"
for k in 0 1 3; do
  [[ $(task_state "$array_id" "$k") == COMPLETED ]] || fail "array task $k of job $array_id is $(task_state "$array_id" "$k")"
done
[[ $state == FAILED ]] || fail "the collect job of a study with a failed task ended $state, not FAILED"
collect_log="$failed/slurm-collect-$collect_id.out"
grep -q "Slurm array task 2 (replications 5-6)" "$collect_log" ||
  fail "the collect job does not name array task 2: $(cat "$collect_log")"
grep -qF "sbatch --array=2 " "$collect_log" || fail "the collect job does not say how to resubmit task 2: $(cat "$collect_log")"
say "a failed task: the collect job names array task 2 and how to resubmit it"

# Resubmit that task alone, then collect again (as the collect job and on this machine).
rm -r "$failed/rep-00005.txt"
sbatch --wait --array=2 "$failed/study.sbatch" >/dev/null || fail "the resubmitted task 2 failed"
rm -f "$failed/summary.txt"
sbatch --wait "$failed/collect.sbatch" >/dev/null || fail "collecting again failed: $(cat "$failed"/slurm-collect-*.out)"
cmp "$work/local/summary.txt" "$failed/summary.txt" || fail "the summary after resubmitting task 2 differs"
"$zarvo" --replications "$replications" --collect --results "$failed" --output "$work/again.txt" "$syntax" >/dev/null ||
  fail "zarvo --collect failed after the resubmission"
cmp "$work/local/summary.txt" "$work/again.txt" || fail "zarvo --collect gives another summary"
say "task 2 resubmitted alone and collected again: the same summary"

rm -rf "$work"
say "passed (on this machine $local_time s, through Slurm $slurm_time s)"

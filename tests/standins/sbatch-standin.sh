#!/bin/sh
# Plays Slurm's sbatch for the engine's --slurm tests (placed on the PATH as "sbatch").
# Every call appends "call" and one "arg=VALUE" line per argument to $SBATCH_STANDIN_LOG and
# prints the job id 40 + N (N: the call's number) as `sbatch --parsable` does with a cluster
# name ("41;zarvo-local"). The call whose number is $SBATCH_STANDIN_FAIL instead writes
# Slurm's error text on standard error and exits with code 1; the call whose number is
# $SBATCH_STANDIN_NOID prints a line without a job id.
log=${SBATCH_STANDIN_LOG:?SBATCH_STANDIN_LOG names the log file}
{
  echo call
  for a in "$@"; do printf 'arg=%s\n' "$a"; done
} >>"$log"
n=$(grep -c '^call$' "$log")
if [ "${SBATCH_STANDIN_FAIL:-}" = "$n" ]; then
  echo "sbatch: error: Batch job submission failed: Invalid partition name specified" >&2
  exit 1
fi
if [ "${SBATCH_STANDIN_NOID:-}" = "$n" ]; then
  echo "Submitted batch job"
  exit 0
fi
echo "$((40 + n));zarvo-local"

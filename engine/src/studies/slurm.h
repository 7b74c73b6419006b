#pragma once

// A Monte Carlo study submitted to Slurm: an array job whose task K fits
// its range of replications with --reps, and a collect job that runs when
// every task has ended and writes the summary. Slurm is only ever reached
// through its client programs (sbatch), started with argument lists.

#include <ostream>
#include <string>
#include <vector>

namespace zarvo {

struct SlurmStudy
{
    std::string engine;  // absolute path of this engine
    std::string syntax;  // absolute path of the syntax file
    std::string results; // absolute path of the results folder
    std::string summary; // absolute path the collect job writes the summary to
    int replications = 0;
    int tasks = 0;
    int threads = 0; // --threads for every task (0: as the syntax file says)
};

// Array task `task` fits replications first..last (1-based, inclusive).
struct TaskRange
{
    int task = 0, first = 0, last = 0;
};

// The number of array tasks when --tasks is not given.
int defaultSlurmTasks(int replications);
// At most this many tasks: Slurm's default MaxArraySize allows indices 0..1000.
constexpr int kMaxSlurmTasks = 1000;

// Replications 1..replications in `tasks` contiguous ranges whose sizes differ by at most one.
std::vector<TaskRange> splitReplications(int replications, int tasks);

// `text` as one word of a POSIX shell: single-quoted unless it is plainly safe.
std::string shellQuoted(const std::string& text);

// Empty when `path` may stand in the scripts; otherwise why not. `inDirective` is for
// paths that also stand in an #SBATCH line, where Slurm reads '%' as a file-name pattern.
std::string slurmPathProblem(const std::string& path, bool inDirective);

// The files --slurm writes into the results folder.
std::string studyScriptPath(const std::string& results);
std::string collectScriptPath(const std::string& results);
std::string taskMapPath(const std::string& results);

std::string studyScriptText(const SlurmStudy& study, const std::vector<TaskRange>& ranges);
std::string collectScriptText(const SlurmStudy& study);
std::string taskMapText(const std::vector<TaskRange>& ranges);

// Reads the task map of a results folder. False (with `error`) when it is absent or unreadable.
bool readTaskMap(const std::string& results, std::vector<TaskRange>& ranges, std::string& error);

// For the collect step: empty when the results folder has no task map; otherwise, for every
// array task that owns some of the `missing` replications, a line naming the task, its range and
// the missing ones, then how to resubmit those tasks alone.
std::string slurmMissingReport(const std::string& results, const std::vector<int>& missing);

// What a finished child program did. `started` is false when it could not be run at all
// (`startError` then holds the system's reason).
struct ProgramRun
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1 when it ended by a signal
    std::string out, err, startError;
};

// Runs `argv` (argv[0] looked up on the PATH) with standard input from /dev/null and its
// standard output and error captured; killed after `timeoutSeconds`.
ProgramRun runProgram(const std::vector<std::string>& argv, int timeoutSeconds);

// Writes the scripts and the task map into the results folder and submits the array and the
// collect job with sbatch; reports the job ids and the commands to resubmit and collect on `out`.
// Returns the exit code: 0 when both jobs were submitted.
int submitSlurmStudy(const SlurmStudy& study, std::ostream& out, std::ostream& err);

} // namespace zarvo

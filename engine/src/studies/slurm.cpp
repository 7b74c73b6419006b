/*
 * Turns a Monte Carlo study into a Slurm job array plus a dependent collect job, and reports
 * afterwards which array tasks have to run again. The replications are split into contiguous
 * ranges, and those ranges go both into a case table in the study script and into a task map file
 * in the results folder. Submission checks the paths first, then writes two scripts and the map,
 * then starts sbatch for the array, and last for the collect job, which needs the array's job id.
 * When replications are missing later, the map is read back from the folder to find the tasks that
 * own them, so the script and the map must come from the same ranges.
 */
#include "studies/slurm.h"

#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. runProgram hands it to the child, which so
// inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace zarvo {

namespace {

// "5-7 9 12-13": runs of consecutive numbers (sorted input) as ranges.
std::string numberRuns(const std::vector<int>& numbers)
{
    std::string text;
    // Here i stands at the start of a run and j is pushed to its end, so 5 6 7 9 gives "5-7" and
    // then "9". A duplicate would break a run, since the next number must be exactly one higher;
    // the caller removes duplicates and sorts first.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (!text.empty())
            text += ' ';
        text += std::to_string(numbers[i]);
        if (j > i)
            text += '-' + std::to_string(numbers[j]);
        i = j + 1;
    }
    return text;
}

std::string trimmed(const std::string& text)
{
    // Text of nothing but blanks has no first character to keep and gives an empty string, which
    // callers test for.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The job id that `sbatch --parsable` prints ("41" or "41;cluster"); empty when there is none.
std::string parsableJobId(const std::string& out)
{
    const std::string text = trimmed(out);
    // Without a semicolon find gives npos, and substr then keeps the whole text.
    const std::string id = text.substr(0, text.find(';'));
    // The id is pasted into a dependency option and into printed commands, so anything but plain
    // digits counts as no id at all. The digits are compared directly, which keeps the test
    // independent of the locale.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string();
    return id;
}

std::string indented(const std::string& text)
{
    // Trimming first means that a final line break in the program's output does not leave an extra
    // line of two blanks at the end.
    std::string lines = trimmed(text);
    if (lines.empty())
        return "  (it wrote nothing on its standard error)\n";
    std::string result = "  ";
    for (char c : lines) {
        result += c;
        if (c == '\n')
            result += "  ";
    }
    return result + "\n";
}

// The options that every engine run of this study takes.
std::string studyWords(const SlurmStudy& study)
{
    // Shared by the array script, the collect script and the printed collect command, so that they
    // agree on the replications and threads. A thread count of 0 is left out, and the engine then
    // follows its own default.
    std::string words = "--replications " + std::to_string(study.replications);
    if (study.threads > 0)
        words += " --threads " + std::to_string(study.threads);
    return words;
}

} // namespace

// One task per replication up to 100 tasks: 30 replications give 30 tasks, 250 give 100 tasks of
// two or three replications.
int defaultSlurmTasks(int replications)
{
    return std::min(replications, 100);
}

// Deals replications 1 to R out in contiguous ranges whose sizes differ by at most one, with the
// larger ones first. For 10 replications and 3 tasks, base is 3 and extra is 1, which gives 1-4,
// 5-7 and 8-10. Counts below 1 give an empty list.
std::vector<TaskRange> splitReplications(int replications, int tasks)
{
    std::vector<TaskRange> ranges;
    if (replications < 1 || tasks < 1)
        return ranges;
    // With no more tasks than replications, base is at least 1 and no range is empty. The result
    // can therefore hold fewer ranges than were asked for, which submitSlurmStudy checks.
    tasks = std::min(tasks, replications);
    const int base = replications / tasks, extra = replications % tasks;
    int next = 1;
    for (int k = 0; k < tasks; ++k) {
        const int size = base + (k < extra ? 1 : 0);
        ranges.push_back({k, next, next + size - 1});
        next += size;
    }
    return ranges;
}

// Makes one shell word of the text. Text made of harmless characters stays bare so that printed
// commands are easy to read; the rest goes into single quotes, where the shell expands nothing. An
// empty text becomes '' because it would otherwise vanish from the command line.
std::string shellQuoted(const std::string& text)
{
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || std::strchr("_@%+=:,./-", c) != nullptr;
    });
    if (plain)
        return text;
    std::string quoted = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
        // quote is added and the quoting is opened again: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Returns the reason why a path cannot go into a script, or an empty string when it can. Paths in
// ordinary shell lines are quoted by shellQuoted, so the stricter test is for the results folder,
// which also stands in an #SBATCH line.
std::string slurmPathProblem(const std::string& path, bool inDirective)
{
    for (char c : path) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
        // characters; as unsigned values they are 0x80 or more and are accepted.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return "it holds a control character (such as a line break)";
        // In an #SBATCH line the path stands in double quotes, and Slurm expands '%' patterns in it.
        if (inDirective && (c == '"' || c == '%' || c == '\\'))
            return std::string("it holds the character '") + c + "', which Slurm would read as part of an #SBATCH option";
    }
    return std::string();
}

std::string studyScriptPath(const std::string& results)
{
    return (fs::path(results) / "study.sbatch").string();
}

std::string collectScriptPath(const std::string& results)
{
    return (fs::path(results) / "collect.sbatch").string();
}

std::string taskMapPath(const std::string& results)
{
    return (fs::path(results) / "slurm-tasks.txt").string();
}

// Builds the array script, in which a case statement maps the task number to its range. The ranges
// must not be empty, because the last task number is size minus one. No #SBATCH line sets the
// array, so sbatch has to be given --array; this lets the same file serve the whole study or a few
// tasks run again.
std::string studyScriptText(const SlurmStudy& study, const std::vector<TaskRange>& ranges)
{
    const std::string last = std::to_string(ranges.size() - 1);
    const std::string self = shellQuoted(studyScriptPath(study.results));
    std::string text = "#!/bin/bash\n"
                       "# A Monte Carlo study of the zarvo engine as a Slurm job array, written by zarvo --slurm.\n"
                       "# Array task K fits its range of replications (slurm-tasks.txt beside this file).\n"
                       "# Every task:   sbatch --array=0-"
                       + last + " " + self
                       + "\n"
                         "# One task K:   sbatch --array=K "
                       + self
                       + "\n"
                         "#SBATCH --job-name=zarvo-study\n"
                         "#SBATCH --output=\""
                       + (fs::path(study.results) / "slurm-study-%A_%a.out").string()
                       + "\"\n"
                         "set -u\n"
                         "engine="
                       + shellQuoted(study.engine) + "\nsyntax=" + shellQuoted(study.syntax)
                       + "\nresults=" + shellQuoted(study.results) + "\ncase ${SLURM_ARRAY_TASK_ID:-} in\n";
    // With the ranges 1-4 and 5-7 this writes "0) reps=1-4 ;;" and "1) reps=5-7 ;;".
    for (const TaskRange& r : ranges)
        text += std::to_string(r.task) + ") reps=" + std::to_string(r.first) + "-" + std::to_string(r.last) + " ;;\n";
    // A script started without --array has no task number. The ":-" default keeps "set -u" from
    // stopping it at the case line, so it reaches this branch, explains itself and exits with 2.
    // The final exec replaces the shell, which makes the engine's exit code the task's own and
    // lets Slurm see a failure.
    text += "*)\n"
            "    echo \"zarvo study: array task '${SLURM_ARRAY_TASK_ID:-}' is not one of 0-"
            + last
            + "; submit this file with sbatch --array=K.\" >&2\n"
              "    exit 2 ;;\n"
              "esac\n"
              "echo \"zarvo study: array task $SLURM_ARRAY_TASK_ID fits replications $reps\"\n"
              "exec \"$engine\" "
            + studyWords(study) + " --reps \"$reps\" --results \"$results\" \"$syntax\"\n";
    return text;
}

// The same engine command as the one submitSlurmStudy prints for collecting by hand; a change to
// one belongs in the other too.
std::string collectScriptText(const SlurmStudy& study)
{
    return "#!/bin/bash\n"
           "# Writes the summary of the study in this folder, written by zarvo --slurm. It runs after\n"
           "# every array task has ended; submit it again with: sbatch "
           + shellQuoted(collectScriptPath(study.results))
           + "\n"
             "#SBATCH --job-name=zarvo-collect\n"
             "#SBATCH --output=\""
           + (fs::path(study.results) / "slurm-collect-%j.out").string()
           + "\"\n"
             "set -u\n"
             "exec "
           + shellQuoted(study.engine) + " " + studyWords(study) + " --collect --results "
           + shellQuoted(study.results) + " --output " + shellQuoted(study.summary) + " "
           + shellQuoted(study.syntax) + "\n";
}

std::string taskMapText(const std::vector<TaskRange>& ranges)
{
    std::string text = "# Slurm array tasks of this study: task, first and last replication.\n";
    for (const TaskRange& r : ranges)
        text += std::to_string(r.task) + " " + std::to_string(r.first) + " " + std::to_string(r.last) + "\n";
    return text;
}

// Reads back what taskMapText writes, skipping blank lines and lines that start with '#'. It
// returns true with at least one range; on failure the ranges are empty and the error says why.
// Overlaps and gaps between ranges are not checked.
bool readTaskMap(const std::string& results, std::vector<TaskRange>& ranges, std::string& error)
{
    ranges.clear();
    const std::string path = taskMapPath(results);
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the task map \"" + path + "\"";
        return false;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        TaskRange r;
        std::string rest;
        // The second read must fail: a fourth field on the line makes it malformed, just as a
        // missing or non-numeric one does.
        if (!(fields >> r.task >> r.first >> r.last) || (fields >> rest) || r.task < 0 || r.first < 1
            || r.last < r.first) {
            error = "the task map \"" + path + "\" has a line that is not \"task first last\" (line "
                    + std::to_string(lineNumber) + ")";
            ranges.clear();
            return false;
        }
        ranges.push_back(r);
    }
    if (ranges.empty()) {
        error = "the task map \"" + path + "\" names no task";
        return false;
    }
    return true;
}

// Names the array tasks that own the missing replications and gives the sbatch command to run them
// again. With tasks 0 to 2 holding 1-4, 5-7 and 8-10 and replications 5, 6 and 9 missing, it
// reports 5-6 for task 1 and 9 for task 2, and the command has --array=1,2. A folder without a
// task map gives an empty text, while an unreadable map gives a sentence with the reason.
std::string slurmMissingReport(const std::string& results, const std::vector<int>& missing)
{
    std::vector<TaskRange> ranges;
    std::string error;
    if (!fs::exists(taskMapPath(results)))
        return std::string();
    if (!readTaskMap(results, ranges, error))
        return "The Slurm array tasks of the missing replications are not known: " + error + ".\n";
    // numberRuns needs ascending numbers without duplicates, and filling the groups in this order
    // keeps each task's list that way.
    std::vector<int> sorted = missing;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // An ordered map, so that the tasks are reported and listed for --array in ascending order.
    std::map<int, std::vector<int>> byTask;
    std::vector<int> outside;
    for (int rep : sorted) {
        const auto owner =
            std::find_if(ranges.begin(), ranges.end(), [rep](const TaskRange& r) { return rep >= r.first && rep <= r.last; });
        if (owner == ranges.end())
            outside.push_back(rep);
        else
            byTask[owner->task].push_back(rep);
    }
    std::string text;
    std::string tasks;
    for (const auto& [task, reps] : byTask) {
        // The search always finds an entry, because the task numbers in byTask were taken from
        // these ranges. The capture copies the number under a new name since C++17 does not let a
        // lambda capture a structured binding.
        const auto r = std::find_if(ranges.begin(), ranges.end(), [t = task](const TaskRange& x) { return x.task == t; });
        text += "Slurm array task " + std::to_string(task) + " (replications " + std::to_string(r->first) + "-"
                + std::to_string(r->last) + ") is missing " + (reps.size() > 1 ? "replications " : "replication ")
                + numberRuns(reps) + ".\n";
        tasks += (tasks.empty() ? "" : ",") + std::to_string(task);
    }
    if (!outside.empty())
        text += "No Slurm array task of the task map fits " + numberRuns(outside) + ".\n";
    if (!tasks.empty())
        text += "Resubmit " + std::string(byTask.size() > 1 ? "those tasks" : "that task")
                + " alone, then collect again: sbatch --array=" + tasks + " " + shellQuoted(studyScriptPath(results))
                + "\n";
    return text;
}

// Runs a program found through PATH, without a shell, and gathers its standard output and error
// separately. A failure to start leaves started false with the reason in startError. On a timeout
// the child is killed and timedOut is set; what it wrote until then is kept.
ProgramRun runProgram(const std::vector<std::string>& argv, int timeoutSeconds)
{
    ProgramRun run;
    if (argv.empty()) {
        run.startError = "no program given";
        return run;
    }
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting these descriptors. The copies made on 1 and 2
    // do not carry the flag, so they stay open in it.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        run.startError = std::strerror(errno);
        return run;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        run.startError = std::strerror(errno);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a child that tries to read gets end of file instead of
    // waiting at the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    // posix_spawnp takes pointers to non-const char, hence the cast. The pointers lead into the
    // strings of argv, which outlive the call, and the list has to end with a null pointer.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write ends must be closed before reading, or the pipes would never report end
    // of file after the child has ended.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // posix_spawnp returns the error number itself, so the message comes from that value and not
    // from errno.
    if (spawned != 0) {
        run.startError = std::strerror(spawned);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }
    run.started = true;

    // Both pipes are read as they fill, so a child that writes much to either never blocks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    // Counts the pipes that have not reached end of file; the loop ends when both have.
    int open = 2;
    while (open > 0) {
        // The time left is worked out anew on every pass, so a child that keeps writing cannot
        // push the deadline back.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe can report only a hang-up,
            // and the read then returns 0 and ends that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // After a timeout or a poll error, pipes may still be open here; those that were finished are
    // already -1.
    for (const pollfd& f : fds)
        if (f.fd >= 0)
            ::close(f.fd);
    int status = 0;
    // The child has to be waited for even after it was killed, or it stays behind as a zombie. A
    // signal can interrupt the wait, which is then repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after a timeout, has no exit code and gets -1, which callers
    // treat as a failure.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Returns 0 when both jobs were submitted and 1 otherwise, with a message on err. Nothing is
// submitted before the scripts and the map are in place, since the array tasks run from those
// files.
int submitSlurmStudy(const SlurmStudy& study, std::ostream& out, std::ostream& err)
{
    auto fail = [&](const std::string& message) {
        err << ("ERROR: " + message + "\n") << std::flush;
        return 1;
    };
    struct Named
    {
        const char* what;
        // A reference into the study, which outlives the list below, so no path is copied.
        const std::string& path;
        bool inDirective;
    };
    for (const Named& n : {Named{"the results folder", study.results, true}, Named{"the syntax file", study.syntax, false},
                           Named{"the summary file", study.summary, false}, Named{"the engine", study.engine, false}}) {
        const std::string problem = slurmPathProblem(n.path, n.inDirective);
        if (!problem.empty())
            return fail(std::string("--slurm: the path of ") + n.what + " \"" + n.path + "\" cannot stand in a Slurm script: "
                        + problem + ". Choose another folder.");
    }
    const std::vector<TaskRange> ranges = splitReplications(study.replications, study.tasks);
    // splitReplications cuts the tasks down to the replications, so asking for 20 tasks for 10
    // replications gives 10 ranges and is refused here instead of being changed silently.
    if (ranges.empty() || static_cast<int>(ranges.size()) != study.tasks)
        return fail("--slurm: " + std::to_string(study.tasks) + " array tasks cannot share "
                    + std::to_string(study.replications) + " replications.");

    std::error_code ec;
    fs::create_directories(study.results, ec);
    if (ec || !fs::is_directory(study.results))
        return fail("--slurm: cannot make the results folder \"" + study.results + "\""
                    + (ec ? " (" + ec.message() + ")" : std::string()) + ".");
    // The jobs run later: result files of another study in the folder would be collected with
    // this one's wherever a task fails, without a word.
    for (const fs::directory_entry& e : fs::directory_iterator(study.results, ec)) {
        const std::string name = e.path().filename().string();
        // "rep-" and ".txt" make 8 characters, so a longer name has something between them, as in
        // "rep-00042.txt".
        if (e.is_regular_file() && name.rfind("rep-", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".txt")
            return fail("--slurm: the results folder \"" + study.results + "\" already holds result files (\"" + name
                        + "\"); give an empty folder, or remove them first.");
    }

    FileSet files;
    std::string reason, failedPath;
    const std::string studyScript = studyScriptPath(study.results), collectScript = collectScriptPath(study.results),
                      taskMap = taskMapPath(study.results);
    const std::string studyText = studyScriptText(study, ranges), collectText = collectScriptText(study),
                      mapText = taskMapText(ranges);
    if (!files.write(studyScript, [&](FileSink& s) { s.put(studyText); }, reason))
        return fail("--slurm: cannot write \"" + studyScript + "\" (" + reason + ").");
    if (!files.write(collectScript, [&](FileSink& s) { s.put(collectText); }, reason))
        return fail("--slurm: cannot write \"" + collectScript + "\" (" + reason + ").");
    if (!files.write(taskMap, [&](FileSink& s) { s.put(mapText); }, reason))
        return fail("--slurm: cannot write \"" + taskMap + "\" (" + reason + ").");
    // The commit comes after all three writes succeeded, and sbatch is started only after the
    // commit has.
    if (!files.commit(failedPath, reason))
        return fail("--slurm: cannot put \"" + failedPath + "\" in place (" + reason + ").");

    constexpr int kSbatchSeconds = 120;
    // Picks the message for a run that gave no job id, testing in the order in which the later
    // fields gain a meaning: started, timed out, exit code. The last case is an exit with 0 whose
    // output held no id, so it shows both outputs.
    auto sbatchProblem = [&](const ProgramRun& run, const std::string& what) {
        if (!run.started)
            return "--slurm: cannot run sbatch (" + run.startError
                   + "). Submitting a study needs Slurm's sbatch on the PATH (Debian: slurm-client) and a cluster "
                     "that answers; without them run the study on this machine: leave out --slurm.";
        if (run.timedOut)
            return "--slurm: sbatch did not finish within " + std::to_string(kSbatchSeconds) + " s submitting " + what + ".";
        if (run.exitCode != 0)
            return "--slurm: sbatch failed submitting " + what + " (exit code " + std::to_string(run.exitCode)
                   + "):\n" + indented(run.err);
        return "--slurm: sbatch printed no job id submitting " + what + ":\n" + indented(run.out + run.err);
    };
    const std::string arrayRange = "0-" + std::to_string(ranges.size() - 1);
    const ProgramRun array =
        runProgram({"sbatch", "--parsable", "--array=" + arrayRange, studyScript}, kSbatchSeconds);
    // An id counts only from a run that started and ended with 0, so digits printed by a failed
    // sbatch are not taken for a job.
    const std::string arrayId = array.started && array.exitCode == 0 ? parsableJobId(array.out) : std::string();
    if (arrayId.empty())
        return fail(sbatchProblem(array, "the array job " + studyScript));

    const std::string collectAgain = shellQuoted(study.engine) + " " + studyWords(study) + " --collect --results "
                                     + shellQuoted(study.results) + " --output " + shellQuoted(study.summary) + " "
                                     + shellQuoted(study.syntax);
    // afterany, not afterok: the collect job also runs when a task failed, and names it.
    const ProgramRun collect = runProgram({"sbatch", "--parsable", "--dependency=afterany:" + arrayId,
                                           "--kill-on-invalid-dep=yes", collectScript},
                                          kSbatchSeconds);
    const std::string collectId = collect.started && collect.exitCode == 0 ? parsableJobId(collect.out) : std::string();
    // The array job is already in the queue at this point and is left there. The message therefore
    // gives its id and the command that collects by hand once it has ended.
    if (collectId.empty())
        return fail(sbatchProblem(collect, "the collect job " + collectScript) + "The array job " + arrayId
                    + " was submitted; when it has ended, collect with:\n  " + collectAgain);

    std::string text = "Submitted " + std::to_string(study.replications) + " replications of " + study.syntax
                       + " to Slurm in " + std::to_string(ranges.size()) + " array tasks.\n"
                       + "Array job: " + arrayId + "\n" + "Collect job: " + collectId + "\n"
                       + "Results: " + study.results + "\n" + "Summary: " + study.summary + "\n"
                       + "Follow them with:       squeue -j " + arrayId + "," + collectId + "\n"
                       + "Resubmit one task K:    sbatch --array=K " + shellQuoted(studyScript) + "   (K from 0 to "
                       + std::to_string(ranges.size() - 1) + ", see " + shellQuoted(taskMap) + ")\n"
                       + "Collect again:          sbatch " + shellQuoted(collectScript) + "\n"
                       + "  or on this machine:   " + collectAgain + "\n";
    out << text << std::flush;
    return 0;
}

} // namespace zarvo

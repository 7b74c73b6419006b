/*
 * Carries one command line through to an exit code. The words are parsed and cross-checked, then
 * the call prints version text, submits a Slurm job, hands over to a Monte Carlo study, or fits
 * one model. A single fit goes in a fixed order: syntax, data, data steps, model, memory check,
 * sampling, report, files. Report text passes through one lambda that prints it and also collects
 * it, because the output file is written from the collected text at the end. Steps that fail hand
 * back false and an error string, which becomes a message and exit code 1. The result files are
 * staged in one set whose commit is the last step that can fail.
 */
#include "app.h"

#include "bygroup.h"

#include "reading/data.h"
#include "reading/datasteps.h"
#include "reports/derived.h"
#include "reports/fcs_report.h"
#include "model/fcs.h"
#include "base/files.h"
#include "reports/livetrace.h"
#include "studies/montecarlo.h"
#include "model/model.h"
#include "model/latent_mean.h"
#include "model/random_effects.h"
#include "chains/progress.h"
#include "reports/multilevel_report.h"
#include "reports/random_effects_report.h"
#include "reports/weighted_pooling.h"
#include "model/weights.h"
#include "reports/report.h"
#include "reading/simulate.h"
#include "chains/sampler.h"
#include "studies/slurm.h"
#include "reading/syntax.h"
#include "base/version.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace zarvo {

namespace {

// Ends with a line break, so a message that appends it needs none of its own.
const char* const kUsage =
    "usage: zarvo SYNTAXFILE [--output FILE] [--traceplot DIR] [--threads N]\n"
    "       zarvo --replications R [--processes N] [--results DIR] [--output FILE] SYNTAXFILE\n"
    "       zarvo --replications R --reps A-B --results DIR SYNTAXFILE\n"
    "       zarvo --replications R --slurm [--tasks T] [--results DIR] [--output FILE] SYNTAXFILE\n"
    "       zarvo --replications R --collect --results DIR [--output FILE] SYNTAXFILE\n"
    "       zarvo --changelog | --version\n";

// `path` as seen from the folder of `from` (both as resolved above).
std::string relativeTo(const std::string& from, const std::string& path)
{
    // The last component of `from` is a file and is dropped. With from = /a/r/pool.R and path =
    // /a/imp/x.dat, the base is /a/r and the result is ../imp/x.dat.
    const fs::path base = fs::absolute(fs::path(from)).parent_path().lexically_normal();
    // Works on the text of the paths alone, so neither file has to exist yet. That matters for the
    // R script, which names files that are still waiting for the commit.
    const fs::path rel = fs::absolute(fs::path(path)).lexically_normal().lexically_relative(base);
    // An empty result means that no relative path leads from one to the other; the path is then
    // used as it was given.
    return rel.empty() ? path : rel.generic_string();
}

// Paths written inside a syntax file count from that file's folder, not from the working
// directory: with study/a.inp, the path ../data/x.dat becomes data/x.dat. The result stays
// relative when the syntax path is relative.
std::string resolve(const std::string& syntaxPath, const std::string& path)
{
    const fs::path p(path);
    if (p.is_absolute())
        return p.lexically_normal().string();
    // For a syntax file given without a folder this is empty, and `base / p` is then just `p`.
    fs::path base = fs::path(syntaxPath).parent_path();
    return (base / p).lexically_normal().string();
}

// The command line after parsing. Zero and the empty string mean "not given"; this works for the
// numbers because each numeric option has a minimum of 1.
struct Arguments
{
    // Kept as typed, so a relative path counts from the working directory. Paths that come from
    // the syntax file go through resolve() instead.
    std::string syntax, output, traceplot;
    // With 0 the single fit keeps the number of threads that the syntax file's options give.
    int threads = 0;
    bool version = false, changelog = false;
    // A Monte Carlo study (replications > 0).
    long long replications = 0;
    int processes = 0;
    // `reps` stays text here; runFit() turns it into a first and a last replication when the study
    // is set up.
    std::string results, reps;
    bool collect = false;
    // Submitted to Slurm as an array of `tasks` tasks (0: the default number).
    bool slurm = false;
    int tasks = 0;
    std::vector<std::string> studyOnly; // options given that only a study takes
};

// Reads the words in one pass from left to right, then checks how they combine. The combinations
// have to wait for the end of the loop, because options may come in any order. When an option is
// repeated, the later value replaces the earlier one. On false, `error` is a whole message with
// its line break, and `a` may be partly filled.
bool parseArguments(const std::vector<std::string>& args, Arguments& a, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next word as the option's value, whatever it looks like, and moves the loop
        // index past it, so that the loop does not read the value again as an option or a syntax
        // file. `arg` still refers to the option, so the message names the right word.
        auto valueOf = [&](std::string& target, const char* what) {
            if (i + 1 >= args.size()) {
                error = "ERROR: " + arg + " needs " + what + ".\n" + kUsage;
                return false;
            }
            target = args[++i];
            return true;
        };
        // A whole number from `minimum` to `maximum` after the option.
        auto wholeOf = [&](long long& target, const char* what, long long minimum, long long maximum) {
            std::string t;
            if (!valueOf(t, what))
                return false;
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so a value left by
            // an earlier call would reject a good number.
            errno = 0;
            const long long v = std::strtoll(t.c_str(), &end, 10);
            // The end pointer must have reached the terminator, which turns away "12x". An empty
            // text passes that test too and needs its own. A number too long for long long is
            // caught through errno, before the range is looked at.
            if (t.empty() || *end != '\0' || errno != 0 || v < minimum || v > maximum) {
                error = "ERROR: " + arg + " needs a whole number from " + std::to_string(minimum) + " to "
                        + std::to_string(maximum) + ", found \"" + t + "\".\n";
                return false;
            }
            target = v;
            return true;
        };
        // Holds a value for the int fields until its range has been checked, so that the casts
        // below narrow a number already known to be within its limits.
        long long number = 0;
        if (arg == "--output") {
            if (!valueOf(a.output, "a file name"))
                return false;
        } else if (arg == "--traceplot") {
            if (!valueOf(a.traceplot, "a folder"))
                return false;
        } else if (arg == "--threads") {
            if (!wholeOf(number, "a number of threads", 1, 64))
                return false;
            a.threads = static_cast<int>(number);
        } else if (arg == "--replications") {
            if (!wholeOf(a.replications, "a number of replications", 1, 1000000))
                return false;
        } else if (arg == "--processes") {
            if (!wholeOf(number, "a number of processes", 1, 1024))
                return false;
            a.processes = static_cast<int>(number);
            // The option's name is noted rather than judged now: --replications may still follow
            // later on the line.
            a.studyOnly.push_back(arg);
        } else if (arg == "--results") {
            if (!valueOf(a.results, "a folder"))
                return false;
            a.studyOnly.push_back(arg);
        } else if (arg == "--reps") {
            if (!valueOf(a.reps, "a range of replications such as 1-10"))
                return false;
            a.studyOnly.push_back(arg);
        } else if (arg == "--collect") {
            a.collect = true;
            a.studyOnly.push_back(arg);
        } else if (arg == "--slurm") {
            a.slurm = true;
            a.studyOnly.push_back(arg);
        } else if (arg == "--tasks") {
            if (!wholeOf(number, "a number of array tasks", 1, kMaxSlurmTasks))
                return false;
            a.tasks = static_cast<int>(number);
            a.studyOnly.push_back(arg);
        } else if (arg == "--version") {
            a.version = true;
        } else if (arg == "--changelog") {
            a.changelog = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            // Two leading dashes make a word an option. A word with a single dash goes on to the
            // branches below and is taken as the syntax file.
            error = "ERROR: unknown option \"" + arg + "\".\n" + kUsage;
            return false;
        } else if (a.syntax.empty()) {
            a.syntax = arg;
        } else {
            error = "ERROR: more than one syntax file given (\"" + a.syntax + "\" and \"" + arg + "\").\n" + kUsage;
            return false;
        }
    }
    // --version and --changelog are answered without reading a syntax file, so they are excused
    // from naming one.
    if (!a.version && !a.changelog && a.syntax.empty()) {
        error = std::string("ERROR: no syntax file given.\n") + kUsage;
        return false;
    }
    // Since --replications accepts nothing below 1, a count of 0 here means that it was not given.
    // The message names the first of the study options in the order typed.
    if (a.replications == 0 && !a.studyOnly.empty()) {
        error = "ERROR: " + a.studyOnly.front() + " belongs to a Monte Carlo study; give --replications too.\n" + kUsage;
        return false;
    }
    if (a.replications > 0) {
        if (!a.traceplot.empty()) {
            error = std::string("ERROR: --traceplot is for a single run, not for a study with --replications.\n") + kUsage;
            return false;
        }
        if (!a.reps.empty() && a.collect) {
            error = std::string("ERROR: --reps fits replications and --collect summarises them; give one.\n") + kUsage;
            return false;
        }
        // The message tests --collect, then --reps, and names --processes only when neither of
        // them was given, so it blames an option that is really on the line.
        if (a.slurm && (!a.reps.empty() || a.collect || a.processes > 0)) {
            error = std::string("ERROR: --slurm submits the whole study; ")
                    + (a.collect ? "--collect" : !a.reps.empty() ? "--reps" : "--processes")
                    + " belongs to a study run here.\n" + kUsage;
            return false;
        }
        if (a.tasks > 0 && !a.slurm) {
            error = std::string("ERROR: --tasks is the number of Slurm array tasks; it needs --slurm.\n") + kUsage;
            return false;
        }
        // A study that is fitted in parts and summarised later needs one folder that all the parts
        // agree on, so no default is chosen for these two.
        if ((!a.reps.empty() || a.collect) && a.results.empty()) {
            error = std::string("ERROR: ") + (a.collect ? "--collect" : "--reps")
                    + " needs --results, the folder of the result files.\n" + kUsage;
            return false;
        }
    }
    return true;
}

// Replications 1..R whose result file is not in the folder: those of a Slurm array task that failed.
std::vector<int> replicationsWithoutFile(const std::string& results, long long replications)
{
    std::vector<int> missing;
    // With an error code the test does not throw: a file that cannot be examined counts as
    // missing.
    std::error_code ec;
    for (long long r = 1; r <= replications; ++r)
        if (!fs::is_regular_file(replicationFileName(results, r), ec))
            missing.push_back(static_cast<int>(r));
    return missing;
}

// The engine's own absolute path, for scripts that start it again on another node.
std::string enginePath()
{
    std::error_code ec;
    // On Linux this link leads to the running program, whatever the working directory and however
    // it was started. A failure gives an empty string, which submitToSlurm() turns into an error.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

// Turns the arguments into a SlurmStudy and submits it. The paths in it are made absolute, since a
// job script need not run in the folder where this command was typed.
int submitToSlurm(const Arguments& a, std::ostream& out, std::ostream& err)
{
    auto fail = [&](const std::string& message) {
        err << (message + "\n") << std::flush;
        return 1;
    };
    // The study is checked here, so that a mistake is reported now and not by every array task.
    std::string syntaxText, error;
    // Filled for the check alone; the study passes on the path of the syntax file, not what was
    // read from it.
    SyntaxSpec syntaxSpec;
    if (!readStudySyntax(a.syntax, syntaxText, syntaxSpec, error) || !checkStudyStatements(a.syntax, syntaxSpec, error))
        return fail(error);

    SlurmStudy study;
    study.engine = enginePath();
    if (study.engine.empty())
        return fail("ERROR: --slurm: cannot find the engine's own path (/proc/self/exe) for the job scripts.");
    const fs::path syntax = fs::absolute(fs::path(a.syntax)).lexically_normal();
    study.syntax = syntax.string();
    // The default folder is derived from the absolute syntax path, so it does not depend on the
    // working directory either.
    const fs::path results =
        fs::absolute(fs::path(a.results.empty() ? defaultResultsFolder(study.syntax) : a.results)).lexically_normal();
    study.results = results.string();
    // lexically_normal() keeps a trailing slash, so /w/res/ would stay as it is. The slash is
    // dropped to give the folder one spelling; the size test leaves the root folder "/" alone.
    if (study.results.size() > 1 && study.results.back() == '/')
        study.results.pop_back();
    study.summary = a.output.empty() ? (fs::path(study.results) / "summary.txt").string()
                                     : fs::absolute(fs::path(a.output)).lexically_normal().string();
    // parseArguments() allows at most 1000000 replications, which fits an int.
    study.replications = static_cast<int>(a.replications);
    study.threads = a.threads;
    study.tasks = a.tasks > 0 ? a.tasks : defaultSlurmTasks(study.replications);
    // Tested before anything is submitted: --tasks 20 with --replications 10 would leave ten tasks
    // without a replication to fit.
    if (study.tasks > study.replications)
        return fail("ERROR: --tasks " + std::to_string(study.tasks) + " asks for more array tasks than the "
                    + std::to_string(study.replications) + " replications; every task fits at least one.");
    return submitSlurmStudy(study, out, err);
}

} // namespace

// The null group marks a run that reads its own syntax and data files.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return runFit(args, nullptr, out, err);
}

// Does the work for a command line and also for one group of a BYGROUP run. With a group, the
// syntax and data are taken from it instead of from files, and the banner and the variable order
// section are left out, because the run of all groups gives them. Returns 0 or 1, or the code of
// the study, Slurm or BYGROUP run it hands over to.
int runFit(const std::vector<std::string>& args, const GroupInput* group, std::ostream& out, std::ostream& err)
{
    Arguments a;
    std::string error;
    if (!parseArguments(args, a, error)) {
        err << error << std::flush;
        return 1;
    }
    if (a.version) {
        out << "zarvo " << kVersion << "\n" << std::flush;
        return 0;
    }
    if (a.changelog) {
        out << kChangeLog << std::flush;
        return 0;
    }
    // Has to come before the test of `replications`: a Slurm study has replications too and would
    // otherwise be run on this machine.
    if (a.slurm)
        return submitToSlurm(a, out, err);
    if (a.replications > 0) {
        StudyArguments study;
        study.syntax = a.syntax;
        study.output = a.output;
        study.results = a.results;
        study.replications = a.replications;
        study.processes = a.processes;
        study.threads = a.threads;
        study.collect = a.collect;
        // Without --reps, `first` and `last` keep the values that StudyArguments starts with.
        if (!a.reps.empty() && !parseReplicationRange(a.reps, study.first, study.last)) {
            err << ("ERROR: --reps needs a range of replications such as 1-10 (first at least 1, not above the "
                    "last), found \"" + a.reps + "\".\n")
                << std::flush;
            return 1;
        }
        const int code = runStudy(study, out, err);
        // Explains a failed --collect by listing the replications that have no result file.
        // parseArguments() has made sure that `results` is not empty in this case.
        if (code != 0 && study.collect)
            err << slurmMissingReport(study.results, replicationsWithoutFile(study.results, study.replications))
                << std::flush;
        return code;
    }
    // Gives back the exit code, so that a failing step can report and leave in one statement.
    auto fail = [&](const std::string& message) {
        // One write per message: a reader must never see a message without its line end.
        err << (message + "\n") << std::flush;
        return 1;
    };

    std::string syntaxText;
    SyntaxSpec syntaxSpec;
    if (group)
        syntaxSpec = group->syntaxSpec; // a group of BYGROUP: read once, by the run of all groups
    else if (!readSyntaxFile(a.syntax, syntaxText, syntaxSpec, error))
        return fail(error);
    // OUTFILE names the output file unless --output does.
    const std::string outputPath = !a.output.empty()             ? a.output
                                   : !syntaxSpec.outfile.empty() ? resolve(a.syntax, syntaxSpec.outfile)
                                                                 : std::string();

    std::string dataPath;
    Dataset data;
    std::string simulated; // the SIMULATED DATA section
    std::string all;
    // Prints a section at once and adds it to `all`, the text the output file is written from at
    // the end. Text sent straight to `out`, like the progress lines, therefore stays out of that
    // file.
    auto emit = [&](const std::string& text) {
        out << text << std::flush;
        all += text;
    };
    if (group) {
        dataPath = group->dataPath;
        data = group->data;
    } else if (syntaxSpec.simulate.given) {
        // The data set is replication 1 of a study with this SEED; it is
        // written first, whole, so it stays even when the fit fails.
        const std::string clusterName = syntaxSpec.clusterIds.empty() ? std::string() : syntaxSpec.clusterIds.front();
        if (!prepareSimulation(syntaxSpec.simulate, a.syntax, clusterName, error))
            return fail(error);
        // Without a DATA file name the data set is put beside the syntax file and takes its stem:
        // study/sim.inp gives study/sim.dat.
        dataPath = syntaxSpec.dataFile.empty()
                       ? (fs::path(a.syntax).parent_path() / (fs::path(a.syntax).stem().string() + ".dat")).string()
                       : resolve(a.syntax, syntaxSpec.dataFile);
        data = simulateData(syntaxSpec.simulate, replicationDataSeed(syntaxSpec.seed, 1));
        data.fileName = dataPath;
        for (std::size_t i = 0; i < data.rows(); ++i)
            data.lines.push_back(static_cast<int>(i) + 2);
        // A set of its own, committed right away and apart from the result files, which are staged
        // in another set after sampling.
        FileSet dataFile;
        std::string reason;
        const bool written = dataFile.write(
            dataPath,
            [&](FileSink& sink) {
                for (std::size_t v = 0; v < data.names.size(); ++v) {
                    sink.put(v ? " " : "");
                    sink.put(data.names[v]);
                }
                sink.put('\n');
                for (std::size_t i = 0; i < data.rows(); ++i) {
                    for (std::size_t v = 0; v < data.names.size(); ++v) {
                        if (v)
                            sink.put(' ');
                        // A missing value is NaN in memory and is spelled out as NA, the spelling
                        // the saved imputations use too.
                        if (std::isnan(data.columns[v][i]))
                            sink.put("NA");
                        else
                            sink.put(data.columns[v][i]);
                    }
                    sink.put('\n');
                }
            },
            reason);
        std::string failedPath;
        // The commit is tried only after a successful write, so `reason` comes from whichever of
        // the two failed.
        if (!written || !dataFile.commit(failedPath, reason))
            return fail(errorText(a.syntax, syntaxSpec.simulate.line,
                                  "SIMULATE: cannot write the data file \"" + dataPath + "\" (" + reason + ")."));
        simulated = simulatedDataSection(syntaxSpec.simulate, data, dataPath);
        // A syntax file with neither equations nor latent factors asks for data alone, so the run
        // ends here with exit code 0.
        if (syntaxSpec.equations.empty() && syntaxSpec.latent.factors.empty()) {
            // Nothing to fit: the output is the data set's description.
            emit(banner());
            emit(simulated);
            FileSet files;
            if (!outputPath.empty() && !files.write(outputPath, [&](FileSink& sink) { sink.put(all); }, reason))
                return fail(errorText(outputPath, 0, "cannot write the output file (" + reason + ")."));
            if (!files.commit(failedPath, reason))
                return fail(errorText(failedPath, 0, "cannot put the file in place (" + reason + ")."));
            return 0;
        }
    } else {
        dataPath = resolve(a.syntax, syntaxSpec.dataFile);
        {
            // Tried here first so that the error can point to the line of the DATA command. A
            // directory is tested for separately, because opening one for reading can succeed on
            // Linux. The inner block closes the file again before the real read.
            std::ifstream probe(dataPath, std::ios::binary);
            if (!probe || fs::is_directory(dataPath))
                return fail(errorText(a.syntax, syntaxSpec.dataLine, "DATA: cannot open the data file \"" + dataPath + "\"."));
        }
        DataReadOptions readOptions;
        readOptions.variables = syntaxSpec.variables;
        readOptions.hasMissingCode = syntaxSpec.hasMissingCode;
        readOptions.missingCode = syntaxSpec.missingCode;
        if (!readDataFile(dataPath, readOptions, data, error))
            return fail(error);
    }
    std::string dataSteps; // COMPUTE, TRANSFORM and FILTER, done before the model
    if (!applyDataSteps(syntaxSpec, data, dataSteps, error))
        return fail(error);
    // Splits the run into one fit per group. Nothing has been emitted on the way here, so the
    // banner and the text of the data steps are handed over for that run to use. The test does not
    // ask for `group`: a group's own syntaxSpec must have `bygroup` empty, or its fit would be
    // split again.
    if (!syntaxSpec.bygroup.empty()) {
        ByGroupRun run{a.syntax, outputPath, a.traceplot, a.threads, dataPath, banner() + dataSteps};
        return runByGroup(run, syntaxSpec, data, out, err);
    }

    // One model with or without clusters. The writers of data and labels read a model
    // with clusters as saved (Model::saved); its own sections and the sampler read it whole.
    const bool multilevel = !syntaxSpec.clusterIds.empty();
    // The whole model, as the sampler and the sections about clusters need it. Labels and data
    // files go through `model` below.
    Model fitted;
    // FCS with clusters is a model of its own, with its own sampler and sections.
    const bool twoLevelFcs = multilevel && !syntaxSpec.fcs.empty();
    // Clusters with FCS come first, then clusters without latent variables, where a latent centre
    // picks the latent mean builder over the multilevel one. What is left goes to buildModel():
    // models without clusters, and those with both clusters and latent variables.
    if (!(twoLevelFcs   ? buildTwoLevelFcsModel(syntaxSpec, data, dataPath, fitted, error)
          // Latent variables with clusters: their builder adds them to the data first.
          : multilevel && syntaxSpec.latent.empty()
              ? (syntaxSpec.latentCenter.empty() ? buildMultilevelModel(syntaxSpec, data, dataPath, fitted, error)
                                                 : buildLatentMeanModel(syntaxSpec, data, dataPath, fitted, error))
                       : buildModel(syntaxSpec, data, fitted, error)))
        return fail(error);
    const Model savedModel = multilevel ? fitted.saved() : Model();
    // Without clusters this is `fitted` itself; with clusters it is the saved form made just
    // above. Code that looks up names, columns or parameter numbers for the report uses `model`,
    // while calls about random effects and cluster sections take `fitted`.
    const Model& model = multilevel ? savedModel : fitted;

    // Labels, PARAMETERS, TEST and SIMPLE: columns computed from each recorded row.
    GeneratedPlan generated;
    if (!buildGeneratedPlan(syntaxSpec, model, generated, error))
        return fail(error);

    McmcOptions options = mcmcOptionsFrom(syntaxSpec);
    // The command line wins over the syntax file.
    if (a.threads > 0)
        options.threads = a.threads;
    // The sampler gets a count of extra columns and a function that fills them in a recorded row.
    // The function refers to `generated` instead of holding its own, so the plan must stay alive
    // and unchanged while the chains run.
    if (!generated.columns.empty()) {
        options.generated = generated.columns.size();
        options.generate = [&generated](double* row) { generated.apply(row); };
    }
    // RANDOMEFFECT: the random effects of the model's own equations, kept per iteration.
    std::vector<std::string> effectNames;
    if (!syntaxSpec.randomEffects.empty()) {
        effectNames = randomEffectColumnNames(fitted);
        if (effectNames.empty())
            return fail(errorText(a.syntax, syntaxSpec.randomEffectsLine,
                                  "RANDOMEFFECT: the equations of MODEL have no random effects to save."));
        // The names can only clash where the effects stand beside the data columns, which is in
        // the saved imputations. Without SAVE a variable may share the name.
        if (syntaxSpec.save.kind != SaveSpec::None)
            for (const std::string& name : effectNames)
                for (const std::string& n : model.data.names)
                    if (n == name)
                        return fail(errorText(a.syntax, syntaxSpec.randomEffectsLine,
                                              "RANDOMEFFECT: the variable \"" + n + "\" has the name of the column of "
                                              "plausible values that the saved imputations add; rename it."));
        options.randomEffects = true;
    }

    const std::string countError = countsProblem(options);
    if (!countError.empty())
        return fail(errorText(a.syntax, syntaxSpec.nimps > 0 ? syntaxSpec.nimpsLine : 0, countError));
    const std::int64_t iterationsRun = iterationsToRun(options);

    // Every draw and imputation stays in memory until the end: count all
    // of it before sampling, so that a run that cannot fit fails at once.
    std::size_t missingCells = 0;
    // Imputations are counted as the missing cells of the incomplete variables, not as whole data
    // sets.
    for (int v : model.incompleteVariables)
        for (double x : model.data.columns[static_cast<std::size_t>(v)])
            missingCells += std::isnan(x) ? 1 : 0;
    // A double, so that the products below are worked out in floating point and cannot overflow an
    // integer before they are compared with the limit.
    const double chains = options.chains;
    // Eight bytes for each column, iteration and chain, burn-in included. With 4 chains, 50
    // columns, 1000 burn-in and 9000 further iterations this is 8 * 4 * 50 * 10000 = 16000000
    // bytes, or 16 MB.
    const double drawBytes =
        8.0 * chains * static_cast<double>(model.parameters.size() + options.generated)
        * (options.burn + static_cast<double>(iterationsRun));
    // 20 imputations of 500 missing cells take 8 * 20 * 500 = 80000 bytes.
    const double imputationBytes = 8.0 * options.nimps * static_cast<double>(missingCells);
    // Allows for one data set per chain, with its complete columns as well.
    const double stateBytes = 8.0 * chains * static_cast<double>(model.data.rows()) * static_cast<double>(model.data.names.size());
    const double effectValues =
        options.randomEffects ? static_cast<double>(randomEffectValues(randomEffectColumns(fitted))) : 0.0;
    // Random effects are counted for the iterations after burn-in in each chain, and once more for
    // each imputation; burn-in adds nothing to this part.
    const double effectBytes = 8.0 * effectValues * (chains * static_cast<double>(iterationsRun) + options.nimps);
    const double heldBytes = drawBytes + imputationBytes + stateBytes + effectBytes;
    if (heldBytes > kMaxHeldBytes) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "BURN, ITERATIONS, CHAINS and NIMPS ask the engine to hold %.0f MB (draws %.0f MB, imputations "
                      "%.0f MB, chain states %.0f MB); at most %.0f MB. Ask for fewer iterations, chains or imputations.",
                      heldBytes / 1e6, drawBytes / 1e6, imputationBytes / 1e6, stateBytes / 1e6, kMaxHeldBytes / 1e6);
        return fail(errorText(a.syntax, 0, text));
    }

    if (!group) // a group's output is a section of the whole run's
        emit(banner());
    // Empty unless SIMULATE made the data, and then it adds nothing to the output.
    emit(simulated);
    if (multilevel) {
        emit(multilevelAlgorithmicOptionsSection(syntaxSpec, options, iterationsRun));
        emit(dataSteps);
        emit(dataInformationSection(model, dataPath));
        emit(multilevelDataSection(fitted));
        emit(twoLevelFcs ? twoLevelFcsModelSection(fitted) : multilevelModelSection(fitted));
    } else {
        emit(algorithmicOptionsSection(syntaxSpec, options, iterationsRun));
        emit(dataSteps);
        emit(dataInformationSection(model, dataPath));
        emit(modelInformationSection(model));
    }
    if (syntaxSpec.debug)
        emit(debugSection(fitted, options));
    // Starts the PSR table. Its rows are emitted from within the sampler through `onPsr`, and a
    // blank line closes it after the run, so nothing else should be emitted in between.
    if (options.burnPsr)
        emit(burnInPsrHeading(options));

    // Progress goes to standard output only: the output file stays the results alone.
    ProgressLines progress;
    const auto samplingStarted = std::chrono::steady_clock::now();
    // `done` runs over the chains together, so burn-in must be counted that way too: with BURN
    // 1000 and 4 chains, progress up to 3999 counts as burn-in. Widening before the multiplication
    // keeps the product out of int range trouble.
    const std::int64_t burnInIterations = std::int64_t{options.burn} * options.chains;
    // Refers to the progress state, the start time and `out` by reference, so they have to outlive
    // the sampling. An empty line from update() means there is nothing to print this time.
    options.onProgress = [&](std::int64_t done, std::int64_t total) {
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - samplingStarted;
        const std::string line = progress.update(done, total, seconds.count(), done < burnInIterations);
        if (!line.empty())
            out << line << std::flush;
    };

    // Declared before `live`, which reads from it. Locals are destroyed in reverse order, so on an
    // early return `live` goes first and `result` is still there.
    McmcResult result;
    // A viewer may follow the iteration files while the chains run: both samplers write
    // them in blocks.
    std::unique_ptr<LiveTrace> live;
    if (!a.traceplot.empty()) {
        // A folder that cannot be made does not stop the run here; the error code only keeps the
        // call from throwing.
        std::error_code ec;
        fs::create_directories(a.traceplot, ec);
        live = std::make_unique<LiveTrace>(a.traceplot, labelsFileText(model) + generatedLabelsText(generated),
                                           options.chains);
        // Called while runMcmc() is still filling `result`, so the number of iterations passed
        // along tells how far it may be read.
        options.onBlock = [&](int iterations) { live->append(result, iterations); };
    }
    // A generated column may be the one with the highest PSR.
    auto psrLine = [&](const PsrCheck& check) {
        // Columns are numbered from 0, the model's parameters first and the generated ones from
        // `base` on. With a base of 50, column 49 is still a model parameter and column 50 is the
        // first generated one; it is printed as 51.
        if (check.parameter < static_cast<int>(generated.base))
            return burnInPsrLine(model, check);
        char text[256];
        std::snprintf(text, sizeof text, "  %34s %15.3f %13d   ",
                      (std::to_string(check.from) + " to " + std::to_string(check.iteration)).c_str(), check.highest,
                      check.parameter + 1);
        return text + generatedName(generated, static_cast<std::size_t>(check.parameter)) + "\n";
    };
    const PsrCallback onPsr = [&](const PsrCheck& check) { emit(psrLine(check)); };
    const bool ran = runMcmc(fitted, options, result, onPsr, error);
    // Closes the table also when sampling failed, before the error goes out.
    if (options.burnPsr)
        emit("\n");
    if (!ran)
        return fail(errorText(a.syntax, syntaxSpec.modelLine, "MODEL: " + error));

    // Warnings do not stop the run. They are gathered from here on and emitted as one section near
    // the end of the report.
    std::vector<std::string> warnings;
    if (syntaxSpec.thin > 0 && options.nimps == 0)
        warnings.push_back("THIN spaces imputed data sets, but no NIMPS asks for any: it was ignored.");
    if (options.chains > 1) {
        // Worked out again from the stored draws at the last burn-in iteration, so the warning
        // does not depend on whether the PSR table was asked for. A negative parameter number
        // means there is nothing to report.
        const PsrCheck last = burnInPsr(result, result.burn);
        if (last.parameter >= 0 && last.highest > 1.05) {
            char text[512];
            const auto index = static_cast<std::size_t>(last.parameter);
            // The same split at `base` as in the PSR lines: below it the name is put together from
            // the model's parameter, from it on the plan supplies it.
            const std::string name =
                index < generated.base ? model.parameters[index].outcome + " " + model.parameters[index].label + " "
                                             + model.parameters[index].detail
                                       : generatedName(generated, index);
            std::snprintf(text, sizeof text,
                          "the highest PSR at the end of burn-in is %.3f (parameter %d, %s), above 1.05.\n"
                          "           Raise BURN, the number of burn-in iterations, and run again.",
                          last.highest, last.parameter + 1, name.c_str());
            warnings.push_back(text);
        }
    }
    // Each chain is judged by itself, since one badly tuned chain would vanish in an average. A
    // NaN target means there is none to compare with. With a target of 0.50, a rate of 0.36 passes
    // and a rate of 0.30 is reported.
    for (const AcceptanceReport& r : result.acceptance)
        for (std::size_t c = 0; c < r.rateByChain.size(); ++c)
            if (!std::isnan(r.target) && std::fabs(r.rateByChain[c] - r.target) > 0.15) {
                char text[512];
                std::snprintf(text, sizeof text,
                              "the Metropolis-Hastings acceptance rate of \"%s\"%s%s in chain %zu is %.3f, far from the "
                              "target %.2f.\n           Raise BURN so that the proposals can be tuned longer.",
                              model.data.names[static_cast<std::size_t>(r.variable)].c_str(), r.what.empty() ? "" : " ",
                              r.what.c_str(), c + 1, r.rateByChain[c], r.target);
                warnings.push_back(text);
            }

    if (!syntaxSpec.weight.empty())
        warnings.push_back(samplingWeightNote(syntaxSpec.weight));
    emit(acceptanceSection(model, result));
    // One entry per model parameter, in the model's order, so an index here is also the
    // parameter's index there. The generated columns are left out and join later for
    // estimates.csv.
    std::vector<ParameterSummary> summaries;
    for (std::size_t p = 0; p < model.parameters.size(); ++p)
        summaries.push_back(summarize(result, p));
    emit(twoLevelFcs  ? twoLevelFcsEstimatesSection(fitted, summaries)
         : multilevel ? multilevelEstimatesSections(fitted, result, summaries)
                      : estimatesSections(model, result, summaries));
    emit(generatedSection(generated, result));
    for (const std::string& w : generatedWarnings(generated, result, a.syntax))
        warnings.push_back(w);

    // Every file goes through one set: written beside its target and put
    // in place only when all of them are complete.
    FileSet files;
    // Shared by the writes below: a failed call fills it and cannotWrite() reads it by reference,
    // so the report must follow the failed write directly.
    std::string reason;
    auto cannotWrite = [&](const std::string& where, int line, const std::string& what) {
        return fail(errorText(where, line, what + " (" + reason + "); no file of this run was put in place, the "
                                                                  "earlier files are as they were."));
    };
    if (options.nimps > 0) {
        emit(imputedDataSummariesSection(model, result));
        if (syntaxSpec.save.kind != SaveSpec::None) {
            const SaveSpec& save = syntaxSpec.save;
            const std::string target = resolve(a.syntax, save.path);
            // The column names in the order of the file. The random effects are added at the end
            // because `rows` appends their values after the data columns; the two orders have to
            // agree, or the headings would stand over the wrong values.
            ImputationLayout layout = imputationLayout(model, save);
            for (const std::string& name : effectNames)
                layout.columns.push_back(name);
            // `extra` holds the names of the columns the layout adds. It may be empty, and front()
            // and back() are not allowed then, so its size is tested first.
            for (const std::string& n : model.data.names)
                if (layout.extra.size() > 0 && (n == layout.extra.front() || n == layout.extra.back()))
                    return fail(errorText(a.syntax, save.line,
                                          "SAVE: the variable \"" + n + "\" has the name of the column \"" + n
                                              + "\" the imputation file adds; rename it."));
            // A latent variable is saved under a column name of its own, and it is that name which
            // must not already belong to a variable.
            for (int v : model.latent) {
                const std::string pv = savedColumnName(model, v);
                if (std::find(model.data.names.begin(), model.data.names.end(), pv) != model.data.names.end())
                    return fail(errorText(a.syntax, save.line,
                                          "SAVE: the variable \"" + pv + "\" has the name of the column of plausible "
                                          "values of the latent variable \"" + model.data.names[static_cast<std::size_t>(v)]
                                              + "\" the imputation file adds; rename it."));
            }
            const char sep = save.csv ? ',' : ' ';
            // Set `j` (1-based); 0 is the data as read, which the long
            // layout puts first, as mice::as.mids and Stata's flong expect.
            auto rows = [&](FileSink& sink, std::size_t j, bool withHeader) {
                std::vector<std::vector<double>> cols;
                if (j > 0) {
                    // Imputations are stored from 0 and numbered from 1 in the files, so set 3 is
                    // entry 2. Passive variables are recomputed after this, because they need the
                    // completed columns.
                    cols = completedData(model, result, j - 1);
                    recomputePassive(syntaxSpec, model.data.names, cols);
                } else {
                    // The model holds its columns with the centres taken off, so they are added
                    // back: with a centre of 50, a stored 2 is written as 52. A missing value
                    // stays NaN after the addition and is written as NA.
                    cols = model.data.columns;
                    for (std::size_t v = 0; v < cols.size(); ++v)
                        for (double& x : cols[v])
                            x += model.centres[v];
                }
                // Receives the imputation counted from 0, so the data as read, set 0, are passed
                // as -1.
                if (options.randomEffects)
                    appendRandomEffectColumns(fitted, result, static_cast<int>(j) - 1, cols);
                // Carries its separator with it, so a row can start with it as it is. Separate
                // files do not use it, as their number is in the file name.
                const std::string number = std::to_string(j) + sep;
                if (withHeader) {
                    for (std::size_t c = 0; c < layout.columns.size(); ++c) {
                        if (c)
                            sink.put(sep);
                        sink.put(layout.columns[c]);
                    }
                    sink.put('\n');
                }
                for (std::size_t i = 0; i < model.data.rows(); ++i) {
                    if (save.kind != SaveSpec::Separate)
                        sink.put(number);
                    if (save.kind == SaveSpec::Long) {
                        sink.put(std::to_string(model.data.caseNumber(i))); // the data file's row, also after FILTER
                        sink.put(sep);
                    }
                    for (std::size_t v = 0; v < cols.size(); ++v) {
                        if (v)
                            sink.put(sep);
                        // Only variables the model does not use are still
                        // missing; "NA" is what R reads as missing, where a
                        // missing-value code would pass for a number.
                        if (std::isnan(cols[v][i]))
                            sink.put("NA");
                        else
                            sink.put(cols[v][i]);
                    }
                    sink.put('\n');
                }
            };
            std::string description;
            if (save.kind != SaveSpec::Separate) {
                // Inside this block `all` is the function that writes the single file and hides
                // the report text of the same name.
                auto all = [&](FileSink& sink) {
                    // The long layout begins with the data as read, so 20 imputations give 21
                    // blocks of rows; the stacked layout begins at 1 and gives 20.
                    const std::size_t first = save.kind == SaveSpec::Long ? 0 : 1;
                    for (std::size_t j = first; j <= result.imputations.size(); ++j)
                        rows(sink, j, save.header && j == first); // one header row, at the top
                };
                if (!files.write(target, all, reason))
                    return cannotWrite(a.syntax, save.line, "SAVE: cannot write \"" + target + "\"");
                description = (save.kind == SaveSpec::Long ? "long = " : "stacked = ") + target;
            } else {
                for (std::size_t j = 0; j < result.imputations.size(); ++j) {
                    std::string name = target;
                    // imp*.dat becomes imp1.dat, imp2.dat and so on. Just the first star is
                    // replaced, and the path must contain one: without it, find() gives npos and
                    // replace() throws.
                    name.replace(name.find('*'), 1, std::to_string(j + 1));
                    if (!files.write(name, [&](FileSink& sink) { rows(sink, j + 1, save.header); }, reason))
                        return cannotWrite(a.syntax, save.line, "SAVE: cannot write \"" + name + "\"");
                }
                description = "separate = " + target + " (\"*\" is the imputation number; no imp# column)";
            }
            // Written for every layout, with or without a header row, so that the columns can be
            // named even when the data file does not name them.
            const std::string namesPath = namesFilePath(target);
            auto names = [&](FileSink& sink) {
                for (const std::string& c : layout.columns) {
                    sink.put(c);
                    sink.put('\n');
                }
            };
            if (!files.write(namesPath, names, reason))
                return cannotWrite(a.syntax, save.line, "SAVE: cannot write \"" + namesPath + "\"");
            description += "\n  column names, one a line: " + namesPath;
            if (!save.rscript.empty()) {
                const std::string script = resolve(a.syntax, save.rscript);
                // The script refers to the data and the names file relative to its own folder, so
                // the files can be moved together. With a sampling weight the script is first made
                // for the weighted analysis model and then reworked for the weight.
                std::string text =
                    syntaxSpec.weight.empty()
                        ? poolingScriptText(model, save, layout, relativeTo(script, target),
                                            relativeTo(script, namesPath), result.imputations.size())
                        : weightedPoolingScriptText(
                              poolingScriptText(weightedAnalysisModel(model, syntaxSpec), save, layout,
                                                relativeTo(script, target), relativeTo(script, namesPath),
                                                result.imputations.size()),
                              syntaxSpec.weight);
                if (twoLevelFcs)
                    text += "\n" + twoLevelPoolingText(fitted);
                if (!files.write(script, [&](FileSink& sink) { sink.put(text); }, reason))
                    return cannotWrite(a.syntax, save.rscriptLine, "SAVE: cannot write \"" + script + "\"");
                description += "\n  R script that pools the imputations: " + script;
            }
            if (!group) { // the groups' imputations are merged, and so described, by the run of all groups
                std::string order = variableOrderSection(model, description);
                // Relies on the section ending in exactly two characters after its last name. Each
                // name goes in just before them, so the names keep their order.
                for (const std::string& name : effectNames) // the plausible values follow the data
                    order.insert(order.size() - 2, " " + name);
                emit(order);
            }
        } else {
            warnings.push_back("NIMPS asks for " + std::to_string(options.nimps)
                               + " imputed data sets, but no SAVE command names a file: they were not saved.");
        }
    }
    if (options.randomEffects) {
        // This file does not need NIMPS or SAVE. The last argument of the section below tells
        // whether the saved imputations hold the effects as well.
        const std::string path = resolve(a.syntax, syntaxSpec.randomEffects);
        const std::string text = randomEffectsFileText(fitted, result);
        if (!files.write(path, [&](FileSink& sink) { sink.put(text); }, reason))
            return cannotWrite(a.syntax, syntaxSpec.randomEffectsLine, "RANDOMEFFECT: cannot write \"" + path + "\"");
        emit(randomEffectsSection(fitted, path, options.nimps > 0 && syntaxSpec.save.kind != SaveSpec::None));
    }
    {
        // The generated columns follow the model's in the same table.
        std::string labelsSection = parameterLabelsSection(model);
        // The width of the name column: at least 15, or the longest outcome name, so a name of 22
        // characters makes it 22. The generated rows need it to line up with the model's rows.
        int width = 15;
        for (const ParameterInfo& info : model.parameters)
            width = std::max(width, static_cast<int>(info.outcome.size()));
        // Put in before the last character of the section, so the text must go on ending in a
        // single character after the last row.
        labelsSection.insert(labelsSection.size() - 1, generatedParameterRows(generated, width));
        emit(labelsSection);
    }
    // The last text to be emitted. A warning added after this point would be lost.
    emit(warningsSection(warnings));

    if (!a.traceplot.empty()) {
        std::error_code ec;
        fs::create_directories(a.traceplot, ec);
        const fs::path dir(a.traceplot);
        const std::string labels = (dir / "labels.dat").string();
        // The labels of the generated columns follow the model's, the same text that `live` was
        // given before sampling.
        if (!files.write(labels, [&](FileSink& sink) { sink.put(labelsFileText(model) + generatedLabelsText(generated)); },
                         reason))
            return cannotWrite(labels, 0, "cannot write the trace-plot labels");
        // The slope of each SIMPLE statement across its moderator's range, for the conditional-effects plot.
        for (std::size_t k = 0; k < generated.effects.size(); ++k) {
            // Numbered from 1 in the order of the effects: the first goes to conditional1.csv.
            const std::string name = (dir / ("conditional" + std::to_string(k + 1) + ".csv")).string();
            const std::string text = conditionalEffectText(generated, result, k);
            if (!files.write(name, [&](FileSink& sink) { sink.put(text); }, reason))
                return cannotWrite(name, 0, "cannot write the conditional-effect file");
        }
        const std::string estimates = (dir / "estimates.csv").string();
        // The generated quantities follow the model's parameters, numbered as in labels.dat.
        std::vector<ParameterSummary> all = summaries;
        // `result.parameters` counts the model's and the generated columns together, so the loop
        // starts where the model's summaries end. In this block `all` is the list of summaries,
        // not the report text.
        for (std::size_t p = summaries.size(); p < result.parameters; ++p)
            all.push_back(generatedSummary(result, p));
        if (!files.write(estimates, [&](FileSink& sink) { sink.put(estimatesFileText(all)); }, reason))
            return cannotWrite(estimates, 0, "cannot write the estimates file");
        // The files written while the chains ran are complete: they take the final names
        // with the others. Only when writing them failed are they written here again.
        // Only files that hold every iteration take the final names.
        // The writer has gone on beside the summaries; the rows appended are all written.
        if (live)
            live->finish();
        // Asked only after finish(), when the number of written iterations no longer changes. With
        // 1000 burn-in and 9000 further iterations, `written` must be 10000; one short and the
        // files are made again from `result`.
        const bool followed = live && live->ok() && live->written() == result.burn + result.iterations;
        if (followed && !live->handOver(files, reason))
            return cannotWrite((dir / "burn1.csv").string(), 0, "cannot write the iteration file");
        // `followed` is part of the condition, so no chain is written again when the files were
        // handed over. Otherwise each chain gets its file here, numbered from 1.
        for (int c = 0; c < result.chains && !followed; ++c) {
            const std::string name = (dir / ("burn" + std::to_string(c + 1) + ".csv")).string();
            if (!files.write(name, [&](FileSink& sink) { writeBurnFile(sink, result, c); }, reason))
                return cannotWrite(name, 0, "cannot write the iteration file");
        }
    }
    // Staged after the last emit, so `all` holds the complete report. A failure is traced to the
    // OUTFILE command when the name came from there, and to the path itself when --output gave it.
    if (!outputPath.empty() && !files.write(outputPath, [&](FileSink& sink) { sink.put(all); }, reason)) {
        if (a.output.empty())
            return cannotWrite(a.syntax, syntaxSpec.outfileLine,
                               "OUTFILE: cannot write the output file \"" + outputPath + "\"");
        return cannotWrite(outputPath, 0, "cannot write the output file");
    }
    std::string failedPath;
    // Up to here the files of this set are only staged, and leaving early gives none of them its
    // final name. A new output file must therefore be added to the set before this call.
    if (!files.commit(failedPath, reason))
        return fail(errorText(failedPath, 0, "cannot put the file in place (" + reason + ")."));
    return 0;
}

} // namespace zarvo

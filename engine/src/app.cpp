#include "app.h"

#include "data.h"
#include "files.h"
#include "livetrace.h"
#include "model.h"
#include "progress.h"
#include "multilevel.h"
#include "report.h"
#include "sampler.h"
#include "slurm.h"
#include "syntax.h"
#include "version.h"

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

// What a run may hold in memory: 400 million doubles.
constexpr double kMaxHeldBytes = 3.2e9;

const char* const kUsage = "usage: zarvo SYNTAXFILE [--output FILE] [--traceplot DIR] [--threads N]\n"
                           "       zarvo --replications R --slurm [--tasks T] --results DIR [--output FILE] SYNTAXFILE\n"
                           "       zarvo --changelog | --version\n";

// `path` as seen from the folder of `from` (both as resolved above).
std::string relativeTo(const std::string& from, const std::string& path)
{
    const fs::path base = fs::absolute(fs::path(from)).parent_path().lexically_normal();
    const fs::path rel = fs::absolute(fs::path(path)).lexically_normal().lexically_relative(base);
    return rel.empty() ? path : rel.generic_string();
}

std::string resolve(const std::string& syntaxPath, const std::string& path)
{
    const fs::path p(path);
    if (p.is_absolute())
        return p.lexically_normal().string();
    fs::path base = fs::path(syntaxPath).parent_path();
    return (base / p).lexically_normal().string();
}

struct Arguments
{
    std::string syntax, output, traceplot;
    int threads = 0;
    bool version = false, changelog = false;
    // A Monte Carlo study submitted to Slurm.
    std::string results;
    int replications = 0, tasks = 0;
    bool slurm = false;
};

// A whole number from `low` to `high` for option `name`; false with `error` otherwise.
bool wholeNumber(const std::string& name, const std::string& text, long low, long high, int& value, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high) {
        error = "ERROR: " + name + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high)
                + ", found \"" + text + "\".\n";
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

bool parseArguments(const std::vector<std::string>& args, Arguments& a, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto valueOf = [&](std::string& target, const char* what) {
            if (i + 1 >= args.size()) {
                error = "ERROR: " + arg + " needs " + what + ".\n" + kUsage;
                return false;
            }
            target = args[++i];
            return true;
        };
        if (arg == "--output") {
            if (!valueOf(a.output, "a file name"))
                return false;
        } else if (arg == "--traceplot") {
            if (!valueOf(a.traceplot, "a folder"))
                return false;
        } else if (arg == "--threads") {
            std::string t;
            if (!valueOf(t, "a number of threads"))
                return false;
            char* end = nullptr;
            const long v = std::strtol(t.c_str(), &end, 10);
            if (t.empty() || *end != '\0' || v < 1 || v > 64) {
                error = "ERROR: --threads needs a whole number from 1 to 64, found \"" + t + "\".\n";
                return false;
            }
            a.threads = static_cast<int>(v);
        } else if (arg == "--replications") {
            std::string t;
            if (!valueOf(t, "a number of replications") || !wholeNumber(arg, t, 1, 1000000, a.replications, error))
                return false;
        } else if (arg == "--tasks") {
            std::string t;
            if (!valueOf(t, "a number of array tasks") || !wholeNumber(arg, t, 1, kMaxSlurmTasks, a.tasks, error))
                return false;
        } else if (arg == "--results") {
            if (!valueOf(a.results, "a folder"))
                return false;
        } else if (arg == "--slurm") {
            a.slurm = true;
        } else if (arg == "--version") {
            a.version = true;
        } else if (arg == "--changelog") {
            a.changelog = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            error = "ERROR: unknown option \"" + arg + "\".\n" + kUsage;
            return false;
        } else if (a.syntax.empty()) {
            a.syntax = arg;
        } else {
            error = "ERROR: more than one syntax file given (\"" + a.syntax + "\" and \"" + arg + "\").\n" + kUsage;
            return false;
        }
    }
    if (!a.version && !a.changelog && a.syntax.empty()) {
        error = std::string("ERROR: no syntax file given.\n") + kUsage;
        return false;
    }
    if (a.slurm && a.replications == 0) {
        error = std::string("ERROR: --slurm submits a Monte Carlo study: give its number of replications with "
                            "--replications R.\n")
                + kUsage;
        return false;
    }
    if (!a.slurm && (a.replications > 0 || !a.results.empty())) {
        error = std::string("ERROR: --replications and --results are for a study submitted with --slurm.\n") + kUsage;
        return false;
    }
    if (!a.slurm && a.tasks > 0) {
        error = std::string("ERROR: --tasks is the number of Slurm array tasks; it needs --slurm.\n") + kUsage;
        return false;
    }
    if (a.slurm && !a.traceplot.empty()) {
        error = std::string("ERROR: a study submitted with --slurm writes no trace plots; leave out --traceplot.\n") + kUsage;
        return false;
    }
    return true;
}

// The engine's own absolute path, for scripts that start it again on another node.
std::string enginePath()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

int submitToSlurm(const Arguments& a, std::ostream& out, std::ostream& err)
{
    auto fail = [&](const std::string& message) {
        err << (message + "\n") << std::flush;
        return 1;
    };
    // The syntax is checked here, so that a mistake is reported now and not by every array task.
    std::ifstream syntaxFile(a.syntax, std::ios::binary);
    if (!syntaxFile || fs::is_directory(a.syntax))
        return fail(errorText(a.syntax, 0, "cannot open the syntax file."));
    std::stringstream syntaxText;
    syntaxText << syntaxFile.rdbuf();
    SyntaxSpec syntaxSpec;
    std::string error;
    if (!parseSyntax(withoutByteOrderMark(syntaxText.str()), a.syntax, syntaxSpec, error))
        return fail(error);

    SlurmStudy study;
    study.engine = enginePath();
    if (study.engine.empty())
        return fail("ERROR: --slurm: cannot find the engine's own path (/proc/self/exe) for the job scripts.");
    const fs::path syntax = fs::absolute(fs::path(a.syntax)).lexically_normal();
    study.syntax = syntax.string();
    // Beside the syntax file by default, like a study run on this machine.
    const fs::path results = a.results.empty() ? syntax.parent_path() / (syntax.stem().string() + ".replications")
                                               : fs::absolute(fs::path(a.results)).lexically_normal();
    study.results = results.string();
    if (study.results.size() > 1 && study.results.back() == '/')
        study.results.pop_back();
    study.summary = a.output.empty() ? (results / "summary.txt").lexically_normal().string()
                                     : fs::absolute(fs::path(a.output)).lexically_normal().string();
    study.replications = a.replications;
    study.tasks = a.tasks > 0 ? a.tasks : defaultSlurmTasks(a.replications);
    if (study.tasks > study.replications)
        return fail("ERROR: --tasks " + std::to_string(study.tasks) + " asks for more array tasks than the "
                    + std::to_string(study.replications) + " replications; every task fits at least one.");
    return submitSlurmStudy(study, out, err);
}

} // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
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
    if (a.slurm)
        return submitToSlurm(a, out, err);
    auto fail = [&](const std::string& message) {
        // One write per message: a reader must never see a message without its line end.
        err << (message + "\n") << std::flush;
        return 1;
    };

    std::ifstream syntaxFile(a.syntax, std::ios::binary);
    if (!syntaxFile || fs::is_directory(a.syntax))
        return fail(errorText(a.syntax, 0, "cannot open the syntax file."));
    std::stringstream syntaxText;
    syntaxText << syntaxFile.rdbuf();

    SyntaxSpec syntaxSpec;
    if (!parseSyntax(withoutByteOrderMark(syntaxText.str()), a.syntax, syntaxSpec, error))
        return fail(error);

    const std::string dataPath = resolve(a.syntax, syntaxSpec.dataFile);
    {
        std::ifstream probe(dataPath, std::ios::binary);
        if (!probe || fs::is_directory(dataPath))
            return fail(errorText(a.syntax, syntaxSpec.dataLine, "DATA: cannot open the data file \"" + dataPath + "\"."));
    }
    DataReadOptions readOptions;
    readOptions.variables = syntaxSpec.variables;
    readOptions.hasMissingCode = syntaxSpec.hasMissingCode;
    readOptions.missingCode = syntaxSpec.missingCode;
    Dataset data;
    if (!readDataFile(dataPath, readOptions, data, error))
        return fail(error);

    // Clustered data take the multilevel model and sampler; everything
    // after sampling reads the shared model shell.
    const bool multilevel = !syntaxSpec.clusterIds.empty();
    MultilevelModel mlModel;
    Model model;
    if (multilevel) {
        if (!buildMultilevelModel(syntaxSpec, data, dataPath, mlModel, error))
            return fail(error);
        model = mlModel.shell();
    } else if (!buildModel(syntaxSpec, data, model, error)) {
        return fail(error);
    }

    McmcOptions options;
    options.seed = syntaxSpec.seed;
    options.burn = syntaxSpec.burn;
    options.iterations = syntaxSpec.iterations;
    options.chains = syntaxSpec.chains;
    options.threads = a.threads > 0 ? a.threads : syntaxSpec.processors;
    options.nimps = syntaxSpec.nimps;
    options.thin = syntaxSpec.thin;
    options.burnPsr = syntaxSpec.burnPsr;

    const std::string countError = countsProblem(options);
    if (!countError.empty())
        return fail(errorText(a.syntax, syntaxSpec.nimps > 0 ? syntaxSpec.nimpsLine : 0, countError));
    const std::int64_t iterationsRun = iterationsToRun(options);

    // Every draw and imputation stays in memory until the end: count all
    // of it before sampling, so that a run that cannot fit fails at once.
    std::size_t missingCells = 0;
    for (int v : model.incompleteVariables)
        for (double x : model.data.columns[static_cast<std::size_t>(v)])
            missingCells += std::isnan(x) ? 1 : 0;
    const double chains = options.chains;
    const double drawBytes =
        8.0 * chains * static_cast<double>(model.parameters.size()) * (options.burn + static_cast<double>(iterationsRun));
    const double imputationBytes = 8.0 * options.nimps * static_cast<double>(missingCells);
    const double stateBytes = 8.0 * chains * static_cast<double>(model.data.rows()) * static_cast<double>(model.data.names.size());
    const double heldBytes = drawBytes + imputationBytes + stateBytes;
    if (heldBytes > kMaxHeldBytes) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "BURN, ITERATIONS, CHAINS and NIMPS ask the engine to hold %.0f MB (draws %.0f MB, imputations "
                      "%.0f MB, chain states %.0f MB); at most %.0f MB. Ask for fewer iterations, chains or imputations.",
                      heldBytes / 1e6, drawBytes / 1e6, imputationBytes / 1e6, stateBytes / 1e6, kMaxHeldBytes / 1e6);
        return fail(errorText(a.syntax, 0, text));
    }

    std::string all;
    auto emit = [&](const std::string& text) {
        out << text << std::flush;
        all += text;
    };

    emit(banner());
    if (multilevel) {
        emit(multilevelAlgorithmicOptionsSection(syntaxSpec, options, iterationsRun));
        emit(dataInformationSection(model, dataPath));
        emit(multilevelDataSection(mlModel));
        emit(multilevelModelSection(mlModel));
    } else {
        emit(algorithmicOptionsSection(syntaxSpec, options, iterationsRun));
        emit(dataInformationSection(model, dataPath));
        emit(modelInformationSection(model));
    }
    if (options.burnPsr)
        emit(burnInPsrHeading(options));

    // Progress goes to standard output only: the output file stays the results alone.
    ProgressLines progress;
    const auto samplingStarted = std::chrono::steady_clock::now();
    const std::int64_t burnInIterations = std::int64_t{options.burn} * options.chains;
    options.onProgress = [&](std::int64_t done, std::int64_t total) {
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - samplingStarted;
        const std::string line = progress.update(done, total, seconds.count(), done < burnInIterations);
        if (!line.empty())
            out << line << std::flush;
    };

    McmcResult result;
    // A viewer may follow the iteration files while the chains run (the single-level sampler
    // writes them in blocks; the multilevel one leaves them to the end).
    std::unique_ptr<LiveTrace> live;
    if (!a.traceplot.empty() && !multilevel) {
        std::error_code ec;
        fs::create_directories(a.traceplot, ec);
        live = std::make_unique<LiveTrace>(a.traceplot, labelsFileText(model), options.chains);
        options.onBlock = [&](int iterations) { live->append(result, iterations); };
    }
    const PsrCallback onPsr = [&](const PsrCheck& check) { emit(burnInPsrLine(model, check)); };
    const bool ran = multilevel ? runMultilevelMcmc(mlModel, options, result, onPsr, error)
                                : runMcmc(model, options, result, onPsr, error);
    if (options.burnPsr)
        emit("\n");
    if (!ran)
        return fail(errorText(a.syntax, syntaxSpec.modelLine, "MODEL: " + error));

    std::vector<std::string> warnings;
    if (syntaxSpec.thin > 0 && options.nimps == 0)
        warnings.push_back("THIN spaces imputed data sets, but no NIMPS asks for any: it was ignored.");
    if (options.chains > 1) {
        const PsrCheck last = burnInPsr(result, result.burn);
        if (last.parameter >= 0 && last.highest > 1.05) {
            char text[512];
            const ParameterInfo& p = model.parameters[static_cast<std::size_t>(last.parameter)];
            std::snprintf(text, sizeof text,
                          "the highest PSR at the end of burn-in is %.3f (parameter %d, %s %s %s), above 1.05.\n"
                          "           Raise BURN, the number of burn-in iterations, and run again.",
                          last.highest, last.parameter + 1, p.outcome.c_str(), p.label.c_str(), p.detail.c_str());
            warnings.push_back(text);
        }
    }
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

    emit(acceptanceSection(model, result));
    std::vector<ParameterSummary> summaries;
    for (std::size_t p = 0; p < model.parameters.size(); ++p)
        summaries.push_back(summarize(result, p));
    emit(multilevel ? multilevelEstimatesSections(mlModel, result, summaries)
                    : estimatesSections(model, result, summaries));

    // Every file goes through one set: written beside its target and put
    // in place only when all of them are complete.
    FileSet files;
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
            const ImputationLayout layout = imputationLayout(model, save);
            for (const std::string& n : model.data.names)
                if (layout.extra.size() > 0 && (n == layout.extra.front() || n == layout.extra.back()))
                    return fail(errorText(a.syntax, save.line,
                                          "SAVE: the variable \"" + n + "\" has the name of the column \"" + n
                                              + "\" the imputation file adds; rename it."));
            const char sep = save.csv ? ',' : ' ';
            // Set `j` (1-based); 0 is the data as read, which the long
            // layout puts first, as mice::as.mids and Stata's flong expect.
            auto rows = [&](FileSink& sink, std::size_t j, bool withHeader) {
                std::vector<std::vector<double>> cols;
                if (j > 0) {
                    cols = completedData(model, result, j - 1);
                } else {
                    cols = model.data.columns;
                    for (std::size_t v = 0; v < cols.size(); ++v)
                        for (double& x : cols[v])
                            x += model.centres[v];
                }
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
                        sink.put(std::to_string(i + 1));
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
                auto all = [&](FileSink& sink) {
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
                    name.replace(name.find('*'), 1, std::to_string(j + 1));
                    if (!files.write(name, [&](FileSink& sink) { rows(sink, j + 1, save.header); }, reason))
                        return cannotWrite(a.syntax, save.line, "SAVE: cannot write \"" + name + "\"");
                }
                description = "separate = " + target + " (\"*\" is the imputation number; no imp# column)";
            }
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
                const std::string text =
                    poolingScriptText(model, save, layout, relativeTo(script, target), relativeTo(script, namesPath),
                                      result.imputations.size());
                if (!files.write(script, [&](FileSink& sink) { sink.put(text); }, reason))
                    return cannotWrite(a.syntax, save.rscriptLine, "SAVE: cannot write \"" + script + "\"");
                description += "\n  R script that pools the imputations: " + script;
            }
            emit(variableOrderSection(model, description));
        } else {
            warnings.push_back("NIMPS asks for " + std::to_string(options.nimps)
                               + " imputed data sets, but no SAVE command names a file: they were not saved.");
        }
    }
    emit(parameterLabelsSection(model));
    emit(warningsSection(warnings));

    if (!a.traceplot.empty()) {
        std::error_code ec;
        fs::create_directories(a.traceplot, ec);
        const fs::path dir(a.traceplot);
        const std::string labels = (dir / "labels.dat").string();
        if (!files.write(labels, [&](FileSink& sink) { sink.put(labelsFileText(model)); }, reason))
            return cannotWrite(labels, 0, "cannot write the trace-plot labels");
        // The files written while the chains ran are complete: they take the final names
        // with the others. Only when writing them failed are they written here again.
        // Only files that hold every iteration take the final names.
        const bool followed = live && live->ok() && live->written() == result.burn + result.iterations;
        if (followed && !live->handOver(files, reason))
            return cannotWrite((dir / "burn1.csv").string(), 0, "cannot write the iteration file");
        for (int c = 0; c < result.chains && !followed; ++c) {
            const std::string name = (dir / ("burn" + std::to_string(c + 1) + ".csv")).string();
            if (!files.write(name, [&](FileSink& sink) { writeBurnFile(sink, result, c); }, reason))
                return cannotWrite(name, 0, "cannot write the iteration file");
        }
    }
    if (!a.output.empty() && !files.write(a.output, [&](FileSink& sink) { sink.put(all); }, reason))
        return cannotWrite(a.output, 0, "cannot write the output file");
    std::string failedPath;
    if (!files.commit(failedPath, reason))
        return fail(errorText(failedPath, 0, "cannot put the file in place (" + reason + ")."));
    return 0;
}

} // namespace zarvo

/*
 * Fits one model separately to the rows of each value of a grouping variable and merges the
 * results into the files of a single run. runByGroup checks the column and the group sizes before
 * it prints any results, then calls runFit group by group on a Dataset cut down to that group,
 * with output and imputations sent to a scratch folder and read back into memory. The merged files
 * go through one FileSet and are committed together at the end, so a group that cannot be fitted
 * stops the run before any merged file is written.
 */
#include "bygroup.h"

#include "base/files.h"
#include "base/text.h"
#include "reports/report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace zarvo {

namespace {

// A file that cannot be opened reads as an empty string, which `lines` turns into no lines at all;
// the imputations are checked for that case below.
std::string readWhole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; in >> f;)
        out.push_back(f);
    return out;
}

// A folder of our own for the groups' files, removed with everything in it.
struct ScratchFolder
{
    // Empty when the folder could not be made; the run then stops and the destructor has nothing
    // to remove.
    std::string path;
    ScratchFolder()
    {
        // mkdtemp writes the unique name over the X characters, so it needs a buffer that can be
        // changed, and the name is kept only on success.
        std::string pattern = (fs::temp_directory_path() / "zarvo-bygroup-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

struct Group
{
    double value = 0.0;
    std::string name; // "g = 1"
    std::vector<std::size_t> rows;
};

// The largest number of coefficients of an equation, with the line that has it.
std::size_t largestEquation(const SyntaxSpec& syntaxSpec, int& line)
{
    std::size_t most = 0;
    for (const EquationSpec& eq : syntaxSpec.equations)
        if (eq.terms.size() + 1 > most) {
            most = eq.terms.size() + 1;
            line = eq.line;
        }
    return most;
}

} // namespace

int runByGroup(const ByGroupRun& run, const SyntaxSpec& syntaxSpec, const Dataset& data, std::ostream& out, std::ostream& err)
{
    auto fail = [&](const std::string& message) {
        err << (message + "\n") << std::flush;
        return 1;
    };
    const std::string& g = syntaxSpec.bygroup;
    const int column = data.indexOf(g);
    if (column < 0)
        return fail(errorText(run.syntax, syntaxSpec.bygroupLine,
                              "BYGROUP: " + quoted(g) + " is not a variable of the data (nor computed by COMPUTE)."));
    const std::vector<double>& values = data.columns[static_cast<std::size_t>(column)];
    // The map sorts the groups by ascending value, whatever the order of the rows, and this is the
    // order in which they are fitted and reported.
    std::map<double, Group> byValue;
    for (std::size_t i = 0; i < data.rows(); ++i) {
        // NaN compares false with everything, so as a key it would break the map's ordering; it
        // has to be caught before the insertion below.
        if (std::isnan(values[i]))
            return fail(errorText(run.syntax, syntaxSpec.bygroupLine,
                                  "BYGROUP: " + quoted(g) + " is missing in "
                                      + (i < data.lines.size() ? "data line " + std::to_string(data.lines[i])
                                                               : "row " + std::to_string(data.caseNumber(i)))
                                      + "; every row needs its group. Leave such rows out with \"FILTER: observed("
                                      + g + ");\"."));
        Group& group = byValue[values[i]];
        group.value = values[i];
        group.rows.push_back(i);
    }
    std::vector<Group> groups;
    for (auto& entry : byValue) {
        entry.second.name = g + " = " + numberText(entry.first);
        groups.push_back(entry.second);
    }
    if (groups.size() > 100)
        return fail(errorText(run.syntax, syntaxSpec.bygroupLine,
                              "BYGROUP: " + quoted(g) + " has " + std::to_string(groups.size())
                                  + " values; at most 100 groups are fitted (is it a continuous variable?)."));
    int eqLine = syntaxSpec.modelLine;
    const std::size_t coefficients = largestEquation(syntaxSpec, eqLine);
    // Two terms make 3 coefficients, so each group then needs at least 6 rows. Testing all groups
    // here avoids meeting a small one after others have already been fitted.
    for (const Group& group : groups)
        if (group.rows.size() < coefficients + 3)
            return fail(errorText(run.syntax, syntaxSpec.bygroupLine,
                                  "BYGROUP: the group " + group.name + " has " + std::to_string(group.rows.size())
                                      + (group.rows.size() == 1 ? " row" : " rows")
                                      + ", too few to fit the model: the equation on line " + std::to_string(eqLine)
                                      + " has " + std::to_string(coefficients)
                                      + " coefficients and a residual variance, so every group needs at least "
                                      + std::to_string(coefficients + 3) + " rows."));

    // Made only once the checks have passed; its destructor clears the folder on each return
    // below, failed or not.
    ScratchFolder scratch;
    if (scratch.path.empty())
        return fail(errorText(run.syntax, syntaxSpec.bygroupLine, "BYGROUP: cannot make a temporary folder for the groups."));

    // `all` gathers the text for the output file while `out` shows it as the run goes on, so what
    // is added to one has to go to the other too.
    std::string all = run.header;
    out << run.header << std::flush;
    {
        std::string s = "GROUPS (BYGROUP: " + g + "):\n\n";
        s += "  The model is fitted within each group, with parameters and chains of its own (each\n"
             "  seeded from SEED, as a run on the group's rows alone).\n\n";
        for (const Group& group : groups)
            s += format("  %-30s %8zu rows\n", group.name.c_str(), group.rows.size());
        s += "\n";
        all += s;
        out << s << std::flush;
    }

    // Per group: its trace files and imputations, read back after its run.
    std::vector<std::vector<std::string>> labelLines(groups.size()), estimateLines(groups.size());
    std::vector<std::vector<std::vector<std::string>>> burnLines(groups.size());
    std::vector<std::string> impHeader;
    // The key sorts by set first and case second, so rows added group by group come out in case
    // order within each set.
    std::map<std::pair<int, std::size_t>, std::string> impRows; // (set, case) -> values
    int sets = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        const Group& group = groups[k];
        GroupInput input;
        // The copy keeps the model but not the steps that belong to the whole data: the columns
        // already contain the computed variables, and the grouping is done here.
        input.syntaxSpec = syntaxSpec;
        input.syntaxSpec.bygroup.clear();
        input.syntaxSpec.compute.clear();
        input.syntaxSpec.filter.clear();
        input.syntaxSpec.outfile.clear();
        input.dataPath = run.dataPath;
        const std::string folder = scratch.path + "/group" + std::to_string(k + 1);
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Long format with a header and blanks as separators is asked for whatever the user chose,
        // because the merge needs the set and case number of every row. The user's own format is
        // applied when the merged file is written.
        if (syntaxSpec.save.kind != SaveSpec::None) {
            input.syntaxSpec.save.kind = SaveSpec::Long;
            input.syntaxSpec.save.path = folder + "/imps.dat";
            input.syntaxSpec.save.header = true;
            input.syntaxSpec.save.csv = false;
            input.syntaxSpec.save.rscript.clear();
        }
        Dataset& d = input.data;
        d.names = data.names;
        d.fileName = data.fileName;
        d.columns.assign(data.columns.size(), {});
        for (std::size_t i : group.rows) {
            for (std::size_t v = 0; v < data.columns.size(); ++v)
                d.columns[v].push_back(data.columns[v][i]);
            // The original case numbers go along, as it is by them that the imputed rows find
            // their place again once the groups are merged.
            d.cases.push_back(data.caseNumber(i));
            if (i < data.lines.size())
                d.lines.push_back(data.lines[i]);
        }
        std::vector<std::string> args{run.syntax, "--output", folder + "/output.txt"};
        if (!run.traceplot.empty()) {
            // The group's live files go where a viewer follows them; the final files are merged below.
            args.push_back("--traceplot");
            args.push_back(run.traceplot);
        }
        if (run.threads > 0) {
            args.push_back("--threads");
            args.push_back(std::to_string(run.threads));
        }
        const std::string heading = "GROUP " + group.name + " (" + std::to_string(group.rows.size()) + " rows):\n\n";
        out << heading << std::flush;
        std::ostringstream groupErr;
        // runFit prints to `out` directly, so its text is not collected from there; the copy for
        // `all` comes from the output file in the scratch folder. Its errors are held back in
        // groupErr and shown inside one message that names the group.
        if (runFit(args, &input, out, groupErr) != 0)
            return fail(errorText(run.syntax, syntaxSpec.bygroupLine,
                                  "BYGROUP: the group " + group.name + " (" + std::to_string(group.rows.size())
                                      + " rows) could not be fitted:\n" + groupErr.str()));
        all += heading + readWhole(folder + "/output.txt");

        // Every group is given the same trace folder, so its files are taken into memory now,
        // before the next run writes there.
        if (!run.traceplot.empty()) {
            const fs::path dir(run.traceplot);
            labelLines[k] = lines(readWhole((dir / "labels.dat").string()));
            estimateLines[k] = lines(readWhole((dir / "estimates.csv").string()));
            for (int c = 1; c <= syntaxSpec.chains; ++c)
                burnLines[k].push_back(lines(readWhole((dir / ("burn" + std::to_string(c) + ".csv")).string())));
        }
        if (syntaxSpec.save.kind != SaveSpec::None) {
            const std::vector<std::string> rows = lines(readWhole(input.syntaxSpec.save.path));
            if (rows.empty())
                return fail(errorText(run.syntax, syntaxSpec.save.line, "SAVE: the imputations of the group " + group.name
                                                                      + " were not written."));
            impHeader = fields(rows.front());
            for (std::size_t r = 1; r < rows.size(); ++r) {
                // The row "2 15 0.5 1.3" has its first two blanks at a = 1 and b = 4, giving set
                // 2, case 15 and the values "0.5 1.3".
                const std::size_t a = rows[r].find(' ');
                const std::size_t b = rows[r].find(' ', a + 1);
                const int set = std::atoi(rows[r].substr(0, a).c_str());
                const auto caseNumber = static_cast<std::size_t>(std::strtoull(rows[r].substr(a + 1, b - a - 1).c_str(), nullptr, 10));
                impRows[{set, caseNumber}] = rows[r].substr(b + 1);
                sets = std::max(sets, set);
            }
        }
    }

    FileSet files;
    std::string reason;
    auto cannotWrite = [&](const std::string& where, int line, const std::string& what) {
        return fail(errorText(where, line, what + " (" + reason + "); no file of this run was put in place, the "
                                                                  "earlier files are as they were."));
    };
    if (syntaxSpec.save.kind != SaveSpec::None) {
        // Every group's rows back in the data's order (by case number), set by set.
        const SaveSpec& save = syntaxSpec.save;
        // A relative path is taken from the folder of the syntax file, not from the working
        // directory: with the syntax in "runs/a.txt", "../imps.dat" becomes "imps.dat".
        const std::string target = fs::path(save.path).is_absolute()
                                       ? save.path
                                       : (fs::path(run.syntax).parent_path() / save.path).lexically_normal().string();
        const char sep = save.csv ? ',' : ' ';
        std::vector<std::string> names(impHeader.begin() + std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(impHeader.size())),
                                       impHeader.end());
        std::vector<std::string> columns;
        // The key columns depend on the kind of file: long has both, stacked has imp alone,
        // separate files have neither. setRows has to write the same columns in the same order, or
        // the header and the names file no longer match the data.
        if (save.kind != SaveSpec::Separate)
            columns.push_back("imp");
        if (save.kind == SaveSpec::Long)
            columns.push_back("case");
        columns.insert(columns.end(), names.begin(), names.end());
        auto setRows = [&](FileSink& sink, int set, bool withHeader) {
            if (withHeader) {
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    if (c)
                        sink.put(sep);
                    sink.put(columns[c]);
                }
                sink.put('\n');
            }
            // {set, 0} sorts before any later case of the set, so the walk starts at its first row
            // and ends where the set number changes.
            for (auto it = impRows.lower_bound({set, 0}); it != impRows.end() && it->first.first == set; ++it) {
                if (save.kind != SaveSpec::Separate) {
                    sink.put(std::to_string(set));
                    sink.put(sep);
                }
                if (save.kind == SaveSpec::Long) {
                    sink.put(std::to_string(it->first.second));
                    sink.put(sep);
                }
                std::string values = it->second;
                if (sep != ' ')
                    std::replace(values.begin(), values.end(), ' ', sep);
                sink.put(values);
                sink.put('\n');
            }
        };
        std::string description;
        if (save.kind != SaveSpec::Separate) {
            auto allSets = [&](FileSink& sink) {
                // Set 0 goes into the long file only: with sets = 3 that file holds sets 0 to 3
                // and a stacked one 1 to 3.
                const int first = save.kind == SaveSpec::Long ? 0 : 1;
                for (int j = first; j <= sets; ++j)
                    setRows(sink, j, save.header && j == first);
            };
            if (!files.write(target, allSets, reason))
                return cannotWrite(run.syntax, save.line, "SAVE: cannot write \"" + target + "\"");
            description = (save.kind == SaveSpec::Long ? "long = " : "stacked = ") + target;
        } else {
            for (int j = 1; j <= sets; ++j) {
                std::string name = target;
                // The path must contain a "*", since replace throws when find has no match;
                // "imp*.dat" gives "imp3.dat" for set 3.
                name.replace(name.find('*'), 1, std::to_string(j));
                if (!files.write(name, [&](FileSink& sink) { setRows(sink, j, save.header); }, reason))
                    return cannotWrite(run.syntax, save.line, "SAVE: cannot write \"" + name + "\"");
            }
            description = "separate = " + target + " (\"*\" is the imputation number; no imp# column)";
        }
        const std::string namesPath = namesFilePath(target);
        if (!files.write(namesPath,
                         [&](FileSink& sink) {
                             for (const std::string& c : columns) {
                                 sink.put(c);
                                 sink.put('\n');
                             }
                         },
                         reason))
            return cannotWrite(run.syntax, save.line, "SAVE: cannot write \"" + namesPath + "\"");
        description += "\n  column names, one a line: " + namesPath;
        std::string s = "VARIABLE ORDER IN IMPUTED DATA:\n\n  " + description
                        + "\n  every group's rows in the data's order\n\n  imp#";
        for (const std::string& n : names)
            s += " " + n;
        s += "\n\n";
        all += s;
        out << s << std::flush;
    }

    if (!run.traceplot.empty()) {
        // One label file and one iteration file per chain for all groups: group after group,
        // each outcome prefixed with its group, so that every plot's title names it.
        const fs::path dir(run.traceplot);
        std::string labels = "\"outcome\" \"kind\" \"detail\" parameter\n", estimates = "parameter,median,sd,lower,upper,psr,ess\n";
        std::size_t number = 0;
        for (std::size_t k = 0; k < groups.size(); ++k) {
            // `base` is the number of labels before this group: if the first group has 5,
            // parameter 2 of the second becomes 7 in the estimates. Labels and estimates agree
            // only as long as each run numbers its labels from 1 without gaps.
            std::size_t base = number;
            for (std::size_t l = 1; l < labelLines[k].size(); ++l) {
                const std::string& line = labelLines[k][l];
                const std::size_t close = line.rfind('"');
                if (line.empty() || line[0] != '"' || close == std::string::npos)
                    continue;
                // substr(1, close) runs from after the opening quote through the last quote, which
                // drops the old number: "y" "a" "b" 2 in the group g = 1 becomes "[g = 1] y" "a"
                // "b" followed by the new number.
                labels += "\"[" + groups[k].name + "] " + line.substr(1, close) + " " + std::to_string(++number) + "\n";
            }
            for (std::size_t l = 1; l < estimateLines[k].size(); ++l) {
                const std::string& line = estimateLines[k][l];
                const std::size_t comma = line.find(',');
                if (comma == std::string::npos)
                    continue;
                estimates += std::to_string(base + std::strtoull(line.substr(0, comma).c_str(), nullptr, 10))
                             + line.substr(comma) + "\n";
            }
        }
        if (!files.write((dir / "labels.dat").string(), [&](FileSink& sink) { sink.put(labels); }, reason))
            return cannotWrite((dir / "labels.dat").string(), 0, "cannot write the trace-plot labels");
        if (!files.write((dir / "estimates.csv").string(), [&](FileSink& sink) { sink.put(estimates); }, reason))
            return cannotWrite((dir / "estimates.csv").string(), 0, "cannot write the estimates file");
        for (int c = 0; c < syntaxSpec.chains; ++c) {
            const std::string name = (dir / ("burn" + std::to_string(c + 1) + ".csv")).string();
            auto join = [&](FileSink& sink) {
                // The first group sets the number of lines; a group with fewer adds nothing to the
                // remaining ones.
                const std::size_t n = burnLines.front()[static_cast<std::size_t>(c)].size();
                for (std::size_t i = 0; i < n; ++i) {
                    for (std::size_t k = 0; k < groups.size(); ++k) {
                        const std::vector<std::string>& rows = burnLines[k][static_cast<std::size_t>(c)];
                        // "10,0.1,0.2" and "10,0.3" join to "10,0.1,0.2,0.3"; a later group's row
                        // without a comma adds nothing, as substr then starts at its end.
                        const std::string& row = i < rows.size() ? rows[i] : std::string();
                        // The iteration number once, then each group's columns.
                        sink.put(k == 0 ? row : row.substr(std::min(row.find(','), row.size())));
                    }
                    sink.put('\n');
                }
            };
            if (!files.write(name, join, reason))
                return cannotWrite(name, 0, "cannot write the iteration file");
        }
    }
    if (!run.output.empty() && !files.write(run.output, [&](FileSink& sink) { sink.put(all); }, reason))
        return cannotWrite(run.output, 0, "cannot write the output file");
    std::string failedPath;
    // Until here the merged files are only prepared. The commit puts them in place and comes last,
    // so that a failed write above leaves the earlier files as they were.
    if (!files.commit(failedPath, reason))
        return fail(errorText(failedPath, 0, "cannot put the file in place (" + reason + ")."));
    return 0;
}

} // namespace zarvo

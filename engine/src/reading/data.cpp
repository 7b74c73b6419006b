/*
 * Turns the text of a data file into columns of numbers, with NaN for missing values. The file
 * variant loads everything into memory and hands it to the text variant, which goes line by line:
 * it splits a line into fields, takes the first non-blank one as names if the options give none,
 * and converts the rest to rows. Reading stops at the first error, and the data set then keeps
 * what was read so far, so it is usable only after a true result.
 */
#include "reading/data.h"

#include "reading/syntax.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace zarvo {

int Dataset::indexOf(const std::string& name) const
{
    // Of equal names the first wins.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

namespace {

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    // The choice is made for each line separately. In a line with a comma, blanks only pad the
    // fields and are trimmed; inner ones stay.
    if (line.find(',') != std::string::npos) {
        std::string cur;
        // The added comma closes the last field: "1,,3" gives "1", "" and "3", and "1,2," ends
        // with an empty third field.
        for (char c : line + ",") {
            if (c == ',') {
                std::size_t b = 0, e = cur.size();
                while (b < e && (cur[b] == ' ' || cur[b] == '\t'))
                    ++b;
                while (e > b && (cur[e - 1] == ' ' || cur[e - 1] == '\t'))
                    --e;
                out.push_back(cur.substr(b, e - b));
                cur.clear();
            } else {
                cur += c;
            }
        }
        return out;
    }
    std::istringstream in(line);
    std::string f;
    // A run of blanks separates only once, so this form cannot yield an empty field; a missing
    // value has to be written out.
    while (in >> f)
        out.push_back(f);
    return out;
}

} // namespace

bool readDataText(const std::string& text, const std::string& fileName, const DataReadOptions& options,
                  Dataset& data, std::string& error)
{
    data = Dataset();
    data.fileName = fileName;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::istringstream in(withoutByteOrderMark(text));
    std::string line;
    int lineNo = 0;
    bool haveNames = !options.variables.empty();
    if (haveNames)
        data.names = options.variables;
    while (std::getline(in, line)) {
        // Counted before blank lines are skipped, so messages give the line as an editor shows it.
        ++lineNo;
        // getline leaves the carriage return of a CRLF ending, which would otherwise stick to the
        // last field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::vector<std::string> f = fields(line);
        if (!haveNames) {
            std::set<std::string> unique;
            for (std::size_t k = 0; k < f.size(); ++k) {
                double v;
                // A number among the names suggests a file that starts with data; stopping here
                // keeps its first row from being taken as names.
                if (f[k].empty() || decimalNumber(f[k], v)) {
                    error = errorText(fileName, lineNo,
                                      "field " + std::to_string(k + 1) + " (" + quoted(f[k])
                                          + ") is not a variable name: without VARIABLES the first line must name "
                                            "the columns.");
                    return false;
                }
                if (f[k].find_first_of("\"*~") != std::string::npos) {
                    error = errorText(fileName, lineNo,
                                      "field " + std::to_string(k + 1) + " (" + quoted(f[k])
                                          + ") is not a usable variable name: names cannot hold '\"', '*' or '~'.");
                    return false;
                }
                if (!unique.insert(f[k]).second) {
                    error = errorText(fileName, lineNo,
                                      "field " + std::to_string(k + 1) + " repeats the name " + quoted(f[k]) + ".");
                    return false;
                }
            }
            data.names = f;
            haveNames = true;
            continue;
        }
        if (data.columns.empty())
            data.columns.resize(data.names.size());
        // Checked before anything is stored, so a short or long row adds no value to any column.
        if (f.size() != data.names.size()) {
            error = errorText(fileName, lineNo,
                              std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields") + ", expected "
                                  + std::to_string(data.names.size()) + " (one per variable).");
            return false;
        }
        for (std::size_t k = 0; k < f.size(); ++k) {
            double v;
            // An empty field between commas counts as missing too.
            if (f[k] == "." || f[k] == "NA" || f[k].empty()) {
                v = nan;
            } else if (!decimalNumber(f[k], v)) {
                error = errorText(fileName, lineNo,
                                  "field " + std::to_string(k + 1) + " (" + data.names[k] + ") holds " + quoted(f[k])
                                      + ", which is neither a number nor a missing-value code.");
                return false;
            } else if (options.hasMissingCode && v == options.missingCode) {
                v = nan;
            }
            data.columns[k].push_back(v);
        }
        // Added once the whole row is converted, so lines[i] belongs to row i.
        data.lines.push_back(lineNo);
    }
    // Without a data row the columns were never sized; there is still one per name.
    if (data.columns.empty())
        data.columns.resize(data.names.size());
    if (data.rows() == 0) {
        error = errorText(fileName, 0, "the data file holds no data rows.");
        return false;
    }
    return true;
}

bool readDataFile(const std::string& path, const DataReadOptions& options, Dataset& data, std::string& error)
{
    // Binary mode passes line endings through unchanged; the reader strips them itself.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = errorText(path, 0, "cannot open the data file.");
        return false;
    }
    std::ostringstream buffer;
    // An empty file adds nothing to the buffer and ends in the error for a file without data rows.
    buffer << file.rdbuf();
    return readDataText(buffer.str(), path, options, data, error);
}

} // namespace zarvo

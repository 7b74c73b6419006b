/*
 * Runs the COMPUTE and TRANSFORM statements in the order written, then the FILTER conditions on
 * the columns they left, and only then judges undefined or missing results, since they count just
 * in the rows that are kept. The other rows are dropped last, and a text for the output tells what
 * was done. Expressions are parsed here from their text and evaluated row by row, with one value
 * for each name in the order Expression lists them. A second entry point evaluates the passive
 * statements again on imputed columns, where a result without a value becomes missing instead of
 * an error.
 */
#include "reading/datasteps.h"

#include "reading/expressions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace zarvo {

namespace {

// Every name the model reads, so that a computed variable it does not use may keep holes.
std::set<std::string> modelNames(const SyntaxSpec& syntaxSpec)
{
    std::set<std::string> names;
    // Outcomes, terms and random slopes are gathered alike from the model's equations and from the
    // dropout equations, so a hole in a variable that only dropout uses is refused too.
    auto equations = [&](const std::vector<EquationSpec>& list) {
        for (const EquationSpec& eq : list) {
            names.insert(eq.outcome);
            for (const TermSpec& t : eq.terms)
                names.insert(t.names.begin(), t.names.end());
            names.insert(eq.randomSlopes.begin(), eq.randomSlopes.end());
        }
    };
    equations(syntaxSpec.equations);
    equations(syntaxSpec.dropout);
    names.insert(syntaxSpec.clusterIds.begin(), syntaxSpec.clusterIds.end());
    if (!syntaxSpec.pattern.variable.empty())
        names.insert(syntaxSpec.pattern.variable);
    if (!syntaxSpec.bygroup.empty())
        names.insert(syntaxSpec.bygroup);
    return names;
}

// `lines` may be empty or shorter than the data; such a row is named by its case number. `row` is
// an index into the data as it stands, and the calls below all come before rows are dropped.
std::string dataLine(const Dataset& data, std::size_t row)
{
    return row < data.lines.size() ? "data line " + std::to_string(data.lines[row])
                                   : "row " + std::to_string(data.caseNumber(row));
}

std::string count(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// A false return sets `error` and leaves `section` empty, but columns added or changed by the
// statements before the failing one stay in `data`, which is then neither the input nor the
// finished result.
bool applyDataSteps(const SyntaxSpec& syntaxSpec, Dataset& data, std::string& section, std::string& error)
{
    section.clear();
    if (syntaxSpec.compute.empty() && syntaxSpec.filter.empty())
        return true;
    const std::string& file = syntaxSpec.fileName;
    // Returns false, so that a check can set the message and leave in one statement.
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };
    const std::size_t rows = data.rows();

    // Per computed column: each row's status, judged once the rows used are known.
    struct Computed
    {
        // Points into syntaxSpec, which is const here and outlives this list.
        const SyntaxSpec::ComputeStatement* statement = nullptr;
        // An index, not a pointer: data.columns grows with later statements and may move.
        int column = -1;
        // Indexed by the row numbers before FILTER drops any, as `why` and `ownMissing` are; after
        // the drop they no longer fit the columns.
        std::vector<Expression::Status> status;
        std::vector<std::string> why;
        std::vector<char> ownMissing; // TRANSFORM: the variable was missing there itself
    };
    std::vector<Computed> computed;

    // The value of each name an expression reads, row by row.
    auto columnsOf = [&](const Expression& e, const std::string& kw, const std::string& statement, std::size_t offset,
                         int line, std::size_t self, std::vector<int>& columns) {
        columns.clear();
        for (const std::string& name : e.names()) {
            const int c = data.indexOf(name);
            if (c >= 0) {
                columns.push_back(c);
                continue;
            }
            // Reached just when the data has no such column, so "TRANSFORM x = log(x)" passes
            // above, while "COMPUTE s = s + 1" without an s ends here.
            if (self < syntaxSpec.compute.size() && name == syntaxSpec.compute[self].name)
                return fail(line, kw + ": " + quoted(statement) + " uses " + quoted(name)
                                      + " itself, which it is to compute: a cycle. TRANSFORM changes a variable of the "
                                        "data from its own values.");
            // Named by a statement after this one: a cycle when it comes back here, else an order to fix.
            std::string message = kw + ": " + quoted(statement) + " uses " + quoted(name);
            for (std::size_t later = self + 1; later < syntaxSpec.compute.size(); ++later) {
                if (syntaxSpec.compute[later].name != name)
                    continue;
                // Follows the names back through the statements that compute them. With a = b, b =
                // c, c = a, the check of a starts from b, reaches c, then finds a: a cycle.
                // `reached` lets a name onto the stack once, so a loop that does not contain a,
                // such as a = b, b = c, c = b, still ends, and is reported as an order to fix.
                std::set<std::string> reached{name};
                std::vector<std::string> stack{name};
                bool cycle = false;
                while (!stack.empty() && !cycle) {
                    const std::string n = stack.back();
                    stack.pop_back();
                    for (const auto& c : syntaxSpec.compute)
                        if (c.name == n) {
                            Expression inner;
                            std::string ignored;
                            std::size_t at = 0;
                            // A statement that does not parse is no error at this point; the
                            // message to give is about the statement being checked.
                            inner.parse(c.expression, ignored, at);
                            for (const std::string& m : inner.names()) {
                                if (self < syntaxSpec.compute.size() && m == syntaxSpec.compute[self].name)
                                    cycle = true;
                                if (reached.insert(m).second)
                                    stack.push_back(m);
                            }
                        }
                }
                if (cycle)
                    return fail(line, message + ", which is computed from it in turn (line "
                                          + std::to_string(syntaxSpec.compute[later].line)
                                          + "): a cycle; no order of the statements computes them.");
                return fail(line, message + ", which is computed later (line " + std::to_string(syntaxSpec.compute[later].line)
                                      + "): statements are computed in the order written; move it before this one.");
            }
            (void)offset;
            return fail(line, kw + ": " + quoted(statement) + " uses " + quoted(name)
                                  + ", which is neither a variable of the data nor computed before it.");
        }
        return true;
    };

    // Each result is in `data` before the next statement is looked at, which is how a statement
    // can read the variables computed before it.
    for (std::size_t k = 0; k < syntaxSpec.compute.size(); ++k) {
        const SyntaxSpec::ComputeStatement& c = syntaxSpec.compute[k];
        const std::string kw = c.transform ? "TRANSFORM" : "COMPUTE";
        Expression e;
        std::string message;
        std::size_t at = 0;
        // Positions in messages count from 1 in the whole statement: with the expression at offset
        // 4 and the trouble at 2 within it, the message says position 7.
        if (!e.parse(c.expression, message, at, c.offset))
            return fail(c.line, kw + ": at position " + std::to_string(c.offset + at + 1) + " of " + quoted(c.statement)
                                    + ": " + message + ".");
        std::vector<int> columns;
        if (!columnsOf(e, kw, c.statement, c.offset, c.line, k, columns))
            return false;
        // A passive variable has values only in the imputed data sets: a statement
        // computed before the model cannot read it.
        for (std::size_t j = 0; j < k && !c.passive; ++j)
            if (syntaxSpec.compute[j].passive
                && std::find(e.names().begin(), e.names().end(), syntaxSpec.compute[j].name) != e.names().end())
                return fail(c.line, kw + ": " + quoted(c.statement) + " uses the passive variable "
                                        + quoted(syntaxSpec.compute[j].name) + " (line "
                                        + std::to_string(syntaxSpec.compute[j].line)
                                        + "), which is recomputed only in the imputed data sets; make this one "
                                          "passive too.");
        // Finds variables made by earlier statements too, so a second COMPUTE of the same name is
        // refused and a TRANSFORM may change a computed variable.
        const int existing = data.indexOf(c.name);
        if (!c.transform && existing >= 0)
            return fail(c.line, kw + ": " + quoted(c.name) + " is already a variable"
                                    + (static_cast<std::size_t>(existing) < data.names.size() ? " of the data" : "")
                                    + "; COMPUTE makes a new variable, TRANSFORM changes one.");
        if (c.transform && existing < 0)
            return fail(c.line, kw + ": " + quoted(c.name)
                                    + " is not a variable of the data; TRANSFORM changes one, COMPUTE makes a new one.");
        for (const std::string& id : syntaxSpec.clusterIds)
            if (c.transform && c.name == id)
                return fail(c.line, kw + ": " + quoted(c.name) + " identifies the clusters; it cannot be changed.");

        Computed result;
        result.statement = &c;
        result.status.resize(rows);
        result.why.resize(rows);
        // Built aside, so that the old values of a TRANSFORM are still there when ownMissing is
        // filled.
        std::vector<double> column(rows);
        std::vector<double> values(columns.size());
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t n = 0; n < columns.size(); ++n)
                values[n] = data.columns[static_cast<std::size_t>(columns[n])][i];
            const Expression::Result r = e.evaluate(values);
            // A result without a value is stored as NaN, which a later statement reads as a
            // missing input. Undefined is no error yet, since FILTER may still drop the row: with
            // x = 0, a = 1/x is noted as undefined and b = a + 1 as missing.
            column[i] = r.status == Expression::Status::Value ? r.value : std::nan("");
            result.status[i] = r.status;
            result.why[i] = r.why;
        }
        if (c.transform) {
            const std::vector<double>& before = data.columns[static_cast<std::size_t>(existing)];
            result.ownMissing.resize(rows);
            // Must come before the assignment below, because `before` refers to the column that it
            // overwrites.
            for (std::size_t i = 0; i < rows; ++i)
                result.ownMissing[i] = std::isnan(before[i]) ? 1 : 0;
            data.columns[static_cast<std::size_t>(existing)] = column;
            result.column = existing;
        } else {
            // Names and columns grow together, as a name's index is also its column's.
            data.names.push_back(c.name);
            data.columns.push_back(column);
            result.column = static_cast<int>(data.names.size()) - 1;
        }
        computed.push_back(std::move(result));
    }

    // FILTER: rows where every condition holds (a missing condition does not).
    std::vector<char> keep(rows, 1);
    for (const Statement& s : syntaxSpec.filter) {
        Expression e;
        std::string message;
        std::size_t at = 0;
        if (!e.parse(s.text, message, at))
            return fail(s.line, "FILTER: at position " + std::to_string(at + 1) + " of " + quoted(s.text) + ": " + message
                                    + ".");
        std::vector<int> columns;
        if (!columnsOf(e, "FILTER", s.text, 0, s.line, syntaxSpec.compute.size(), columns))
            return false;
        std::vector<double> values(columns.size());
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t n = 0; n < columns.size(); ++n)
                values[n] = data.columns[static_cast<std::size_t>(columns[n])][i];
            const Expression::Result r = e.evaluate(values);
            if (r.status == Expression::Status::Undefined)
                return fail(s.line, "FILTER: " + quoted(s.text) + " is undefined for " + dataLine(data, i) + ": " + r.why
                                        + ".");
            // A missing condition, whether from the data or from a written NA, drops the row just
            // as 0 does; another number keeps it, so "FILTER x" keeps x = 2. One failing condition
            // is enough, as nothing sets the flag back.
            if (r.status != Expression::Status::Value || r.value == 0.0)
                keep[i] = 0;
        }
    }
    // Row numbers in ascending order, from the data before rows are dropped; the checks and the
    // compaction below rely on both.
    std::vector<std::size_t> used;
    for (std::size_t i = 0; i < rows; ++i)
        if (keep[i])
            used.push_back(i);
    // Data without rows passes when there is no FILTER.
    if (!syntaxSpec.filter.empty() && used.empty())
        return fail(syntaxSpec.filterLine, "FILTER: no row of the data meets the condition.");

    // The computed values in the rows used: undefined ones are errors, holes from
    // missing variables are refused where the model reads them.
    const std::set<std::string> inModel = modelNames(syntaxSpec);
    // Goes in the order computed, so an undefined result is reported at the statement where it
    // arose, not at one that read the NaN it left. Undefined is refused whether or not the model
    // uses the variable.
    for (const Computed& c : computed) {
        const SyntaxSpec::ComputeStatement& st = *c.statement;
        const std::string kw = st.transform ? "TRANSFORM" : "COMPUTE";
        std::size_t holes = 0, first = 0;
        for (std::size_t i : used) {
            if (c.status[i] == Expression::Status::Undefined)
                return fail(st.line, kw + ": " + quoted(st.statement) + " is undefined for " + dataLine(data, i) + ": "
                                         + c.why[i] + ". Write it so that every row used has a value, or FILTER "
                                                      "such rows out.");
            // Only a missing input makes a hole. An NA written in the expression is accepted, and
            // so is a TRANSFORM's own missing value: x = log(x) with x missing is no hole, x = x +
            // z with just z missing is one.
            if (c.status[i] == Expression::Status::MissingInput && !(st.transform && c.ownMissing[i])) {
                if (holes++ == 0)
                    first = i;
            }
        }
        // Refused even when it has no hole, and tested first so that a passive variable gets this
        // message.
        if (st.passive && inModel.count(st.name))
            return fail(st.line, kw + ": the passive variable " + quoted(st.name)
                                     + " is recomputed in each imputed data set and cannot be a variable of the "
                                       "model: imputing its sources would then need every equation it enters, "
                                       "which is not supported. Use it in the analysis of the imputed data, or "
                                       "compute it before the model (without \"passive\") from variables observed "
                                       "in every row used.");
        if (holes > 0 && inModel.count(st.name))
            return fail(st.line, kw + ": " + quoted(st.name) + " is missing in " + count(holes, "row", "rows")
                                     + " used by the model (first " + dataLine(data, first)
                                     + ") because a variable it reads is missing there. A variable of the model "
                                       "recomputed from the imputed values at every iteration is not supported "
                                       "yet (\"COMPUTE: passive\" recomputes one in the imputed data sets, for "
                                       "their analysis); supported are "
                                       "expressions of variables observed in every row used, mean() and sum() "
                                       "of the observed items (\"mean(a b c, 2)\": at least 2 observed), and "
                                       "TRANSFORM of a variable from itself alone (its own missing values are "
                                       "imputed on the new scale).");
    }

    // Drop the other rows; each kept row keeps its case number.
    const std::size_t total = rows;
    // With every row kept, columns, cases and lines stay untouched.
    if (used.size() != rows) {
        std::vector<std::size_t> cases;
        std::vector<int> lines;
        for (std::size_t i : used) {
            // Read through caseNumber() while data.cases is still the old list, which is replaced
            // only after the loop.
            cases.push_back(data.caseNumber(i));
            // Should `lines` be short, the rows without one are the last; `used` ascends, so the
            // kept lines still match the first kept rows.
            if (i < data.lines.size())
                lines.push_back(data.lines[i]);
        }
        for (std::vector<double>& col : data.columns) {
            std::vector<double> kept;
            kept.reserve(used.size());
            for (std::size_t i : used)
                kept.push_back(col[i]);
            col.swap(kept);
        }
        data.cases = cases;
        if (!data.lines.empty())
            data.lines = lines;
    }

    std::string s = "COMPUTED VARIABLES AND FILTER:\n\n";
    const bool anyPassive = std::any_of(syntaxSpec.compute.begin(), syntaxSpec.compute.end(),
                                        [](const SyntaxSpec::ComputeStatement& c) { return c.passive; });
    if (!computed.empty()) {
        s += "  Computed before the model from the observed values (missing where a variable\n"
             "  read is missing):\n\n";
        // Replaces the text begun above, title included, so the title is written again here.
        if (anyPassive)
            s = "COMPUTED VARIABLES AND FILTER:\n\n"
                "  Computed before the model from the observed values (missing where a variable\n"
                "  read is missing); passive ones again in each imputed data set, from the\n"
                "  imputed values of the variables they read:\n\n";
        for (const Computed& c : computed) {
            // Counted after the drop, so over the rows used, and whatever the reason for the
            // missing value.
            std::size_t missing = 0;
            for (double x : data.columns[static_cast<std::size_t>(c.column)])
                missing += std::isnan(x) ? 1 : 0;
            // The longest text, the passive one with a count of 20 digits, takes 56 characters
            // with its final zero.
            char text[64];
            std::snprintf(text, sizeof text, "%zu missing", missing);
            if (c.statement->passive)
                std::snprintf(text, sizeof text, "passive: %zu missing before imputation", missing);
            s += std::string("  ") + (c.statement->transform ? "TRANSFORM " : "COMPUTE   ") + c.statement->name + " ="
                 + c.statement->expression + "   (" + text + ")\n";
        }
        s += "\n";
    }
    if (!syntaxSpec.filter.empty()) {
        s += "  FILTER:";
        for (std::size_t k = 0; k < syntaxSpec.filter.size(); ++k)
            s += (k ? " and " : " ") + syntaxSpec.filter[k].text;
        s += "\n  Rows used:                         " + std::to_string(used.size()) + " of " + std::to_string(total)
             + " (the other rows are left out of the model and of the saved imputations)\n\n";
    }
    section = s;
    return true;
}

// `names` and `columns` must run in parallel, with columns of equal length. False also comes when
// an expression does not parse; passive columns done before that stay recomputed.
bool recomputePassive(const SyntaxSpec& syntaxSpec, const std::vector<std::string>& names,
                      std::vector<std::vector<double>>& columns)
{
    // The order matters here too: a passive variable that reads an earlier passive one gets its
    // new values, not those from before imputation.
    for (const SyntaxSpec::ComputeStatement& c : syntaxSpec.compute) {
        if (!c.passive)
            continue;
        Expression e;
        std::string message;
        std::size_t at = 0;
        if (!e.parse(c.expression, message, at, c.offset))
            return false;
        auto index = [&](const std::string& name) {
            const auto it = std::find(names.begin(), names.end(), name);
            return it == names.end() ? -1 : static_cast<int>(it - names.begin());
        };
        const int target = index(c.name);
        std::vector<int> inputs;
        for (const std::string& n : e.names())
            inputs.push_back(index(n));
        // Tested before the column is written, as -1 must not be used as an index.
        if (target < 0 || std::find(inputs.begin(), inputs.end(), -1) != inputs.end())
            return false;
        // `columns` keeps its size in this loop, so the reference holds.
        std::vector<double>& out = columns[static_cast<std::size_t>(target)];
        std::vector<double> values(inputs.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            for (std::size_t k = 0; k < inputs.size(); ++k)
                values[k] = columns[static_cast<std::size_t>(inputs[k])][i];
            const Expression::Result r = e.evaluate(values);
            // Undefined ends as NaN here, while before the model it is an error in a row used: an
            // imputed x of -1 under log(x) costs one cell, not the data set.
            out[i] = r.status == Expression::Status::Value ? r.value : std::nan("");
        }
    }
    return true;
}

} // namespace zarvo

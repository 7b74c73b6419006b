/*
 * Turns the declared categorical variables into columns, terms and equations a regression can use.
 * categorise collects the observed codes, and both expansions read those codes, so it must run
 * before either. expandCategorical leaves the data alone and appends its columns to model.values,
 * while expandClusterNominal appends them to model.data and its per-column vectors. Both take the
 * lowest code as the reference category, which gets no column, and then rewrite the terms that
 * hold a nominal variable over the new columns. When one of these steps returns false, the model
 * may already be partly changed.
 */
#include "model/categories.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace zarvo {

namespace {

// Term names, dummy column names and outcome names spell a code through this, so a category reads
// the same in each of them.
std::string codeText(double code)
{
    return numberText(code);
}

} // namespace

// Reads raw codes from the data argument rather than from model.data, and writes nothing in the
// model but model.categorical.
bool categorise(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    model.categorical.assign(data.names.size(), Categorical());
    std::map<int, std::pair<std::string, int>> declaredBy; // variable -> command and line
    // ORDINAL and LOGISTIC both pass the ordered kind, so a variable may be named in both; only a
    // mix of ordered and unordered is refused.
    auto declare = [&](const std::vector<std::string>& names, int line, const std::string& command,
                       Categorical::Kind kind, bool logistic) {
        for (const std::string& name : names) {
            const int v = data.indexOf(name);
            if (v < 0) {
                error = errorText(file, line, command + ": " + quoted(name) + " is not a variable of the data.");
                return false;
            }
            Categorical& c = model.categorical[static_cast<std::size_t>(v)];
            if (c.kind != Categorical::None && c.kind != kind) {
                const auto& first = declaredBy[v];
                error = errorText(file, line, command + ": " + quoted(name) + " is also declared " + first.first
                                                  + " (line " + std::to_string(first.second)
                                                  + "); a variable is either ordered (ORDINAL) or unordered (NOMINAL).");
                return false;
            }
            // The first command to name a variable stays on record: one listed under both ORDINAL
            // and LOGISTIC is cited with its ORDINAL line in later messages.
            if (c.kind == Categorical::None)
                declaredBy[v] = {command, line};
            c.kind = kind;
            // Once set, the flag stays set, so a later declaration without it cannot undo it.
            c.logistic = c.logistic || logistic;
        }
        return true;
    };
    if (!declare(syntaxSpec.ordinal, syntaxSpec.ordinalLine, "ORDINAL", Categorical::Ordinal, false)
        || !declare(syntaxSpec.logistic, syntaxSpec.logisticLine, "LOGISTIC", Categorical::Ordinal, true)
        || !declare(syntaxSpec.nominal, syntaxSpec.nominalLine, "NOMINAL", Categorical::Nominal, false))
        return false;

    for (std::size_t v = 0; v < data.names.size(); ++v) {
        Categorical& c = model.categorical[v];
        if (c.kind == Categorical::None)
            continue;
        const auto& by = declaredBy[static_cast<int>(v)];
        const std::string& name = data.names[v];
        std::set<double> seen;
        const std::vector<double>& col = data.columns[v];
        for (std::size_t i = 0; i < col.size(); ++i) {
            if (std::isnan(col[i]))
                continue;
            // The magnitude bound also refuses infinity, which equals its own floor. Below it a
            // double holds whole numbers exactly, so distinct codes stay distinct.
            if (col[i] != std::floor(col[i]) || std::fabs(col[i]) > 1e15) {
                const int line = i < data.lines.size() ? data.lines[i] : 0;
                error = errorText(data.fileName.empty() ? file : data.fileName, line,
                                  "field " + std::to_string(v + 1) + " (" + name + ") holds " + numberText(col[i])
                                      + ", but " + by.first + " (line " + std::to_string(by.second) + " of "
                                      + file + ") declares \"" + name
                                      + "\" categorical: its categories must be whole numbers.");
                return false;
            }
            seen.insert(col[i]);
        }
        // The set drops duplicates and sorts, so values 3, 1, 2, 1 give codes 1, 2, 3. Index 0 is
        // therefore the lowest code, and categoryIndex relies on the ascending order.
        c.codes.assign(seen.begin(), seen.end());
        if (c.codes.size() == 1) {
            error = errorText(file, by.second, by.first + ": " + quoted(name) + " has one observed category ("
                                                   + codeText(c.codes.front())
                                                   + "); a categorical variable needs at least two.");
            return false;
        }
        if (c.kind == Categorical::Nominal && c.count() > kMaxNominalCategories) {
            error = errorText(file, by.second, by.first + ": " + quoted(name) + " has " + std::to_string(c.count())
                                                   + " categories; a nominal variable may have at most "
                                                   + std::to_string(kMaxNominalCategories) + ".");
            return false;
        }
        // Cites the LOGISTIC line rather than the recorded one, which may belong to ORDINAL.
        if (c.logistic && c.count() > 2) {
            error = errorText(file, syntaxSpec.logisticLine,
                              "LOGISTIC: " + quoted(name) + " has " + std::to_string(c.count())
                                  + " categories; the logistic link is for binary variables (use ORDINAL for more).");
            return false;
        }
        // Equal to the codes for now; expandCategorical moves the levels to the centred scale,
        // while the codes keep the values used for names.
        c.levels = c.codes;
    }
    return true;
}

// Positions in model.equations taken before this call may no longer fit afterwards, because a
// nominal outcome with K categories turns one equation into K-1.
bool expandCategorical(const SyntaxSpec& syntaxSpec, Model& model, std::string& error)
{
    const std::size_t nv = model.data.names.size();
    const std::size_t n = model.data.rows();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t v = 0; v < nv; ++v) {
        Categorical& c = model.categorical[v];
        // The columns are centred, so the levels must move by the same amount for the equality
        // test on the dummies below to match. Codes 1, 2, 3 with centre 2 give levels -1, 0, 1.
        for (std::size_t k = 0; k < c.levels.size(); ++k)
            c.levels[k] = c.codes[k] - model.centres[v];
    }
    // Starting from a copy of the data columns keeps a variable's index valid in model.values too.
    // Derived columns go after them, and model.source, kept at the same length, tells which
    // variable a column comes from.
    model.values = model.data.columns;
    model.source.clear();
    for (std::size_t v = 0; v < nv; ++v)
        model.source.push_back(static_cast<int>(v));
    auto addColumn = [&](int variable, std::vector<double> column) {
        model.values.push_back(std::move(column));
        model.source.push_back(variable);
        return static_cast<int>(model.values.size()) - 1;
    };

    // Nominal predictors: dummy codes for categories 2..K.
    for (Equation& eq : model.equations)
        for (const Term& t : eq.terms) {
            // Only categorical variables are counted, so a square of a continuous variable passes.
            std::map<int, int> count;
            for (int v : t.vars)
                if (model.isCategorical(v) && ++count[v] > 1) {
                    error = errorText(syntaxSpec.fileName, syntaxSpec.modelLine,
                                      "MODEL: the term \"" + t.name + "\" holds the categorical variable \""
                                          + model.data.names[static_cast<std::size_t>(v)] + "\" twice.");
                    return false;
                }
            for (int v : t.vars) {
                Categorical& c = model.categorical[static_cast<std::size_t>(v)];
                // Dummies already present were built for an earlier term or equation and are
                // shared, not built again.
                if (c.kind != Categorical::Nominal || !c.dummies.empty())
                    continue;
                const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(v)];
                // Category 0 is the reference and has no dummy. With codes 1, 2, 3 a row holding 3
                // gets 0 and 1, a row holding 1 gets 0 and 0, and a missing row is missing in
                // both.
                for (int k = 1; k < c.count(); ++k) {
                    std::vector<double> d(n);
                    for (std::size_t i = 0; i < n; ++i)
                        d[i] = std::isnan(col[i]) ? nan : (col[i] == c.levels[static_cast<std::size_t>(k)] ? 1.0 : 0.0);
                    c.dummies.push_back(addColumn(v, std::move(d)));
                }
            }
        }
    // Terms holding a nominal variable become one term per dummy code.
    for (Equation& eq : model.equations) {
        std::vector<Term> terms;
        for (const Term& t : eq.terms) {
            // Grows the product one variable at a time from a single empty term. With x continuous
            // and g coded 1, 2, 3, "x*g" becomes "x*g.2" and "x*g.3"; two nominal variables with 3
            // and 4 categories give 2 * 3 = 6 terms.
            std::vector<Term> expanded{Term()};
            for (int v : t.vars) {
                const Categorical& c = model.categorical[static_cast<std::size_t>(v)];
                const std::string& name = model.data.names[static_cast<std::size_t>(v)];
                std::vector<Term> next;
                for (const Term& partial : expanded) {
                    // Ordinal predictors take this branch as well: they enter as one numeric
                    // column, not as dummies.
                    if (c.kind != Categorical::Nominal) {
                        Term e = partial;
                        e.vars.push_back(v);
                        e.name += (e.name.empty() ? "" : "*") + name;
                        next.push_back(e);
                        continue;
                    }
                    for (int k = 1; k < c.count(); ++k) {
                        Term e = partial;
                        // Dummies start at category 1, hence the shift: category k is at position
                        // k - 1.
                        e.vars.push_back(c.dummies[static_cast<std::size_t>(k - 1)]);
                        e.name += (e.name.empty() ? "" : "*") + name + "." + codeText(c.codes[static_cast<std::size_t>(k)]);
                        next.push_back(e);
                    }
                }
                expanded = next;
            }
            terms.insert(terms.end(), expanded.begin(), expanded.end());
        }
        eq.terms = terms;
    }
    // Links and latent responses.
    std::vector<Equation> equations;
    // Works on a copy, since one equation may yield several; the relative order of the outcomes is
    // kept.
    for (Equation eq : model.equations) {
        const Categorical& c = model.categorical[static_cast<std::size_t>(eq.outcome)];
        if (c.kind == Categorical::None) {
            eq.response = eq.outcome;
            equations.push_back(eq);
        } else if (c.kind == Categorical::Ordinal) {
            eq.link = c.logistic ? Equation::Logit : Equation::Probit;
            // The latent response has no observed values, so its column starts out missing in
            // every row.
            eq.response = addColumn(eq.outcome, std::vector<double>(n, nan));
            equations.push_back(eq);
        } else {
            // One equation per category other than the reference, each with its own latent column:
            // 4 categories give 3 equations, with category 1 to 3. They share the outcome and the
            // terms.
            for (int k = 1; k < c.count(); ++k) {
                Equation e = eq;
                e.link = Equation::Multinomial;
                e.category = k;
                e.response = addColumn(eq.outcome, std::vector<double>(n, nan));
                equations.push_back(e);
            }
        }
    }
    model.equations = equations;
    return true;
}

// The order of the steps matters: the cluster shares are averaged from the dummies, and the terms
// can be rewritten only when both sets of columns exist.
bool expandClusterNominal(const SyntaxSpec& syntaxSpec, Model& model, std::string& error)
{
    Dataset& data = model.data;
    const std::size_t n = data.rows();
    const std::string& file = syntaxSpec.fileName;
    auto nominal = [&](int v) {
        const auto vi = static_cast<std::size_t>(v);
        // Columns added here, and cluster means, lie beyond the end of model.categorical, so the
        // bound must be tested before the lookup.
        return vi < model.categorical.size() && model.categorical[vi].kind == Categorical::Nominal;
    };
    auto lineOf = [&](const Equation& eq) {
        for (const EquationSpec& es : syntaxSpec.equations)
            if (es.outcome == data.names[static_cast<std::size_t>(eq.outcome)])
                return es.line;
        // An equation whose outcome has no equation in the syntax is reported at the MODEL line.
        return syntaxSpec.modelLine;
    };
    // Besides being meaningless, centring would break the dummies below, which compare the column
    // with the raw codes.
    for (std::size_t v = 0; v < model.categorical.size(); ++v)
        if (nominal(static_cast<int>(v)) && (model.centres[v] != 0.0 || !model.groupMeans[v].empty())) {
            error = errorText(file, syntaxSpec.centerLine,
                              "CENTER: " + quoted(data.names[v]) + " is nominal; its categories have no mean to centre at.");
            return false;
        }
    for (const Equation& eq : model.equations)
        for (int s : eq.slopes) {
            const int v = eq.terms[static_cast<std::size_t>(s)].vars[0];
            if (nominal(v)) {
                error = errorText(file, lineOf(eq), "MODEL: " + quoted(data.names[static_cast<std::size_t>(v)])
                                                        + " is nominal and has a random slope; random slopes of nominal "
                                                          "predictors (one per category) are not supported.");
                return false;
            }
        }
    // Keeps the five per-column vectors equally long. Columns are only appended, so existing
    // indices stay valid, but references into data.columns may not survive the call.
    auto addColumn = [&](const std::string& name, std::vector<double> column, int level) {
        data.names.push_back(name);
        data.columns.push_back(std::move(column));
        model.level.push_back(level);
        model.centres.push_back(0.0);
        model.groupMeans.emplace_back();
        return static_cast<int>(data.names.size()) - 1;
    };
    auto dummyName = [&](int v, std::size_t k) {
        return data.names[static_cast<std::size_t>(v)] + "." + codeText(model.categorical[static_cast<std::size_t>(v)].codes[k]);
    };
    // The dummy codes of every nominal predictor (missing where it is).
    for (const Equation& eq : model.equations)
        for (const Term& t : eq.terms)
            for (int v : t.vars) {
                if (!nominal(v))
                    continue;
                Categorical& c = model.categorical[static_cast<std::size_t>(v)];
                if (!c.dummies.empty())
                    continue;
                // A copy, not a reference: addColumn grows data.columns inside the loop and may
                // move its storage.
                const std::vector<double> col = data.columns[static_cast<std::size_t>(v)];
                for (std::size_t k = 1; k < static_cast<std::size_t>(c.count()); ++k) {
                    std::vector<double> d(n);
                    for (std::size_t i = 0; i < n; ++i)
                        d[i] = std::isnan(col[i]) ? std::nan("") : (col[i] == c.codes[k] ? 1.0 : 0.0);
                    c.dummies.push_back(addColumn(dummyName(v, k), std::move(d), model.level[static_cast<std::size_t>(v)]));
                }
            }
    // A cluster mean of a nominal predictor (the builder names it "mean(g)"): the
    // cluster's share of each category instead of the mean of its codes.
    std::map<int, std::vector<int>> shares; // mean column -> share columns
    // Cluster means are recognised by their name alone, and only among columns past the declared
    // variables. A mean already in shares is skipped, so equations using the same one share its
    // columns.
    for (const Equation& eq : model.equations)
        for (const Term& t : eq.terms)
            for (int m : t.vars)
                for (std::size_t v = 0; v < model.categorical.size() && static_cast<std::size_t>(m) >= model.categorical.size(); ++v) {
                    const Categorical& c = model.categorical[v];
                    if (c.kind != Categorical::Nominal || shares.count(m)
                        || data.names[static_cast<std::size_t>(m)] != "mean(" + data.names[v] + ")")
                        continue;
                    std::vector<int>& columns = shares[m];
                    for (std::size_t k = 1; k < static_cast<std::size_t>(c.count()); ++k) {
                        std::vector<double> sum(model.clusters2, 0.0);
                        const std::vector<double>& d = data.columns[static_cast<std::size_t>(c.dummies[k - 1])];
                        for (std::size_t i = 0; i < n; ++i)
                            sum[static_cast<std::size_t>(model.cluster2[i])] += d[i];
                        std::vector<double> share(n);
                        for (std::size_t i = 0; i < n; ++i) {
                            const auto j = static_cast<std::size_t>(model.cluster2[i]);
                            // The mean of a 0/1 dummy is the category's share: a cluster with
                            // codes 1, 2, 2, 3 gets 0.5 for code 2 and 0.25 for code 3, repeated
                            // on its rows. One missing dummy makes the whole cluster's share
                            // missing.
                            share[i] = sum[j] / static_cast<double>(model.rowsOf2[j].size());
                        }
                        columns.push_back(addColumn("mean(" + dummyName(static_cast<int>(v), k) + ")", std::move(share), 2));
                    }
                }
    // Terms holding a nominal variable (or a mean of one) become one term per category.
    for (Equation& eq : model.equations) {
        std::vector<Term> terms;
        std::vector<int> slopes;
        for (const Term& t : eq.terms) {
            // The place of this term in eq.slopes, or the size of eq.slopes when it has no random
            // slope.
            const int slope = static_cast<int>(std::find(eq.slopes.begin(), eq.slopes.end(), static_cast<int>(&t - eq.terms.data()))
                                               - eq.slopes.begin());
            std::vector<Term> expanded{Term()};
            for (int v : t.vars) {
                // A variable that is neither nominal nor such a mean stands for itself, so its
                // term passes through unchanged.
                std::vector<int> columns{v};
                std::vector<std::string> names{data.names[static_cast<std::size_t>(v)]};
                if (nominal(v)) {
                    columns = model.categorical[static_cast<std::size_t>(v)].dummies;
                    names.clear();
                    for (int d : columns)
                        names.push_back(data.names[static_cast<std::size_t>(d)]);
                } else if (shares.count(v)) {
                    columns = shares[v];
                    names.clear();
                    for (int d : columns)
                        names.push_back(data.names[static_cast<std::size_t>(d)]);
                }
                std::vector<Term> next;
                for (const Term& partial : expanded)
                    for (std::size_t k = 0; k < columns.size(); ++k) {
                        Term e = partial;
                        e.vars.push_back(columns[k]);
                        e.name += (e.name.empty() ? "" : "*") + names[k];
                        next.push_back(e);
                    }
                expanded = next;
            }
            // Must come before the insert, while the size of terms is still the position the
            // slope's term will take.
            if (slope < static_cast<int>(eq.slopes.size()))
                slopes.push_back(static_cast<int>(terms.size())); // a slope's term is a single non-nominal variable
            terms.insert(terms.end(), expanded.begin(), expanded.end());
        }
        // The random slopes in their order, on their terms' new positions.
        std::vector<int> reordered(eq.slopes.size());
        // The new positions were gathered in term order, but eq.slopes may list them differently,
        // so each slope is looked up by its rank. With terms g, x, z, g having 3 categories, and
        // slopes {2, 1}, the new positions are {2, 3} and the result is {3, 2}.
        std::vector<int> sorted = eq.slopes;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t s = 0; s < eq.slopes.size(); ++s)
            reordered[s] = slopes[static_cast<std::size_t>(std::find(sorted.begin(), sorted.end(), eq.slopes[s]) - sorted.begin())];
        eq.slopes = reordered;
        eq.terms = terms;
    }
    return true;
}

// Points the dummy columns back at their nominal variable. Entries are written by index, so
// model.source must already cover those columns.
void setNominalSources(Model& model)
{
    for (std::size_t v = 0; v < model.categorical.size(); ++v)
        for (int d : model.categorical[v].dummies)
            model.source[static_cast<std::size_t>(d)] = static_cast<int>(v);
}

// The equations of a nominal outcome share one variable, so the code tells them apart: category 2
// of g with codes 1, 2, 3 is "g.3".
std::string equationOutcomeName(const Model& model, const Equation& eq)
{
    const std::string& name = model.data.names[static_cast<std::size_t>(eq.outcome)];
    if (eq.link != Equation::Multinomial)
        return name;
    return name + "." + codeText(model.categorical[static_cast<std::size_t>(eq.outcome)].codes[static_cast<std::size_t>(eq.category)]);
}

// Expects a value on the scale of the levels, centred if they are. An exact level gives its own
// index, a value between two levels the upper one, and a value above the last is held at the last:
// with levels -1, 0, 1, both 0.4 and 5 give 2.
int categoryIndex(const Categorical& c, double level)
{
    const auto it = std::lower_bound(c.levels.begin(), c.levels.end(), level);
    return static_cast<int>(std::min<std::ptrdiff_t>(it - c.levels.begin(), c.count() - 1));
}

} // namespace zarvo

/*
 * Turns parsed syntax into checked pieces of a model: missingness indicator columns, regression
 * equations, grand-mean centring and pattern-mixture shifts. The functions that take an `error`
 * stop at the first problem, fill it with a message carrying the syntax file and line, and return
 * false. Variables travel as column indices rather than names, so the order of columns must stay
 * fixed once equations refer to them. The indicators must be added before the dropout equations
 * are read or the shifts set, because both look up the column numbers recorded then. The size
 * check on the shifts comes last, since it needs the shifts in place and the state columns in
 * `model.values` filled.
 */
#include "model/model_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

namespace zarvo {

namespace {

bool contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// A term's variables as indices of `data`, its name "x1*x2".
bool readTerm(const TermSpec& ts, const Dataset& data, const std::string& file, int line, const std::string& command,
              Term& t, std::string& error)
{
    // Indices and name are appended to `t`, so the caller must pass an empty term. On failure `t`
    // may be left holding the names read so far.
    for (const std::string& name : ts.names) {
        const int idx = data.indexOf(name);
        if (idx < 0) {
            error = errorText(file, line, command + ": " + quoted(name) + " is not a variable of the data.");
            return false;
        }
        // A repeated name is kept as a repeated index: x*x gives the variable twice. Code that
        // treats a square differently from an ordinary product relies on seeing both entries.
        t.vars.push_back(idx);
        t.name += (t.name.empty() ? "" : "*") + name;
    }
    return true;
}

} // namespace

// Names are looked up in `fileData` while the new columns are appended to `data`, which therefore
// has to start with the same variables in the same order. `indicators.of` has one entry per file
// variable, -1 where there is no indicator, and the values stored in it are column numbers of
// `data`.
bool addIndicators(const SyntaxSpec& syntaxSpec, const Dataset& fileData, Dataset& data, Indicators& indicators,
                   std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    indicators = Indicators();
    indicators.of.assign(fileData.names.size(), -1);
    // Shared by DROPOUT and MISIND. The column number comes back through `indicator`, and nothing
    // is appended to `data` until all the checks have passed.
    auto add = [&](const std::string& name, int line, const std::string& command, int& indicator) {
        auto fail = [&](const std::string& message) {
            error = errorText(file, line, command + ": " + message);
            return false;
        };
        const int v = fileData.indexOf(name);
        if (v < 0)
            return fail(quoted(name) + " is not a variable of the data.");
        // This also catches the same variable listed twice under DROPOUT, as well as one named by
        // both commands.
        if (indicators.of[static_cast<std::size_t>(v)] >= 0)
            return fail(quoted(name) + " has a missingness model already; give it either a selection model (DROPOUT) "
                                       "or a pattern-mixture model (MISIND).");
        const std::string indicatorName = name + ".missing";
        // Only the file's names need checking: two added indicators cannot clash, because a
        // variable gets at most one.
        if (fileData.indexOf(indicatorName) >= 0)
            return fail("the data have a variable " + quoted(indicatorName) + ", the name of " + quoted(name)
                        + "'s missingness indicator; rename it.");
        std::vector<double> column(fileData.rows());
        bool any = false;
        for (std::size_t i = 0; i < column.size(); ++i) {
            // 1 marks a missing value and 0 an observed one, so the values 2.5, NaN, 4 give the
            // indicator 0, 1, 0.
            column[i] = std::isnan(fileData.columns[static_cast<std::size_t>(v)][i]) ? 1.0 : 0.0;
            any = any || column[i] > 0.0;
        }
        // An indicator that is 0 in all rows would leave its equation with a constant outcome, and
        // a pattern shift with no rows to act on.
        if (!any)
            return fail(quoted(name) + " has no missing values, so there is no missingness to model.");
        for (const std::vector<std::string>* list : {&syntaxSpec.ordinal, &syntaxSpec.logistic, &syntaxSpec.nominal})
            if (std::find(list->begin(), list->end(), name) != list->end())
                return fail(quoted(name) + " is categorical; missingness models of categorical variables are not "
                                           "supported yet.");
        data.names.push_back(indicatorName);
        data.columns.push_back(std::move(column));
        // Taken after the push, so it is the position of the column just added.
        indicator = static_cast<int>(data.names.size()) - 1;
        indicators.of[static_cast<std::size_t>(v)] = indicator;
        return true;
    };
    for (const EquationSpec& es : syntaxSpec.dropout) {
        int indicator = -1;
        if (!add(es.outcome, es.line, "DROPOUT", indicator))
            return false;
        // Pushed in the order of `syntaxSpec.dropout`; readDropouts pairs the two lists by
        // position.
        indicators.dropout.push_back(indicator);
    }
    // MISIND names at most one variable. With an empty name the pattern column keeps its initial
    // value and the call succeeds.
    return syntaxSpec.pattern.variable.empty()
           || add(syntaxSpec.pattern.variable, syntaxSpec.pattern.line, "MISIND", indicators.pattern);
}

// `model.categorical` must already have an entry for the appended indicator columns, since it is
// indexed by their column numbers.
void markIndicatorsBinary(const Indicators& indicators, Model& model)
{
    for (int column : indicators.of)
        if (column >= 0) {
            Categorical& c = model.categorical[static_cast<std::size_t>(column)];
            c.kind = Categorical::Ordinal;
            // Codes and model-scale levels coincide because an indicator is used as plain 0 and 1,
            // with no centre subtracted.
            c.codes = c.levels = {0.0, 1.0};
        }
}

// Only the outcome and the terms are filled in; link, level, response column and the other fields
// keep their defaults for later steps to set. The equations come out in the order of the syntax.
bool readEquations(const SyntaxSpec& syntaxSpec, const Dataset& data, std::vector<Equation>& given, std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    given.clear();
    for (const EquationSpec& es : syntaxSpec.equations) {
        Equation eq;
        eq.outcome = data.indexOf(es.outcome);
        if (eq.outcome < 0) {
            error = errorText(file, es.line, "MODEL: " + quoted(es.outcome) + " is not a variable of the data.");
            return false;
        }
        std::set<std::string> termNames;
        for (const TermSpec& ts : es.terms) {
            Term t;
            if (!readTerm(ts, data, file, es.line, "MODEL", t, error))
                return false;
            // Looks inside products too, so an equation for y with the term x*y is refused just
            // like one with y alone.
            if (contains(t.vars, eq.outcome)) {
                error = errorText(file, es.line, "MODEL: " + quoted(es.outcome)
                                                     + " is the outcome of this equation and cannot predict itself.");
                return false;
            }
            if (!termNames.insert(t.name).second) {
                error = errorText(file, es.line, "MODEL: the term " + quoted(t.name) + " appears twice in the equation for "
                                                     + quoted(es.outcome) + ".");
                return false;
            }
            eq.terms.push_back(t);
        }
        // `given` holds only the equations read before this one, so the error is placed on the
        // line of the later duplicate.
        for (const Equation& other : given)
            if (other.outcome == eq.outcome) {
                error = errorText(file, es.line, "MODEL: " + quoted(es.outcome)
                                                     + " has a second equation; give each outcome one equation.");
                return false;
            }
        given.push_back(eq);
    }
    return true;
}

// Builds one equation per DROPOUT entry with the indicator as outcome and the incomplete variable
// itself as first predictor. That predictor is what lets the chance of being missing depend on the
// unseen value. addIndicators must have succeeded first, as its list is indexed here by position.
bool readDropouts(const SyntaxSpec& syntaxSpec, const Dataset& data, std::size_t fileVariables,
                  const std::vector<Equation>& given, const Indicators& indicators, const std::vector<int>& idColumns,
                  std::vector<Equation>& dropouts, std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    dropouts.clear();
    for (std::size_t k = 0; k < syntaxSpec.dropout.size(); ++k) {
        const EquationSpec& es = syntaxSpec.dropout[k];
        auto fail = [&](const std::string& message) {
            error = errorText(file, es.line, "DROPOUT: " + message);
            return false;
        };
        Equation eq;
        eq.outcome = indicators.dropout[k];
        eq.dropoutOf = data.indexOf(es.outcome);
        // The variable counts as used if it is an outcome or appears in some term of MODEL,
        // products included.
        bool inModel = false;
        for (const Equation& e : given) {
            inModel = inModel || e.outcome == eq.dropoutOf;
            for (const Term& t : e.terms)
                inModel = inModel || contains(t.vars, eq.dropoutOf);
        }
        if (!inModel)
            return fail(quoted(es.outcome) + " is not a variable of MODEL; a missingness model is for a variable the "
                                             "model uses.");
        eq.terms.push_back({{eq.dropoutOf}, es.outcome});
        // Seeded with the variable itself, so DROPOUT for y with predictors x and y gives the
        // terms y, x. Repeats are dropped quietly here, whereas MODEL reports them as errors.
        std::set<std::string> termNames{es.outcome};
        for (const TermSpec& ts : es.terms) {
            Term t;
            if (!readTerm(ts, data, file, es.line, "DROPOUT", t, error))
                return false;
            for (std::size_t j = 0; j < t.vars.size(); ++j) {
                // Indicators are appended after the file's variables, so an index at or past
                // `fileVariables` is one of them. `ts.names[j]` matches `t.vars[j]` because
                // readTerm adds one index per name.
                if (static_cast<std::size_t>(t.vars[j]) >= fileVariables)
                    return fail(quoted(ts.names[j]) + " is a missingness indicator; it cannot predict.");
                if (contains(idColumns, t.vars[j]))
                    return fail("a cluster identifier cannot be a predictor.");
            }
            if (termNames.insert(t.name).second) // the variable itself is always there
                eq.terms.push_back(t);
        }
        dropouts.push_back(eq);
    }
    return true;
}

bool checkFixed(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::vector<Equation>& given,
                std::string& error)
{
    auto fail = [&](const std::string& message) {
        error = errorText(syntaxSpec.fileName, syntaxSpec.fixedLine, "FIXED: " + message);
        return false;
    };
    for (const std::string& name : syntaxSpec.fixed) {
        const int idx = data.indexOf(name);
        if (idx < 0)
            return fail(quoted(name) + " is not a variable of the data.");
        const std::vector<double>& column = data.columns[static_cast<std::size_t>(idx)];
        const auto missing = std::count_if(column.begin(), column.end(), [](double x) { return std::isnan(x); });
        if (missing > 0)
            return fail(quoted(name) + " has " + std::to_string(missing)
                        + " missing values; a fixed predictor must be complete.");
        // A fixed predictor is conditioned on, which contradicts having an equation of its own.
        for (const Equation& e : given)
            if (e.outcome == idx)
                return fail(quoted(name) + " is the outcome of an equation and cannot be fixed.");
    }
    return true;
}

// Records a product as a dependence on each of its variables separately.
void Dependencies::add(const Equation& e)
{
    for (const Term& t : e.terms)
        for (int u : t.vars)
            add(e.outcome, u);
}

void Dependencies::add(int outcome, int on)
{
    std::vector<int>& parents = _parents[outcome];
    if (!contains(parents, on))
        parents.push_back(on);
}

// Follows predictors of predictors: if y is predicted by m and m by x, y depends on x. A variable
// depends on itself only when a loop leads back to it.
bool Dependencies::dependsOn(int from, int on) const
{
    std::vector<int> seen;
    return dependsOn(from, on, seen);
}

bool Dependencies::dependsOn(int from, int on, std::vector<int>& seen) const
{
    // Without this the walk would never end on equations that form a loop, and shared predictors
    // would be searched again.
    if (contains(seen, from))
        return false;
    seen.push_back(from);
    // `find` rather than `[]`, because the method is const and a variable without recorded
    // predictors has no entry.
    const auto found = _parents.find(from);
    if (found != _parents.end())
        for (int u : found->second)
            if (u == on || dependsOn(u, on, seen))
                return true;
    return false;
}

// A depth-first walk from each MODEL outcome through its predictors. The outcome names must
// already be known to be in the data, and outcomes unique, as readEquations ensures.
bool checkNoLoops(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::vector<Equation>& equations,
                  std::string& error)
{
    std::map<int, const Equation*> byOutcome;
    for (const Equation& e : equations)
        byOutcome[e.outcome] = &e;
    std::map<int, int> state; // 1 visiting, 2 done
    std::function<bool(int)> cyclic = [&](int v) {
        // Meeting a variable still being visited means the path has returned to it. With y on m
        // and m on y, the walk marks y, then m, then finds y marked 1 and reports a loop.
        if (state[v] == 1)
            return true;
        if (state[v] == 2)
            return false;
        state[v] = 1;
        const auto it = byOutcome.find(v);
        // A variable without an equation ends the path, as nothing predicts it.
        if (it != byOutcome.end())
            for (const Term& t : it->second->terms)
                for (int u : t.vars)
                    if (cyclic(u))
                        return true;
        state[v] = 2;
        return false;
    };
    for (const EquationSpec& es : syntaxSpec.equations) {
        state.clear();
        if (cyclic(data.indexOf(es.outcome))) {
            error = errorText(syntaxSpec.fileName, es.line, "MODEL: the equations form a loop through " + quoted(es.outcome)
                                                                + "; a variable cannot predict itself through other "
                                                                  "equations.");
            return false;
        }
    }
    return true;
}

// Shifts the chosen columns of `model.data` in place and keeps the amount in `centres` so that it
// can be added back. `model.categorical` must be filled before the call.
bool centreAtGrandMeans(const SyntaxSpec& syntaxSpec, Model& model, std::string& error)
{
    model.centres.assign(model.data.names.size(), 0.0);
    for (const std::string& name : syntaxSpec.center) {
        const int idx = model.data.indexOf(name);
        if (idx < 0) {
            error = errorText(syntaxSpec.fileName, syntaxSpec.centerLine,
                              "CENTER: " + quoted(name) + " is not a variable of the data.");
            return false;
        }
        std::vector<double>& col = model.data.columns[static_cast<std::size_t>(idx)];
        double sum = 0.0;
        std::size_t k = 0;
        // The mean is over observed values only: 1, NaN, 3 has the centre 2 and becomes -1, NaN,
        // 1, the missing value staying NaN through the subtraction.
        for (double v : col)
            if (!std::isnan(v)) {
                sum += v;
                ++k;
            }
        // A column with no observed value, such as a latent variable, has no mean; it is left
        // alone with centre 0, which also avoids dividing by zero.
        if (k == 0)
            continue;
        if (model.categorical[static_cast<std::size_t>(idx)].kind == Categorical::Nominal) {
            error = errorText(syntaxSpec.fileName, syntaxSpec.centerLine,
                              "CENTER: " + quoted(name) + " is nominal; its categories have no mean to centre at.");
            return false;
        }
        const double centre = sum / static_cast<double>(k);
        model.centres[static_cast<std::size_t>(idx)] = centre;
        for (double& v : col)
            v -= centre;
    }
    return true;
}

// Puts the user's shifts on the equation of the MISIND variable, one per design column. Columns
// not mentioned get 0, so missing cases share those coefficients with the observed ones.
bool setPatternShifts(const SyntaxSpec& syntaxSpec, const Indicators& indicators, Model& model, std::string& error)
{
    if (indicators.pattern < 0)
        return true;
    const PatternSpec& ps = syntaxSpec.pattern;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(syntaxSpec.fileName, line, "MISIND: " + message);
        return false;
    };
    const int y = model.data.indexOf(ps.variable);
    Equation* own = nullptr;
    // Equations the engine added itself do not count: the shift has to apply to a regression the
    // user wrote. The pointer stays valid because no equation is added below.
    for (Equation& e : model.equations)
        if (e.outcome == y && !e.automatic)
            own = &e;
    if (!own)
        return fail(ps.line, quoted(ps.variable) + " has no equation in MODEL; the pattern-mixture model shifts the "
                                                   "regression of an incomplete outcome.");
    // A missingness model's variable is continuous, so no term holds it through dummy codes.
    for (const Equation& e : model.equations)
        for (const Term& t : e.terms)
            if (contains(t.vars, y))
                return fail(ps.line, quoted(ps.variable) + " predicts "
                                         + quoted(model.data.names[static_cast<std::size_t>(e.outcome)])
                                         + "; a pattern-mixture model of a variable that predicts others is not "
                                           "supported yet (a selection model, DROPOUT, is).");
    own->pattern = indicators.pattern;
    own->patternShift.assign(static_cast<std::size_t>(own->columns()), 0.0);
    own->patternShift[0] = ps.intercept;
    for (std::size_t k = 0; k < ps.slopes.size(); ++k) {
        const auto& [term, shift] = ps.slopes[k];
        std::size_t t = 0;
        while (t < own->terms.size() && own->terms[t].name != term)
            ++t;
        if (t == own->terms.size())
            return fail(ps.slopeLines[k], quoted(term) + " is not a predictor of " + quoted(ps.variable)
                                              + " in MODEL, so its slope cannot be shifted.");
        // Design column 0 is the intercept, so term t sits in column t + 1: with terms x1 and x2,
        // a shift for x2 goes to `patternShift[2]`.
        own->patternShift[t + 1] = shift;
    }
    return true;
}

// Refuses shifts so large that they are almost surely given in the wrong units. Each column is
// judged by the furthest it could move the linear predictor, compared with a million standard
// deviations of the observed outcome.
bool checkPatternShifts(const SyntaxSpec& syntaxSpec, const Model& model, std::string& error)
{
    auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        return std::string(text);
    };
    const PatternSpec& ps = syntaxSpec.pattern;
    for (const Equation& e : model.equations) {
        if (e.pattern < 0)
            continue;
        const std::vector<double>& y = model.data.columns[static_cast<std::size_t>(e.outcome)];
        double sum = 0.0, squares = 0.0, k = 0.0;
        for (double v : y)
            if (!std::isnan(v)) {
                sum += v;
                ++k;
            }
        // A second pass, because the deviations need the finished sum and count from the first.
        for (double v : y)
            if (!std::isnan(v))
                squares += (v - sum / k) * (v - sum / k);
        const double sd = k > 1 ? std::sqrt(squares / (k - 1)) : 0.0;
        // With fewer than two observed values, or all of them equal, the standard deviation is 0
        // and 1 takes its place; otherwise any nonzero shift would be refused.
        const double limit = 1e6 * (sd > 0.0 ? sd : 1.0);
        const std::string& name = model.data.names[static_cast<std::size_t>(e.outcome)];
        for (int c = 0; c < e.columns(); ++c) {
            const double shift = e.patternShift[static_cast<std::size_t>(c)];
            // The intercept's design value is 1. For a term it is the largest absolute product
            // over all rows, so the result bounds the move from above rather than describing one
            // case.
            double largest = c == 0 ? 1.0 : 0.0;
            for (std::size_t i = 0; c > 0 && i < y.size(); ++i) {
                double x = 1.0;
                // Read from `model.values`, not the data, because a term may refer to state
                // columns beyond the data's variables, such as dummy codes.
                for (int v : e.terms[static_cast<std::size_t>(c - 1)].vars)
                    x *= model.values[static_cast<std::size_t>(v)][i];
                // A product with a missing factor is NaN and is skipped; a term without a single
                // finite row keeps 0.
                if (std::isfinite(x))
                    largest = std::max(largest, std::fabs(x));
            }
            // With a standard deviation of 2 the limit is 2,000,000, so a slope shift of 50,000 on
            // a predictor reaching 50 moves cases by 2,500,000 and is refused. Testing for "within
            // the limit" also sends a NaN shift on to the error.
            if (std::fabs(shift) * largest <= limit)
                continue;
            const std::string what =
                c == 0 ? std::string("the intercept")
                       : "the slope of " + quoted(e.terms[static_cast<std::size_t>(c - 1)].name);
            // Points at the line of the slope's own shift where there is one, and at the command's
            // line for the intercept.
            int line = ps.line;
            for (std::size_t k2 = 0; c > 0 && k2 < ps.slopes.size(); ++k2)
                if (ps.slopes[k2].first == e.terms[static_cast<std::size_t>(c - 1)].name)
                    line = ps.slopeLines[k2];
            error = errorText(syntaxSpec.fileName, line,
                              "MISIND: the shift " + number(shift) + " of " + what + " moves the missing cases of "
                                  + quoted(name) + " by up to " + number(std::fabs(shift) * largest)
                                  + ", over a million times the standard deviation of its observed values ("
                                  + number(sd) + "); give the shift in " + quoted(name) + "'s units.");
            return false;
        }
    }
    return true;
}

} // namespace zarvo

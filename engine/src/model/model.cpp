#include "model/model.h"

#include "model/categories.h"
#include "model/constraints.h"
#include "model/latent.h"
#include "model/multilevel.h"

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

std::size_t missingCount(const std::vector<double>& column)
{
    std::size_t k = 0;
    for (double v : column)
        if (std::isnan(v))
            ++k;
    return k;
}

} // namespace

bool Model::holds(const Term& term, int variable) const
{
    for (int c : term.vars)
        if (source[static_cast<std::size_t>(c)] == variable)
            return true;
    return false;
}

bool Model::usesMetropolis(int variable) const
{
    // A product with other variables is still linear in this one; only a
    // term holding it twice (a square) makes the full conditional non-normal.
    for (const Equation& e : equations)
        for (const Term& t : e.terms)
            if (std::count_if(t.vars.begin(), t.vars.end(),
                              [&](int c) { return source[static_cast<std::size_t>(c)] == variable; })
                > 1)
                return true;
    return false;
}

bool Model::deferred(int variable) const
{
    bool isOutcome = false;
    for (const Equation& e : equations) {
        if (e.outcome == variable)
            isOutcome = true;
        for (const Term& t : e.terms)
            if (holds(t, variable))
                return false;
    }
    return isOutcome;
}

Model Model::saved() const
{
    Model m;
    m.data = data;
    m.data.names.resize(originalVariables);
    m.data.columns.resize(originalVariables);
    for (std::size_t v = 0; v < groupMeans.size() && v < originalVariables; ++v)
        if (!groupMeans[v].empty())
            for (std::size_t i = 0; i < m.data.rows(); ++i)
                m.data.columns[v][i] += groupMeans[v][static_cast<std::size_t>(cluster2[i])];
    m.centres = centres;
    m.centres.resize(originalVariables);
    m.modelVariables = modelVariables;
    m.incompleteVariables = incompleteVariables;
    m.parameters = parameters;
    return m;
}

bool buildModel(const SyntaxSpec& syntaxSpec, const Dataset& fileData, Model& model, std::string& error)
{
    if (!syntaxSpec.latent.empty() && syntaxSpec.latent.added.empty())
        return buildLatentModel(syntaxSpec, fileData, model, error);
    if (!syntaxSpec.clusterIds.empty())
        return buildMultilevelModel(syntaxSpec, fileData, fileData.fileName, model, error);
    model = Model();
    const std::string& file = syntaxSpec.fileName;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };
    // Missingness models add their indicators to the data: "y.missing" is 1
    // where y is missing, 0 where it is observed.
    Dataset input = fileData;
    std::vector<std::pair<int, int>> indicators; // variable, its indicator column
    auto addIndicator = [&](const std::string& name, int line, const std::string& command, int& indicator) {
        const int v = fileData.indexOf(name);
        if (v < 0) {
            error = errorText(file, line, command + ": " + quoted(name) + " is not a variable of the data.");
            return false;
        }
        for (const auto& [variable, column] : indicators)
            if (variable == v) {
                error = errorText(file, line, command + ": " + quoted(name) + " has a missingness model already; "
                                              "give it either a selection model (DROPOUT) or a pattern-mixture model (MISIND).");
                return false;
            }
        const std::string indicatorName = name + ".missing";
        if (fileData.indexOf(indicatorName) >= 0) {
            error = errorText(file, line, command + ": the data have a variable " + quoted(indicatorName)
                                          + ", the name of " + quoted(name) + "'s missingness indicator; rename it.");
            return false;
        }
        std::vector<double> column(fileData.rows());
        std::size_t missing = 0;
        for (std::size_t i = 0; i < column.size(); ++i) {
            column[i] = std::isnan(fileData.columns[static_cast<std::size_t>(v)][i]) ? 1.0 : 0.0;
            missing += column[i] > 0.0 ? 1 : 0;
        }
        if (missing == 0) {
            error = errorText(file, line, command + ": " + quoted(name) + " has no missing values, so there is no "
                                          "missingness to model.");
            return false;
        }
        for (const std::vector<std::string>* list : {&syntaxSpec.ordinal, &syntaxSpec.logistic, &syntaxSpec.nominal})
            if (std::find(list->begin(), list->end(), name) != list->end()) {
                error = errorText(file, line, command + ": " + quoted(name) + " is categorical; missingness models of "
                                              "categorical variables are not supported yet.");
                return false;
            }
        input.names.push_back(indicatorName);
        input.columns.push_back(std::move(column));
        indicator = static_cast<int>(input.names.size()) - 1;
        indicators.push_back({v, indicator});
        return true;
    };
    std::vector<int> dropoutIndicators;
    for (const EquationSpec& es : syntaxSpec.dropout) {
        int indicator = -1;
        if (!addIndicator(es.outcome, es.line, "DROPOUT", indicator))
            return false;
        dropoutIndicators.push_back(indicator);
    }
    int patternIndicator = -1;
    if (!syntaxSpec.pattern.variable.empty()
        && !addIndicator(syntaxSpec.pattern.variable, syntaxSpec.pattern.line, "MISIND", patternIndicator))
        return false;
    model.data = input;
    auto lookup = [&](const std::string& name, int line, const std::string& command, int& index) {
        index = input.indexOf(name);
        if (index < 0) {
            error = errorText(file, line, command + ": " + quoted(name) + " is not a variable of the data.");
            return false;
        }
        return true;
    };

    // Equations as written.
    std::vector<Equation> given;
    for (const EquationSpec& es : syntaxSpec.equations) {
        Equation eq;
        if (!lookup(es.outcome, es.line, "MODEL", eq.outcome))
            return false;
        std::set<std::string> termNames;
        for (const TermSpec& ts : es.terms) {
            Term t;
            for (const std::string& n : ts.names) {
                int idx;
                if (!lookup(n, es.line, "MODEL", idx))
                    return false;
                if (idx == eq.outcome)
                    return fail(es.line, "MODEL: \"" + n + "\" is the outcome of this equation and cannot predict itself.");
                t.vars.push_back(idx);
                t.name += (t.name.empty() ? "" : "*") + n;
            }
            if (!termNames.insert(t.name).second)
                return fail(es.line, "MODEL: the term \"" + t.name + "\" appears twice in the equation for \"" + es.outcome
                                         + "\".");
            eq.terms.push_back(t);
        }
        for (const Equation& other : given)
            if (other.outcome == eq.outcome)
                return fail(es.line, "MODEL: \"" + es.outcome + "\" has a second equation; give each outcome one equation.");
        given.push_back(eq);
    }

    // The missingness models: a probit regression of the indicator on the
    // variable itself and the listed predictors.
    std::vector<Equation> dropouts;
    for (std::size_t k = 0; k < syntaxSpec.dropout.size(); ++k) {
        const EquationSpec& es = syntaxSpec.dropout[k];
        Equation eq;
        eq.outcome = dropoutIndicators[k];
        eq.dropoutOf = input.indexOf(es.outcome);
        bool inModel = false;
        for (const Equation& e : given) {
            inModel = inModel || e.outcome == eq.dropoutOf;
            for (const Term& t : e.terms)
                inModel = inModel || std::find(t.vars.begin(), t.vars.end(), eq.dropoutOf) != t.vars.end();
        }
        if (!inModel)
            return fail(es.line, "DROPOUT: " + quoted(es.outcome) + " is not a variable of MODEL; a missingness model "
                                 "is for a variable the model uses.");
        eq.terms.push_back({{eq.dropoutOf}, es.outcome});
        std::set<std::string> termNames{es.outcome};
        for (const TermSpec& ts : es.terms) {
            Term t;
            for (const std::string& name : ts.names) {
                int idx;
                if (!lookup(name, es.line, "DROPOUT", idx))
                    return false;
                if (static_cast<std::size_t>(idx) >= fileData.names.size())
                    return fail(es.line, "DROPOUT: " + quoted(name) + " is a missingness indicator; it cannot predict.");
                t.vars.push_back(idx);
                t.name += (t.name.empty() ? "" : "*") + name;
            }
            if (termNames.insert(t.name).second) // y itself is always there
                eq.terms.push_back(t);
        }
        dropouts.push_back(eq);
    }

    const std::size_t n = input.rows();
    std::vector<std::size_t> missing(input.names.size());
    for (std::size_t v = 0; v < input.names.size(); ++v)
        missing[v] = missingCount(input.columns[v]);

    for (const std::string& name : syntaxSpec.fixed) {
        int idx;
        if (!lookup(name, syntaxSpec.fixedLine, "FIXED", idx))
            return false;
        if (missing[idx] > 0)
            return fail(syntaxSpec.fixedLine, "FIXED: \"" + name + "\" has " + std::to_string(missing[idx])
                                            + " missing values; a fixed predictor must be complete.");
        for (const Equation& e : given)
            if (e.outcome == idx)
                return fail(syntaxSpec.fixedLine, "FIXED: \"" + name + "\" is the outcome of an equation and cannot be fixed.");
    }

    if (!categorise(syntaxSpec, input, model, error))
        return false;
    for (const auto& [variable, column] : indicators) {
        Categorical& c = model.categorical[static_cast<std::size_t>(column)];
        c.kind = Categorical::Ordinal; // a binary probit outcome
        c.codes = c.levels = {0.0, 1.0};
    }

    // Grand-mean centring at the mean of the observed values.
    model.centres.assign(input.names.size(), 0.0);
    for (const std::string& name : syntaxSpec.center) {
        int idx;
        if (!lookup(name, syntaxSpec.centerLine, "CENTER", idx))
            return false;
        double sum = 0.0;
        std::size_t k = 0;
        for (double v : input.columns[idx])
            if (!std::isnan(v)) {
                sum += v;
                ++k;
            }
        if (k == 0)
            continue;
        if (model.categorical[static_cast<std::size_t>(idx)].kind == Categorical::Nominal)
            return fail(syntaxSpec.centerLine, "CENTER: \"" + name + "\" is nominal; its categories have no mean to centre at.");
        model.centres[idx] = sum / static_cast<double>(k);
        for (double& v : model.data.columns[idx])
            v -= model.centres[idx];
    }

    // Predictors in order of first appearance. A variable that predicts
    // only its own missingness indicator is not reported as a predictor,
    // but the automatic models may condition on it.
    std::vector<int> predictors, reportedPredictors;
    for (const Equation& e : given)
        for (const Term& t : e.terms)
            for (int v : t.vars) {
                if (!contains(predictors, v))
                    predictors.push_back(v);
                if (!contains(reportedPredictors, v))
                    reportedPredictors.push_back(v);
            }
    for (const Equation& e : dropouts)
        for (const Term& t : e.terms)
            for (int v : t.vars) {
                if (!contains(predictors, v))
                    predictors.push_back(v);
                if (v != e.dropoutOf && !contains(reportedPredictors, v))
                    reportedPredictors.push_back(v);
            }
    auto hasEquation = [&](int v) {
        for (const Equation& e : given)
            if (e.outcome == v)
                return true;
        return false;
    };

    // The automatic model of an incomplete predictor conditions on every
    // other predictor that does not itself depend on it: complete ones,
    // with or without an equation of their own, and incomplete ones earlier
    // in the sequence. Leaving any out would assume a conditional
    // independence that nothing in the data supports, and bias the outcome
    // model's estimates.
    std::map<int, std::vector<int>> parents; // outcome -> its predictors
    auto addParents = [&](const Equation& e) {
        for (const Term& t : e.terms)
            for (int u : t.vars)
                if (!contains(parents[e.outcome], u))
                    parents[e.outcome].push_back(u);
    };
    for (const Equation& e : given)
        addParents(e);
    for (const Equation& e : dropouts)
        addParents(e);
    // Whether `from` depends on `on` through a chain of equations.
    std::function<bool(int, int, std::set<int>&)> dependsOn = [&](int from, int on, std::set<int>& seen) {
        if (!seen.insert(from).second)
            return false;
        for (int u : parents[from])
            if (u == on || dependsOn(u, on, seen))
                return true;
        return false;
    };
    std::vector<Equation> automatic;
    std::vector<int> modelledSoFar;
    for (int v : predictors) {
        if (missing[v] == 0 || hasEquation(v))
            continue;
        Equation eq;
        eq.outcome = v;
        eq.automatic = true;
        eq.predictorModel = true;
        for (int c : predictors) {
            if (c == v)
                continue;
            const bool earlierAutomatic = contains(modelledSoFar, c);
            const bool candidate = missing[c] == 0 || earlierAutomatic || hasEquation(c);
            std::set<int> seen;
            if (candidate && !dependsOn(c, v, seen))
                eq.terms.push_back({{c}, input.names[c]});
        }
        // Under a pattern-mixture model the predictors of the outcome may
        // differ between its patterns too: that difference is estimable
        // (the predictor is observed in both), so it is modelled.
        if (patternIndicator >= 0)
            for (const Equation& e : given)
                if (e.outcome == input.indexOf(syntaxSpec.pattern.variable))
                    for (const Term& t : e.terms)
                        if (t.vars.size() == 1 && t.vars.front() == v) {
                            eq.terms.push_back({{patternIndicator}, input.names[static_cast<std::size_t>(patternIndicator)]});
                            break;
                        }
        modelledSoFar.push_back(v);
        addParents(eq);
        automatic.push_back(eq);
    }

    for (Equation& e : given)
        e.predictorModel = contains(reportedPredictors, e.outcome);
    for (const Equation& e : given)
        if (!e.predictorModel)
            model.equations.push_back(e);
    for (const Equation& e : given)
        if (e.predictorModel)
            model.equations.push_back(e);
    for (const Equation& e : automatic)
        model.equations.push_back(e);
    for (const Equation& e : dropouts)
        model.equations.push_back(e);

    // The equations must factor a joint distribution: no variable may
    // depend on itself through a chain of equations.
    {
        std::map<int, const Equation*> byOutcome;
        for (const Equation& e : model.equations)
            byOutcome[e.outcome] = &e;
        std::map<int, int> state; // 1 visiting, 2 done
        std::function<bool(int)> cyclic = [&](int v) {
            if (state[v] == 1)
                return true;
            if (state[v] == 2)
                return false;
            state[v] = 1;
            const auto it = byOutcome.find(v);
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
            if (cyclic(input.indexOf(es.outcome)))
                return fail(es.line, "MODEL: the equations form a loop through \"" + es.outcome
                                         + "\"; a variable cannot predict itself through other equations.");
        }
    }

    if (!expandCategorical(syntaxSpec, model, error))
        return false;

    model.dropoutEquation.assign(input.names.size(), -1);
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].dropoutOf >= 0)
            model.dropoutEquation[static_cast<std::size_t>(model.equations[e].dropoutOf)] = static_cast<int>(e);

    if (patternIndicator >= 0) {
        // The pattern's intercept and named slopes are the observed cases'
        // plus the user's shifts; the other slopes are the same in both
        // patterns.
        const PatternSpec& ps = syntaxSpec.pattern;
        const int y = input.indexOf(ps.variable);
        Equation* own = nullptr;
        for (Equation& e : model.equations)
            if (e.outcome == y && !e.automatic)
                own = &e;
        if (!own)
            return fail(ps.line, "MISIND: " + quoted(ps.variable) + " has no equation in MODEL; the pattern-mixture model "
                                 "shifts the regression of an incomplete outcome.");
        for (const Equation& e : model.equations)
            for (const Term& t : e.terms)
                if (model.holds(t, y))
                    return fail(ps.line, "MISIND: " + quoted(ps.variable) + " predicts \""
                                             + input.names[static_cast<std::size_t>(e.outcome)]
                                             + "\"; a pattern-mixture model of a variable that predicts others is not "
                                               "supported yet (a selection model, DROPOUT, is).");
        own->pattern = patternIndicator;
        own->patternShift.assign(static_cast<std::size_t>(own->columns()), 0.0);
        own->patternShift[0] = ps.intercept;
        for (std::size_t k = 0; k < ps.slopes.size(); ++k) {
            const auto& [term, shift] = ps.slopes[k];
            std::size_t t = 0;
            while (t < own->terms.size() && own->terms[t].name != term)
                ++t;
            if (t == own->terms.size())
                return fail(ps.slopeLines[k], "MISIND: " + quoted(term) + " is not a predictor of \"" + ps.variable
                                                  + "\" in MODEL, so its slope cannot be shifted.");
            own->patternShift[t + 1] = shift;
        }
        if (!contains(model.modelVariables, patternIndicator))
            model.modelVariables.push_back(patternIndicator);
    }

    for (const Equation& e : model.equations)
        if (!contains(model.modelVariables, e.outcome))
            model.modelVariables.push_back(e.outcome);
    for (int v : predictors)
        if (!contains(model.modelVariables, v))
            model.modelVariables.push_back(v);
    std::sort(model.modelVariables.begin(), model.modelVariables.end());
    for (int v : model.modelVariables) {
        if (missing[v] == n && !syntaxSpec.latent.isAdded(input.names[v]))
            return fail(syntaxSpec.modelLine, "MODEL: \"" + input.names[v] + "\" has no observed values.");
        if (missing[v] > 0)
            model.incompleteVariables.push_back(v);
    }
    for (const Equation& e : model.equations) {
        // An outcome that predicts nothing is fitted on its observed rows.
        const std::size_t cases = model.deferred(e.outcome) ? n - missing[static_cast<std::size_t>(e.outcome)] : n;
        if (cases <= static_cast<std::size_t>(e.columns()) + 2)
            return fail(syntaxSpec.modelLine, "MODEL: " + std::to_string(cases) + " cases are too few for the "
                                            + std::to_string(e.columns()) + " coefficients of the equation for \""
                                            + input.names[e.outcome] + "\".");
        if (!e.predictorModel && e.dropoutOf < 0 && !contains(model.outcomes, e.outcome))
            model.outcomes.push_back(e.outcome);
    }
    for (int v : reportedPredictors)
        (missing[v] > 0 ? model.missingPredictors : model.completePredictors).push_back(v);

    // Parameters in the order they are recorded, reported and labelled.
    for (std::size_t ei = 0; ei < model.equations.size(); ++ei) {
        const Equation& e = model.equations[ei];
        const std::string y = equationOutcomeName(model, e);
        const int eq = static_cast<int>(ei);
        if (e.dropoutOf >= 0) {
            // P(missing) = Phi(b0 + b1 y + ...): the cut point reported as the intercept.
            model.parameters.push_back({ParameterInfo::Coefficient, eq, 0, y, "Beta", "Intercept"});
            for (std::size_t t = 0; t < e.terms.size(); ++t)
                model.parameters.push_back({ParameterInfo::Coefficient, eq, static_cast<int>(t) + 1, y, "Beta", e.terms[t].name});
            continue;
        }
        if (e.link == Equation::Probit) {
            // The latent response has no intercept of its own: the
            // thresholds carry its location.
            const int k = model.categorical[static_cast<std::size_t>(e.outcome)].count();
            for (int j = 1; j < k; ++j)
                model.parameters.push_back({ParameterInfo::Threshold, eq, j, y, "Threshold", "Th " + std::to_string(j)});
        } else {
            model.parameters.push_back({ParameterInfo::Coefficient, eq, 0, y, "Beta", "Intercept"});
        }
        for (std::size_t t = 0; t < e.terms.size(); ++t)
            model.parameters.push_back({ParameterInfo::Coefficient, eq, static_cast<int>(t) + 1, y, "Beta", e.terms[t].name});
        if (e.link == Equation::Normal)
            model.parameters.push_back({ParameterInfo::ResidualVariance, eq, 0, y, "Variance", "Residual Var."});
        if (e.link == Equation::Logit)
            for (std::size_t t = 0; t < e.terms.size(); ++t)
                model.parameters.push_back(
                    {ParameterInfo::OddsRatio, eq, static_cast<int>(t) + 1, y, "Odds Ratio", e.terms[t].name});
        for (std::size_t t = 0; t < e.terms.size(); ++t)
            model.parameters.push_back(
                {ParameterInfo::Standardized, eq, static_cast<int>(t) + 1, y, "Standardized Beta", e.terms[t].name});
        if (!e.terms.empty())
            model.parameters.push_back({ParameterInfo::RSquared, eq, 0, y, "R2", "Coefficients"});
        if (e.pattern >= 0)
            for (int c = 0; c < e.columns(); ++c)
                model.parameters.push_back({ParameterInfo::PatternAverage, eq, c, y + ".marginal", "Beta",
                                            c == 0 ? std::string("Intercept") : e.terms[static_cast<std::size_t>(c - 1)].name});
    }

    // A pattern-mixture shift moves the missing cases' values by at most its size times
    // its column's largest value. More than a million times the observed spread of the
    // outcome is no sensitivity analysis but a slip (1e300 overflows every sum after it).
    auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", v);
        return std::string(text);
    };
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
        for (double v : y)
            if (!std::isnan(v))
                squares += (v - sum / k) * (v - sum / k);
        const double sd = k > 1 ? std::sqrt(squares / (k - 1)) : 0.0;
        const double limit = 1e6 * (sd > 0.0 ? sd : 1.0);
        const std::string& name = input.names[static_cast<std::size_t>(e.outcome)];
        for (int c = 0; c < e.columns(); ++c) {
            const double shift = e.patternShift[static_cast<std::size_t>(c)];
            double largest = c == 0 ? 1.0 : 0.0;
            for (std::size_t i = 0; c > 0 && i < y.size(); ++i) {
                double x = 1.0;
                for (int v : e.terms[static_cast<std::size_t>(c - 1)].vars)
                    x *= model.values[static_cast<std::size_t>(v)][i];
                if (std::isfinite(x))
                    largest = std::max(largest, std::fabs(x));
            }
            if (!(std::fabs(shift) * largest <= limit)) {
                const std::string what = c == 0 ? std::string("the intercept")
                                                : "the slope of " + quoted(e.terms[static_cast<std::size_t>(c - 1)].name);
                const int line = c == 0 ? syntaxSpec.pattern.line : [&] {
                    for (std::size_t k2 = 0; k2 < syntaxSpec.pattern.slopes.size(); ++k2)
                        if (syntaxSpec.pattern.slopes[k2].first == e.terms[static_cast<std::size_t>(c - 1)].name)
                            return syntaxSpec.pattern.slopeLines[k2];
                    return syntaxSpec.pattern.line;
                }();
                return fail(line, "MISIND: the shift " + number(shift) + " of " + what + " moves the missing cases of "
                                      + quoted(name) + " by up to " + number(std::fabs(shift) * largest)
                                      + ", over a million times the standard deviation of its observed values ("
                                      + number(sd) + "); give the shift in " + quoted(name) + "'s units.");
            }
        }
    }
    return applyConstraints(syntaxSpec, model, error);
}

} // namespace zarvo

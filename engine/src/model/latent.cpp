/*
 * Turns the latent variables of a syntax into ordinary incomplete variables and hands the result
 * to buildModel. The syntax and data are copied; the copies gain the equations that FACTOR implies
 * and one all-NaN column per latent variable, after checks on names, clusters, identification and
 * loops. Control comes from buildModel and goes back into it with latent.added filled, so that the
 * second pass takes the ordinary route. What needs built equations follows that call: the indices
 * in model.latent, fixed intercepts, unit residual variances and covariance parameters.
 * exogenousLatent and isLatentVariable read model.latent, so they find nothing until it is filled.
 */
#include "model/latent.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

// A product such as x*F has two names and does not match, so it is not taken for a loading of F or
// for a repeat of FACTOR's own term.
bool termIs(const TermSpec& term, const std::string& name)
{
    return term.names.size() == 1 && term.names.front() == name;
}

} // namespace

// Gives an index into model.equations, not a variable index. It is -1 when no equation has this
// outcome, so test it before using it as a subscript; with several matches the first wins.
int equationOf(const Model& model, int variable)
{
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].outcome == variable)
            return static_cast<int>(e);
    return -1;
}

// Suppose latent variable 7 is regressed on 8, 8 on nothing and 9 on an observed variable. The
// first pass rejects 7 and takes 8, the second takes 7, and the third adds nothing and ends the
// loop with {7, 8}. Another pass needs an addition and no variable is added twice, so the search
// must end.
std::vector<int> exogenousLatent(const Model& model)
{
    std::vector<int> out;
    // Grown until no more qualify: an equation may hold a latent variable that
    // qualifies only later in the list.
    for (bool grown = true; grown;) {
        grown = false;
        for (int v : model.latent) {
            if (std::find(out.begin(), out.end(), v) != out.end())
                continue;
            const int e = equationOf(model, v);
            if (e < 0)
                continue;
            // An equation without terms leaves this true, which is how the first members get in. A
            // product term or an observed predictor rules the variable out.
            bool only = true;
            for (const Term& t : model.equations[static_cast<std::size_t>(e)].terms)
                only = only && t.vars.size() == 1 && std::find(out.begin(), out.end(), t.vars.front()) != out.end();
            if (only) {
                out.push_back(v);
                grown = true;
            }
        }
    }
    // The order of discovery depends on the equations. Sorting by variable index gives
    // buildLatentModel a fixed order of pairs, with the larger index first in each.
    std::sort(out.begin(), out.end());
    return out;
}

bool isLatentVariable(const Model& model, int variable)
{
    return std::find(model.latent.begin(), model.latent.end(), variable) != model.latent.end();
}

// The inputs stay as they are, and a false return comes with a message in error. Up to the
// buildModel call a failure leaves model untouched, but a failure after it leaves model filled, so
// callers must go by the return value.
bool buildLatentModel(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    const LatentSpec& ls = syntaxSpec.latent;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };
    // names and lines run in parallel, LATENT's entries first and PHANTOM's after them. The
    // position alone tells the two apart: with 2 latent variables and 1 phantom, k = 2 is the
    // phantom. Both command and the identification loop further down rest on this order.
    std::vector<std::string> names = ls.latent;
    std::vector<int> lines = ls.latentLines;
    names.insert(names.end(), ls.phantom.begin(), ls.phantom.end());
    lines.insert(lines.end(), ls.phantomLines.begin(), ls.phantomLines.end());
    auto command = [&](std::size_t k) {
        if (k >= ls.latent.size())
            return std::string("PHANTOM");
        for (const FactorSpec& f : ls.factors)
            if (f.name == names[k])
                return std::string("FACTOR");
        return std::string("LATENT");
    };
    for (std::size_t k = 0; k < names.size(); ++k)
        if (data.indexOf(names[k]) >= 0)
            return fail(lines[k], command(k) + ": " + quoted(names[k]) + " is a variable of the data; a latent "
                                      "variable is never observed, so give it a name of its own.");

    // FACTOR's indicators are regressed on their factor: the factor joins the
    // indicator's equation in MODEL, or makes one.
    SyntaxSpec expanded = syntaxSpec;
    std::vector<std::string> unitScale; // latent variables whose residual variance is 1
    // FACTOR's equations come first, in its order: the measurement model, then the paths.
    std::size_t made = 0;
    for (const FactorSpec& f : ls.factors) {
        if (f.indicators.size() < 2 && !ls.unitVariance)
            return fail(f.line, "FACTOR: " + quoted(f.name) + " has one indicator; with its loading fixed at 1 its "
                                "variance and the indicator's residual variance cannot be told apart. Give it two "
                                "or more indicators.");
        for (const std::string& y : f.indicators) {
            if (ls.isLatent(y))
                return fail(f.line, "FACTOR: the indicator " + quoted(y) + " of " + quoted(f.name)
                                        + " is a latent variable itself; regress it on " + quoted(f.name)
                                        + " in MODEL instead (\"" + y + " ~ " + f.name + ";\").");
            if (data.indexOf(y) < 0)
                return fail(f.line, "FACTOR: the indicator " + quoted(y) + " of " + quoted(f.name)
                                        + " is not a variable of the data.");
            // An indicator that already has an equation, from MODEL or an earlier factor, keeps
            // its place and gains a term, so an indicator of two factors has one equation. A new
            // one goes to position made. If F has y1 and y2, G has y3, and y2 is already in MODEL,
            // the order becomes y1, y3, then MODEL's equations.
            auto it = std::find_if(expanded.equations.begin(), expanded.equations.end(),
                                   [&](const EquationSpec& e) { return e.outcome == y; });
            if (it == expanded.equations.end()) {
                EquationSpec e;
                e.outcome = y;
                e.line = f.line;
                // insert can move the whole vector, so the iterator must be taken from its result
                // before terms are added through it.
                it = expanded.equations.insert(expanded.equations.begin() + static_cast<std::ptrdiff_t>(made++), e);
            }
            for (const TermSpec& t : it->terms)
                if (termIs(t, f.name))
                    return fail(it->line, "MODEL: " + quoted(y) + " is regressed on " + quoted(f.name)
                                              + " here and by FACTOR on line " + std::to_string(f.line)
                                              + "; give it once.");
            // The loading starts out free; whether it becomes the marker is settled once the
            // equations of all factors are in place.
            TermSpec t;
            t.names = {f.name};
            it->terms.push_back(t);
        }
    }

    // With clusters a latent variable is a factor at level 1 of continuous indicators,
    // each indicator's equation with its level-2 random intercept (as any level-1
    // outcome's); the rest is refused until its steps exist.
    if (!syntaxSpec.clusterIds.empty()) {
        auto unsupported = [&](int line, const std::string& what) {
            return fail(line, what + " is not supported with CLUSTERID yet: a latent variable with clusters is a "
                                     "level-1 factor of continuous indicators, each with its level-2 random intercept.");
        };
        if (syntaxSpec.clusterIds.size() > 1)
            return unsupported(syntaxSpec.clusterLine, "CLUSTERID: a latent variable in a model of three levels");
        if (!ls.phantom.empty())
            return unsupported(ls.phantomLines.front(), "PHANTOM: a latent variable without indicators");
        if (ls.unitVariance)
            return unsupported(ls.scaleLine, "\"scale = variance\"");
        auto listed = [&](const std::string& y) {
            for (const std::vector<std::string>* list :
                 {&expanded.ordinal, &expanded.logistic, &expanded.nominal, &expanded.count})
                if (std::find(list->begin(), list->end(), y) != list->end())
                    return true;
            return false;
        };
        // This goes through the expanded syntax, so FACTOR's equations are held to the same limits
        // as those written in MODEL.
        for (const EquationSpec& e : expanded.equations) {
            bool holds = false;
            for (const TermSpec& t : e.terms)
                for (const std::string& u : t.names)
                    if (ls.isLatent(u)) {
                        holds = true;
                        // Products of observed variables pass, because the size is tested only for
                        // a term that holds a latent variable.
                        if (t.names.size() > 1)
                            return unsupported(e.line, "MODEL: a product of the latent variable " + quoted(u));
                    }
            for (const std::string& u : e.randomSlopes)
                if (ls.isLatent(u))
                    return unsupported(e.line, "MODEL: a random slope of the latent variable " + quoted(u));
            if (holds && listed(e.outcome))
                return unsupported(e.line, "the categorical or count variable " + quoted(e.outcome)
                                               + " regressed on a latent variable");
        }
    }

    // Every latent variable enters an equation; one that is not a phantom is
    // measured: two or more variables are regressed on it, and unless the user
    // fixed one of its loadings the first of them has a loading of 1.
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        // Pointers to equations with the index of a term in each. They stay valid because nothing
        // is added to or removed from the equations or their terms while this loop runs.
        std::vector<std::pair<EquationSpec*, std::size_t>> loadings;
        bool inEquation = false, fixedOne = false;
        for (EquationSpec& e : expanded.equations) {
            inEquation = inEquation || e.outcome == name;
            for (std::size_t t = 0; t < e.terms.size(); ++t) {
                // A product is enough to be in an equation but is not a loading. If F appears only
                // in x*F, it passes the check for an equation and then fails the one for
                // indicators, unless it is a phantom.
                if (std::find(e.terms[t].names.begin(), e.terms[t].names.end(), name) != e.terms[t].names.end())
                    inEquation = true;
                if (termIs(e.terms[t], name)) {
                    loadings.push_back({&e, t});
                    fixedOne = fixedOne || e.terms[t].fixed;
                }
            }
        }
        if (!inEquation)
            return fail(lines[k], command(k) + ": the latent variable " + quoted(name)
                                      + " is in no equation of MODEL; regress its indicators on it (\"y1 ~ " + name
                                      + ";\") or use FACTOR.");
        if (k >= ls.latent.size())
            continue; // a phantom: identified by the user's equations
        // A factor's indicators are FACTOR's; a regression of an outcome on it is a path.
        for (const FactorSpec& f : ls.factors)
            if (f.name == name)
                loadings.erase(std::remove_if(loadings.begin(), loadings.end(),
                                              [&](const auto& l) {
                                                  // Without this filter, y3 ~ F in MODEL could supply
                                                  // the marker of a factor measured by y1 and y2, for
                                                  // instance when both of those are categorical.
                                                  return std::find(f.indicators.begin(), f.indicators.end(),
                                                                   l.first->outcome)
                                                         == f.indicators.end();
                                              }),
                               loadings.end());
        if (loadings.size() < 2 && !fixedOne)
            return fail(lines[k], command(k) + ": " + quoted(name) + " has "
                                      + (loadings.empty() ? std::string("no indicator") : "one indicator")
                                      + "; a latent variable needs two or more variables regressed on it to be "
                                        "identified (or declare it PHANTOM and fix its equations yourself).");
        // The user's fixed coefficient already sets the scale; a marker or a unit variance on top
        // of it would constrain the model twice.
        if (fixedOne)
            continue;
        // The marker is the first continuous indicator: a categorical one's coefficients
        // are drawn unconstrained with its thresholds. Without one (or with "scale =
        // variance") the latent variable's residual variance is 1 instead.
        auto categorical = [&](const std::string& y) {
            for (const std::vector<std::string>* list : {&expanded.ordinal, &expanded.logistic, &expanded.nominal})
                if (std::find(list->begin(), list->end(), y) != list->end())
                    return true;
            return false;
        };
        // First means first in equation order, which can differ from FACTOR's order. If y1 has an
        // equation in MODEL and y2 has none, y2's new equation is inserted ahead of y1's and y2
        // becomes the marker.
        TermSpec* marker = nullptr;
        for (const auto& [e, t] : loadings)
            if (!marker && !categorical(e->outcome))
                marker = &e->terms[t];
        // One of the two scales is set here, not both. The second is kept as a name, since the
        // built equation that takes the flag does not exist until buildModel has returned.
        if (marker && !ls.unitVariance) {
            marker->fixed = true;
            marker->value = 1.0;
        } else {
            unitScale.push_back(name);
        }
    }

    // A loop of regressions, named at the first equation on it (the builder's own check
    // would name the first equation that reaches a loop, such as an indicator).
    for (const EquationSpec& start : expanded.equations) {
        // Walks from the outcome to its predictors and on through their equations until it meets
        // the outcome again. With y ~ a, a ~ b and b ~ a, the walk from y meets a and b but not y,
        // so the error names the equation of a or b instead. The seen list keeps that walk from
        // circling forever.
        std::vector<std::string> todo{start.outcome}, seen;
        bool loop = false;
        while (!todo.empty() && !loop) {
            const std::string v = todo.back();
            todo.pop_back();
            for (const EquationSpec& e : expanded.equations)
                if (e.outcome == v)
                    for (const TermSpec& t : e.terms)
                        for (const std::string& u : t.names) {
                            loop = loop || u == start.outcome;
                            if (std::find(seen.begin(), seen.end(), u) == seen.end()) {
                                seen.push_back(u);
                                todo.push_back(u);
                            }
                        }
        }
        if (loop)
            return fail(start.line, "MODEL: the equations form a loop through " + quoted(start.outcome)
                                        + "; a variable cannot predict itself through other equations.");
    }

    // The new columns go to the end, so the indices of the data's own variables do not change.
    Dataset withLatent = data;
    for (const std::string& name : names) {
        withLatent.names.push_back(name);
        withLatent.columns.push_back(std::vector<double>(data.rows(), std::numeric_limits<double>::quiet_NaN()));
    }
    // buildModel sends a syntax with latent variables here while latent.added is empty. Without
    // this line the two functions would call each other without end.
    expanded.latent.added = names;
    if (!buildModel(expanded, withLatent, model, error))
        return false;
    // The indices come from withLatent but are used on model, so the build has to keep these
    // columns in the places they had. This must follow the call, because buildModel's single-level
    // path starts from an empty Model.
    for (const std::string& name : names)
        model.latent.push_back(withLatent.indexOf(name));

    // Each latent variable's mean is 0: the intercept of its equation (the user's or
    // the automatic model's) is fixed there.
    for (Equation& e : model.equations) {
        if (!isLatentVariable(model, e.outcome))
            continue;
        // Both arrays have one entry per column: 0 is the intercept and t + 1 is term t. NaN in
        // fixedValue means free and a negative first index in tiedTo means untied. They need their
        // full size before entry 0 can be read or set.
        if (!e.constrained()) {
            e.fixedValue.assign(static_cast<std::size_t>(e.columns()), std::numeric_limits<double>::quiet_NaN());
            e.tiedTo.assign(static_cast<std::size_t>(e.columns()), {-1, -1});
        }
        // An intercept that the user fixed or tied to another coefficient is left alone.
        if (std::isnan(e.fixedValue[0]) && e.tiedTo[0].first < 0)
            e.fixedValue[0] = 0.0;
        const std::string& name = model.data.names[static_cast<std::size_t>(e.outcome)];
        if (std::find(unitScale.begin(), unitScale.end(), name) == unitScale.end())
            continue;
        e.unitResidual = true;
        for (int c = 0; c < e.columns(); ++c)
            if ((c > 0 && !std::isnan(e.fixedValue[static_cast<std::size_t>(c)])) || e.tiedTo[static_cast<std::size_t>(c)].first >= 0
                || (c == 0 && e.fixedValue[0] != 0.0))
                return fail(syntaxSpec.modelLine, "MODEL: the equation of the latent variable " + quoted(name)
                                                      + " has fixed or equal coefficients, but its scale is its "
                                                        "residual variance of 1; constrain a loading instead.");
    }

    // The exogenous latent variables' variances and covariances, recorded after the
    // equations' parameters.
    const std::vector<int> exogenous = exogenousLatent(model);
    // Takes the lower triangle with its diagonal, k(k + 1)/2 entries for k variables: 7 and 9 give
    // (7,7), (9,7) and (9,9). An entry with a equal to b is a variance, though it carries the same
    // label.
    for (std::size_t i = 0; i < exogenous.size(); ++i)
        for (std::size_t j = 0; j <= i; ++j) {
            ParameterInfo p;
            p.kind = ParameterInfo::Covariance;
            p.source = ParameterInfo::LatentCovariance;
            p.equation = equationOf(model, exogenous[i]);
            p.a = exogenous[i];
            p.b = exogenous[j];
            p.outcome = withLatent.names[static_cast<std::size_t>(p.a)];
            p.label = "Covariance";
            p.detail = withLatent.names[static_cast<std::size_t>(p.b)];
            model.parameters.push_back(p);
        }
    return true;
}

} // namespace zarvo

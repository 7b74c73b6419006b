#include "model/model.h"
#include "model/weights.h"

#include "model/categories.h"
#include "model/constraints.h"
#include "model/model_parts.h"
#include "model/fcs.h"
#include "model/counts.h"
#include "model/latent.h"
#include "model/latent_mean.h"
#include "model/multilevel.h"

#include <algorithm>
#include <cmath>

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
    // term holding it twice (a square), or a Poisson outcome it predicts (no
    // working responses, its likelihood is not normal in it), makes the full
    // conditional non-normal.
    for (const Equation& e : equations)
        for (const Term& t : e.terms)
            if ((e.link == Equation::Count && e.poisson && holds(t, variable))
                || std::count_if(t.vars.begin(), t.vars.end(),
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
    // Columns after the data's variables that are incomplete (latent cluster means,
    // model/latent_mean.h) come last among the incomplete ones: their imputations are
    // the last of each set and are left out with them.
    for (int v : modelVariables)
        if (static_cast<std::size_t>(v) < originalVariables)
            m.modelVariables.push_back(v);
    for (int v : incompleteVariables)
        if (static_cast<std::size_t>(v) < originalVariables)
            m.incompleteVariables.push_back(v);
    // The lags of TIMEID are columns of the model, not of the data.
    m.modelVariables.erase(std::remove_if(m.modelVariables.begin(), m.modelVariables.end(),
                                          [&](int v) { return isLagColumn(occasions, v); }),
                           m.modelVariables.end());
    m.parameters = parameters;
    return m;
}

bool buildModel(const SyntaxSpec& written, const Dataset& fileData, Model& model, std::string& error)
{
    if (!written.latentCenter.empty() && !written.latentMeansAdded && !written.clusterIds.empty())
        return buildLatentMeanModel(written, fileData, fileData.fileName, model, error);
    if (!written.fcs.empty())
        return buildFcsModel(written, fileData, model, error);
    if (!written.latent.empty() && written.latent.added.empty())
        return buildLatentModel(written, fileData, model, error);
    if (!written.clusterIds.empty())
        return buildMultilevelModel(written, fileData, fileData.fileName, model, error);
    // A sampling weight is a predictor of every equation (model/weights.h).
    int weight = -1;
    if (!samplingWeight(written, fileData, weight, error))
        return false;
    const SyntaxSpec syntaxSpec = withSamplingWeight(written);
    model = Model();
    const std::string& file = syntaxSpec.fileName;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };
    // Missingness models add their indicators to the data: "y.missing" is 1 where y is
    // missing, 0 where it is observed.
    Dataset input = fileData;
    Indicators indicators;
    if (!addIndicators(syntaxSpec, fileData, input, indicators, error))
        return false;
    const int patternIndicator = indicators.pattern;
    model.data = input;

    // Equations as written, and the missingness models: a probit regression of the
    // indicator on the variable itself and the listed predictors.
    std::vector<Equation> given, dropouts;
    if (!readEquations(syntaxSpec, input, given, error)
        || !readDropouts(syntaxSpec, input, fileData.names.size(), given, indicators, {}, dropouts, error))
        return false;

    const std::size_t n = input.rows();
    std::vector<std::size_t> missing(input.names.size());
    for (std::size_t v = 0; v < input.names.size(); ++v)
        missing[v] = missingCount(input.columns[v]);

    if (!checkFixed(syntaxSpec, input, given, error))
        return false;

    if (!categorise(syntaxSpec, input, model, error))
        return false;
    if (!readCounts(syntaxSpec, input, model, error))
        return false;
    markIndicatorsBinary(indicators, model);
    if (!centreAtGrandMeans(syntaxSpec, model, error))
        return false;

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
    Dependencies dependencies;
    for (const Equation& e : given)
        dependencies.add(e);
    for (const Equation& e : dropouts)
        dependencies.add(e);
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
            if (candidate && !dependencies.dependsOn(c, v))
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
        dependencies.add(eq);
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

    if (!checkNoLoops(syntaxSpec, input, model.equations, error))
        return false;

    if (!expandCategorical(syntaxSpec, model, error))
        return false;

    model.dropoutEquation.assign(input.names.size(), -1);
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].dropoutOf >= 0)
            model.dropoutEquation[static_cast<std::size_t>(model.equations[e].dropoutOf)] = static_cast<int>(e);

    if (!setPatternShifts(syntaxSpec, indicators, model, error))
        return false;
    if (patternIndicator >= 0) {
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
    for (Equation& e : model.equations) {
        // An outcome that predicts nothing is fitted on its observed rows.
        e.deferredRows = model.deferred(e.outcome) && missing[static_cast<std::size_t>(e.outcome)] > 0;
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
    if (!countEquations(syntaxSpec, model, error))
        return false;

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
        if (e.link == Equation::Count) {
            addCountParameters(model, eq);
            continue;
        }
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

    if (!checkPatternShifts(syntaxSpec, model, error))
        return false;
    return applyConstraints(syntaxSpec, model, error);
}

} // namespace zarvo

/*
 * Rewrites a syntax with latent-centred predictors as a plain multilevel one, has
 * buildMultilevelModel build it, then relabels the result. For each predictor x, the copied syntax
 * gains an x#1 term beside x wherever x predicts, an equation for x and one for x#1, and the
 * copied data gains an all-NaN column. The level check and the relabelling come last because they
 * need the levels, column positions and parameters of the built model.
 */
#include "model/latent_mean.h"
#include "model/multilevel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

// The same name is used to add the column and to look it up again after the build, so both must
// come from here.
std::string latentMeanName(const std::string& predictor)
{
    return predictor + "#1";
}

// Messages from this function's own checks point at the CENTER line. A false return can come after
// the model is built, when a predictor turns out to be constant within clusters, so model must not
// be used then.
bool buildLatentMeanModel(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::string& dataPath, Model& model,
                          std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    const int line = syntaxSpec.centerLine;
    auto fail = [&](const std::string& message) {
        error = errorText(file, line, "CENTER: " + message);
        return false;
    };
    auto listed = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (!syntaxSpec.fcs.empty())
        return fail("FCS with CLUSTERID models every cluster mean as a latent variable itself; leave CENTER out.");
    if (!syntaxSpec.dropout.empty() || !syntaxSpec.pattern.variable.empty())
        return fail("latent centring with a missingness model (DROPOUT, MISIND) is not supported yet.");
    if (!syntaxSpec.latent.empty())
        return fail("latent centring beside latent variables (LATENT, FACTOR, PHANTOM) is not supported yet.");
    if (!syntaxSpec.timeId.empty())
        return fail("latent centring with TIMEID is not supported yet.");
    SyntaxSpec expanded = syntaxSpec;
    Dataset withMeans = data;
    for (std::size_t k = 0; k < syntaxSpec.latentCenter.size(); ++k) {
        const std::string& x = syntaxSpec.latentCenter[k];
        const std::string mean = latentMeanName(x);
        if (data.indexOf(x) < 0)
            return fail(quoted(x) + " is not a variable of the data.");
        // Searches the entries before position k; finding nothing gives the end of that range. For
        // {a, b, a}, k = 2 finds a at position 0 and fails, while k = 0 searches an empty range
        // and passes.
        if (std::find(syntaxSpec.latentCenter.begin(), syntaxSpec.latentCenter.begin() + static_cast<std::ptrdiff_t>(k), x)
            != syntaxSpec.latentCenter.begin() + static_cast<std::ptrdiff_t>(k))
            return fail(quoted(x) + " is given twice.");
        if (listed(syntaxSpec.center, x) || listed(syntaxSpec.groupCenter, x))
            return fail(quoted(x) + " is centred twice (latent and " + (listed(syntaxSpec.center, x) ? "grandmean" : "groupmean")
                        + ").");
        for (const std::vector<std::string>* list :
             {&syntaxSpec.ordinal, &syntaxSpec.logistic, &syntaxSpec.nominal, &syntaxSpec.count})
            if (listed(*list, x))
                return fail(quoted(x) + " is categorical or a count; latent centring is for a continuous predictor, "
                            "whose cluster mean is normal.");
        if (data.indexOf(mean) >= 0)
            return fail("the data has a variable " + quoted(mean) + ", the name of " + quoted(x)
                        + "'s latent cluster mean; rename it.");
        bool predicts = false;
        // By now the list also holds the equations added for earlier predictors. They name just
        // that predictor and its mean, so they do not match x.
        for (EquationSpec& e : expanded.equations) {
            if (e.outcome == x)
                return fail(quoted(x) + " has an equation of its own in MODEL (line " + std::to_string(e.line)
                            + "); a latent-centred predictor's model is its cluster mean and its deviation from it. "
                              "Regress " + quoted(x) + " on nothing, or centre it at the observed cluster means "
                              "(groupmean).");
            if (listed(e.randomSlopes, x))
                return fail(quoted(x) + " has a random slope in the equation of " + quoted(e.outcome) + " (line "
                            + std::to_string(e.line) + "); a random slope of the deviation from a latent mean is not "
                            "supported.");
            // With products refused first, a term found by the next loop is x alone.
            for (const TermSpec& term : e.terms)
                if (term.names.size() > 1 && listed(term.names, x))
                    return fail(quoted(x) + " is in the product " + quoted(term.names.front() + "*...") + " on line "
                                + std::to_string(e.line) + "; products of a latent-centred predictor are not "
                                "supported.");
            // y ~ w x z becomes y ~ w x x#1 z, with a free coefficient for x#1. The insertion
            // shifts the later terms and the loop stops at once, so an equation gets one x#1.
            for (std::size_t t = 0; t < e.terms.size(); ++t) {
                if (!listed(e.terms[t].names, x))
                    continue;
                TermSpec between;
                between.names = {mean};
                e.terms.insert(e.terms.begin() + static_cast<std::ptrdiff_t>(t) + 1, between);
                predicts = true;
                break;
            }
        }
        if (!predicts)
            return fail(quoted(x) + " predicts no outcome of MODEL; latent centring is for a predictor.");
        // x = 0 + 1 * x#1 + e, and x#1 = gamma + u at level 2.
        EquationSpec measurement;
        // The intercept of 0 and the loading of 1 put x#1 on x's own scale. If they were free,
        // they could not be told apart from the mean and variance of x#1. Both equations are
        // appended after the loop above, since growing the vector inside it would invalidate its
        // references.
        measurement.outcome = x;
        measurement.line = line;
        measurement.intercept.fixed = true;
        measurement.intercept.value = 0.0;
        TermSpec loading;
        loading.names = {mean};
        loading.fixed = true;
        loading.value = 1.0;
        measurement.terms.push_back(loading);
        expanded.equations.push_back(measurement);
        // Without terms, this equation leaves the mean of x#1 as its intercept and has no
        // predictors.
        EquationSpec between;
        between.outcome = mean;
        between.line = line;
        expanded.equations.push_back(between);
        withMeans.names.push_back(mean);
        withMeans.columns.push_back(std::vector<double>(data.rows(), std::numeric_limits<double>::quiet_NaN()));
    }
    // buildModel sends a syntax here while this flag is unset, so setting it keeps a later pass
    // through buildModel from coming back.
    expanded.latentMeansAdded = true;
    if (!buildMultilevelModel(expanded, withMeans, dataPath, model, error))
        return false;
    // The latent means are the chains' state, not data: imputed data sets hold the
    // data's variables (an analysis of them estimates its own cluster means).
    model.originalVariables = data.names.size();

    for (const std::string& x : syntaxSpec.latentCenter) {
        const int xi = model.data.indexOf(x);
        const int mi = model.data.indexOf(latentMeanName(x));
        model.latentMeans.push_back(mi);
        // Levels are known once the model is built, which is why this test is not among the checks
        // above.
        if (model.level[static_cast<std::size_t>(xi)] != 1)
            return fail(quoted(x) + " is constant within clusters (a level-"
                        + std::to_string(std::max(2, model.level[static_cast<std::size_t>(xi)]))
                        + " variable); it has no within-cluster part to separate from its cluster mean.");
        // y's coefficients of x and x#1 are reported as those of x - x#1 (within) and
        // x#1 (between, bw + bc); x#1's own equation keeps its labels ("x#1" "Beta"
        // "Intercept" is x's grand mean, its residual variance the variance of the latent
        // means).
        for (std::size_t e = 0; e < model.equations.size(); ++e) {
            Equation& eq = model.equations[e];
            if (eq.outcome == xi)
                continue;
            // Column 0 is the intercept, hence the + 1 below: in y ~ w x x#1, x is column 2 and
            // x#1 column 3. An equation that lacks either one keeps its labels.
            int xColumn = -1, meanColumn = -1;
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                if (eq.terms[t].vars.size() == 1) {
                    if (eq.terms[t].vars[0] == xi)
                        xColumn = static_cast<int>(t) + 1;
                    else if (eq.terms[t].vars[0] == mi)
                        meanColumn = static_cast<int>(t) + 1;
                }
            if (xColumn < 0 || meanColumn < 0)
                continue;
            const std::string within = x + " - " + latentMeanName(x);
            // The label changes but the term's vars do not, so the column still holds x itself,
            // whose coefficient is already the within-cluster effect.
            eq.terms[static_cast<std::size_t>(xColumn - 1)].name = within;
            for (ParameterInfo& p : model.parameters) {
                if (p.equation != static_cast<int>(e) || p.label != "Beta" || p.source != ParameterInfo::FromKind)
                    continue;
                if (p.kind == ParameterInfo::Coefficient && p.column == xColumn)
                    p.detail = within;
                else if (p.kind == ParameterInfo::Coefficient && p.column == meanColumn) {
                    // Here a holds the column whose coefficient is added to this one. For example,
                    // 0.3 x + 0.5 x#1 equals 0.3 (x - x#1) + 0.8 x#1, so x#1 is reported with 0.8.
                    p.source = ParameterInfo::LatentBetween;
                    p.a = xColumn;
                }
            }
        }
    }
    return true;
}

} // namespace zarvo

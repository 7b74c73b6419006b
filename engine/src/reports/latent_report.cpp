/*
 * Writes the report on a model's latent variables and on how well the measurement model fits.
 * latentSection explains the identification, finds each latent variable's indicators by searching
 * the terms of the equations, tabulates the covariance parameters from their summaries, and ends
 * with the text of predictiveCheckText. That function pools the tallies gathered during sampling
 * into averages and a p-value. Both return an empty string when they have nothing to report, so
 * callers can append the result without a test.
 */
#include "reports/latent_report.h"

#include "chains/predictive_check.h"
#include "model/latent.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

// The summaries must be in the order of model.parameters, because the covariance rows pick them by
// the same index.
std::string latentSection(const Model& model, const McmcResult& result, const std::vector<ParameterSummary>& summaries)
{
    if (model.latent.empty())
        return std::string();
    std::string s = "LATENT VARIABLES:\n\n"
                    "  A latent variable is a variable missing for every case: its values are drawn at\n"
                    "  every iteration from their normal full conditional, and the variables regressed\n"
                    "  on it (its indicators) have its loadings as their coefficients. Identification:\n"
                    "  each latent variable has mean 0 (its equation's intercept is fixed at 0) and the\n"
                    "  loading of its first continuous indicator is fixed at 1, unless a loading of it\n"
                    "  is fixed in MODEL (a PHANTOM variable only by the user's equations). Without a\n"
                    "  continuous indicator, or with \"scale = variance\", its residual variance is 1\n"
                    "  instead (its variance, unless it is regressed on others). Priors as for every\n"
                    "  regression: flat on loadings and paths, p(s2) proportional to 1/s2 on residual\n"
                    "  variances; the exogenous latent variables' covariance is implied by their models,\n"
                    "  each regressed on the ones before it.\n\n";
    if (model.clustered())
        s += "  With CLUSTERID each latent variable is a factor at level 1: every indicator's\n"
             "  equation has its level-2 random intercept, as any level-1 outcome's, and the\n"
             "  latent variable has none of its own.\n\n";
    // The column fits the longest name plus two spaces and is at least 16 wide. The heading is
    // indented by 2 and the rows by 4, so the heading gets width + 2 to make the second column
    // line up.
    int width = 16;
    for (int v : model.latent)
        width = std::max(width, static_cast<int>(model.data.names[static_cast<std::size_t>(v)].size()) + 2);
    s += format("  %-*s%s\n", width + 2, "Latent variable", "Indicators (fixed loadings in parentheses)");
    for (int v : model.latent) {
        std::string indicators;
        // A variable counts as an indicator when its equation has the latent variable as a term of
        // its own; products with other variables do not count. Automatic equations between latent
        // variables are passed over, otherwise one latent variable would be listed as an indicator
        // of another, but such a regression that is not automatic is listed.
        for (const Equation& e : model.equations)
            for (std::size_t t = 0; t < e.terms.size(); ++t)
                if (e.terms[t].vars.size() == 1 && e.terms[t].vars.front() == v
                    && !(e.automatic && isLatentVariable(model, e.outcome))) {
                    indicators += " " + model.data.names[static_cast<std::size_t>(e.outcome)];
                    // Entry 0 of fixedValue belongs to the intercept, so term t is at t + 1, and
                    // NaN marks a free coefficient. The values are read only for a constrained
                    // equation.
                    if (e.constrained() && !std::isnan(e.fixedValue[t + 1]))
                        indicators += " (" + numberText(e.fixedValue[t + 1]) + ")";
                }
        for (const Equation& e : model.equations)
            if (e.outcome == v && e.unitResidual)
                indicators += "; residual variance 1";
        s += format("    %-*s%s\n", width, model.data.names[static_cast<std::size_t>(v)].c_str(),
                    indicators.empty() ? " none" : indicators.c_str());
    }
    s += "\n";
    // The title and table header wait for the first covariance parameter, so a model without any
    // gets neither them nor the closing rule.
    bool any = false;
    for (std::size_t p = 0; p < model.parameters.size(); ++p) {
        const ParameterInfo& info = model.parameters[p];
        if (info.kind != ParameterInfo::Covariance)
            continue;
        if (!any)
            s += "Variances and Covariances of the Latent Variables\n\n" + estimateTableHeader();
        any = true;
        // Equal indices a and b mean a variance, labelled with the name alone; otherwise the row
        // reads like "F2 with F1".
        s += estimateTableRow(info.a == info.b ? info.outcome : info.outcome + " with " + info.detail, summaries[p]);
    }
    if (any)
        s += std::string(80, '-') + "\n\n";
    return s + predictiveCheckText(model, result);
}

// Counts and sums are added up before any division, so a tally weighs by its number of draws: 30
// of 100 and 180 of 300 exceeded give 210 / 400 = 0.525, not the mean 0.45 of the two shares.
std::string predictiveCheckText(const Model& model, const McmcResult& result)
{
    const std::vector<int> items = predictiveCheckItems(model);
    PredictiveCheckTally all;
    for (const PredictiveCheckTally& t : result.predictive) {
        all.draws += t.draws;
        all.exceeded += t.exceeded;
        all.realised += t.realised;
        all.replicated += t.replicated;
    }
    // Stopping at zero draws also protects the divisions below.
    if (items.empty() || all.draws == 0)
        return std::string();
    std::string names;
    // The items are indices of equations, so the variable's name is reached through the equation's
    // outcome.
    for (int e : items) {
        const std::string& y = model.data.names[static_cast<std::size_t>(model.equations[static_cast<std::size_t>(e)].outcome)];
        // With 55 characters so far and a name of 6, the sum 61 passes 60 and the name starts the
        // second line.
        if (names.size() + y.size() > 60 && names.find('\n') == std::string::npos) // one wrap is plenty here
            names += "\n   ";
        names += " " + y;
    }
    const auto draws = static_cast<double>(all.draws);
    std::string s = "Posterior Predictive Check of the Measurement Model\n\n";
    s += "  Items (the observed variables regressed on a latent variable):" + names + "\n\n";
    s += format("  At every %dth iteration after burn-in the items' observed values are compared with\n", kPredictiveCheckEvery);
    s += "  a replicated data set drawn from the model at that iteration's parameters and latent\n"
         "  values: the realised against the replicated discrepancy of Gelman, Meng & Stern\n"
         "  (1996, Statistica Sinica 6, 733-807). The discrepancy is a chi-square of the items'\n"
         "  standardised residuals z = (y - E(y)) / SD(y) given the latent values,\n"
         "    D = sum_j n_j mean(z_j)^2 + sum_j n_j (mean(z_j^2) - 1)^2 / 2\n"
         "        + sum_(j<k) n_jk mean(z_j z_k)^2,\n"
         "  over the n_j cases observing item j (n_jk observing j and k): how far the items'\n"
         "  residual means, variances and covariances are from the model's 0, 1 and 0. A\n"
         "  binary or ordinal item's z is that of its category number (0, 1, ...) about its\n"
         "  mean under the category probabilities, divided by their SD. Missing item values\n"
         "  count in neither: the replicated data have the data's missing values. The\n"
         "  posterior predictive p-value is the share of iterations whose replicated\n"
         "  discrepancy is at least the realised one: near 0.5 when the model reproduces the\n"
         "  items' associations, near 0 (below 0.05, say) when it does not.\n\n";
    // The cast makes the argument match %lld whatever integer type the tally uses.
    s += format("  %-50s%12lld\n", "Iterations compared (all chains)", static_cast<long long>(all.draws));
    s += format("  %-50s%12d\n", "Means, variances and covariances compared", predictiveCheckDf(model));
    s += format("  %-50s%12.3f\n", "Average realised discrepancy", all.realised / draws);
    s += format("  %-50s%12.3f\n", "Average replicated discrepancy", all.replicated / draws);
    s += format("  %-50s%12.3f\n", "Posterior predictive p-value", static_cast<double>(all.exceeded) / draws);
    return s + "\n";
}

} // namespace zarvo

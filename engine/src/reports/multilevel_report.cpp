// Output sections of a multilevel run. The estimates tables have the same
// columns as the single-level ones; their details are the label fields of
// labels.dat, so the studio's summary and plot titles read them alike.

#include "reports/multilevel_report.h"

#include "reports/latent_report.h"

#include "model/categories.h"
#include "model/constraints.h"

#include <cmath>
#include <cstdio>

namespace zarvo {

namespace {

// Pads the label to 35 characters after two blanks, so the text starts in column 38, in line with
// the fixed lines of the options section: "Levels:" has 7 characters and gets 28 blanks. Only the
// label passes through the buffer; the text is appended afterwards, so its length is not limited
// by it.
std::string line(const char* label, const std::string& text)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "  %-35s", label);
    return buffer + text + "\n";
}

std::string nameOf(const Model& model, int v)
{
    return model.data.names[static_cast<std::size_t>(v)];
}

// Writes the equation as a formula, then its random effects after a bar, then its level. With
// random intercepts at both levels and a random slope of x it gives "y ~ Intercept x | level-2
// intercept x, level-3 intercept   (level 1)".
std::string equationText(const Model& model, const Equation& eq)
{
    std::string s = equationOutcomeName(model, eq) + " ~ Intercept";
    for (const Term& t : eq.terms)
        s += " " + t.name;
    if (eq.randomL2) {
        s += " | level-2 intercept";
        for (int k : eq.slopes)
            s += " " + eq.terms[static_cast<std::size_t>(k)].name;
    }
    // The bar opens the random part, so the level-3 entry writes it itself when there is no
    // level-2 entry before it.
    if (eq.randomL3)
        s += std::string(eq.randomL2 ? "," : " |") + " level-3 intercept";
    s += "   (level " + std::to_string(eq.level) + ")";
    // A missingness equation is tested first, whatever its link, because its text is about an
    // indicator and not about thresholds. Likewise the Poisson case has to come before the plain
    // count case, which would otherwise describe it as negative binomial.
    if (eq.dropoutOf >= 0)
        s += "\n      probit: the latent response has residual variance 1; the indicator is 1 above 0";
    else if (eq.link == Equation::Probit)
        s += "\n      probit: the latent response has residual variance 1 and thresholds for its "
             + std::to_string(model.categorical[static_cast<std::size_t>(eq.outcome)].count()) + " categories";
    else if (eq.link == Equation::Logit)
        s += "\n      logistic: Polya-Gamma draws; the latent response has residual variance pi^2/3";
    else if (eq.link == Equation::Multinomial)
        s += "\n      nominal: this category's latent difference score against the first (variance 1)";
    else if (eq.link == Equation::Count && eq.poisson)
        s += "\n      Poisson, log link: fixed and random effects by Metropolis-Hastings (Gamerman)";
    else if (eq.link == Equation::Count)
        s += "\n      negative binomial, log link: Polya-Gamma working responses; dispersion r by\n"
             "      Metropolis-Hastings, prior Gamma(0.01, 0.01)";
    return s;
}

} // namespace

// Extends the single-level section instead of repeating it. It gets no Model, so the added text is
// the same for two and three levels, the level-3 prior line included.
std::string multilevelAlgorithmicOptionsSection(const SyntaxSpec& syntaxSpec, const McmcOptions& options,
                                                std::int64_t iterationsRun)
{
    std::string s = algorithmicOptionsSection(syntaxSpec, options, iterationsRun);
    // The single-level section ends with its prior lines; the multilevel
    // priors follow them, before the blank line.
    s.pop_back();
    s += "  Prior for random-effect covariance: Huang & Wand (2013): Sigma | a ~ IW(nu + q - 1,\n";
    s += "                                     2 nu diag(1/a_k)), a_k ~ IG(1/2, 1/A_k^2), nu = 2:\n";
    s += "                                     each SD half-t(2, A_k), each correlation uniform\n";
    s += "  Prior for level-3 intercept variance: the same with q = 1\n";
    s += "  Scales A_k:                        10 x the outcome's observed SD (per unit of the\n";
    s += "                                     predictor for a slope): weak on any scale, proper\n";
    s += "                                     with few clusters\n";
    s += "  Random effects:                    drawn jointly per cluster; fixed effects jointly\n\n";
    return s;
}

std::string multilevelDataSection(const Model& model)
{
    std::string s = "CLUSTER INFORMATION:\n\n";
    s += line("Levels:", std::to_string(model.levels));
    s += line("Level-2 clusters:", std::to_string(model.clusters2) + " (" + nameOf(model, model.idColumns[0]) + ")");
    if (model.levels == 3)
        s += line("Level-3 clusters:", std::to_string(model.clusters3) + " (" + nameOf(model, model.idColumns[1]) + ")");
    // The smallest starts at the number of rows, which no cluster can exceed, and the largest at
    // 0, so the first cluster sets both. Clusters of 3, 5 and 2 rows in a file of 10 take the
    // smallest through 3, 3, 2 and the largest through 3, 5, 5, which prints "2 to 5".
    std::size_t smallest = model.data.rows(), largest = 0;
    for (const std::vector<int>& rows : model.rowsOf2) {
        smallest = std::min(smallest, rows.size());
        largest = std::max(largest, rows.size());
    }
    s += line("Rows per level-2 cluster:", std::to_string(smallest) + " to " + std::to_string(largest));
    s += occasionsSection(model);
    s += "\n  Level of each variable (constant within clusters of that level):\n\n";
    // Names are right-aligned in 20 columns. The lengths are unsigned, so std::min caps the name's
    // length at 20: a name of 24 characters gets no padding, where 20 - 24 would wrap round to a
    // huge count and the string constructor would throw.
    for (int v : model.modelVariables)
        s += "  " + std::string(20 - std::min<std::size_t>(20, nameOf(model, v).size()), ' ') + nameOf(model, v)
             + "   level " + std::to_string(model.level[static_cast<std::size_t>(v)]) + "\n";
    return s + "\n";
}

std::string multilevelModelSection(const Model& model)
{
    std::size_t outcomeParams = 0, predictorParams = 0;
    // Each equation's whole parameter block is counted, derived rows such as the shares of
    // variance included. The single-level section counts by kind instead and leaves derived rows
    // out, so the two sections' numbers are not comparable.
    for (const Equation& eq : model.equations)
        (eq.predictorModel ? predictorParams : outcomeParams) += static_cast<std::size_t>(eq.parameterCount);
    auto join = [&](const std::vector<int>& vars) {
        std::string s;
        for (int v : vars)
            s += (s.empty() ? "" : " ") + nameOf(model, v);
        return s.empty() ? std::string("none") : s;
    };
    std::string s = "MODEL INFORMATION:\n\n";
    s += "  Number of parameters (with standard deviations and shares of variance)\n";
    s += "    Outcome models:                  " + std::to_string(outcomeParams) + "\n";
    s += "    Predictor models:                " + std::to_string(predictorParams) + "\n\n";
    s += "  Outcome Variable:    " + join(model.outcomes) + "\n";
    s += "  Missing predictor:   " + join(model.missingPredictors) + "\n";
    s += "  Complete predictor:  " + join(model.completePredictors) + "\n\n";
    s += "  Outcome models:\n";
    for (const Equation& eq : model.equations)
        if (!eq.predictorModel)
            s += "    " + equationText(model, eq) + "\n";
    bool any = false;
    for (const Equation& eq : model.equations)
        if (eq.predictorModel) {
            if (!any)
                s += "\n  Predictor models (each missing value imputed at its own level):\n";
            any = true;
            s += "    " + equationText(model, eq) + (eq.automatic ? "    (added for an incomplete predictor)" : "") + "\n";
        }
    // A second pass explains the equations that deal with missingness, after the plain formulas.
    // dropoutOf is the variable whose missingness a selection equation predicts, and pattern is
    // the indicator of a pattern-mixture outcome; a negative number means the equation has no such
    // role.
    for (const Equation& eq : model.equations) {
        if (eq.dropoutOf >= 0)
            s += "\n  Missingness model (selection): P(" + nameOf(model, eq.outcome) + " = 1) = Phi(linear predictor of "
                 + nameOf(model, eq.outcome) + "), fitted jointly;\n  its information about the slope of "
                 + nameOf(model, eq.dropoutOf) + " rests on the normality of " + nameOf(model, eq.dropoutOf)
                 + "'s residuals\n  and random effects.\n";
        if (eq.pattern >= 0) {
            s += "\n  Missingness model (pattern mixture): where " + nameOf(model, eq.pattern)
                 + " = 1, fixed shifts of the regression of " + nameOf(model, eq.outcome) + ":\n";
            // Column 0 is the intercept and column c is terms[c - 1], so patternShift needs
            // columns() entries. The sign is printed for positive values too, since these are
            // shifts: 0.5 appears as +0.5.
            for (int c = 0; c < eq.columns(); ++c) {
                char text[160];
                std::snprintf(text, sizeof text, "    %-20s %+.5g\n",
                              c == 0 ? "Intercept" : eq.terms[static_cast<std::size_t>(c - 1)].name.c_str(),
                              eq.patternShift[static_cast<std::size_t>(c)]);
                s += text;
            }
        }
    }
    bool centred = false;
    // A grand-mean centre shows as a non-zero entry in centres, a cluster-mean centre as a
    // non-empty entry in groupMeans. The grand mean is tested first, so a variable with both is
    // listed under it.
    for (std::size_t v = 0; v < model.centres.size(); ++v)
        if (model.centres[v] != 0.0 || !model.groupMeans[v].empty()) {
            if (!centred)
                s += "\n  Centred:\n";
            centred = true;
            char text[160];
            if (model.centres[v] != 0.0)
                std::snprintf(text, sizeof text, "    %-20s at the grand mean of the observed values, %.5f\n",
                              model.data.names[v].c_str(), model.centres[v]);
            else
                std::snprintf(text, sizeof text, "    %-20s at each level-2 cluster's mean of the observed values\n",
                              model.data.names[v].c_str());
            s += text;
        }
    const std::vector<std::string> constraints = constraintLines(model);
    if (!constraints.empty()) {
        s += "\n  Fixed and equal coefficients (reported as fixed, or with the draws of the one they equal):\n";
        for (const std::string& c : constraints)
            s += "    " + c + "\n";
    }
    s += "\n  R2: shares of the outcome's model-implied variance (Rights & Sterba, 2019,\n"
         "  Psychological Methods 24(3)): fixed slopes, level-2 random slopes, level-2\n"
         "  random intercepts (intercept variation at the predictors' means), level-3\n"
         "  random intercepts and level-1 residuals add to 1. ICC: the correlation of two\n"
         "  rows of one cluster with every predictor at zero, (level-2 intercept variance\n"
         "  [+ level-3]) / (those + residual variance).\n\n";
    return s;
}

// summaries must run parallel to model.parameters, because each table row is looked up by its
// parameter number.
std::string multilevelEstimatesSections(const Model& model, const McmcResult& result,
                                        const std::vector<ParameterSummary>& summaries)
{
    // The fixed text takes about 240 characters and the two counts a few more, so it fits in 400;
    // snprintf would cut a longer one. It is built once because both estimate headings repeat it.
    char basis[400];
    std::snprintf(basis, sizeof basis,
                  "  Summaries based on %d iterations after burn-in in each of %d chain%s; the PSR compares\n"
                  "  the chains over those iterations and N_Eff adds the chains' effective sample sizes.\n"
                  "  Standard Deviations: details with a comma are correlations.\n\n",
                  result.iterations, result.chains, result.chains == 1 ? "" : "s");
    // 80 dashes match the table header: 20 characters for the name and six columns of 10.
    const std::string rule(80, '-');
    // A pattern-mixture outcome's regression averaged over both patterns is a block
    // of its own ("y.marginal"), after the observed pattern's.
    auto block = [&](std::size_t e, bool marginal) {
        const Equation& eq = model.equations[e];
        std::string title = "Outcome Variable:  ";
        if (eq.predictorModel)
            title = eq.automatic || std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(),
                                              eq.outcome) != model.incompleteVariables.end()
                        ? "Missing predictor:  "
                        : "Complete predictor:  ";
        std::string s = title + equationOutcomeName(model, eq) + (marginal ? ".marginal" : "") + "\n\n" + estimateTableHeader();
        struct Group
        {
            const char* label;
            const char* heading;
        };
        // The array order is the order of printing. Rows are chosen by label text, so a parameter
        // whose label is not listed here gets no row, and a new label needs an entry.
        const Group groups[] = {{"Variance", "Variances:"},
                                {"Dispersion", "Dispersion:"},
                                {"Threshold", "Thresholds:"},
                                {"Beta", "Coefficients:"},
                                {"Odds Ratio", "Odds Ratios:"},
                                {"Rate Ratio", "Rate Ratios:"},
                                {"Standard Deviation", "Standard Deviations:"},
                                {"R2", "Proportion Variance Explained"}};
        bool firstGroup = true;
        for (const Group& g : groups) {
            bool first = true;
            // An equation's parameters are consecutive: with firstParameter 12 and parameterCount
            // 5 they are 12 to 16. The two sorts of block divide them, the marginal one taking the
            // pattern averages and the plain one the rest, so no row appears in both.
            for (int p = eq.firstParameter; p < eq.firstParameter + eq.parameterCount; ++p) {
                const ParameterInfo& info = model.parameters[static_cast<std::size_t>(p)];
                if (info.label != g.label || (info.kind == ParameterInfo::PatternAverage) != marginal)
                    continue;
                // A heading is written only with its first row, so empty groups leave no trace;
                // the blank line goes before each group except the first one printed.
                if (first)
                    s += std::string(firstGroup ? "" : "\n") + g.heading + "\n";
                first = firstGroup = false;
                s += estimateTableRow(info.label == std::string("R2") ? "by " + info.detail : info.detail,
                                      summaries[static_cast<std::size_t>(p)]);
            }
        }
        return s + rule + "\n\n";
    };
    std::string s = "OUTCOME MODEL ESTIMATES:\n\n" + std::string(basis);
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (!model.equations[e].predictorModel) {
            s += block(e, false);
            if (model.equations[e].pattern >= 0)
                s += block(e, true);
        }
    bool any = false;
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].predictorModel) {
            if (!any)
                s += "PREDICTOR MODEL ESTIMATES:\n\n" + std::string(basis);
            any = true;
            s += block(e, false);
        }
    return s + latentSection(model, result, summaries);
}

} // namespace zarvo

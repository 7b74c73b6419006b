/*
 * Builds, as strings, the report sections of a single-level run, and also the labels and estimates
 * files, the completed data sets, the rows of draws and an R script that pools the imputations.
 * summarize() reduces one parameter's stored draws to a ParameterSummary; the estimate tables and
 * the estimates file take these in a vector with the same index as model.parameters, and the
 * parameter number readers see is that index plus one. Completed data sets are rebuilt on request
 * from the data as read and one imputation's values. Nothing here keeps state between calls, so
 * the caller decides the order of the sections.
 */
#include "reports/report.h"

#include "reports/latent_report.h"
#include "base/text.h"

#include "model/categories.h"
#include "model/constraints.h"
#include "model/latent.h"

#include "base/version.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace zarvo {

namespace {

const char* const kRule =
    "--------------------------------------------------------------------------------"; // 80

// A number right-aligned in a column of `width` characters, always with a
// blank before it: values too wide for fixed decimals switch to exponent
// form so that neighbouring columns never run together.
std::string value(double v, int decimals = 3, int width = 10)
{
    if (std::isnan(v))
        return format("%*s", width, "-");
    if (std::isinf(v))
        return format("%*s", width, v > 0 ? "inf" : "-inf");
    // The loop runs until the text is shorter than the width, which leaves the leading blank. With
    // width 10, 12345.678 stays as it is; -1234567.891 has 12 characters, becomes -1.235e+06 with
    // 10, which is still too long, and then -1.23e+06 with 9.
    std::string text = format("%.*f", decimals, v);
    for (int digits = 3; static_cast<int>(text.size()) >= width && digits >= 0; --digits)
        text = format("%.*e", digits, v);
    return format("%*s", width, text.c_str());
}

std::string joinNames(const Model& model, const std::vector<int>& vars)
{
    if (vars.empty())
        return "none";
    std::string s;
    for (int v : vars)
        s += (s.empty() ? "" : " ") + model.data.names[static_cast<std::size_t>(v)];
    return s;
}

std::string equationText(const Model& model, const Equation& eq)
{
    // A missingness equation is handled before its link is looked at, because its note has to say
    // which variable's absence the value 1 stands for; the general probit note would speak of
    // thresholds instead.
    if (eq.dropoutOf >= 0) {
        std::string s = equationOutcomeName(model, eq) + " ~ Intercept";
        for (const Term& t : eq.terms)
            s += " " + t.name;
        return s + "    (probit; 1 = " + model.data.names[static_cast<std::size_t>(eq.dropoutOf)] + " missing)";
    }
    std::string s = equationOutcomeName(model, eq) + (eq.link == Equation::Probit ? " ~" : " ~ Intercept");
    for (const Term& t : eq.terms)
        s += " " + t.name;
    switch (eq.link) {
    case Equation::Normal:
        break;
    case Equation::Probit:
        s += "    (probit, thresholds)";
        break;
    case Equation::Logit:
        s += "    (logistic)";
        break;
    case Equation::Count:
        s += eq.poisson ? "    (Poisson, log link)" : "    (negative binomial, log link)";
        break;
    case Equation::Multinomial:
        s += "    (multinomial probit, category "
             + numberText(model.categorical[static_cast<std::size_t>(eq.outcome)].codes[static_cast<std::size_t>(eq.category)])
             + " against " + numberText(model.categorical[static_cast<std::size_t>(eq.outcome)].codes.front()) + ")";
        break;
    }
    return s;
}

// How the categorical variables were coded, for the model information.
std::string categoriesText(const Model& model)
{
    std::string s;
    for (int v : model.modelVariables) {
        const Categorical& c = model.categorical[static_cast<std::size_t>(v)];
        if (c.kind == Categorical::None)
            continue;
        if (s.empty())
            s = "\n  Categorical variables (categories are the observed values, in order):\n";
        std::string codes;
        for (double x : c.codes)
            codes += " " + numberText(x);
        // Nominal is tested before the number of categories, so a nominal variable with two
        // categories is still called nominal; of the others, two categories make it binary and
        // another number ordinal.
        const char* kind = c.kind == Categorical::Nominal ? "nominal" : c.count() == 2 ? "binary" : "ordinal";
        s += format("    %-20s %-8s %2d categories:", model.data.names[static_cast<std::size_t>(v)].c_str(), kind,
                    c.count())
             + codes + "\n";
        if (c.kind == Categorical::Nominal && !c.dummies.empty())
            s += "      as a predictor: dummy codes for every category but the first (" + numberText(c.codes.front())
                 + ")\n";
    }
    if (!s.empty())
        s += "  Probit and multinomial latent responses have residual variance 1 (multinomial\n"
             "  difference scores are uncorrelated); logistic ones pi^2/3 in Standardized\n"
             "  Beta and R2. Ordinal thresholds are cut points of the latent response,\n"
             "  which has no intercept of its own.\n";
    return s;
}

// The selection and pattern-mixture models, for the model information:
// what each assumes, in words.
std::string missingnessModelsText(const Model& model)
{
    // Selection equations come first, under one heading and one shared explanation; then each
    // outcome with a pattern indicator gets a block of its own.
    std::string s;
    for (const Equation& eq : model.equations)
        if (eq.dropoutOf >= 0) {
            if (s.empty())
                s = "\n  Missingness models (selection models, missing not at random):\n";
            s += "    " + equationText(model, eq) + "\n";
        }
    if (!s.empty())
        s += "  Each is fitted jointly with the model: the probability that a value is\n"
             "  missing may depend on the value itself. The missing values are drawn from\n"
             "  their full conditional, which includes this probit factor. The estimates\n"
             "  rest on the normal distribution of the variable's residuals: the selection\n"
             "  model cannot tell skewed residuals from missingness that depends on them.\n";
    for (const Equation& eq : model.equations) {
        if (eq.pattern < 0)
            continue;
        const std::string& y = model.data.names[static_cast<std::size_t>(eq.outcome)];
        std::size_t missing = 0;
        // The indicator column marks a missing case with a non-zero value, so counting the
        // non-zero rows gives the size of the pattern: 0, 1, 1, 0 gives 2.
        for (double r : model.data.columns[static_cast<std::size_t>(eq.pattern)])
            missing += r != 0.0 ? 1 : 0;
        s += "\n  Pattern-mixture model (missing not at random):\n";
        s += format("    %zu cases missing %s form their own pattern (%s = 1).\n", missing, y.c_str(),
                    model.data.names[static_cast<std::size_t>(eq.pattern)].c_str());
        s += "    The observed cases' regression is estimated; the missing cases'\n"
             "    coefficients are it plus these shifts, fixed by MISIND (the data hold\n"
             "    no information about them: they are the identifying restriction):\n";
        // patternShift starts with the intercept, so term t has its shift at t + 1 and the vector
        // must be one longer than terms.
        s += format("      %-20s %12s\n", "Intercept", numberText(eq.patternShift[0]).c_str());
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            s += format("      %-20s %12s\n", eq.terms[t].name.c_str(), numberText(eq.patternShift[t + 1]).c_str());
        s += "    Missing values of " + y + " are drawn from the missing pattern's regression.\n"
             "    " + y + ".marginal is the regression averaged over both patterns (the\n"
             "    least-squares fit of the patterns' expected values over all cases).\n";
        // Looks for added equations that have the pattern indicator as a term by itself; an
        // indicator that occurs only inside a product term does not bring up the note.
        for (const Equation& other : model.equations)
            if (other.automatic)
                for (const Term& t : other.terms)
                    if (t.vars.size() == 1 && t.vars.front() == eq.pattern)
                        s += "    The model of " + model.data.names[static_cast<std::size_t>(other.outcome)]
                             + " has the pattern as a predictor: its distribution may differ too.\n";
    }
    return s;
}

std::string parameterName(const Model& model, int parameter)
{
    const ParameterInfo& p = model.parameters[static_cast<std::size_t>(parameter)];
    return p.outcome + " " + p.label + " " + p.detail;
}

} // namespace

std::string estimateTableHeader()
{
    return format("%-20s%10s%10s%10s%10s%10s%10s\n", "Parameters", "Median", "StdDev", "2.5%", "97.5%", "PSR", "N_Eff")
           + kRule + "\n";
}

// The name takes 2 + 18 characters and each figure 10, matching the header. A longer name is not
// cut: it pushes the figures to the right. A fixed parameter shows "fixed" under PSR and a dash
// under N_Eff, since summarize() has no number for either.
std::string estimateTableRow(const std::string& text, const ParameterSummary& ps)
{
    const std::string convergence = ps.fixed ? format("%10s%10s", "fixed", "-") : value(ps.psr) + value(ps.ess, 1);
    return format("  %-18s", text.c_str()) + value(ps.median) + value(ps.sd) + value(ps.lower) + value(ps.upper)
           + convergence + "\n";
}

// The draws of all chains are pooled for the mean, then for the squared deviations from it, then
// for the quantiles. Draws 1 and 2 in one chain and 3 and 4 in another give mean 2.5, squares 5
// and SD sqrt(5 / 3), about 1.29. The PSR and the effective sample size get the chains as separate
// series, because they depend on how the draws are divided among them.
ParameterSummary summarize(const McmcResult& result, std::size_t parameter)
{
    // Straight from the stored draws: nothing as large as the draws is
    // copied, so summaries add little to a run's memory.
    ParameterSummary s;
    std::vector<Series> chains;
    double sum = 0.0;
    std::size_t count = 0;
    for (int c = 0; c < result.chains; ++c) {
        const Series ser = result.sampled(c, parameter);
        chains.push_back(ser);
        for (std::size_t i = 0; i < ser.count; ++i)
            sum += ser[i];
        count += ser.count;
    }
    s.mean = sum / static_cast<double>(count);
    double squares = 0.0;
    for (const Series& ser : chains)
        for (std::size_t i = 0; i < ser.count; ++i)
            squares += (ser[i] - s.mean) * (ser[i] - s.mean);
    // With a single draw the divisor would be 0, so the SD is NaN, which the tables print as a
    // dash.
    s.sd = count > 1 ? std::sqrt(squares / static_cast<double>(count - 1)) : std::nan("");
    const std::vector<double> q = quantiles(chains, {0.5, 0.025, 0.975});
    s.median = q[0];
    s.lower = q[1];
    s.upper = q[2];
    // Tested on the draws themselves: their mean's rounding would leave a tiny SD.
    s.fixed = count > 1;
    // Each draw is compared with the first draw of the first chain, so chains that are constant at
    // different values do not count as fixed. The first difference clears the flag, and the loop
    // condition then ends the scan, for the remaining chains too.
    for (const Series& ser : chains)
        for (std::size_t i = 0; s.fixed && i < ser.count; ++i)
            s.fixed = ser[i] == chains.front()[0];
    if (s.fixed) {
        s.mean = chains.front()[0];
        s.sd = 0.0;
    }
    // A constant has no variance within chains, and the PSR divides by that variance, so neither
    // diagnostic is computed; NaN marks them as undefined.
    s.psr = s.fixed ? std::nan("") : psr(chains);
    s.ess = s.fixed ? std::nan("") : effectiveSampleSize(chains);
    return s;
}

std::string banner()
{
    return std::string("Zarvo ") + kVersion + " - Bayesian estimation and multiple imputation by MCMC\n\n";
}

std::string algorithmicOptionsSection(const SyntaxSpec& syntaxSpec, const McmcOptions& options,
                                      std::int64_t iterationsRun)
{
    std::string s = "ALGORITHMIC OPTIONS SPECIFIED:\n\n";
    s += "  Imputation method:                 Fully Bayesian model-based\n";
    s += "  MCMC algorithm:                    Gibbs sampler with Metropolis-Hastings steps\n";
    s += format("  Burn-in iterations:                %d\n", options.burn);
    // The cast gives %lld the type it expects, since std::int64_t is long on some platforms. The
    // line is left open so that the note on extra iterations can follow when the two counts
    // differ.
    s += format("  Iterations after burn-in:          %lld per chain", static_cast<long long>(iterationsRun));
    if (iterationsRun != options.iterations)
        s += format(" (%d asked for; more were run to space the imputations)", options.iterations);
    s += "\n";
    s += format("  Number of chains:                  %d\n", options.chains);
    s += format("  Random seed:                       %llu%s\n", static_cast<unsigned long long>(options.seed),
                syntaxSpec.seedGiven ? "" : " (default)");
    if (options.nimps > 0) {
        s += format("  Number of imputations:             %d\n", options.nimps);
        s += format("  Iterations between imputations:    %lld in each chain\n",
                    static_cast<long long>(imputationSpacing(options)));
    }
    s += "  Prior for coefficients:            flat, p(b) proportional to 1\n";
    s += "  Prior for residual variances:      p(s2) proportional to 1/s2\n";
    s += format("  Metropolis-Hastings target:        acceptance rate %.2f, tuned during burn-in\n",
                options.acceptanceTarget);
    s += "  Potential scale reduction:         Gelman-Rubin point estimate (as coda's gelman.diag)\n";
    s += "  Effective sample size:             spectral density at zero of an AR fit (as coda)\n\n";
    return s;
}

std::string dataInformationSection(const Model& model, const std::string& dataPath)
{
    std::string s = "DATA INFORMATION:\n\n";
    s += "  Data file:                         " + dataPath + "\n";
    s += format("  Sample size:                       %zu\n", model.data.rows());
    s += format("  Variables in the data:             %zu\n\n", model.data.names.size());
    s += "  Missing data rates:\n\n";
    for (int v : model.modelVariables) {
        const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(v)];
        // Drawn values are kept apart from model.data, where a missing cell stays NaN, so the rate
        // can be counted here even after the chains ran. 3 missing of 40 rows print as 7.50%.
        std::size_t k = 0;
        for (double x : col)
            if (std::isnan(x))
                ++k;
        s += format("  %20s %8.2f%%\n", model.data.names[static_cast<std::size_t>(v)].c_str(),
                    100.0 * static_cast<double>(k) / static_cast<double>(col.size()));
    }
    s += "\n";
    return s;
}

namespace {

// A coefficient fixed in MODEL or set equal to another is not a parameter of its own.
bool fixedOrTied(const Model& model, const ParameterInfo& p)
{
    // A number in fixedValue fixes the coefficient, while NaN leaves it free; a non-negative first
    // in tiedTo marks it as equal to another. The size check has to come before both lookups, and
    // tiedTo must be as long as fixedValue because only the latter is checked.
    const Equation& eq = model.equations[static_cast<std::size_t>(p.equation)];
    const auto c = static_cast<std::size_t>(p.column);
    return eq.constrained() && c < eq.fixedValue.size() && (!std::isnan(eq.fixedValue[c]) || eq.tiedTo[c].first >= 0);
}

} // namespace

std::string modelInformationSection(const Model& model)
{
    std::size_t outcomeParams = 0, predictorParams = 0;
    // Counts what is estimated: free coefficients, residual variances, thresholds and dispersions.
    // Other kinds, such as odds ratios and R2, follow from these and are left out. Four
    // coefficients, one of them fixed, and a residual variance count as 4.
    for (const ParameterInfo& p : model.parameters)
        if ((p.kind == ParameterInfo::Coefficient && !fixedOrTied(model, p))
            || p.kind == ParameterInfo::ResidualVariance || p.kind == ParameterInfo::Threshold
            || p.kind == ParameterInfo::Dispersion)
            (model.equations[static_cast<std::size_t>(p.equation)].predictorModel ? predictorParams : outcomeParams)++;
    std::string s = "MODEL INFORMATION:\n\n";
    s += "  Number of parameters\n";
    s += format("    Outcome models:                  %zu\n", outcomeParams);
    s += format("    Predictor models:                %zu\n\n", predictorParams);
    s += "  Outcome Variable:    " + joinNames(model, model.outcomes) + "\n";
    s += "  Missing predictor:   " + joinNames(model, model.missingPredictors) + "\n";
    s += "  Complete predictor:  " + joinNames(model, model.completePredictors) + "\n\n";
    s += "  Outcome models:\n";
    // Selection equations are held back here because missingnessModelsText() lists them together
    // with their explanation.
    for (const Equation& eq : model.equations)
        if (!eq.predictorModel && eq.dropoutOf < 0)
            s += "    " + equationText(model, eq) + "\n";
    s += missingnessModelsText(model);
    bool any = false;
    for (const Equation& eq : model.equations)
        if (eq.predictorModel) {
            if (!any)
                s += "\n  Predictor models:\n";
            any = true;
            s += "    " + equationText(model, eq) + (!eq.automatic ? "" : isLatentVariable(model, eq.outcome) ? "    (added for a latent variable)" : "    (added for an incomplete predictor)")
                 + "\n";
        }
    s += categoriesText(model);
    const std::vector<std::string> constraints = constraintLines(model);
    if (!constraints.empty()) {
        s += "\n  Fixed and equal coefficients (reported as fixed, or with the draws of the one they equal):\n";
        for (const std::string& c : constraints)
            s += "    " + c + "\n";
    }
    bool centred = false;
    for (std::size_t v = 0; v < model.centres.size(); ++v)
        if (model.centres[v] != 0.0) {
            if (!centred)
                s += "\n  Centred at the mean of the observed values:\n";
            centred = true;
            s += format("    %-20s %12.5f\n", model.data.names[v].c_str(), model.centres[v]);
        }
    s += "\n";
    return s;
}

std::string burnInPsrHeading(const McmcOptions& options)
{
    std::string s = "BURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT:\n\n";
    if (options.chains < 2)
        return s + "  The PSR compares chains; this run has one chain, so none is computed.\n\n";
    s += "  Highest PSR over all parameters, computed over the second half of the\n";
    s += "  iterations so far; parameter numbers as in PARAMETER LABELS.\n\n";
    s += format("  Comparing iterations across %d chains     Highest PSR   Parameter #\n", options.chains);
    return s;
}

std::string burnInPsrLine(const Model& model, const PsrCheck& check)
{
    // A negative parameter number means the check has no PSR to report, so a dash is printed and
    // the number is not used as an index.
    if (check.parameter < 0)
        return format("  %34s %15s\n", (std::to_string(check.from) + " to " + std::to_string(check.iteration)).c_str(),
                      "-");
    return format("  %34s %15.3f %13d   %s\n",
                  (std::to_string(check.from) + " to " + std::to_string(check.iteration)).c_str(), check.highest,
                  check.parameter + 1, parameterName(model, check.parameter).c_str());
}

std::string acceptanceSection(const Model& model, const McmcResult& result)
{
    std::string s = "METROPOLIS-HASTINGS ACCEPTANCE RATES:\n\n";
    if (result.acceptance.empty())
        return s + "  Every missing value is drawn directly from its normal full conditional;\n"
                   "  no Metropolis-Hastings steps were needed.\n\n";
    s += "  Acceptance over the iterations after burn-in; the proposal scale was\n";
    s += "  tuned during burn-in toward the target.\n\n";
    s += "  Variable            ";
    // Two blanks, "Chain " and a number padded to 3 make 11 characters, the width of the rates
    // below; "    Target" has 10 for the same reason. Changing one width means changing its
    // partner.
    for (int c = 0; c < result.chains; ++c)
        s += format("  Chain %-3d", c + 1);
    s += "    Target\n";
    for (const AcceptanceReport& a : result.acceptance) {
        const std::string name = model.data.names[static_cast<std::size_t>(a.variable)] + (a.what.empty() ? "" : " " + a.what);
        s += format("  %-20s", name.c_str());
        for (double r : a.rateByChain)
            s += format("%11.3f", r);
        s += std::isnan(a.target) ? format("%10s\n", "-") : format("%10.3f\n", a.target);
    }
    s += "\n";
    return s;
}

namespace {

// "Outcome Variable:  y" and the like, as each block of estimates starts.
std::string equationTitle(const Model& model, std::size_t equation)
{
    // Used by the estimate blocks and by the pooling script, so both outputs title an equation
    // alike.
    const Equation& eq = model.equations[equation];
    const std::string name = equationOutcomeName(model, eq);
    std::string label = "Outcome Variable:  ";
    if (eq.predictorModel) {
        bool incomplete = std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), eq.outcome)
                          != model.incompleteVariables.end();
        label = incomplete ? "Missing predictor:  " : "Complete predictor:  ";
    }
    return label + name;
}

std::string estimateBlock(const Model& model, int equation, const std::vector<ParameterSummary>& summaries)
{
    std::string s = equationTitle(model, static_cast<std::size_t>(equation)) + "\n";
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    if (eq.dropoutOf >= 0)
        s += "  probit model of the probability that "
             + model.data.names[static_cast<std::size_t>(eq.dropoutOf)] + " is missing\n";
    s += "\n" + estimateTableHeader();
    auto row = [&](std::size_t p, const std::string& text) { s += estimateTableRow(text, summaries[p]); };
    // order and titles run in parallel, and kinds is their length: a new kind has to go into both
    // arrays at the same place and be counted. The sequence is also the order of printing.
    const ParameterInfo::Kind order[] = {ParameterInfo::ResidualVariance, ParameterInfo::Dispersion,
                                         ParameterInfo::Threshold,        ParameterInfo::Coefficient,
                                         ParameterInfo::OddsRatio,        ParameterInfo::RateRatio,
                                         ParameterInfo::Standardized,     ParameterInfo::RSquared};
    const char* titles[] = {"Variances:",   "Dispersion:",  "Thresholds:", "Coefficients:", "Odds Ratios:",
                            "Rate Ratios:", "Standardized Coefficients:", "Proportion Variance Explained"};
    const int kinds = 8;
    for (int k = 0; k < kinds; ++k) {
        bool first = true;
        // The scan covers all parameters and keeps those of this equation and kind. p therefore
        // stays the index that summaries needs, and an equation's parameters need not be stored
        // next to each other.
        for (std::size_t p = 0; p < model.parameters.size(); ++p) {
            const ParameterInfo& info = model.parameters[p];
            if (info.equation != equation || info.kind != order[k])
                continue; // the pattern averages have their own block
            if (first)
                s += std::string(titles[k]) + "\n";
            first = false;
            row(p, info.kind == ParameterInfo::RSquared ? "by Coefficients" : info.detail);
        }
        // R2 is the last group and the rule follows it directly, so it gets no blank line. A group
        // without rows adds neither title nor blank line.
        if (!first && order[k] != ParameterInfo::RSquared)
            s += "\n";
    }
    s += std::string(kRule) + "\n\n";
    // The pattern averages carry the same equation number as the rows above, so only their kind
    // tells them apart; they go into a second table to keep the observed cases' regression
    // separate.
    if (eq.pattern >= 0) {
        const std::string& y = model.data.names[static_cast<std::size_t>(eq.outcome)];
        s += "Outcome Variable:  " + y + ".marginal\n";
        s += "  " + y + "'s regression averaged over its missingness patterns\n\n" + estimateTableHeader();
        s += "Coefficients:\n";
        for (std::size_t p = 0; p < model.parameters.size(); ++p)
            if (model.parameters[p].equation == equation && model.parameters[p].kind == ParameterInfo::PatternAverage)
                row(p, model.parameters[p].detail);
        s += std::string(kRule) + "\n\n";
    }
    return s;
}

} // namespace

// summaries needs one entry for each model parameter, in the same order. Outcome equations come
// first and predictor equations second, whatever their order in the model, with the latent section
// at the end.
std::string estimatesSections(const Model& model, const McmcResult& result, const std::vector<ParameterSummary>& summaries)
{
    const std::string basis =
        format("  Summaries based on %d iterations after burn-in in each of %d chain%s; the PSR compares\n"
               "  the chains over those iterations and N_Eff adds the chains' effective sample sizes.\n\n",
               result.iterations, result.chains, result.chains == 1 ? "" : "s");
    std::string s = "OUTCOME MODEL ESTIMATES:\n\n" + basis;
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (!model.equations[e].predictorModel)
            s += estimateBlock(model, static_cast<int>(e), summaries);
    bool any = false;
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].predictorModel) {
            if (!any)
                s += "PREDICTOR MODEL ESTIMATES:\n\n" + basis;
            any = true;
            s += estimateBlock(model, static_cast<int>(e), summaries);
        }
    return s + latentSection(model, result, summaries);
}

std::string parameterLabelsSection(const Model& model)
{
    std::string s = "PARAMETER LABELS:\n\n";
    // Wide enough for the longest outcome ("y.missing" names run long).
    int width = 15;
    for (const ParameterInfo& info : model.parameters)
        width = std::max(width, static_cast<int>(info.outcome.size()));
    s += format("  %9s   %-*s %-20s %s\n", "Parameter", width, "Outcome", "Kind", "Detail");
    for (std::size_t p = 0; p < model.parameters.size(); ++p) {
        const ParameterInfo& info = model.parameters[p];
        s += format("  %9zu   %-*s %-20s %s\n", p + 1, width, info.outcome.c_str(), info.label.c_str(),
                    info.detail.c_str());
    }
    return s + "\n";
}

std::vector<std::vector<double>> completedData(const Model& model, const McmcResult& result, std::size_t index)
{
    std::vector<std::vector<double>> columns = model.data.columns;
    const Imputation& imp = result.imputations[index];
    // The imputed values form one flat list, ordered by incompleteVariables and then by row, and k
    // runs on from one variable to the next. If A is missing in rows 2 and 5 and B in row 1,
    // values[0] and values[1] go to A and values[2] to B. Whatever fills the list has to keep this
    // order, or values land in the wrong cells.
    std::size_t k = 0;
    for (int v : model.incompleteVariables) {
        std::vector<double>& col = columns[static_cast<std::size_t>(v)];
        for (double& x : col)
            if (std::isnan(x))
                x = imp.values[k++];
    }
    // The imputed values are on the centred scale like the observed ones, so the centre is added
    // after they are in place. Done earlier, the shift would miss the cells that are still NaN.
    for (std::size_t v = 0; v < columns.size(); ++v)
        if (model.centres[v] != 0.0)
            for (double& x : columns[v])
                x += model.centres[v];
    return columns;
}

std::string imputedDataSummariesSection(const Model& model, const McmcResult& result)
{
    std::string s = "IMPUTED DATA SUMMARIES:\n\n";
    const std::size_t m = result.imputations.size();
    s += format("  %zu imputed data sets; imputed means and standard deviations are averaged\n", m);
    s += "  over the data sets.\n\n";
    s += format("  %-20s%12s%12s%12s%12s\n", "Variable", "Obs. Mean", "Obs. SD", "Imp. Mean", "Imp. SD");
    // One completed data set at a time: they are never all in memory.
    std::vector<double> impMean(model.data.names.size(), 0.0), impSd(model.data.names.size(), 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const std::vector<std::vector<double>> set = completedData(model, result, j);
        for (int v : model.modelVariables) {
            const auto vi = static_cast<std::size_t>(v);
            Series ser{set[vi].data(), set[vi].size(), 1};
            // Each data set adds its share, so the sums end as averages over the sets. The SDs
            // themselves are averaged, not the variances: SDs of 2 and 4 give 3.
            impMean[vi] += mean(ser) / static_cast<double>(m);
            impSd[vi] += std::sqrt(sampleVariance(ser)) / static_cast<double>(m);
        }
    }
    for (int v : model.modelVariables) {
        const auto vi = static_cast<std::size_t>(v);
        std::vector<double> observed;
        // The observed values come from the model's columns, which may be centred, so the centre
        // is added here; completedData() has already done this for the imputed figures.
        for (double x : model.data.columns[vi])
            if (!std::isnan(x))
                observed.push_back(x + model.centres[vi]);
        Series obs{observed.data(), observed.size(), 1};
        s += format("  %-20s", model.data.names[vi].c_str()) + value(mean(obs), 3, 12)
             + value(std::sqrt(sampleVariance(obs)), 3, 12) + value(impMean[vi], 3, 12) + value(impSd[vi], 3, 12) + "\n";
    }
    return s + "\n";
}

std::string variableOrderSection(const Model& model, const std::string& description)
{
    std::string s = "VARIABLE ORDER IN IMPUTED DATA:\n\n";
    s += "  " + description + "\n\n";
    s += "  imp#";
    for (std::size_t v = 0; v < model.data.names.size(); ++v)
        s += " " + savedColumnName(model, static_cast<int>(v));
    return s + "\n\n";
}

std::string warningsSection(const std::vector<std::string>& warnings)
{
    std::string s = "WARNING MESSAGES:\n\n";
    if (warnings.empty())
        return s + "  No warning messages.\n\n";
    for (const std::string& w : warnings)
        s += "  WARNING: " + w + "\n";
    return s + "\n";
}

std::string labelsFileText(const Model& model)
{
    // The text fields are quoted because they can hold blanks, which also separate the fields. The
    // number is the parameter's position plus 1, as in the report.
    std::string s = "\"outcome\" \"kind\" \"detail\" parameter\n";
    for (std::size_t p = 0; p < model.parameters.size(); ++p) {
        const ParameterInfo& info = model.parameters[p];
        s += "\"" + info.outcome + "\" \"" + info.label + "\" \"" + info.detail + "\" " + std::to_string(p + 1) + "\n";
    }
    return s;
}

std::string estimatesFileText(const std::vector<ParameterSummary>& summaries)
{
    std::string s = "parameter,median,sd,lower,upper,psr,ess\n";
    for (std::size_t p = 0; p < summaries.size(); ++p) {
        // An undefined figure becomes an empty field, so each row keeps its seven fields: a
        // parameter fixed at 0.5 in third place gives "3,0.5,0,0.5,0.5,,".
        const ParameterSummary& ps = summaries[p];
        s += std::to_string(p + 1);
        // 17 significant digits give the double back exactly.
        for (const double v : {ps.median, ps.sd, ps.lower, ps.upper, ps.psr, ps.ess})
            s += std::isnan(v) ? std::string(",") : format(",%.17g", v);
        s += "\n";
    }
    return s;
}

void writeBurnFile(FileSink& sink, const McmcResult& result, int chain)
{
    writeBurnRows(sink, result, chain, 0, result.burn + result.iterations);
}

void writeBurnRows(FileSink& sink, const McmcResult& result, int chain, int first, int last)
{
    // first and last count from 0 with last left out, while a row shows its iteration counted from
    // 1: first 0 and last 2 write iterations 1 and 2. Nothing but rows is written, so calls for
    // adjoining ranges give the same content as one call for the whole range, and a file can grow
    // block by block.
    const DrawStore& d = result.draws[static_cast<std::size_t>(chain)];
    for (int it = first; it < last; ++it) {
        char number[16];
        // to_chars writes no terminating null, so the length is taken from the end pointer. 16
        // characters are enough for a 32-bit int.
        const auto end = std::to_chars(number, number + sizeof number, it + 1).ptr;
        sink.put(std::string_view(number, static_cast<std::size_t>(end - number)));
        // The draws lie row by row with one value per parameter: with 5 parameters, row 3 starts
        // at element 15.
        const double* row = d.data() + static_cast<std::size_t>(it) * result.parameters;
        for (std::size_t p = 0; p < result.parameters; ++p) {
            sink.put(',');
            sink.put(row[p]);
        }
        sink.put('\n');
    }
}

} // namespace zarvo

namespace zarvo {

ImputationLayout imputationLayout(const Model& model, const SaveSpec& save)
{
    ImputationLayout layout;
    // Separate files need no imputation column, as the number is part of the file's name. Long
    // adds the case number as well: for variables y and x its columns are imp, case, y, x, while
    // the remaining kind has imp, y, x.
    if (save.kind != SaveSpec::Separate)
        layout.extra.push_back("imp");
    if (save.kind == SaveSpec::Long)
        layout.extra.push_back("case");
    layout.columns = layout.extra;
    for (std::size_t v = 0; v < model.data.names.size(); ++v)
        layout.columns.push_back(savedColumnName(model, static_cast<int>(v)));
    return layout;
}

std::string savedColumnName(const Model& model, int variable)
{
    const std::string& name = model.data.names[static_cast<std::size_t>(variable)];
    return isLatentVariable(model, variable) ? name + ".pv" : name;
}

std::string namesFilePath(const std::string& target)
{
    std::string path = target;
    const std::size_t star = path.find('*');
    if (star != std::string::npos)
        path.erase(star, 1);
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    // The dot counts only after the last slash: in "run.1/imp" it belongs to the folder, and
    // cutting there would lose the file name.
    if (dot != std::string::npos && dot >= nameStart)
        path.erase(dot);
    if (path.size() == nameStart)
        path += "imputations";
    return path + ".names";
}

namespace {

// An R string literal.
std::string rString(const std::string& text)
{
    std::string s = "\"";
    for (char c : text) {
        // A bare quote would end the literal and a bare backslash would start an escape, so each
        // gets a backslash before it: a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            s += '\\';
        s += c;
    }
    return s + "\"";
}

// A name in an R formula, quoted so that any variable name works.
std::string rName(const std::string& name)
{
    std::string s = "`";
    for (char c : name) {
        if (c == '`' || c == '\\')
            s += '\\';
        s += c;
    }
    return s + "`";
}

} // namespace

// The script reads the sets into a list, subtracts the model's centres, fits each listed
// regression in each set and pools the fits. The C++ side writes in only what differs between
// runs: paths, file format, number of sets, centres and formulas. The paths go in as given, and
// the script resolves them against its own folder.
std::string poolingScriptText(const Model& model, const SaveSpec& save, const ImputationLayout& layout,
                              const std::string& dataPath, const std::string& namesPath, std::size_t imputations)
{
    std::string s;
    s += "# Written by zarvo: pools the imputed data sets it saved. Every regression of\n"
         "# the model is fitted with lm in each data set and the estimates are pooled by\n"
         "# Rubin's rules through mice::pool. Needs R and the mice package (on Debian:\n"
         "# apt-get install r-base-core r-cran-mice). Run it as \"Rscript " "<this file>\";\n"
         "# the file names below are relative to this file's folder.\n\n"
         "suppressPackageStartupMessages(library(mice))\n\n"
         "# This script's folder: from source() when it is sourced, else from R's --file=\n"
         "# argument, in which R writes each blank of the path as \"~+~\" (R itself cannot\n"
         "# open a path that holds \"~+~\", so turning them back is safe); else the\n"
         "# working folder.\n"
         "script_path <- function() {\n"
         "    for (frame in rev(sys.frames()))\n"
         "        if (!is.null(frame$ofile)) return(frame$ofile)\n"
         "    self <- grep(\"^--file=\", commandArgs(trailingOnly = FALSE), value = TRUE)\n"
         "    if (length(self) == 1) return(gsub(\"~+~\", \" \", sub(\"^--file=\", \"\", self), fixed = TRUE))\n"
         "    NA_character_\n"
         "}\n"
         "self <- script_path()\n"
         "here <- if (!is.na(self) && file.exists(self)) dirname(normalizePath(self)) else getwd()\n\n";
    s += "columns <- readLines(file.path(here, " + rString(namesPath) + "))\n";
    // An empty sep makes read.table split on white space, for files that are not comma-separated.
    // check.names = FALSE keeps the column names as written, which the backquoted names in the
    // formulas depend on.
    s += "read_set <- function(file) {\n"
         "    read.table(file.path(here, file), header = "
         + std::string(save.header ? "TRUE" : "FALSE") + ", sep = " + (save.csv ? "\",\"" : "\"\"")
         + ", col.names = columns,\n"
           "               colClasses = \"numeric\", na.strings = \"NA\", check.names = FALSE)\n"
           "}\n";
    s += "m <- " + std::to_string(imputations) + "\n";
    // With separate files the star in the data path stands for the imputation number: set 3 of
    // "imp*.csv" is read from "imp3.csv". fixed = TRUE makes sub() take the star literally and not
    // as a pattern.
    if (save.kind == SaveSpec::Separate) {
        s += "sets <- lapply(seq_len(m), function(j) read_set(sub(\"*\", j, " + rString(dataPath)
             + ", fixed = TRUE)))\n";
    } else {
        // Stacked data are read once and split by their first column, the imputation number.
        // Without the filter, the rows of imputation 0 would form a further set.
        // layout.extra.size() is the number of leading columns to drop before the variables: 2 for
        // Long, 1 for the other stacked kind.
        s += "stacked <- read_set(" + rString(dataPath) + ")\n";
        s += "stacked <- stacked[stacked[[1]] > 0, , drop = FALSE] # imputation 0 is the data as read\n";
        s += "sets <- split(stacked[, -seq_len(" + std::to_string(layout.extra.size())
             + "), drop = FALSE], stacked[[1]])\n";
    }
    s += "if (length(sets) != m) stop(\"expected \", m, \" imputed data sets, found \", length(sets))\n\n";

    // completedData() adds the centres back, so the script has to subtract them again; otherwise
    // the intercept, and the slopes of variables that are also in product terms, would have
    // another meaning than in the model. With nothing centred the list is empty and the R loop
    // does nothing.
    std::string centres;
    for (std::size_t v = 0; v < model.centres.size(); ++v)
        if (model.centres[v] != 0.0)
            centres += std::string(centres.empty() ? "" : ", ") + rString(model.data.names[v]) + " = "
                       + numberText(model.centres[v]);
    s += "# The model's centring: the observed means it subtracted.\n";
    s += "centres <- list(" + centres + ")\n";
    s += "sets <- lapply(sets, function(d) {\n"
         "    for (v in names(centres)) d[[v]] <- d[[v]] - centres[[v]]\n"
         "    d\n"
         "})\n\n";

    // Regressions of normal outcomes on numeric predictors; the others
    // (categorical outcomes, nominal predictors) are named in a note.
    std::vector<std::size_t> pooled;
    std::string skipped;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        // Variable numbers from names.size() upward are not columns of the data but dummy codes,
        // so a term that uses one has no saved column to name in a formula.
        bool dummies = false;
        for (const Term& t : eq.terms)
            for (int v : t.vars)
                dummies = dummies || v >= static_cast<int>(model.data.names.size());
        // The name is looked up with its quotes, so "y" is not taken as listed when only "y2" is.
        // An outcome with several equations is named once.
        if (eq.link == Equation::Normal && !dummies)
            pooled.push_back(e);
        else if (skipped.find("\"" + model.data.names[static_cast<std::size_t>(eq.outcome)] + "\"") == std::string::npos)
            skipped += std::string(skipped.empty() ? "" : ", ") + "\"" + model.data.names[static_cast<std::size_t>(eq.outcome)] + "\"";
    }
    if (!skipped.empty())
        s += "# Not pooled here: the equations of " + skipped + " (a categorical outcome or a nominal predictor).\n";
    s += "equations <- list(\n";
    for (std::size_t e : pooled) {
        const Equation& eq = model.equations[e];
        std::string formula = rName(savedColumnName(model, eq.outcome)) + " ~ ";
        // terms collects one label per coefficient, the intercept first. The script stops when the
        // number of labels and of coefficients differ, so each model term has to give exactly one
        // coefficient.
        std::string terms = rString("Intercept");
        if (eq.terms.empty())
            formula += "1";
        for (std::size_t t = 0; t < eq.terms.size(); ++t) {
            std::string product;
            for (std::size_t k = 0; k < eq.terms[t].vars.size(); ++k)
                product += (k ? " * " : "") + rName(savedColumnName(model, eq.terms[t].vars[k]));
            // In an R formula a bare * asks for main effects and their interaction. I() makes it
            // plain multiplication, so x times z gives the single term I(`x` * `z`) with one
            // coefficient. R also sorts interactions after main effects but leaves I() terms where
            // they stand, so the labels keep matching.
            formula += (t ? " + " : "") + (eq.terms[t].vars.size() > 1 ? "I(" + product + ")" : product);
            terms += ", " + rString(eq.terms[t].name);
        }
        // The last entry gets no comma, because R's list() fails on an empty argument at the end.
        s += "    list(title = " + rString(equationTitle(model, e)) + ", formula = " + formula + ",\n"
             + "         terms = c(" + terms + "))" + (e != pooled.back() ? "," : "") + "\n";
    }
    s += ")\n\n";
    // lm gives NA for a coefficient it cannot separate from the others; the check stops there with
    // the equation's title before anything is pooled. Rows of the pooled summary follow the order
    // of the formula, so label k belongs to row k. The columns have the widths of the report's own
    // tables, 20 and six times 10.
    s += "rule <- strrep(\"-\", 80)\n"
         "cat(\"POOLED ESTIMATES:\\n\\n\")\n"
         "cat(sprintf(\"  lm in each of %d imputed data sets, pooled by Rubin's rules (mice::pool).\\n\\n\", m))\n"
         "for (e in equations) {\n"
         "    fits <- lapply(sets, function(d) lm(e$formula, data = d))\n"
         "    if (length(coef(fits[[1]])) != length(e$terms) || anyNA(coef(fits[[1]])))\n"
         "        stop(\"the regression of \", e$title, \" cannot be estimated from the imputed data\")\n"
         "    pooled <- pool(as.mira(fits))\n"
         "    est <- summary(pooled, conf.int = TRUE)\n"
         "    cat(e$title, \"\\n\\n\", sep = \"\")\n"
         "    cat(sprintf(\"%-20s%10s%10s%10s%10s%10s%10s\\n\", \"Parameters\", \"Estimate\", \"StdErr\", \"2.5%\",\n"
         "                \"97.5%\", \"df\", \"FMI\"))\n"
         "    cat(rule, \"\\nCoefficients:\\n\", sep = \"\")\n"
         "    for (k in seq_along(e$terms))\n"
         "        cat(sprintf(\"  %-18s%10.3f%10.3f%10.3f%10.3f%10.1f%10.3f\\n\", e$terms[k], est$estimate[k],\n"
         "                    est$std.error[k], est[[\"2.5 %\"]][k], est[[\"97.5 %\"]][k], est$df[k], pooled$pooled$fmi[k]))\n"
         "    cat(rule, \"\\n\\n\", sep = \"\")\n"
         "}\n";
    return s;
}

} // namespace zarvo

/*
 * Turns the FCS imputation model into reported quantities and text. For a single-level model,
 * addGrandMeans writes the mean of a continuous variable as an arithmetic expression over recorded
 * parameters and earlier means, and appends it to the plan as a generated column. For the
 * two-level model, the other public functions build strings from the Model: a description, a table
 * of estimates that pairs parameters with summaries by position, and a piece of R script that fits
 * and pools the regressions. They are tied together by the Model's lists of level-1 and level-2
 * variables and not by any shared state.
 */
#include "reports/fcs_report.h"

#include "model/fcs.h"
#include "reports/report.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace zarvo {

namespace {

// The 17 significant digits let the parsed text give back the same double, and the parentheses
// keep a negative value valid after an operator, as in "p0 + (-2.5)".
std::string number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return std::string("(") + text + ")";
}

} // namespace

// plan.base must be set before the call, since the columns of the new means are counted from it. A
// variable whose mean cannot be expressed (no normal equation, a coefficient that is not a
// recorded parameter, a non-finite predictor value) is skipped without an error, and the loop goes
// on with the next one.
void addGrandMeans(const SyntaxSpec& syntaxSpec, const Model& model, GeneratedPlan& plan)
{
    if (syntaxSpec.fcs.empty() || !syntaxSpec.clusterIds.empty() || model.clustered())
        return;
    FcsPlan fcs;
    std::string ignored;
    if (!planFcs(syntaxSpec, model.data, fcs, ignored))
        return;
    std::map<std::string, std::size_t> names; // "pK": parameter column K, "gV": the grand mean of variable V
    std::map<int, std::size_t> meanColumn;    // per data variable: its grand mean's column
    // The index in model.parameters doubles as the column in a recorded row, as the model's own
    // parameters come first there. Column 0 of an equation is its intercept and column t + 1 the
    // coefficient of term t; -1 means that no such parameter is recorded.
    auto coefficientColumn = [&](int equation, int column) -> int {
        for (std::size_t p = 0; p < model.parameters.size(); ++p) {
            const ParameterInfo& info = model.parameters[p];
            if (info.kind == ParameterInfo::Coefficient && info.equation == equation && info.column == column)
                return static_cast<int>(p);
        }
        return -1;
    };
    // The order matters: a predictor's mean can be used only once its own pass has entered it in
    // meanColumn.
    for (const std::string& name : fcs.order) {
        const int v = model.data.indexOf(name);
        if (model.isCategorical(v))
            continue;
        int eq = -1;
        for (std::size_t e = 0; e < model.equations.size(); ++e)
            if (model.equations[e].outcome == v && model.equations[e].link == Equation::Normal)
                eq = static_cast<int>(e);
        if (eq < 0)
            continue;
        const Equation& e = model.equations[static_cast<std::size_t>(eq)];
        // On the model's scale: b0 + sum b_j (mean_j - centre_j); then the centre of y.
        const double centre = model.centres[static_cast<std::size_t>(v)];
        const int intercept = coefficientColumn(eq, 0);
        if (intercept < 0)
            continue;
        // Example: intercept in column 0, centre 5, and one predictor, data variable 3, with
        // coefficient column 1 and centre 2 give "p0 + (5) + p1*(g3 - (2))". A draw with p0 = 1,
        // p1 = 0.5 and g3 = 4 then yields 1 + 5 + 0.5 * 2 = 7.
        std::string text = "p" + std::to_string(intercept) + " + " + number(centre);
        names["p" + std::to_string(intercept)] = static_cast<std::size_t>(intercept);
        bool ok = true;
        for (std::size_t t = 0; t < e.terms.size() && ok; ++t) {
            const Term& term = e.terms[t];
            const int b = coefficientColumn(eq, static_cast<int>(t) + 1);
            ok = b >= 0;
            if (!ok)
                break;
            const std::string coefficient = "p" + std::to_string(b);
            names[coefficient] = static_cast<std::size_t>(b);
            // The source maps a model column back to its data variable, the key of meanColumn. A
            // product of several columns gets -1 and so takes the path of the observed mean below.
            const int x = term.vars.size() == 1 ? model.source[static_cast<std::size_t>(term.vars.front())] : -1;
            if (x >= 0 && meanColumn.count(x)) {
                const std::string g = "g" + std::to_string(x);
                names[g] = meanColumn[x];
                // The earlier mean already has its centre added back, while the coefficient
                // belongs to the centred predictor, so the centre comes off again here.
                text += " + " + coefficient + "*(" + g + " - " + number(model.centres[static_cast<std::size_t>(x)]) + ")";
                continue;
            }
            // A complete predictor: its mean over the rows (model scale).
            double sum = 0.0;
            const std::size_t rows = model.data.rows();
            for (std::size_t i = 0; i < rows && ok; ++i) {
                // The product is formed row by row before averaging, because the mean of a product
                // is not the product of the means: columns (1, 3) and (2, 4) give (2 + 12) / 2 =
                // 7, not 2 * 3 = 6.
                double value = 1.0;
                for (int c : term.vars)
                    value *= model.values[static_cast<std::size_t>(c)][i];
                // A single non-finite value ends the sum and, through ok, drops the whole
                // variable, so no partial mean reaches the expression.
                ok = std::isfinite(value);
                sum += value;
            }
            if (ok)
                text += " + " + coefficient + "*" + number(sum / static_cast<double>(rows));
        }
        if (!ok)
            continue;
        GeneratedColumn column;
        std::string why, unknown;
        // The map keeps the names of earlier variables too, which does no harm: binding looks up
        // just the names that occur in this text.
        if (!column.expression.parse(text, why) || !column.expression.bind(names, unknown))
            continue;
        column.outcome = name;
        column.kind = "Grand Mean";
        column.detail = "Mean";
        column.steadyDetail = column.detail;
        column.name = name;
        column.line = syntaxSpec.fcsLine;
        // Must be read before the push_back, while the size is still the index of the new column:
        // with base 12 and two columns present, this mean lands in column 14.
        meanColumn[v] = plan.base + plan.columns.size();
        plan.columns.push_back(column);
    }
}

} // namespace zarvo

namespace zarvo {

std::string twoLevelFcsModelSection(const Model& model)
{
    auto names = [&](const std::vector<int>& vars) {
        std::string s;
        for (int v : vars)
            s += (s.empty() ? "" : " ") + model.data.names[static_cast<std::size_t>(v)];
        return s.empty() ? std::string("none") : s;
    };
    std::string s = "MODEL INFORMATION:\n\n";
    s += "  Imputation model (FCS), two levels:\n";
    s += "    Level-1 variables:               " + names(model.fcsLevel1) + "\n";
    s += "    Level-2 variables:               " + names(model.fcsLevel2) + "\n";
    s += "    Number of parameters:            " + std::to_string(model.parameters.size()) + "\n\n";
    s += "  Each level-1 variable y is its cluster's latent mean y#1 plus a within-cluster\n"
         "  part: y_ij = y#1_j + e_ij, e_ij ~ N(0, Sigma_W); the level-2 variables and the\n"
         "  latent means are jointly normal, (w_j, y#1_j) ~ N(m, Sigma_B). Both covariance\n"
         "  matrices are unrestricted; the estimates give them as regressions, each variable\n"
         "  on the ones before it at its level (level 2: the level-2 variables first, then\n"
         "  the latent means), one to one with (m, Sigma_W, Sigma_B).\n";
    // The list of names also serves as the switch for both optional passages: while it is empty,
    // neither the note on latent responses nor their prior lines are written.
    std::string categorical;
    for (int v : model.fcsLevel1)
        if (model.categorical[static_cast<std::size_t>(v)].kind != Categorical::None)
            categorical += (categorical.empty() ? "" : " ") + model.data.names[static_cast<std::size_t>(v)];
    if (!categorical.empty())
        s += "  The binary and ordinal level-1 variables (" + categorical + ") are latent\n"
             "  normal responses, after the continuous ones, cut into their categories by\n"
             "  thresholds (the first 0, the grand mean free); each one's within-cluster\n"
             "  regression on the variables before it has residual variance 1.\n";
    s += "  Prior for the grand means:         flat\n";
    s += "  Prior for Sigma_W:                 |Sigma_W|^-(p+1)/2 (as 1/s2 for one variance)\n";
    s += "  Prior for Sigma_B:                 Huang & Wand (2013), nu = 2, A_k = 10 x the\n"
         "                                     variable's observed SD\n";
    if (!categorical.empty())
        s += "  Latent columns:                    flat priors on their within slopes and the\n"
             "                                     thresholds; A_k = 10 for their latent means\n";
    s += "\n";
    return s;
}

// The summaries must run parallel to model.parameters, as row p takes its label from one and its
// numbers from the other.
std::string twoLevelFcsEstimatesSection(const Model& model, const std::vector<ParameterSummary>& summaries)
{
    std::string s = "FCS IMPUTATION MODEL ESTIMATES:\n\n";
    const std::string header = estimateTableHeader();
    // What follows the header's first line break is used again to close each table. Without a line
    // break in the header, npos + 1 wraps to 0 and the whole header would be repeated.
    const std::string rule = header.substr(header.find('\n') + 1);
    // Adds one table with the parameters that `keep` accepts. The pair `text` supplies the group
    // heading (first) and the row label (second). A table without rows is left out together with
    // its title.
    auto block = [&](const std::string& title, auto&& keep, auto&& text) {
        std::string b;
        std::string outcome;
        for (std::size_t p = 0; p < model.parameters.size(); ++p) {
            const ParameterInfo& info = model.parameters[p];
            if (!keep(info))
                continue;
            const std::string o = text.first(info);
            // A heading is written when it differs from that of the previous row, so the
            // parameters of one outcome have to be adjacent; outcomes y, y, x give two headings,
            // while y, x, y would give three.
            if (o != outcome) {
                b += (outcome.empty() ? "" : "\n") + std::string("  ") + o + "\n";
                outcome = o;
            }
            b += estimateTableRow("    " + text.second(info), summaries[p]);
        }
        if (!b.empty())
            s += title + "\n" + header + b + rule + "\n";
    };
    // Level-2 positions count the level-2 variables first and the latent means after them: with
    // two level-2 variables, positions 0 and 1 keep the plain name and position 2 gets "#1".
    auto component = [&](const ParameterInfo& info) {
        return info.a >= static_cast<int>(model.fcsLevel2.size()) ? info.outcome + "#1" : info.outcome;
    };
    // In this model the `column` field holds a code for the kind of parameter, unlike in
    // addGrandMeans, where it is the position of a coefficient in its equation.
    block("Grand Means:", [](const ParameterInfo& i) { return i.column == FcsGrandMean; },
          std::make_pair([&](const ParameterInfo&) { return std::string("Mean of"); }, component));
    block("Level 1 (within clusters): regressions of each variable on the ones before it",
          [](const ParameterInfo& i) { return i.column == FcsWithinSlope || i.column == FcsWithinVariance; },
          std::make_pair([](const ParameterInfo& i) { return i.outcome; },
                         [](const ParameterInfo& i) { return i.detail; }));
    block("Thresholds of the ordinal variables (the first is 0):",
          [](const ParameterInfo& i) { return i.column == FcsThreshold; },
          std::make_pair([](const ParameterInfo& i) { return i.outcome; },
                         [](const ParameterInfo& i) { return i.detail; }));
    block("Level 2 (clusters): the level-2 variables, then the latent means (#1)",
          [](const ParameterInfo& i) { return i.column == FcsBetweenSlope || i.column == FcsBetweenVariance; },
          std::make_pair(component, [](const ParameterInfo& i) {
              // The heading already names the outcome, so just the predictor is kept: "y#1 ~ w"
              // becomes "w". A detail without "~ " stays as it is.
              const std::size_t t = i.detail.find("~ ");
              return t == std::string::npos ? i.detail : i.detail.substr(t + 2);
          }));
    return s;
}

namespace {

// Escapes the quote character and the backslash, so that a variable name cannot end the quoted R
// token early: with a double quote, a"b becomes "a\"b".
std::string quotedR(const std::string& text, char quote)
{
    std::string s(1, quote);
    for (char c : text) {
        if (c == quote || c == '\\')
            s += '\\';
        s += c;
    }
    return s + quote;
}

} // namespace

// The model needs at least one id column, as the first is taken unchecked. The R text reads
// `sets`, `m` and `rule` without defining them, so it must follow script that does.
std::string twoLevelPoolingText(const Model& model)
{
    auto name = [&](int v) { return model.data.names[static_cast<std::size_t>(v)]; };
    const std::string cluster = quotedR(name(model.idColumns.front()), '`');
    std::string s = "# The two-level imputation model (FCS with CLUSTERID): each level-1 variable\n"
                    "# regressed on the ones before it and the level-2 variables, with a random\n"
                    "# intercept per cluster, by lme4::lmer in each imputed data set; the fixed\n"
                    "# effects pooled by Rubin's rules through mitml::testEstimates. Needs the lme4\n"
                    "# and mitml packages (on Debian: apt-get install r-cran-lme4 r-cran-mitml).\n"
                    "suppressPackageStartupMessages({\n    library(lme4)\n    library(mitml)\n})\n"
                    "multilevel <- list(\n";
    std::vector<std::string> formulas;
    // Continuous outcomes only; the binary and ordinal variables (after them) are
    // predictors of each.
    auto kindOf = [&](int v) { return model.categorical[static_cast<std::size_t>(v)].kind; };
    std::string categorical;
    for (int v : model.fcsLevel1)
        if (kindOf(v) != Categorical::None)
            categorical += (categorical.empty() ? "" : " + ") + quotedR(name(v), '`');
    for (std::size_t k = 0; k < model.fcsLevel1.size(); ++k) {
        // The first variable has no level-1 predictor unless there are categorical ones, and is
        // then left out. This also ensures that `terms` is not empty when the level-2 names are
        // added, so these can start with " + " unconditionally.
        if (kindOf(model.fcsLevel1[k]) != Categorical::None || (k == 0 && categorical.empty()))
            continue;
        std::string f = quotedR(name(model.fcsLevel1[k]), '`') + " ~ ";
        std::string terms;
        for (std::size_t l = 0; l < k; ++l)
            terms += (terms.empty() ? "" : " + ") + quotedR(name(model.fcsLevel1[l]), '`');
        if (!categorical.empty())
            terms += (terms.empty() ? "" : " + ") + categorical;
        for (int w : model.fcsLevel2)
            terms += " + " + quotedR(name(w), '`');
        // Example: continuous y and x, ordinal b, level-2 w and cluster id give y ~ b + w + (1 |
        // id) and x ~ y + b + w + (1 | id), with each name in backquotes.
        formulas.push_back(f + terms + " + (1 | " + cluster + ")");
    }
    // No comma after the last formula, since R's list() rejects an empty last argument.
    for (std::size_t k = 0; k < formulas.size(); ++k)
        s += "    " + formulas[k] + (k + 1 < formulas.size() ? "," : "") + "\n";
    // Keeping just dim and dimnames strips the class from the estimates, so they print as a plain
    // matrix. The first of all.vars(f) is the outcome, as the left side of a formula comes first.
    s += ")\n"
         "cat(\"POOLED TWO-LEVEL ESTIMATES:\\n\\n\")\n"
         "cat(sprintf(\"  lmer in each of %d imputed data sets, pooled by Rubin's rules (mitml).\\n\\n\", m))\n"
         "for (f in multilevel) {\n"
         "    fits <- lapply(sets, function(d) lmer(f, data = d, REML = TRUE))\n"
         "    pooled <- testEstimates(as.mitml.result(fits), extra.pars = TRUE)\n"
         "    cat(\"Outcome Variable:  \", all.vars(f)[1], \"\\n\\n\", sep = \"\")\n"
         "    est <- pooled$estimates\n"
         "    attributes(est) <- attributes(est)[c(\"dim\", \"dimnames\")]\n"
         "    print(round(est, 4))\n"
         "    cat(\"\\n\")\n"
         "    print(round(pooled$extra.pars, 4))\n"
         "    cat(rule, \"\\n\\n\", sep = \"\")\n"
         "}\n";
    return s;
}

} // namespace zarvo

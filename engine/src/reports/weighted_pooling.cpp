/*
 * Turns an existing pooling script into one that fits weighted regressions, and builds the model
 * that such a script fits. The text function keeps the middle of the script it is given, found
 * between two marker strings, and puts its own header before it and its own fitting loop after it.
 * The model function copies a model's structure without its data values and takes out the weight
 * term that the written syntax did not ask for. The two share no state and can be called in either
 * order.
 */
#include "reports/weighted_pooling.h"

namespace zarvo {

namespace {

// Quotes and backslashes get a backslash in front, so a name such as a"b stays one R string
// literal. Other characters, line breaks included, pass through unchanged.
std::string rString(const std::string& text)
{
    std::string s = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            s += '\\';
        s += c;
    }
    return s + "\"";
}

} // namespace

Model weightedAnalysisModel(const Model& model, const SyntaxSpec& written)
{
    // Copied field by field: of the data just the names are taken, so a reader of the result finds
    // no columns or rows in it.
    Model m;
    m.data.names = model.data.names;
    m.centres = model.centres;
    m.equations = model.equations;
    m.incompleteVariables = model.incompleteVariables;
    m.categorical = model.categorical;
    m.parameters = model.parameters;
    // The copy keeps the names in the same order, so an index looked up in the source model also
    // fits the terms of the copied equations.
    const int weight = model.data.indexOf(written.weight);
    for (Equation& eq : m.equations) {
        if (eq.automatic)
            continue;
        // The weight counts as added until a written equation with the same outcome lists it as a
        // term of its own. A product that contains the weight has two or more names and does not
        // count: with x and x times w written, a lone w is still removed.
        bool added = true;
        for (const EquationSpec& es : written.equations)
            if (es.outcome == model.data.names[static_cast<std::size_t>(eq.outcome)])
                for (const TermSpec& t : es.terms)
                    added = added && !(t.names.size() == 1 && t.names.front() == written.weight);
        // Matches the term whose sole variable is the weight, so products with it stay. The loop
        // ends after the erase, which shifts the later terms down by one.
        for (std::size_t t = 0; added && t < eq.terms.size(); ++t)
            if (eq.terms[t].vars == std::vector<int>{weight}) {
                eq.terms.erase(eq.terms.begin() + static_cast<std::ptrdiff_t>(t));
                break;
            }
    }
    return m;
}

std::string weightedPoolingScriptText(const std::string& script, const std::string& weight)
{
    // The model-based script's middle: finding its folder, reading the data sets, the
    // centring and the list of equations.
    const std::size_t from = script.find("# This script's folder");
    const std::size_t to = script.find("rule <- strrep(");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return script;
    std::string s =
        "# Written by zarvo: pools the imputed data sets it saved, design-based. Every\n"
        "# regression of the model is fitted with survey::svyglm under the sampling weight in\n"
        "# each data set (a design of weighted independent draws: ids = ~1) and the fits are\n"
        "# pooled by Rubin's rules through mitools::MIcombine. Needs R and the survey and\n"
        "# mitools packages (on Debian: apt-get install r-base-core r-cran-survey\n"
        "# r-cran-mitools). Run it as \"Rscript <this file>\"; the file names below are\n"
        "# relative to this file's folder. With strata or clusters in the design, give them\n"
        "# to svydesign below.\n\n"
        "suppressPackageStartupMessages({\n"
        "    library(survey)\n"
        "    library(mitools)\n"
        "})\n\n";
    // The kept part stops just before the line that defines rule, which is written anew below. The
    // loop relies on names from this part: sets, m, and equations with a title, a formula and
    // terms.
    s += script.substr(from, to - from);
    s += "weight <- " + rString(weight) + "\n";
    // The weight is copied to the fixed column .weight because the formula given to svydesign
    // needs a name known in advance. The check on the number of coefficients matters because the
    // table indexes terms and estimates by the same k.
    s += "rule <- strrep(\"-\", 80)\n"
         "cat(\"POOLED DESIGN-BASED ESTIMATES:\\n\\n\")\n"
         "cat(sprintf(\"  survey::svyglm weighted by %s in each of %d imputed data sets, pooled by Rubin's\\n\", weight, m))\n"
         "cat(\"  rules (mitools::MIcombine); standard errors from the design (linearisation).\\n\\n\")\n"
         "for (e in equations) {\n"
         "    fits <- lapply(sets, function(d) {\n"
         "        d$.weight <- d[[weight]]\n"
         "        svyglm(e$formula, design = svydesign(ids = ~1, weights = ~.weight, data = d))\n"
         "    })\n"
         "    if (length(coef(fits[[1]])) != length(e$terms) || anyNA(coef(fits[[1]])))\n"
         "        stop(\"the regression of \", e$title, \" cannot be estimated from the imputed data\")\n"
         "    pooled <- MIcombine(fits)\n"
         "    estimate <- coef(pooled)\n"
         "    se <- sqrt(diag(vcov(pooled)))\n"
         "    half <- qt(0.975, pooled$df) * se\n"
         "    cat(e$title, \"\\n\\n\", sep = \"\")\n"
         "    cat(sprintf(\"%-20s%10s%10s%10s%10s%10s%10s\\n\", \"Parameters\", \"Estimate\", \"StdErr\", \"2.5%\",\n"
         "                \"97.5%\", \"df\", \"FMI\"))\n"
         "    cat(rule, \"\\nCoefficients:\\n\", sep = \"\")\n"
         "    for (k in seq_along(e$terms))\n"
         "        cat(sprintf(\"  %-18s%10.3f%10.3f%10.3f%10.3f%10.1f%10.3f\\n\", e$terms[k], estimate[k], se[k],\n"
         "                    estimate[k] - half[k], estimate[k] + half[k], pooled$df[k], pooled$missinfo[k]))\n"
         "    cat(rule, \"\\n\\n\", sep = \"\")\n"
         "}\n";
    return s;
}

} // namespace zarvo

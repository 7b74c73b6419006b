/*
 * Checks the variables declared as counts and sets up their log-linear equations. readCounts
 * records a family per data variable in Model::counts, which the later functions consult to
 * recognise count outcomes. Without clusters, countEquations then sets the link and adds the
 * working-response columns; with clusters, countLink sets the link of one equation and
 * checkClusterCounts afterwards refuses the unsupported combinations. addCountParameters lists
 * what is reported beyond the coefficients, and relies on the poisson flag set with the link.
 */
#include "model/counts.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

// Missingness models of counts are not fitted yet: a pattern-mixture model (MISIND;
// the count steps take no pattern shifts) or a selection model (DROPOUT; drawing the
// missing counts with the indicator's probit regression among the equations they
// predict runs, but mixes too slowly to be checked against a reference yet).
bool refuseMissingnessModels(const SyntaxSpec& syntaxSpec, std::string& error)
{
    // Without COUNT the loop has nothing to visit and the model passes, whatever MISIND or DROPOUT
    // say.
    for (const std::string& name : syntaxSpec.count) {
        if (syntaxSpec.pattern.variable == name) {
            error = errorText(syntaxSpec.fileName, syntaxSpec.countLine,
                              "COUNT: " + quoted(name) + " has a pattern-mixture model (MISIND); pattern-mixture "
                              "models of counts are not supported yet.");
            return false;
        }
        for (const EquationSpec& es : syntaxSpec.dropout)
            if (es.outcome == name) {
                error = errorText(syntaxSpec.fileName, syntaxSpec.countLine,
                                  "COUNT: " + quoted(name) + " has a selection model (DROPOUT); selection models of "
                                  "counts are not supported yet.");
                return false;
            }
    }
    return true;
}

} // namespace

bool readCounts(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error)
{
    const std::string& file = syntaxSpec.fileName;
    // Sized to the data's variables before any check, so later code can index it by variable even
    // when COUNT is absent.
    model.counts.assign(data.names.size(), NotCount);
    for (std::size_t k = 0; k < syntaxSpec.count.size(); ++k) {
        const std::string& name = syntaxSpec.count[k];
        const int v = data.indexOf(name);
        if (v < 0) {
            error = errorText(file, syntaxSpec.countLine, "COUNT: " + quoted(name) + " is not a variable of the data.");
            return false;
        }
        // This sees only categories already recorded in the model, so the categorical declarations
        // have to be read before the counts.
        if (model.isCategorical(v)) {
            error = errorText(file, syntaxSpec.countLine, "COUNT: " + quoted(name)
                                                              + " is declared categorical too; a variable is either a count or categorical.");
            return false;
        }
        for (const std::vector<std::string>* list : {&syntaxSpec.center, &syntaxSpec.groupCenter})
            if (std::find(list->begin(), list->end(), name) != list->end()) {
                error = errorText(file, syntaxSpec.centerLine, "CENTER: " + quoted(name)
                                                                   + " is a count; counts keep their own scale (a log-linear model of counts needs them).");
                return false;
            }
        const std::vector<double>& col = data.columns[static_cast<std::size_t>(v)];
        for (std::size_t i = 0; i < col.size(); ++i) {
            const double x = col[i];
            // NaN is a missing value and passes. 0 and 3 pass too, while -1, 2.5 and anything
            // above 1e9 do not; the upper bound also stops infinity, which equals its own floor.
            if (std::isnan(x) || (x >= 0.0 && x == std::floor(x) && x <= 1e9))
                continue;
            const int line = i < data.lines.size() ? data.lines[i] : 0;
            error = errorText(data.fileName.empty() ? file : data.fileName, line,
                              "field " + std::to_string(v + 1) + " (" + name + ") holds " + numberText(x) + ", but COUNT (line "
                                  + std::to_string(syntaxSpec.countLine) + " of " + file + ") declares \"" + name
                                  + "\" a count: counts are whole numbers of 0 or more.");
            return false;
        }
        // countPoisson runs parallel to count, so both are read at the same k.
        model.counts[static_cast<std::size_t>(v)] = syntaxSpec.countPoisson[k] ? CountPoisson : CountNegativeBinomial;
    }
    return true;
}

bool countEquations(const SyntaxSpec& syntaxSpec, Model& model, std::string& error)
{
    if (syntaxSpec.count.empty())
        return true;
    if (!refuseMissingnessModels(syntaxSpec, error))
        return false;
    const std::size_t n = model.data.rows();
    for (Equation& eq : model.equations) {
        const int family = model.counts[static_cast<std::size_t>(eq.outcome)];
        // A selection model's equation (dropoutOf set) has the indicator as its response, not the
        // count, and keeps its own link.
        if (family == NotCount || eq.dropoutOf >= 0)
            continue;
        eq.link = Equation::Count;
        eq.poisson = family == CountPoisson;
        // The working response starts as NaN in all rows. values and source must grow together,
        // since both are indexed by state column: with 5 columns before, the new one has index 5,
        // which response then holds.
        model.values.push_back(std::vector<double>(n, std::numeric_limits<double>::quiet_NaN()));
        model.source.push_back(eq.outcome);
        eq.response = static_cast<int>(model.values.size()) - 1;
    }
    for (int v : model.incompleteVariables) {
        // Negative binomial variables and deferred ones pass; an incomplete Poisson variable that
        // is not deferred is refused. The equations have been changed by now, so a model that
        // fails here is not usable.
        if (model.counts[static_cast<std::size_t>(v)] != CountPoisson || model.deferred(v))
            continue;
        error = errorText(syntaxSpec.fileName, syntaxSpec.countLine,
                          "COUNT: the Poisson variable " + quoted(model.data.names[static_cast<std::size_t>(v)])
                              + " has missing values and predicts other variables; incomplete Poisson predictors are "
                                "not supported yet (negative binomial ones, the default, are).");
        return false;
    }
    return true;
}

namespace {

// Gives NotCount for a variable outside the vector, including when counts is empty. An index of -1
// becomes the largest size_t in the cast and so falls outside as well.
int familyOf(const Model& model, int variable)
{
    const auto v = static_cast<std::size_t>(variable);
    return v < model.counts.size() ? model.counts[v] : NotCount;
}

} // namespace

void countLink(const Model& model, Equation& eq)
{
    const int family = familyOf(model, eq.outcome);
    // Only a Normal link is replaced, so an equation that already has another link keeps it and a
    // second call changes nothing. Unlike countEquations, this adds no response column.
    if (family == NotCount || eq.dropoutOf >= 0 || eq.link != Equation::Normal)
        return;
    eq.link = Equation::Count;
    eq.poisson = family == CountPoisson;
}

// Recognises count equations by their link, so countLink must have run on them first; an equation
// still Normal would pass unchecked.
bool checkClusterCounts(const SyntaxSpec& syntaxSpec, const Model& model, std::string& error)
{
    if (!refuseMissingnessModels(syntaxSpec, error))
        return false;
    for (const Equation& eq : model.equations) {
        if (eq.link != Equation::Count)
            continue;
        const std::string& name = model.data.names[static_cast<std::size_t>(eq.outcome)];
        // The refusals below concern Poisson outcomes only; a negative binomial equation passes
        // whatever its predictors.
        if (!eq.poisson)
            continue;
        auto refuse = [&](const std::string& why) {
            error = errorText(syntaxSpec.fileName, syntaxSpec.countLine, "COUNT: the Poisson variable " + quoted(name) + why
                                                                             + " (negative binomial ones, the default, are).");
            return false;
        };
        if (eq.randomL3)
            return refuse(" has level-3 random intercepts; Poisson models with three levels are not supported yet");
        // An incomplete Poisson outcome is let through when its equation has deferredRows;
        // otherwise its missing values would have to be drawn as a predictor's.
        if (std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), eq.outcome)
                != model.incompleteVariables.end()
            && !eq.deferredRows)
            return refuse(" has missing values and predicts other variables; incomplete Poisson predictors are not "
                          "supported yet");
        // Term::vars holds state columns, while incompleteVariables holds data variables, so
        // source translates between them. An interaction is refused as soon as one of its columns
        // comes from an incomplete variable.
        for (const Term& t : eq.terms)
            for (int c : t.vars)
                if (std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(),
                              model.source[static_cast<std::size_t>(c)])
                    != model.incompleteVariables.end())
                    return refuse(" has the incomplete predictor " + quoted(t.name)
                                  + "; incomplete predictors of a Poisson outcome with clusters are not supported yet");
    }
    return true;
}

void addCountParameters(Model& model, int equation)
{
    const Equation& e = model.equations[static_cast<std::size_t>(equation)];
    const std::string& y = model.data.names[static_cast<std::size_t>(e.outcome)];
    // The intercept gets no rate ratio, so numbering starts at column 1: terms x and z are
    // recorded with 1 and 2.
    for (std::size_t t = 0; t < e.terms.size(); ++t)
        model.parameters.push_back({ParameterInfo::RateRatio, equation, static_cast<int>(t) + 1, y, "Rate Ratio", e.terms[t].name});
    // Poisson has its dispersion fixed at kPoissonDispersion, so there is nothing to estimate or
    // report. The 0 here is not a coefficient's column.
    if (!e.poisson)
        model.parameters.push_back({ParameterInfo::Dispersion, equation, 0, y, "Dispersion", "r"});
}

} // namespace zarvo

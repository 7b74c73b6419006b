/*
 * Rewrites FCS as ordinary regression equations. planFcs checks the listed names and sorts them
 * into a plan, withFcsEquations appends the plan's equations to a copy of the syntax, and
 * buildFcsModel runs both before handing the result to buildModel.
 */
#include "model/fcs.h"

#include <algorithm>

namespace zarvo {

namespace {

bool listed(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

bool planFcs(const SyntaxSpec& syntaxSpec, const Dataset& data, FcsPlan& plan, std::string& error)
{
    plan = FcsPlan();
    const int line = syntaxSpec.fcsLine;
    for (const std::string& name : syntaxSpec.fcs) {
        if (data.indexOf(name) < 0) {
            error = errorText(syntaxSpec.fileName, line, "FCS: " + quoted(name) + " is not a variable of the data.");
            return false;
        }
        if (listed(syntaxSpec.clusterIds, name)) {
            error = errorText(syntaxSpec.fileName, line, "FCS: " + quoted(name)
                                                             + " is a cluster identifier (CLUSTERID); it is not imputed.");
            return false;
        }
    }
    std::vector<std::string> categorical;
    for (const std::string& name : syntaxSpec.fcs) {
        // An equation in MODEL takes precedence over FIXED, and FIXED over the variable's type.
        const bool modelled = std::any_of(syntaxSpec.equations.begin(), syntaxSpec.equations.end(),
                                          [&](const EquationSpec& e) { return e.outcome == name; });
        if (modelled)
            plan.modelled.push_back(name);
        else if (listed(syntaxSpec.fixed, name))
            plan.fixed.push_back(name);
        else if (listed(syntaxSpec.ordinal, name) || listed(syntaxSpec.logistic, name) || listed(syntaxSpec.nominal, name))
            categorical.push_back(name);
        else
            plan.order.push_back(name);
    }
    // Categorical variables go last, so none of them predicts a variable of the first group.
    plan.order.insert(plan.order.end(), categorical.begin(), categorical.end());
    return true;
}

SyntaxSpec withFcsEquations(const SyntaxSpec& syntaxSpec, const FcsPlan& plan)
{
    SyntaxSpec s = syntaxSpec;
    s.fcs.clear();
    // Without a MODEL line, the added equations borrow the line of FCS.
    if (s.modelLine == 0)
        s.modelLine = syntaxSpec.fcsLine;
    for (std::size_t k = 0; k < plan.order.size(); ++k) {
        EquationSpec eq;
        eq.outcome = plan.order[k];
        eq.line = syntaxSpec.fcsLine;
        for (const std::string& f : plan.fixed)
            eq.terms.push_back(TermSpec{{f}, "", false, 0.0, ""});
        // Each variable is regressed on those before it. With fixed {f} and order {a, b, c}, a
        // gets f, b gets f and a, and c gets f, a and b; without FIXED, the first equation has no
        // predictors.
        for (std::size_t j = 0; j < k; ++j)
            eq.terms.push_back(TermSpec{{plan.order[j]}, "", false, 0.0, ""});
        s.equations.push_back(eq);
    }
    return s;
}

bool buildFcsModel(const SyntaxSpec& syntaxSpec, const Dataset& data, Model& model, std::string& error)
{
    FcsPlan plan;
    if (!planFcs(syntaxSpec, data, plan, error))
        return false;
    return buildModel(withFcsEquations(syntaxSpec, plan), data, model, error);
}

} // namespace zarvo

#include "reports/latent_report.h"

#include "model/latent.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

std::string latentSection(const Model& model, const std::vector<ParameterSummary>& summaries)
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
    int width = 16;
    for (int v : model.latent)
        width = std::max(width, static_cast<int>(model.data.names[static_cast<std::size_t>(v)].size()) + 2);
    s += format("  %-*s%s\n", width + 2, "Latent variable", "Indicators (fixed loadings in parentheses)");
    for (int v : model.latent) {
        std::string indicators;
        for (const Equation& e : model.equations)
            for (std::size_t t = 0; t < e.terms.size(); ++t)
                if (e.terms[t].vars.size() == 1 && e.terms[t].vars.front() == v
                    && !(e.automatic && isLatentVariable(model, e.outcome))) {
                    indicators += " " + model.data.names[static_cast<std::size_t>(e.outcome)];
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
    bool any = false;
    for (std::size_t p = 0; p < model.parameters.size(); ++p) {
        const ParameterInfo& info = model.parameters[p];
        if (info.kind != ParameterInfo::Covariance)
            continue;
        if (!any)
            s += "Variances and Covariances of the Latent Variables\n\n" + estimateTableHeader();
        any = true;
        s += estimateTableRow(info.a == info.b ? info.outcome : info.outcome + " with " + info.detail, summaries[p]);
    }
    if (any)
        s += std::string(80, '-') + "\n\n";
    return s;
}

} // namespace zarvo

#include "steps/latent_moments.h"

#include <algorithm>
#include <functional>

namespace zarvo {

namespace {

int equationOf(const Model& model, int variable)
{
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].outcome == variable)
            return static_cast<int>(e);
    return -1;
}

} // namespace

double latentCovariance(const Model& model, const ChainState& state, int a, int b)
{
    // Cov(a, b) = sum_t beta_at Cov(t, b) (+ the residual variance when a = b), with a
    // the variable whose equation comes later in the chain of dependence.
    std::function<bool(int, int)> dependsOn = [&](int from, int on) {
        const int e = equationOf(model, from);
        for (const Term& t : model.equations[static_cast<std::size_t>(e)].terms)
            if (t.vars.front() == on || dependsOn(t.vars.front(), on))
                return true;
        return false;
    };
    std::function<double(int, int)> cov = [&](int x, int y) -> double {
        if (x != y && dependsOn(y, x))
            std::swap(x, y);
        const auto e = static_cast<std::size_t>(equationOf(model, x));
        const Equation& eq = model.equations[e];
        double c = x == y ? state.sigma2[e] : 0.0;
        for (std::size_t t = 0; t < eq.terms.size(); ++t) {
            const int u = eq.terms[t].vars.front();
            const double bt = state.beta[e](static_cast<Eigen::Index>(t) + 1);
            if (x == y) {
                // Var(x) = b' Cov(terms) b + sigma2
                for (std::size_t s = 0; s < eq.terms.size(); ++s)
                    c += bt * state.beta[e](static_cast<Eigen::Index>(s) + 1) * cov(u, eq.terms[s].vars.front());
            } else {
                c += bt * cov(u, y);
            }
        }
        return c;
    };
    return cov(a, b);
}

} // namespace zarvo

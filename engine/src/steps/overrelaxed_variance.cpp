/*
 * Redraws a random-intercept variance by an overrelaxed Metropolis-Hastings move on a nearly
 * normal transform, then its auxiliary variable given the result. A refused proposal leaves the
 * variance as it was, but the auxiliary is still redrawn.
 */
#include "steps/overrelaxed_variance.h"

#include "steps/cluster_steps.h"

#include <cmath>

namespace zarvo {

OverrelaxedVarianceStep::OverrelaxedVarianceStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
}

bool OverrelaxedVarianceStep::applies(const Model& model, int equation)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    const bool link = eq.link == Equation::Normal || eq.link == Equation::Probit || eq.link == Equation::Logit;
    return model.clustered() && link && eq.level == 1 && eq.randomL2 && eq.q() == 1;
}

bool OverrelaxedVarianceStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const double nu = kHuangWandNu;
    const double alpha = 0.5 * (nu + static_cast<double>(_model.clusters2));
    const double beta = 0.5 * state.u[ei].col(0).squaredNorm() + nu / state.aux[ei](0);
    double& tau = state.sigma[ei](0, 0);
    // h = (g / alpha)^(1/3), g = beta / tau ~ Gamma(alpha, 1); its log density up to a
    // constant is (3 alpha - 1) log h - alpha h^3.
    const double m = 1.0 - 1.0 / (9.0 * alpha), s = 1.0 / std::sqrt(9.0 * alpha);
    // With nu = 2 and 10 clusters, alpha = 6, m = 0.981 and s = 0.136. A variance of beta / 6
    // gives h = 1, just above m, and the proposal centres on 0.963, just below it.
    const double h = std::cbrt(beta / tau / alpha);
    const double a = kOverrelaxation;
    const double proposal = m + a * (h - m) + std::sqrt(1.0 - a * a) * s * rng.normal();
    const auto excess = [&](double x) { // log exact density - log normal density
        const double d = (x - m) / s;
        return (3.0 * alpha - 1.0) * std::log(x) - alpha * x * x * x + 0.5 * d * d;
    };
    // Drawn before the test, so an update uses one uniform whatever the proposal; the sign check
    // comes first because excess takes a logarithm.
    const double uniform = rng.uniform();
    if (proposal > 0.0 && std::log(uniform) < excess(proposal) - excess(h))
        tau = beta / (alpha * proposal * proposal * proposal);
    const double scale = eq.scaleL2[0];
    state.aux[ei](0) = (nu / tau + 1.0 / (scale * scale)) / rng.gamma((nu + 1.0) / 2.0); // IG((nu + 1) / 2, rate)
    return true;
}

} // namespace zarvo

#include "steps/factor_scale.h"

#include "base/rng.h"

#include <algorithm>

namespace zarvo {

FactorScaleStep::FactorScaleStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
    const int f = model.equations[static_cast<std::size_t>(equation)].outcome;
    for (std::size_t e = 0; e < model.equations.size() && _reference < 0; ++e)
        for (std::size_t t = 0; t < model.equations[e].terms.size(); ++t)
            if (model.equations[e].terms[t].vars == std::vector<int>{f}
                && std::find(model.latent.begin(), model.latent.end(), model.equations[e].outcome) == model.latent.end()) {
                _reference = static_cast<int>(e);
                _referenceColumn = static_cast<Eigen::Index>(t) + 1;
                break;
            }
}

void FactorScaleStep::reflect(ChainState& state) const
{
    // With its variance fixed the factor's sign is free: the posterior is symmetric
    // under f -> -f with every coefficient of a term holding f negated. The first
    // indicator's loading is kept positive by that reflection (an exact move between
    // the two mirror images, so the draws are those of the half with a positive loading).
    if (_reference < 0 || state.beta[static_cast<std::size_t>(_reference)](_referenceColumn) >= 0.0)
        return;
    const int f = _model.equations[static_cast<std::size_t>(_equation)].outcome;
    for (double& v : state.values[static_cast<std::size_t>(f)])
        v = -v;
    for (std::size_t e = 0; e < _model.equations.size(); ++e) {
        const Equation& eq = _model.equations[e];
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            if (std::count(eq.terms[t].vars.begin(), eq.terms[t].vars.end(), f) % 2 == 1)
                state.beta[e](static_cast<Eigen::Index>(t) + 1) = -state.beta[e](static_cast<Eigen::Index>(t) + 1);
    }
}

bool FactorScaleStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    const int p = eq.columns();
    const auto n = static_cast<int>(_model.data.rows());
    const std::vector<double>& f = state.values[static_cast<std::size_t>(eq.outcome)];
    // X'X with the intercept's column, as the recorder of standardised coefficients reads it.
    Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(p, p);
    Eigen::VectorXd xty = Eigen::VectorXd::Zero(p), x(p);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < p; ++c)
            x(c) = designValue(eq, state.values, c, i);
        xtx.selfadjointView<Eigen::Lower>().rankUpdate(x);
        xty += x * f[static_cast<std::size_t>(i)];
    }
    state.xtx[e] = xtx;
    state.xtxChanged[e] = 1;
    state.sigma2[e] = 1.0;
    Eigen::VectorXd& beta = state.beta[e];
    beta.setZero();
    reflect(state);
    if (p == 1)
        return true;
    const Eigen::MatrixXd slopes = xtx.bottomRightCorner(p - 1, p - 1).selfadjointView<Eigen::Lower>();
    const Eigen::LLT<Eigen::MatrixXd> llt(slopes);
    if (llt.info() != Eigen::Success) {
        error = "the predictors of the latent variable \"" + _model.data.names[static_cast<std::size_t>(eq.outcome)]
                + "\" are collinear.";
        return false;
    }
    const Eigen::VectorXd mean = llt.solve(xty.tail(p - 1));
    Eigen::VectorXd z(p - 1);
    for (int c = 0; c < p - 1; ++c)
        z(c) = rng.normal();
    // L L' = X'X, so L'^-1 z has covariance (X'X)^-1.
    beta.tail(p - 1) = mean + llt.matrixU().solve(z);
    return true;
}

} // namespace zarvo

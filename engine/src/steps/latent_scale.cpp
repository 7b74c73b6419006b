/*
 * Multiplies a probit equation's latent responses, and the parameters on their scale, by one
 * random factor. The first scaling function collects the quadratic forms, draws the factor and
 * scales everything but the responses; the second calls it and then scales the responses, using a
 * zero factor as the sign that nothing was changed.
 */
#include "steps/latent_scale.h"

#include <Eigen/Dense>

#include <cmath>

namespace zarvo {

bool latentScaleApplies(const Model& model, int equation, bool imputedCategories)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    return eq.link == Equation::Probit && !imputedCategories && !eq.deferredRows && eq.dropoutOf < 0 && eq.pattern < 0;
}

double scaleAllButLatentResponses(const Model& model, ChainState& state, int equation, double squares, Rng& rng,
                                  bool scaleFitted)
{
    const auto e = static_cast<std::size_t>(equation);
    const Equation& eq = model.equations[e];
    const std::vector<int>& units = state.units[e];
    // The quadratic forms that alpha^2 multiplies (the latent responses' part given),
    // and the count of scaled coordinates (the Jacobian's power).
    std::vector<double>& cuts = state.thresholds[e];
    // The first cut is not counted, as the loop below does not scale it; the empty test keeps
    // size() - 1 from wrapping round. With 100 units, 3 columns and 3 cuts the count is 105, so
    // squares of 105 would give alpha^2 a mean of 1.
    double dimension = static_cast<double>(units.size() + static_cast<std::size_t>(eq.columns()))
                       + static_cast<double>(cuts.empty() ? 0 : cuts.size() - 1);
    Eigen::MatrixXd& u = state.u[e];
    if (eq.randomL2) {
        // Solving with the Cholesky factor gives the sum over clusters of u_j' Sigma^-1 u_j
        // without an inverse.
        const Eigen::LLT<Eigen::MatrixXd> llt(state.sigma[e]);
        squares += llt.matrixL().solve(u.transpose()).squaredNorm();
        dimension += static_cast<double>(u.size());
    }
    Eigen::VectorXd& v = state.v[e];
    if (eq.randomL3) {
        squares += v.squaredNorm() / state.tau3[e];
        dimension += static_cast<double>(v.size());
    }
    // Written as a negation so that NaN also ends here, before anything is changed.
    if (!(squares > 0.0))
        return 0.0;
    // alpha^2 ~ Gamma(dimension / 2, rate squares / 2).
    const double alpha = std::sqrt(rng.gamma(0.5 * dimension) / (0.5 * squares));
    for (std::size_t j = 1; j < cuts.size(); ++j)
        cuts[j] *= alpha;
    state.beta[e] *= alpha;
    // The fixed part is linear in the coefficients, so scaling it equals recomputing it.
    if (scaleFitted)
        state.fitted[e] *= alpha;
    if (eq.randomL2)
        u *= alpha;
    if (eq.randomL3)
        v *= alpha;
    return alpha;
}

bool scaleLatentResponses(const Model& model, ChainState& state, int equation, double squares, Rng& rng)
{
    const double alpha = scaleAllButLatentResponses(model, state, equation, squares, rng);
    if (alpha == 0.0)
        return false;
    const auto e = static_cast<std::size_t>(equation);
    const Equation& eq = model.equations[e];
    const std::vector<int>& units = state.units[e];
    Eigen::VectorXd& z = state.response[e];
    std::vector<double>& latent = state.values[static_cast<std::size_t>(eq.response)];
    // Each response is stored twice, by position in z and by data row in latent; both must get the
    // same value.
    for (std::size_t r = 0; r < units.size(); ++r) {
        const double scaled = alpha * z(static_cast<Eigen::Index>(r));
        z(static_cast<Eigen::Index>(r)) = scaled;
        latent[static_cast<std::size_t>(model.rowOf(eq.level, static_cast<std::size_t>(units[r])))] = scaled;
    }
    return true;
}

} // namespace zarvo

/*
 * Draws the latent cluster means of a predictor and then their variance. Within an update each
 * draw conditions on the one before: the means, the variance from their residuals, the auxiliary
 * variable from that variance. The constructor fixes the prior's scale from the predictor's
 * observed values.
 */
#include "steps/latent_mean.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

int latentMeanEquation(const Model& model, int variable)
{
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].outcome == variable)
            return static_cast<int>(e);
    return -1;
}

LatentMeanStep::LatentMeanStep(const Model& model, int variable)
    : _model(model)
    , _own(latentMeanEquation(model, variable))
    , _means(model, variable)
{
    // The predictor is the outcome of the equation the latent mean enters with its
    // coefficient fixed at 1.
    for (const Equation& eq : model.equations)
        if (eq.terms.size() == 1 && eq.terms[0].vars == std::vector<int>{variable} && eq.constrained()) {
            const std::vector<double>& x = model.data.columns[static_cast<std::size_t>(eq.outcome)];
            // Two passes, mean first. Observed values 1 and 3 give squares 2, an SD of 1.41 and a
            // scale of 14.1; a single value or a constant predictor gives 10, so the scale stays
            // positive.
            double sum = 0.0, squares = 0.0, k = 0.0;
            for (double v : x)
                if (!std::isnan(v)) {
                    sum += v;
                    k += 1.0;
                }
            for (double v : x)
                if (!std::isnan(v))
                    squares += (v - sum / k) * (v - sum / k);
            const double sd = k > 1.0 ? std::sqrt(squares / (k - 1.0)) : 1.0;
            _scale = 10.0 * (sd > 0.0 ? sd : 1.0);
        }
}

bool LatentMeanStep::update(ChainState& state, Rng& rng, std::string& error)
{
    if (!_means.update(state, rng, error))
        return false;
    const auto ei = static_cast<std::size_t>(_own);
    const double nu = kHuangWandNu;
    double squares = 0.0;
    for (std::size_t j = 0; j < _model.clusters2; ++j) {
        // The outcome is looked up by data row, the cluster's first, whereas the two
        // linear-predictor helpers take the unit of this level-2 equation, j.
        const double r = stateValue(state, _model.equations[ei].outcome, static_cast<std::size_t>(_model.firstRow2[j]))
                         - clusterFixedPart(_model, state, _own, j) - clusterRandomPart(_model, state, _own, j);
        squares += r * r;
    }
    // IG(shape, rate) draws: rate / Gamma(shape, 1).
    state.sigma2[ei] = (nu / _aux + squares / 2.0) / rng.gamma((nu + static_cast<double>(_model.clusters2)) / 2.0);
    // Uses the variance just drawn, and is kept in the step for the next update's rate.
    _aux = (nu / state.sigma2[ei] + 1.0 / (_scale * _scale)) / rng.gamma((nu + 1.0) / 2.0);
    return true;
}

} // namespace zarvo

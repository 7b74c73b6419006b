#include "steps/cluster_latent.h"

#include "model/categories.h"
#include "steps/cluster_block.h"
#include "steps/cluster_steps.h"
#include "steps/latent_scale.h"
#include "steps/probit_cuts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

using namespace probit;

// The category of a unit as the chain has it: observed, or imputed for an incomplete
// predictor.
int unitCategory(const Model& model, const ChainState& state, const Equation& eq, std::size_t unit)
{
    const auto row = static_cast<std::size_t>(model.rowOf(eq.level, unit));
    return categoryIndex(model.categorical[static_cast<std::size_t>(eq.outcome)],
                         state.values[static_cast<std::size_t>(eq.outcome)][row]);
}

// The pass after a batch of binary latent responses (see drawBatch): with P design
// columns known when compiled the partial sums stay in registers; P = 0 for any p.
struct ScalePass
{
    double alpha, cut;
    const double *sign, *draw, *bound;
    const int* units;
    double *response, *fit, *latent;
    const double* design;
    std::size_t rows;
    double* cross;

    template <std::size_t P, typename Runs>
    void run(const Runs& runs, std::size_t p)
    {
        constexpr std::size_t kMax = P == 0 ? 1 : P;
        double fixedParts[kMax][4];
        std::vector<double> anyParts(P == 0 ? 4 * p : 0);
        const std::size_t columns = P == 0 ? p : P;
        const auto partOf = [&](std::size_t c, std::size_t j) -> double& {
            if constexpr (P == 0)
                return anyParts[4 * c + j];
            else
                return fixedParts[c][j];
        };
        for (const auto& run : runs) {
            for (std::size_t c = 0; c < columns; ++c)
                for (std::size_t j = 0; j < 4; ++j)
                    partOf(c, j) = 0.0;
            std::size_t k = run.begin;
            for (; k + 4 <= run.end; k += 4)
                for (std::size_t j = 0; j < 4; ++j) {
                    const double scaled = row(k + j);
                    for (std::size_t c = 0; c < columns; ++c)
                        partOf(c, j) += design[c * rows + k + j] * scaled;
                }
            for (; k < run.end; ++k) {
                const double scaled = row(k);
                for (std::size_t c = 0; c < columns; ++c)
                    partOf(c, 0) += design[c * rows + k] * scaled;
            }
            double* sums = cross + static_cast<std::size_t>(run.cluster) * columns;
            for (std::size_t c = 0; c < columns; ++c)
                sums[c] += (partOf(c, 0) + partOf(c, 1)) + (partOf(c, 2) + partOf(c, 3));
        }
    }

    // One row's latent response scaled and written, and its fixed part scaled.
    double row(std::size_t at)
    {
        const double scaled = alpha * (cut + sign[at] * (draw[at] - bound[at]));
        response[at] = scaled;
        latent[static_cast<std::size_t>(units[at])] = scaled;
        fit[at] *= alpha;
        return scaled;
    }
};

} // namespace

void startLatentResponses(const Model& model, ChainState& state)
{
    state.thresholds.resize(model.equations.size());
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.link != Equation::Probit)
            continue;
        const int k = model.categorical[static_cast<std::size_t>(eq.outcome)].count();
        const std::vector<int>& units = state.units[e];
        std::vector<double> share(static_cast<std::size_t>(k), 0.0);
        for (int unit : units)
            share[static_cast<std::size_t>(unitCategory(model, state, eq, static_cast<std::size_t>(unit)))] += 1.0;
        for (double& s : share)
            s = std::max(s, 0.5) / static_cast<double>(std::max<std::size_t>(units.size(), 1));
        std::vector<double>& cuts = state.thresholds[e];
        cuts.assign(static_cast<std::size_t>(k - 1), 0.0);
        double cumulative = 0.0, first = 0.0;
        for (int j = 0; j < k - 1; ++j) {
            cumulative += share[static_cast<std::size_t>(j)];
            const double cut = normalQuantile(std::min(cumulative, 0.999));
            if (j == 0)
                first = cut;
            cuts[static_cast<std::size_t>(j)] = j == 0 ? 0.0 : std::max(cuts[static_cast<std::size_t>(j - 1)] + 1e-3, cut - first);
        }
        std::vector<double>& latent = state.values[static_cast<std::size_t>(eq.response)];
        for (int unit : units) {
            const int c = unitCategory(model, state, eq, static_cast<std::size_t>(unit));
            const double lo = lowerCut(cuts, c), hi = upperCut(cuts, c);
            latent[static_cast<std::size_t>(model.rowOf(eq.level, static_cast<std::size_t>(unit)))] =
                std::isinf(lo) ? hi - 0.5 : std::isinf(hi) ? lo + 0.5 : 0.5 * (lo + hi);
        }
        state.sigma2[e] = 1.0;
    }
}

ClusterThresholdStep::ClusterThresholdStep(const Model& model, int equation, int batch)
    : _model(model)
    , _equation(equation)
    , _variable(model.equations[static_cast<std::size_t>(equation)].outcome)
    , _tuning{0.05, 0.35, batch}
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    _imputed = !eq.deferredRows
               && std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), _variable)
                      != model.incompleteVariables.end();
    _batch = eq.level == 1 && model.categorical[static_cast<std::size_t>(_variable)].count() == 2
             && ClusterBlockStep::applies(model, equation);
}

void ClusterThresholdStep::updateCuts(ChainState& state, Rng& rng)
{
    std::vector<double>& cuts = state.thresholds[static_cast<std::size_t>(_equation)];
    if (cuts.size() < 2)
        return; // binary: the one cut is fixed
    std::vector<double> proposal = cuts;
    double logRatio = 0.0;
    for (std::size_t j = 1; j < cuts.size(); ++j) {
        const double above = j + 1 < cuts.size() ? cuts[j + 1] : kInf;
        proposal[j] = rng.truncatedNormal(cuts[j], _tuning.scale, proposal[j - 1], above);
    }
    // The ratio of the proposals' truncation constants (the proposal is not symmetric).
    for (std::size_t j = 1; j < cuts.size(); ++j) {
        const double above = j + 1 < cuts.size() ? cuts[j + 1] : kInf;
        const double aboveProposed = j + 1 < cuts.size() ? proposal[j + 1] : kInf;
        logRatio += logIntervalProbability((proposal[j - 1] - cuts[j]) / _tuning.scale, (above - cuts[j]) / _tuning.scale)
                    - logIntervalProbability((cuts[j - 1] - proposal[j]) / _tuning.scale, (aboveProposed - proposal[j]) / _tuning.scale);
    }
    // The likelihood ratio with the latent responses integrated out, as a product of
    // the units' ratios folded into the log only when it leaves a safe range.
    double product = 1.0;
    for (std::size_t r = 0; r < _category.size(); ++r) {
        const int k = _category[r];
        if (k == 0)
            continue; // its interval (-inf, 0] does not move
        const double mu = _mu[r];
        const double now = intervalProbability(lowerCut(cuts, k) - mu, upperCut(cuts, k) - mu);
        const double then = intervalProbability(lowerCut(proposal, k) - mu, upperCut(proposal, k) - mu);
        if (!(now > 1e-250 && then > 1e-250)) {
            logRatio += logIntervalProbability(lowerCut(proposal, k) - mu, upperCut(proposal, k) - mu)
                        - logIntervalProbability(lowerCut(cuts, k) - mu, upperCut(cuts, k) - mu);
            continue;
        }
        product *= then / now;
        if (product < 1e-200 || product > 1e200) {
            logRatio += std::log(product);
            product = 1.0;
        }
    }
    logRatio += std::log(product);
    const bool accepted = std::log(rng.uniform()) < logRatio;
    if (accepted)
        cuts = proposal;
    _tuning.record(state.burnIn, state.iteration, 1, accepted ? 1 : 0);
}

bool ClusterThresholdStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    const std::vector<int>& units = state.units[e];
    if (!_known || _imputed) {
        // The outcome is observed in every unit the equation uses, or is an incomplete
        // predictor whose imputed categories change: those are read at every update.
        if (!_known)
            _tuning.scale = 1.0 / std::sqrt(static_cast<double>(std::max<std::size_t>(units.size(), 1)));
        _known = true;
        _category.resize(units.size());
        for (std::size_t r = 0; r < units.size(); ++r)
            _category[r] = unitCategory(_model, state, eq, static_cast<std::size_t>(units[r]));
        if (_batch) {
            _sign.resize(units.size());
            _cluster.resize(units.size());
            _runs.clear();
            for (std::size_t r = 0; r < units.size(); ++r) {
                _sign[r] = static_cast<double>(2 * _category[r] - 1);
                _cluster[r] = _model.cluster2[static_cast<std::size_t>(units[r])];
                if (_runs.empty() || _runs.back().cluster != _cluster[r])
                    _runs.push_back({_cluster[r], r, r + 1});
                else
                    _runs.back().end = r + 1;
            }
        }
    }
    if (_batch) {
        drawBatch(state, rng);
        return true;
    }
    // The linear predictor after this iteration's coefficients, with the random
    // effects as they are (random intercepts alone, the common case, read directly).
    _mu.resize(units.size());
    const Eigen::VectorXd& fixed = state.fitted[e];
    if (eq.randomL2 && eq.slopes.empty() && !eq.randomL3) {
        const double* intercepts = state.u[e].data(); // column 0
        for (std::size_t r = 0; r < units.size(); ++r)
            _mu[r] = fixed(static_cast<Eigen::Index>(r))
                     + intercepts[_model.cluster2[static_cast<std::size_t>(units[r])]];
    } else {
        for (std::size_t r = 0; r < units.size(); ++r)
            _mu[r] = fixed(static_cast<Eigen::Index>(r))
                     + clusterRandomPart(_model, state, _equation, static_cast<std::size_t>(units[r]));
    }
    updateCuts(state, rng);
    const std::vector<double>& cuts = state.thresholds[e];
    std::vector<double>& latent = state.values[static_cast<std::size_t>(eq.response)];
    Eigen::VectorXd& response = state.response[e];
    response.resize(static_cast<Eigen::Index>(units.size()));
    // The first and last categories are one-sided: their draws take the fast sampler.
    const int last = static_cast<int>(cuts.size());
    double squares = 0.0;
    if (last == 1 && eq.level == 1) {
        // Binary: z - cut has the sign 2k - 1, so both categories are one draw above
        // sign (cut - mu), without a branch on the category.
        const double cut = cuts[0];
        for (std::size_t r = 0; r < units.size(); ++r) {
            const double sign = static_cast<double>(2 * _category[r] - 1);
            const double mu = _mu[r];
            const double bound = sign * (cut - mu);
            // z = mu + sign draw, taken from the cut so that rounding far out in a tail
            // cannot leave the category (draw > bound, so draw - bound >= 0).
            const double z = cut + sign * (rng.normalAbove(bound) - bound);
            latent[static_cast<std::size_t>(units[r])] = z;
            response(static_cast<Eigen::Index>(r)) = z;
            squares += (z - mu) * (z - mu);
        }
    } else {
        for (std::size_t r = 0; r < units.size(); ++r) {
            const int k = _category[r];
            const double mu = _mu[r];
            double z;
            if (k == 0 && last > 0) {
                const double upper = cuts[0];
                z = std::min(upper, mu - rng.normalAbove(mu - upper));
            } else if (k == last && last > 0) {
                const double lower = cuts[static_cast<std::size_t>(k - 1)];
                z = std::max(lower, mu + rng.normalAbove(lower - mu));
            } else
                z = rng.truncatedNormal(mu, 1.0, lowerCut(cuts, k), upperCut(cuts, k));
            latent[static_cast<std::size_t>(_model.rowOf(eq.level, static_cast<std::size_t>(units[r])))] = z;
            response(static_cast<Eigen::Index>(r)) = z;
            squares += (z - mu) * (z - mu);
        }
    }
    if (latentScaleApplies(_model, _equation, _imputed))
        scaleLatentResponses(_model, state, _equation, squares, rng);
    state.sigma2[e] = 1.0;
    return true;
}

void ClusterThresholdStep::drawBatch(ChainState& state, Rng& rng)
{
    // As the binary loop above (its one cut is fixed, so there is no cut step to take),
    // but with the bounds in one pass, every row's one-sided draw from the batch
    // sampler, the sum of squares from the draws, and the scale move's pass over the
    // rows writing the latent responses once (with the block step's sums).
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    const std::vector<int>& units = state.units[e];
    const std::size_t n = units.size();
    if (!_fast.seeded())
        _fast.seed(rng);
    const double cut = state.thresholds[e][0];
    _bound.resize(n);
    _draw.resize(n);
    const double* sign = _sign.data();
    double* bound = _bound.data();
    const double* fixed = state.fitted[e].data();
    if (eq.slopes.empty()) {
        // Run by run of a cluster's rows, its intercept read once (a loop the compiler
        // can vectorise).
        const double* intercepts = state.u[e].data(); // column 0
        for (const Run& run : _runs) {
            const double intercept = intercepts[run.cluster];
            for (std::size_t r = run.begin; r < run.end; ++r)
                bound[r] = sign[r] * (cut - (fixed[r] + intercept));
        }
    } else {
        for (std::size_t r = 0; r < n; ++r)
            bound[r] = sign[r] * (cut - (fixed[r] + clusterRandomPart(_model, state, _equation, static_cast<std::size_t>(units[r]))));
    }
    _fast.normalsAbove(bound, _draw.data(), n);
    const double* draw = _draw.data();
    // The sum of squares of z - mu, which is sign draw: the draws' own squares (no
    // linear predictor kept for it), in four parts (one running sum would wait on each
    // addition).
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t r = 0;
    for (; r + 4 <= n; r += 4)
        for (std::size_t k = 0; k < 4; ++k)
            part[k] += draw[r + k] * draw[r + k];
    for (; r < n; ++r)
        part[0] += draw[r] * draw[r];
    const double squares = (part[0] + part[1]) + (part[2] + part[3]);
    double alpha = scaleAllButLatentResponses(_model, state, _equation, squares, rng, false);
    if (alpha == 0.0)
        alpha = 1.0; // nothing to scale
    // One pass writes the scaled latent responses (recomputed from the draws rather than
    // stored and read back), scales the fixed part of the linear predictor, and sums
    // X_j'z_j per cluster for the block step, in the block step's own order: per run of
    // a cluster's rows and column, four partial sums by row modulo 4.
    Eigen::VectorXd& responseVector = state.response[e];
    responseVector.resize(static_cast<Eigen::Index>(n));
    double* response = responseVector.data();
    double* fit = state.fitted[e].data();
    std::vector<double>& latent = state.values[static_cast<std::size_t>(eq.response)];
    const Eigen::MatrixXd& x = state.design[e];
    const auto p = static_cast<std::size_t>(x.cols());
    const double* design = x.data();
    const auto rows = static_cast<std::size_t>(x.rows());
    Eigen::MatrixXd& cross = state.cross[e];
    cross.setZero(x.cols(), static_cast<Eigen::Index>(_model.clusters2));
    ScalePass pass{alpha, cut, sign, draw, bound, units.data(), response, fit, latent.data(), design, rows, cross.data()};
    switch (p) {
    case 1: pass.run<1>(_runs, p); break;
    case 2: pass.run<2>(_runs, p); break;
    case 3: pass.run<3>(_runs, p); break;
    case 4: pass.run<4>(_runs, p); break;
    case 5: pass.run<5>(_runs, p); break;
    case 6: pass.run<6>(_runs, p); break;
    default: pass.run<0>(_runs, p); break;
    }
    state.crossCurrent[e] = 1;
    state.sigma2[e] = 1.0;
}

bool ClusterThresholdStep::acceptance(AcceptanceInfo& info) const
{
    if (_model.categorical[static_cast<std::size_t>(_variable)].count() < 3)
        return false; // a binary outcome's one cut is fixed
    info = {_variable, "thresholds", _tuning.rate(), _tuning.target};
    return true;
}

} // namespace zarvo

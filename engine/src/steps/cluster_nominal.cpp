#include "steps/cluster_nominal.h"

#include "model/categories.h"
#include "steps/cluster_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The category of a unit as the chain has it: observed, or imputed for an incomplete
// predictor.
int unitCategory(const Model& model, const ChainState& state, const Equation& eq, std::size_t unit)
{
    const auto row = static_cast<std::size_t>(model.rowOf(eq.level, unit));
    return categoryIndex(model.categorical[static_cast<std::size_t>(eq.outcome)],
                         state.values[static_cast<std::size_t>(eq.outcome)][row]);
}

} // namespace

void startNominalScores(const Model& model, ChainState& state)
{
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.link != Equation::Multinomial)
            continue;
        std::vector<double>& w = state.values[static_cast<std::size_t>(eq.response)];
        for (int unit : state.units[e]) {
            const auto u = static_cast<std::size_t>(unit);
            w[static_cast<std::size_t>(model.rowOf(eq.level, u))] = unitCategory(model, state, eq, u) == eq.category ? 0.5 : -0.5;
        }
        state.sigma2[e] = 1.0;
    }
}

ClusterNominalStep::ClusterNominalStep(const Model& model, std::vector<int> equations)
    : _model(model)
    , _equations(std::move(equations))
{
}

bool ClusterNominalStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto first = static_cast<std::size_t>(_equations.front());
    const Equation& eq = _model.equations[first];
    const std::vector<int>& units = state.units[first];
    const auto y = static_cast<std::size_t>(eq.outcome);
    if (_category.empty()) {
        // The outcome is observed in every unit the equations use, or is an incomplete
        // predictor whose imputed categories are read at every update.
        _category.resize(units.size());
        for (std::size_t r = 0; r < units.size(); ++r) {
            const auto unit = static_cast<std::size_t>(units[r]);
            _category[r] = unitCategory(_model, state, eq, unit);
            if (std::isnan(_model.data.columns[y][static_cast<std::size_t>(_model.rowOf(eq.level, unit))]))
                _imputed.push_back(static_cast<int>(r));
        }
    }
    for (int r : _imputed)
        _category[static_cast<std::size_t>(r)] =
            unitCategory(_model, state, eq, static_cast<std::size_t>(units[static_cast<std::size_t>(r)]));
    const std::size_t scores = _equations.size();
    std::vector<std::vector<double>*> w(scores);
    for (std::size_t s = 0; s < scores; ++s)
        w[s] = &state.values[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(_equations[s])].response)];
    std::vector<double> mu(scores);
    for (std::size_t r = 0; r < units.size(); ++r) {
        const auto unit = static_cast<std::size_t>(units[r]);
        const auto row = static_cast<std::size_t>(_model.rowOf(eq.level, unit));
        // Each score's mean from the chain's current parameters (the equations after
        // this one have not been updated yet in this iteration).
        for (std::size_t s = 0; s < scores; ++s)
            mu[s] = clusterFixedPart(_model, state, _equations[s], unit) + clusterRandomPart(_model, state, _equations[s], unit);
        const int k = _category[r];
        for (std::size_t s = 0; s < scores; ++s) {
            const int own = _model.equations[static_cast<std::size_t>(_equations[s])].category;
            double lo = -kInf, hi = kInf;
            if (k == 0) {
                hi = 0.0; // every score below the first category's 0
            } else if (own == k) {
                lo = 0.0; // the observed category's score above 0 and every other
                for (std::size_t t = 0; t < scores; ++t)
                    if (t != s)
                        lo = std::max(lo, (*w[t])[row]);
            } else {
                hi = (*w[static_cast<std::size_t>(k - 1)])[row];
            }
            (*w[s])[row] = rng.truncatedNormal(mu[s], 1.0, lo, hi);
        }
        // The equations whose coefficients were drawn this iteration hold their responses
        // (the others take theirs from the scores' columns).
        for (std::size_t s = 0; s < scores; ++s) {
            Eigen::VectorXd& response = state.response[static_cast<std::size_t>(_equations[s])];
            if (static_cast<std::size_t>(response.size()) == units.size())
                response(static_cast<Eigen::Index>(r)) = (*w[s])[row];
        }
    }
    for (int e : _equations)
        state.sigma2[static_cast<std::size_t>(e)] = 1.0;
    return true;
}

} // namespace zarvo

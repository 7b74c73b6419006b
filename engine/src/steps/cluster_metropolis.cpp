/*
 * Draws each missing value by a random walk: a normal step from the current value, kept or undone
 * by comparing log densities before and after it. The constructor works out once which data rows
 * carry each missing unit's value and which units of the equations using it depend on it. The
 * density is computed from the chain's state itself, so update writes the proposal into the state
 * before evaluating it and writes the old value back on rejection.
 */
#include "steps/cluster_metropolis.h"

#include "steps/cluster_steps.h"
#include "steps/missing_units.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

ClusterMetropolisImputationStep::ClusterMetropolisImputationStep(const Model& model, int variable, double target,
                                                                 int batch)
    : _model(model)
    , _variable(variable)
    , _own(-1)
    , _level(model.level[static_cast<std::size_t>(variable)])
    , _tuning{1.0, target, std::max(1, batch)}
{
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        // The first equation with this variable as outcome is its own regression. logDensity
        // indexes with _own unchecked, so the model must have one.
        if (eq.outcome == variable && _own < 0)
            _own = static_cast<int>(e);
        if (std::any_of(eq.terms.begin(), eq.terms.end(), [&](const Term& t) { return model.holds(t, variable); }))
            _children.push_back(static_cast<int>(e));
    }
    MissingUnits missing = missingUnits(model, variable, _level);
    _missing = std::move(missing.units);
    _rows = std::move(missing.rows);
    _childUnits.resize(_missing.size());
    for (std::size_t m = 0; m < _missing.size(); ++m) {
        for (int e : _children) {
            const int level = model.equations[static_cast<std::size_t>(e)].level;
            std::vector<int> units;
            for (int r : _rows[m]) {
                const int unit = unitOf(model, level, static_cast<std::size_t>(r));
                // If a cluster spans rows 4, 5 and 6 and rowOf gives 4, only row 4 adds it;
                // otherwise its residual would be weighed three times.
                if (model.rowOf(level, static_cast<std::size_t>(unit)) == r)
                    units.push_back(unit); // a unit of a higher-level equation counts once
            }
            // Pushed even when empty, so that _childUnits[m][c] stays aligned with _children[c].
            _childUnits[m].push_back(std::move(units));
        }
    }
    // The first proposal's scale: the observed values' standard deviation.
    const std::vector<double>& column = model.data.columns[static_cast<std::size_t>(variable)];
    double sum = 0.0, squares = 0.0, k = 0.0;
    for (double x : column)
        if (!std::isnan(x)) {
            sum += x;
            ++k;
        }
    for (double x : column)
        if (!std::isnan(x))
            squares += (x - sum / k) * (x - sum / k);
    // Observed values 1, 3 and 5 give squares = 8 and sd = 2. A constant column or fewer than two
    // observed values fall back to scale 1, as a zero scale would propose no move.
    const double sd = k > 1 ? std::sqrt(squares / (k - 1)) : 0.0;
    _tuning.scale = sd > 0.0 ? sd : 1.0;
}

double ClusterMetropolisImputationStep::logDensity(const ChainState& state, std::size_t m) const
{
    const auto u = static_cast<std::size_t>(_missing[m]);
    const double d0 = stateValue(state, _variable, static_cast<std::size_t>(_model.rowOf(_level, u)))
                      - clusterFixedPart(_model, state, _own, u) - clusterRandomPart(_model, state, _own, u);
    // Normalising constants are left out: the variances do not depend on the value, so they cancel
    // in the difference update takes.
    double log = -0.5 * d0 * d0 / state.sigma2[static_cast<std::size_t>(_own)];
    for (std::size_t c = 0; c < _children.size(); ++c) {
        const int e = _children[c];
        const Equation& eq = _model.equations[static_cast<std::size_t>(e)];
        const bool own = rowVariances(state, e);
        for (int unit : _childUnits[m][c]) {
            const auto unitOfEq = static_cast<std::size_t>(unit);
            const auto row = static_cast<std::size_t>(_model.rowOf(eq.level, unitOfEq));
            if (eq.deferredRows && std::isnan(_model.data.columns[static_cast<std::size_t>(eq.outcome)][row]))
                continue; // integrated out: weighs nothing
            if (eq.laggedRows && withoutPrevious(_model.occasions, row))
                continue; // conditioned on (TIMEID)
            // The whole linear predictor is recomputed from the state, so a term holding the
            // variable twice needs no special algebra.
            const double d = stateValue(state, eq.response, row) - clusterFixedPart(_model, state, e, unitOfEq)
                             - clusterRandomPart(_model, state, e, unitOfEq);
            const double s2 = own ? state.rowVariance[static_cast<std::size_t>(e)][row]
                                  : state.sigma2[static_cast<std::size_t>(e)];
            log -= 0.5 * d * d / s2;
        }
    }
    return log;
}

void ClusterMetropolisImputationStep::setValue(ChainState& state, std::size_t m, double x) const
{
    std::vector<double>& column = state.values[static_cast<std::size_t>(_variable)];
    // Every row of the unit gets the same value, which keeps a higher-level variable constant
    // within its cluster.
    for (int r : _rows[m])
        column[static_cast<std::size_t>(r)] = x;
}

bool ClusterMetropolisImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const std::vector<double>& column = state.values[static_cast<std::size_t>(_variable)];
    long long accepted = 0;
    for (std::size_t m = 0; m < _missing.size(); ++m) {
        const double current = column[static_cast<std::size_t>(_rows[m].front())];
        const double logCurrent = logDensity(state, m);
        setValue(state, m, current + _tuning.scale * rng.normal());
        const double logProposal = logDensity(state, m);
        // The proposal is symmetric, so no proposal densities enter. A difference of -0.7 is
        // accepted with probability exp(-0.7), about 0.5; a NaN difference compares false and is
        // rejected.
        if (std::log(rng.uniform()) < logProposal - logCurrent)
            ++accepted;
        else
            setValue(state, m, current);
    }
    const auto tries = static_cast<long long>(_missing.size());
    _tuning.record(state.burnIn, state.iteration, tries, accepted);
    // Flagged even if nothing was accepted. The own equation is not flagged for its outcome, which
    // is no part of its design.
    for (int e : _children)
        state.designStale[static_cast<std::size_t>(e)] = 1;
    return true;
}

} // namespace zarvo

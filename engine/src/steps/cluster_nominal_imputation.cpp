/*
 * Imputes a nominal predictor by proposing a category from its own score equations and accepting
 * it on how well the equations it predicts then fit. The proposal stays outside the chain's state
 * until it is accepted, so logLikelihoodRatio reads the current category from the state and works
 * out the proposed one as a shift of the linear predictor. On acceptance the scores, the category
 * and its dummy codes are written together, which keeps them in agreement for the units that
 * follow.
 */
#include "steps/cluster_nominal_imputation.h"

#include "model/categories.h"
#include "steps/cluster_steps.h"
#include "steps/missing_units.h"

#include <cmath>
#include <limits>

namespace zarvo {

void setNominalDummies(const Model& model, ChainState& state, int variable)
{
    const Categorical& c = model.categorical[static_cast<std::size_t>(variable)];
    if (c.kind != Categorical::Nominal)
        return;
    const std::vector<double>& column = state.values[static_cast<std::size_t>(variable)];
    // Dummy k stands for category k + 1, as the first category has none: index 2 sets dummies[1]
    // to 1 and the rest to 0, while index 0 leaves them all 0. A missing value makes all its
    // dummies NaN, so it cannot pass for the first category.
    for (std::size_t k = 0; k < c.dummies.size(); ++k) {
        std::vector<double>& d = state.values[static_cast<std::size_t>(c.dummies[k])];
        for (std::size_t i = 0; i < column.size(); ++i)
            d[i] = std::isnan(column[i]) ? std::numeric_limits<double>::quiet_NaN()
                                         : (categoryIndex(c, column[i]) == static_cast<int>(k) + 1 ? 1.0 : 0.0);
    }
}

ClusterNominalImputationStep::ClusterNominalImputationStep(const Model& model, int variable)
    : _model(model)
    , _variable(variable)
    , _level(model.level[static_cast<std::size_t>(variable)])
{
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        // Each score equation has the variable as its outcome, so all of them are collected, in
        // model order. update relies on that order only to pair _proposal[s] with _own[s].
        if (eq.outcome == variable)
            _own.push_back(static_cast<int>(e));
        Use use;
        use.equation = static_cast<int>(e);
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            if (model.holds(eq.terms[t], variable))
                use.terms.push_back(static_cast<int>(t));
        if (!use.terms.empty()) {
            _uses.push_back(use);
            _changingDesigns.push_back(use.equation);
        }
    }
    MissingUnits missing = missingUnits(model, variable, _level);
    _missing = std::move(missing.units);
    _rowsOfUnit = std::move(missing.rows);
    _proposal.resize(_own.size());
}

// A positive result favours the proposed category. With residual 3 at the current category, shift
// 2 and variance 1, a row adds (9 - 1) / 2 = 4.
double ClusterNominalImputationStep::logLikelihoodRatio(const ChainState& state, std::size_t m, int proposed, int current) const
{
    const Categorical& cat = _model.categorical[static_cast<std::size_t>(_variable)];
    // A term's value in a row with the variable at category k: its dummy codes are 1 for
    // k's own and 0 for the others.
    auto termAt = [&](const Term& t, std::size_t r, int k) {
        double x = 1.0;
        for (int w : t.vars) {
            const auto wi = static_cast<std::size_t>(w);
            // Columns derived from the variable take their value from k, not from the state. For k
            // = 0 the comparison is with -1, which no column matches, so they all give 0. A term
            // of the second category's dummy and x = 3 is 3 at k = 1 and 0 at any other k.
            if (_model.source[wi] == _variable)
                x *= w == (k > 0 ? cat.dummies[static_cast<std::size_t>(k - 1)] : -1) ? 1.0 : 0.0;
            else
                x *= stateValue(state, w, r);
        }
        return x;
    };
    double ratio = 0.0;
    for (const Use& use : _uses) {
        const auto ue = static_cast<std::size_t>(use.equation);
        const Equation& eq = _model.equations[ue];
        const bool ownVariances = rowVariances(state, use.equation);
        const Eigen::VectorXd& b = state.beta[ue];
        for (int ri : _rowsOfUnit[m]) {
            const auto r = static_cast<std::size_t>(ri);
            const auto unitOfEq = static_cast<std::size_t>(unitOf(_model, eq.level, r));
            if (_model.rowOf(eq.level, unitOfEq) != ri)
                continue; // a unit of a higher-level equation counts once
            // A deferred outcome missing in the data adds nothing to the ratio.
            if (eq.deferredRows && std::isnan(_model.data.columns[static_cast<std::size_t>(eq.outcome)][r]))
                continue;
            double shift = 0.0; // the linear predictor at the proposed category minus at the current one
            for (int term : use.terms) {
                const Term& t = eq.terms[static_cast<std::size_t>(term)];
                shift += b(term + 1) * (termAt(t, r, proposed) - termAt(t, r, current));
            }
            // Both categories predict the same here, so the row would add exactly 0 and its
            // residual need not be computed.
            if (shift == 0.0)
                continue;
            const double s2 = ownVariances ? state.rowVariance[ue][r] : state.sigma2[ue];
            // This is the residual at the current category only because the state still holds that
            // category's dummy codes; writing the proposal before this call would break the ratio.
            const double residual = stateValue(state, eq.response, r) - clusterFixedPart(_model, state, use.equation, unitOfEq)
                                    - clusterRandomPart(_model, state, use.equation, unitOfEq);
            // residual at the current category, and (residual - shift) at the proposed one
            ratio += (residual * residual - (residual - shift) * (residual - shift)) / (2.0 * s2);
        }
    }
    return ratio;
}

bool ClusterNominalImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto vi = static_cast<std::size_t>(_variable);
    const Categorical& cat = _model.categorical[vi];
    std::vector<double>& column = state.values[vi];
    for (std::size_t m = 0; m < _missing.size(); ++m) {
        const auto u = static_cast<std::size_t>(_missing[m]);
        const auto row = static_cast<std::size_t>(_model.rowOf(_level, u));
        const int current = categoryIndex(cat, column[row]);
        // Scores from the own model: the first category when all are below 0, else the
        // largest one's.
        int proposed = 0;
        // Starting at 0 stands for the first category's fixed score, so a score must exceed 0 to
        // displace it. Scores -0.3, 0.8 and 0.5 propose the second equation's category; -0.3, -0.1
        // and -2 leave 0.
        double best = 0.0;
        for (std::size_t s = 0; s < _own.size(); ++s) {
            const int e = _own[s];
            _proposal[s] = clusterFixedPart(_model, state, e, u) + clusterRandomPart(_model, state, e, u) + rng.normal();
            if (_proposal[s] > best) {
                best = _proposal[s];
                proposed = _model.equations[static_cast<std::size_t>(e)].category;
            }
        }
        // An unchanged category has log ratio 0, so it is accepted without computing the ratio or
        // drawing a uniform number.
        const bool accept = proposed == current || std::log(rng.uniform()) < logLikelihoodRatio(state, m, proposed, current);
        // Only iterations after burn-in count towards the reported rate.
        if (!state.burnIn) {
            ++_tries;
            _accepts += accept ? 1 : 0;
        }
        if (!accept)
            continue;
        // Written even if the category is unchanged, since the scores themselves are new draws.
        // After a rejection the old scores stay, still matching the old category.
        for (std::size_t s = 0; s < _own.size(); ++s)
            state.values[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(_own[s])].response)][row] = _proposal[s];
        if (proposed == current)
            continue;
        // A cluster's category is repeated in all its rows, so each row's value and dummy codes
        // must change together.
        for (int r : _rowsOfUnit[m]) {
            const auto ri = static_cast<std::size_t>(r);
            column[ri] = cat.levels[static_cast<std::size_t>(proposed)];
            for (std::size_t k = 0; k < cat.dummies.size(); ++k)
                state.values[static_cast<std::size_t>(cat.dummies[k])][ri] = static_cast<int>(k) + 1 == proposed ? 1.0 : 0.0;
        }
    }
    // Flagged once after the loop, whether or not a category changed.
    for (int e : _changingDesigns)
        state.designStale[static_cast<std::size_t>(e)] = 1;
    return true;
}

bool ClusterNominalImputationStep::acceptance(AcceptanceInfo& info) const
{
    // The rate is 0 until a try has been counted, which avoids dividing by zero. The target is NaN
    // because this proposal has no scale to tune.
    info = {_variable, "categories", _tries ? static_cast<double>(_accepts) / static_cast<double>(_tries) : 0.0,
            std::numeric_limits<double>::quiet_NaN()};
    return true;
}

} // namespace zarvo

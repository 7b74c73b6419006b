/*
 * Gibbs draws of the missing values of a variable whose earlier value also serves as a predictor.
 * The constructor works out once which equations hold the variable or one of its lag columns, and
 * which rows are missing. Each update then goes through those rows in order, adds up precision and
 * weighted mean over these places, draws the value and writes it through to the lag columns. Later
 * rows read what earlier ones have just drawn, so the copy has to follow each draw at once.
 */
#include "steps/lagged_imputation.h"

#include "steps/cluster_steps.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

LaggedImputationStep::LaggedImputationStep(const Model& model, int variable)
    : _model(model)
    , _variable(variable)
    , _own(-1)
{
    const Occasions& o = model.occasions;
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].outcome == variable)
            _own = static_cast<int>(e);
    // The variable itself goes first with lag -1, which update reads as "at its own row"; a lag
    // column is read at the next occasion's row instead.
    std::vector<std::pair<int, int>> columns{{variable, -1}}; // (state column, lag index)
    for (std::size_t l = 0; l < o.lags.size(); ++l)
        if (o.lags[l].variable == variable) {
            columns.push_back({o.lags[l].column, static_cast<int>(l)});
            _lags.push_back(static_cast<int>(l));
        }
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        bool changing = false;
        for (const auto& [column, lag] : columns) {
            Use use;
            use.equation = static_cast<int>(e);
            use.column = column;
            use.lag = lag;
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                if (std::find(eq.terms[t].vars.begin(), eq.terms[t].vars.end(), column) != eq.terms[t].vars.end()) {
                    use.terms.push_back(static_cast<int>(t));
                    for (std::size_t s = 0; s < eq.slopes.size(); ++s)
                        if (eq.slopes[s] == static_cast<int>(t))
                            use.slope = static_cast<int>(s);
                }
            if (!use.terms.empty()) {
                _uses.push_back(use);
                changing = true;
            }
        }
        if (changing)
            _changingDesigns.push_back(static_cast<int>(e));
    }
    // Missingness is read from the data, since state.values holds a draw in these rows; the list
    // therefore stays the same for the whole chain.
    const std::vector<double>& x = model.data.columns[static_cast<std::size_t>(variable)];
    for (std::size_t r = 0; r < x.size(); ++r)
        if (std::isnan(x[r]))
            _missing.push_back(static_cast<int>(r));
}

bool LaggedImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const Occasions& o = _model.occasions;
    const auto v = static_cast<std::size_t>(_variable);
    // The lag columns hold x's current draws (the chain's start draws x alone).
    auto copyToLags = [&](std::size_t r) {
        // A cluster's last occasion has no next row and so no lag cell to fill. Otherwise, with x
        // = 5 and a cluster offset of 2, the lag column at the next row gets 3.
        const int next = o.next[r];
        if (next < 0)
            return;
        const auto j = static_cast<std::size_t>(_model.cluster2[r]);
        for (int l : _lags) {
            const Lag& lag = o.lags[static_cast<std::size_t>(l)];
            state.values[static_cast<std::size_t>(lag.column)][static_cast<std::size_t>(next)] = state.values[v][r] - lag.offset[j];
        }
    };
    // All lag cells fed by missing values are brought up to date before the first draw, because
    // the linear predictors below read them, also for rows not yet redrawn.
    for (int r : _missing)
        copyToLags(static_cast<std::size_t>(r));
    const auto own = static_cast<std::size_t>(_own);
    for (int missingRow : _missing) {
        const auto r = static_cast<std::size_t>(missingRow);
        const double s2 = state.sigma2[own];
        // Start from the variable's own regression at this row, N(linear predictor, s2). The
        // variable must be the outcome of an equation, or _own would be -1 and index nothing. If
        // that equation also holds the lag, it comes back among the uses, at the next row.
        double precision = 1.0 / s2;
        double numerator = (clusterFixedPart(_model, state, _own, r) + clusterRandomPart(_model, state, _own, r)) / s2;
        for (const Use& use : _uses) {
            // x itself at its row; a lag at the next occasion's row, where it holds x minus the offset.
            std::size_t row = r;
            double offset = 0.0;
            if (use.lag >= 0) {
                if (o.next[r] < 0)
                    continue;
                row = static_cast<std::size_t>(o.next[r]);
                offset = o.lags[static_cast<std::size_t>(use.lag)].offset[static_cast<std::size_t>(_model.cluster2[r])];
            }
            const auto e = static_cast<std::size_t>(use.equation);
            const Equation& eq = _model.equations[e];
            if (eq.deferredRows && std::isnan(_model.data.columns[static_cast<std::size_t>(eq.outcome)][row]))
                continue; // integrated out
            if (eq.laggedRows && withoutPrevious(o, row))
                continue; // conditioned on
            const double s2e = rowVariances(state, use.equation) ? state.rowVariance[e][row] : state.sigma2[e];
            // The coefficient of the column in this row, and the residual without it.
            const double x0 = stateValue(state, use.column, row);
            // A column's coefficient sums over its terms, each times the other variables in the
            // term: with 0.5 on x, 0.2 on x*w and w = 3, c = 0.5 + 0.6 = 1.1. Index term + 1 skips
            // the intercept.
            double c = 0.0;
            for (int term : use.terms) {
                double ct = state.beta[e](term + 1);
                for (int w : eq.terms[static_cast<std::size_t>(term)].vars)
                    if (w != use.column)
                        ct *= stateValue(state, w, row);
                c += ct;
            }
            if (use.slope >= 0)
                c += state.u[e](_model.cluster2[row], use.slope + 1);
            // Adding c * x0 takes the column's present contribution out of the residual. With
            // response 10, predictor 8, c = 2 and x0 = 3, rest is 8; with offset 1 and s2e = 1 the
            // factor adds 4 to the precision and 2 * (8 + 2) = 20 to the numerator, a mean of 5 =
            // 8 / 2 + 1.
            const double rest = stateValue(state, eq.response, row) - clusterFixedPart(_model, state, use.equation, row)
                                - clusterRandomPart(_model, state, use.equation, row) + c * x0;
            // The column is x - offset: a normal factor in x about (rest / c) + offset.
            precision += c * c / s2e;
            numerator += c * (rest + c * offset) / s2e;
        }
        const double mean = numerator / precision;
        state.values[v][r] = mean + rng.normal() / std::sqrt(precision);
        copyToLags(r);
    }
    // The designs of these equations contain values just redrawn, so anything built from them
    // earlier no longer matches.
    for (int e : _changingDesigns)
        state.designStale[static_cast<std::size_t>(e)] = 1;
    return true;
}

std::unique_ptr<Conditional> LaggedImputationKind::claim(const Node& node, const StepContext& c, std::vector<Node>&) const
{
    // A null return lets the next registered kind try the node. This kind is registered ahead of
    // the general cluster imputation, which would also accept a continuous variable.
    if (node.kind != Node::MissingValues || !c.model.clustered() || !isLagged(c.model.occasions, node.variable))
        return nullptr;
    return std::make_unique<LaggedImputationStep>(c.model, node.variable);
}

} // namespace zarvo

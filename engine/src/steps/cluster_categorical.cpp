/*
 * Draws the missing categories of one predictor given the rest of the chain. The constructor works
 * out once which equations use the variable, in which terms, and which units lack it. On each
 * call, update() takes these units in turn: it gathers the evidence from the equations that use
 * the variable, adds the log probabilities of the variable's own model, samples a category and
 * writes it to the shared chain state with a matching latent or working response. The designs
 * built from the variable are flagged last. The own equation's thresholds or row variances must
 * already be set.
 */
#include "steps/cluster_categorical.h"

#include "steps/cluster_steps.h"
#include "steps/missing_units.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// log P(a < Z < b) for a standard normal Z, accurate in either tail.
double logIntervalProbability(double a, double b)
{
    constexpr double root = 0.70710678118654752440; // 1/sqrt(2)
    // The tail is chosen so that two small numbers are subtracted. For a = 6 and b = infinity the
    // first form gives about 1e-9 directly, while the second would take 1.999999998 from 2 and
    // lose most of its digits.
    const double p = a > 0.0 ? 0.5 * (std::erfc(a * root) - std::erfc(b * root))
                             : 0.5 * (std::erfc(-b * root) - std::erfc(-a * root));
    // An interval whose probability underflows to zero gets a huge but finite penalty. With
    // -infinity for every category, w - top in update() would be NaN.
    return p > 0.0 ? std::log(p) : -1e300;
}

// Category k lies between cuts[k - 1] and cuts[k], open-ended at both extremes: cuts {0, 1.2} give
// (-inf, 0], (0, 1.2] and (1.2, inf).
double lowerCut(const std::vector<double>& cuts, std::size_t k)
{
    return k == 0 ? -kInf : cuts[k - 1];
}

double upperCut(const std::vector<double>& cuts, std::size_t k)
{
    return k >= cuts.size() ? kInf : cuts[k];
}


} // namespace

ClusterCategoricalImputationStep::ClusterCategoricalImputationStep(const Model& model, int variable)
    : _model(model)
    , _variable(variable)
    , _own(-1)
    , _level(model.level[static_cast<std::size_t>(variable)])
{
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        // update() indexes the equations with _own, so the model must hold an equation with this
        // variable as its outcome.
        if (eq.outcome == variable)
            _own = static_cast<int>(e);
        Use use;
        use.equation = static_cast<int>(e);
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            if (std::find(eq.terms[t].vars.begin(), eq.terms[t].vars.end(), variable) != eq.terms[t].vars.end()) {
                use.terms.push_back(static_cast<int>(t));
                for (std::size_t s = 0; s < eq.slopes.size(); ++s)
                    if (eq.slopes[s] == static_cast<int>(t))
                        use.slope = static_cast<int>(s);
            }
        // A term with vars {x, x} counts the variable twice and sets _square. One such term in one
        // equation switches the whole step to the per-category likelihood, for the other equations
        // too.
        for (int t : use.terms)
            _square = _square || std::count(eq.terms[static_cast<std::size_t>(t)].vars.begin(),
                                            eq.terms[static_cast<std::size_t>(t)].vars.end(), variable) > 1;
        if (!use.terms.empty()) {
            _uses.push_back(use);
            _changingDesigns.push_back(use.equation);
        }
    }
    // The two lists run in parallel: _rowsOfUnit[m] holds the data rows of the unit _missing[m].
    MissingUnits missing = missingUnits(model, variable, _level);
    _missing = std::move(missing.units);
    _rowsOfUnit = std::move(missing.rows);
    const auto vi = static_cast<std::size_t>(variable);
    _logWeights.resize(static_cast<std::size_t>(model.categorical[vi].count()));
    _squareLog.resize(_logWeights.size());
}

bool ClusterCategoricalImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto vi = static_cast<std::size_t>(_variable);
    const Categorical& cat = _model.categorical[vi];
    const auto own = static_cast<std::size_t>(_own);
    const Equation& ownEq = _model.equations[own];
    const bool logistic = ownEq.link == Equation::Logit;
    const std::vector<double>& cuts = state.thresholds[own];
    std::vector<double>& column = state.values[vi];
    for (std::size_t m = 0; m < _missing.size(); ++m) {
        const auto u = static_cast<std::size_t>(_missing[m]);
        const std::vector<int>& rows = _rowsOfUnit[m];
        // Every equation it predicts, over the rows of its unit: a normal factor in the
        // value x, exp(numerator * x - precision * x^2 / 2); where a term holds it twice
        // (a square), each category's likelihood taken as it is (_squareLog).
        double precision = 0.0, numerator = 0.0;
        std::fill(_squareLog.begin(), _squareLog.end(), 0.0);
        for (const Use& use : _uses) {
            const auto ue = static_cast<std::size_t>(use.equation);
            const Equation& eq = _model.equations[ue];
            const bool ownVariances = rowVariances(state, use.equation);
            const Eigen::VectorXd& b = state.beta[ue];
            for (int ri : rows) {
                const auto r = static_cast<std::size_t>(ri);
                const auto unitOfEq = static_cast<std::size_t>(unitOf(_model, eq.level, r));
                if (_model.rowOf(eq.level, unitOfEq) != ri)
                    continue; // a unit of a higher-level equation counts once
                if (eq.deferredRows && std::isnan(_model.data.columns[static_cast<std::size_t>(eq.outcome)][r]))
                    continue;
                // A logistic or count equation's rows have working variances of their own.
                const double s2 = ownVariances ? state.rowVariance[ue][r] : state.sigma2[ue];
                if (_square) {
                    // Each candidate level is put into the live column so that the fixed and
                    // random parts are evaluated with it. The current value must go back
                    // afterwards, since the later rows and equations start from it.
                    const double current = column[r];
                    for (std::size_t k = 0; k < _squareLog.size(); ++k) {
                        column[r] = cat.levels[k]; // the only row of the unit this row's prediction reads
                        const double d = stateValue(state, eq.response, r)
                                         - clusterFixedPart(_model, state, use.equation, unitOfEq)
                                         - clusterRandomPart(_model, state, use.equation, unitOfEq);
                        // The normal's log(s2) term is left out because it is the same for every
                        // category and cancels when the weights are normalised.
                        _squareLog[k] -= 0.5 * d * d / s2;
                    }
                    column[r] = current;
                    continue;
                }
                // c is the total coefficient of the variable in this row. With terms x and x*w,
                // coefficients 0.5 and 0.2 and w = 3, it is 0.5 + 0.6 = 1.1, before a random slope
                // is added.
                double c = 0.0;
                for (int term : use.terms) {
                    double ct = b(term + 1);
                    for (int w : eq.terms[static_cast<std::size_t>(term)].vars)
                        if (w != _variable)
                            ct *= stateValue(state, w, r);
                    c += ct;
                }
                if (use.slope >= 0)
                    c += state.u[ue](_model.cluster2[r], use.slope + 1);
                // The residual with the variable's own contribution put back, that is, what the
                // value has to explain. For response 5, prediction 4, c = 1.1 and current value 1,
                // rest is 2.1; with s2 = 1 the row adds 1.21 to precision and 2.31 to numerator.
                const double rest = stateValue(state, eq.response, r) - clusterFixedPart(_model, state, use.equation, unitOfEq)
                                    - clusterRandomPart(_model, state, use.equation, unitOfEq) + c * column[r];
                precision += c * c / s2;
                numerator += c * rest / s2;
            }
        }
        // Its own model: the probability of each category (a logistic one's: the
        // logistic function of +-mu, for the second and the first).
        const double mu = clusterFixedPart(_model, state, _own, u) + clusterRandomPart(_model, state, _own, u);
        double top = -kInf;
        for (std::size_t k = 0; k < _logWeights.size(); ++k) {
            const double x = cat.levels[k];
            // s is signed so that the logistic function of s is the probability of category k. The
            // two forms of its logarithm keep the exponent from overflowing: at s = -800 the first
            // would need exp(800), the second returns -800.
            const double s = k == 1 ? mu : -mu;
            const double own = logistic ? (s > 0.0 ? -std::log1p(std::exp(-s)) : s - std::log1p(std::exp(s)))
                                        : logIntervalProbability(lowerCut(cuts, k) - mu, upperCut(cuts, k) - mu);
            // Terms without x are dropped, as they cancel between categories. With precision 1.21
            // and numerator 2.31, level 0 gets 0 and level 1 gets 2.31 - 0.605 = 1.705, odds of
            // about 5.5 to 1 before the own model counts.
            _logWeights[k] = own + (_square ? _squareLog[k] : numerator * x - 0.5 * precision * x * x);
            top = std::max(top, _logWeights[k]);
        }
        double total = 0.0;
        for (double& w : _logWeights) {
            // Subtracting the largest log weight makes the largest weight 1, so the total cannot
            // underflow to zero however negative the logs are.
            w = std::exp(w - top);
            total += w;
        }
        double pick = rng.uniform() * total;
        std::size_t k = 0;
        // Walks through the cumulative weights. With weights {1, 0.5} and a uniform draw of 0.8,
        // pick starts at 1.2, drops to 0.2 and category 1 is taken. The bound on k keeps rounding
        // from running past the last category.
        while (k + 1 < _logWeights.size() && pick >= _logWeights[k]) {
            pick -= _logWeights[k];
            ++k;
        }
        // The value is repeated in every data row of the unit, so all of them must change
        // together; the response below is stored only in the row that stands for the unit.
        for (int r : rows)
            column[static_cast<std::size_t>(r)] = cat.levels[k];
        const auto row = static_cast<std::size_t>(_model.rowOf(ownEq.level, u));
        if (logistic) {
            // The working response of the new category with the unit's Polya-Gamma
            // variance, which its step draws again given the category.
            state.values[static_cast<std::size_t>(ownEq.response)][row] =
                (k == 1 ? 0.5 : -0.5) * state.rowVariance[own][row];
            continue;
        }
        state.values[static_cast<std::size_t>(ownEq.response)][row] =
            rng.truncatedNormal(mu, 1.0, lowerCut(cuts, k), upperCut(cuts, k));
    }
    // Design columns computed from the old categories no longer match the column, so each equation
    // that uses the variable is marked for a refresh.
    for (int e : _changingDesigns)
        state.designStale[static_cast<std::size_t>(e)] = 1;
    return true;
}

} // namespace zarvo

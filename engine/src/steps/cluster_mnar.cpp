/*
 * Computes the fixed shift of a pattern-mixture row, and draws the missing values of a variable
 * whose missingness has its own probit equation. For each missing row, update gathers the
 * variable's own regression and the other equations it enters into one normal, then adds the
 * dropout equation last by drawing its latent response and the value together. Each equation is
 * first reduced by linearIn to a line in the missing value, which is what makes these draws exact.
 */
#include "steps/cluster_mnar.h"

#include "steps/cluster_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

double clusterPatternShift(const Model& model, const ChainState& state, int equation, std::size_t row)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    // The sign test comes first because a negative pattern means there is no column to read.
    if (eq.pattern < 0 || stateValue(state, eq.pattern, row) == 0.0)
        return 0.0;
    // Entry 0 shifts the intercept and entry t + 1 the coefficient of term t. With shifts 0.5 and
    // 0.2 and a term value of 3, the result is 0.5 + 0.6 = 1.1.
    double shift = eq.patternShift[0];
    for (std::size_t t = 0; t < eq.terms.size(); ++t)
        if (eq.patternShift[t + 1] != 0.0)
            shift += eq.patternShift[t + 1] * stateTermValue(state, eq.terms[t], row);
    return shift;
}

ClusterSelectionImputationStep::ClusterSelectionImputationStep(const Model& model, int variable, int dropoutEquation)
    : _model(model)
    , _variable(variable)
    , _own(-1)
    , _dropout(dropoutEquation)
{
    Use dropoutUse;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.outcome == variable && _own < 0)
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
        if (use.terms.empty())
            continue;
        // The dropout use is held back and appended after the loop, because update takes the last
        // entry as the probit factor and the ones before it as normal factors. It is filled only
        // if that equation has a term with the variable, so callers must pass one that does.
        if (use.equation == dropoutEquation)
            dropoutUse = use;
        else
            _uses.push_back(use);
    }
    _uses.push_back(dropoutUse);
    const std::vector<double>& column = model.data.columns[static_cast<std::size_t>(variable)];
    for (std::size_t i = 0; i < column.size(); ++i)
        if (std::isnan(column[i]))
            _rows.push_back(static_cast<int>(i));
}

// Writes the row's linear predictor as coefficient * y + rest. With terms y and y*x, coefficients
// 2 and 0.5 and x = 4, the coefficient is 2 + 0.5 * 4 = 4; if the predictor is 11 at the current y
// = 2, rest is 3.
void ClusterSelectionImputationStep::linearIn(const ChainState& state, const Use& use, std::size_t row,
                                              double& coefficient, double& rest) const
{
    const Equation& eq = _model.equations[static_cast<std::size_t>(use.equation)];
    const Eigen::VectorXd& b = state.beta[static_cast<std::size_t>(use.equation)];
    coefficient = 0.0;
    for (int term : use.terms) {
        double c = b(term + 1);
        // The variable's own factor is skipped, so a term may hold it only once; a square would
        // not be linear in it.
        for (int w : eq.terms[static_cast<std::size_t>(term)].vars)
            if (w != _variable)
                c *= stateValue(state, w, row);
        coefficient += c;
    }
    if (use.slope >= 0)
        coefficient += state.u[static_cast<std::size_t>(use.equation)](_model.cluster2[row], use.slope + 1);
    // The current value is subtracted out again, so rest does not depend on it, but the state must
    // hold a finite number there.
    rest = clusterFixedPart(_model, state, use.equation, row) + clusterRandomPart(_model, state, use.equation, row)
           - coefficient * stateValue(state, _variable, row);
}

bool ClusterSelectionImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const Equation& dropout = _model.equations[static_cast<std::size_t>(_dropout)];
    std::vector<double>& latent = state.values[static_cast<std::size_t>(dropout.response)];
    std::vector<double>& column = state.values[static_cast<std::size_t>(_variable)];
    // The indicator is 1 in these rows: its latent response lies above the cut.
    const double cut = state.thresholds[static_cast<std::size_t>(_dropout)].front();
    const double s2 = state.sigma2[static_cast<std::size_t>(_own)];
    for (int row : _rows) {
        const auto r = static_cast<std::size_t>(row);
        // The normal part: the own regression and every other regression it enters
        // (deferred outcomes, missing in this row, weigh nothing).
        double precision = 1.0 / s2;
        double weighted = (clusterFixedPart(_model, state, _own, r) + clusterRandomPart(_model, state, _own, r)) / s2;
        for (std::size_t k = 0; k + 1 < _uses.size(); ++k) {
            const Use& use = _uses[k];
            const Equation& eq = _model.equations[static_cast<std::size_t>(use.equation)];
            if (eq.deferredRows && std::isnan(_model.data.columns[static_cast<std::size_t>(eq.outcome)][r]))
                continue;
            double c = 0.0, rest = 0.0;
            linearIn(state, use, r, c, rest);
            // A logistic equation's rows have working variances of their own.
            const double s2e = rowVariances(state, use.equation)
                                   ? state.rowVariance[static_cast<std::size_t>(use.equation)][r]
                                   : state.sigma2[static_cast<std::size_t>(use.equation)];
            // Suppose the own mean and variance are 1 and 1, and one equation has c = 2, response
            // minus rest 6 and variance 4. Then precision is 1 + 1 = 2, weighted is 1 + 3 = 4, so
            // m = 2 and v = 0.5.
            precision += c * c / s2e;
            weighted += c * (stateValue(state, eq.response, r) - rest) / s2e;
        }
        const double m = weighted / precision, v = 1.0 / precision;
        // The probit factor: z = rest + c y + e, e ~ N(0, 1).
        double c = 0.0, rest = 0.0;
        linearIn(state, _uses.back(), r, c, rest);
        // The value is integrated out of z here, which adds c * c * v to the unit variance.
        // Continuing with c = 1 and rest = -1: zMean = 1 and zVar = 1.5.
        const double zMean = rest + c * m, zVar = 1.0 + c * c * v;
        const double z = rng.truncatedNormal(zMean, std::sqrt(zVar), cut, std::numeric_limits<double>::infinity());
        const double gain = v * c / zVar;
        // The normal of y given z. In the example gain is 1/3, so z = 2.5 gives mean 2 + 0.5 = 2.5
        // and variance 1/3. The max keeps rounding from passing a negative number to the square
        // root.
        column[r] = m + gain * (z - zMean) + std::sqrt(std::max(v - gain * c * v, 0.0)) * rng.normal();
        // Stored with the value it was drawn with, so that the pair remains one joint draw.
        latent[r] = z;
    }
    for (const Use& use : _uses)
        state.designStale[static_cast<std::size_t>(use.equation)] = 1;
    return true;
}

} // namespace zarvo

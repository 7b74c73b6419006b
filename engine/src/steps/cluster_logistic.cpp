/*
 * Turns logistic equations into normal ones with a variance for each unit, by Polya-Gamma
 * augmentation. startWorkingResponses() must run first: it sizes the row variances and gives every
 * used unit a starting pair of variance and working response. After that, each update() computes
 * the linear predictor from the fitted fixed part and the random effects, draws a new variance and
 * rewrites the pair in the chain state. The fitted values must therefore already reflect the
 * current coefficients.
 */
#include "steps/cluster_logistic.h"

#include "model/categories.h"
#include "steps/cluster_steps.h"

#include <cmath>
#include <limits>

namespace zarvo {

namespace {

constexpr double kPi = 3.14159265358979323846;

// y - 1/2 of one unit: +1/2 for the second category, -1/2 for the first (observed, or
// imputed for an incomplete predictor).
double kappaOf(const Model& model, const ChainState& state, const Equation& eq, std::size_t unit)
{
    const auto row = static_cast<std::size_t>(model.rowOf(eq.level, unit));
    const int k = categoryIndex(model.categorical[static_cast<std::size_t>(eq.outcome)],
                                state.values[static_cast<std::size_t>(eq.outcome)][row]);
    return k == 1 ? 0.5 : -0.5;
}

} // namespace

void startWorkingResponses(const Model& model, ChainState& state)
{
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.link != Equation::Logit)
            continue;
        std::vector<double>& variance = state.rowVariance[e];
        // Only rows that stand for a used unit get a variance. The others stay NaN, so a mistaken
        // read shows up in the results rather than passing as a number.
        variance.assign(model.data.rows(), std::numeric_limits<double>::quiet_NaN());
        std::vector<double>& working = state.values[static_cast<std::size_t>(eq.response)];
        for (int unit : state.units[e]) {
            const auto row = static_cast<std::size_t>(model.rowOf(eq.level, static_cast<std::size_t>(unit)));
            // At a linear predictor of 0 the Polya-Gamma mean is 1/4, hence a variance of 4 and
            // working responses of +2 or -2.
            variance[row] = 4.0;
            working[row] = 4.0 * kappaOf(model, state, eq, static_cast<std::size_t>(unit));
        }
        // The variance of the standard logistic distribution, a constant that is not estimated;
        // the variances used for the rows are those in rowVariance.
        state.sigma2[e] = kPi * kPi / 3.0;
    }
}

ClusterPolyaGammaStep::ClusterPolyaGammaStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
}

bool ClusterPolyaGammaStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    const std::vector<int>& units = state.units[e];
    const auto y = static_cast<std::size_t>(eq.outcome);
    // Filled on the first call only, so the equation's unit list must keep its order and length
    // between calls. _imputed stores positions in that list, not unit numbers.
    if (_kappa.empty()) {
        // The outcome is observed in every unit the equation uses, or is an incomplete
        // predictor whose imputed categories are read at every update.
        _kappa.resize(units.size());
        for (std::size_t r = 0; r < units.size(); ++r) {
            const auto unit = static_cast<std::size_t>(units[r]);
            _kappa[r] = kappaOf(_model, state, eq, unit);
            if (std::isnan(_model.data.columns[y][static_cast<std::size_t>(_model.rowOf(eq.level, unit))]))
                _imputed.push_back(static_cast<int>(r));
        }
    }
    for (int r : _imputed)
        _kappa[static_cast<std::size_t>(r)] = kappaOf(_model, state, eq, static_cast<std::size_t>(units[static_cast<std::size_t>(r)]));
    // The linear predictor after this iteration's fixed effects, with the random
    // effects as they are.
    const Eigen::VectorXd& fixed = state.fitted[e];
    std::vector<double>& working = state.values[static_cast<std::size_t>(eq.response)];
    std::vector<double>& variance = state.rowVariance[e];
    Eigen::VectorXd& response = state.response[e];
    for (std::size_t r = 0; r < units.size(); ++r) {
        const auto unit = static_cast<std::size_t>(units[r]);
        const double eta = fixed(static_cast<Eigen::Index>(r)) + clusterRandomPart(_model, state, _equation, unit);
        // Given a draw omega, the logistic likelihood is proportional to a normal one in eta, with
        // variance 1 / omega and observation kappa / omega. For omega = 0.2 and the second
        // category, s2 is 5 and the working response 2.5.
        const double s2 = 1.0 / rng.polyaGamma(eta);
        const auto row = static_cast<std::size_t>(_model.rowOf(eq.level, unit));
        variance[row] = s2;
        working[row] = _kappa[r] * s2;
        // The same number is kept twice, by data row in values and by position in the unit list
        // here; the two must agree.
        response(static_cast<Eigen::Index>(r)) = working[row];
    }
    state.sigma2[e] = kPi * kPi / 3.0;
    return true;
}

} // namespace zarvo

/*
 * Samples equations with a count outcome: negative binomial ones through Polya-Gamma variables,
 * Poisson ones without clusters by Metropolis-Hastings, and incomplete count variables by
 * imputation. The augmentation turns each count into a normal working response with its own
 * variance, stored in state.values and state.rowVariance, so that coefficients can be drawn as in
 * a weighted normal regression. startCounts sets the dispersions and, in clustered models, first
 * working responses; after that an update reads the linear predictor, draws the dispersion, then
 * the row weights, and what depends on them follows. Imputation proposes a count from its own
 * equation, accepts it by the fit of the equations it predicts, and renews that row's working
 * response at once. The claim methods choose the step by link, clustering and level of the
 * variable.
 */
#include "steps/counts.h"

#include "model/categories.h"
#include "model/counts.h"
#include "steps/cluster_steps.h"

#include <cmath>
#include <limits>

namespace zarvo {

namespace {

// Gamma(0.01, 0.01) on r, as a density of log r (with its Jacobian r).
double logPrior(double r)
{
    // The Jacobian raises the exponent of r from 0.01 - 1 to 0.01, hence 0.01 * log(r). The
    // normalising constant is dropped, since update uses differences of this value.
    return 0.01 * std::log(r) - 0.01 * r;
}

} // namespace

// Draws one count with mean exp(eta). A gamma variable of shape r has mean r, so gamma(r) * mu / r
// varies around mu, and a Poisson draw given it is negative binomial with variance mu + mu^2 / r.
// With mu = 4 and r = 2 that is 4 + 16 / 2 = 12.
double drawCount(const Equation& eq, double r, double eta, Rng& rng)
{
    const double mu = std::exp(eta);
    return rng.poisson(eq.poisson ? mu : rng.gamma(r) * mu / r);
}

// Turns continuous starting values into valid counts. Missingness is judged by the original data,
// so observed entries stay as they are. A start of 2.6 becomes 3, and one of -0.7 rounds to -1 and
// is raised to 0.
void startMissingCounts(const Model& model, int variable, ChainState& state)
{
    const std::vector<double>& original = model.data.columns[static_cast<std::size_t>(variable)];
    std::vector<double>& column = state.values[static_cast<std::size_t>(variable)];
    for (std::size_t i = 0; i < column.size(); ++i)
        if (std::isnan(original[i]))
            column[i] = std::max(0.0, std::round(column[i]));
}

// Has to run before the count steps, which read the dispersion and write into rowVariance. Without
// clusters only these two are prepared here; with clusters the working responses get starting
// values too, as the other steps may need them before the first augmentation.
void startCounts(const Model& model, ChainState& state)
{
    state.dispersion.assign(model.equations.size(), 1.0);
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.link != Equation::Count)
            continue;
        state.dispersion[e] = eq.poisson ? kPoissonDispersion : 1.0;
        // Rows that no step fills stay NaN, so a variance that was never drawn cannot pass for a
        // real one.
        state.rowVariance[e].assign(model.data.rows(), std::numeric_limits<double>::quiet_NaN());
        if (!model.clustered())
            continue;
        // An incomplete count predictor starts whole: the starts drawn for it rounded.
        if (!eq.deferredRows)
            startMissingCounts(model, eq.outcome, state);
        const std::vector<double>& y = state.values[static_cast<std::size_t>(eq.outcome)];
        double sum = 0.0;
        for (int unit : state.units[e])
            sum += y[static_cast<std::size_t>(model.rowOf(eq.level, static_cast<std::size_t>(unit)))];
        // The log of the mean count, used as a common linear predictor. The floor of 0.5 keeps the
        // logarithm finite when every count is zero, and the divisor of at least 1 covers an
        // equation without units.
        const double psi = std::log(std::max(sum, 0.5) / static_cast<double>(std::max<std::size_t>(state.units[e].size(), 1)));
        // tanh(h) / h tends to 1 as h goes to 0, but is 0 / 0 at zero itself, which a mean count
        // of exactly 1 would give; the floor avoids that.
        const double h = std::max(0.5 * std::fabs(psi), 1e-6);
        std::vector<double>& working = state.values[static_cast<std::size_t>(eq.response)];
        for (int unit : state.units[e]) {
            const auto row = static_cast<std::size_t>(model.rowOf(eq.level, static_cast<std::size_t>(unit)));
            // The mean of a Polya-Gamma(y + 1, psi) variable, that is the weight expected at r =
            // 1, in place of a random draw. For a mean count of 1 and y = 3, psi is 0, w is 0.25 *
            // 4 = 1, the variance 1 and the working response 0.5 * 2 / 1 = 1. log(r) is 0 here, so
            // no shift is added.
            const double w = 0.25 * (y[row] + 1.0) * std::tanh(h) / h;
            state.rowVariance[e][row] = 1.0 / w;
            working[row] = 0.5 * (y[row] - 1.0) / w;
        }
    }
}

CountAugmentation::CountAugmentation(const Model& model, int equation, double target, int batch)
    : _model(model)
    , _equation(equation)
    , _tuning{0.3, target, batch}
{
}

// Reads _y, _above and _mu as update and countAbove left them. Terms without r, such as y log(mu)
// and lgamma(y + 1), are left out, so only differences between two values of r at the same data
// and mu have a meaning.
double CountAugmentation::logLikelihood(double r) const
{
    // The terms of the negative binomial log density that hold r. The sum of
    // lgamma(y + r) - lgamma(r) over the rows is the sum over k < y of log(r + k),
    // taken per k with the number of rows whose count exceeds it (exactly the same
    // sum, with far fewer logarithms than lgamma calls).
    const double logR = std::log(r);
    double sum = 0.0;
    // Empty either because the largest count is too big for the table or because every count is
    // zero; in the latter case each lgamma difference is zero and the sum is still right.
    if (_above.empty()) {
        const double lgammaR = std::lgamma(r);
        for (std::size_t i = 0; i < _y.size(); ++i)
            sum += std::lgamma(_y[i] + r) - lgammaR;
    } else {
        for (std::size_t k = 0; k < _above.size(); ++k)
            sum += _above[k] * std::log(r + static_cast<double>(k));
    }
    for (std::size_t i = 0; i < _y.size(); ++i)
        sum += r * logR - (r + _y[i]) * std::log(r + _mu[i]);
    return sum;
}

// Fills _above[k] with the number of rows whose count is greater than k. Counts must be
// non-negative whole numbers, as they serve as indices. For counts 0, 2 and 3 the result is 2, 2,
// 1, and logLikelihood then sums 2 log(r) + 2 log(r + 1) + log(r + 2).
void CountAugmentation::countAbove()
{
    // Counts up to a few times the number of rows: beyond, lgamma per row is cheaper.
    double top = 0.0;
    for (double y : _y)
        top = std::max(top, y);
    _above.clear();
    // With 3 rows the limit is 76. The table was cleared just before, so returning here leaves it
    // empty, which is the signal for logLikelihood to use lgamma.
    if (top > 4.0 * static_cast<double>(_y.size()) + 64.0)
        return;
    _above.assign(static_cast<std::size_t>(top), 0.0);
    std::vector<double> at(static_cast<std::size_t>(top) + 1, 0.0);
    for (double y : _y)
        at[static_cast<std::size_t>(y)] += 1.0;
    double exceeding = static_cast<double>(_y.size());
    for (std::size_t k = 0; k < _above.size(); ++k) {
        // Starts from all rows and takes away those whose count equals k. For counts 0, 2 and 3 it
        // runs 3 - 1 = 2, 2 - 0 = 2, 2 - 1 = 1.
        exceeding -= at[k];
        _above[k] = exceeding;
    }
}

// Draws the dispersion and then each row's weight, given the linear predictor eta, whose entry i
// belongs to rows[i]. The order matters: the dispersion is drawn from the likelihood without the
// weights, so the weights have to be drawn afresh afterwards, given the new r. Callers pass the
// same rows on every call, because the counts are kept between calls.
void CountAugmentation::update(ChainState& state, Rng& rng, const std::vector<int>& rows, const Eigen::VectorXd& eta)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    // The counts are loaded at the first call, when _y is still empty, and again at each call once
    // a row with a missing outcome has been seen. Complete counts are thus read, and their table
    // built, just once.
    if (_y.size() != rows.size() || _imputed) {
        // An incomplete count predictor: its rows hold this iteration's imputations.
        const std::vector<double>& y = state.values[static_cast<std::size_t>(eq.outcome)];
        _y.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            _y[i] = y[static_cast<std::size_t>(rows[i])];
            _imputed = _imputed || std::isnan(_model.data.columns[static_cast<std::size_t>(eq.outcome)][static_cast<std::size_t>(rows[i])]);
        }
        if (!eq.poisson)
            countAbove();
    }
    double& r = state.dispersion[e];
    // A Poisson equation skips this draw and keeps the dispersion startCounts gave it; its weights
    // below are drawn with that fixed r.
    if (!eq.poisson) {
        _mu.resize(_y.size());
        for (std::size_t i = 0; i < _y.size(); ++i)
            _mu[i] = std::exp(eta(static_cast<Eigen::Index>(i)));
        // A random walk on log(r), which keeps r positive. It is symmetric on that scale, and
        // logPrior already holds the Jacobian, so the ratio needs no further correction.
        const double proposal = r * std::exp(_tuning.scale * rng.normal());
        const double logRatio = logLikelihood(proposal) + logPrior(proposal) - logLikelihood(r) - logPrior(r);
        const bool accepted = std::log(rng.uniform()) < logRatio;
        if (accepted)
            r = proposal;
        // Records one try per update; the scale used for the next proposal belongs to this tuning
        // object.
        _tuning.record(state.burnIn, state.iteration, 1, accepted ? 1 : 0);
    }
    const double logR = std::log(r);
    std::vector<double>& working = state.values[static_cast<std::size_t>(eq.response)];
    std::vector<double>& variance = state.rowVariance[e];
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The negative binomial likelihood is logistic in psi = eta - log(r), with y + r as the
        // first parameter of the Polya-Gamma draw. The floor keeps 1 / w finite should a draw
        // underflow to zero.
        const double w = std::max(rng.polyaGamma(_y[i] + r, eta(static_cast<Eigen::Index>(i)) - logR), 1e-300);
        const auto row = static_cast<std::size_t>(rows[i]);
        variance[row] = 1.0 / w;
        // (y - r) / (2 w) is the working response for psi; adding log(r) moves it to the scale of
        // eta, so coefficients come out for the log mean. With y = 6, r = 2 and w = 0.5 it is 0.5
        // * 4 / 0.5 + log(2) = 4.69.
        working[row] = 0.5 * (_y[i] - r) / w + logR;
    }
}

// Reports the dispersion's acceptance rate. Poisson equations return false, as their dispersion is
// never proposed.
bool CountAugmentation::acceptance(AcceptanceInfo& info) const
{
    if (_model.equations[static_cast<std::size_t>(_equation)].poisson)
        return false;
    info = {_model.equations[static_cast<std::size_t>(_equation)].outcome, "dispersion",
            _tuning.rate(), _tuning.target};
    return true;
}

// Fixes the rows to fit and finds out whether the design can be built once. The design counts as
// constant only if its predictors have no NaN in any row, fitted or not.
CountStep::CountStep(const Model& model, int equation, double target, int batch)
    : _model(model)
    , _equation(equation)
    , _augmentation(model, equation, target, batch)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    const std::vector<double>& y = model.data.columns[static_cast<std::size_t>(eq.outcome)];
    // An outcome that predicts nothing is fitted on its observed rows; an incomplete
    // count predictor on every row, with its imputations.
    const bool everyRow = !model.deferred(eq.outcome);
    for (std::size_t i = 0; i < y.size(); ++i)
        if (everyRow || !std::isnan(y[i]))
            _rows.push_back(static_cast<int>(i));
    for (const Term& t : eq.terms)
        for (int c : t.vars)
            for (double x : model.values[static_cast<std::size_t>(c)])
                if (std::isnan(x))
                    _designConstant = false;
}

// Builds the design on _rows with its predictors centred, which keeps X'WX well conditioned, and
// publishes the uncentred cross products. With incomplete predictors it runs at every update,
// since their imputed values change.
void CountStep::buildDesign(ChainState& state)
{
    const Equation& eq = _model.equations[static_cast<std::size_t>(_equation)];
    const int p = eq.columns();
    const auto m = static_cast<Eigen::Index>(_rows.size());
    _x.resize(m, p);
    for (Eigen::Index r = 0; r < m; ++r)
        for (int c = 0; c < p; ++c)
            _x(r, c) = designValue(eq, state.values, c, _rows[static_cast<std::size_t>(r)]);
    // The column means of the first design serve for all later ones. A shift need not be the
    // current mean: it only moves a constant into the intercept, and update takes it out again.
    // Column 0, the intercept, keeps a shift of 0.
    if (!_designed) {
        _shift = Eigen::VectorXd::Zero(p);
        for (int c = 1; c < p; ++c)
            _shift(c) = _x.col(c).mean();
    }
    for (int c = 1; c < p; ++c)
        _x.col(c).array() -= _shift(c);
    _designed = true;
    // The plain X'X, for the predictors' covariance the sampler takes from it.
    const auto e = static_cast<std::size_t>(_equation);
    Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(p, p);
    // Adding the shifts back restores the original columns. Only the lower triangle is filled; the
    // upper one stays zero.
    xtx.selfadjointView<Eigen::Lower>().rankUpdate((_x.rowwise() + _shift.transpose()).transpose());
    state.xtx[e] = xtx;
    state.xtxChanged[e] = 1;
}

// One Gibbs sweep for a negative binomial equation: linear predictor at the current coefficients,
// dispersion and weights given it, then coefficients given the weights from a weighted normal
// regression with a flat prior. Returns false with a message if the weighted cross products cannot
// be factored.
bool CountStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    if (!_designConstant || !_designed)
        buildDesign(state);
    Eigen::VectorXd& beta = state.beta[e];
    if (!_started) {
        // Start at the log of the observed mean, each chain a little apart.
        _started = true;
        double sum = 0.0;
        for (int row : _rows)
            sum += state.values[static_cast<std::size_t>(eq.outcome)][static_cast<std::size_t>(row)];
        // The slopes start at zero, so the intercept alone carries the log mean and needs no
        // conversion for the shifts. A sum of zero counts as 0.5 to keep the logarithm finite.
        beta.setZero();
        beta(0) = std::log(std::max(sum, 0.5) / static_cast<double>(_rows.size())) + 0.1 * rng.normal();
    }
    const Eigen::Index p = beta.size();
    // The linear predictor on the shifted design.
    Eigen::VectorXd shifted = beta;
    // state.beta refers to the original columns, _x to the shifted ones, so the intercept takes up
    // the shifts. With beta = (1, 2) and a shift of 3 it becomes 7; at x = 4 both forms give 9: 1
    // + 2 * 4 and 7 + 2 * (4 - 3).
    shifted(0) += _shift.tail(p - 1).dot(beta.tail(p - 1));
    _eta.noalias() = _x * shifted;
    _augmentation.update(state, rng, _rows, _eta);

    const std::vector<double>& working = state.values[static_cast<std::size_t>(eq.response)];
    const std::vector<double>& variance = state.rowVariance[e];
    Eigen::MatrixXd xtwx = Eigen::MatrixXd::Zero(p, p);
    Eigen::VectorXd xtwz = Eigen::VectorXd::Zero(p);
    Eigen::MatrixXd wx(_x.rows(), p);
    for (Eigen::Index r = 0; r < _x.rows(); ++r) {
        const auto row = static_cast<std::size_t>(_rows[static_cast<std::size_t>(r)]);
        const double w = 1.0 / variance[row];
        // Each row is scaled by the root of its weight, so that the plain rank update below yields
        // X'WX.
        wx.row(r) = std::sqrt(w) * _x.row(r);
        xtwz += (w * working[row]) * _x.row(r).transpose();
    }
    xtwx.selfadjointView<Eigen::Lower>().rankUpdate(wx.transpose());
    Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(xtwx);
    if (llt.info() != Eigen::Success) {
        error = "the predictors of the equation for \"" + equationOutcomeName(_model, eq)
                + "\" are perfectly collinear (or constant), so its coefficients cannot be estimated.";
        return false;
    }
    Eigen::VectorXd z(p);
    for (Eigen::Index c = 0; c < p; ++c)
        z(c) = rng.normal();
    // Solving U z = n for standard normal n gives z the covariance (U'U)^-1 = (X'WX)^-1. Added to
    // the weighted least squares solution, it makes an exact draw from the coefficients'
    // conditional.
    llt.matrixU().solveInPlace(z);
    beta = llt.solve(xtwz) + z;
    // Back to the original columns, the reverse of the shift made before the linear predictor. The
    // slopes are the same in both forms.
    beta(0) -= _shift.tail(p - 1).dot(beta.tail(p - 1));
    return true;
}

// Keeps the rows with an observed outcome and their counts. Unlike CountStep, it looks for missing
// predictor values in these rows alone, so a gap elsewhere does not force a new design at each
// update.
PoissonStep::PoissonStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    const std::vector<double>& y = model.data.columns[static_cast<std::size_t>(eq.outcome)];
    for (std::size_t i = 0; i < y.size(); ++i)
        if (!std::isnan(y[i]))
            _rows.push_back(static_cast<int>(i));
    const auto m = static_cast<Eigen::Index>(_rows.size());
    _y.resize(m);
    for (Eigen::Index r = 0; r < m; ++r)
        _y(r) = y[static_cast<std::size_t>(_rows[static_cast<std::size_t>(r)])];
    for (const Term& t : eq.terms)
        for (int c : t.vars)
            for (int row : _rows)
                if (std::isnan(model.values[static_cast<std::size_t>(c)][static_cast<std::size_t>(row)]))
                    _designConstant = false;
    if (_designConstant)
        buildDesign(model.values);
}

// Takes the values as an argument because a complete design is built in the constructor from the
// model's values, while an incomplete one is rebuilt from the chain's state.
void PoissonStep::buildDesign(const std::vector<std::vector<double>>& values)
{
    const Equation& eq = _model.equations[static_cast<std::size_t>(_equation)];
    const int p = eq.columns();
    const auto m = static_cast<Eigen::Index>(_rows.size());
    _x.resize(m, p);
    for (Eigen::Index r = 0; r < m; ++r)
        for (int c = 0; c < p; ++c)
            _x(r, c) = designValue(eq, values, c, _rows[static_cast<std::size_t>(r)]);
    if (_shift.size() != p) {
        // Centred once, at the first design (with an incomplete predictor: its starts).
        _shift = Eigen::VectorXd::Zero(p);
        for (int c = 1; c < p; ++c)
            _shift(c) = _x.col(c).mean();
    }
    for (int c = 1; c < p; ++c)
        _x.col(c).array() -= _shift(c);
}

// Puts the cross products of the original, unshifted columns into the state and flags them as
// changed. update calls it at its start and, with an incomplete predictor, after each rebuild.
void PoissonStep::publishCrossProducts(ChainState& state) const
{
    const auto e = static_cast<std::size_t>(_equation);
    const Eigen::Index p = _x.cols();
    Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(p, p);
    xtx.selfadjointView<Eigen::Lower>().rankUpdate((_x.rowwise() + _shift.transpose()).transpose());
    state.xtx[e] = xtx;
    state.xtxChanged[e] = 1;
}

// Expands the Poisson log likelihood around b, in shifted coordinates: its value without the
// log(y!) terms, the factor of the information X'MX with M = diag(mu), and the point one Newton
// step away. With only an intercept, a mean count of 2 and b = 0, the step goes to 0 + (2 - 1) / 1
// = 1, then to 0.74, and on towards log(2) = 0.69. On false, mean is left unset.
bool PoissonStep::expand(const Eigen::VectorXd& b, double& logLik, Eigen::VectorXd& mean, Eigen::LLT<Eigen::MatrixXd>& llt) const
{
    const Eigen::VectorXd eta = _x * b;
    const Eigen::Index p = b.size();
    Eigen::MatrixXd wx(_x.rows(), p);
    Eigen::VectorXd score = Eigen::VectorXd::Zero(p);
    logLik = 0.0;
    for (Eigen::Index r = 0; r < _x.rows(); ++r) {
        const double mu = std::exp(eta(r));
        logLik += _y(r) * eta(r) - mu;
        wx.row(r) = std::sqrt(mu) * _x.row(r);
        score += (_y(r) - mu) * _x.row(r).transpose();
    }
    Eigen::MatrixXd info = Eigen::MatrixXd::Zero(p, p);
    info.selfadjointView<Eigen::Lower>().rankUpdate(wx.transpose());
    llt.compute(info.selfadjointView<Eigen::Lower>());
    // An extreme b can overflow exp(eta), which leaves the likelihood infinite or NaN; such a
    // point is refused like one whose information matrix has no factor.
    if (llt.info() != Eigen::Success || !std::isfinite(logLik))
        return false;
    mean = b + llt.solve(score);
    return true;
}

// A Metropolis-Hastings move whose proposal is normal around one Newton step from the current
// point, with the inverse information there as covariance. _logLik, _mean and _llt belong to _b
// and to the current design, so they must change together with either. The chain's point lives in
// _b; state.beta is written here but never read.
bool PoissonStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    if (!_designConstant) {
        // An incomplete predictor: this iteration's imputations, and the current point's
        // likelihood, proposal mean and factor anew for them (the proposal density of the
        // move back depends on the design too).
        buildDesign(state.values);
        if (_started) {
            if (!expand(_b, _logLik, _mean, _llt)) {
                error = "the predictors of the equation for \"" + equationOutcomeName(_model, eq)
                        + "\" are perfectly collinear (or constant), so its coefficients cannot be estimated.";
                return false;
            }
            publishCrossProducts(state);
        }
    }
    const Eigen::Index p = _x.cols();
    if (!_started) {
        _started = true;
        double sum = _y.sum();
        _b = Eigen::VectorXd::Zero(p);
        _b(0) = std::log(std::max(sum, 0.5) / static_cast<double>(_y.size())) + 0.1 * rng.normal();
        // From far away the way back is too improbable for the proposal to be accepted:
        // start from a draw of the likelihood's normal approximation at its mode, found by
        // Newton's iterations (a chain's own draw keeps the chains apart).
        for (int k = 0; k < 100; ++k) {
            if (!expand(_b, _logLik, _mean, _llt)) {
                error = "the predictors of the equation for \"" + equationOutcomeName(_model, eq)
                        + "\" are perfectly collinear (or constant), so its coefficients cannot be estimated.";
                return false;
            }
            // The step is measured before _b moves. Near the mode Newton's iterations converge
            // quadratically, so the loop normally ends long before its limit of 100.
            const bool converged = (_mean - _b).cwiseAbs().maxCoeff() < 1e-10;
            _b = _mean;
            if (converged)
                break;
        }
        Eigen::VectorXd jitter(p);
        for (Eigen::Index c = 0; c < p; ++c)
            jitter(c) = rng.normal();
        // A normal draw around the mode with the inverse information as covariance, by the same
        // triangular solve as the proposal below.
        _b += _llt.matrixU().solve(jitter);
        // The jitter moved _b away from the point last expanded, and the acceptance ratio needs
        // the likelihood, mean and factor of _b itself.
        expand(_b, _logLik, _mean, _llt);
        publishCrossProducts(state);
    }
    // b' = m(b) + U^-1 n, so that its covariance is (X'MX)^-1.
    Eigen::VectorXd z(p);
    for (Eigen::Index c = 0; c < p; ++c)
        z(c) = rng.normal();
    const Eigen::VectorXd proposal = _mean + _llt.matrixU().solve(z);
    double logLik = 0.0;
    Eigen::VectorXd mean;
    Eigen::LLT<Eigen::MatrixXd> llt;
    bool accepted = false;
    // A proposal that cannot be expanded has no density for the way back, so it counts as rejected
    // and the chain stays where it is.
    if (expand(proposal, logLik, mean, llt)) {
        // The log density of a normal proposal from one point to another, up to a constant that is
        // the same both ways. With U'U as the precision, |U d|^2 is the quadratic form, and the
        // sum of the factor's log diagonal is half the log determinant.
        auto logProposal = [](const Eigen::VectorXd& to, const Eigen::VectorXd& from, const Eigen::LLT<Eigen::MatrixXd>& f) {
            const Eigen::VectorXd d = f.matrixU() * (to - from);
            return -0.5 * d.squaredNorm() + f.matrixLLT().diagonal().array().log().sum();
        };
        // The proposal's mean and covariance depend on where it starts, so the move is not
        // symmetric: the way back uses the mean and factor at the proposal, the way there those at
        // _b. The prior is flat and adds no term.
        const double logRatio = logLik - _logLik + logProposal(_b, mean, llt) - logProposal(proposal, _mean, _llt);
        accepted = std::log(rng.uniform()) < logRatio;
    }
    if (accepted) {
        _b = proposal;
        _logLik = logLik;
        _mean = mean;
        _llt = llt;
    }
    // Tries and acceptances are counted after burn-in only, so the reported rate describes the
    // draws that are kept.
    if (!state.burnIn) {
        ++_tries;
        _accepts += accepted ? 1 : 0;
    }
    Eigen::VectorXd& beta = state.beta[e];
    beta = _b;
    // _b stays in shifted coordinates for the next move; only the published copy is converted.
    beta(0) -= _shift.tail(p - 1).dot(_b.tail(p - 1));
    return true;
}

// The target is NaN because this proposal has no scale to tune towards one.
bool PoissonStep::acceptance(AcceptanceInfo& info) const
{
    info = {_model.equations[static_cast<std::size_t>(_equation)].outcome, "coefficients",
            _tries ? static_cast<double>(_accepts) / static_cast<double>(_tries) : 0.0,
            std::numeric_limits<double>::quiet_NaN()};
    return true;
}

ClusterCountStep::ClusterCountStep(const Model& model, int equation, double target, int batch)
    : _model(model)
    , _equation(equation)
    , _augmentation(model, equation, target, batch)
{
}

// Refreshes dispersion, weights and working responses of a clustered count equation given its
// fixed and random effects. It draws no coefficients itself; it relies on state.fitted holding the
// fixed part for the current ones.
bool ClusterCountStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    const std::vector<int>& units = state.units[e];
    // The units come from the chain's state, so their data rows are looked up at the first update
    // and then kept; the units of an equation must not change during a chain.
    if (_rows.empty())
        for (int unit : units)
            _rows.push_back(_model.rowOf(eq.level, static_cast<std::size_t>(unit)));
    const Eigen::VectorXd& fixed = state.fitted[e];
    _eta.resize(static_cast<Eigen::Index>(units.size()));
    for (std::size_t r = 0; r < units.size(); ++r)
        _eta(static_cast<Eigen::Index>(r)) = fixed(static_cast<Eigen::Index>(r))
                                             + clusterRandomPart(_model, state, _equation, static_cast<std::size_t>(units[r]));
    _augmentation.update(state, rng, _rows, _eta);
    const std::vector<double>& working = state.values[static_cast<std::size_t>(eq.response)];
    Eigen::VectorXd& response = state.response[e];
    // state.values is indexed by data row, state.response by position among the equation's units,
    // so the new working responses are copied across. Without this copy, readers of state.response
    // would see those of the previous iteration.
    for (std::size_t r = 0; r < units.size(); ++r)
        response(static_cast<Eigen::Index>(r)) = working[static_cast<std::size_t>(_rows[r])];
    return true;
}

// Takes the thresholds node of a clustered count equation and covers its residual variance too,
// since the row variances from the augmentation stand in for it. The coefficients are left to
// other kinds.
std::unique_ptr<Conditional> ClusterCountKind::claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const
{
    const Equation& eq = c.model.equations[static_cast<std::size_t>(node.equation)];
    if (node.kind != Node::Thresholds || !c.model.clustered() || eq.link != Equation::Count)
        return nullptr;
    covered.push_back({Node::ResidualVariance, node.equation, -1});
    return std::make_unique<ClusterCountStep>(c.model, node.equation, 0.44, c.tuningBatch);
}

CountImputationBase::CountImputationBase(const Model& model, int variable, int own, std::vector<int> children)
    : _model(model)
    , _variable(variable)
    , _own(own)
    , _children(std::move(children))
{
    const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(variable)];
    for (std::size_t i = 0; i < col.size(); ++i)
        if (std::isnan(col[i]))
            _rows.push_back(static_cast<int>(i));
}

// One Metropolis-Hastings step for a missing count. The candidate comes from the count's own
// equation given eta, so that equation cancels from the ratio and only the equations the count
// predicts remain. children() reads the state, so it must be called once before and once after the
// candidate is written.
template <typename Children>
bool CountImputationBase::impute(ChainState& state, Rng& rng, std::size_t i, double eta, const Children& children,
                                 const std::vector<int>* unitRows)
{
    const auto e = static_cast<std::size_t>(_own);
    const double r = state.dispersion[e], logR = std::log(r);
    std::vector<double>& column = state.values[static_cast<std::size_t>(_variable)];
    auto set = [&](double x) {
        column[i] = x;
        // A count of a higher-level unit is repeated on all rows of that unit; they must agree
        // before the children are evaluated.
        if (unitRows)
            for (int row : *unitRows)
                column[static_cast<std::size_t>(row)] = x;
    };
    const double current = column[i];
    const double logCurrent = children();
    set(drawCount(_model.equations[e], r, eta, rng));
    const double logProposal = children();
    const bool accepted = std::log(rng.uniform()) < logProposal - logCurrent;
    if (!accepted)
        set(current);
    // The candidate was drawn without regard to the old weight, so the weight is drawn anew for
    // the count now in place, also after a rejection. Variance and working response then fit that
    // count, as the next steps expect.
    const double w = std::max(rng.polyaGamma(column[i] + r, eta - logR), 1e-300);
    state.rowVariance[e][i] = 1.0 / w;
    state.values[static_cast<std::size_t>(_model.equations[e].response)][i] = 0.5 * (column[i] - r) / w + logR;
    return accepted;
}

void CountImputationBase::record(const ChainState& state, long long accepted)
{
    if (state.burnIn)
        return;
    _tries += static_cast<long long>(_rows.size());
    _accepts += accepted;
}

bool CountImputationBase::acceptance(AcceptanceInfo& info) const
{
    info = {_variable, "", _tries ? static_cast<double>(_accepts) / static_cast<double>(_tries) : 0.0,
            std::numeric_limits<double>::quiet_NaN()};
    return true;
}

// Goes through the missing rows one at a time, with the linear predictor computed from the state
// as it stands, including counts already renewed in this sweep.
bool CountImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    long long accepted = 0;
    for (int row : _rows) {
        const double eta = linearPredictor(_model, state, _own, row);
        if (impute(state, rng, static_cast<std::size_t>(row), eta,
                   [&] { return zarvo::childrenLogDensity(_model, state, _children, row); }))
            ++accepted;
    }
    record(state, accepted);
    return true;
}

// Needs a variable marked as a count that is also the outcome of an equation with a count link;
// otherwise returns null and leaves the node to other kinds. The equations whose terms hold the
// variable become its children.
std::unique_ptr<Conditional> CountImputationKind::claim(const Node& node, const StepContext& c, std::vector<Node>&) const
{
    if (node.kind != Node::MissingValues)
        return nullptr;
    const auto v = static_cast<std::size_t>(node.variable);
    if (v >= c.model.counts.size() || c.model.counts[v] == NotCount)
        return nullptr;
    int own = -1;
    std::vector<int> children;
    for (std::size_t e = 0; e < c.model.equations.size(); ++e) {
        const Equation& eq = c.model.equations[e];
        if (eq.outcome == node.variable && eq.link == Equation::Count)
            own = static_cast<int>(e);
        for (const Term& t : eq.terms)
            if (c.model.holds(t, node.variable)) {
                children.push_back(static_cast<int>(e));
                // Several terms of an equation may hold the variable; stopping at the first lists
                // the equation once, so its density is not counted twice.
                break;
            }
    }
    if (own < 0)
        return nullptr;
    if (c.model.clustered() && c.model.level[v] > 1)
        return std::make_unique<ClusterUnitCountImputationStep>(c.model, node.variable, own, children);
    if (c.model.clustered())
        return std::make_unique<ClusterCountImputationStep>(c.model, node.variable, own, children);
    return std::make_unique<CountImputationStep>(c.model, node.variable, own, children);
}

// Log density of the children's responses in one row, as a function of the imputed count. The
// variances do not depend on that count, so their log terms are left out. A residual of 2 with
// variance 4 adds -0.5 * 4 / 4 = -0.5.
double ClusterCountImputationStep::childrenLogDensity(const ChainState& state, std::size_t row) const
{
    double logp = 0.0;
    for (int child : _children) {
        const auto c = static_cast<std::size_t>(child);
        const Equation& eq = _model.equations[c];
        const double y = stateValue(state, eq.response, row);
        if (std::isnan(y))
            continue; // a deferred outcome, integrated out in this row
        const double d = y - clusterFixedPart(_model, state, child, row) - clusterRandomPart(_model, state, child, row);
        // Equations with row variances, such as augmented counts, use the row's own; the others
        // share one sigma2.
        logp -= 0.5 * d * d / (rowVariances(state, child) ? state.rowVariance[c][row] : state.sigma2[c]);
    }
    return logp;
}

bool ClusterCountImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto e = static_cast<std::size_t>(_own);
    const std::vector<double>& working = state.values[static_cast<std::size_t>(_model.equations[e].response)];
    Eigen::VectorXd& response = state.response[e];
    const std::size_t n = working.size();
    // state.response is indexed by position among the units, which can stand for the data row only
    // if the equation uses every row; otherwise it is not written here.
    const bool everyRow = state.units[e].size() == n && response.size() == static_cast<Eigen::Index>(n);
    long long accepted = 0;
    for (int row : _rows) {
        const auto i = static_cast<std::size_t>(row);
        const double eta = clusterFixedPart(_model, state, _own, i) + clusterRandomPart(_model, state, _own, i);
        if (impute(state, rng, i, eta, [&] { return childrenLogDensity(state, i); }))
            ++accepted;
        if (everyRow)
            response(static_cast<Eigen::Index>(i)) = working[i];
    }
    // The children's designs hold the imputed variable, so they are marked for rebuilding, without
    // checking whether a proposal was accepted.
    for (int child : _children)
        state.designStale[static_cast<std::size_t>(child)] = 1;
    record(state, accepted);
    return true;
}

// Handles count equations without clusters. One step covers coefficients, thresholds and residual
// variance: a Poisson equation goes to the Metropolis-Hastings step, a negative binomial one to
// the augmented regression, whose dispersion walk aims at an acceptance rate of 0.44.
std::unique_ptr<Conditional> CountKind::claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const
{
    const Equation& eq = c.model.equations[static_cast<std::size_t>(node.equation)];
    if (node.kind != Node::Coefficients || c.model.clustered() || eq.link != Equation::Count)
        return nullptr;
    covered.push_back({Node::Thresholds, node.equation, -1});
    covered.push_back({Node::ResidualVariance, node.equation, -1});
    if (eq.poisson)
        return std::make_unique<PoissonStep>(c.model, node.equation);
    return std::make_unique<CountStep>(c.model, node.equation, 0.44, c.tuningBatch);
}

namespace {

int unitOf(const Model& model, int level, std::size_t row)
{
    return level == 1 ? static_cast<int>(row) : level == 2 ? model.cluster2[row] : model.cluster3[row];
}

} // namespace

// Prepares the lookups for a count measured on clusters: the units where it is missing, all data
// rows of each, and the units of each child equation that it affects. Entry m of _missing, _rows,
// _unitRows and _childUnits refers to the same unit.
ClusterUnitCountImputationStep::ClusterUnitCountImputationStep(const Model& model, int variable, int own,
                                                               std::vector<int> children)
    : CountImputationBase(model, variable, own, std::move(children))
    , _level(model.level[static_cast<std::size_t>(variable)])
{
    const std::vector<double>& column = model.data.columns[static_cast<std::size_t>(variable)];
    for (std::size_t unit = 0; unit < model.units(_level); ++unit)
        if (std::isnan(column[static_cast<std::size_t>(model.rowOf(_level, unit))]))
            _missing.push_back(static_cast<int>(unit));
    // The base's rows: the own equation's row of each missing unit (for the counts).
    _rows.clear();
    for (int unit : _missing)
        _rows.push_back(model.rowOf(_level, static_cast<std::size_t>(unit)));
    _unitRows.resize(_missing.size());
    // Maps a unit to its place in _missing, -1 if observed, so a single pass over the data sorts
    // the rows to their units.
    std::vector<int> place(model.units(_level), -1);
    for (std::size_t m = 0; m < _missing.size(); ++m)
        place[static_cast<std::size_t>(_missing[m])] = static_cast<int>(m);
    for (std::size_t r = 0; r < model.data.rows(); ++r) {
        const int m = place[static_cast<std::size_t>(unitOf(model, _level, r))];
        if (m >= 0)
            _unitRows[static_cast<std::size_t>(m)].push_back(static_cast<int>(r));
    }
    _childUnits.resize(_missing.size());
    for (std::size_t m = 0; m < _missing.size(); ++m)
        for (int e : _children) {
            const int level = model.equations[static_cast<std::size_t>(e)].level;
            std::vector<int> units;
            for (int r : _unitRows[m]) {
                const int unit = unitOf(model, level, static_cast<std::size_t>(r));
                // Say a missing level-2 unit has rows 4, 5 and 6, and rowOf gives 4 for it. A
                // child at level 2 then gets the unit once, from row 4, and not three times.
                if (model.rowOf(level, static_cast<std::size_t>(unit)) == r)
                    units.push_back(unit); // a unit of a higher-level equation counts once
            }
            _childUnits[m].push_back(std::move(units));
        }
}

// As the row version, but summed over all units of each child that the cluster's count reaches; m
// is an index into _missing. The fixed and random parts are looked up by unit, the response and
// variance by that unit's data row.
double ClusterUnitCountImputationStep::childrenLogDensity(const ChainState& state, std::size_t m) const
{
    double logp = 0.0;
    for (std::size_t c = 0; c < _children.size(); ++c) {
        const int e = _children[c];
        const Equation& eq = _model.equations[static_cast<std::size_t>(e)];
        const bool own = rowVariances(state, e);
        for (int unit : _childUnits[m][c]) {
            const auto u = static_cast<std::size_t>(unit);
            const auto row = static_cast<std::size_t>(_model.rowOf(eq.level, u));
            const double y = stateValue(state, eq.response, row);
            if (std::isnan(y))
                continue; // a deferred outcome, integrated out in this row
            const double d = y - clusterFixedPart(_model, state, e, u) - clusterRandomPart(_model, state, e, u);
            logp -= 0.5 * d * d / (own ? state.rowVariance[static_cast<std::size_t>(e)][row] : state.sigma2[static_cast<std::size_t>(e)]);
        }
    }
    return logp;
}

// Imputes one count per cluster with a missing value and spreads it over the cluster's rows, then
// brings the own equation's response up to date.
bool ClusterUnitCountImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto e = static_cast<std::size_t>(_own);
    const std::vector<int>& units = state.units[e];
    // Positions of the units within the equation's own list, -1 for those it does not use. Built
    // once, which again relies on the units staying the same.
    if (_position.empty()) {
        _position.assign(_model.units(_level), -1);
        for (std::size_t k = 0; k < units.size(); ++k)
            _position[static_cast<std::size_t>(units[k])] = static_cast<int>(k);
    }
    const std::vector<double>& working = state.values[static_cast<std::size_t>(_model.equations[e].response)];
    Eigen::VectorXd& response = state.response[e];
    long long accepted = 0;
    for (std::size_t m = 0; m < _missing.size(); ++m) {
        const auto unit = static_cast<std::size_t>(_missing[m]);
        const auto row = static_cast<std::size_t>(_rows[m]);
        const double eta = clusterFixedPart(_model, state, _own, unit) + clusterRandomPart(_model, state, _own, unit);
        if (impute(state, rng, row, eta, [&] { return childrenLogDensity(state, m); }, &_unitRows[m]))
            ++accepted;
        const int k = _position[unit];
        // working refers to the state's own column, so it already holds the value impute has just
        // written.
        if (k >= 0 && k < response.size())
            response(k) = working[row];
    }
    for (int child : _children)
        state.designStale[static_cast<std::size_t>(child)] = 1;
    record(state, accepted);
    return true;
}

} // namespace zarvo

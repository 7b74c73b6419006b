/*
 * Samples regressions with categorical outcomes by giving them continuous latent responses, under
 * which the coefficients have a normal conditional distribution. LatentStep draws the latent
 * responses, the coefficients and, for a probit, the cut points of one variable's equations.
 * CategoricalImputationStep draws that variable's missing categories from its own model and the
 * regressions given as its children. The two meet in ChainState, where categories, dummies and
 * latent responses sit in values beside the coefficients, thresholds and row variances. LatentStep
 * therefore reads categories again and rebuilds its design in each update where missing values can
 * change them.
 */
#include "steps/categorical.h"

#include "steps/probit_cuts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace zarvo {

namespace {

constexpr double kPi = 3.14159265358979323846;

using namespace probit;

} // namespace


// Writes the level and its dummies together so that they cannot disagree. Dummy d stands for
// category d + 1, so category 0 sets them all to 0; with three categories, k = 2 writes 0 and 1.
void setCategory(const Model& model, std::vector<std::vector<double>>& values, int variable, int row, int k)
{
    const Categorical& c = model.categorical[static_cast<std::size_t>(variable)];
    const auto r = static_cast<std::size_t>(row);
    values[static_cast<std::size_t>(variable)][r] = c.levels[static_cast<std::size_t>(k)];
    for (std::size_t d = 0; d < c.dummies.size(); ++d)
        values[static_cast<std::size_t>(c.dummies[d])][r] = static_cast<int>(d) + 1 == k ? 1.0 : 0.0;
}

// Draws a category from the variable's own model at the row's current predictors and returns its
// level; the state is left as it is, so storing the result is up to the caller.
double drawCategory(const Model& model, const ChainState& state, int variable, int row, Rng& rng)
{
    const Categorical& c = model.categorical[static_cast<std::size_t>(variable)];
    int k = 0;
    // Zero is the fixed score of category 0 in a multinomial model: k stays 0 unless some
    // equation's score exceeds it. Such a model has one equation per other category, so the loop
    // runs on after the first match.
    double best = 0.0;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.outcome != variable)
            continue;
        const double mu = linearPredictor(model, state, static_cast<int>(e), row);
        if (eq.link == Equation::Probit) {
            const double z = mu + rng.normal();
            const std::vector<double>& cuts = state.thresholds[e];
            // The category is the number of cut points below z: cuts at -1 and 0.5 with z = 0.2
            // give category 1.
            while (k < static_cast<int>(cuts.size()) && z > cuts[static_cast<std::size_t>(k)])
                ++k;
        } else if (eq.link == Equation::Logit) {
            // The logit of a uniform draw is a standard logistic draw, so category 1 comes up with
            // the logistic function of mu as its probability.
            const double u = rng.uniform();
            k = mu + std::log(u / (1.0 - u)) > 0.0 ? 1 : 0;
        } else {
            const double w = mu + rng.normal();
            if (w > best) {
                best = w;
                k = eq.category;
            }
        }
    }
    return c.levels[static_cast<std::size_t>(k)];
}

// The list must not be empty, and its equations must share one outcome and the same predictors:
// variable, link, design and factorisation are taken from the first and used for the rest.
LatentStep::LatentStep(const Model& model, std::vector<int> equations, double target, int batch)
    : _model(model)
    , _equations(std::move(equations))
    , _tuning{0.05, target, std::max(1, batch)}
{
    const Equation& eq = model.equations[static_cast<std::size_t>(_equations.front())];
    _variable = eq.outcome;
    _link = eq.link;
    _first = _link == Equation::Probit ? 1 : 0;
    _categories = model.categorical[static_cast<std::size_t>(_variable)].count();
    const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(_variable)];
    const bool deferred = model.deferred(_variable);
    // _rows maps the compact index r of _x, _mu, _z and _category to a row of the data. Rows with
    // a missing outcome take part with their imputed category unless the model defers the
    // variable.
    for (std::size_t i = 0; i < col.size(); ++i) {
        if (std::isnan(col[i])) {
            if (deferred)
                continue; // integrated out
            _variableIncomplete = true; // its rows' categories change with its imputations
        }
        _rows.push_back(static_cast<int>(i));
    }
    // With no missing value among the predictors the design is built once, and unweighted fits can
    // keep one factorisation for the whole chain.
    _designConstant = true;
    for (const Term& t : eq.terms)
        for (int v : t.vars)
            for (double x : model.values[static_cast<std::size_t>(v)])
                if (std::isnan(x))
                    _designConstant = false;
    _category.resize(_rows.size());
    const auto m = static_cast<Eigen::Index>(_rows.size());
    _mu.resize(m);
    _z.resize(m);
    // The starting spread of the cut point proposals shrinks with the sample, as the cut points'
    // posterior does: 400 rows give 0.05.
    _tuning.scale = 1.0 / std::sqrt(static_cast<double>(_rows.size()));
}

void LatentStep::buildDesign(const ChainState& state)
{
    const Equation& eq = _model.equations[static_cast<std::size_t>(_equations.front())];
    const int p = eq.columns();
    const auto m = static_cast<Eigen::Index>(_rows.size());
    _x.resize(m, p);
    for (Eigen::Index r = 0; r < m; ++r)
        for (int c = 0; c < p; ++c)
            _x(r, c) = designValue(eq, state.values, c, _rows[static_cast<std::size_t>(r)]);
    if (!_designed) {
        // Columns about their means, for a well-conditioned X'X; fixed
        // once, and the coefficients are moved back exactly.
        _shift = Eigen::VectorXd::Zero(p);
        for (int c = 1; c < p; ++c)
            _shift(c) = _x.col(c).mean();
    }
    // A rebuilt design is shifted by the means of the first one, even if imputations have moved
    // its own. That is harmless because the conversions of the coefficients use the same _shift.
    // Column 0, the intercept, is not shifted.
    for (int c = 1; c < p; ++c)
        _x.col(c).array() -= _shift(c);
    _designed = true;
}

// Prepares the Cholesky factor that drawCoefficients solves with, of X'X or, with weights, of
// X'WX. No prior precision is added, so collinear predictors leave nothing to draw from and end in
// an error. With weights the factor goes stale as soon as the weights change.
bool LatentStep::factorise(ChainState& state, const Eigen::VectorXd* weights, std::string& error)
{
    const Equation& eq = _model.equations[static_cast<std::size_t>(_equations.front())];
    const int p = eq.columns();
    if (!weights || !_factorised || !_designConstant) {
        // The plain X'X also gives the predictors' covariance for the
        // standardized coefficients.
        Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(p, p);
        // Just the lower triangle is filled; the upper one stays zero, so readers of state.xtx
        // must treat it as a self-adjoint lower view.
        xtx.selfadjointView<Eigen::Lower>().rankUpdate(_x.transpose());
        for (int e : _equations) {
            state.xtx[static_cast<std::size_t>(e)] = xtx;
            state.xtxChanged[static_cast<std::size_t>(e)] = 1;
        }
    }
    // A probit equation's location is in its cut points: only the slopes
    // are drawn here.
    const int q = p - _first;
    Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(q, q);
    if (weights) {
        // Scaling the rows by the square roots of the weights makes X'WX a product of one matrix
        // with itself, which the symmetric update can use.
        const Eigen::MatrixXd wx = weights->cwiseSqrt().asDiagonal() * _x.rightCols(q);
        xtx.selfadjointView<Eigen::Lower>().rankUpdate(wx.transpose());
    } else {
        xtx.selfadjointView<Eigen::Lower>().rankUpdate(_x.rightCols(q).transpose());
    }
    if (q > 0) {
        _llt.compute(xtx);
        // The squared diagonal of the factor is the part of a column's sum of squares that the
        // columns before it do not explain. The scan stops at the first column where this is a
        // negligible share, such as one that is the sum of two earlier columns.
        int column = 0;
        while (column < q && _llt.matrixLLT()(column, column) * _llt.matrixLLT()(column, column)
                                 > 1e-10 * std::max(xtx(column, column), 1e-300))
            ++column;
        if (_llt.info() != Eigen::Success || column < q) {
            // The index counts within the factorised block, which lacks the intercept for a
            // probit, so _first brings it back to design columns. Design column c belongs to
            // terms[c - 1]; the limits keep the index on a term even if the scan stopped at the
            // intercept or ran past the end.
            column = std::max(1, std::min(column + _first, p - 1));
            const std::string term = p > 1 ? eq.terms[static_cast<std::size_t>(column - 1)].name : std::string();
            error = "the predictors of the equation for \"" + equationOutcomeName(_model, eq)
                    + "\" are perfectly collinear (or constant), so its coefficients cannot be estimated: \"" + term
                    + "\" is "
                    + (column == 1 ? std::string("constant") : "explained by the intercept and the predictors before it")
                    + ". Remove it.";
            return false;
        }
    }
    _factorised = true;
    return true;
}

// Draws from the normal with mean A^-1 xtr and covariance A^-1, where A is the matrix last
// factorised; factorise must therefore have run for the current design and weights. The length of
// xtr decides how many coefficients are drawn: the last p - 1 for a probit, otherwise p.
void LatentStep::drawCoefficients(ChainState& state, int equation, const Eigen::VectorXd& xtr, Rng& rng)
{
    Eigen::VectorXd& beta = state.beta[static_cast<std::size_t>(equation)];
    const Eigen::Index p = beta.size();
    const Eigen::Index q = xtr.size();
    if (q > 0) {
        Eigen::VectorXd z(q);
        for (Eigen::Index c = 0; c < q; ++c)
            z(c) = rng.normal();
        // With A = LL', solving L'z = standard normals gives z the covariance A^-1 without forming
        // an inverse.
        _llt.matrixU().solveInPlace(z);
        beta.tail(q) = _llt.solve(xtr) + z;
    }
    // Back to the data's scale. A probit equation keeps no intercept of its
    // own: b0 = -shift'b makes x'b the centred design's predictor, which
    // the cut points refer to.
    beta(0) = (_first ? 0.0 : beta(0)) - _shift.tail(p - 1).dot(beta.tail(p - 1));
}

// Undoes the shift that drawCoefficients applied: the stored coefficients refer to the data's
// scale but _x is centred, so the intercept takes shift'b back. For a probit that leaves an
// intercept of zero, apart from rounding.
void LatentStep::linearPredictors(const ChainState& state, int equation, Eigen::VectorXd& mu) const
{
    const Eigen::VectorXd& beta = state.beta[static_cast<std::size_t>(equation)];
    const Eigen::Index p = beta.size();
    Eigen::VectorXd shifted = beta;
    shifted(0) += _shift.tail(p - 1).dot(beta.tail(p - 1));
    mu.noalias() = _x * shifted;
}

void LatentStep::start(ChainState& state, Rng& rng)
{
    _started = true;
    const Categorical& c = _model.categorical[static_cast<std::size_t>(_variable)];
    const std::vector<double>& col = state.values[static_cast<std::size_t>(_variable)];
    std::vector<double> share(static_cast<std::size_t>(_categories), 0.0);
    for (int row : _rows)
        share[static_cast<std::size_t>(categoryIndex(c, col[static_cast<std::size_t>(row)]))] += 1.0;
    // An empty category counts as half a row, so the quantiles and logarithms below stay finite: 0
    // of 200 rows becomes 0.0025.
    for (double& s : share)
        s = std::max(s, 0.5) / static_cast<double>(_rows.size());
    // Starting values near the observed shares, each chain a little apart.
    const double jitter = 0.1 * rng.normal();
    for (int e : _equations) {
        const Equation& eq = _model.equations[static_cast<std::size_t>(e)];
        Eigen::VectorXd& beta = state.beta[static_cast<std::size_t>(e)];
        beta.setZero();
        if (_link == Equation::Probit) {
            std::vector<double>& cuts = state.thresholds[static_cast<std::size_t>(e)];
            cuts.assign(static_cast<std::size_t>(_categories - 1), 0.0);
            double cumulative = 0.0;
            // Cut k is the normal quantile of the share in categories up to k: shares 0.2, 0.3 and
            // 0.5 give about -0.84 and 0 before the jitter. The cap at 0.999 keeps the cuts finite
            // and the gap of 0.001 keeps them increasing, as the truncated proposals require.
            for (int k = 0; k < _categories - 1; ++k) {
                cumulative += share[static_cast<std::size_t>(k)];
                const double cut = normalQuantile(std::min(cumulative, 0.999)) + jitter;
                cuts[static_cast<std::size_t>(k)] = k == 0 ? cut : std::max(cuts[static_cast<std::size_t>(k - 1)] + 1e-3, cut);
            }
        } else if (_link == Equation::Logit) {
            beta(0) = std::log(share[1] / share[0]) + jitter;
            // Until the first update fills them, the variances are NaN; rows outside _rows keep
            // that value.
            state.rowVariance[static_cast<std::size_t>(e)].assign(_model.data.rows(), std::numeric_limits<double>::quiet_NaN());
        } else {
            beta(0) = normalQuantile(share[static_cast<std::size_t>(eq.category)]) + jitter;
            // Scores that agree with the observed categories.
            std::vector<double>& w = state.values[static_cast<std::size_t>(eq.response)];
            // The first sweep bounds each score by the others, so it must start from a valid
            // arrangement: the row's category has the highest score, or every score is below zero
            // for category 0.
            for (int row : _rows) {
                const int k = categoryIndex(c, col[static_cast<std::size_t>(row)]);
                w[static_cast<std::size_t>(row)] = k == eq.category ? 0.5 : -0.5;
            }
        }
    }
}

// Uses _mu and _category, which must be current for this sweep. One decision covers the whole set
// of cuts, and since the latent responses play no part in it, they have to be redrawn afterwards
// under the cuts that result.
void LatentStep::updateThresholds(ChainState& state, Rng& rng)
{
    // Cowles (1996): each cut point proposed from a normal around its
    // value, truncated to lie between the proposed cut below and the
    // current cut above; the ratio of the truncation constants corrects
    // for the asymmetric proposal. Every cut is free (the slopes carry no
    // intercept), so the latent response's location moves here too, with
    // the latent data integrated out.
    const auto e = static_cast<std::size_t>(_equations.front());
    std::vector<double>& cuts = state.thresholds[e];
    std::vector<double> proposal = cuts;
    double logRatio = 0.0;
    for (std::size_t j = 0; j < cuts.size(); ++j) {
        const double below = j > 0 ? proposal[j - 1] : -kInf;
        const double above = j + 1 < cuts.size() ? cuts[j + 1] : kInf;
        proposal[j] = rng.truncatedNormal(cuts[j], _tuning.scale, below, above);
    }
    for (std::size_t j = 0; j < cuts.size(); ++j) {
        const double below = j > 0 ? proposal[j - 1] : -kInf;
        const double belowCurrent = j > 0 ? cuts[j - 1] : -kInf;
        const double above = j + 1 < cuts.size() ? cuts[j + 1] : kInf;
        const double aboveProposed = j + 1 < cuts.size() ? proposal[j + 1] : kInf;
        // Log truncation constant of the move made, less that of the move back. The normal
        // densities themselves cancel, being symmetric in the old and new cut. The way back is
        // bounded by the current cut below and the proposed cut above, the mirror image of the
        // proposal.
        logRatio += logIntervalProbability((below - cuts[j]) / _tuning.scale, (above - cuts[j]) / _tuning.scale)
                    - logIntervalProbability((belowCurrent - proposal[j]) / _tuning.scale, (aboveProposed - proposal[j]) / _tuning.scale);
    }
    // The likelihood ratio as a product of the rows' ratios (each near 1),
    // folded into the log only when it leaves a safe range: a log per row
    // was most of this step's time.
    double product = 1.0;
    for (std::size_t r = 0; r < _rows.size(); ++r) {
        const int k = _category[r];
        const double mu = _mu(static_cast<Eigen::Index>(r));
        const double now = intervalProbability(lowerCut(cuts, k) - mu, upperCut(cuts, k) - mu);
        const double then = intervalProbability(lowerCut(proposal, k) - mu, upperCut(proposal, k) - mu);
        if (!(now > 1e-250 && then > 1e-250)) {
            // A probability at the edge of double precision: in logs.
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
    // A positive log ratio is accepted for certain, as the logarithm of a uniform draw is below
    // zero. A NaN ratio compares false and keeps the current cuts.
    const bool accepted = std::log(rng.uniform()) < logRatio;
    if (accepted)
        cuts = proposal;
    _tuning.record(state.burnIn, state.iteration, 1, accepted ? 1 : 0);
}

// One sweep over the variable's equations: design and categories first, then latent responses and
// coefficients in the way the link needs. On collinear predictors it returns false with the error
// set, before any coefficients are drawn.
bool LatentStep::update(ChainState& state, Rng& rng, std::string& error)
{
    if (!_designConstant || !_designed) {
        buildDesign(state);
        _factorised = false;
    }
    if (!_started)
        start(state, rng);
    const Categorical& c = _model.categorical[static_cast<std::size_t>(_variable)];
    // Categories are cached as indices, and read again in later sweeps just when some of the rows
    // have an imputed outcome.
    if (_variableIncomplete || !_categoriesKnown) {
        _categoriesKnown = true;
        const std::vector<double>& col = state.values[static_cast<std::size_t>(_variable)];
        for (std::size_t r = 0; r < _rows.size(); ++r)
            _category[r] = categoryIndex(c, col[static_cast<std::size_t>(_rows[r])]);
    }
    const auto m = static_cast<Eigen::Index>(_rows.size());

    if (_link == Equation::Logit) {
        const int e = _equations.front();
        linearPredictors(state, e, _mu);
        // Given a Polya-Gamma weight drawn at the row's predictor, the logistic likelihood is
        // normal in the coefficients with that weight as precision. The weights must come from the
        // coefficients of the last sweep, so they are drawn before the factorisation and the new
        // coefficients.
        _omega.resize(m);
        for (Eigen::Index r = 0; r < m; ++r)
            _omega(r) = rng.polyaGamma(_mu(r));
        if (!factorise(state, &_omega, error))
            return false;
        // The outcome less one half. X'kappa is already the weighted right-hand side, since the
        // weight cancels against the latent value kappa / omega.
        Eigen::VectorXd kappa(m);
        for (Eigen::Index r = 0; r < m; ++r)
            kappa(r) = _category[static_cast<std::size_t>(r)] == 1 ? 0.5 : -0.5;
        drawCoefficients(state, e, _x.transpose() * kappa, rng);
        std::vector<double>& latent = state.values[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(e)].response)];
        std::vector<double>& variance = state.rowVariance[static_cast<std::size_t>(e)];
        // Stores each row as a normal observation with its own variance: omega = 0.25 in category
        // 1 gives variance 4 and latent value 2.
        for (Eigen::Index r = 0; r < m; ++r) {
            const auto row = static_cast<std::size_t>(_rows[static_cast<std::size_t>(r)]);
            variance[row] = 1.0 / _omega(r);
            latent[row] = kappa(r) * variance[row];
        }
        // The variance of the standard logistic distribution, about 3.29.
        state.sigma2[static_cast<std::size_t>(e)] = kPi * kPi / 3.0;
        return true;
    }

    // The latent responses have unit variance here, so no weights enter and the factor is reused
    // while the design is constant.
    if ((!_designConstant || !_factorised) && !factorise(state, nullptr, error))
        return false;

    if (_link == Equation::Probit) {
        const int e = _equations.front();
        linearPredictors(state, e, _mu);
        // The cuts move first, with the latent responses integrated out. Drawing the responses
        // before them could leave values outside the intervals of the newly accepted cuts.
        updateThresholds(state, rng);
        const std::vector<double>& cuts = state.thresholds[static_cast<std::size_t>(e)];
        std::vector<double>& latent = state.values[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(e)].response)];
        for (Eigen::Index r = 0; r < m; ++r) {
            const int k = _category[static_cast<std::size_t>(r)];
            _z(r) = rng.truncatedNormal(_mu(r), 1.0, lowerCut(cuts, k), upperCut(cuts, k));
            latent[static_cast<std::size_t>(_rows[static_cast<std::size_t>(r)])] = _z(r);
        }
        // Leaves out the intercept column, so the right-hand side has as many entries as the block
        // that was factorised.
        drawCoefficients(state, e, _x.rightCols(_x.cols() - _first).transpose() * _z, rng);
        state.sigma2[static_cast<std::size_t>(e)] = 1.0;
        return true;
    }

    // Multinomial: one score at a time given the others, then each b_k.
    const std::size_t scores = _equations.size();
    std::vector<Eigen::VectorXd> mu(scores);
    std::vector<std::vector<double>*> w(scores);
    for (std::size_t s = 0; s < scores; ++s) {
        linearPredictors(state, _equations[s], mu[s]);
        w[s] = &state.values[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(_equations[s])].response)];
    }
    for (Eigen::Index r = 0; r < m; ++r) {
        const auto row = static_cast<std::size_t>(_rows[static_cast<std::size_t>(r)]);
        const int k = _category[static_cast<std::size_t>(r)];
        for (std::size_t s = 0; s < scores; ++s) {
            const int own = _model.equations[static_cast<std::size_t>(_equations[s])].category;
            double lo = -kInf, hi = kInf;
            // Bounds that make the scores imply category k. For k = 2 of three categories with
            // scores 0.4 and 0.9, the first is redrawn below 0.9, say 0.6, and the second then
            // above 0.6. For k = 0 both stay below zero.
            if (k == 0) {
                hi = 0.0;
            } else if (own == k) {
                lo = 0.0;
                for (std::size_t t = 0; t < scores; ++t)
                    if (t != s)
                        lo = std::max(lo, (*w[t])[row]);
            } else {
                // Reads the score of category k at position k - 1, so the equations must be listed
                // in the order of their categories, starting with 1.
                hi = (*w[static_cast<std::size_t>(k - 1)])[row];
            }
            (*w[s])[row] = rng.truncatedNormal(mu[s](r), 1.0, lo, hi);
        }
    }
    // Given the scores the equations are independent with unit variance and share the design, so
    // one factor serves each draw.
    for (std::size_t s = 0; s < scores; ++s) {
        for (Eigen::Index r = 0; r < m; ++r)
            _z(r) = (*w[s])[static_cast<std::size_t>(_rows[static_cast<std::size_t>(r)])];
        drawCoefficients(state, _equations[s], _x.transpose() * _z, rng);
        state.sigma2[static_cast<std::size_t>(_equations[s])] = 1.0;
    }
    return true;
}

// Just the probit has a move that can be rejected, the one for its cut points; for other links
// info is left untouched.
bool LatentStep::acceptance(AcceptanceInfo& info) const
{
    if (_link != Equation::Probit)
        return false;
    info = {_variable, "thresholds", _tuning.rate(), _tuning.target};
    return true;
}

CategoricalImputationStep::CategoricalImputationStep(const Model& model, int variable, std::vector<int> own,
                                                     std::vector<int> children)
    : _model(model)
    , _variable(variable)
    , _own(std::move(own))
    , _children(std::move(children))
{
    // Missing rows are found in the data's own columns, which keep their NaN, not in the chain's
    // values, where imputations stand.
    const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(variable)];
    for (std::size_t i = 0; i < col.size(); ++i)
        if (std::isnan(col[i]))
            _rows.push_back(static_cast<int>(i));
}

// Needs a current state of the variable's own equations: coefficients, cut points and, for a
// logit, row variances. It does not set the error text and returns true on both paths.
bool CategoricalImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const Categorical& c = _model.categorical[static_cast<std::size_t>(_variable)];
    const int k = c.count();
    const Equation& first = _model.equations[static_cast<std::size_t>(_own.front())];
    if (first.link == Equation::Multinomial) {
        // Independence proposal from the own model: fresh latent scores,
        // the category they imply, accepted by the other regressions.
        std::vector<double> w(_own.size());
        for (int row : _rows) {
            const auto r = static_cast<std::size_t>(row);
            int proposed = 0;
            double best = 0.0;
            for (std::size_t s = 0; s < _own.size(); ++s) {
                w[s] = linearPredictor(_model, state, _own[s], row) + rng.normal();
                if (w[s] > best) {
                    best = w[s];
                    proposed = _model.equations[static_cast<std::size_t>(_own[s])].category;
                }
            }
            const int current = categoryIndex(c, state.values[static_cast<std::size_t>(_variable)][r]);
            // An unchanged category leaves the other regressions as they are, so it is accepted
            // without computing their densities; the row then just gets fresh scores.
            bool accept = proposed == current;
            if (!accept) {
                // Has to be computed before setCategory overwrites the row. The own model does not
                // appear in the ratio because the proposal is drawn from it and cancels.
                const double logCurrent = childrenLogDensity(_model, state, _children, row);
                setCategory(_model, state.values, _variable, row, proposed);
                accept = std::log(rng.uniform()) < childrenLogDensity(_model, state, _children, row) - logCurrent;
                if (!accept)
                    setCategory(_model, state.values, _variable, row, current);
            }
            // Scores are stored together with the category that they imply. After a rejection the
            // old scores stay, and they still agree with the old category.
            if (accept)
                for (std::size_t s = 0; s < _own.size(); ++s)
                    state.values[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(_own[s])].response)][r] = w[s];
            if (!state.burnIn) {
                ++_tries;
                _accepts += accept ? 1 : 0;
            }
        }
        return true;
    }

    const int own = _own.front();
    _logp.resize(static_cast<std::size_t>(k));
    for (int row : _rows) {
        const auto r = static_cast<std::size_t>(row);
        // Computed once for the row, before categories are tried, so the variable must not be
        // among the predictors of its own equation.
        const double mu = linearPredictor(_model, state, own, row);
        for (int j = 0; j < k; ++j) {
            // Each candidate is written into the state so that the densities of the other
            // regressions see its level and dummies.
            setCategory(_model, state.values, _variable, row, j);
            double logp;
            if (first.link == Equation::Probit) {
                const std::vector<double>& cuts = state.thresholds[static_cast<std::size_t>(own)];
                logp = logIntervalProbability(lowerCut(cuts, j) - mu, upperCut(cuts, j) - mu);
            } else {
                // The two forms are equal, but each is used where the exponent is not positive, so
                // exp cannot overflow: s = -800 gives -800 and not the logarithm of zero.
                const double s = j == 1 ? mu : -mu; // log of the logistic function of s
                logp = s > 0.0 ? -std::log1p(std::exp(-s)) : s - std::log1p(std::exp(s));
            }
            _logp[static_cast<std::size_t>(j)] = logp + childrenLogDensity(_model, state, _children, row);
        }
        // Relative to the largest, at least one weight is exactly 1 even if the plain exponentials
        // would underflow: logs of -1000 and -1001 become 1 and about 0.37.
        const double top = *std::max_element(_logp.begin(), _logp.end());
        double total = 0.0;
        for (double& l : _logp)
            total += (l = std::exp(l - top));
        double u = rng.uniform() * total;
        int chosen = 0;
        // With weights 1 and 0.37, u = 1.2 passes the first and ends in category 1. The limit k -
        // 1 catches a remainder that rounding leaves beyond the last weight.
        while (chosen < k - 1 && u > _logp[static_cast<std::size_t>(chosen)]) {
            u -= _logp[static_cast<std::size_t>(chosen)];
            ++chosen;
        }
        // The trial loop leaves the last category in the state, so the chosen one has to be
        // written back with its dummies.
        setCategory(_model, state.values, _variable, row, chosen);
        // The own model's latent response, given the new category.
        std::vector<double>& latent = state.values[static_cast<std::size_t>(first.response)];
        if (first.link == Equation::Probit) {
            const std::vector<double>& cuts = state.thresholds[static_cast<std::size_t>(own)];
            latent[r] = rng.truncatedNormal(mu, 1.0, lowerCut(cuts, chosen), upperCut(cuts, chosen));
        } else {
            // The same kappa times variance that LatentStep stores, with the variance from its
            // latest update; without it the latent value would keep the sign of the old category.
            latent[r] = (chosen == 1 ? 0.5 : -0.5) * state.rowVariance[static_cast<std::size_t>(own)][r];
        }
    }
    return true;
}

// Just the multinomial proposal can be rejected; the other links draw from the full conditional.
// The rate covers the iterations after burn-in and is 0 before there are any. The target is NaN
// because this proposal has nothing to tune.
bool CategoricalImputationStep::acceptance(AcceptanceInfo& info) const
{
    if (_model.equations[static_cast<std::size_t>(_own.front())].link != Equation::Multinomial)
        return false;
    info = {_variable, "categories", _tries ? static_cast<double>(_accepts) / static_cast<double>(_tries) : 0.0,
            std::numeric_limits<double>::quiet_NaN()};
    return true;
}

} // namespace zarvo

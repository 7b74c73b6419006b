/*
 * Draws the fixed effects of one clustered equation and its level-2 random effects as a single
 * block. The first update sums each cluster's cross products of the design, which later updates
 * reuse; after that, the latent responses enter through one p-vector per cluster. An update turns
 * these sums into a p x p precision with the random effects integrated out, draws the coefficients
 * from it, then draws each cluster's effects given the new coefficients. A single random effect
 * per cluster takes a scalar route with the same algebra. Both routes finish by refreshing the
 * fitted values, which hold the fixed part alone.
 */
#include "steps/cluster_block.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

ClusterBlockStep::ClusterBlockStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
}

// Gate for the shortcuts taken below: the cross products are computed once and the response is
// used with no offset removed, so an equation that breaks either assumption has to be refused
// here.
bool ClusterBlockStep::applies(const Model& model, int equation)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    // (Without level-3 intercepts: their step reads the predictions with the level-2
    // random effects that the level-2 step leaves behind.)
    if (!model.clustered() || eq.link != Equation::Probit || eq.level != 1 || !eq.randomL2 || eq.randomL3 || eq.deferredRows
        || eq.dropoutOf >= 0 || eq.pattern >= 0)
        return false;
    // An imputed predictor would change the design between iterations and leave the stored cross
    // products stale, so one incomplete variable in a single term is enough to refuse the
    // equation.
    for (const Term& t : eq.terms)
        for (int v : t.vars)
            if (std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), v)
                != model.incompleteVariables.end())
                return false;
    return std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), eq.outcome)
           == model.incompleteVariables.end();
}

// Needs the equation's units and design already filled in the state. Nothing resets the prepared
// flag, so rows, their order and the design must stay as they were at this call.
void ClusterBlockStep::prepare(const ChainState& state)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    const Eigen::MatrixXd& x = state.design[ei];
    const Eigen::Index p = x.cols();
    const int q = eq.q();
    // Column 0 of the design is the intercept, so predictor s sits in column s + 1. With slopes
    // {2} the random effects use columns {0, 3}. The length of this list has to equal q, since
    // later loops index it up to q.
    _zColumns.assign(1, 0);
    for (int s : eq.slopes)
        _zColumns.push_back(s + 1);
    const std::size_t clusters = _model.clusters2;
    _xtx.assign(clusters, Eigen::MatrixXd::Zero(p, p));
    _clusterOf.resize(units.size());
    for (std::size_t k = 0; k < units.size(); ++k) {
        const int j = _model.cluster2[static_cast<std::size_t>(units[k])];
        _clusterOf[k] = j;
        const auto row = x.row(static_cast<Eigen::Index>(k));
        _xtx[static_cast<std::size_t>(j)].noalias() += row.transpose() * row;
    }
    // Rows need not be sorted by cluster: clusters 0, 0, 1, 0 give the runs [0,2), [2,3) and
    // [3,4). Cluster 0 then has two runs, which is harmless because the sums over runs are added
    // into the cluster's column.
    _runs.clear();
    for (std::size_t k = 0; k < units.size(); ++k) {
        const auto at = static_cast<Eigen::Index>(k);
        if (_runs.empty() || _runs.back().cluster != _clusterOf[k])
            _runs.push_back({_clusterOf[k], at, at + 1});
        else
            _runs.back().end = at + 1;
    }
    // The random effects' design consists of columns of X, so both products are picked out of
    // X_j'X_j without another pass over the rows. A cluster with no rows keeps zeros here, and its
    // effects are then drawn around 0 with covariance Sigma.
    _xtz.assign(clusters, Eigen::MatrixXd(p, q));
    _ztz.assign(clusters, Eigen::MatrixXd(q, q));
    for (std::size_t j = 0; j < clusters; ++j)
        for (int b = 0; b < q; ++b) {
            _xtz[j].col(b) = _xtx[j].col(_zColumns[static_cast<std::size_t>(b)]);
            for (int a = 0; a < q; ++a)
                _ztz[j](a, b) = _xtx[j](_zColumns[static_cast<std::size_t>(a)], _zColumns[static_cast<std::size_t>(b)]);
        }
    _xtxTotal = Eigen::MatrixXd::Zero(p, p);
    for (const Eigen::MatrixXd& m : _xtx)
        _xtxTotal += m;
    _xtr.resize(p, static_cast<Eigen::Index>(clusters));
    _prepared = true;
}

// Fallback for when no current sums were handed over. It also copies the latent responses into the
// state's response in the order of the equation's units, matching the rows of the design.
void ClusterBlockStep::sumCrossProducts(ChainState& state)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    const Eigen::MatrixXd& x = state.design[ei];
    const Eigen::Index p = x.cols();
    const auto count = static_cast<Eigen::Index>(units.size());
    Eigen::VectorXd& y = state.response[ei];
    y.resize(count);
    const std::vector<double>& latent = state.values[static_cast<std::size_t>(eq.response)];
    // The runs below add to what is there, so last iteration's sums, or the buffer received in a
    // swap, must be cleared first.
    _xtr.setZero();
    for (Eigen::Index k = 0; k < count; ++k)
        y(k) = latent[static_cast<std::size_t>(units[static_cast<std::size_t>(k)])];
    // Column by column over the runs of rows of one cluster, with four partial sums:
    // adding into the cluster's sum row by row would wait on the previous addition.
    const double* yk = y.data();
    for (Eigen::Index c = 0; c < p; ++c) {
        const double* column = x.col(c).data();
        for (const Run& run : _runs) {
            double part0 = 0.0, part1 = 0.0, part2 = 0.0, part3 = 0.0;
            Eigen::Index k = run.begin;
            // A run of 7 rows makes one pass of four here and leaves three rows to the loop below,
            // which adds them to the first partial sum. Changing this grouping changes the
            // rounding of the result.
            for (; k + 4 <= run.end; k += 4) {
                part0 += column[k] * yk[k];
                part1 += column[k + 1] * yk[k + 1];
                part2 += column[k + 2] * yk[k + 2];
                part3 += column[k + 3] * yk[k + 3];
            }
            for (; k < run.end; ++k)
                part0 += column[k] * yk[k];
            _xtr(c, run.cluster) += (part0 + part1) + (part2 + part3);
        }
    }
}

bool ClusterBlockStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    // Done at the first update and not in the constructor, because the units and design are read
    // from the chain state.
    if (!_prepared)
        prepare(state);
    const std::vector<int>& units = state.units[ei];
    const Eigen::MatrixXd& x = state.design[ei];
    const Eigen::Index p = x.cols();
    const int q = eq.q();
    const auto count = static_cast<Eigen::Index>(units.size());
    if (count <= p) {
        error = "the fixed effects of the equation for \"" + _model.data.names[static_cast<std::size_t>(eq.outcome)]
                + "\" cannot be estimated: its predictors are collinear or there are too few rows.";
        return false;
    }
    // The latent responses' cross products per cluster: summed by the step that drew
    // them, on its pass over the rows, when it has (the same sums in the same order as
    // below, and the responses already in state.response), else here.
    if (state.crossCurrent[ei] && state.cross[ei].rows() == p
        && state.cross[ei].cols() == static_cast<Eigen::Index>(_model.clusters2)) {
        // Swapping trades buffers without copying the sums. The flag is cleared at once because
        // the state now holds the old buffer, which must not be taken for current sums at the next
        // update.
        _xtr.swap(state.cross[ei]);
        state.crossCurrent[ei] = 0;
    } else
        sumCrossProducts(state);
    const double s2 = state.sigma2[ei];
    // With one random effect, Sigma is 1 x 1 and s2 Sigma^-1 reduces to this ratio, so no matrix
    // inverse or per-cluster factorisation is needed.
    if (q == 1)
        return updateIntercepts(state, rng, error, s2 / state.sigma[ei](0, 0));
    const Eigen::MatrixXd sigmaInv = state.sigma[ei].inverse();
    const std::size_t clusters = _model.clusters2;
    // With a = -0.9 the spread is sqrt(0.19), about 0.44: the noise shrinks just enough that the
    // conditional variance is kept, since 0.81 + 0.19 = 1.
    const double a = kOverrelaxation, spread = std::sqrt(1.0 - a * a);
    Eigen::VectorXd& beta = state.beta[ei];
    Eigen::MatrixXd& u = state.u[ei];
    // A copy, since beta refers to the state and is overwritten below, while the random effects'
    // old gaps still need the previous coefficients.
    const Eigen::VectorXd oldBeta = beta;
    // The fixed effects' precision and its weighted response, the random effects
    // integrated out (Woodbury, per cluster).
    Eigen::MatrixXd precision = Eigen::MatrixXd::Zero(p, p);
    Eigen::VectorXd weighted = Eigen::VectorXd::Zero(p);
    std::vector<Eigen::LLT<Eigen::MatrixXd>>& factors = _factors;
    factors.resize(clusters);
    Eigen::VectorXd ztr(q);
    Eigen::MatrixXd& solved = _solved;
    for (std::size_t j = 0; j < clusters; ++j) {
        // The factor of M_j is kept for the second loop, where it gives both the mean and the
        // noise of the cluster's effects.
        factors[j].compute(s2 * sigmaInv + _ztz[j]);
        for (int b = 0; b < q; ++b)
            ztr(b) = _xtr(_zColumns[static_cast<std::size_t>(b)], static_cast<Eigen::Index>(j));
        solved = factors[j].solve(_xtz[j].transpose()); // q x p
        precision += _xtx[j];
        // Precision and weighted response are both left multiplied by s2. The factor cancels in
        // the mean and comes back as sqrt(s2) in the noise of the draw.
        precision.noalias() -= _xtz[j] * solved;
        weighted.noalias() += _xtr.col(static_cast<Eigen::Index>(j)) - solved.transpose() * ztr;
    }
    // The factorisation is checked before any random number is drawn and before beta, u or the
    // fitted values are written, so a failure leaves those three as they were.
    const Eigen::LLT<Eigen::MatrixXd> llt(precision);
    if (llt.info() != Eigen::Success) {
        error = "the fixed effects of the equation for \"" + _model.data.names[static_cast<std::size_t>(eq.outcome)]
                + "\" cannot be estimated: its predictors are collinear or there are too few rows.";
        return false;
    }
    Eigen::VectorXd z(p);
    for (Eigen::Index k = 0; k < p; ++k)
        z(k) = rng.normal();
    const Eigen::VectorXd mean = llt.solve(weighted);
    // Solving with the upper factor U, where U'U is the precision, gives the noise the covariance
    // of the inverse precision. A coefficient that was 1.0 above its mean is centred 0.9 below it
    // in the new draw.
    beta = mean + a * (oldBeta - mean) + spread * std::sqrt(s2) * llt.matrixU().solve(z);
    // Each cluster's random effects given the fixed effects: precision M_j / s2 with
    // M_j = s2 Sigma^-1 + Z_j'Z_j, mean M_j^-1 Z_j'(r_j - X_j beta); overrelaxed about
    // the mean given the new fixed effects by the old effects' gap from their mean
    // given the old ones.
    Eigen::VectorXd zq(q), oldGap(q);
    for (std::size_t j = 0; j < clusters; ++j) {
        for (int b = 0; b < q; ++b)
            ztr(b) = _xtr(_zColumns[static_cast<std::size_t>(b)], static_cast<Eigen::Index>(j));
        // This must come before the next statement and before u's row is overwritten: it needs the
        // untouched Z_j'r_j, the old effects and the old coefficients.
        oldGap = u.row(static_cast<Eigen::Index>(j)).transpose() - factors[j].solve(ztr - _xtz[j].transpose() * oldBeta);
        ztr.noalias() -= _xtz[j].transpose() * beta;
        for (int k = 0; k < q; ++k)
            zq(k) = rng.normal();
        u.row(static_cast<Eigen::Index>(j)) =
            (factors[j].solve(ztr) + a * oldGap + spread * std::sqrt(s2) * factors[j].matrixU().solve(zq)).transpose();
    }
    state.fitted[ei].noalias() = x * beta;
    return true;
}

bool ClusterBlockStep::updateIntercepts(ChainState& state, Rng& rng, std::string& error, double ratio)
{
    // Random intercepts alone: every cluster's M_j is the scalar s2 / Sigma + n_j, and
    // the Woodbury terms are rank one, summed by hand over the p x p entries.
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const Eigen::MatrixXd& x = state.design[ei];
    const Eigen::Index p = x.cols();
    const auto pp = static_cast<std::size_t>(p);
    const std::size_t clusters = _model.clusters2;
    const double s2 = state.sigma2[ei];
    const double a = kOverrelaxation, spread = std::sqrt(1.0 - a * a);
    Eigen::VectorXd& beta = state.beta[ei];
    Eigen::MatrixXd& u = state.u[ei];
    _inverseM.resize(clusters);
    // Starts from the total X'X, so the loop has only each cluster's rank-one correction to
    // subtract.
    Eigen::MatrixXd precision = _xtxTotal;
    Eigen::VectorXd weighted = Eigen::VectorXd::Zero(p);
    double* prec = precision.data();
    double* wsum = weighted.data();
    for (std::size_t j = 0; j < clusters; ++j) {
        // With s2 = 1, Sigma = 0.5 and 8 rows in the cluster, the ratio is 2 and this is 1 / (2 +
        // 8) = 0.1. The ratio must be positive for a cluster without rows, or this divides by
        // zero.
        const double inv = 1.0 / (ratio + _ztz[j](0, 0));
        _inverseM[j] = inv;
        const double* xz = _xtz[j].data(); // X_j'1_j
        const double* xr = _xtr.data() + static_cast<Eigen::Index>(j) * p;
        const double zr = xr[0] * inv; // 1_j'r_j / M_j (column 0 is the intercept)
        for (std::size_t c = 0; c < pp; ++c) {
            const double scaled = xz[c] * inv;
            for (std::size_t r = 0; r < pp; ++r)
                prec[c * pp + r] -= scaled * xz[r];
            // Continuing with 8 rows and responses summing to 4, zr is 0.4 and the intercept's
            // entry gains 4 - 8 * 0.4 = 0.8: the cluster's sum is shrunk by ratio / M_j = 0.2.
            wsum[c] += xr[c] - xz[c] * zr;
        }
    }
    const Eigen::LLT<Eigen::MatrixXd> llt(precision);
    if (llt.info() != Eigen::Success) {
        error = "the fixed effects of the equation for \"" + _model.data.names[static_cast<std::size_t>(eq.outcome)]
                + "\" cannot be estimated: its predictors are collinear or there are too few rows.";
        return false;
    }
    Eigen::VectorXd z(p);
    for (Eigen::Index k = 0; k < p; ++k)
        z(k) = rng.normal();
    const Eigen::VectorXd oldBeta = beta;
    const Eigen::VectorXd mean = llt.solve(weighted);
    beta = mean + a * (oldBeta - mean) + spread * std::sqrt(s2) * llt.matrixU().solve(z);
    const double* b = beta.data();
    const double* ob = oldBeta.data();
    for (std::size_t j = 0; j < clusters; ++j) {
        const double* xz = _xtz[j].data();
        double fitNew = 0.0, fitOld = 0.0;
        for (std::size_t c = 0; c < pp; ++c) {
            // The sum of the fixed predictions over the cluster's rows, obtained from the p column
            // sums instead of visiting the rows.
            fitNew += xz[c] * b[c];
            fitOld += xz[c] * ob[c];
        }
        const double zr = _xtr(0, static_cast<Eigen::Index>(j));
        const double inv = _inverseM[j];
        const auto row = static_cast<Eigen::Index>(j);
        // Read before the next line replaces the intercept. If the responses sum to 4, the old fit
        // to 2 and inv is 0.1, the old mean is 0.2, and an old intercept of 0.5 leaves a gap of
        // 0.3, which enters the new value as -0.27.
        const double oldGap = u(row, 0) - (zr - fitOld) * inv;
        u(row, 0) = (zr - fitNew) * inv + a * oldGap + spread * std::sqrt(s2 * inv) * rng.normal();
    }
    state.fitted[ei].noalias() = x * beta;
    return true;
}

} // namespace zarvo

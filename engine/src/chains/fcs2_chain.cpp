/*
 * Gibbs sampler for incomplete two-level data under a joint normal model. Each row's level-1
 * values vary about latent cluster means with covariance Sigma_W; the level-2 variables and those
 * latent means together vary about grand means with covariance Sigma_B. Categorical columns enter
 * as latent normal responses cut by thresholds. One step fills in missing level-1 values, then
 * updates latent responses, latent means, missing level-2 values, Sigma_W, grand means and
 * Sigma_B, each given the newest values of the rest. The constructor sets a complete starting
 * state, and runTwoLevelFcs passes the chains to driveChains.
 */
#include "chains/fcs2_chain.h"

#include "chains/chain_driver.h"
#include "model/categories.h"
#include "model/fcs.h"
#include "steps/probit_cuts.h"
#include "steps/proposal_tuning.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace zarvo {

namespace {

constexpr double kNu = 2.0; // Huang-Wand's degrees of freedom, as for every level-2 covariance matrix

// If G is a gamma draw with this shape and unit scale, rate / G is inverse gamma with this shape
// and rate.
double inverseGammaDraw(Rng& rng, double shape, double rate)
{
    return rate / rng.gamma(shape);
}

// Sigma ~ IW(df, S), by the Bartlett decomposition of its inverse.
Eigen::MatrixXd inverseWishartDraw(Rng& rng, double df, const Eigen::MatrixXd& scale)
{
    // With S^-1 = L L' and A lower triangular, (L A)(L A)' is a Wishart draw with scale S^-1, and
    // its inverse is the draw wanted. `scale` must be positive definite.
    const Eigen::Index k = scale.rows();
    const Eigen::MatrixXd l = Eigen::LLT<Eigen::MatrixXd>(scale.inverse()).matrixL();
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(k, k);
    for (Eigen::Index i = 0; i < k; ++i) {
        // Square root of a chi-square draw with df - i degrees of freedom: df = 10 and k = 3 give
        // gamma shapes 5, 4.5 and 4. `df` must exceed k - 1, or the last shape is not positive.
        a(i, i) = std::sqrt(2.0 * rng.gamma((df - static_cast<double>(i)) / 2.0));
        for (Eigen::Index j = 0; j < i; ++j)
            a(i, j) = rng.normal();
    }
    const Eigen::MatrixXd la = l * a;
    return (la * la.transpose()).inverse();
}

// x ~ N(mean, cov) written into `out`.
void normalDraw(Rng& rng, const Eigen::VectorXd& mean, const Eigen::MatrixXd& cov, Eigen::VectorXd& out)
{
    // With cov = L L' and z standard normal, L z has covariance cov.
    const Eigen::MatrixXd l = Eigen::LLT<Eigen::MatrixXd>(cov).matrixL();
    Eigen::VectorXd z(mean.size());
    for (Eigen::Index i = 0; i < z.size(); ++i)
        z(i) = rng.normal();
    out = mean + l * z;
}

// The missing entries of x (mask true) from N(mean, cov) given the others.
void conditionalDraw(Rng& rng, const Eigen::VectorXd& mean, const Eigen::MatrixXd& cov, const std::vector<char>& missing,
                     Eigen::VectorXd& x)
{
    // Splits the positions into missing (m) and observed (o), then applies the normal conditional.
    // With means 0, variances 1, covariance 0.5 and an observed value of 2, the missing one has
    // mean 1 and variance 0.75.
    std::vector<Eigen::Index> m, o;
    for (Eigen::Index i = 0; i < x.size(); ++i)
        (missing[static_cast<std::size_t>(i)] ? m : o).push_back(i);
    // Returns before any random number is used, so a complete vector leaves the stream where it
    // was.
    if (m.empty())
        return;
    const auto M = static_cast<Eigen::Index>(m.size()), O = static_cast<Eigen::Index>(o.size());
    Eigen::VectorXd mu(M);
    Eigen::MatrixXd c(M, M);
    for (Eigen::Index i = 0; i < M; ++i) {
        mu(i) = mean(m[static_cast<std::size_t>(i)]);
        for (Eigen::Index j = 0; j < M; ++j)
            c(i, j) = cov(m[static_cast<std::size_t>(i)], m[static_cast<std::size_t>(j)]);
    }
    // With nothing observed, the marginal mean and covariance stand as they are.
    if (O > 0) {
        Eigen::MatrixXd coo(O, O), cmo(M, O);
        Eigen::VectorXd d(O);
        for (Eigen::Index i = 0; i < O; ++i) {
            d(i) = x(o[static_cast<std::size_t>(i)]) - mean(o[static_cast<std::size_t>(i)]);
            for (Eigen::Index j = 0; j < O; ++j)
                coo(i, j) = cov(o[static_cast<std::size_t>(i)], o[static_cast<std::size_t>(j)]);
        }
        for (Eigen::Index i = 0; i < M; ++i)
            for (Eigen::Index j = 0; j < O; ++j)
                cmo(i, j) = cov(m[static_cast<std::size_t>(i)], o[static_cast<std::size_t>(j)]);
        const Eigen::LLT<Eigen::MatrixXd> llt(coo);
        mu += cmo * llt.solve(d);
        c -= cmo * llt.solve(cmo.transpose());
    }
    Eigen::VectorXd draw;
    normalDraw(rng, mu, c, draw);
    for (Eigen::Index i = 0; i < M; ++i)
        x(m[static_cast<std::size_t>(i)]) = draw(i);
}

// Sample standard deviation of the values that are not NaN: {2, 4, NaN} gives (20 - 36 / 2) / 1 =
// 2 and so 1.414. A constant column, or one with fewer than two values, gives 1, which keeps the
// scales built from it above zero.
double observedSd(const std::vector<double>& v)
{
    double s = 0.0, ss = 0.0, k = 0.0;
    for (double x : v)
        if (!std::isnan(x)) {
            s += x;
            ss += x * x;
            ++k;
        }
    const double var = k > 1 ? (ss - s * s / k) / (k - 1) : 0.0;
    return var > 0.0 ? std::sqrt(var) : 1.0;
}

// The state of one chain. `_y` holds the rows by level-1 columns, with missing and latent values
// filled in. `_z` holds the clusters by components, the `_q` level-2 variables first and the `_p`
// latent means after them. Level-1 column c is therefore component `_q + c` of `_z`, `_m`,
// `_sigmaB`, `_aux` and `_scale`.
class TwoLevelFcsChain final : public SamplerChain
{
public:
    TwoLevelFcsChain(const Model& model, const McmcOptions& options, int index)
        : SamplerChain(options, index)
        , _model(model)
        , _columns(twoLevelFcsColumns(model))
        , _p(static_cast<Eigen::Index>(_columns.size()))
        , _q(static_cast<Eigen::Index>(model.fcsLevel2.size()))
        , _k(_p + _q)
        , _n(static_cast<Eigen::Index>(model.data.rows()))
        , _clusters(static_cast<Eigen::Index>(model.clusters2))
    {
        // Read once for each chain. The value "jomo" adds an identity matrix to the scatter behind
        // each covariance draw and replaces the Huang-Wand prior on Sigma_B; with any other value,
        // or none, the default priors hold.
        const char* prior = std::getenv("ZARVO_FCS_PRIOR");
        _jomoPrior = prior && std::strcmp(prior, "jomo") == 0;
        const Dataset& d = model.data;
        _y = Eigen::MatrixXd::Zero(_n, _p);
        _missing1.assign(static_cast<std::size_t>(_n), std::vector<char>(static_cast<std::size_t>(_p), 0));
        _rowsMissing.assign(static_cast<std::size_t>(_n), 0);
        // Equal to `_p` while no categorical column has been met; startLatent lowers it to the
        // first one.
        _pc = _p;
        _category.resize(static_cast<std::size_t>(_p));
        _cuts.resize(static_cast<std::size_t>(_p));
        _tuning.assign(static_cast<std::size_t>(_p), ProposalTuning{0.1, 0.35, 50});
        _eta.assign(static_cast<std::size_t>(_n), 0.0);
        for (Eigen::Index k = 0; k < _p; ++k) {
            const std::vector<double>& col = d.columns[static_cast<std::size_t>(_columns[static_cast<std::size_t>(k)].variable)];
            // startLatent sets the masks, the start values and the `_scale` entry for such a
            // column, so the scales stay in column order on either path.
            if (_columns[static_cast<std::size_t>(k)].kind != Categorical::None) {
                startLatent(k, col);
                continue;
            }
            double sum = 0.0, count = 0.0;
            for (double x : col)
                if (!std::isnan(x)) {
                    sum += x;
                    ++count;
                }
            for (Eigen::Index i = 0; i < _n; ++i) {
                const double x = col[static_cast<std::size_t>(i)];
                const bool miss = std::isnan(x);
                // Missing values start at the column's observed mean, which takes at least one
                // observed value.
                _y(i, k) = miss ? sum / count : x;
                _missing1[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = miss;
                _rowsMissing[static_cast<std::size_t>(i)] |= miss;
            }
            // Ten times the observed standard deviation: a standard deviation of 2 gives a scale
            // of 20, wide compared with the data.
            _scale.push_back(10.0 * observedSd(col));
        }
        // z_j = (w_j, mu_j).
        _z = Eigen::MatrixXd::Zero(_clusters, _k);
        _missing2.assign(static_cast<std::size_t>(_clusters), std::vector<char>(static_cast<std::size_t>(_k), 0));
        std::vector<double> wScale;
        for (Eigen::Index k = 0; k < _q; ++k) {
            const std::vector<double>& col = d.columns[static_cast<std::size_t>(model.fcsLevel2[static_cast<std::size_t>(k)])];
            std::vector<double> perCluster(static_cast<std::size_t>(_clusters));
            double sum = 0.0, count = 0.0;
            for (Eigen::Index j = 0; j < _clusters; ++j) {
                // A level-2 value is read from the cluster's first row alone; its other rows are
                // not consulted, so the variable must be constant within clusters.
                const double x = col[static_cast<std::size_t>(model.firstRow2[static_cast<std::size_t>(j)])];
                perCluster[static_cast<std::size_t>(j)] = x;
                if (!std::isnan(x)) {
                    sum += x;
                    ++count;
                }
            }
            for (Eigen::Index j = 0; j < _clusters; ++j) {
                const double x = perCluster[static_cast<std::size_t>(j)];
                _z(j, k) = std::isnan(x) ? sum / count : x;
                _missing2[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)] = std::isnan(x);
            }
            // Computed over clusters rather than rows, so a large cluster weighs no more than a
            // small one.
            wScale.push_back(10.0 * observedSd(perCluster));
        }
        _scale.insert(_scale.begin(), wScale.begin(), wScale.end()); // level-2 order: w, then the latent means
        for (Eigen::Index j = 0; j < _clusters; ++j) {
            const std::vector<int>& rows = model.rowsOf2[static_cast<std::size_t>(j)];
            // The latent means start at the cluster averages of the filled-in rows, summed up onto
            // the zeros set above.
            for (int i : rows)
                _z.block(j, _q, 1, _p) += _y.row(i) / static_cast<double>(rows.size());
        }
        _m = _z.colwise().mean().transpose();
        Eigen::MatrixXd within = Eigen::MatrixXd::Zero(_p, _p);
        for (Eigen::Index i = 0; i < _n; ++i) {
            const Eigen::VectorXd r = _y.row(i).transpose() - _z.block(model.cluster2[static_cast<std::size_t>(i)], _q, 1, _p).transpose();
            within += r * r.transpose();
        }
        // Just the diagonal is kept, so the starting matrix is positive definite once its
        // variances are.
        _sigmaW = Eigen::MatrixXd(within.diagonal().asDiagonal()) / static_cast<double>(_n);
        // Latent columns start at variance 1, the residual variance their updates hold fixed. The
        // negated test also replaces a NaN variance.
        for (Eigen::Index k = 0; k < _p; ++k)
            if (!(_sigmaW(k, k) > 0.0) || _columns[static_cast<std::size_t>(k)].kind != Categorical::None)
                _sigmaW(k, k) = 1.0;
        Eigen::MatrixXd between = Eigen::MatrixXd::Zero(_k, _k);
        for (Eigen::Index j = 0; j < _clusters; ++j) {
            const Eigen::VectorXd r = _z.row(j).transpose() - _m;
            between += r * r.transpose();
        }
        _sigmaB = Eigen::MatrixXd(between.diagonal().asDiagonal()) / static_cast<double>(_clusters);
        // A between variance near zero would make the first inversion break down, so it is
        // replaced. As the scale A is ten standard deviations, 0.01 A^2 is the observed variance:
        // A = 20 gives 4.
        for (Eigen::Index k = 0; k < _k; ++k)
            if (!(_sigmaB(k, k) > 1e-8 * _scale[static_cast<std::size_t>(k)] * _scale[static_cast<std::size_t>(k)]))
                _sigmaB(k, k) = 0.01 * _scale[static_cast<std::size_t>(k)] * _scale[static_cast<std::size_t>(k)];
        _aux = Eigen::VectorXd::Ones(_k);
        _sums = Eigen::MatrixXd::Zero(_clusters, _p);
        _within = Eigen::MatrixXd::Zero(_n, _p);
        // Groups the incomplete rows by the set of columns they miss. Missingness does not change
        // during a run, so this is done once, and `step` factorizes one matrix per pattern rather
        // than one per row.
        std::map<std::vector<char>, std::size_t> patternOf;
        for (Eigen::Index i = 0; i < _n; ++i) {
            const std::vector<char>& miss = _missing1[static_cast<std::size_t>(i)];
            if (!_rowsMissing[static_cast<std::size_t>(i)])
                continue;
            // The index offered is the one a new pattern will get; for a mask already seen,
            // emplace leaves the old entry, and its index is used below.
            const auto found = patternOf.emplace(miss, _patterns.size());
            if (found.second) {
                Pattern pattern;
                for (Eigen::Index k = 0; k < _p; ++k)
                    (miss[static_cast<std::size_t>(k)] ? pattern.m : pattern.o).push_back(k);
                _patterns.push_back(pattern);
            }
            _patterns[found.first->second].rows.push_back(static_cast<int>(i));
        }
    }

    // One sweep of all updates. It reports no error of its own: the driver checks the recorded
    // values after each iteration.
    bool step(int iteration, bool burnIn, std::string&) override
    {
        const std::vector<int>& cluster = _model.cluster2;
        // Missing level-1 values about the cluster's latent means, pattern by pattern: the
        // rows that miss the same variables share the conditional's gain and factor.
        for (const Pattern& pattern : _patterns) {
            const auto M = static_cast<Eigen::Index>(pattern.m.size()), O = static_cast<Eigen::Index>(pattern.o.size());
            Eigen::MatrixXd cmm(M, M), cmo(M, O), coo(O, O);
            for (Eigen::Index a = 0; a < M; ++a) {
                for (Eigen::Index b = 0; b < M; ++b)
                    cmm(a, b) = _sigmaW(pattern.m[static_cast<std::size_t>(a)], pattern.m[static_cast<std::size_t>(b)]);
                for (Eigen::Index b = 0; b < O; ++b)
                    cmo(a, b) = _sigmaW(pattern.m[static_cast<std::size_t>(a)], pattern.o[static_cast<std::size_t>(b)]);
            }
            for (Eigen::Index a = 0; a < O; ++a)
                for (Eigen::Index b = 0; b < O; ++b)
                    coo(a, b) = _sigmaW(pattern.o[static_cast<std::size_t>(a)], pattern.o[static_cast<std::size_t>(b)]);
            Eigen::MatrixXd gain = Eigen::MatrixXd::Zero(M, O);
            // For a row that misses every column the gain has no columns and the draw comes from
            // Sigma_W itself.
            if (O > 0) {
                // Solves with C_oo instead of inverting it; as C_oo is symmetric, the transposed
                // solution is C_mo C_oo^-1.
                gain = Eigen::LLT<Eigen::MatrixXd>(coo).solve(cmo.transpose()).transpose();
                cmm -= gain * cmo.transpose();
            }
            const Eigen::MatrixXd l = Eigen::LLT<Eigen::MatrixXd>(cmm).matrixL();
            Eigen::VectorXd d(O), z(M), x(M);
            for (int i : pattern.rows) {
                const Eigen::Index j = cluster[static_cast<std::size_t>(i)];
                for (Eigen::Index b = 0; b < O; ++b) {
                    const Eigen::Index c = pattern.o[static_cast<std::size_t>(b)];
                    // Deviations are taken from the row's cluster mean, which is why it is added
                    // back when the draw is stored.
                    d(b) = _y(i, c) - _z(j, _q + c);
                }
                for (Eigen::Index a = 0; a < M; ++a)
                    z(a) = _rng.normal();
                x = gain * d + l * z;
                for (Eigen::Index a = 0; a < M; ++a) {
                    const Eigen::Index c = pattern.m[static_cast<std::size_t>(a)];
                    _y(i, c) = _z(j, _q + c) + x(a);
                }
            }
        }
        // Runs after the missing values are filled in, since each latent response is conditioned
        // on all the other columns of its row.
        if (_pc < _p)
            latentResponses(iteration, burnIn);
        // Latent means: prior N(c_j, V0) from Sigma_B given w_j, times the rows' likelihood.
        _sums.setZero();
        // Cluster totals of the filled-in rows, imputed and latent values included.
        for (Eigen::Index i = 0; i < _n; ++i)
            _sums.row(cluster[static_cast<std::size_t>(i)]) += _y.row(i);
        const Eigen::MatrixXd wInverse = _sigmaW.inverse();
        Eigen::MatrixXd v0 = _sigmaB.bottomRightCorner(_p, _p);
        Eigen::MatrixXd gain = Eigen::MatrixXd::Zero(_p, _q);
        // Without level-2 variables the prior is the grand mean and the whole between covariance.
        // With them, the prior mean moves with w_j and v0 is what w_j leaves unexplained.
        if (_q > 0) {
            const Eigen::LLT<Eigen::MatrixXd> ww(_sigmaB.topLeftCorner(_q, _q));
            gain = ww.solve(_sigmaB.topRightCorner(_q, _p)).transpose();
            v0 -= gain * _sigmaB.topRightCorner(_q, _p);
        }
        const Eigen::MatrixXd v0Inverse = v0.inverse();
        Eigen::VectorXd draw;
        for (Eigen::Index j = 0; j < _clusters; ++j) {
            const double nj = static_cast<double>(_model.rowsOf2[static_cast<std::size_t>(j)].size());
            Eigen::VectorXd c = _m.tail(_p);
            if (_q > 0)
                c += gain * (_z.row(j).head(_q).transpose() - _m.head(_q));
            // The cluster's rows and the prior are weighed by their precisions. With v0 = 1, a
            // within variance of 4, 8 rows that average 3 and a prior mean of 0, the precision is
            // 1 + 2 = 3 and the mean is 6 / 3 = 2.
            const Eigen::MatrixXd precision = v0Inverse + nj * wInverse;
            const Eigen::LLT<Eigen::MatrixXd> llt(precision);
            const Eigen::VectorXd m = llt.solve(v0Inverse * c + wInverse * _sums.row(j).transpose());
            // N(m, precision^-1): m + L^-T z with precision = L L'.
            Eigen::VectorXd z(_p);
            for (Eigen::Index k = 0; k < _p; ++k)
                z(k) = _rng.normal();
            _z.block(j, _q, 1, _p) = (m + llt.matrixU().solve(z)).transpose();
        }
        // Missing level-2 values given the latent means and the observed ones.
        Eigen::VectorXd zj(_k);
        for (Eigen::Index j = 0; j < _clusters && _q > 0; ++j) {
            // The entries for latent means stay 0 in this mask, so the means just drawn count as
            // observed when the level-2 values are filled in.
            const std::vector<char>& miss = _missing2[static_cast<std::size_t>(j)];
            if (std::none_of(miss.begin(), miss.end(), [](char c) { return c != 0; }))
                continue;
            zj = _z.row(j).transpose();
            conditionalDraw(_rng, _m, _sigmaB, miss, zj);
            _z.row(j) = zj.transpose();
        }
        // Sigma_W given the within-cluster deviations.
        for (Eigen::Index i = 0; i < _n; ++i)
            _within.row(i) = _y.row(i) - _z.block(cluster[static_cast<std::size_t>(i)], _q, 1, _p);
        Eigen::MatrixXd scatter = _within.transpose() * _within;
        // Latent columns have a fixed residual variance, which a plain inverse-Wishart draw of the
        // whole matrix would not keep, so they take a path of their own.
        if (_pc < _p)
            withinWithLatent(scatter);
        else if (_jomoPrior)
            _sigmaW = inverseWishartDraw(_rng, static_cast<double>(_n), scatter + Eigen::MatrixXd::Identity(_p, _p));
        else
            _sigmaW = inverseWishartDraw(_rng, static_cast<double>(_n), scatter);
        // Grand means (flat prior), then Sigma_B.
        const Eigen::VectorXd zBar = _z.colwise().mean().transpose();
        // Given Sigma_B, the grand means are normal about the average of the clusters' vectors.
        // They are drawn before the scatter below, which has to be taken about the new means.
        normalDraw(_rng, zBar, _sigmaB / static_cast<double>(_clusters), _m);
        Eigen::MatrixXd between = Eigen::MatrixXd::Zero(_k, _k);
        for (Eigen::Index j = 0; j < _clusters; ++j) {
            const Eigen::VectorXd r = _z.row(j).transpose() - _m;
            between.selfadjointView<Eigen::Lower>().rankUpdate(r);
        }
        // rankUpdate fills the lower triangle alone; the inversions need both halves.
        between = between.selfadjointView<Eigen::Lower>();
        if (_jomoPrior) {
            _sigmaB = inverseWishartDraw(_rng, static_cast<double>(_clusters + _k), between + Eigen::MatrixXd::Identity(_k, _k));
        } else {
            // The Huang-Wand prior: given `_aux`, Sigma_B has an inverse-Wishart prior with
            // diagonal scale 2 nu / aux, which amounts to a half-t prior on each standard
            // deviation with the scale in `_scale`.
            for (Eigen::Index k = 0; k < _k; ++k)
                between(k, k) += 2.0 * kNu / _aux(k);
            // With 3 components and 50 clusters this is 2 + 3 - 1 + 50 = 54 degrees of freedom.
            _sigmaB = inverseWishartDraw(_rng, kNu + static_cast<double>(_k) - 1.0 + static_cast<double>(_clusters), between);
            // `_aux` is drawn from the new Sigma_B and enters the scale of the next iteration's
            // draw, so it is part of the chain's state.
            const Eigen::MatrixXd inv = _sigmaB.inverse();
            for (Eigen::Index k = 0; k < _k; ++k) {
                const double a = _scale[static_cast<std::size_t>(k)];
                _aux(k) = inverseGammaDraw(_rng, (kNu + static_cast<double>(_k)) / 2.0, kNu * inv(k, k) + 1.0 / (a * a));
            }
        }
        return true;
    }

    void record(double* out) override
    {
        // The regression form: slopes of each variable on the ones before it, and the
        // residual variance, at each level.
        auto regress = [](const Eigen::MatrixXd& s, Eigen::Index k, Eigen::VectorXd& b) {
            // The first variable has none before it, so its residual variance is its own variance.
            if (k == 0) {
                b.resize(0);
                return s(0, 0);
            }
            // For variances 4 and 3 and covariance 2, the slope is 2 / 4 = 0.5 and the residual
            // variance 3 - 0.5 * 2 = 2.
            b = s.topLeftCorner(k, k).llt().solve(s.block(0, k, k, 1));
            return s(k, k) - (s.block(k, 0, 1, k) * b)(0);
        };
        std::vector<Eigen::VectorXd> wb(static_cast<std::size_t>(_p)), bb(static_cast<std::size_t>(_k));
        std::vector<double> wv(static_cast<std::size_t>(_p)), bv(static_cast<std::size_t>(_k));
        for (Eigen::Index k = 0; k < _p; ++k)
            wv[static_cast<std::size_t>(k)] = regress(_sigmaW, k, wb[static_cast<std::size_t>(k)]);
        // In level-2 order the latent means come after w, so they are regressed on the level-2
        // variables and on the latent means before them.
        for (Eigen::Index k = 0; k < _k; ++k)
            bv[static_cast<std::size_t>(k)] = regress(_sigmaB, k, bb[static_cast<std::size_t>(k)]);
        for (std::size_t p = 0; p < _model.parameters.size(); ++p) {
            const ParameterInfo& info = _model.parameters[p];
            const auto a = static_cast<std::size_t>(info.a);
            // `a` is a level-1 column for the within-cluster entries and thresholds, and a
            // component of (w, mu) for the grand means and between entries. A slope's `b` must be
            // below `a`, as the vector holds one slope per earlier variable; a threshold's `b`
            // counts from 1.
            switch (info.column) {
            case FcsGrandMean: out[p] = _m(info.a); break;
            case FcsWithinSlope: out[p] = wb[a](info.b); break;
            case FcsWithinVariance: out[p] = wv[a]; break;
            case FcsBetweenSlope: out[p] = bb[a](info.b); break;
            case FcsThreshold: out[p] = _cuts[a][static_cast<std::size_t>(info.b - 1)]; break;
            default: out[p] = bv[a]; break;
            }
        }
    }

    void takeImputation(Imputation& imputation) override
    {
        // The chain's current values: every missing value is drawn at every iteration.
        imputation.values.clear();
        // Values are appended variable by variable in this order and by row within each, so
        // whoever puts them back must walk the missing cells in the same way.
        for (int v : _model.incompleteVariables) {
            const std::vector<double>& col = _model.data.columns[static_cast<std::size_t>(v)];
            Eigen::Index k1 = -1, k2 = -1;
            for (std::size_t k = 0; k < _columns.size() && k1 < 0; ++k)
                if (_columns[k].variable == v)
                    k1 = static_cast<Eigen::Index>(k);
            // A latent value is turned into its category and then into the code the data uses for
            // it.
            if (k1 >= 0 && _columns[static_cast<std::size_t>(k1)].kind != Categorical::None) {
                const Categorical& c = _model.categorical[static_cast<std::size_t>(v)];
                for (std::size_t i = 0; i < col.size(); ++i)
                    if (std::isnan(col[i]))
                        imputation.values.push_back(c.codes[static_cast<std::size_t>(categoryOf(static_cast<Eigen::Index>(i), k1))]);
                continue;
            }
            for (std::size_t k = 0; k < _model.fcsLevel2.size(); ++k)
                if (_model.fcsLevel2[k] == v)
                    k2 = static_cast<Eigen::Index>(k);
            // A missing level-2 value is written once for each row where it is missing, and rows
            // of the same cluster get the same number.
            for (std::size_t i = 0; i < col.size(); ++i)
                if (std::isnan(col[i]))
                    imputation.values.push_back(k1 >= 0 ? _y(static_cast<Eigen::Index>(i), k1)
                                                        : _z(_model.cluster2[i], k2));
        }
    }

    // An empty text makes the driver fall back on its general advice about large values.
    std::string nonFiniteSource(int) const override { return std::string(); }

    std::vector<AcceptanceInfo> acceptance() const override
    {
        std::vector<AcceptanceInfo> out;
        // A column with two categories has just its fixed threshold and no step to report. The
        // list depends on the model alone, so it has the same order in every chain.
        for (Eigen::Index k = _pc; k < _p; ++k)
            if (_cuts[static_cast<std::size_t>(k)].size() > 1) {
                const ProposalTuning& t = _tuning[static_cast<std::size_t>(k)];
                out.push_back({_columns[static_cast<std::size_t>(k)].variable, "thresholds", t.rate(), t.target});
            }
        return out;
    }

private:
    // A categorical column's start: thresholds from the observed shares (the first 0,
    // the mean where it puts the first category's share), and latent values at the
    // middle of each category's share under N(mean, 1).
    void startLatent(Eigen::Index k, const std::vector<double>& col)
    {
        const FcsColumn& column = _columns[static_cast<std::size_t>(k)];
        const Categorical& c = _model.categorical[static_cast<std::size_t>(column.variable)];
        const int categories = c.count();
        // Set by the first categorical column and then left alone; columns from here on are
        // treated as latent, so no continuous one may follow.
        if (_pc == _p)
            _pc = k;
        _scale.push_back(10.0); // the latent responses' within scale is about 1
        std::vector<int>& category = _category[static_cast<std::size_t>(k)];
        category.assign(static_cast<std::size_t>(_n), -1);
        std::vector<double> share(static_cast<std::size_t>(categories), 0.0);
        double observed = 0.0;
        for (Eigen::Index i = 0; i < _n; ++i) {
            const double x = col[static_cast<std::size_t>(i)];
            const bool miss = std::isnan(x);
            _missing1[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = miss;
            _rowsMissing[static_cast<std::size_t>(i)] |= miss;
            if (!miss) {
                category[static_cast<std::size_t>(i)] = categoryIndex(c, x);
                share[static_cast<std::size_t>(category[static_cast<std::size_t>(i)])] += 1.0;
                observed += 1.0;
            }
        }
        std::vector<double>& cuts = _cuts[static_cast<std::size_t>(k)];
        double cumulative = 0.0;
        std::vector<double> q;
        for (int t = 0; t + 1 < categories; ++t) {
            cumulative += share[static_cast<std::size_t>(t)] / observed;
            // The clamp keeps the quantile finite when the first or last categories have no
            // observations.
            q.push_back(probit::normalQuantile(std::clamp(cumulative, 1e-4, 1.0 - 1e-4)));
        }
        const double mean = -q.front();
        // Shares of 0.25, 0.5 and 0.25 give quantiles -0.674 and 0.674, so the mean is 0.674 and
        // the thresholds are 0 and 1.349. A category without observations still gets a gap of at
        // least 0.001, because moveThresholds divides by the gaps.
        for (std::size_t t = 0; t < q.size(); ++t)
            cuts.push_back(std::max(q[t] + mean, t == 0 ? 0.0 : cuts.back() + 1e-3));
        for (Eigen::Index i = 0; i < _n; ++i) {
            const int t = category[static_cast<std::size_t>(i)];
            if (t < 0) {
                _y(i, k) = mean;
                continue;
            }
            // With those shares the middle category runs from 0.25 to 0.75 in probability, and its
            // rows start at the quantile of 0.5, which is the mean.
            const double lo = probit::normalCdf(probit::lowerCut(cuts, t) - mean);
            const double hi = probit::normalCdf(probit::upperCut(cuts, t) - mean);
            _y(i, k) = mean + probit::normalQuantile(0.5 * (lo + hi));
        }
    }

    // The category a column's current latent value stands for.
    int categoryOf(Eigen::Index i, Eigen::Index k) const
    {
        // Counts the thresholds at or below the value: with 0 and 1.349, a value of -0.2 is
        // category 0, 0.5 is category 1 and 2 is category 2.
        const std::vector<double>& cuts = _cuts[static_cast<std::size_t>(k)];
        return static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), _y(i, k)) - cuts.begin());
    }

    // The thresholds of each ordinal column (Metropolis-Hastings with the latent values
    // integrated out), then the latent values of the observed categories, one column
    // at a time, each normal given the row's other columns and truncated to its category.
    void latentResponses(int iteration, bool burnIn)
    {
        const std::vector<int>& cluster = _model.cluster2;
        // Sigma_W does not change in this method, so one inverse serves all columns.
        const Eigen::MatrixXd precision = _sigmaW.inverse();
        for (Eigen::Index k = _pc; k < _p; ++k) {
            const std::vector<int>& category = _category[static_cast<std::size_t>(k)];
            const double sd = std::sqrt(1.0 / precision(k, k));
            // Each row's conditional mean of column k given its other columns.
            for (Eigen::Index i = 0; i < _n; ++i) {
                const Eigen::Index j = cluster[static_cast<std::size_t>(i)];
                double s = 0.0;
                for (Eigen::Index l = 0; l < _p; ++l)
                    if (l != k)
                        s += precision(k, l) * (_y(i, l) - _z(j, _q + l));
                // The conditional mean read off the precision matrix. It is worked out afresh for
                // each column because the latent values just drawn for earlier columns enter it.
                _eta[static_cast<std::size_t>(i)] = _z(j, _q + k) - s / precision(k, k);
            }
            std::vector<double>& cuts = _cuts[static_cast<std::size_t>(k)];
            // The thresholds move before the latent values are redrawn. The other way round,
            // stored latent values could end up outside the intervals of their own categories.
            if (cuts.size() > 1)
                moveThresholds(k, sd, iteration, burnIn);
            for (Eigen::Index i = 0; i < _n; ++i) {
                const int t = category[static_cast<std::size_t>(i)];
                // A missing category sets no bounds; the row keeps the value drawn from its
                // missing pattern at the start of the step.
                if (t < 0)
                    continue;
                const double lo = probit::lowerCut(cuts, t), hi = probit::upperCut(cuts, t);
                _y(i, k) = _rng.truncatedNormal(_eta[static_cast<std::size_t>(i)], sd, lo, hi);
            }
        }
    }

    // A random walk on the log gaps between thresholds 1..K-1 (the first stays 0); the
    // flat prior on the thresholds gives the gaps' Jacobian.
    void moveThresholds(Eigen::Index k, double sd, int iteration, bool burnIn)
    {
        std::vector<double>& cuts = _cuts[static_cast<std::size_t>(k)];
        const std::vector<int>& category = _category[static_cast<std::size_t>(k)];
        ProposalTuning& tuning = _tuning[static_cast<std::size_t>(k)];
        auto logLikelihood = [&](const std::vector<double>& c) {
            double l = 0.0;
            for (Eigen::Index i = 0; i < _n; ++i) {
                // Missing rows have no category; the first one's interval is below the
                // fixed threshold 0 and the same under both.
                const int t = category[static_cast<std::size_t>(i)];
                if (t <= 0)
                    continue;
                const double e = _eta[static_cast<std::size_t>(i)];
                l += probit::logIntervalProbability((probit::lowerCut(c, t) - e) / sd, (probit::upperCut(c, t) - e) / sd);
            }
            return l;
        };
        // The first threshold is copied and stays put, which fixes the location of the latent
        // scale.
        std::vector<double> proposal = cuts;
        double logJacobian = 0.0;
        // Each gap is multiplied by a lognormal factor, so the thresholds stay in order. With
        // thresholds 0, 1, 3 and factors 1.1 and 1, the proposal is 0, 1.1, 3.1 and the log
        // Jacobian is log 1.1.
        for (std::size_t t = 1; t < cuts.size(); ++t) {
            const double gap = cuts[t] - cuts[t - 1];
            const double moved = gap * std::exp(tuning.scale * _rng.normal());
            proposal[t] = proposal[t - 1] + moved;
            logJacobian += std::log(moved / gap);
        }
        const bool accept = std::log(_rng.uniform()) < logLikelihood(proposal) - logLikelihood(cuts) + logJacobian;
        if (accept)
            cuts = proposal;
        // One trial is recorded whether accepted or not, and the rate shown by `acceptance` comes
        // from this tally.
        tuning.record(burnIn, iteration, 1, accept ? 1 : 0);
    }

    // Sigma_W with latent columns: the continuous block as without them; each latent
    // column's within part regressed on the columns before it with residual variance 1
    // (flat prior on the slopes), which builds the rest of Sigma_W.
    void withinWithLatent(const Eigen::MatrixXd& scatter)
    {
        Eigen::MatrixXd sigma = Eigen::MatrixXd::Zero(_p, _p);
        if (_pc > 0) {
            Eigen::MatrixXd s = scatter.topLeftCorner(_pc, _pc);
            if (_jomoPrior)
                s += Eigen::MatrixXd::Identity(_pc, _pc);
            sigma.topLeftCorner(_pc, _pc) = inverseWishartDraw(_rng, static_cast<double>(_n), s);
        }
        // The order matters: each column needs the part of Sigma_W already built for the columns
        // before it.
        for (Eigen::Index k = _pc; k < _p; ++k) {
            if (k == 0) {
                sigma(0, 0) = 1.0;
                continue;
            }
            // Least squares of column k on the earlier columns, taken from their cross-products;
            // as the residual variance is 1, the slopes' covariance is the plain inverse of that
            // block.
            const Eigen::LLT<Eigen::MatrixXd> llt(scatter.topLeftCorner(k, k));
            const Eigen::VectorXd mean = llt.solve(scatter.block(0, k, k, 1));
            Eigen::VectorXd z(k);
            for (Eigen::Index l = 0; l < k; ++l)
                z(l) = _rng.normal();
            // N(mean, (X'X)^-1): mean + L^-T z with X'X = L L'.
            const Eigen::VectorXd b = mean + llt.matrixU().solve(z);
            // Turns the regression back into covariances. An earlier variance of 4 and a slope of
            // 0.5 give a covariance of 2 and a variance of 1 + 0.5 * 2 = 2: it is the residual
            // variance that is 1, not the total.
            const Eigen::VectorXd cross = sigma.topLeftCorner(k, k) * b;
            sigma.block(0, k, k, 1) = cross;
            sigma.block(k, 0, 1, k) = cross.transpose();
            sigma(k, k) = 1.0 + b.dot(cross);
        }
        _sigmaW = sigma;
    }

    // Held by reference, so the model must outlive the chain.
    const Model& _model;
    std::vector<FcsColumn> _columns;
    Eigen::Index _pc = 0; // the continuous columns come first
    // Categorical columns: each row's observed category (-1 when missing), the
    // thresholds of ordinal ones and their proposal's tuning.
    std::vector<std::vector<int>> _category;
    // Per level-1 column, in ascending order and empty for continuous ones; the first threshold of
    // a categorical column is 0.
    std::vector<std::vector<double>> _cuts;
    std::vector<ProposalTuning> _tuning;
    // Working space: the conditional means of the column being updated, shared by latentResponses
    // and moveThresholds.
    std::vector<double> _eta;
    // Members are initialized in the order declared here, so `_columns` must stay ahead of `_p`,
    // and `_p` and `_q` ahead of `_k`.
    Eigen::Index _p, _q, _k, _n, _clusters;
    bool _jomoPrior = false;
    Eigen::MatrixXd _y, _z, _sums, _within;
    // The rows with missing level-1 values, by the variables they miss.
    struct Pattern
    {
        // Missing and observed column indices, which together cover all level-1 columns.
        std::vector<Eigen::Index> m, o;
        std::vector<int> rows;
    };
    std::vector<Pattern> _patterns;
    // Missing marks by row and by cluster, set in the constructor and unchanged afterwards.
    std::vector<std::vector<char>> _missing1, _missing2;
    std::vector<char> _rowsMissing;
    std::vector<double> _scale; // Huang-Wand's A per level-2 component
    Eigen::VectorXd _m, _aux;
    Eigen::MatrixXd _sigmaW, _sigmaB;
};

} // namespace

// The chains refer to `model`, which is fine here because driveChains destroys them before it
// returns.
bool runTwoLevelFcs(const Model& model, const McmcOptions& options, McmcResult& result, const PsrCallback& onPsr,
                    std::string& error)
{
    const ChainMaker makeChain = [&](int index) -> std::unique_ptr<SamplerChain> {
        return std::make_unique<TwoLevelFcsChain>(model, options, index);
    };
    return driveChains(model.parameters, options, makeChain, result, onPsr, error);
}

} // namespace zarvo

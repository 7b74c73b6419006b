/*
 * Draws the coefficients and cluster effects of a Poisson equation by Metropolis-Hastings, one
 * iteration per call of update. The first call copies the design and counts into per-unit tables.
 * Each iteration then turns the current random effects into offsets, proposes new fixed effects
 * and stores their linear predictor. With random effects present, that predictor is held fixed
 * while the clusters are updated one by one, and a translation may follow. The order matters: the
 * cluster updates read the predictor the fixed step has just left, and the translation makes it
 * outdated until the next iteration.
 */
#include "steps/cluster_poisson.h"

#include "steps/cluster_steps.h"

#include <cmath>
#include <limits>

namespace zarvo {

namespace {

// log N(to; from, F^-1) up to its constant, F = U'U the factor's matrix.
double logProposal(const Eigen::VectorXd& to, const Eigen::VectorXd& from, const Eigen::LLT<Eigen::MatrixXd>& f)
{
    // The squared norm of U(to - from) is the quadratic form in F, and the log diagonal of the
    // factor sums to half of log det F. That term must stay, because the two directions of a move
    // have different F. With F = 4, U = 2 and a distance of 1, the result is -2 + log 2 = -1.307.
    const Eigen::VectorXd d = f.matrixU() * (to - from);
    return -0.5 * d.squaredNorm() + f.matrixLLT().diagonal().array().log().sum();
}

// Callers solve U s = z with this vector, which gives s the covariance (U'U)^-1, so no precision
// matrix has to be inverted.
Eigen::VectorXd normals(Rng& rng, Eigen::Index n)
{
    Eigen::VectorXd z(n);
    for (Eigen::Index k = 0; k < n; ++k)
        z(k) = rng.normal();
    return z;
}

} // namespace

ClusterPoissonStep::ClusterPoissonStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    // Zero means no level-2 random effects, and update then skips the cluster updates and the
    // translation.
    _q = eq.randomL2 ? eq.q() : 0;
    // The translation needs each random effect's own free fixed column: the intercept,
    // and a slope's term when it is the predictor alone.
    _translatable = _q > 0 && !eq.constrained();
    for (int s : eq.slopes) {
        // Slopes index the equation's terms, while column 0 of the design is the intercept, hence
        // the shift by one.
        _slopeColumns.push_back(s + 1);
        _translatable = _translatable && eq.terms[static_cast<std::size_t>(s)].vars.size() == 1;
    }
}

void ClusterPoissonStep::setUp(const ChainState& state)
{
    const auto e = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[e];
    const std::vector<int>& units = state.units[e];
    _x = state.design[e];
    const auto n = static_cast<Eigen::Index>(units.size());
    _y.resize(n);
    // At least one column is kept, so that the ones below can be written even without random
    // effects.
    _z.resize(n, std::max(_q, 1));
    _clusterUnits.assign(_q > 0 ? _model.clusters2 : 0, {});
    const std::vector<double>& y = state.values[static_cast<std::size_t>(eq.outcome)];
    for (Eigen::Index k = 0; k < n; ++k) {
        // Here k is the place in the equation's unit list and unit the index in the model. The
        // cluster lists store places, because the rows of _x, _y and _z go by place.
        const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
        _y(k) = y[static_cast<std::size_t>(_model.rowOf(eq.level, unit))];
        _z(k, 0) = 1.0;
        for (std::size_t s = 0; s < _slopeColumns.size(); ++s)
            _z(k, static_cast<Eigen::Index>(s) + 1) = _x(k, _slopeColumns[s]);
        if (_q > 0)
            _clusterUnits[static_cast<std::size_t>(_model.cluster2[unit])].push_back(static_cast<int>(k));
    }
    // With a random intercept alone, the translation moves along the level-2 columns
    // too (each constant within every cluster): u_j -= w_j'd, b += d.
    _translateColumns = {0};
    if (_q == 1)
        for (Eigen::Index c = 1; c < _x.cols(); ++c) {
            // An empty cluster leaves the column constant, and front() is not reached for it.
            bool constant = true;
            for (const std::vector<int>& places : _clusterUnits)
                for (int k : places)
                    constant = constant && _x(k, c) == _x(places.front(), c);
            if (constant)
                _translateColumns.push_back(static_cast<int>(c));
        }
    _w.resize(static_cast<Eigen::Index>(_clusterUnits.size()), static_cast<Eigen::Index>(_translateColumns.size()));
    // A cluster without units has no likelihood to preserve, so its row may be chosen freely: 1
    // for the intercept and 0 elsewhere, which shifts its effect with the intercept alone.
    for (std::size_t j = 0; j < _clusterUnits.size(); ++j)
        for (std::size_t c = 0; c < _translateColumns.size(); ++c)
            _w(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(c)) =
                _clusterUnits[j].empty() ? (c == 0 ? 1.0 : 0.0) : _x(_clusterUnits[j].front(), _translateColumns[c]);
    // If the level-2 columns are collinear across clusters, the factorisation fails and only the
    // translation is dropped; the other two moves do not need it.
    _wtw.compute(_w.transpose() * _w);
    _translatable = _translatable && _wtw.info() == Eigen::Success;
    // Stays zero for an equation without random effects, since update then never writes it.
    _offset = Eigen::VectorXd::Zero(n);
    _ready = true;
}

bool ClusterPoissonStep::expandFixed(const Eigen::VectorXd& b, double& logLik, Eigen::VectorXd& mean,
                                     Eigen::LLT<Eigen::MatrixXd>& llt) const
{
    const Eigen::Index p = b.size();
    Eigen::MatrixXd wx(_x.rows(), p);
    Eigen::VectorXd score = Eigen::VectorXd::Zero(p);
    logLik = 0.0;
    for (Eigen::Index k = 0; k < _x.rows(); ++k) {
        const double eta = _x.row(k).dot(b) + _offset(k);
        const double mu = std::exp(eta);
        logLik += _y(k) * eta - mu;
        // Rows scaled by the square root of mu make the plain cross-product below equal to X'MX.
        wx.row(k) = std::sqrt(mu) * _x.row(k);
        score += (_y(k) - mu) * _x.row(k).transpose();
    }
    Eigen::MatrixXd info = Eigen::MatrixXd::Zero(p, p);
    info.selfadjointView<Eigen::Lower>().rankUpdate(wx.transpose());
    llt.compute(info.selfadjointView<Eigen::Lower>());
    // An overflowing exp(eta) makes the log likelihood non-finite. The caller treats false as an
    // error at the current point but as a rejection at a proposal; mean is not written in that
    // case.
    if (llt.info() != Eigen::Success || !std::isfinite(logLik))
        return false;
    // One Newton step. With an intercept alone, counts 1 and 3 and b = 0, both mu are 1, the score
    // is 2 and the information 2, so the mean is 1 (the mode is log 2 = 0.693).
    mean = b + llt.solve(score);
    return true;
}

void ClusterPoissonStep::expandCluster(std::size_t j, const Eigen::VectorXd& u, const Eigen::MatrixXd& prior,
                                       double& logPost, Eigen::VectorXd& mean, Eigen::LLT<Eigen::MatrixXd>& llt) const
{
    // Starting from the prior's terms covers a cluster without units: the mean becomes u - u = 0
    // and the proposal is the prior itself, so its log ratio is zero up to rounding.
    Eigen::MatrixXd h = prior;
    Eigen::VectorXd g = -prior * u;
    logPost = -0.5 * u.dot(prior * u);
    for (int k : _clusterUnits[j]) {
        // Uses the fixed part left by fixedStep, so the cluster is conditioned on the coefficients
        // just drawn.
        const double eta = _fixed(k) + _z.row(k).head(_q).dot(u);
        const double mu = std::exp(eta);
        logPost += _y(k) * eta - mu;
        h.noalias() += mu * _z.row(k).head(_q).transpose() * _z.row(k).head(_q);
        g.noalias() += (_y(k) - mu) * _z.row(k).head(_q).transpose();
    }
    llt.compute(h);
    mean = u + llt.solve(g);
}

bool ClusterPoissonStep::fixedStep(ChainState& state, Rng& rng, std::string& error)
{
    const auto e = static_cast<std::size_t>(_equation);
    Eigen::VectorXd& b = state.beta[e];
    double logLik = 0.0;
    Eigen::VectorXd mean;
    Eigen::LLT<Eigen::MatrixXd> llt;
    auto collinear = [&] {
        error = "the fixed effects of the equation for \"" + _model.data.names[static_cast<std::size_t>(_model.equations[e].outcome)]
                + "\" cannot be estimated: its predictors are collinear or there are too few rows.";
        return false;
    };
    if (!_started) {
        // From far away the way back is too improbable for the proposal to be accepted:
        // start from a draw of the likelihood's normal approximation at its mode (given
        // the starting random effects), found by Newton's iterations.
        _started = true;
        b.setZero();
        // Starts at the log of the mean count. The floor of 0.5 keeps the logarithm finite when
        // all counts are zero: ten such units give log(0.05) = -3.0.
        b(0) = std::log(std::max(_y.sum(), 0.5) / static_cast<double>(std::max<Eigen::Index>(_y.size(), 1)));
        for (int k = 0; k < 100; ++k) {
            if (!expandFixed(b, logLik, mean, llt))
                return collinear();
            const bool converged = (mean - b).cwiseAbs().maxCoeff() < 1e-10;
            // The step is taken before leaving the loop, so b ends at the newest point; after 100
            // steps without convergence the last point is used.
            b = mean;
            if (converged)
                break;
        }
        // The factor belongs to the point before the last step, less than 1e-10 away in each
        // coefficient once converged, so it serves as the factor at the mode.
        b += llt.matrixU().solve(normals(rng, b.size()));
    }
    // The current point anew at every iteration: the offsets have moved.
    if (!expandFixed(b, logLik, mean, llt))
        return collinear();
    const Eigen::VectorXd proposal = mean + llt.matrixU().solve(normals(rng, b.size()));
    double logLikProposal = 0.0;
    Eigen::VectorXd meanProposal;
    Eigen::LLT<Eigen::MatrixXd> lltProposal;
    // A proposal that cannot be expanded is rejected and b stays, without ending the chain.
    if (expandFixed(proposal, logLikProposal, meanProposal, lltProposal)) {
        // The way back is proposed from the new point's own mean and factor, so both directions
        // must be weighed for the chain to keep its target distribution.
        const double logRatio = logLikProposal - logLik + logProposal(b, meanProposal, lltProposal)
                                - logProposal(proposal, mean, llt);
        if (std::log(rng.uniform()) < logRatio)
            b = proposal;
    }
    // Set after the decision, so that it matches b whether the proposal was accepted or not.
    _fixed.noalias() = _x * b;
    return true;
}

void ClusterPoissonStep::randomStep(ChainState& state, Rng& rng)
{
    const auto e = static_cast<std::size_t>(_equation);
    Eigen::MatrixXd& u = state.u[e];
    const Eigen::MatrixXd prior = state.sigma[e].inverse();
    long long accepted = 0;
    double logPost = 0.0, logPostProposal = 0.0;
    Eigen::VectorXd mean, meanProposal;
    Eigen::LLT<Eigen::MatrixXd> llt, lltProposal;
    for (std::size_t j = 0; j < _clusterUnits.size(); ++j) {
        const Eigen::VectorXd current = u.row(static_cast<Eigen::Index>(j)).transpose();
        expandCluster(j, current, prior, logPost, mean, llt);
        const Eigen::VectorXd proposal = mean + llt.matrixU().solve(normals(rng, _q));
        expandCluster(j, proposal, prior, logPostProposal, meanProposal, lltProposal);
        const double logRatio = logPostProposal - logPost + logProposal(current, meanProposal, lltProposal)
                                - logProposal(proposal, mean, llt);
        // The finite check comes first and rejects a proposal whose exponentials overflowed;
        // expandCluster itself reports no failure.
        if (std::isfinite(logRatio) && std::log(rng.uniform()) < logRatio) {
            u.row(static_cast<Eigen::Index>(j)) = proposal.transpose();
            ++accepted;
        }
    }
    // Burn-in iterations are left out of the acceptance rate.
    if (!state.burnIn) {
        _randomTries += static_cast<long long>(_clusterUnits.size());
        _randomAccepts += accepted;
    }
}

void ClusterPoissonStep::translate(ChainState& state, Rng& rng)
{
    const auto e = static_cast<std::size_t>(_equation);
    Eigen::MatrixXd& u = state.u[e];
    Eigen::VectorXd& b = state.beta[e];
    if (_q == 1) {
        // u_j ~ N(w_j'd, tau) as a regression on the cluster's intercept and level-2
        // values: d ~ N((W'W)^-1 W'u, tau (W'W)^-1).
        const double tau = state.sigma[e](0, 0);
        const Eigen::VectorXd d = _wtw.solve(_w.transpose() * u.col(0))
                                  + std::sqrt(tau) * _wtw.matrixU().solve(normals(rng, _w.cols()));
        // Within a cluster the translated columns of _x equal w_j, so what u_j loses here the
        // coefficients below give back and each unit's linear predictor is unchanged.
        u.col(0) -= _w * d;
        for (std::size_t c = 0; c < _translateColumns.size(); ++c)
            b(_translateColumns[c]) += d(static_cast<Eigen::Index>(c));
        return;
    }
    const auto clusters = static_cast<double>(u.rows());
    const Eigen::VectorXd centre = u.colwise().mean().transpose();
    const Eigen::LLT<Eigen::MatrixXd> factor(state.sigma[e] / clusters);
    // This factor is of a covariance, not a precision, so the normals are multiplied by L instead
    // of solved against U.
    const Eigen::VectorXd d = centre + factor.matrixL() * normals(rng, _q);
    u.rowwise() -= d.transpose();
    b(0) += d(0);
    for (std::size_t s = 0; s < _slopeColumns.size(); ++s)
        b(_slopeColumns[s]) += d(static_cast<Eigen::Index>(s) + 1);
}

bool ClusterPoissonStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const auto e = static_cast<std::size_t>(_equation);
    if (!_ready)
        setUp(state);
    // The random effects have moved since the last offsets were computed, through the cluster
    // updates and the translation.
    for (Eigen::Index k = 0; k < _offset.size() && _q > 0; ++k) {
        const int j = _model.cluster2[static_cast<std::size_t>(state.units[e][static_cast<std::size_t>(k)])];
        _offset(k) = _z.row(k).head(_q).dot(state.u[e].row(j));
    }
    if (!fixedStep(state, rng, error))
        return false;
    if (_q > 0) {
        randomStep(state, rng);
        if (_translatable)
            translate(state, rng);
    }
    // Each unit's prediction with its level-2 effects, as the normal steps leave it.
    Eigen::VectorXd& fitted = state.fitted[e];
    // Computed anew from the state, because _fixed predates the translation.
    fitted.noalias() = _x * state.beta[e];
    for (Eigen::Index k = 0; k < fitted.size() && _q > 0; ++k) {
        const int j = _model.cluster2[static_cast<std::size_t>(state.units[e][static_cast<std::size_t>(k)])];
        fitted(k) += _z.row(k).head(_q).dot(state.u[e].row(j));
    }
    return true;
}

bool ClusterPoissonStep::acceptance(AcceptanceInfo& info) const
{
    if (_q == 0)
        return false;
    // Before the first iteration after burn-in no tries are counted, and the rate is given as 0
    // instead of dividing by zero.
    info = {_model.equations[static_cast<std::size_t>(_equation)].outcome, "random effects",
            _randomTries ? static_cast<double>(_randomAccepts) / static_cast<double>(_randomTries) : 0.0,
            std::numeric_limits<double>::quiet_NaN()};
    return true;
}

std::unique_ptr<Conditional> ClusterPoissonKind::claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const
{
    const Equation& eq = c.model.equations[static_cast<std::size_t>(node.equation)];
    // Only the coefficient node of a clustered Poisson count equation is claimed; for others
    // covered is left untouched.
    if (node.kind != Node::Coefficients || !c.model.clustered() || eq.link != Equation::Count || !eq.poisson)
        return nullptr;
    covered.push_back({Node::RandomEffects2, node.equation, -1});
    covered.push_back({Node::Thresholds, node.equation, -1});
    covered.push_back({Node::ResidualVariance, node.equation, -1});
    return std::make_unique<ClusterPoissonStep>(c.model, node.equation);
}

} // namespace zarvo

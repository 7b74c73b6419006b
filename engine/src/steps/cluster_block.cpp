#include "steps/cluster_block.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

ClusterBlockStep::ClusterBlockStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
}

bool ClusterBlockStep::applies(const Model& model, int equation)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    // (Without level-3 intercepts: their step reads the predictions with the level-2
    // random effects that the level-2 step leaves behind.)
    if (!model.clustered() || eq.link != Equation::Probit || eq.level != 1 || !eq.randomL2 || eq.randomL3 || eq.deferredRows
        || eq.dropoutOf >= 0 || eq.pattern >= 0)
        return false;
    for (const Term& t : eq.terms)
        for (int v : t.vars)
            if (std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), v)
                != model.incompleteVariables.end())
                return false;
    return std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), eq.outcome)
           == model.incompleteVariables.end();
}

void ClusterBlockStep::prepare(const ChainState& state)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    const Eigen::MatrixXd& x = state.design[ei];
    const Eigen::Index p = x.cols();
    const int q = eq.q();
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
    _xtz.assign(clusters, Eigen::MatrixXd(p, q));
    _ztz.assign(clusters, Eigen::MatrixXd(q, q));
    for (std::size_t j = 0; j < clusters; ++j)
        for (int b = 0; b < q; ++b) {
            _xtz[j].col(b) = _xtx[j].col(_zColumns[static_cast<std::size_t>(b)]);
            for (int a = 0; a < q; ++a)
                _ztz[j](a, b) = _xtx[j](_zColumns[static_cast<std::size_t>(a)], _zColumns[static_cast<std::size_t>(b)]);
        }
    _xtr.resize(p, static_cast<Eigen::Index>(clusters));
    _prepared = true;
}

bool ClusterBlockStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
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
    // The latent responses' cross products per cluster.
    Eigen::VectorXd& y = state.response[ei];
    y.resize(count);
    const std::vector<double>& latent = state.values[static_cast<std::size_t>(eq.response)];
    _xtr.setZero();
    for (Eigen::Index k = 0; k < count; ++k)
        y(k) = latent[static_cast<std::size_t>(units[static_cast<std::size_t>(k)])];
    // Column by column, by hand: the design is stored by columns and p is small.
    for (Eigen::Index c = 0; c < p; ++c) {
        const double* column = x.col(c).data();
        double* sums = _xtr.data() + c;
        for (Eigen::Index k = 0; k < count; ++k)
            sums[static_cast<Eigen::Index>(_clusterOf[static_cast<std::size_t>(k)]) * p] += column[k] * y(k);
    }
    const double s2 = state.sigma2[ei];
    const Eigen::MatrixXd sigmaInv = state.sigma[ei].inverse();
    const std::size_t clusters = _model.clusters2;
    // The fixed effects' precision and its weighted response, the random effects
    // integrated out (Woodbury, per cluster).
    Eigen::MatrixXd precision = Eigen::MatrixXd::Zero(p, p);
    Eigen::VectorXd weighted = Eigen::VectorXd::Zero(p);
    std::vector<Eigen::LLT<Eigen::MatrixXd>>& factors = _factors;
    factors.resize(clusters);
    Eigen::VectorXd ztr(q);
    Eigen::MatrixXd& solved = _solved;
    for (std::size_t j = 0; j < clusters; ++j) {
        factors[j].compute(s2 * sigmaInv + _ztz[j]);
        for (int a = 0; a < q; ++a)
            ztr(a) = _xtr(_zColumns[static_cast<std::size_t>(a)], static_cast<Eigen::Index>(j));
        solved = factors[j].solve(_xtz[j].transpose()); // q x p
        precision += _xtx[j];
        precision.noalias() -= _xtz[j] * solved;
        weighted.noalias() += _xtr.col(static_cast<Eigen::Index>(j)) - solved.transpose() * ztr;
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
    Eigen::VectorXd& beta = state.beta[ei];
    beta = llt.solve(weighted) + std::sqrt(s2) * llt.matrixU().solve(z);
    // Each cluster's random effects given the fixed effects: precision M_j / s2 with
    // M_j = s2 Sigma^-1 + Z_j'Z_j, mean M_j^-1 Z_j'(r_j - X_j beta).
    Eigen::VectorXd zq(q);
    for (std::size_t j = 0; j < clusters; ++j) {
        for (int a = 0; a < q; ++a)
            ztr(a) = _xtr(_zColumns[static_cast<std::size_t>(a)], static_cast<Eigen::Index>(j));
        ztr.noalias() -= _xtz[j].transpose() * beta;
        for (int k = 0; k < q; ++k)
            zq(k) = rng.normal();
        state.u[ei].row(static_cast<Eigen::Index>(j)) =
            (factors[j].solve(ztr) + std::sqrt(s2) * factors[j].matrixU().solve(zq)).transpose();
    }
    state.fitted[ei].noalias() = x * beta;
    return true;
}

} // namespace zarvo

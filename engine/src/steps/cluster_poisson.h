#pragma once

// A Poisson outcome of a model with clusters (COUNT: poisson = y; with CLUSTERID):
// log mu = x'b + z'u_j, u_j ~ N(0, Sigma), flat prior on b. The Polya-Gamma route
// (negative binomial with r fixed large) barely moves here, so both blocks take
// Gamerman's (1997) Metropolis-Hastings step, as the Poisson step without clusters:
//   1. b given the random effects: a normal proposal from one iteratively reweighted
//      least-squares step at the current b with the random parts as offsets,
//      N(b + (X'MX)^-1 X'(y - mu), (X'MX)^-1), M = diag(mu), accepted by the Poisson
//      likelihood.
//   2. Each cluster's u_j given b and Sigma: the same with the normal prior,
//      N(u + H^-1 (Z'(y - mu) - Sigma^-1 u), H^-1), H = Z'MZ + Sigma^-1, accepted by
//      the cluster's likelihood times the prior.
//   3. A translation of the random effects' mean into the fixed effects (the
//      intercept, and each random slope's own coefficient): d ~ N(mean u, Sigma / J),
//      b += d, u_j -= d; with a random intercept alone, along the level-2 predictors'
//      coefficients too: d ~ N((W'W)^-1 W'u, tau (W'W)^-1), b += d, u_j -= w_j'd (W
//      the clusters' intercept and level-2 values). The likelihood does not change and the prior of b is flat, so
//      this is an exact Gibbs draw along the direction in which b and the u_j are
//      strongly correlated (Liu & Wu 1999, Journal of the American Statistical
//      Association 94, 1264-1274); without it the intercept mixes slowly.
// Sigma is then drawn by the normal outcome's covariance step. The acceptance rate of
// the random effects (over clusters and iterations) is shown as "y random effects",
// not tuned; that of b is typically higher.

#include "model/model.h"
#include "steps/conditionals.h"
#include "steps/registry.h"

#include <Eigen/Dense>

#include <memory>
#include <string>
#include <vector>

namespace zarvo {

class ClusterPoissonStep final : public Conditional
{
public:
    ClusterPoissonStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override;

private:
    void setUp(const ChainState& state);
    // Log likelihood, proposal mean and the factor of X'MX at b, given the offsets.
    bool expandFixed(const Eigen::VectorXd& b, double& logLik, Eigen::VectorXd& mean,
                     Eigen::LLT<Eigen::MatrixXd>& llt) const;
    // The same for cluster j's effects u (prior precision `prior`): log likelihood plus
    // log prior.
    void expandCluster(std::size_t j, const Eigen::VectorXd& u, const Eigen::MatrixXd& prior, double& logPost,
                       Eigen::VectorXd& mean, Eigen::LLT<Eigen::MatrixXd>& llt) const;
    bool fixedStep(ChainState& state, Rng& rng, std::string& error);
    void randomStep(ChainState& state, Rng& rng);
    void translate(ChainState& state, Rng& rng);

    const Model& _model;
    int _equation;
    int _q = 0;
    bool _ready = false, _started = false, _translatable = false;
    Eigen::MatrixXd _x, _z;              // per unit: fixed design, random design (1, slopes)
    Eigen::VectorXd _y, _offset, _fixed; // per unit: count, z'u_j, x'b
    std::vector<std::vector<int>> _clusterUnits; // per cluster, its units' places
    std::vector<int> _slopeColumns;              // per random slope, its fixed column
    std::vector<int> _translateColumns;          // a random intercept alone: intercept and level-2 columns
    Eigen::MatrixXd _w;                          // per cluster, its values of those columns
    Eigen::LLT<Eigen::MatrixXd> _wtw;
    long long _randomTries = 0, _randomAccepts = 0;
};

// Claims the coefficients of a Poisson equation of a model with clusters, with its
// level-2 random effects (and the thresholds and residual-variance nodes it has none of).
class ClusterPoissonKind final : public StepKind
{
public:
    const char* name() const override { return "Poisson fixed and random effects"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& context,
                                       std::vector<Node>& covered) const override;
};

} // namespace zarvo

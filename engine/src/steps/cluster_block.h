#pragma once

// The fixed effects and the level-2 random effects of a probit equation with clusters
// in one block (it takes the place of the separate coefficients and level-2 steps): the fixed effects from their distribution with the random effects
// integrated out (each cluster's latent responses are normal with covariance
// s2 I + Z_j Sigma Z_j'), then every cluster's random effects given them. Under data
// augmentation the coefficients of level-1 predictors with a cluster part trade off
// against the random intercepts when drawn one given the other; the block removes that.
// The design is fixed, so every cluster's cross products are summed once: an update is
// one pass over the rows for X_j'z_j, then small matrices per cluster.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace zarvo {

class ClusterBlockStep final : public Conditional
{
public:
    ClusterBlockStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

    // The equations it serves: level-1 probit, level-2 random effects and no level-3
    // ones, a design without imputed values and a linear predictor of coefficients and
    // random effects alone.
    static bool applies(const Model& model, int equation);

    // The overrelaxation of the block's Gaussian draw (Adler, 1981; Neal, 1998): the
    // new value is mean + a (old - mean) + sqrt(1 - a^2) (a draw about 0 with the
    // conditional covariance), reversible with respect to the conditional.
    static constexpr double kOverrelaxation = -0.9;

private:
    void prepare(const ChainState& state);
    void sumCrossProducts(ChainState& state); // the latent responses into _xtr
    bool updateIntercepts(ChainState& state, Rng& rng, std::string& error, double ratio);

    const Model& _model;
    int _equation;
    bool _prepared = false;
    std::vector<int> _zColumns;              // design column of each random effect
    std::vector<int> _clusterOf;             // per unit of the equation: its cluster
    struct Run
    {
        int cluster;
        Eigen::Index begin, end;
    };
    std::vector<Run> _runs; // consecutive units of one cluster
    std::vector<Eigen::MatrixXd> _xtx;       // per cluster: X_j'X_j
    std::vector<Eigen::MatrixXd> _xtz;       // per cluster: X_j'Z_j
    std::vector<Eigen::MatrixXd> _ztz;       // per cluster: Z_j'Z_j
    Eigen::MatrixXd _xtr;                    // per cluster (column): X_j'r_j
    Eigen::MatrixXd _xtxTotal;               // X'X
    // Work space kept between updates (no allocation per cluster and iteration).
    std::vector<Eigen::LLT<Eigen::MatrixXd>> _factors;
    Eigen::MatrixXd _solved;
    std::vector<double> _inverseM;
};

} // namespace zarvo

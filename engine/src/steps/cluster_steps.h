#pragma once

// The steps of a model with clusters (CLUSTERID): per normal equation its fixed
// effects jointly (flat prior), each cluster's level-2 random effects jointly, their
// covariance matrix from its inverse-Wishart full conditional under the Huang-Wand
// prior, the level-3 random intercepts and their variance, the residual variance from
// its inverse-gamma full conditional; and every missing value (one per cluster for a
// level-2 variable) from its normal full conditional. An equation whose response is
// normal given the chain's state (a probit latent response, a logistic working
// response) uses the same steps; where its rows have variances of their own, the sums
// are weighted by each row's precision.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace zarvo {

// Degrees of freedom of the Huang-Wand prior: 2 makes every correlation uniform on
// (-1, 1) and every standard deviation half-t with 2 degrees of freedom.
constexpr double kHuangWandNu = 2.0;

// The starting state of a chain of a model with clusters: missing values drawn around
// their observed mean (so that every chain starts from its own point), then every
// equation's units, design and starting parameters.
void startClusterState(const Model& model, ChainState& state, Rng& rng);

// Inline, as the row helpers of conditionals.h: the steps call them for every unit
// at every iteration.

inline double stateValue(const ChainState& state, int v, std::size_t row)
{
    return state.values[static_cast<std::size_t>(v)][row];
}

inline double stateTermValue(const ChainState& state, const Term& t, std::size_t row)
{
    double x = 1.0;
    for (int v : t.vars)
        x *= stateValue(state, v, row);
    return x;
}

// The level-3 cluster of a unit of the equation's level.
inline int cluster3Of(const Model& model, const Equation& eq, std::size_t unit)
{
    return eq.level == 1 ? model.cluster3[unit] : model.cluster3Of2[unit];
}

// Whether an equation's rows have residual variances of their own (a logistic
// equation's Polya-Gamma working variances, state.rowVariance) instead of sigma2: the
// steps then weigh each unit by its precision.
inline bool rowVariances(const ChainState& state, int e)
{
    const auto ei = static_cast<std::size_t>(e);
    return ei < state.rowVariance.size() && !state.rowVariance[ei].empty();
}

// One unit's prediction from the fixed part and from the random effects.
inline double clusterFixedPart(const Model& model, const ChainState& state, int e, std::size_t unit)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(e)];
    const auto row = static_cast<std::size_t>(model.rowOf(eq.level, unit));
    const Eigen::VectorXd& b = state.beta[static_cast<std::size_t>(e)];
    double p = b(0);
    for (std::size_t t = 0; t < eq.terms.size(); ++t)
        p += b(static_cast<Eigen::Index>(t) + 1) * stateTermValue(state, eq.terms[t], row);
    return p;
}

inline double clusterRandomPart(const Model& model, const ChainState& state, int e, std::size_t unit)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(e)];
    const auto ei = static_cast<std::size_t>(e);
    double p = 0.0;
    if (eq.randomL2) {
        const int j = model.cluster2[unit];
        p += state.u[ei](j, 0);
        for (std::size_t s = 0; s < eq.slopes.size(); ++s)
            p += state.u[ei](j, static_cast<Eigen::Index>(s) + 1)
                 * stateValue(state, eq.terms[static_cast<std::size_t>(eq.slopes[s])].vars[0], unit);
    }
    if (eq.randomL3)
        p += state.v[ei](cluster3Of(model, eq, unit));
    return p;
}

// Fixed effects of one equation, jointly (flat prior), given its random effects.
class ClusterCoefficientsStep final : public Conditional
{
public:
    ClusterCoefficientsStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _equation;
    bool _fixedDesign = true; // no imputed value in the design: X'X factorised once
    bool _factorised = false;
    Eigen::LLT<Eigen::MatrixXd> _llt;
};

// Level-2 random effects of one equation, jointly per cluster; then their means moved
// into the fixed effects that act alike (see shiftToFixedEffects).
class RandomEffects2Step final : public Conditional
{
public:
    RandomEffects2Step(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    void shiftToFixedEffects(ChainState& state, Rng& rng);

    const Model& _model;
    int _equation;
    struct Shift
    {
        int component = 0;            // random effect: 0 intercept, k slope k
        int column = 0;               // fixed design column
        std::vector<int> clusterVars; // level-2 variables multiplying it
    };
    std::vector<Shift> _shifts;
};

// The level-2 covariance matrix of one equation (inverse Wishart given the effects and
// the Huang-Wand auxiliary variables), then the auxiliaries.
class Covariance2Step final : public Conditional
{
public:
    Covariance2Step(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _equation;
};

// Level-3 random intercepts of one equation, their variance and its auxiliary.
class RandomEffects3Step final : public Conditional
{
public:
    RandomEffects3Step(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _equation;
};

// Residual variance of one equation: p(s2) proportional to 1/s2.
class ClusterResidualStep final : public Conditional
{
public:
    ClusterResidualStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _equation;
};

// Missing values of one variable of a model with clusters, at its own level, from
// their normal full conditional: its own regression times every regression it enters,
// each of which is linear in it.
class ClusterImputationStep final : public Conditional
{
public:
    ClusterImputationStep(const Model& model, int variable);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    // The occurrences of the variable in one equation's linear predictor: one row's
    // likelihood is a single normal factor, linear in the variable with the sum of
    // these terms' coefficients.
    struct Use
    {
        int equation = 0;
        std::vector<int> terms; // fixed terms (design column term + 1)
        int slope = -1;         // random-slope index (0-based among the slopes), if it has one
    };
    const Model& _model;
    int _variable, _own, _level;
    std::vector<Use> _uses;
    std::vector<int> _missing; // its missing units
    std::vector<int> _changingDesigns; // equations whose design holds an imputed value
    std::vector<std::vector<int>> _rowsOf3; // a level-3 variable: the rows of each level-3 cluster
};

} // namespace zarvo

#pragma once

// Count outcomes (COUNT): log-linear negative binomial regressions,
// y ~ NB(r, mean mu = exp(eta)), Poisson as the same with r fixed large
// (kPoissonDispersion, model/counts.h).
//
// Polya-Gamma augmentation (Polson, Scott & Windle 2013; Zhou, Li, Dunson & Carin
// 2012): with psi = eta - log r, the likelihood in psi is a logistic one with
// b = y + r trials, so given w ~ PG(y + r, psi) it is normal in eta with working
// response (y - r) / (2w) + log r and working variance 1/w. One update:
//   1. r given eta (w integrated out) by a random-walk Metropolis-Hastings step on
//      log r, tuned during burn-in toward 0.44 acceptance; prior r ~ Gamma(0.01, 0.01)
//      (shape, rate). Poisson: r stays fixed.
//   2. w given eta and r (so r and w are one joint draw), the working responses
//      and variances set for the steps that impute this equation's predictors.
//   3. Without clusters, b given w from its normal full conditional (flat prior):
//      an exact Gibbs step. With clusters the normal steps draw the fixed effects,
//      random effects and their covariance given the working responses (weighted),
//      as for a logistic outcome.

#include "model/model.h"
#include "steps/conditionals.h"
#include "steps/registry.h"

#include <Eigen/Dense>

#include <memory>
#include <string>
#include <vector>

namespace zarvo {

// The dispersion draw and the Polya-Gamma working responses of one count equation
// over its units, given each unit's linear predictor; shared by the steps with and
// without clusters.
class CountAugmentation
{
public:
    CountAugmentation(const Model& model, int equation, double target, int batch);
    // `eta` per unit in `rows` (data rows of the equation's units).
    void update(ChainState& state, Rng& rng, const std::vector<int>& rows, const Eigen::VectorXd& eta);
    bool acceptance(AcceptanceInfo& info) const;

private:
    // The negative binomial log likelihood's terms in r at this update's means.
    double logLikelihood(double r) const;
    void countAbove();

    const Model& _model;
    int _equation;
    std::vector<double> _y;     // per unit, filled at the first update
    std::vector<double> _mu;    // per unit, this update's means
    std::vector<double> _above; // per k, the units whose count exceeds k (empty: counts too large)
    bool _imputed = false;  // some units hold imputed counts: _y read anew at every update
    ProposalTuning _tuning;
};

// A Poisson outcome without clusters: the coefficients by
// Gamerman's (1997, Statistics and Computing 7, 57-68) Metropolis-Hastings step, a
// normal proposal from one iteratively-reweighted least-squares step at the current
// coefficients, N(b + (X'MX)^-1 X'(y - mu), (X'MX)^-1), M = diag(mu), accepted by the
// Poisson likelihood (flat prior). The Polya-Gamma route would need r fixed large,
// and then its working variances are hundreds of times smaller than the likelihood's
// and the chain barely moves. With an incomplete predictor the design is rebuilt
// from each iteration's imputations before the step (the predictors' missing values
// are drawn by Metropolis-Hastings steps with this Poisson likelihood: see
// Model::usesMetropolis and childrenLogDensity).
class PoissonStep final : public Conditional
{
public:
    PoissonStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override;

private:
    // Log likelihood, proposal mean and the factor of X'MX at b (on the shifted design).
    bool expand(const Eigen::VectorXd& b, double& logLik, Eigen::VectorXd& mean, Eigen::LLT<Eigen::MatrixXd>& llt) const;
    void buildDesign(const std::vector<std::vector<double>>& values);
    // The plain X'X, for the predictors' covariance the sampler takes from it.
    void publishCrossProducts(ChainState& state) const;

    const Model& _model;
    int _equation;
    std::vector<int> _rows;
    Eigen::MatrixXd _x;
    Eigen::VectorXd _y, _shift, _b;
    bool _designConstant = true, _started = false;
    double _logLik = 0.0;
    Eigen::VectorXd _mean;
    Eigen::LLT<Eigen::MatrixXd> _llt;
    long long _tries = 0, _accepts = 0;
};

// A count outcome without clusters: r, w and b in one step.
class CountStep final : public Conditional
{
public:
    CountStep(const Model& model, int equation, double target, int batch);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override { return _augmentation.acceptance(info); }

private:
    void buildDesign(ChainState& state);

    const Model& _model;
    int _equation;
    CountAugmentation _augmentation;
    std::vector<int> _rows;
    bool _designConstant = true, _designed = false, _started = false;
    Eigen::MatrixXd _x; // columns about fixed shifts (not the intercept)
    Eigen::VectorXd _shift, _eta;
};

// Claims the coefficients of a count equation of a model without clusters (with its
// thresholds and residual-variance nodes: r and the working responses).
class CountKind final : public StepKind
{
public:
    const char* name() const override { return "count regression"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& context,
                                       std::vector<Node>& covered) const override;
};

// A negative binomial outcome of a model with clusters: r and the working responses
// given each unit's linear predictor (fixed part after this iteration's fixed
// effects, with its random effects as they are); the normal steps do the rest.
class ClusterCountStep final : public Conditional
{
public:
    ClusterCountStep(const Model& model, int equation, double target, int batch);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override { return _augmentation.acceptance(info); }

private:
    const Model& _model;
    int _equation;
    CountAugmentation _augmentation;
    std::vector<int> _rows;
    Eigen::VectorXd _eta;
};

// Claims the thresholds node (r and the working responses) of a negative binomial
// equation of a model with clusters, with its residual-variance node.
class ClusterCountKind final : public StepKind
{
public:
    const char* name() const override { return "negative binomial working responses"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& context,
                                       std::vector<Node>& covered) const override;
};

// Missing values of an incomplete count predictor, drawn from their full
// conditional: its own count model times every regression it predicts. An
// independence Metropolis-Hastings step per missing value: a count proposed from the
// own model (negative binomial given its linear predictor and r, the Polya-Gamma
// variable integrated out; Poisson given its linear predictor), accepted by the
// regressions it predicts (normal given the chain's state, count and logistic ones
// through their working responses); then the own model's Polya-Gamma variable of that
// row drawn anew for the value it has, so that the working response stays consistent
// with it. The steps with and without clusters differ only in the linear predictors
// (with random effects or not); this base holds the rest.
class CountImputationBase : public Conditional
{
public:
    CountImputationBase(const Model& model, int variable, int own, std::vector<int> children);
    bool acceptance(AcceptanceInfo& info) const override;

protected:
    // One missing value of row i (the own equation's row of the unit) at the own
    // model's linear predictor eta; `children` gives the log density of the regressions
    // it predicts at the current value; `unitRows` (when given) are every row of a
    // higher-level unit, which hold its one value.
    template <typename Children>
    bool impute(ChainState& state, Rng& rng, std::size_t i, double eta, const Children& children,
                const std::vector<int>* unitRows = nullptr);
    // The acceptances of one sweep over the missing rows (after burn-in only).
    void record(const ChainState& state, long long accepted);

    const Model& _model;
    int _variable, _own;
    std::vector<int> _children, _rows;

private:
    long long _tries = 0, _accepts = 0;
};

// Without clusters.
class CountImputationStep final : public CountImputationBase
{
public:
    using CountImputationBase::CountImputationBase;
    bool update(ChainState& state, Rng& rng, std::string& error) override;
};

// In a model with clusters, for a level-1 count: its own model and the equations it
// predicts with their random effects.
class ClusterCountImputationStep final : public CountImputationBase
{
public:
    using CountImputationBase::CountImputationBase;
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    double childrenLogDensity(const ChainState& state, std::size_t row) const;
};

// The same for a count above level 1 (model with clusters): one value per missing
// unit, held by every row of the unit, its own model at its level (with random
// effects at the levels above it), accepted by the equations it predicts over the
// unit's rows (each unit of a higher-level equation once).
class ClusterUnitCountImputationStep final : public CountImputationBase
{
public:
    ClusterUnitCountImputationStep(const Model& model, int variable, int own, std::vector<int> children);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    double childrenLogDensity(const ChainState& state, std::size_t m) const;

    int _level;
    std::vector<int> _missing;                       // missing units
    std::vector<std::vector<int>> _unitRows;         // per missing unit, its rows
    std::vector<std::vector<std::vector<int>>> _childUnits; // per missing unit and child, the child's units
    std::vector<int> _position;                      // a unit's place in the own equation's units (-1: none)
};

// Claims the missing values of an incomplete count predictor (its own equation a
// negative binomial one), with or without clusters.
class CountImputationKind final : public StepKind
{
public:
    const char* name() const override { return "count imputation"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& context,
                                       std::vector<Node>& covered) const override;
};

// Missing starting values of a count variable: the starts the sampler drew, made
// whole numbers of 0 or more.
void startMissingCounts(const Model& model, int variable, ChainState& state);

// A count from the equation's own model at linear predictor eta (a whole number).
double drawCount(const Equation& eq, double r, double eta, Rng& rng);

// A count equation's starting state: r = 1 (Poisson: fixed), working variances
// NaN until the first update; in a model with clusters (after startClusterState)
// working responses and variances at the Polya-Gamma draws' means at the log of the
// observed mean, for the first fixed-effects step. Part of a chain's start.
void startCounts(const Model& model, ChainState& state);

} // namespace zarvo

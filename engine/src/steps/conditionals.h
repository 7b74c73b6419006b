#pragma once

#include "model/model.h"
#include "base/rng.h"
#include "steps/proposal_tuning.h"

#include <Eigen/Dense>

#include <memory>
#include <string>
#include <vector>

namespace zarvo {

// Sufficient statistics of one equation over the rows where none of its
// variables is missing. They never change, so an iteration only adds the
// rows that hold imputed values: on complete data the cost of an update
// does not depend on the sample size.
//
// Every design column and the outcome are taken about a fixed shift near
// their mean (the intercept column is not shifted), so that the sums stay
// well conditioned for data far from zero; the coefficients are moved back
// to the data's scale after each draw, exactly.
struct EquationData
{
    Eigen::MatrixXd xtxComplete; // lower triangle filled
    Eigen::VectorXd xtyComplete;
    double ytyComplete = 0.0;
    Eigen::VectorXd shift; // per design column; 0 for the intercept
    double yShift = 0.0;
    std::vector<int> incompleteRows;
    double rows = 0.0;
};

EquationData equationData(const Model& model, int equation);

// The state of one chain: the data with its current imputations and the
// parameters of every equation.
struct ChainState
{
    std::vector<std::vector<double>> values; // per variable, per row
    std::vector<Eigen::VectorXd> beta;       // per equation
    std::vector<double> sigma2;              // per equation
    std::vector<Eigen::MatrixXd> xtx;        // per equation, the last X'X (lower triangle)
    std::vector<char> xtxChanged;            // per equation, set when xtx is recomputed
    std::vector<std::vector<double>> thresholds;  // per ordinal probit equation: its cut points, the first 0
    std::vector<std::vector<double>> rowVariance; // per logistic or count equation: each row's working variance
    std::vector<double> dispersion;               // per count equation: the negative binomial r

    // Models with clusters, per equation: the level-2 random effects (clusters x q),
    // their covariance matrix (q x q) and its Huang-Wand auxiliary variables; the
    // level-3 random intercepts, their variance and its auxiliary variable.
    std::vector<Eigen::MatrixXd> u, sigma;
    std::vector<Eigen::VectorXd> aux, v;
    std::vector<double> tau3, aux3;
    // Per equation: the units it uses (rows of its level; a deferred outcome's observed
    // ones), their design (rebuilt by the coefficient step when an imputation step has
    // marked it stale), their responses (taken by the coefficient step) and each unit's
    // prediction: X b after the coefficient step, plus the level-2 effects after the
    // level-2 step (what the level-3 and residual steps take away).
    std::vector<std::vector<int>> units;
    std::vector<Eigen::MatrixXd> design;
    std::vector<char> designStale;
    std::vector<Eigen::VectorXd> response, fitted;
    // Per equation: X_j'z_j per cluster (p x clusters) of the latent responses as they
    // are, when the step that drew them has summed them on its pass over the rows
    // (crossCurrent set; the block step takes them instead of a pass of its own).
    std::vector<Eigen::MatrixXd> cross;
    std::vector<char> crossCurrent;

    int iteration = 0;                       // 1-based over burn-in and sampling
    bool burnIn = true;
};

// Both are inline: the samplers call them for every incomplete row at every iteration.

// Value of design column `column` (0 = intercept) of an equation in one row.
inline double designValue(const Equation& eq, const std::vector<std::vector<double>>& values, int column, int row)
{
    if (column == 0)
        return 1.0;
    double prod = 1.0;
    for (int v : eq.terms[static_cast<std::size_t>(column - 1)].vars)
        prod *= values[static_cast<std::size_t>(v)][static_cast<std::size_t>(row)];
    return prod;
}

inline double linearPredictor(const Model& model, const ChainState& state, int equation, int row)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    const Eigen::VectorXd& b = state.beta[static_cast<std::size_t>(equation)];
    double lp = b(0);
    for (std::size_t t = 0; t < eq.terms.size(); ++t) {
        double prod = 1.0;
        for (int v : eq.terms[t].vars)
            prod *= state.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(row)];
        lp += b(static_cast<Eigen::Index>(t) + 1) * prod;
    }
    if (eq.pattern >= 0 && state.values[static_cast<std::size_t>(eq.pattern)][static_cast<std::size_t>(row)] != 0.0) {
        // The missing pattern's fixed shifts (pattern mixture). Only an
        // outcome that predicts nothing has them, so its equation is fitted
        // on the observed pattern alone and never sees them.
        lp += eq.patternShift[0];
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            if (eq.patternShift[t + 1] != 0.0)
                lp += eq.patternShift[t + 1] * designValue(eq, state.values, static_cast<int>(t) + 1, row);
    }
    return lp;
}

// Residual variance of an equation's response in one row: sigma2, or the
// row's own for a logistic equation (its Polya-Gamma working variance).
inline double residualVariance(const ChainState& state, int equation, int row)
{
    const auto e = static_cast<std::size_t>(equation);
    return state.rowVariance[e].empty() ? state.sigma2[e] : state.rowVariance[e][static_cast<std::size_t>(row)];
}

// Log density (up to a constant) of the responses of the equations
// `children` in one row: normal, with each equation's residual variance
// there. Deferred outcomes, missing in that row, count nothing.
double childrenLogDensity(const Model& model, const ChainState& state, const std::vector<int>& children, int row);

// Acceptance of a Metropolis-Hastings step, for the output.
struct AcceptanceInfo
{
    int variable = -1;
    std::string what;   // "" (missing values), "thresholds", "categories"
    double rate = 0.0;  // over the iterations after burn-in
    double target = 0.0; // NaN: not tuned
};

// A model is a set of conditional distributions updated in turn; each is
// one of these, made by the step kind that claimed its nodes (steps/registry.h).
class Conditional
{
public:
    virtual ~Conditional() = default;
    // Draws new values from the conditional. False, with a message, when
    // the draw is impossible (a singular design).
    virtual bool update(ChainState& state, Rng& rng, std::string& error) = 0;
    // Metropolis-Hastings steps fill `info` and return true.
    virtual bool acceptance(AcceptanceInfo&) const { return false; }
};

// Coefficients and residual variance of one normal regression with a flat
// prior on the coefficients and p(sigma2) proportional to 1/sigma2, drawn
// jointly: sigma2 from its marginal inverse gamma((n - p)/2, RSS/2), then
// beta | sigma2 ~ N(beta_hat, sigma2 (X'X)^-1).
class RegressionStep final : public Conditional
{
public:
    RegressionStep(const Model& model, const EquationData& data, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    // X'X of the current data, its factor, the least-squares coefficients
    // and residual sum of squares.
    bool factorise(ChainState& state, std::string& error);
    // From X'y: the least-squares coefficients and the residual sum of squares.
    bool finish(const Equation& eq, double yty, std::string& error);

    const Model& _model;
    const EquationData& _data;
    int _equation;
    // Without incomplete rows the data never change: the factorisation is
    // done once and an iteration only draws, at a cost that depends on
    // neither the sample size nor anything but the number of coefficients.
    bool _constant = false, _factorised = false;
    // When only the outcome is imputed in the incomplete rows, X'X is the same
    // at every iteration: it is formed and factorised once.
    bool _designConstant = false, _designDone = false;
    std::vector<int> _changingColumns;
    // X'X of the complete rows and of the incomplete rows' fixed columns; an
    // iteration adds the products with the changing columns.
    Eigen::MatrixXd _xtxFixed;
    Eigen::MatrixXd _x; // incomplete rows of the design
    Eigen::VectorXd _y;
    Eigen::VectorXd _z;
    Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> _llt;
    Eigen::VectorXd _xty, _betaHat;
    double _rss = 0.0;
};

// Missing values of one variable whose full conditional is normal: the
// variable's own regression times every regression it predicts linearly
// (alone or in products with other variables).
class NormalImputationStep final : public Conditional
{
public:
    NormalImputationStep(const Model& model, int variable, int ownEquation, std::vector<int> children);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _variable, _own;
    std::vector<int> _children;
    std::vector<int> _rows;
    std::vector<double> _mean, _sd; // per row of _rows, this iteration

    // The own equation (first) and the children as flat lists of the state's
    // columns, read row by row without the nested vectors.
    struct FlatForm
    {
        int equation = -1;
        std::vector<std::size_t> end;    // per term: one past its last factor
        std::vector<const double*> cols; // each factor's column
        std::vector<char> isVariable;    // the factor is this variable
        const double* response = nullptr;
    };
    void flatten(const ChainState& state);
    std::vector<FlatForm> _forms;
    bool _general = false; // a pattern's shifts: through normalConditional()
    bool _singleFactors = true; // no products
};

// Missing values of a variable with a selection model (DROPOUT): the normal
// full conditional of its own regression and the regressions it predicts,
// times the probit factor Phi(b0 + b1 y + ...) of its missingness indicator
// (1 in these rows). The value and the indicator's latent response are
// drawn jointly and exactly: the latent response's marginal truncated to
// the missing side, then the value given it.
class SelectionImputationStep final : public Conditional
{
public:
    SelectionImputationStep(const Model& model, int variable, int ownEquation, std::vector<int> children,
                            int dropoutEquation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _variable, _own, _dropout;
    std::vector<int> _children;
    std::vector<int> _rows;
};

// Missing values of one variable that a term holds twice (a square):
// random-walk Metropolis-Hastings on the full conditional, one value at a
// time.
// During burn-in the proposal's standard deviation is adjusted after every
// batch of iterations toward the target acceptance rate; afterwards it is
// fixed, so the sampled chain is an exact Metropolis-Hastings chain.
class MetropolisImputationStep final : public Conditional
{
public:
    MetropolisImputationStep(const Model& model, int variable, int ownEquation, std::vector<int> children,
                             double initialScale, double target, int batch);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

    int variable() const { return _variable; }
    double scale() const { return _tuning.scale; }
    bool acceptance(AcceptanceInfo& info) const override
    {
        info = {_variable, "", acceptanceRate(), _tuning.target};
        return true;
    }
    // Acceptance over the iterations after burn-in.
    double acceptanceRate() const { return _tuning.rate(); }

private:
    double logDensity(const ChainState& state, int row) const;

    const Model& _model;
    int _variable, _own;
    std::vector<int> _children;
    std::vector<int> _rows;
    ProposalTuning _tuning;
};

} // namespace zarvo

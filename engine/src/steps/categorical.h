#pragma once

// Binary, ordinal and nominal variables: the latent-response regressions
// that model them and the draws of their missing categories.

#include "model/categories.h"
#include "model/model.h"
#include "steps/conditionals.h"
#include "base/rng.h"
#include "reading/syntax.h"

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace zarvo {

// Sets a categorical variable in one row to category `k` (and its dummy codes).
void setCategory(const Model& model, std::vector<std::vector<double>>& values, int variable, int row, int k);

// A category drawn from the variable's own model alone (for an outcome
// whose missing values are integrated out): a latent response drawn from
// its distribution and classified. Returns the category's level.
double drawCategory(const Model& model, const ChainState& state, int variable, int row, Rng& rng);

// Coefficients (and thresholds) of a categorical outcome's latent-response
// regression, with flat priors, drawn with its latent data:
//
//   Probit (binary and ordinal): the latent response z ~ N(x'b, 1) cut by
//   the thresholds; the response has no intercept, so every threshold is
//   free. The thresholds and the latent data are drawn jointly as Cowles (1996,
//   Statistics and Computing 6, 101-111) proposes: a Metropolis-Hastings
//   step on the thresholds from the likelihood with the latent data
//   integrated out (truncated-normal proposals, scale tuned during burn-in
//   toward 0.35 acceptance), then z from its truncated normal, then b given
//   z. Moving the location with the thresholds, the latent data
//   integrated out, is what keeps it mixing: drawn given z, an intercept
//   crawls (Albert & Chib's sampler with large n).
//
//   Logit (binary): Polya-Gamma augmentation (Polson, Scott & Windle 2013):
//   w_i ~ PG(1, x_i'b), then b ~ N((X'WX)^-1 X'k, (X'WX)^-1) with
//   k_i = y_i - 1/2; exact Gibbs steps. Given w the likelihood is normal in
//   x'b (working response k/w, variance 1/w), which is what the steps that
//   impute this equation's predictors use.
//
//   Multinomial (nominal, K categories): K - 1 latent difference scores
//   W_k ~ N(x'b_k, 1), independent (identification: unit variances and zero
//   covariances); the category is the first when every W_k < 0 and the
//   largest W_k's otherwise. W is drawn one score at a time from its
//   truncated normal, then each b_k given W_k.
class LatentStep final : public Conditional
{
public:
    // `equations`: one Probit or Logit equation, or the K - 1 Multinomial
    // equations of one nominal variable.
    LatentStep(const Model& model, std::vector<int> equations, double target, int batch);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override;

private:
    void start(ChainState& state, Rng& rng);
    void buildDesign(const ChainState& state);
    bool factorise(ChainState& state, const Eigen::VectorXd* weights, std::string& error);
    // b given the latent response (shifted design), back on the data's scale.
    void drawCoefficients(ChainState& state, int equation, const Eigen::VectorXd& xtr, Rng& rng);
    void linearPredictors(const ChainState& state, int equation, Eigen::VectorXd& mu) const;
    void updateThresholds(ChainState& state, Rng& rng);

    const Model& _model;
    std::vector<int> _equations;
    int _variable = -1;
    Equation::Link _link = Equation::Probit;
    int _categories = 2;
    int _first = 0; // 1 for probit: the intercept column is not drawn (the cut points hold the location)
    std::vector<int> _rows; // rows that enter the regression
    std::vector<int> _category;
    bool _variableIncomplete = false, _designConstant = false, _designed = false, _factorised = false;
    bool _started = false, _categoriesKnown = false;
    Eigen::MatrixXd _x; // used rows of the design, columns shifted (not the intercept)
    Eigen::VectorXd _shift;
    Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> _llt;
    Eigen::VectorXd _mu, _z, _omega, _work;
    // Threshold proposals.
    ProposalTuning _tuning;
};

// Missing categories of an incomplete categorical predictor, drawn from
// their full conditional: the variable's own model times every regression
// it predicts (nominal variables through their dummy codes). Ordinal and
// binary variables: an exact draw over the categories with the own
// model's latent response integrated out, then that latent response given
// the category. Nominal variables: an independence Metropolis-Hastings
// step that proposes the latent scores (and so the category) from the own
// model and accepts by the regressions the variable predicts. Imputations
// are always categories of the variable.
class CategoricalImputationStep final : public Conditional
{
public:
    CategoricalImputationStep(const Model& model, int variable, std::vector<int> own, std::vector<int> children);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override;

private:
    const Model& _model;
    int _variable;
    std::vector<int> _own, _children, _rows;
    std::vector<double> _logp;
    long long _tries = 0, _accepts = 0;
};

} // namespace zarvo

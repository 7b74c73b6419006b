#pragma once

// The posterior predictive check of a latent-variable model's measurement part
// (Gelman, Meng & Stern 1996): at every 10th iteration after burn-in the observed items are
// compared with a replicated data set drawn from the model at that iteration's
// parameters and latent values, through a discrepancy of the items' standardised
// residuals (their means, variances and covariances against the model's 0, 1 and 0).

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <cstdint>
#include <vector>

namespace zarvo {

// Iterations after burn-in between two comparisons: one costs about half an iteration
// of a factor model's sampler, and a p-value needs hundreds, not thousands.
constexpr int kPredictiveCheckEvery = 10;

// One chain's comparisons: how many, in how many the replicated discrepancy was at
// least the realised one, and both summed.
struct PredictiveCheckTally
{
    std::int64_t draws = 0;
    std::int64_t exceeded = 0;
    double realised = 0.0;
    double replicated = 0.0;
};

// The equations of the check's items: the observed continuous, binary and ordinal
// outcomes (probit or logistic) regressed on a latent variable, in model order. Empty
// for a model without latent variables, or with clusters.
std::vector<int> predictiveCheckItems(const Model& model);

// Means, variances and covariances compared: J (J + 3) / 2 for J items.
int predictiveCheckDf(const Model& model);

class PredictiveCheck
{
public:
    explicit PredictiveCheck(const Model& model);
    bool empty() const { return _items.empty(); }
    // One comparison at the chain's current state; the replicated data come from `rng`.
    void update(const ChainState& state, Rng& rng, PredictiveCheckTally& tally);

private:
    struct Item
    {
        int equation = -1;
        int outcome = -1;
        Equation::Link link = Equation::Normal;
        std::vector<int> category; // per row: the observed category's number (categorical items)
    };
    double discrepancy(const Eigen::MatrixXd& z) const;

    const Model& _model;
    std::vector<Item> _items;
    std::size_t _rows = 0;
    Eigen::MatrixXd _observed; // rows x items: 1 where observed
    Eigen::MatrixXd _pairs;    // items x items: cases observing both (the diagonal: the item)
    Eigen::MatrixXd _real, _rep; // rows x items: standardised residuals, 0 where missing
};

} // namespace zarvo

#pragma once
// Missing values of a lagged continuous variable (TIMEID, model/lags.h). x at
// occasion t enters its own equation at t, every equation it predicts at t, and, as
// lag1(x) or lag1c(x), every equation holding its lag at t + 1. Each of them is normal
// and linear in x_t, so its full conditional is normal: its own regression times one
// normal factor per equation and row it enters. Drawn exactly, one value at a time,
// and copied into the lag columns at t + 1.

#include "steps/registry.h"

#include <vector>

namespace zarvo {

class LaggedImputationStep final : public Conditional
{
public:
    LaggedImputationStep(const Model& model, int variable);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    // The terms of one equation that hold one column (x itself or one of its lags).
    struct Use
    {
        int equation = 0;
        int column = 0;         // the state column: x, or a lag column
        int lag = -1;           // index into Occasions::lags (-1: x itself, at its own row)
        std::vector<int> terms; // design column term + 1
        int slope = -1;         // random-slope index, if the column has one
    };
    const Model& _model;
    int _variable, _own;
    std::vector<Use> _uses;
    std::vector<int> _missing, _changingDesigns, _lags;
};

// Claims the missing values of a lagged variable of a model with clusters.
class LaggedImputationKind final : public StepKind
{
public:
    const char* name() const override { return "lagged imputation"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override;
};

} // namespace zarvo

#pragma once

// A parameter-expanded move for a latent variable whose scale is its residual variance
// of 1 (Liu & Wu, 1999; Liu & Sabatti, 2000; Ghosh & Dunson, 2009, for factor models).
// After the latent variable's values are drawn, they and its own equation's slopes are
// scaled by one alpha and every coefficient of a term holding it by 1/alpha (1/alpha^k
// for a term holding it k times), alpha drawn from its exact conditional under the scale
// group's Haar measure d(alpha)/alpha. Every linear predictor is unchanged; only the
// latent variable's own density, with its fixed variance, tells the scales apart. With
// ordinal items the factor's scale and the loadings otherwise move together in small
// steps: this moves them in one draw. Before the values are drawn, each probit item of
// which it is the only term gets the scale move of its own latent responses (Liu & Wu,
// 1999, for probit regression): the latent responses, the loading and the cut points
// scaled by one draw, since with wide categories the latent responses hold the
// loading's last value and it too moves in small steps.

#include "steps/registry.h"

#include <memory>
#include <vector>

namespace zarvo {

// The move applies to a latent variable with unit residual variance in a model without
// clusters when every equation holding it keeps its linear predictor under the scaling:
// normal and logistic equations without fixed or tied coefficients, missingness models
// or pattern shifts, and probit equations of which it is the only term (their
// thresholds are taken about a fixed shift of that term, moved with it exactly).
bool factorExpansionApplies(const Model& model, int variable);

class FactorExpansionStep final : public Conditional
{
public:
    // `values` draws the latent variable's values; the move follows it.
    FactorExpansionStep(const Model& model, int variable, std::unique_ptr<Conditional> values);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override { return _values->acceptance(info); }

private:
    void scaleItem(ChainState& state, std::size_t item, Rng& rng) const;

    struct Scaled
    {
        int equation = -1;
        Eigen::Index column = 0;
        int power = 1; // how many times the term holds the latent variable
    };

    const Model& _model;
    int _variable, _own;
    std::unique_ptr<Conditional> _values;
    std::vector<Scaled> _scaled;
    std::vector<int> _probit; // probit equations of which it is the only term
    std::vector<std::vector<int>> _probitRows; // each one's rows with a latent response
    double _dimension = 0.0;  // the Jacobian's power: coordinates scaled by alpha less those by 1/alpha
};

// Claims the missing values of a latent variable the move applies to: the step the
// kinds after it would make for them, followed by the move.
class FactorExpansionKind final : public StepKind
{
public:
    const char* name() const override { return "latent variable scale expansion"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& context,
                                       std::vector<Node>& covered) const override;
};

} // namespace zarvo

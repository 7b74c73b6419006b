#pragma once

// The regression of a latent variable whose scale is set by its residual variance,
// fixed at 1 (a factor whose indicators are all categorical, or "scale = variance").

#include "steps/conditionals.h"

namespace zarvo {

// Its intercept is fixed at 0 and its residual variance at 1, so with a flat prior the
// slopes' conditional is N((X'X)^-1 X'f, (X'X)^-1), X the slopes' columns over every
// row (the latent variable is drawn in every row).
class FactorScaleStep final : public Conditional
{
public:
    FactorScaleStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    void reflect(ChainState& state) const;

    const Model& _model;
    int _equation;
    int _reference = -1; // the equation of its first indicator, and its loading's column
    Eigen::Index _referenceColumn = 0;
};

} // namespace zarvo

#pragma once

// A parameter-expanded move for a probit equation of a model with clusters (Liu & Wu,
// 1999; the generalised Gibbs step of Liu & Sabatti, 2000): the latent responses, the
// coefficients, the random effects and the free cuts are scaled together by one alpha
// drawn from its exact conditional under the scale group's Haar measure, d(alpha)/alpha.
// The observed categories, the flat priors of the coefficients and cuts, and the
// covariances of the random effects are left as they are; the target is unchanged. The
// latent responses' scale is what makes the coefficients mix slowly under plain data
// augmentation: this moves it in one draw.

#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <vector>

namespace zarvo {

// True when the move applies to the equation: its linear predictor is the coefficients
// and random effects alone (no fixed pattern shift), and its latent responses are
// drawn by the thresholds step alone (no selection model, no imputed categories).
bool latentScaleApplies(const Model& model, int equation, bool imputedCategories);

// One move, after the thresholds step has drawn the latent responses: squares is the
// sum over the equation's units of (latent response - linear predictor)^2, the linear
// predictor being the fixed part in state.fitted plus the random effects. False when
// there was nothing to scale (every latent response on its linear predictor) and the
// chain's state is as it was.
bool scaleLatentResponses(const Model& model, ChainState& state, int equation, double squares, Rng& rng);

// The same move but for the latent responses themselves, which the caller scales (in
// a pass of its own over the rows, with the fixed part of the linear predictor in
// state.fitted too unless scaleFitted): alpha, or 0 when there was nothing to scale.
double scaleAllButLatentResponses(const Model& model, ChainState& state, int equation, double squares, Rng& rng,
                                  bool scaleFitted = true);

} // namespace zarvo

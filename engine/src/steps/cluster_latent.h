#pragma once

// Ordinal and binary probit outcomes of a model with clusters, in the latent-response
// formulation: z = x'b + (random effects) + e with e ~ N(0, 1), and the outcome is
// category k when cut_{k-1} < z <= cut_k. The first cut is 0, so the intercept
// carries the location (the reported thresholds are the cuts less the intercept, as
// without clusters). Given z, the equation is a normal one with residual variance 1:
// its coefficients, random effects and their covariance are drawn by the normal
// equations' steps (steps/cluster_steps.h) with z as the response; this step draws
// the other cuts and z.

#include "base/fast_rng.h"
#include "base/rng.h"
#include "model/model.h"
#include "steps/conditionals.h"

#include <string>
#include <vector>

namespace zarvo {

// Starting cuts near the observed shares of the categories and latent responses
// inside their categories, for every probit equation (part of startClusterState).
void startLatentResponses(const Model& model, ChainState& state);

// The cuts after the first, by a Metropolis-Hastings step with the latent responses
// integrated out (Cowles, 1996: truncated-normal proposals, the scale tuned during
// burn-in toward 0.35 acceptance), then every unit's latent response from its normal
// truncated to its category.
class ClusterThresholdStep final : public Conditional
{
public:
    ClusterThresholdStep(const Model& model, int equation, int batch);
    bool update(ChainState& state, Rng& rng, std::string& error) override;
    bool acceptance(AcceptanceInfo& info) const override;

private:
    void updateCuts(ChainState& state, Rng& rng);
    void drawBatch(ChainState& state, Rng& rng);

    const Model& _model;
    int _equation;
    int _variable;
    std::vector<int> _category; // per unit the equation uses
    std::vector<double> _mu;    // per unit: its linear predictor
    ProposalTuning _tuning;
    bool _known = false;
    bool _imputed = false; // an incomplete predictor: its categories are imputed
    // A binary outcome whose fixed and random effects the block step draws: its latent
    // responses are drawn in one batch with a generator of their own.
    bool _batch = false;
    FastRng _fast;
    std::vector<double> _sign, _bound, _draw; // per unit: 2k - 1, its one-sided bound and draw
    std::vector<int> _cluster;                // per unit: its cluster
    struct Run
    {
        int cluster;
        std::size_t begin, end;
    };
    std::vector<Run> _runs; // consecutive units of one cluster
};

} // namespace zarvo

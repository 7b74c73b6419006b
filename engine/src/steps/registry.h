#pragma once

// Where a chain's steps come from. The sampler walks the model's nodes in a fixed
// order (modelNodes) and, for each node no step has covered yet, asks the registered
// step kinds in their order; the first that claims the node makes the step, which may
// cover further nodes that it updates with it (a regression's coefficients and its
// residual variance, a nominal outcome's latent regressions). Adding a kind of
// variable or block is one step class and one line in stepKinds().

#include "model/model.h"
#include "steps/conditionals.h"

#include <memory>
#include <string>
#include <vector>

namespace zarvo {

// A block of the model that one step updates.
struct Node
{
    enum Kind {
        Coefficients,     // an equation's regression coefficients
        Thresholds,       // a categorical outcome's thresholds and latent responses
        RandomEffects2,   // an equation's level-2 random effects, per cluster
        Covariance2,      // their covariance matrix
        RandomEffects3,   // its level-3 random intercepts and their variance
        ResidualVariance, // its residual variance
        MissingValues,    // the missing values of a variable (at its level)
    };
    Kind kind = Coefficients;
    int equation = -1; // every kind but MissingValues
    int variable = -1; // MissingValues
    bool operator==(const Node& other) const
    {
        return kind == other.kind && equation == other.equation && variable == other.variable;
    }
};

// The model's nodes in the order a chain updates them: equation by equation (in the
// model's order: outcome models, then predictor models) its coefficients, thresholds,
// level-2 random effects, their covariance, level-3 random intercepts and residual
// variance, each where the equation has one; and the missing values of each
// incomplete variable in data order, after the equations (before them in a model with
// clusters). Outcomes whose missing values are integrated out (they predict nothing)
// have no node: they are drawn only for imputed data sets.
std::vector<Node> modelNodes(const Model& model);

// What a step kind may use to make its step.
struct StepContext
{
    const Model& model;
    const std::vector<EquationData>& equationData; // per equation (normal equations of models without clusters)
    const std::vector<double>& scales; // per variable: its starting spread (the Metropolis proposals' first scale)
    double acceptanceTarget = 0.5;     // of the Metropolis-Hastings steps of missing values
    int tuningBatch = 50;
};

class StepKind
{
public:
    virtual ~StepKind() = default;
    // The step that updates `node`, with the further nodes it updates added to
    // `covered`; null when this kind does not claim the node.
    virtual std::unique_ptr<Conditional> claim(const Node& node, const StepContext& context,
                                               std::vector<Node>& covered) const = 0;
    virtual const char* name() const = 0;
};

// The registered kinds, in the order they are asked.
const std::vector<std::unique_ptr<StepKind>>& stepKinds();

// A chain's steps: the walk over modelNodes(). False with a message naming the
// node when no kind claims one. `plan`, when given, gets a line per step: the kind
// and the node that it claimed ("fixed effects: coefficients of \"y\"").
bool makeSteps(const StepContext& context, std::vector<std::unique_ptr<Conditional>>& steps, std::string& error,
               std::vector<std::string>* plan = nullptr);

// The plan of a chain's steps for `model` (makeSteps with the context a sampler
// gives), for DEBUG; false with the message when a node is left unclaimed.
bool stepPlan(const Model& model, std::vector<std::string>& plan, std::string& error);

} // namespace zarvo

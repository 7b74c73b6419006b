#include "steps/registry.h"

#include "steps/categorical.h"
#include "steps/cluster_block.h"
#include "steps/cluster_categorical.h"
#include "steps/cluster_latent.h"
#include "steps/cluster_mnar.h"
#include "steps/cluster_logistic.h"
#include "steps/cluster_metropolis.h"
#include "steps/cluster_nominal.h"
#include "steps/cluster_nominal_imputation.h"
#include "steps/cluster_steps.h"
#include "steps/constrained.h"
#include "steps/cluster_poisson.h"
#include "steps/latent_mean.h"
#include "steps/counts.h"
#include "steps/factor_expansion.h"
#include "steps/factor_scale.h"
#include "steps/lagged_imputation.h"
#include "steps/overrelaxed_variance.h"

#include <algorithm>

namespace zarvo {

namespace {

const Equation& equationOf(const StepContext& c, const Node& node)
{
    return c.model.equations[static_cast<std::size_t>(node.equation)];
}

// An equation of a model with clusters whose response is normal given the chain's
// state: a normal outcome, a probit outcome's latent response, a logistic outcome's
// Polya-Gamma working response (with variances of its own per row), or a nominal
// outcome's difference score of one category.
bool normalResponse(const StepContext& c, const Node& node)
{
    const Equation::Link link = equationOf(c, node).link;
    return c.model.clustered()
           && (link == Equation::Normal || link == Equation::Probit || link == Equation::Logit
               || link == Equation::Multinomial || link == Equation::Count);
}

// A variable's own equations (one, or a nominal outcome's latent regressions) and the
// equations it predicts.
struct Relations
{
    int own = -1; // the last of its own equations
    std::vector<int> owns, children;
};

Relations relationsOf(const Model& model, int v)
{
    Relations r;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.outcome == v) {
            r.own = static_cast<int>(e);
            r.owns.push_back(r.own);
        }
        bool uses = false;
        for (const Term& t : eq.terms)
            uses = uses || model.holds(t, v);
        if (uses)
            r.children.push_back(static_cast<int>(e));
    }
    return r;
}

// Whether an equation's design holds the dummy codes of an incomplete nominal predictor
// (they change with its imputed categories).
bool imputedDummies(const Model& model, int e)
{
    for (const Term& t : model.equations[static_cast<std::size_t>(e)].terms)
        for (int v : t.vars) {
            const int variable = model.source[static_cast<std::size_t>(v)];
            if (variable != v && std::find(model.incompleteVariables.begin(), model.incompleteVariables.end(), variable)
                                     != model.incompleteVariables.end())
                return true;
        }
    return false;
}

// A normal regression without clusters: coefficients and residual variance jointly.
class RegressionKind final : public StepKind
{
public:
    const char* name() const override { return "regression"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::Coefficients || c.model.clustered() || equationOf(c, node).link != Equation::Normal)
            return nullptr;
        covered.push_back({Node::ResidualVariance, node.equation, -1});
        return std::make_unique<RegressionStep>(c.model, c.equationData[static_cast<std::size_t>(node.equation)],
                                                node.equation);
    }
};

// A latent variable's regression with its residual variance fixed at 1 (its scale).
class FactorScaleKind final : public StepKind
{
public:
    const char* name() const override { return "latent variable with unit residual variance"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::Coefficients || c.model.clustered() || !equationOf(c, node).unitResidual)
            return nullptr;
        covered.push_back({Node::ResidualVariance, node.equation, -1});
        return std::make_unique<FactorScaleStep>(c.model, node.equation);
    }
};

// A categorical outcome's latent-response regression without clusters: coefficients,
// thresholds and latent responses (probit), Polya-Gamma draws (logit), or the latent
// regressions of every category of a nominal outcome together.
class LatentKind final : public StepKind
{
public:
    const char* name() const override { return "latent response"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::Coefficients || c.model.clustered())
            return nullptr;
        const Equation& eq = equationOf(c, node);
        if (eq.link == Equation::Normal)
            return nullptr;
        std::vector<int> group{node.equation};
        for (std::size_t f = static_cast<std::size_t>(node.equation) + 1;
             eq.link == Equation::Multinomial && f < c.model.equations.size(); ++f)
            if (c.model.equations[f].outcome == eq.outcome)
                group.push_back(static_cast<int>(f));
        for (int e : group) {
            if (e != node.equation)
                covered.push_back({Node::Coefficients, e, -1});
            covered.push_back({Node::Thresholds, e, -1});
            covered.push_back({Node::ResidualVariance, e, -1});
        }
        return std::make_unique<LatentStep>(c.model, group, 0.35, c.tuningBatch);
    }
};

// A probit equation's fixed and level-2 random effects in one block, where it applies
// (see steps/cluster_block.h); it claims both nodes.
class ClusterBlockKind final : public StepKind
{
public:
    const char* name() const override { return "fixed and random effects in one block"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::Coefficients || !ClusterBlockStep::applies(c.model, node.equation)
            || imputedDummies(c.model, node.equation))
            return nullptr;
        covered.push_back({Node::RandomEffects2, node.equation, -1});
        return std::make_unique<ClusterBlockStep>(c.model, node.equation);
    }
};

// The blocks of a normal equation of a model with clusters, one step each.
class ClusterCoefficientsKind final : public StepKind
{
public:
    const char* name() const override { return "fixed effects"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::Coefficients || !normalResponse(c, node))
            return nullptr;
        return std::make_unique<ClusterCoefficientsStep>(c.model, node.equation);
    }
};

class RandomEffects2Kind final : public StepKind
{
public:
    const char* name() const override { return "level-2 random effects"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::RandomEffects2 || !normalResponse(c, node))
            return nullptr;
        return std::make_unique<RandomEffects2Step>(c.model, node.equation);
    }
};

// A probit equation's random-intercept variance, overrelaxed (steps/overrelaxed_variance.h).
class OverrelaxedVarianceKind final : public StepKind
{
public:
    const char* name() const override { return "overrelaxed random-intercept variance"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::Covariance2 || !OverrelaxedVarianceStep::applies(c.model, node.equation))
            return nullptr;
        return std::make_unique<OverrelaxedVarianceStep>(c.model, node.equation);
    }
};

class Covariance2Kind final : public StepKind
{
public:
    const char* name() const override { return "level-2 covariance matrix"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::Covariance2)
            return nullptr;
        return std::make_unique<Covariance2Step>(c.model, node.equation);
    }
};

class RandomEffects3Kind final : public StepKind
{
public:
    const char* name() const override { return "level-3 random intercepts"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::RandomEffects3 || !normalResponse(c, node))
            return nullptr;
        return std::make_unique<RandomEffects3Step>(c.model, node.equation);
    }
};

class ClusterResidualKind final : public StepKind
{
public:
    const char* name() const override { return "residual variance"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::ResidualVariance || !c.model.clustered() || equationOf(c, node).link != Equation::Normal)
            return nullptr;
        return std::make_unique<ClusterResidualStep>(c.model, node.equation);
    }
};

// An ordinal or binary probit outcome of a model with clusters: its thresholds and
// latent responses; its residual variance is 1.
class ClusterThresholdKind final : public StepKind
{
public:
    const char* name() const override { return "thresholds and latent responses"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::Thresholds || !c.model.clustered() || equationOf(c, node).link != Equation::Probit)
            return nullptr;
        covered.push_back({Node::ResidualVariance, node.equation, -1});
        return std::make_unique<ClusterThresholdStep>(c.model, node.equation, c.tuningBatch);
    }
};

// A binary logistic outcome of a model with clusters: its Polya-Gamma draws, which
// give the working responses and variances; its residual variance is pi^2/3.
class ClusterLogisticKind final : public StepKind
{
public:
    const char* name() const override { return "Polya-Gamma working responses"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::Thresholds || !c.model.clustered() || equationOf(c, node).link != Equation::Logit)
            return nullptr;
        covered.push_back({Node::ResidualVariance, node.equation, -1});
        return std::make_unique<ClusterPolyaGammaStep>(c.model, node.equation);
    }
};

// A nominal outcome of a model with clusters: the difference scores of all its
// categories, claimed at its first equation's node; their residual variances are 1.
class ClusterNominalKind final : public StepKind
{
public:
    const char* name() const override { return "nominal difference scores"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::Thresholds || !c.model.clustered() || equationOf(c, node).link != Equation::Multinomial)
            return nullptr;
        std::vector<int> group;
        for (std::size_t f = 0; f < c.model.equations.size(); ++f)
            if (c.model.equations[f].outcome == equationOf(c, node).outcome) {
                group.push_back(static_cast<int>(f));
                covered.push_back({Node::Thresholds, static_cast<int>(f), -1});
                covered.push_back({Node::ResidualVariance, static_cast<int>(f), -1});
            }
        return std::make_unique<ClusterNominalStep>(c.model, group);
    }
};

// Missing values of a categorical variable (models without clusters).
class CategoricalImputationKind final : public StepKind
{
public:
    const char* name() const override { return "categorical imputation"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || c.model.clustered() || !c.model.isCategorical(node.variable))
            return nullptr;
        const Relations r = relationsOf(c.model, node.variable);
        return std::make_unique<CategoricalImputationStep>(c.model, node.variable, r.owns, r.children);
    }
};

// Missing values of a variable with a selection model (DROPOUT), drawn with its
// missingness indicator's latent response.
class SelectionImputationKind final : public StepKind
{
public:
    const char* name() const override { return "selection-model imputation"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || c.model.clustered())
            return nullptr;
        const int dropout = c.model.dropoutEquation[static_cast<std::size_t>(node.variable)];
        if (dropout < 0 || c.model.usesMetropolis(node.variable))
            return nullptr;
        const Relations r = relationsOf(c.model, node.variable);
        return std::make_unique<SelectionImputationStep>(c.model, node.variable, r.own, r.children, dropout);
    }
};

// Missing values of a variable that a term holds twice (a square).
class MetropolisImputationKind final : public StepKind
{
public:
    const char* name() const override { return "Metropolis-Hastings imputation"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || c.model.clustered() || !c.model.usesMetropolis(node.variable))
            return nullptr;
        const Relations r = relationsOf(c.model, node.variable);
        return std::make_unique<MetropolisImputationStep>(c.model, node.variable, r.own, r.children,
                                                          c.scales[static_cast<std::size_t>(node.variable)],
                                                          c.acceptanceTarget, c.tuningBatch);
    }
};

// Missing values with a normal full conditional (models without clusters).
class NormalImputationKind final : public StepKind
{
public:
    const char* name() const override { return "normal imputation"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || c.model.clustered())
            return nullptr;
        const Relations r = relationsOf(c.model, node.variable);
        return std::make_unique<NormalImputationStep>(c.model, node.variable, r.own, r.children);
    }
};

// Missing values of a continuous variable of a model with clusters that a term holds
// twice (a square), with or without a selection model: Metropolis-Hastings at its level.
class ClusterMetropolisImputationKind final : public StepKind
{
public:
    const char* name() const override { return "Metropolis-Hastings imputation at a variable's level"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || !c.model.clustered() || c.model.isCategorical(node.variable)
            || !c.model.usesMetropolis(node.variable))
            return nullptr;
        return std::make_unique<ClusterMetropolisImputationStep>(c.model, node.variable, c.acceptanceTarget,
                                                                 c.tuningBatch);
    }
};

// Missing values of a variable with a selection model (DROPOUT) in a model with
// clusters, drawn with its missingness indicator's latent response.
class ClusterSelectionImputationKind final : public StepKind
{
public:
    const char* name() const override { return "selection-model imputation with clusters"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || !c.model.clustered())
            return nullptr;
        const int dropout = c.model.dropoutEquation[static_cast<std::size_t>(node.variable)];
        if (dropout < 0)
            return nullptr;
        return std::make_unique<ClusterSelectionImputationStep>(c.model, node.variable, dropout);
    }
};

// Missing values of a continuous variable of a model with clusters, at its level.
class ClusterImputationKind final : public StepKind
{
public:
    const char* name() const override { return "imputation at a variable's level"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || !c.model.clustered() || c.model.isCategorical(node.variable))
            return nullptr;
        return std::make_unique<ClusterImputationStep>(c.model, node.variable);
    }
};

// Missing values of a binary or ordinal variable of a model with clusters, at its level,
// with the latent responses of its own probit model.
class ClusterCategoricalImputationKind final : public StepKind
{
public:
    const char* name() const override { return "categorical imputation at a variable's level"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || !c.model.clustered() || !c.model.isCategorical(node.variable))
            return nullptr;
        const Relations r = relationsOf(c.model, node.variable);
        if (r.owns.size() != 1 || c.model.equations[static_cast<std::size_t>(r.own)].link != Equation::Probit)
            return nullptr; // its own model is not a probit one
        return std::make_unique<ClusterCategoricalImputationStep>(c.model, node.variable);
    }
};

// Missing values of a binary LOGISTIC variable of a model with clusters, at its level,
// with the working response of its own logistic model.
class ClusterLogisticImputationKind final : public StepKind
{
public:
    const char* name() const override { return "logistic imputation at a variable's level"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || !c.model.clustered() || !c.model.isCategorical(node.variable))
            return nullptr;
        const Relations r = relationsOf(c.model, node.variable);
        if (r.owns.size() != 1 || c.model.equations[static_cast<std::size_t>(r.own)].link != Equation::Logit)
            return nullptr;
        return std::make_unique<ClusterCategoricalImputationStep>(c.model, node.variable);
    }
};

// Missing values of a nominal variable of a model with clusters, at its level, by an
// independence Metropolis-Hastings step from its own multinomial probit.
class ClusterNominalImputationKind final : public StepKind
{
public:
    const char* name() const override { return "nominal imputation at a variable's level"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>&) const override
    {
        if (node.kind != Node::MissingValues || !c.model.clustered()
            || c.model.categorical[static_cast<std::size_t>(node.variable)].kind != Categorical::Nominal)
            return nullptr;
        return std::make_unique<ClusterNominalImputationStep>(c.model, node.variable);
    }
};

// The latent cluster means of latent-centred predictors (CENTER: latent), with their
// variance under a half-t prior (steps/latent_mean.h).
class LatentMeanKind final : public StepKind
{
public:
    const char* name() const override { return "latent cluster means"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& c, std::vector<Node>& covered) const override
    {
        if (node.kind != Node::MissingValues
            || std::find(c.model.latentMeans.begin(), c.model.latentMeans.end(), node.variable) == c.model.latentMeans.end())
            return nullptr;
        covered.push_back({Node::ResidualVariance, latentMeanEquation(c.model, node.variable), -1});
        return std::make_unique<LatentMeanStep>(c.model, node.variable);
    }
};

template <typename Kind>
void add(std::vector<std::unique_ptr<StepKind>>& kinds)
{
    kinds.push_back(std::make_unique<Kind>());
}

std::vector<std::unique_ptr<StepKind>> registeredKinds()
{
    std::vector<std::unique_ptr<StepKind>> kinds;
    add<FactorScaleKind>(kinds);
    add<ConstrainedKind>(kinds); // normal equations with fixed or equal coefficients
    // Models without clusters.
    add<RegressionKind>(kinds);
    add<CountKind>(kinds);
    add<LatentKind>(kinds);
    // Equations of models with clusters.
    add<ClusterPoissonKind>(kinds); // before the normal blocks: a Poisson outcome has no working responses
    add<ClusterBlockKind>(kinds);
    add<ClusterCoefficientsKind>(kinds);
    add<RandomEffects2Kind>(kinds);
    add<OverrelaxedVarianceKind>(kinds);
    add<Covariance2Kind>(kinds);
    add<RandomEffects3Kind>(kinds);
    add<ClusterResidualKind>(kinds);
    add<ClusterThresholdKind>(kinds);
    add<ClusterLogisticKind>(kinds);
    add<ClusterCountKind>(kinds);
    add<ClusterNominalKind>(kinds);
    // Missing values: the special cases before the general ones.
    add<FactorExpansionKind>(kinds); // a latent variable's values, then its scale moved
    add<LatentMeanKind>(kinds);
    add<CountImputationKind>(kinds); // with or without clusters
    add<CategoricalImputationKind>(kinds);
    add<SelectionImputationKind>(kinds);
    add<MetropolisImputationKind>(kinds);
    add<NormalImputationKind>(kinds);
    add<LaggedImputationKind>(kinds); // TIMEID: a lagged continuous variable
    add<ClusterMetropolisImputationKind>(kinds);
    add<ClusterSelectionImputationKind>(kinds);
    add<ClusterCategoricalImputationKind>(kinds);
    add<ClusterLogisticImputationKind>(kinds);
    add<ClusterNominalImputationKind>(kinds);
    add<ClusterImputationKind>(kinds);
    return kinds;
}

std::string nodeText(const Model& model, const Node& node)
{
    static const char* const kinds[] = {"coefficients", "thresholds", "level-2 random effects", "level-2 covariance matrix",
                                        "level-3 random intercepts", "residual variance", "missing values"};
    if (node.kind == Node::MissingValues)
        return std::string(kinds[node.kind]) + " of \"" + model.data.names[static_cast<std::size_t>(node.variable)] + "\"";
    // A logistic or nominal equation's node after its coefficients holds its latent
    // responses only; a nominal outcome's equations are named with their category.
    const Equation& eq = model.equations[static_cast<std::size_t>(node.equation)];
    const bool latentOnly = node.kind == Node::Thresholds && eq.link != Equation::Probit;
    return std::string(latentOnly ? "latent responses" : kinds[node.kind]) + " of \"" + equationOutcomeName(model, eq) + "\"";
}

} // namespace

std::vector<Node> modelNodes(const Model& model)
{
    std::vector<Node> nodes;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        const int ei = static_cast<int>(e);
        nodes.push_back({Node::Coefficients, ei, -1});
        if (eq.link != Equation::Normal)
            nodes.push_back({Node::Thresholds, ei, -1});
        if (eq.randomL2) {
            nodes.push_back({Node::RandomEffects2, ei, -1});
            nodes.push_back({Node::Covariance2, ei, -1});
        }
        if (eq.randomL3)
            nodes.push_back({Node::RandomEffects3, ei, -1});
        nodes.push_back({Node::ResidualVariance, ei, -1});
    }
    std::vector<Node> missing;
    for (int v : model.incompleteVariables) {
        bool integratedOut = false;
        for (const Equation& eq : model.equations)
            if (eq.outcome == v && eq.deferredRows)
                integratedOut = true;
        if (!integratedOut)
            missing.push_back({Node::MissingValues, -1, v});
    }
    // A model with clusters updates its missing values before its equations, as its
    // sampler always has: the draws of every run stay as they were.
    nodes.insert(model.clustered() ? nodes.begin() : nodes.end(), missing.begin(), missing.end());
    return nodes;
}

const std::vector<std::unique_ptr<StepKind>>& stepKinds()
{
    static const std::vector<std::unique_ptr<StepKind>> kinds = registeredKinds();
    return kinds;
}

bool makeSteps(const StepContext& context, std::vector<std::unique_ptr<Conditional>>& steps, std::string& error,
               std::vector<std::string>* plan)
{
    std::vector<Node> covered;
    for (const Node& node : modelNodes(context.model)) {
        if (std::find(covered.begin(), covered.end(), node) != covered.end())
            continue;
        std::unique_ptr<Conditional> step;
        for (const auto& kind : stepKinds())
            if ((step = kind->claim(node, context, covered))) {
                if (plan)
                    plan->push_back(std::string(kind->name()) + ": " + nodeText(context.model, node));
                break;
            }
        if (!step) {
            error = "no step can update the " + nodeText(context.model, node) + " of this model.";
            return false;
        }
        steps.push_back(std::move(step));
    }
    return true;
}

bool stepPlan(const Model& model, std::vector<std::string>& plan, std::string& error)
{
    std::vector<EquationData> data;
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        data.push_back(model.equations[e].link == Equation::Normal && !model.clustered()
                           ? equationData(model, static_cast<int>(e))
                           : EquationData());
    const std::vector<double> scales(model.data.names.size(), 1.0);
    const StepContext context{model, data, scales, 0.5, 50};
    std::vector<std::unique_ptr<Conditional>> steps;
    return makeSteps(context, steps, error, &plan);
}

} // namespace zarvo

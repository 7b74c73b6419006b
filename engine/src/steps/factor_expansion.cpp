#include "steps/factor_expansion.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

namespace {

int ownEquation(const Model& model, int variable)
{
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].outcome == variable)
            return static_cast<int>(e);
    return -1;
}

int power(const Term& term, int variable)
{
    return static_cast<int>(std::count(term.vars.begin(), term.vars.end(), variable));
}

// Whether design column c is free: neither fixed nor tied to or from another.
bool freeColumn(const Model& model, int equation, int c)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    if (!eq.constrained())
        return true;
    const auto ci = static_cast<std::size_t>(c);
    if (!std::isnan(eq.fixedValue[ci]) || eq.tiedTo[ci].first >= 0)
        return false;
    for (const Equation& other : model.equations)
        for (const std::pair<int, int>& tie : other.tiedTo)
            if (tie.first == equation && tie.second == c)
                return false;
    return true;
}

} // namespace

bool factorExpansionApplies(const Model& model, int variable)
{
    if (model.clustered() || std::find(model.latent.begin(), model.latent.end(), variable) == model.latent.end())
        return false;
    const int own = ownEquation(model, variable);
    if (own < 0 || !model.equations[static_cast<std::size_t>(own)].unitResidual)
        return false;
    for (int c = 1; c < model.equations[static_cast<std::size_t>(own)].columns(); ++c)
        if (!freeColumn(model, own, c))
            return false;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        bool holds = false;
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            if (power(eq.terms[t], variable) > 0) {
                holds = true;
                if (!freeColumn(model, static_cast<int>(e), static_cast<int>(t) + 1))
                    return false;
            }
        if (!holds)
            continue;
        if (eq.dropoutOf >= 0 || eq.pattern >= 0)
            return false;
        if (eq.link == Equation::Probit) {
            if (eq.terms.size() != 1 || eq.terms.front().vars != std::vector<int>{variable})
                return false;
        } else if (eq.link != Equation::Normal && eq.link != Equation::Logit) {
            return false;
        }
    }
    return true;
}

FactorExpansionStep::FactorExpansionStep(const Model& model, int variable, std::unique_ptr<Conditional> values)
    : _model(model)
    , _variable(variable)
    , _own(ownEquation(model, variable))
    , _values(std::move(values))
{
    const Equation& own = model.equations[static_cast<std::size_t>(_own)];
    _dimension = static_cast<double>(model.data.rows()) + static_cast<double>(own.terms.size());
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        for (std::size_t t = 0; t < eq.terms.size(); ++t) {
            const int k = power(eq.terms[t], variable);
            if (k == 0)
                continue;
            _scaled.push_back({static_cast<int>(e), static_cast<Eigen::Index>(t) + 1, k});
            _dimension -= k;
            if (eq.link == Equation::Probit) {
                _probit.push_back(static_cast<int>(e));
                // An item that predicts nothing has latent responses only where it is observed.
                std::vector<int> rows;
                const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(eq.outcome)];
                for (std::size_t i = 0; i < col.size(); ++i)
                    if (!eq.deferredRows || !std::isnan(col[i]))
                        rows.push_back(static_cast<int>(i));
                _probitRows.push_back(std::move(rows));
            }
        }
    }
}

void FactorExpansionStep::scaleItem(ChainState& state, std::size_t item, Rng& rng) const
{
    // z - b0 - b f ~ N(0, 1) with the category's cuts around z: scaling z, b0, b and
    // every cut by gamma keeps the categories and multiplies the squares by gamma^2;
    // the scaled coordinates are the latent responses, the loading and the cuts
    // (b0 = -s b follows the loading).
    const auto e = static_cast<std::size_t>(_probit[item]);
    const std::vector<int>& rows = _probitRows[item];
    std::vector<double>& z = state.values[static_cast<std::size_t>(_model.equations[e].response)];
    std::vector<double>& cuts = state.thresholds[e];
    double squares = 0.0;
    for (int i : rows) {
        const double r = z[static_cast<std::size_t>(i)] - linearPredictor(_model, state, static_cast<int>(e), i);
        squares += r * r;
    }
    if (!(squares > 0.0))
        return;
    const double dimension = static_cast<double>(rows.size() + cuts.size() + 1);
    // gamma^2 ~ Gamma(dimension / 2, rate squares / 2).
    const double gamma = std::sqrt(rng.gamma(0.5 * dimension) / (0.5 * squares));
    for (int i : rows)
        z[static_cast<std::size_t>(i)] *= gamma;
    for (double& cut : cuts)
        cut *= gamma;
    state.beta[e] *= gamma;
}

bool FactorExpansionStep::update(ChainState& state, Rng& rng, std::string& error)
{
    for (std::size_t item = 0; item < _probit.size(); ++item)
        scaleItem(state, item, rng);
    if (!_values->update(state, rng, error))
        return false;
    // The latent variable's own residuals: their squares are what alpha^2 multiplies.
    std::vector<double>& f = state.values[static_cast<std::size_t>(_variable)];
    const auto n = static_cast<int>(f.size());
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double r = f[static_cast<std::size_t>(i)] - linearPredictor(_model, state, _own, i);
        squares += r * r;
    }
    if (!(squares > 0.0) || !(_dimension > 0.0))
        return true;
    // alpha^2 ~ Gamma(dimension / 2, rate squares / 2).
    const double alpha = std::sqrt(rng.gamma(0.5 * _dimension) / (0.5 * squares));
    for (double& v : f)
        v *= alpha;
    const auto own = static_cast<std::size_t>(_own);
    state.beta[own].tail(state.beta[own].size() - 1) *= alpha;
    // A probit equation of which it is the only term keeps no intercept: b0 = -s b
    // for the fixed shift s of its term, and its cut points refer to the shifted
    // term. The move keeps b0 = -s b and every cut point less b0 (the thresholds on
    // the data's scale), so its predictor given the category's cuts is unchanged.
    for (int e : _probit) {
        Eigen::VectorXd& beta = state.beta[static_cast<std::size_t>(e)];
        const double b0 = beta(0) / alpha;
        for (double& cut : state.thresholds[static_cast<std::size_t>(e)])
            cut += b0 - beta(0);
        beta(0) = b0;
    }
    for (const Scaled& s : _scaled) {
        const double factor = std::pow(alpha, s.power);
        state.beta[static_cast<std::size_t>(s.equation)](s.column) /= factor;
        // X'X as the equation's coefficients were drawn with, scaled alike: the
        // standardized coefficients are unchanged by the move.
        Eigen::MatrixXd& xtx = state.xtx[static_cast<std::size_t>(s.equation)];
        if (xtx.rows() > s.column) {
            xtx.row(s.column) *= factor;
            xtx.col(s.column) *= factor;
            state.xtxChanged[static_cast<std::size_t>(s.equation)] = 1;
        }
    }
    return true;
}

std::unique_ptr<Conditional> FactorExpansionKind::claim(const Node& node, const StepContext& context,
                                                        std::vector<Node>& covered) const
{
    if (node.kind != Node::MissingValues || !factorExpansionApplies(context.model, node.variable))
        return nullptr;
    // The values' own step: the first of the kinds after this one that claims them.
    bool after = false;
    for (const auto& kind : stepKinds()) {
        if (kind.get() == this) {
            after = true;
            continue;
        }
        if (!after)
            continue;
        if (std::unique_ptr<Conditional> values = kind->claim(node, context, covered))
            return std::make_unique<FactorExpansionStep>(context.model, node.variable, std::move(values));
    }
    return nullptr;
}

} // namespace zarvo

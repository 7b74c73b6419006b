/*
 * Draws the coefficients of normal regressions in which some coefficients are fixed to a value or
 * forced equal to others. Each equation is rewritten in terms of a shorter vector of free
 * parameters, theta, from which the full coefficient vector follows linearly, so the draw stays an
 * ordinary normal one. Without clusters, one step handles a whole group of equations linked by
 * equalities from their cross-product sums, variances included. With clusters, a step handles one
 * equation, works on its units after taking off the random effects, and reads the residual
 * variance from the state. The claim at the end chooses between the two and reports which other
 * nodes the chosen step already draws.
 */
#include "steps/constrained.h"

#include "steps/cluster_steps.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

namespace {

// The equations tied to `equation`, directly or through others, in the model's order.
std::vector<int> tiedGroup(const Model& model, int equation)
{
    // The group grows while it is being scanned, so links are followed to any depth and in both
    // directions. With 2 tied to 1 and 1 tied to 0, starting from 2 gives {2}, then {2, 1}, then
    // {2, 1, 0}. The index loop matters: push_back may reallocate, which would invalidate
    // iterators.
    std::vector<int> group{equation};
    for (std::size_t k = 0; k < group.size(); ++k) {
        const auto linked = [&](int a, int b) {
            for (const auto& [te, tc] : model.equations[static_cast<std::size_t>(a)].tiedTo)
                if (te == b)
                    return true;
            return false;
        };
        for (std::size_t e = 0; e < model.equations.size(); ++e) {
            const int ei = static_cast<int>(e);
            if (std::find(group.begin(), group.end(), ei) == group.end()
                && (linked(ei, group[k]) || linked(group[k], ei)))
                group.push_back(ei);
        }
    }
    // Sorting makes the result, and so the numbering of the free parameters, independent of the
    // equation the search started from.
    std::sort(group.begin(), group.end());
    return group;
}

// The free parameters of the equations of `group`: one per coefficient that is neither
// fixed nor tied; a tied coefficient takes its label's.
std::vector<CoefficientMap> coefficientMaps(const Model& model, const std::vector<int>& group, int& free)
{
    // Two passes, because a coefficient may be tied to one that is numbered later, in this
    // equation or another. For an intercept, a free slope, a second slope tied to the first and a
    // third fixed at 0.5, parameter becomes {0, 1, 1, -1}, value {0, 0, 0, 0.5} and free 2. A
    // parameter of -1 means that value is used instead.
    std::vector<CoefficientMap> maps;
    free = 0;
    for (int e : group) {
        const Equation& eq = model.equations[static_cast<std::size_t>(e)];
        CoefficientMap map;
        map.equation = e;
        map.parameter.assign(static_cast<std::size_t>(eq.columns()), -1);
        map.value.assign(static_cast<std::size_t>(eq.columns()), 0.0);
        for (std::size_t c = 0; c < map.parameter.size(); ++c) {
            if (!std::isnan(eq.fixedValue[c]))
                map.value[c] = eq.fixedValue[c];
            else if (eq.tiedTo[c].first < 0)
                map.parameter[c] = free++;
        }
        maps.push_back(map);
    }
    for (CoefficientMap& map : maps) {
        const Equation& eq = model.equations[static_cast<std::size_t>(map.equation)];
        for (std::size_t c = 0; c < map.parameter.size(); ++c) {
            const auto [te, tc] = eq.tiedTo[c];
            if (te < 0)
                continue;
            for (const CoefficientMap& target : maps)
                if (target.equation == te)
                    map.parameter[c] = target.parameter[static_cast<std::size_t>(tc)];
        }
    }
    return maps;
}

// A factor of a precision matrix, false when a free parameter is not determined by the
// data (collinear columns, up to rounding, as the unconstrained regression checks).
bool factorOf(const Eigen::MatrixXd& precision, Eigen::LLT<Eigen::MatrixXd>& llt)
{
    // Success of the factorisation alone is not enough: rounding can leave a tiny positive pivot
    // where the exact one is zero. The squared pivot is what remains of column j's diagonal entry
    // once the earlier columns are accounted for, so it is compared with that entry and the test
    // does not depend on the predictors' units. The floor of 1e-300 makes an all-zero column fail,
    // and the negated comparison makes NaN fail too.
    llt.compute(precision);
    if (llt.info() != Eigen::Success)
        return false;
    for (Eigen::Index j = 0; j < precision.rows(); ++j) {
        const double pivot = llt.matrixLLT()(j, j);
        if (!(pivot * pivot > 1e-10 * std::max(precision(j, j), 1e-300)))
            return false;
    }
    return true;
}

std::string collinearText(const Model& model, int equation)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    return "the free coefficients of the equation for \"" + model.data.names[static_cast<std::size_t>(eq.outcome)]
           + "\" cannot be estimated: with its fixed and equal coefficients, its predictors are collinear (or "
             "constant) or there are too few rows.";
}

} // namespace

ConstrainedRegressionStep::ConstrainedRegressionStep(const Model& model, const std::vector<EquationData>& data,
                                                     std::vector<int> group)
    : _model(model)
    , _data(data)
{
    // Builds, for each equation, k and w such that its coefficients about the shifts equal k *
    // theta + w. Shifting leaves slopes as they are, so a slope's row holds a single 1 in k or its
    // fixed value in w; only the intercept's row needs more work.
    const std::vector<CoefficientMap> maps = coefficientMaps(model, group, _free);
    for (const CoefficientMap& map : maps) {
        Part part;
        part.map = map;
        const EquationData& d = data[static_cast<std::size_t>(map.equation)];
        const auto p = static_cast<Eigen::Index>(map.parameter.size());
        part.k = Eigen::MatrixXd::Zero(p, _free);
        part.w = Eigen::VectorXd::Zero(p);
        for (Eigen::Index j = 1; j < p; ++j) {
            const int theta = map.parameter[static_cast<std::size_t>(j)];
            if (theta >= 0)
                part.k(j, theta) = 1.0;
            else
                part.w(j) = map.value[static_cast<std::size_t>(j)];
        }
        // An intercept that is free and used once can be replaced by the shifted intercept, which
        // keeps the columns nearly orthogonal. A fixed or shared intercept has its meaning on the
        // data's scale, so it must be written out there. With the intercept fixed at 0, one free
        // slope, shift 10 and yShift 50, row 0 says 10 * theta - 50.
        const int intercept = map.parameter[0];
        int uses = 0;
        for (const CoefficientMap& other : maps)
            uses += static_cast<int>(std::count(other.parameter.begin(), other.parameter.end(), intercept));
        if (intercept >= 0 && uses == 1) {
            part.k(0, intercept) = 1.0; // the shifted intercept itself
        } else {
            // b~0 = b0 + shift' b - yShift
            if (intercept >= 0)
                part.k(0, intercept) = 1.0;
            else
                part.w(0) = map.value[0];
            // Uses the slope rows of k and w, which must be filled before this point.
            for (Eigen::Index j = 1; j < p; ++j) {
                part.k.row(0) += d.shift(j) * part.k.row(j);
                part.w(0) += d.shift(j) * part.w(j);
            }
            part.w(0) -= d.yShift;
        }
        part.constant = d.incompleteRows.empty();
        _parts.push_back(std::move(part));
    }
}

void ConstrainedRegressionStep::sums(Part& part, ChainState& state) const
{
    // Without incomplete rows the sums cannot change, so they are formed on the first iteration
    // and kept; xtxChanged is then not set again by this step.
    if (part.constant && part.summed)
        return;
    const int e = part.map.equation;
    const Equation& eq = _model.equations[static_cast<std::size_t>(e)];
    const EquationData& d = _data[static_cast<std::size_t>(e)];
    const int p = eq.columns();
    // The incomplete rows as one block: a rank update costs far less than a product per row.
    const auto m = static_cast<Eigen::Index>(d.incompleteRows.size());
    part.x.resize(m, p);
    part.y.resize(m);
    const std::vector<double>& outcome = state.values[static_cast<std::size_t>(eq.outcome)];
    for (Eigen::Index k = 0; k < m; ++k) {
        const int row = d.incompleteRows[static_cast<std::size_t>(k)];
        part.x(k, 0) = 1.0;
        for (int c = 1; c < p; ++c)
            part.x(k, c) = designValue(eq, state.values, c, row) - d.shift(c);
        part.y(k) = outcome[static_cast<std::size_t>(row)] - d.yShift;
    }
    // A copy, because the complete rows' sums are the starting point of every iteration and must
    // stay untouched.
    Eigen::MatrixXd lower = d.xtxComplete;
    if (m > 0)
        lower.selfadjointView<Eigen::Lower>().rankUpdate(part.x.transpose());
    // Expands the lower triangle into a full symmetric matrix, since the products with k and w
    // below read both halves.
    part.g = lower.selfadjointView<Eigen::Lower>();
    part.h = d.xtyComplete;
    part.h.noalias() += part.x.transpose() * part.y;
    part.yty = d.ytyComplete + part.y.squaredNorm();
    // The predictors' covariance of the standardised coefficients comes from X'X.
    state.xtx[static_cast<std::size_t>(e)] = part.g;
    state.xtxChanged[static_cast<std::size_t>(e)] = 1;
    part.summed = true;
}

bool ConstrainedRegressionStep::update(ChainState& state, Rng& rng, std::string& error)
{
    // The sums must be refreshed first: everything below works from g, h and yty and does not go
    // back to the rows.
    for (Part& part : _parts)
        sums(part, state);
    Eigen::VectorXd theta = Eigen::VectorXd::Zero(_free);
    // The squared residuals |y - Xb|^2 expanded into the stored sums, with b on the shifted scale.
    // Being a difference of large terms, the result can lose all its digits when the fit is nearly
    // perfect, which is why callers compare it with yty before using it.
    auto residualSquares = [&](const Part& part, const Eigen::VectorXd& b) {
        return part.yty - 2.0 * b.dot(part.h) + b.dot(part.g * b);
    };
    // Draws theta from a normal with mean precision^-1 * linear and covariance scale^2 *
    // precision^-1. With precision = L L', solving L' x = z for standard normal z gives x the
    // covariance precision^-1. The scale is the residual standard deviation when precision leaves
    // the variance out, and 1 when it is already divided in.
    auto drawTheta = [&](const Eigen::MatrixXd& precision, const Eigen::VectorXd& linear, double scale) {
        Eigen::LLT<Eigen::MatrixXd> llt;
        if (!factorOf(precision, llt))
            return false;
        Eigen::VectorXd z(_free);
        for (Eigen::Index k = 0; k < _free; ++k)
            z(k) = rng.normal();
        llt.matrixU().solveInPlace(z);
        theta = llt.solve(linear) + scale * z;
        return true;
    };
    if (_parts.size() == 1) {
        // sigma2 from its marginal, then theta given it: a joint draw.
        const Part& part = _parts.front();
        const int e = part.map.equation;
        const Eigen::MatrixXd precision = part.k.transpose() * part.g * part.k;
        const Eigen::VectorXd linear = part.k.transpose() * (part.h - part.g * part.w);
        // Starts from the residual squares at theta = 0, where only the fixed part w acts, then
        // takes off what the best theta explains. With no free parameter the starting value is
        // already the answer.
        double rss = residualSquares(part, part.w);
        Eigen::LLT<Eigen::MatrixXd> llt;
        if (_free > 0) {
            if (!factorOf(precision, llt)) {
                error = collinearText(_model, e);
                return false;
            }
            rss -= linear.dot(llt.solve(linear));
        }
        // The bound is relative to the outcome's own sum of squares: with yty = 1000, rss must
        // exceed 1e-11. Below that it is rounding noise, possibly negative. The negated comparison
        // also refuses NaN.
        if (!std::isfinite(rss) || !(rss > 1e-14 * part.yty)) {
            error = "the equation for \"" + _model.data.names[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(e)].outcome)]
                    + "\" fits its data perfectly or its sums exceed double precision, so its residual variance "
                      "cannot be estimated.";
            return false;
        }
        const double rows = _data[static_cast<std::size_t>(e)].rows;
        // The degrees of freedom count the free parameters, not the columns: 100 rows with 5
        // columns of which 3 are free give a shape of 48.5.
        const double sigma2 = 0.5 * rss / rng.gamma(0.5 * (rows - static_cast<double>(_free)));
        state.sigma2[static_cast<std::size_t>(e)] = sigma2;
        if (_free > 0 && !drawTheta(precision, linear, std::sqrt(sigma2))) {
            error = collinearText(_model, e);
            return false;
        }
    } else {
        // theta given every residual variance, then each variance given theta.
        Eigen::MatrixXd precision = Eigen::MatrixXd::Zero(_free, _free);
        Eigen::VectorXd linear = Eigen::VectorXd::Zero(_free);
        for (const Part& part : _parts) {
            const double s2 = state.sigma2[static_cast<std::size_t>(part.map.equation)];
            precision.noalias() += part.k.transpose() * part.g * part.k / s2;
            linear.noalias() += part.k.transpose() * (part.h - part.g * part.w) / s2;
        }
        if (_free > 0 && !drawTheta(precision, linear, 1.0)) {
            error = collinearText(_model, _parts.front().map.equation);
            return false;
        }
        for (const Part& part : _parts) {
            const int e = part.map.equation;
            const double rss = residualSquares(part, part.k * theta + part.w);
            if (!std::isfinite(rss) || !(rss > 1e-14 * part.yty)) {
                error = "the residual variance of the equation for \""
                        + _model.data.names[static_cast<std::size_t>(_model.equations[static_cast<std::size_t>(e)].outcome)]
                        + "\" cannot be drawn: the equation fits its data perfectly or its sums exceed double precision.";
                return false;
            }
            // The shape is half the rows, with nothing taken off for the parameters, because the
            // residuals are measured at the theta just drawn and not at its estimate.
            state.sigma2[static_cast<std::size_t>(e)] = 0.5 * rss / rng.gamma(0.5 * _data[static_cast<std::size_t>(e)].rows);
        }
    }
    for (const Part& part : _parts) {
        const EquationData& d = _data[static_cast<std::size_t>(part.map.equation)];
        Eigen::VectorXd& beta = state.beta[static_cast<std::size_t>(part.map.equation)];
        beta = part.k * theta + part.w;
        const Eigen::Index p = beta.size();
        // Back to the data's scale: the slopes stay, the intercept moves.
        beta(0) += d.yShift - d.shift.tail(p - 1).dot(beta.tail(p - 1));
        // Fixed values exactly as given (the shifts' round trip may move them in the last bit).
        for (Eigen::Index c = 0; c < p; ++c)
            if (part.map.parameter[static_cast<std::size_t>(c)] < 0)
                beta(c) = part.map.value[static_cast<std::size_t>(c)];
    }
    return true;
}

ConstrainedClusterStep::ConstrainedClusterStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
    // A group of one equation, so theta is numbered for this equation alone.
    _map = coefficientMaps(model, {equation}, _free).front();
}

bool ConstrainedClusterStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    const auto count = static_cast<Eigen::Index>(units.size());
    Eigen::MatrixXd& x = state.design[ei];
    // The design is shared through the state and rebuilt only when marked stale; clearing the flag
    // lets later iterations reuse it until an imputation changes a predictor.
    if (state.designStale[ei]) {
        x.resize(count, eq.columns());
        for (Eigen::Index k = 0; k < count; ++k) {
            const auto row = static_cast<std::size_t>(_model.rowOf(eq.level, static_cast<std::size_t>(units[static_cast<std::size_t>(k)])));
            x(k, 0) = 1.0;
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                x(k, static_cast<Eigen::Index>(t) + 1) = stateTermValue(state, eq.terms[t], row);
        }
        state.designStale[ei] = 0;
    }
    // The state keeps the full response for the later steps, while r, local to this draw, has the
    // random effects removed, so that the coefficients are drawn given those effects.
    Eigen::VectorXd& y = state.response[ei];
    y.resize(count);
    Eigen::VectorXd r(count);
    for (Eigen::Index k = 0; k < count; ++k) {
        const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
        y(k) = stateValue(state, eq.outcome, static_cast<std::size_t>(_model.rowOf(eq.level, unit)));
        r(k) = y(k) - clusterRandomPart(_model, state, _equation, unit);
    }
    // The fixed part is an offset; tied columns add up.
    Eigen::MatrixXd z = Eigen::MatrixXd::Zero(count, _free);
    // If columns 1 and 2 share a parameter, its column in z is x1 + x2, since b * x1 + b * x2 = b
    // * (x1 + x2). A coefficient fixed at 0.5 instead takes 0.5 times its column out of r.
    for (Eigen::Index c = 0; c < x.cols(); ++c) {
        const int theta = _map.parameter[static_cast<std::size_t>(c)];
        if (theta >= 0)
            z.col(theta) += x.col(c);
        else
            r -= _map.value[static_cast<std::size_t>(c)] * x.col(c);
    }
    Eigen::VectorXd theta = Eigen::VectorXd::Zero(_free);
    if (_free > 0) {
        Eigen::LLT<Eigen::MatrixXd> llt;
        // As many units as free parameters would leave nothing over for the residuals, so equality
        // is refused too.
        if (count <= _free || !factorOf(z.transpose() * z, llt)) {
            error = collinearText(_model, _equation);
            return false;
        }
        Eigen::VectorXd normal(_free);
        for (Eigen::Index k = 0; k < _free; ++k)
            normal(k) = rng.normal();
        llt.matrixU().solveInPlace(normal);
        theta = llt.solve(z.transpose() * r) + std::sqrt(state.sigma2[ei]) * normal;
    }
    Eigen::VectorXd& beta = state.beta[ei];
    for (Eigen::Index c = 0; c < beta.size(); ++c) {
        const int t = _map.parameter[static_cast<std::size_t>(c)];
        beta(c) = t >= 0 ? theta(t) : _map.value[static_cast<std::size_t>(c)];
    }
    // Uses the whole design and all coefficients, fixed ones included, and leaves the random
    // effects out: the level-2 step adds its own.
    state.fitted[ei].noalias() = x * beta;
    return true;
}

std::unique_ptr<Conditional> ConstrainedKind::claim(const Node& node, const StepContext& c,
                                                    std::vector<Node>& covered) const
{
    // Returning null declines the node. Only the coefficients of a normal equation with at least
    // one constraint are taken.
    if (node.kind != Node::Coefficients)
        return nullptr;
    const Equation& eq = c.model.equations[static_cast<std::size_t>(node.equation)];
    if (eq.link != Equation::Normal || !eq.constrained())
        return nullptr;
    // Nothing is added to covered here, since the cluster step draws coefficients only and the
    // residual variance still needs a step of its own.
    if (c.model.clustered())
        return std::make_unique<ConstrainedClusterStep>(c.model, node.equation);
    const std::vector<int> group = tiedGroup(c.model, node.equation);
    // The regression step draws the coefficients and variances of the whole group, so these nodes
    // are reported as covered; drawing them again elsewhere would repeat the work. The claimed
    // node itself is not listed, but its residual variance is.
    for (int e : group) {
        if (e != node.equation)
            covered.push_back({Node::Coefficients, e, -1});
        covered.push_back({Node::ResidualVariance, e, -1});
    }
    return std::make_unique<ConstrainedRegressionStep>(c.model, c.equationData, group);
}

} // namespace zarvo

#include "steps/conditionals.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo {

double childrenLogDensity(const Model& model, const ChainState& state, const std::vector<int>& children, int row)
{
    double logp = 0.0;
    for (int child : children) {
        const Equation& eq = model.equations[static_cast<std::size_t>(child)];
        if (eq.link == Equation::Count && eq.poisson) {
            // A Poisson outcome (no working responses): its own log likelihood, over
            // its observed rows.
            const double y = model.data.columns[static_cast<std::size_t>(eq.outcome)][static_cast<std::size_t>(row)];
            if (!std::isnan(y)) {
                const double eta = linearPredictor(model, state, child, row);
                logp += y * eta - std::exp(eta);
            }
            continue;
        }
        const double y = state.values[static_cast<std::size_t>(eq.response)][static_cast<std::size_t>(row)];
        if (std::isnan(y))
            continue; // a deferred outcome, integrated out in this row
        const double d = y - linearPredictor(model, state, child, row);
        logp -= 0.5 * d * d / residualVariance(state, child, row);
    }
    return logp;
}

namespace {

std::vector<int> missingRows(const Model& model, int variable)
{
    std::vector<int> rows;
    const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(variable)];
    for (std::size_t i = 0; i < col.size(); ++i)
        if (std::isnan(col[i]))
            rows.push_back(static_cast<int>(i));
    return rows;
}

// An equation's linear predictor in one row as c0 + a v, v the value of
// `variable` there: every term is linear in it. c0 and c0 + a are the linear
// predictors with v at 0 and at 1, taken in one pass; the state is left as it was.
void linearIn(const Model& model, ChainState& state, int equation, int variable, int row, double& c0, double& a)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    const auto r = static_cast<std::size_t>(row);
    if (eq.pattern >= 0) {
        // The pattern's shifts (see linearPredictor()): the general way.
        double& v = state.values[static_cast<std::size_t>(variable)][r];
        const double kept = v;
        v = 0.0;
        c0 = linearPredictor(model, state, equation, row);
        v = 1.0;
        a = linearPredictor(model, state, equation, row) - c0;
        v = kept;
        return;
    }
    const Eigen::VectorXd& b = state.beta[static_cast<std::size_t>(equation)];
    double lp0 = b(0), lp1 = b(0);
    for (std::size_t t = 0; t < eq.terms.size(); ++t) {
        double p0 = 1.0, p1 = 1.0;
        for (int u : eq.terms[t].vars) {
            if (u == variable) {
                p0 *= 0.0;
            } else {
                const double x = state.values[static_cast<std::size_t>(u)][r];
                p0 *= x;
                p1 *= x;
            }
        }
        const double bt = b(static_cast<Eigen::Index>(t) + 1);
        lp0 += bt * p0;
        lp1 += bt * p1;
    }
    c0 = lp0;
    a = lp1 - lp0;
}

// The normal full conditional of a missing value in one row: its own
// regression times each regression in `children`, as a precision and a
// precision-weighted mean. Changes the value in that row.
void normalConditional(const Model& model, ChainState& state, int variable, int own, const std::vector<int>& children,
                       int row, double& precision, double& weighted)
{
    const auto r = static_cast<std::size_t>(row);
    const double ownVar = state.sigma2[static_cast<std::size_t>(own)];
    precision = 1.0 / ownVar;
    weighted = linearPredictor(model, state, own, row) / ownVar;
    // Each regression the variable predicts is linear in it: its residual
    // is y - c - a * v, which adds a normal factor.
    for (int child : children) {
        const Equation& eq = model.equations[static_cast<std::size_t>(child)];
        const double y = state.values[static_cast<std::size_t>(eq.response)][r];
        if (std::isnan(y))
            continue; // a deferred outcome, integrated out in this row
        const double var = residualVariance(state, child, row);
        double c0 = 0.0, a = 0.0;
        linearIn(model, state, child, variable, row, c0, a);
        precision += a * a / var;
        weighted += a * (y - c0) / var;
    }
}

} // namespace

EquationData equationData(const Model& model, int equation)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    const int p = eq.columns();
    const auto& values = model.values;
    const std::size_t n = model.data.rows();
    EquationData d;
    d.xtxComplete = Eigen::MatrixXd::Zero(p, p);
    d.xtyComplete = Eigen::VectorXd::Zero(p);

    std::vector<int> vars{eq.outcome};
    for (const Term& t : eq.terms)
        vars.insert(vars.end(), t.vars.begin(), t.vars.end());
    const bool deferred = model.deferred(eq.outcome);
    const std::vector<double>& outcome = values[static_cast<std::size_t>(eq.outcome)];

    auto usable = [&](std::size_t i) { return !(deferred && std::isnan(outcome[i])); };
    auto complete = [&](std::size_t i) {
        for (int v : vars)
            if (std::isnan(values[static_cast<std::size_t>(v)][i]))
                return false;
        return true;
    };

    // Shifts: the means over the complete rows, in two passes (the second
    // corrects the rounding of the first).
    d.shift = Eigen::VectorXd::Zero(p);
    std::size_t completeRows = 0;
    for (int pass = 0; pass < 2; ++pass) {
        Eigen::VectorXd sum = Eigen::VectorXd::Zero(p);
        double ySum = 0.0;
        completeRows = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!usable(i) || !complete(i))
                continue;
            ++completeRows;
            for (int c = 1; c < p; ++c)
                sum(c) += designValue(eq, values, c, static_cast<int>(i)) - d.shift(c);
            ySum += outcome[i] - d.yShift;
        }
        if (completeRows == 0)
            break;
        d.shift += sum / static_cast<double>(completeRows);
        d.yShift += ySum / static_cast<double>(completeRows);
    }

    // Accumulate in blocks so that memory stays small for large files.
    const Eigen::Index block = 4096;
    Eigen::MatrixXd x(block, p);
    Eigen::VectorXd y(block);
    Eigen::Index filled = 0;
    auto flush = [&]() {
        if (filled == 0)
            return;
        const auto xb = x.topRows(filled);
        d.xtxComplete.selfadjointView<Eigen::Lower>().rankUpdate(xb.transpose());
        d.xtyComplete.noalias() += xb.transpose() * y.head(filled);
        d.ytyComplete += y.head(filled).squaredNorm();
        filled = 0;
    };
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable(i))
            continue; // integrated out
        ++used;
        if (!complete(i)) {
            d.incompleteRows.push_back(static_cast<int>(i));
            continue;
        }
        x(filled, 0) = 1.0;
        for (int c = 1; c < p; ++c)
            x(filled, c) = designValue(eq, values, c, static_cast<int>(i)) - d.shift(c);
        y(filled) = outcome[i] - d.yShift;
        if (++filled == block)
            flush();
    }
    flush();
    d.rows = static_cast<double>(used);
    return d;
}

RegressionStep::RegressionStep(const Model& model, const EquationData& data, int equation)
    : _model(model)
    , _data(data)
    , _equation(equation)
{
    const int p = model.equations[static_cast<std::size_t>(equation)].columns();
    const auto m = static_cast<Eigen::Index>(data.incompleteRows.size());
    _constant = m == 0;
    // Rows that are incomplete only in the outcome leave X'X as it is.
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    _designConstant = true;
    for (int row : data.incompleteRows)
        for (const Term& t : eq.terms)
            for (int v : t.vars)
                _designConstant = _designConstant
                                  && !std::isnan(model.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(row)])
                                  && !std::isnan(model.data.columns[static_cast<std::size_t>(model.source[static_cast<std::size_t>(v)])]
                                                                   [static_cast<std::size_t>(row)]);
    // The design columns that hold an imputed value in some incomplete row:
    // the others are filled once.
    for (int c = 1; c < p; ++c) {
        bool changes = false;
        for (int row : data.incompleteRows)
            for (int v : eq.terms[static_cast<std::size_t>(c - 1)].vars)
                changes = changes || std::isnan(model.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(row)])
                          || std::isnan(model.data.columns[static_cast<std::size_t>(model.source[static_cast<std::size_t>(v)])]
                                                          [static_cast<std::size_t>(row)]);
        if (changes)
            _changingColumns.push_back(c);
    }
    _x.resize(m, p);
    _y.resize(m);
    _z.resize(p);
    _xty.resize(p);
    _betaHat.resize(p);
}

bool RegressionStep::factorise(ChainState& state, std::string& error)
{
    const Equation& eq = _model.equations[static_cast<std::size_t>(_equation)];
    const int p = eq.columns();
    const std::vector<double>& outcome = state.values[static_cast<std::size_t>(eq.outcome)];
    const bool designKnown = _designConstant && _designDone;
    for (std::size_t k = 0; k < _data.incompleteRows.size(); ++k) {
        const int row = _data.incompleteRows[k];
        const auto r = static_cast<Eigen::Index>(k);
        if (!_designDone) {
            _x(r, 0) = 1.0;
            for (int c = 1; c < p; ++c)
                _x(r, c) = designValue(eq, state.values, c, row) - _data.shift(c);
        }
        _y(r) = outcome[static_cast<std::size_t>(row)] - _data.yShift;
    }
    if (_designDone && !designKnown)
        for (int c : _changingColumns) {
            const std::vector<int>& vars = eq.terms[static_cast<std::size_t>(c - 1)].vars;
            const double shift = _data.shift(c);
            if (vars.size() == 1) { // the column itself: designValue() without the product
                const std::vector<double>& col = state.values[static_cast<std::size_t>(vars.front())];
                for (std::size_t k = 0; k < _data.incompleteRows.size(); ++k)
                    _x(static_cast<Eigen::Index>(k), c) = col[static_cast<std::size_t>(_data.incompleteRows[k])] - shift;
            } else {
                for (std::size_t k = 0; k < _data.incompleteRows.size(); ++k)
                    _x(static_cast<Eigen::Index>(k), c) = designValue(eq, state.values, c, _data.incompleteRows[k]) - shift;
            }
        }
    Eigen::MatrixXd& xtx = state.xtx[static_cast<std::size_t>(_equation)];
    if (designKnown) {
        // Only the outcome's imputations changed: X'X, its factor and the
        // collinearity check stand.
        _xty = _data.xtyComplete;
        _xty.noalias() += _x.transpose() * _y;
        const double yty = _data.ytyComplete + _y.squaredNorm();
        return finish(eq, yty, error);
    }
    state.xtxChanged[static_cast<std::size_t>(_equation)] = 1;
    _xty = _data.xtyComplete;
    double yty = _data.ytyComplete;
    if (!_designDone) {
        // The incomplete rows' products of columns without imputed values
        // never change: summed once.
        Eigen::MatrixXd fixed = _x;
        for (int c : _changingColumns)
            fixed.col(c).setZero();
        _xtxFixed = _data.xtxComplete;
        if (fixed.rows() > 0)
            _xtxFixed.selfadjointView<Eigen::Lower>().rankUpdate(fixed.transpose());
    }
    xtx = _xtxFixed;
    for (std::size_t a = 0; a < _changingColumns.size(); ++a) {
        const int c = _changingColumns[a];
        for (int d = 0; d < p; ++d) {
            const bool changing = std::find(_changingColumns.begin(), _changingColumns.end(), d) != _changingColumns.end();
            if (changing && d > c)
                continue; // the pair (d, c) is summed once, as d's
            xtx(std::max(c, d), std::min(c, d)) += _x.col(c).dot(_x.col(d));
        }
    }
    if (_x.rows() > 0) {
        _xty.noalias() += _x.transpose() * _y;
        yty += _y.squaredNorm();
    }
    _llt.compute(xtx);
    const std::string& name = _model.data.names[static_cast<std::size_t>(eq.outcome)];
    // The squared pivot of column j over its sum of squares (about its
    // shift) is the share of that column not explained by the columns
    // before it. A tiny share means collinearity up to rounding, where the
    // factorisation "succeeds" with meaningless numbers.
    int column = 0;
    while (column < p && _llt.matrixLLT()(column, column) * _llt.matrixLLT()(column, column)
                             > 1e-10 * std::max(xtx(column, column), 1e-300))
        ++column;
    if (_llt.info() != Eigen::Success || column < p) {
        column = std::max(1, std::min(column, p - 1));
        const std::string term = p > 1 ? eq.terms[static_cast<std::size_t>(column - 1)].name : std::string();
        error = "the predictors of the equation for \"" + name + "\" are perfectly collinear (or constant), so its "
                "coefficients cannot be estimated: \"" + term + "\" is "
                + (column == 1 ? std::string("constant") : "explained by the intercept and the predictors before it")
                + ". Remove it, or CENTER the predictors if they lie far from zero.";
        return false;
    }
    _designDone = true;
    return finish(eq, yty, error);
}

bool RegressionStep::finish(const Equation& eq, double yty, std::string& error)
{
    const std::string& name = _model.data.names[static_cast<std::size_t>(eq.outcome)];
    _betaHat = _llt.solve(_xty);
    _rss = yty - _xty.dot(_betaHat);
    if (!std::isfinite(_rss)) {
        error = "the sums of squares of the equation for \"" + name
                + "\" exceed the range of double precision; rescale its variables.";
        return false;
    }
    if (!(_rss > 1e-14 * yty)) {
        error = "the equation for \"" + name + "\" fits its data perfectly, so its residual variance cannot be estimated.";
        return false;
    }
    _factorised = true;
    return true;
}

bool RegressionStep::update(ChainState& state, Rng& rng, std::string& error)
{
    if (!(_constant && _factorised) && !factorise(state, error))
        return false;
    const Eigen::Index p = _z.size();
    const double shape = 0.5 * (_data.rows - static_cast<double>(p));
    const double sigma2 = 0.5 * _rss / rng.gamma(shape);
    for (Eigen::Index c = 0; c < p; ++c)
        _z(c) = rng.normal();
    state.sigma2[static_cast<std::size_t>(_equation)] = sigma2;
    _llt.matrixU().solveInPlace(_z);
    Eigen::VectorXd& beta = state.beta[static_cast<std::size_t>(_equation)];
    beta = _betaHat + std::sqrt(sigma2) * _z;
    // Back to the data's scale: the slopes stay, the intercept moves.
    beta(0) += _data.yShift - _data.shift.tail(p - 1).dot(beta.tail(p - 1));
    return true;
}

NormalImputationStep::NormalImputationStep(const Model& model, int variable, int ownEquation,
                                           std::vector<int> children)
    : _model(model)
    , _variable(variable)
    , _own(ownEquation)
    , _children(std::move(children))
    , _rows(missingRows(model, variable))
{
}

void NormalImputationStep::flatten(const ChainState& state)
{
    std::vector<int> equations{_own};
    equations.insert(equations.end(), _children.begin(), _children.end());
    for (int e : equations) {
        const Equation& eq = _model.equations[static_cast<std::size_t>(e)];
        FlatForm f;
        f.equation = e;
        f.response = state.values[static_cast<std::size_t>(eq.response)].data();
        _general = _general || eq.pattern >= 0;
        for (const Term& t : eq.terms) {
            _singleFactors = _singleFactors && t.vars.size() == 1;
            for (int v : t.vars) {
                f.cols.push_back(state.values[static_cast<std::size_t>(v)].data());
                f.isVariable.push_back(v == _variable ? 1 : 0);
            }
            f.end.push_back(f.cols.size());
        }
        _forms.push_back(std::move(f));
    }
}

bool NormalImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    std::vector<double>& column = state.values[static_cast<std::size_t>(_variable)];
    // A row's conditional depends on no other row's value: all of them are
    // found first, away from the random numbers, so that the divisions of
    // successive rows overlap; then the values are drawn in row order.
    const std::size_t m = _rows.size();
    _mean.resize(m);
    _sd.resize(m);
    if (_forms.empty())
        flatten(state);
    if (_general) {
        for (std::size_t k = 0; k < m; ++k)
            normalConditional(_model, state, _variable, _own, _children, _rows[k], _sd[k], _mean[k]);
    } else if (_singleFactors) {
        // Every term one variable: a product of one factor is that factor, so
        // the sums below are normalConditional()'s, term for term.
        const double ownVar = state.sigma2[static_cast<std::size_t>(_own)];
        const FlatForm& own = _forms.front();
        const double* ob = state.beta[static_cast<std::size_t>(_own)].data();
        const std::size_t ownTerms = own.cols.size();
        for (std::size_t k = 0; k < m; ++k) {
            const auto r = static_cast<std::size_t>(_rows[k]);
            double lp = ob[0];
            for (std::size_t t = 0; t < ownTerms; ++t)
                lp += ob[t + 1] * own.cols[t][r];
            double precision = 1.0 / ownVar;
            double weighted = lp / ownVar;
            for (std::size_t f = 1; f < _forms.size(); ++f) {
                const FlatForm& child = _forms[f];
                const double y = child.response[r];
                if (std::isnan(y))
                    continue; // a deferred outcome, integrated out in this row
                const double var = residualVariance(state, child.equation, _rows[k]);
                const double* b = state.beta[static_cast<std::size_t>(child.equation)].data();
                double lp0 = b[0], lp1 = b[0];
                for (std::size_t t = 0; t < child.cols.size(); ++t) {
                    if (child.isVariable[t]) {
                        lp0 += b[t + 1] * 0.0;
                        lp1 += b[t + 1];
                    } else {
                        const double x = b[t + 1] * child.cols[t][r];
                        lp0 += x;
                        lp1 += x;
                    }
                }
                const double a = lp1 - lp0;
                precision += a * a / var;
                weighted += a * (y - lp0) / var;
            }
            _sd[k] = precision;
            _mean[k] = weighted;
        }
    } else {
        // normalConditional() over the flat forms: the same operations in the same order.
        const double ownVar = state.sigma2[static_cast<std::size_t>(_own)];
        const FlatForm& own = _forms.front();
        const double* ob = state.beta[static_cast<std::size_t>(_own)].data();
        for (std::size_t k = 0; k < m; ++k) {
            const auto r = static_cast<std::size_t>(_rows[k]);
            double lp = ob[0];
            std::size_t j = 0;
            for (std::size_t t = 0; t < own.end.size(); ++t) {
                double prod = 1.0;
                for (; j < own.end[t]; ++j)
                    prod *= own.cols[j][r];
                lp += ob[t + 1] * prod;
            }
            double precision = 1.0 / ownVar;
            double weighted = lp / ownVar;
            for (std::size_t f = 1; f < _forms.size(); ++f) {
                const FlatForm& child = _forms[f];
                const double y = child.response[r];
                if (std::isnan(y))
                    continue; // a deferred outcome, integrated out in this row
                const double var = residualVariance(state, child.equation, _rows[k]);
                const double* b = state.beta[static_cast<std::size_t>(child.equation)].data();
                double lp0 = b[0], lp1 = b[0];
                j = 0;
                for (std::size_t t = 0; t < child.end.size(); ++t) {
                    double p0 = 1.0, p1 = 1.0;
                    for (; j < child.end[t]; ++j) {
                        if (child.isVariable[j]) {
                            p0 *= 0.0;
                        } else {
                            const double x = child.cols[j][r];
                            p0 *= x;
                            p1 *= x;
                        }
                    }
                    lp0 += b[t + 1] * p0;
                    lp1 += b[t + 1] * p1;
                }
                const double a = lp1 - lp0;
                precision += a * a / var;
                weighted += a * (y - lp0) / var;
            }
            _sd[k] = precision;
            _mean[k] = weighted;
        }
    }
    for (std::size_t k = 0; k < m; ++k) {
        const double precision = _sd[k];
        _mean[k] = _mean[k] / precision;
        _sd[k] = std::sqrt(precision);
    }
    for (std::size_t k = 0; k < m; ++k)
        column[static_cast<std::size_t>(_rows[k])] = _mean[k] + rng.normal() / _sd[k];
    return true;
}

SelectionImputationStep::SelectionImputationStep(const Model& model, int variable, int ownEquation,
                                                 std::vector<int> children, int dropoutEquation)
    : _model(model)
    , _variable(variable)
    , _own(ownEquation)
    , _dropout(dropoutEquation)
    , _rows(missingRows(model, variable))
{
    for (int child : children)
        if (child != dropoutEquation)
            _children.push_back(child);
}

bool SelectionImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    std::vector<double>& column = state.values[static_cast<std::size_t>(_variable)];
    const Equation& dropout = _model.equations[static_cast<std::size_t>(_dropout)];
    std::vector<double>& latent = state.values[static_cast<std::size_t>(dropout.response)];
    // The indicator is 1 in these rows: its latent response lies above the cut.
    const double cut = state.thresholds[static_cast<std::size_t>(_dropout)].front();
    for (int row : _rows) {
        const auto r = static_cast<std::size_t>(row);
        // Normal part: the own regression and every other regression the
        // variable predicts.
        double precision = 0.0, weighted = 0.0;
        normalConditional(_model, state, _variable, _own, _children, row, precision, weighted);
        const double m = weighted / precision, v = 1.0 / precision;
        // The probit factor: z = c0 + a y + e. (y, z) are jointly normal;
        // z's marginal, truncated to the missing side of the cut, is drawn
        // first and y given z after, an exact draw of both.
        double c0 = 0.0, a = 0.0;
        linearIn(_model, state, _dropout, _variable, row, c0, a);
        const double zMean = c0 + a * m, zVar = 1.0 + a * a * v;
        const double z = rng.truncatedNormal(zMean, std::sqrt(zVar), cut, std::numeric_limits<double>::infinity());
        const double gain = v * a / zVar;
        column[r] = m + gain * (z - zMean) + std::sqrt(std::max(v - gain * a * v, 0.0)) * rng.normal();
        latent[r] = z;
    }
    return true;
}

MetropolisImputationStep::MetropolisImputationStep(const Model& model, int variable, int ownEquation,
                                                   std::vector<int> children, double initialScale, double target,
                                                   int batch)
    : _model(model)
    , _variable(variable)
    , _own(ownEquation)
    , _children(std::move(children))
    , _rows(missingRows(model, variable))
    , _tuning{initialScale > 0.0 ? initialScale : 1.0, target, std::max(1, batch)}
{
}

double MetropolisImputationStep::logDensity(const ChainState& state, int row) const
{
    const auto r = static_cast<std::size_t>(row);
    const double v = state.values[static_cast<std::size_t>(_variable)][r];
    const double d0 = v - linearPredictor(_model, state, _own, row);
    return -0.5 * d0 * d0 / state.sigma2[static_cast<std::size_t>(_own)]
           + childrenLogDensity(_model, state, _children, row);
}

bool MetropolisImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    std::vector<double>& column = state.values[static_cast<std::size_t>(_variable)];
    long long accepted = 0;
    for (int row : _rows) {
        const auto r = static_cast<std::size_t>(row);
        const double current = column[r];
        const double logCurrent = logDensity(state, row);
        column[r] = current + _tuning.scale * rng.normal();
        const double logProposal = logDensity(state, row);
        if (std::log(rng.uniform()) < logProposal - logCurrent)
            ++accepted;
        else
            column[r] = current;
    }
    const auto tries = static_cast<long long>(_rows.size());
    _tuning.record(state.burnIn, state.iteration, tries, accepted);
    return true;
}

} // namespace zarvo

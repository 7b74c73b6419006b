// Gibbs sampler of the multilevel model: fixed effects jointly, each
// cluster's random effects jointly, the random-effects covariance matrix
// from its inverse-Wishart full conditional under the Huang-Wand prior,
// residual variances from their inverse-gamma full conditionals, and every
// missing value (one per cluster for a level-2 variable) from its normal
// full conditional.

#include "model/multilevel.h"

#include "chains/chain_driver.h"
#include "base/rng.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace zarvo {

namespace {

// Degrees of freedom of the Huang-Wand prior: 2 makes every correlation
// uniform on (-1, 1) and every standard deviation half-t with 2 degrees
// of freedom.
constexpr double kHuangWandNu = 2.0;

// The occurrences of a variable in one equation's linear predictor: one
// row's likelihood is a single normal factor, linear in the variable with
// the sum of these terms' coefficients.
struct Use
{
    int equation = 0;
    std::vector<int> terms; // fixed terms (design column term + 1)
    int slope = -1;         // random-slope index (0-based among the slopes), if it has one
};

// One chain of the Gibbs sampler. The constructor fills in starting values and builds the designs.
// Each step() then redraws the missing values in _vals and updates the parameters equation by
// equation, and record() and takeImputation() read the state that step() left. Most vectors here
// are indexed by equation; _vals, _ownEquation and _uses are indexed by variable.
class MlChain final : public SamplerChain
{
public:
    MlChain(const MultilevelModel& model, const McmcOptions& options, int index)
        : SamplerChain(options, index)
        , _m(model)
    {
        // A working copy that gets filled in. The NaNs in the model's own columns stay as they
        // are, and every later test for "was this missing" reads those, not _vals.
        _vals = model.data.columns;
        const std::size_t eqs = model.equations.size();
        _beta.resize(eqs);
        _s2.assign(eqs, 1.0);
        _u.resize(eqs);
        _sigma.resize(eqs);
        _aux.resize(eqs);
        _v.resize(eqs);
        _tau3.assign(eqs, 1.0);
        _aux3.assign(eqs, 1.0);
        _units.resize(eqs);
        _design.resize(eqs);
        _fixedDesign.assign(eqs, 0);
        _xtxChol.resize(eqs);
        _shift.resize(eqs);
        _ownEquation.assign(model.data.names.size(), -1);
        _uses.resize(model.data.names.size());
        for (std::size_t e = 0; e < eqs; ++e) {
            const MlEquation& eq = model.equations[e];
            _ownEquation[static_cast<std::size_t>(eq.outcome)] = static_cast<int>(e);
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                for (int v : eq.terms[t].vars) {
                    // Equations are visited in ascending order, so if this variable already has an
                    // entry for equation e it is the last one. Looking at back() is enough to keep
                    // one Use per equation, however many terms the variable enters.
                    std::vector<Use>& uses = _uses[static_cast<std::size_t>(v)];
                    if (uses.empty() || uses.back().equation != static_cast<int>(e)) {
                        uses.emplace_back();
                        uses.back().equation = static_cast<int>(e);
                    }
                    Use& use = uses.back();
                    use.terms.push_back(static_cast<int>(t));
                    // If this term also carries a random slope, the variable's coefficient differs
                    // by cluster, and imputeAll() has to add the cluster's slope to the fixed
                    // coefficient.
                    for (std::size_t s = 0; s < eq.slopes.size(); ++s)
                        if (eq.slopes[s] == static_cast<int>(t))
                            use.slope = static_cast<int>(s);
                }
        }
        // Starting values: missing values drawn around the observed mean,
        // so that every chain starts from its own point.
        for (int v : model.incompleteVariables) {
            const auto vi = static_cast<std::size_t>(v);
            const MlEquation& own = model.equations[static_cast<std::size_t>(_ownEquation[vi])];
            // Missing outcomes of a deferred equation stay NaN in _vals throughout the run. They
            // get no entry in _missing, their units are left out of _units, and takeImputation()
            // draws them when it is called.
            if (own.deferred)
                continue;
            // The sums run over rows, not units, so for a level-2 variable a cluster with 20 rows
            // weighs 20 times as much as a cluster with one.
            double sum = 0.0, squares = 0.0;
            std::size_t k = 0;
            for (double x : model.data.columns[vi])
                if (!std::isnan(x)) {
                    sum += x;
                    squares += x * x;
                    ++k;
                }
            const double mean = k ? sum / static_cast<double>(k) : 0.0;
            // The floor keeps rounding from putting a negative number under the root when the
            // observed values are nearly constant. With fewer than two observed values the SD
            // falls back to 1.
            const double sd = k > 1 ? std::sqrt(std::max(1e-12, squares / static_cast<double>(k) - mean * mean)) : 1.0;
            const int level = model.level[vi];
            for (std::size_t unit = 0; unit < model.units(level); ++unit) {
                // One representative row stands for the unit. setValue() then spreads the draw
                // over all the unit's rows, so a higher-level variable stays constant within its
                // cluster.
                const auto row = static_cast<std::size_t>(model.rowOf(level, unit));
                if (std::isnan(model.data.columns[vi][row]))
                    setValue(v, level, unit, mean + sd * _rng.normal());
            }
            std::vector<int>& cells = _missing[v];
            for (std::size_t unit = 0; unit < model.units(level); ++unit)
                if (std::isnan(model.data.columns[vi][static_cast<std::size_t>(model.rowOf(level, unit))]))
                    cells.push_back(static_cast<int>(unit));
        }
        // Second pass: the designs are built from _vals, so this must come after the loop that
        // fills in the starting values.
        for (std::size_t e = 0; e < eqs; ++e) {
            const MlEquation& eq = model.equations[e];
            const auto y = static_cast<std::size_t>(eq.outcome);
            for (std::size_t unit = 0; unit < model.units(eq.level); ++unit)
                if (!eq.deferred || !std::isnan(model.data.columns[y][static_cast<std::size_t>(model.rowOf(eq.level, unit))]))
                    _units[e].push_back(static_cast<int>(unit));
            // A design is constant over the run when none of its terms involves an incomplete
            // variable. Its X'X can then be factored once here instead of in every iteration.
            bool fixed = true;
            for (const Term& t : eq.terms)
                for (int v : t.vars)
                    fixed = fixed && !contains(model.incompleteVariables, v);
            _fixedDesign[e] = fixed ? 1 : 0;
            _beta[e] = Eigen::VectorXd::Zero(eq.columns());
            // Fixed columns that act on a cluster as one of its random
            // effects does: the intercept and level-2 terms for the random
            // intercept, a slope's own term and its cross-level products.
            for (int k = 0; k < eq.q(); ++k) {
                // The intercept has no variable of its own; -1 matches no variable index, so for k
                // = 0 the count of own occurrences below stays 0.
                const int slopeVar = k == 0 ? -1 : eq.terms[static_cast<std::size_t>(eq.slopes[static_cast<std::size_t>(k - 1)])].vars[0];
                if (k == 0)
                    _shift[e].push_back({0, 0, {}});
                for (std::size_t t = 0; t < eq.terms.size(); ++t) {
                    Shift shift{k, static_cast<int>(t) + 1, {}};
                    int own = 0;
                    bool clusterLevel = true;
                    for (int v : eq.terms[t].vars) {
                        if (v == slopeVar)
                            ++own;
                        else if (model.level[static_cast<std::size_t>(v)] >= 2)
                            shift.clusterVars.push_back(v);
                        else
                            clusterLevel = false;
                    }
                    // The term must hold the slope variable exactly once (not at all for the
                    // intercept), and its other variables must be constant within clusters. With a
                    // random slope on x and a level-2 w, the terms x and x*w pair with the slope,
                    // w pairs with the intercept, and x*x pairs with neither.
                    if (clusterLevel && own == (k == 0 ? 0 : 1))
                        _shift[e].push_back(shift);
                }
            }
            // A tenth of the prior scale serves as the starting SD of the outcome. A scaleL3 of 50
            // gives an SD of 5, a residual variance of 25 and a level-3 variance of 6.25.
            const double sdY = eq.scaleL3 / 10.0;
            _s2[e] = sdY * sdY;
            const int q = eq.q();
            _u[e] = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(model.clusters2), q);
            _sigma[e] = Eigen::MatrixXd::Identity(q, q);
            _aux[e] = Eigen::VectorXd::Ones(q);
            for (int k = 0; k < q; ++k) {
                const double sd = eq.scaleL2[static_cast<std::size_t>(k)] / 10.0;
                // Each random effect starts at half of its SD: with scaleL2 = 40 the SD is 4 and
                // the starting variance 4. Covariances start at 0.
                _sigma[e](k, k) = sd * sd / 4.0;
            }
            _v[e] = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(model.clusters3));
            _tau3[e] = sdY * sdY / 4.0;
            // factor() reads the design, so the order of these two calls matters.
            buildDesign(static_cast<int>(e));
            if (fixed)
                _xtxChol[e] = factor(static_cast<int>(e));
        }
    }

private:
    static bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

    double value(int v, std::size_t row) const { return _vals[static_cast<std::size_t>(v)][row]; }

    void setValue(int v, int level, std::size_t unit, double x)
    {
        // Columns are stored by row at every level, so a value of a higher-level unit is written
        // to all rows of that unit. termValue() can then read any row without asking for the
        // variable's level.
        std::vector<double>& col = _vals[static_cast<std::size_t>(v)];
        if (level == 1)
            col[unit] = x;
        else if (level == 2)
            for (int r : _m.rowsOf2[unit])
                col[static_cast<std::size_t>(r)] = x;
        else
            for (std::size_t r = 0; r < col.size(); ++r)
                if (_m.cluster3[r] == static_cast<int>(unit))
                    col[r] = x;
    }

    double termValue(const Term& t, std::size_t row) const
    {
        // The product over the term's variables: a main effect is a product of one, an interaction
        // a product of several.
        double x = 1.0;
        for (int v : t.vars)
            x *= value(v, row);
        return x;
    }

    int cluster3Of(const MlEquation& eq, std::size_t unit) const
    {
        // The unit is a row number in a level-1 equation and a level-2 cluster number otherwise,
        // so the two cases need different lookup tables.
        return eq.level == 1 ? _m.cluster3[unit] : _m.cluster3Of2[unit];
    }

    double fixedPart(int e, std::size_t unit) const
    {
        // Computed from _vals instead of from _design, because imputeAll() changes values one at a
        // time while the design matrices are rebuilt only at its end.
        const MlEquation& eq = _m.equations[static_cast<std::size_t>(e)];
        const auto row = static_cast<std::size_t>(_m.rowOf(eq.level, unit));
        const Eigen::VectorXd& b = _beta[static_cast<std::size_t>(e)];
        double p = b(0);
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            p += b(static_cast<Eigen::Index>(t) + 1) * termValue(eq.terms[t], row);
        return p;
    }

    double randomPart(int e, std::size_t unit) const
    {
        const MlEquation& eq = _m.equations[static_cast<std::size_t>(e)];
        const auto ei = static_cast<std::size_t>(e);
        double p = 0.0;
        // Here the unit is used directly as a row number, both for cluster2 and for the slope
        // variable's value, so level-2 random effects presuppose a level-1 equation.
        if (eq.randomL2) {
            const int j = _m.cluster2[unit];
            p += _u[ei](j, 0);
            for (std::size_t s = 0; s < eq.slopes.size(); ++s)
                p += _u[ei](j, static_cast<Eigen::Index>(s) + 1)
                     * value(eq.terms[static_cast<std::size_t>(eq.slopes[s])].vars[0], unit);
        }
        if (eq.randomL3)
            p += _v[ei](cluster3Of(eq, unit));
        return p;
    }

    double outcome(int e, std::size_t unit) const
    {
        const MlEquation& eq = _m.equations[static_cast<std::size_t>(e)];
        return value(eq.outcome, static_cast<std::size_t>(_m.rowOf(eq.level, unit)));
    }

    void buildDesign(int e)
    {
        const auto ei = static_cast<std::size_t>(e);
        const MlEquation& eq = _m.equations[ei];
        // Row k of the design belongs to units[k], not to data row k. The two differ as soon as a
        // deferred equation has skipped a unit. Column 0 is the intercept and term t sits in
        // column t + 1.
        const std::vector<int>& units = _units[ei];
        Eigen::MatrixXd& x = _design[ei];
        x.resize(static_cast<Eigen::Index>(units.size()), eq.columns());
        for (std::size_t k = 0; k < units.size(); ++k) {
            const auto row = static_cast<std::size_t>(_m.rowOf(eq.level, static_cast<std::size_t>(units[k])));
            x(static_cast<Eigen::Index>(k), 0) = 1.0;
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                x(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(t) + 1) = termValue(eq.terms[t], row);
        }
    }

    Eigen::LLT<Eigen::MatrixXd> factor(int e) const
    {
        const Eigen::MatrixXd& x = _design[static_cast<std::size_t>(e)];
        Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(x.cols(), x.cols());
        // Only the lower triangle is computed, and the factorisation reads only that. Collinear
        // predictors make the factorisation fail, which updateEquation() finds through info().
        xtx.selfadjointView<Eigen::Lower>().rankUpdate(x.transpose());
        return Eigen::LLT<Eigen::MatrixXd>(xtx.selfadjointView<Eigen::Lower>());
    }

    // Every missing value that is carried along, from its normal full
    // conditional: its own regression times every regression it enters,
    // each of which is linear in it.
    void imputeAll()
    {
        for (int v : _m.incompleteVariables) {
            const auto vi = static_cast<std::size_t>(v);
            const int own = _ownEquation[vi];
            const MlEquation& ownEq = _m.equations[static_cast<std::size_t>(own)];
            if (ownEq.deferred)
                continue;
            const int level = _m.level[vi];
            for (int unit : _missing[v]) {
                const auto u = static_cast<std::size_t>(unit);
                const double s2 = _s2[static_cast<std::size_t>(own)];
                // The conditional adds up precisions and precision-weighted values. Say the own
                // regression predicts 2 with variance 4, and one other row has coefficient 3, rest
                // 12 and residual variance 9. The precision is 0.25 + 1 = 1.25, the numerator 0.5
                // + 4 = 4.5, and the draw has mean 3.6 and SD 0.89.
                double precision = 1.0 / s2;
                double numerator = (fixedPart(own, u) + randomPart(own, u)) / s2;
                for (const Use& use : _uses[vi]) {
                    const MlEquation& eq = _m.equations[static_cast<std::size_t>(use.equation)];
                    const double s2e = _s2[static_cast<std::size_t>(use.equation)];
                    // Adds the evidence of one data row of the other equation. A row whose
                    // deferred outcome is missing says nothing about v and is skipped, which also
                    // keeps its NaN out of the sums.
                    auto add = [&](std::size_t r) {
                        if (eq.deferred && std::isnan(_m.data.columns[static_cast<std::size_t>(eq.outcome)][r]))
                            return;
                        // The coefficient of v in this row, and the residual without v.
                        const double x0 = value(v, r);
                        double c = 0.0;
                        for (int term : use.terms) {
                            // In a product term the other variables become part of the
                            // coefficient: with beta = 2 on v*w and w = 3 in this row, the term
                            // contributes 6.
                            double ct = _beta[static_cast<std::size_t>(use.equation)](term + 1);
                            for (int w : eq.terms[static_cast<std::size_t>(term)].vars)
                                if (w != v)
                                    ct *= value(w, r);
                            c += ct;
                        }
                        // Within its cluster the variable acts through the fixed slope plus the
                        // cluster's own deviation.
                        if (use.slope >= 0)
                            c += _u[static_cast<std::size_t>(use.equation)](_m.cluster2[r], use.slope + 1);
                        // add() is given a data row, while outcome() and the two prediction
                        // functions expect a unit of the equation's level.
                        const std::size_t unitOfEq = eq.level == 1 ? r : static_cast<std::size_t>(_m.cluster2[r]);
                        // Both predictions still include v at its current value x0. Adding c * x0
                        // back takes it out, which is exact because the prediction is linear in v.
                        const double rest = outcome(use.equation, unitOfEq) - fixedPart(use.equation, unitOfEq)
                                            - randomPart(use.equation, unitOfEq) + c * x0;
                        precision += c * c / s2e;
                        numerator += c * rest / s2e;
                    };
                    if (eq.level == level) {
                        // Variable and equation are on the same level, so the unit is represented
                        // by a single row and counts once.
                        add(static_cast<std::size_t>(_m.rowOf(level, u)));
                    } else if (level == 2) { // a level-2 value in a level-1 regression: every row of its cluster
                        for (int r : _m.rowsOf2[u])
                            add(static_cast<std::size_t>(r));
                    }
                }
                const double mean = numerator / precision;
                // Written back at once, so the units and variables drawn later in this sweep
                // condition on the new value.
                setValue(v, level, u, mean + _rng.normal() / std::sqrt(precision));
            }
        }
        // The designs that hold imputed values are now out of date. They must be rebuilt before
        // updateEquation() uses them.
        for (std::size_t e = 0; e < _m.equations.size(); ++e)
            if (!_fixedDesign[e])
                buildDesign(static_cast<int>(e));
    }

    bool updateEquation(int e, std::string& error)
    {
        // One pass over the equation's parameters. Each block conditions on the newest draws of
        // the blocks before it: fixed effects, level-2 effects and their covariance matrix,
        // level-3 effects and their variance, residual variance. If it returns false, no parameter
        // of this equation has been changed.
        const auto ei = static_cast<std::size_t>(e);
        const MlEquation& eq = _m.equations[ei];
        const std::vector<int>& units = _units[ei];
        const Eigen::MatrixXd& x = _design[ei];
        const auto count = static_cast<Eigen::Index>(units.size());
        Eigen::VectorXd y(count), random(count);
        for (Eigen::Index k = 0; k < count; ++k) {
            const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
            y(k) = outcome(e, unit);
            // These are the random effects of the previous iteration. The fixed effects are drawn
            // given them, before they are themselves redrawn.
            random(k) = randomPart(e, unit);
        }

        // Fixed effects, jointly: flat prior.
        Eigen::LLT<Eigen::MatrixXd> fresh;
        if (!_fixedDesign[ei])
            fresh = factor(e);
        const Eigen::LLT<Eigen::MatrixXd>& llt = _fixedDesign[ei] ? _xtxChol[ei] : fresh;
        // There must be more rows than fixed columns, even if X'X could be factored with fewer.
        if (llt.info() != Eigen::Success || count <= eq.columns()) {
            error = "the fixed effects of the equation for \"" + _m.data.names[static_cast<std::size_t>(eq.outcome)]
                    + "\" cannot be estimated: its predictors are collinear or there are too few rows.";
            return false;
        }
        const Eigen::VectorXd xtr = x.transpose() * (y - random);
        Eigen::VectorXd z(eq.columns());
        for (Eigen::Index k = 0; k < z.size(); ++k)
            z(k) = _rng.normal();
        // Normal around the least-squares solution with covariance s2 (X'X)^-1. With X'X = U'U,
        // solving U against standard normals gives exactly the covariance (U'U)^-1.
        _beta[ei] = llt.solve(xtr) + std::sqrt(_s2[ei]) * llt.matrixU().solve(z);
        Eigen::VectorXd fixed = x * _beta[ei];

        const double nu = kHuangWandNu;
        // Level-2 random effects, jointly per cluster.
        if (eq.randomL2) {
            const int q = eq.q();
            const std::size_t clusters = _m.clusters2;
            // Per cluster: Z'Z (lower triangle, q x q) and Z'r, summed by hand:
            // q is tiny, and Eigen's general kernels cost more than the sums.
            const auto qs = static_cast<std::size_t>(q);
            // Flat arrays, one block per cluster: entry (a, b) of cluster j's Z'Z is at j * q * q
            // + a * q + b. Collecting them in one pass over the rows means the rows need not be
            // sorted by cluster.
            std::vector<double> ztzSums(clusters * qs * qs, 0.0), ztrSums(clusters * qs, 0.0);
            std::vector<double> zrow(qs);
            for (Eigen::Index k = 0; k < count; ++k) {
                const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
                const auto j = static_cast<std::size_t>(_m.cluster2[unit]);
                zrow[0] = 1.0;
                for (std::size_t s = 1; s < qs; ++s)
                    zrow[s] = x(k, eq.slopes[s - 1] + 1);
                // The residual leaves the level-2 effects in, since those are what is about to be
                // drawn.
                const double r = y(k) - fixed(k) - (eq.randomL3 ? _v[ei](_m.cluster3[unit]) : 0.0);
                double* zz = ztzSums.data() + j * qs * qs;
                double* zr = ztrSums.data() + j * qs;
                for (std::size_t a = 0; a < qs; ++a) {
                    zr[a] += zrow[a] * r;
                    for (std::size_t b = 0; b <= a; ++b)
                        zz[a * qs + b] += zrow[a] * zrow[b];
                }
            }
            const Eigen::MatrixXd sigmaInv = _sigma[ei].inverse();
            Eigen::VectorXd zq(q);
            Eigen::MatrixXd precision(q, q);
            Eigen::VectorXd ztr(q);
            // A cluster without any used row has zero sums, so its effects come from the prior
            // N(0, Sigma). With one effect, Sigma = 1, s2 = 4 and 8 rows whose residuals sum to
            // 16, the precision is 8/4 + 1 = 3 and the mean 4/3.
            for (std::size_t j = 0; j < clusters; ++j) {
                for (int a = 0; a < q; ++a) {
                    ztr(a) = ztrSums[j * qs + static_cast<std::size_t>(a)];
                    for (int b = 0; b <= a; ++b)
                        precision(a, b) = precision(b, a) =
                            ztzSums[j * qs * qs + static_cast<std::size_t>(a) * qs + static_cast<std::size_t>(b)] / _s2[ei]
                            + sigmaInv(a, b);
                }
                const Eigen::LLT<Eigen::MatrixXd> pl(precision);
                for (int k = 0; k < q; ++k)
                    zq(k) = _rng.normal();
                _u[ei].row(static_cast<Eigen::Index>(j)) =
                    (pl.solve(ztr / _s2[ei]) + pl.matrixU().solve(zq)).transpose();
            }
            // Must run before Sigma is redrawn, since the shift weighs the effects by the Sigma
            // they were just drawn under. It changes beta, so the fixed predictions are computed
            // again right after it.
            shiftToFixedEffects(e);
            fixed = x * _beta[ei];
            // Covariance matrix: inverse Wishart given the effects and the
            // Huang-Wand auxiliary variables, then the auxiliaries.
            Eigen::MatrixXd scale = _u[ei].transpose() * _u[ei];
            for (int k = 0; k < q; ++k)
                scale(k, k) += 2.0 * nu / _aux[ei](k);
            // With q = 2 and 50 clusters the degrees of freedom are 2 + 2 - 1 + 50 = 53. The
            // auxiliaries add 2 nu / a_k to the diagonal, which keeps the scale matrix positive
            // definite even when the effects are almost zero.
            _sigma[ei] = inverseWishart(nu + q - 1 + static_cast<double>(clusters), scale);
            const Eigen::MatrixXd inv = _sigma[ei].inverse();
            for (int k = 0; k < q; ++k) {
                const double a = eq.scaleL2[static_cast<std::size_t>(k)];
                // Given Sigma, each auxiliary depends only on its own diagonal element of the
                // inverse. A large prior scale makes 1/a^2 negligible, which leaves the prior on
                // that SD wide.
                _aux[ei](k) = inverseGamma((nu + q) / 2.0, nu * inv(k, k) + 1.0 / (a * a));
            }
        }
        // Each row's prediction without its level-3 intercept, once.
        Eigen::VectorXd known = fixed;
        if (eq.randomL2)
            for (Eigen::Index k = 0; k < count; ++k) {
                const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
                const auto j = static_cast<Eigen::Index>(_m.cluster2[unit]);
                double p = _u[ei](j, 0);
                for (std::size_t s = 0; s < eq.slopes.size(); ++s)
                    p += _u[ei](j, static_cast<Eigen::Index>(s) + 1) * x(k, eq.slopes[s] + 1);
                // Uses the level-2 effects just drawn and shifted, so the level-3 step and the
                // residual variance both see the current state.
                known(k) += p;
            }
        // Level-3 random intercepts.
        if (eq.randomL3) {
            const std::size_t clusters = _m.clusters3;
            std::vector<double> sum(clusters, 0.0), n(clusters, 0.0);
            for (Eigen::Index k = 0; k < count; ++k) {
                const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
                const auto c = static_cast<std::size_t>(cluster3Of(eq, unit));
                const double r = y(k) - known(k);
                sum[c] += r;
                n[c] += 1.0;
            }
            double squares = 0.0;
            for (std::size_t c = 0; c < clusters; ++c) {
                // The same precision weighting as for the level-2 effects, in one dimension. A
                // level-3 cluster without used rows has n = 0 and is drawn from N(0, tau3).
                const double precision = n[c] / _s2[ei] + 1.0 / _tau3[ei];
                const double draw = sum[c] / _s2[ei] / precision + _rng.normal() / std::sqrt(precision);
                _v[ei](static_cast<Eigen::Index>(c)) = draw;
                squares += draw * draw;
            }
            // The one-dimensional form of the Huang-Wand update: with 10 clusters the shape is (2
            // + 10) / 2 = 6. The new variance then enters the auxiliary's rate on the next line,
            // so the order of the two matters.
            _tau3[ei] = inverseGamma((nu + static_cast<double>(clusters)) / 2.0, nu / _aux3[ei] + squares / 2.0);
            _aux3[ei] = inverseGamma((nu + 1.0) / 2.0, nu / _tau3[ei] + 1.0 / (eq.scaleL3 * eq.scaleL3));
        }
        // Residual variance: p(s2) proportional to 1/s2.
        double ssr = 0.0;
        for (Eigen::Index k = 0; k < count; ++k) {
            double r = y(k) - known(k);
            // The level-3 intercepts were drawn after known was computed, so they are taken off
            // here.
            if (eq.randomL3)
                r -= _v[ei](cluster3Of(eq, static_cast<std::size_t>(units[static_cast<std::size_t>(k)])));
            ssr += r * r;
        }
        // With 100 rows and a residual sum of squares of 200 this draws from IG(50, 100), whose
        // mean is about 2.04.
        _s2[ei] = inverseGamma(static_cast<double>(count) / 2.0, ssr / 2.0);
        return true;
    }

    // Moves the means of the random effects into the fixed effects that
    // act alike: beta += d and u_j -= D_j d leave every row's prediction as
    // it is, so only the random effects' normal prior and the flat prior of
    // beta weigh d, a generalised least-squares draw over the clusters.
    // Without it, the intercept and the level-2 coefficients mix slowly
    // when clusters are large (they trade off against the cluster means).
    void shiftToFixedEffects(int e)
    {
        const auto ei = static_cast<std::size_t>(e);
        const std::vector<Shift>& shifts = _shift[ei];
        const auto m = static_cast<Eigen::Index>(shifts.size());
        const int q = _m.equations[ei].q();
        const Eigen::MatrixXd sigmaInv = _sigma[ei].inverse();
        Eigen::MatrixXd precision = Eigen::MatrixXd::Zero(m, m);
        Eigen::VectorXd b = Eigen::VectorXd::Zero(m);
        Eigen::MatrixXd d = Eigen::MatrixXd::Zero(q, m);
        // Builds D_j, which maps the m shifts to cluster j's q effects. Each column has its one
        // nonzero entry at the same place for every cluster, so overwriting that entry is enough
        // and d need not be cleared in between.
        auto fill = [&](std::size_t j) {
            for (Eigen::Index c = 0; c < m; ++c) {
                const Shift& sh = shifts[static_cast<std::size_t>(c)];
                double z = 1.0;
                for (int v : sh.clusterVars)
                    z *= value(v, static_cast<std::size_t>(_m.firstRow2[j]));
                d(sh.component, c) = z;
            }
        };
        for (std::size_t j = 0; j < _m.clusters2; ++j) {
            fill(j);
            const Eigen::MatrixXd dts = d.transpose() * sigmaInv;
            precision.noalias() += dts * d;
            b.noalias() += dts * _u[ei].row(static_cast<Eigen::Index>(j)).transpose();
        }
        const Eigen::LLT<Eigen::MatrixXd> llt(precision);
        if (llt.info() != Eigen::Success)
            return; // level-2 terms collinear across the clusters: leave the draw as it is
        Eigen::VectorXd z(m);
        for (Eigen::Index k = 0; k < m; ++k)
            z(k) = _rng.normal();
        // With the intercept as the only shift, this is a normal around the mean of the u_j with
        // variance Sigma / J: for Sigma = 4 and 100 clusters, an SD of 0.2.
        const Eigen::VectorXd delta = llt.solve(b) + llt.matrixU().solve(z);
        for (Eigen::Index c = 0; c < m; ++c)
            _beta[ei](shifts[static_cast<std::size_t>(c)].column) += delta(c);
        for (std::size_t j = 0; j < _m.clusters2; ++j) {
            // d still holds the last cluster of the first loop, so it has to be filled again. The
            // same delta must be used for every cluster, or the predictions would change.
            fill(j);
            _u[ei].row(static_cast<Eigen::Index>(j)) -= (d * delta).transpose();
        }
    }

    // IG(shape, rate): rate / Gamma(shape, 1).
    double inverseGamma(double shape, double rate) { return rate / _rng.gamma(shape); }

    // Sigma ~ IW(df, S): its inverse is Wishart(df, S^-1), drawn by the
    // Bartlett decomposition.
    Eigen::MatrixXd inverseWishart(double df, const Eigen::MatrixXd& scale)
    {
        const Eigen::Index q = scale.rows();
        // With S^-1 = L L' and a lower triangular A, L A A' L' is the Wishart draw that is
        // inverted at the end.
        const Eigen::MatrixXd l = Eigen::LLT<Eigen::MatrixXd>(scale.inverse()).matrixL();
        Eigen::MatrixXd a = Eigen::MatrixXd::Zero(q, q);
        for (Eigen::Index i = 0; i < q; ++i) {
            // The square root of a chi-square with df - i degrees of freedom, written as twice a
            // gamma. The degrees of freedom must exceed q - 1; the caller's nu + q - 1 + clusters
            // does so.
            a(i, i) = std::sqrt(2.0 * _rng.gamma((df - static_cast<double>(i)) / 2.0));
            for (Eigen::Index j = 0; j < i; ++j)
                a(i, j) = _rng.normal();
        }
        const Eigen::MatrixXd la = l * a;
        const Eigen::MatrixXd w = la * la.transpose();
        return w.inverse();
    }

    // Every share of an equation's variance at once: the covariance of
    // its design is the costly part, taken once per recorded iteration.
    std::vector<double> shares(int e) const
    {
        const auto ei = static_cast<std::size_t>(e);
        const MlEquation& eq = _m.equations[ei];
        const Eigen::MatrixXd& x = _design[ei];
        const double n = static_cast<double>(x.rows());
        // Means and covariances divide by n, not n - 1: the shares describe the rows at hand.
        const Eigen::RowVectorXd means = x.colwise().sum() / n;
        const Eigen::MatrixXd centred = x.rowwise() - means;
        const Eigen::MatrixXd cov = centred.transpose() * centred / n;
        const Eigen::VectorXd& b = _beta[ei];
        // Column 0 is constant and adds no variance, so it is left out.
        const double fixedVar = b.tail(b.size() - 1).dot(cov.bottomRightCorner(b.size() - 1, b.size() - 1) * b.tail(b.size() - 1));
        const int q = eq.q();
        // The intercept's row and column stay 0 because its design value does not vary.
        Eigen::MatrixXd zcov = Eigen::MatrixXd::Zero(q, q);
        Eigen::VectorXd zmean(q);
        zmean(0) = 1.0;
        for (int a = 1; a < q; ++a) {
            const int ca = eq.slopes[static_cast<std::size_t>(a - 1)] + 1;
            zmean(a) = means(ca);
            for (int c = 1; c < q; ++c)
                zcov(a, c) = cov(ca, eq.slopes[static_cast<std::size_t>(c - 1)] + 1);
        }
        const double slopes = (_sigma[ei] * zcov).trace();
        // Between-cluster variance at the mean of the slope variables. With intercept variance 4,
        // covariance 0.5, slope variance 1 and a mean of 2, it is 4 + 2 * 2 * 0.5 + 4 * 1 = 10.
        // Without slopes it is simply the intercept variance.
        const double intercepts = zmean.dot(_sigma[ei] * zmean);
        const double level3 = eq.randomL3 ? _tau3[ei] : 0.0;
        const double total = fixedVar + slopes + intercepts + level3 + _s2[ei];
        // The intraclass correlations ignore the variance of predictors and slopes. With intercept
        // variance 2, level-3 variance 1 and residual variance 7, ShareIcc2 is 0.3 and ShareIcc3
        // is 0.1, since rows of one level-2 cluster also share the level-3 intercept.
        const double icc = _sigma[ei](0, 0) + level3 + _s2[ei];
        // Sized by ShareIcc3, which therefore has to stay the largest of the share indices.
        std::vector<double> out(ShareIcc3 + 1);
        out[ShareFixed] = fixedVar / total;
        out[ShareSlopes] = slopes / total;
        out[ShareIntercepts2] = intercepts / total;
        out[ShareIntercepts3] = level3 / total;
        out[ShareResidual] = _s2[ei] / total;
        out[ShareIcc2] = (_sigma[ei](0, 0) + level3) / icc;
        out[ShareIcc3] = level3 / icc;
        return out;
    }

public:
    // What the chain driver calls. One iteration: the missing values carried along, then
    // each equation's parameters.
    bool step(int, bool, std::string& error) override
    {
        // The values come first because this call also rebuilds the designs that the equation
        // updates read.
        imputeAll();
        for (std::size_t e = 0; e < _m.equations.size(); ++e)
            if (!updateEquation(static_cast<int>(e), error))
                return false;
        return true;
    }

    std::string nonFiniteSource(int parameter) const override
    {
        std::vector<int> variables;
        for (std::size_t e = 0; e < _m.equations.size(); ++e) {
            // A parameter narrows the search to its own equation; a negative index searches the
            // variables of all equations.
            if (parameter >= 0 && _m.sources[static_cast<std::size_t>(parameter)].equation != static_cast<int>(e))
                continue;
            const MlEquation& eq = _m.equations[e];
            variables.push_back(eq.outcome);
            for (const Term& t : eq.terms)
                variables.insert(variables.end(), t.vars.begin(), t.vars.end());
        }
        return overflowingRow(_m.data, _m.centres, _vals, variables);
    }

    void record(double* out) override
    {
        // shares() computes all shares of an equation together. The result is kept while
        // consecutive parameters belong to the same equation, and -1 forces the first computation.
        int sharesOf = -1;
        std::vector<double> shared;
        for (std::size_t p = 0; p < _m.sources.size(); ++p) {
            const MlParameter& s = _m.sources[p];
            const auto e = static_cast<std::size_t>(s.equation);
            double x = 0.0;
            switch (s.kind) {
            case MlParameter::Beta: x = _beta[e](s.a); break;
            case MlParameter::Cov2: x = _sigma[e](s.a, s.b); break;
            case MlParameter::Var3: x = _tau3[e]; break;
            case MlParameter::Residual: x = _s2[e]; break;
            case MlParameter::Sd2:
                // The diagonal is reported as an SD, the rest as correlations: a covariance of 1.2
                // with variances 4 and 1 gives 0.6.
                x = s.a == s.b ? std::sqrt(_sigma[e](s.a, s.a))
                               : _sigma[e](s.a, s.b) / std::sqrt(_sigma[e](s.a, s.a) * _sigma[e](s.b, s.b));
                break;
            case MlParameter::Sd3: x = std::sqrt(_tau3[e]); break;
            case MlParameter::ResidualSd: x = std::sqrt(_s2[e]); break;
            case MlParameter::Share:
                if (sharesOf != s.equation) {
                    shared = shares(s.equation);
                    sharesOf = s.equation;
                }
                x = shared[static_cast<std::size_t>(s.a)];
                break;
            }
            out[p] = x;
        }
    }

    // Values of the incomplete variables, over their missing rows in row
    // order; deferred outcomes drawn now, from a stream of their own.
    void takeImputation(Imputation& imp) override
    {
        imp.values.clear();
        for (int v : _m.incompleteVariables) {
            const auto vi = static_cast<std::size_t>(v);
            const int own = _ownEquation[vi];
            const MlEquation& eq = _m.equations[static_cast<std::size_t>(own)];
            const std::vector<double>& original = _m.data.columns[vi];
            std::vector<double> drawn;
            if (eq.deferred) {
                const double sd = std::sqrt(_s2[static_cast<std::size_t>(own)]);
                // One draw per unit, not per row, so all rows of a cluster receive the same value
                // of a higher-level variable.
                drawn.assign(_m.units(eq.level), 0.0);
                for (std::size_t unit = 0; unit < drawn.size(); ++unit)
                    if (std::isnan(original[static_cast<std::size_t>(_m.rowOf(eq.level, unit))]))
                        drawn[unit] = fixedPart(own, unit) + randomPart(own, unit) + sd * _imputationRng.normal();
            }
            // The output is flat: variable after variable in the order of incompleteVariables, and
            // by row within each. Whoever reads it has to walk the missing cells in the same
            // order.
            for (std::size_t i = 0; i < original.size(); ++i) {
                if (!std::isnan(original[i]))
                    continue;
                double x = eq.deferred ? drawn[eq.level == 1 ? i : static_cast<std::size_t>(eq.level == 2 ? _m.cluster2[i] : _m.cluster3[i])]
                                       : _vals[vi][i];
                // The chain holds such a variable without its level-2 cluster mean, so the mean is
                // added to the value handed out.
                if (!_m.groupMeans[vi].empty())
                    x += _m.groupMeans[vi][static_cast<std::size_t>(_m.cluster2[i])];
                imp.values.push_back(x);
            }
        }
    }

private:
    // Held by reference: the model has to outlive the chain.
    const MultilevelModel& _m;
    std::vector<std::vector<double>> _vals;
    std::vector<Eigen::VectorXd> _beta;
    std::vector<double> _s2;
    std::vector<Eigen::MatrixXd> _u;     // clusters x q
    std::vector<Eigen::MatrixXd> _sigma; // q x q
    std::vector<Eigen::VectorXd> _aux;
    std::vector<Eigen::VectorXd> _v;
    std::vector<double> _tau3, _aux3;
    std::vector<std::vector<int>> _units; // units each equation uses
    std::vector<Eigen::MatrixXd> _design;
    std::vector<char> _fixedDesign;
    // Filled only for equations whose _fixedDesign is 1; the others are factored afresh in each
    // update.
    std::vector<Eigen::LLT<Eigen::MatrixXd>> _xtxChol;
    struct Shift
    {
        int component = 0;          // random effect: 0 intercept, k slope k
        int column = 0;             // fixed design column
        std::vector<int> clusterVars; // level-2 variables multiplying it
    };
    std::vector<std::vector<Shift>> _shift;
    // Equation whose outcome the variable is, or -1. Incomplete variables are looked up here
    // without a check, so each of them must be the outcome of some equation.
    std::vector<int> _ownEquation;
    std::vector<std::vector<Use>> _uses;
    std::map<int, std::vector<int>> _missing; // variable -> its missing units
};

} // namespace

bool runMultilevelMcmc(const MultilevelModel& model, const McmcOptions& options, McmcResult& result,
                       const PsrCallback& onPsr, std::string& error)
{
    // Each chain has its own parameters and its own filled-in copy of the data, while all share
    // the one constant model.
    const ChainMaker makeChain = [&](int index) -> std::unique_ptr<SamplerChain> {
        return std::make_unique<MlChain>(model, options, index);
    };
    return driveChains(model.parameters, options, makeChain, result, onPsr, error);
}

} // namespace zarvo

/*
 * Sets up the state of a clustered regression model's Markov chain and draws its normal-theory
 * blocks by Gibbs sampling. The start fills missing values, lists each equation's units and builds
 * the designs. In an iteration the coefficient step comes first: it rebuilds a stale design and
 * leaves the response and the fixed part in the state. The level-2 step reads both and adds its
 * effects to the fitted values, from which the level-3 and residual steps take their residuals.
 * Imputation changes values and marks the designs that use them as stale, so a coefficient step
 * must run before those designs are read again.
 */
#include "steps/cluster_steps.h"

#include "steps/cluster_latent.h"
#include "steps/cluster_logistic.h"
#include "steps/cluster_nominal.h"
#include "steps/cluster_nominal_imputation.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace zarvo {

namespace {

bool contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Values are stored per data row whatever the variable's level, so a cluster's value is written to
// all of its rows. Other code reads just one row of a cluster and relies on the rows agreeing. The
// level-3 branch scans the whole column.
void setValue(const Model& model, ChainState& state, int v, int level, std::size_t unit, double x)
{
    std::vector<double>& col = state.values[static_cast<std::size_t>(v)];
    if (level == 1)
        col[unit] = x;
    else if (level == 2)
        for (int r : model.rowsOf2[unit])
            col[static_cast<std::size_t>(r)] = x;
    else
        for (std::size_t r = 0; r < col.size(); ++r)
            if (model.cluster3[r] == static_cast<int>(unit))
                col[r] = x;
}

// The response of a unit: the outcome, or a probit equation's latent response.
double outcome(const Model& model, const ChainState& state, int e, std::size_t unit)
{
    const Equation& eq = model.equations[static_cast<std::size_t>(e)];
    // One row is enough for a unit of a higher level, since its rows hold the same value.
    return stateValue(state, eq.response, static_cast<std::size_t>(model.rowOf(eq.level, unit)));
}

void buildDesign(const Model& model, ChainState& state, int e)
{
    const auto ei = static_cast<std::size_t>(e);
    const Equation& eq = model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    Eigen::MatrixXd& x = state.design[ei];
    x.resize(static_cast<Eigen::Index>(units.size()), eq.columns());
    for (std::size_t k = 0; k < units.size(); ++k) {
        // Matrix row k belongs to units[k], not to unit k, because an equation may leave units
        // out. Term t goes to column t + 1, after the intercept.
        const auto row = static_cast<std::size_t>(model.rowOf(eq.level, static_cast<std::size_t>(units[k])));
        x(static_cast<Eigen::Index>(k), 0) = 1.0;
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            x(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(t) + 1) = stateTermValue(state, eq.terms[t], row);
    }
    // The design now matches the values; ClusterImputationStep sets the flag again when it changes
    // one of its variables.
    state.designStale[ei] = 0;
}

// Only the lower triangle of X'X is filled, and the self-adjoint view supplies the rest. Collinear
// columns show in info(), which the caller must check.
Eigen::LLT<Eigen::MatrixXd> factor(const Eigen::MatrixXd& x)
{
    Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(x.cols(), x.cols());
    xtx.selfadjointView<Eigen::Lower>().rankUpdate(x.transpose());
    return Eigen::LLT<Eigen::MatrixXd>(xtx.selfadjointView<Eigen::Lower>());
}

// Each unit's precision (1 / its residual variance) for an equation whose rows have
// variances of their own (a logistic equation's working variances); empty for an
// equation with one residual variance, whose sums stay unweighted.
void unitWeights(const Model& model, const ChainState& state, int e, Eigen::VectorXd& w)
{
    const auto ei = static_cast<std::size_t>(e);
    if (!rowVariances(state, e)) {
        // The empty vector is the signal the steps test with w.size() to choose the unweighted
        // formulas.
        w.resize(0);
        return;
    }
    const Equation& eq = model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    w.resize(static_cast<Eigen::Index>(units.size()));
    for (std::size_t k = 0; k < units.size(); ++k)
        w(static_cast<Eigen::Index>(k)) =
            1.0 / state.rowVariance[ei][static_cast<std::size_t>(model.rowOf(eq.level, static_cast<std::size_t>(units[k])))];
}

// IG(shape, rate): rate / Gamma(shape, 1).
double inverseGamma(Rng& rng, double shape, double rate)
{
    return rate / rng.gamma(shape);
}

// Sigma ~ IW(df, S): its inverse is Wishart(df, S^-1), drawn by the Bartlett
// decomposition.
Eigen::MatrixXd inverseWishart(Rng& rng, double df, const Eigen::MatrixXd& scale)
{
    const Eigen::Index q = scale.rows();
    // L is the factor of S^-1, so that L A A'L' below is a Wishart draw with that scale.
    const Eigen::MatrixXd l = Eigen::LLT<Eigen::MatrixXd>(scale.inverse()).matrixL();
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(q, q);
    for (Eigen::Index i = 0; i < q; ++i) {
        // The diagonal holds the root of a chi-square with df - i degrees of freedom, drawn as
        // twice a gamma of half that shape. With df = 5 and q = 2 the shapes are 2.5 and 2. The
        // degrees of freedom must exceed q - 1, or the last shape would not be positive.
        a(i, i) = std::sqrt(2.0 * rng.gamma((df - static_cast<double>(i)) / 2.0));
        for (Eigen::Index j = 0; j < i; ++j)
            a(i, j) = rng.normal();
    }
    const Eigen::MatrixXd la = l * a;
    const Eigen::MatrixXd w = la * la.transpose();
    return w.inverse();
}

// Gives -1 for a variable that is no equation's outcome. startClusterState uses the result as an
// index without a test, so incomplete variables need an equation of their own.
int ownEquation(const Model& model, int variable)
{
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        if (model.equations[e].outcome == variable)
            return static_cast<int>(e);
    return -1;
}

} // namespace

void startClusterState(const Model& model, ChainState& state, Rng& rng)
{
    const std::size_t eqs = model.equations.size();
    // The chain works on its own copy. Which values are missing is still read from model.data,
    // because the copy no longer shows it once filled.
    state.values = model.values;
    state.beta.resize(eqs);
    state.sigma2.assign(eqs, 1.0);
    state.u.resize(eqs);
    state.sigma.resize(eqs);
    state.aux.resize(eqs);
    state.v.resize(eqs);
    state.tau3.assign(eqs, 1.0);
    state.aux3.assign(eqs, 1.0);
    state.units.assign(eqs, {});
    state.design.resize(eqs);
    state.designStale.assign(eqs, 0);
    state.rowVariance.resize(eqs);
    state.response.resize(eqs);
    state.fitted.resize(eqs);
    state.cross.resize(eqs);
    state.crossCurrent.assign(eqs, 0);
    for (int v : model.incompleteVariables) {
        const auto vi = static_cast<std::size_t>(v);
        const Equation& own = model.equations[static_cast<std::size_t>(ownEquation(model, v))];
        // No starting values are drawn here for such an outcome; its units with a missing outcome
        // are also left out of the unit list below.
        if (own.deferredRows)
            continue;
        double sum = 0.0, squares = 0.0;
        std::size_t k = 0;
        // The sums run over data rows, so a cluster-level value counts once per row of its
        // cluster. They only set starting values.
        for (double x : model.data.columns[vi])
            if (!std::isnan(x)) {
                sum += x;
                squares += x * x;
                ++k;
            }
        const double mean = k ? sum / static_cast<double>(k) : 0.0;
        // The floor keeps rounding from giving a negative variance when the values are equal.
        // Observed values 1, 2, 3 give 14/3 - 4 = 0.667 and a deviation of 0.816; a single value
        // gives 1.
        const double sd = k > 1 ? std::sqrt(std::max(1e-12, squares / static_cast<double>(k) - mean * mean)) : 1.0;
        const int level = model.level[vi];
        for (std::size_t unit = 0; unit < model.units(level); ++unit) {
            const auto row = static_cast<std::size_t>(model.rowOf(level, unit));
            if (!std::isnan(model.data.columns[vi][row]))
                continue;
            double x = mean + sd * rng.normal();
            if (model.isCategorical(v)) { // the nearest category
                const std::vector<double>& levels = model.categorical[vi].levels;
                // With levels 0, 1, 2 a draw of 1.3 becomes 1. A tie goes to the category listed
                // first.
                x = *std::min_element(levels.begin(), levels.end(),
                                      [x](double a, double b) { return std::abs(a - x) < std::abs(b - x); });
            }
            setValue(model, state, v, level, unit, x);
        }
        setNominalDummies(model, state, v);
    }
    // A second loop, because buildDesign reads the values of predictors that the first one fills
    // in.
    for (std::size_t e = 0; e < eqs; ++e) {
        const Equation& eq = model.equations[e];
        const auto y = static_cast<std::size_t>(eq.outcome);
        // Leaves out units with a missing outcome where rows are deferred, and units without a
        // previous occasion where rows are lagged. ClusterImputationStep applies the same two
        // exclusions to its sums, and the two places must agree.
        for (std::size_t unit = 0; unit < model.units(eq.level); ++unit)
            if ((!eq.deferredRows || !std::isnan(model.data.columns[y][static_cast<std::size_t>(model.rowOf(eq.level, unit))]))
                && !(eq.laggedRows && withoutPrevious(model.occasions, unit)))
                state.units[e].push_back(static_cast<int>(unit));
        state.beta[e] = Eigen::VectorXd::Zero(eq.columns());
        // Starting deviations are a tenth of the prior scales, and random-effect variances a
        // quarter of the resulting square. A scale of 20 gives a deviation of 2, a residual
        // variance of 4 and a level-3 variance of 1.
        const double sdY = eq.scaleL3 / 10.0;
        state.sigma2[e] = sdY * sdY;
        const int q = eq.q();
        state.u[e] = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(model.clusters2), q);
        state.sigma[e] = Eigen::MatrixXd::Identity(q, q);
        state.aux[e] = Eigen::VectorXd::Ones(q);
        for (int k = 0; k < q; ++k) {
            const double sd = eq.scaleL2[static_cast<std::size_t>(k)] / 10.0;
            state.sigma[e](k, k) = sd * sd / 4.0;
        }
        state.v[e] = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(model.clusters3));
        state.tau3[e] = sdY * sdY / 4.0;
        buildDesign(model, state, static_cast<int>(e));
    }
    startLatentResponses(model, state);
    startWorkingResponses(model, state);
    startNominalScores(model, state);
}

ClusterCoefficientsStep::ClusterCoefficientsStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
    // If no term rests on an incomplete variable, looked up through model.source, the design stays
    // the same over the chain and its factor can be computed once.
    for (const Term& t : model.equations[static_cast<std::size_t>(equation)].terms)
        for (int v : t.vars)
            _fixedDesign = _fixedDesign && !contains(model.incompleteVariables, model.source[static_cast<std::size_t>(v)]);
}

bool ClusterCoefficientsStep::update(ChainState& state, Rng& rng, std::string& error)
{
    const int e = _equation;
    const auto ei = static_cast<std::size_t>(e);
    const Equation& eq = _model.equations[ei];
    // Must come before the design is used, since an imputation may have changed its values after
    // the last build.
    if (state.designStale[ei])
        buildDesign(_model, state, e);
    const std::vector<int>& units = state.units[ei];
    const Eigen::MatrixXd& x = state.design[ei];
    const auto count = static_cast<Eigen::Index>(units.size());
    // A reference into the state: the random-effect and residual steps reuse this response instead
    // of collecting it again.
    Eigen::VectorXd& y = state.response[ei];
    y.resize(count);
    Eigen::VectorXd random(count);
    for (Eigen::Index k = 0; k < count; ++k) {
        const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
        y(k) = outcome(_model, state, e, unit);
        // Subtracted from the response below, so the coefficients are drawn given the current
        // random effects.
        random(k) = clusterRandomPart(_model, state, e, unit);
    }
    Eigen::VectorXd w;
    unitWeights(_model, state, e, w);
    Eigen::LLT<Eigen::MatrixXd> fresh;
    if (w.size()) {
        // Weighted least squares: X'WX changes with the weights at every iteration.
        const Eigen::MatrixXd wx = w.cwiseSqrt().asDiagonal() * x;
        // The rows were scaled by the square roots of their precisions, so this is the factor of
        // X'WX.
        fresh = factor(wx);
    } else if (!_fixedDesign)
        fresh = factor(x);
    else if (!_factorised) {
        _llt = factor(x);
        _factorised = true;
    }
    // The kept factor serves only a constant design without weights. With weights, X'WX has just
    // been computed even if X is constant.
    const Eigen::LLT<Eigen::MatrixXd>& llt = _fixedDesign && !w.size() ? _llt : fresh;
    // Besides a failed factorisation, as many coefficients as units or more is refused, so at
    // least one more unit than columns is needed.
    if (llt.info() != Eigen::Success || count <= eq.columns()) {
        error = "the fixed effects of the equation for \"" + _model.data.names[static_cast<std::size_t>(eq.outcome)]
                + "\" cannot be estimated: its predictors are collinear or there are too few rows.";
        return false;
    }
    const Eigen::VectorXd xtr = w.size() ? Eigen::VectorXd(x.transpose() * (w.asDiagonal() * (y - random)))
                                         : Eigen::VectorXd(x.transpose() * (y - random));
    Eigen::VectorXd z(eq.columns());
    for (Eigen::Index k = 0; k < z.size(); ++k)
        z(k) = rng.normal();
    // With weights the factor already holds the precision and the noise needs no scaling.
    // Otherwise the residual variance cancels from the mean but not from the noise: X'X = 4 and a
    // variance of 9 give a deviation of 3 / 2 = 1.5.
    if (w.size())
        state.beta[ei] = llt.solve(xtr) + llt.matrixU().solve(z);
    else
        state.beta[ei] = llt.solve(xtr) + std::sqrt(state.sigma2[ei]) * llt.matrixU().solve(z);
    // Holds the fixed part alone at this point, which is what RandomEffects2Step subtracts from
    // the response.
    state.fitted[ei].noalias() = x * state.beta[ei];
    return true;
}

RandomEffects2Step::RandomEffects2Step(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
    // Fixed columns that act on a cluster as one of its random effects does: the
    // intercept and level-2 terms for the random intercept, a slope's own term and its
    // cross-level products.
    const Equation& eq = model.equations[static_cast<std::size_t>(equation)];
    // A fixed coefficient, a tied one and the one it is tied to must not move alone.
    auto free = [&](std::size_t c) {
        if (!eq.constrained())
            return true;
        // A coefficient is excluded when it has a fixed value, when it is tied to another and when
        // another is tied to it, for a shift of it alone would break the constraint.
        bool free = std::isnan(eq.fixedValue[c]) && eq.tiedTo[c].first < 0;
        for (const auto& [te, tc] : eq.tiedTo)
            free = free && !(te == equation && tc == static_cast<int>(c));
        return free;
    };
    for (int k = 0; k < eq.q(); ++k) {
        // For the random intercept, -1 matches no variable, so own stays 0 and only terms made
        // wholly of cluster-level variables qualify.
        const int slopeVar = k == 0 ? -1 : eq.terms[static_cast<std::size_t>(eq.slopes[static_cast<std::size_t>(k - 1)])].vars[0];
        if (k == 0 && free(0))
            _shifts.push_back({0, 0, {}});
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
            // With a random slope of x and a level-2 variable w, the intercept takes the term w,
            // and the slope takes x and x*w. The term x*x has own = 2 and is not taken: its effect
            // is not constant per cluster along x.
            if (clusterLevel && own == (k == 0 ? 0 : 1) && free(t + 1))
                _shifts.push_back(shift);
        }
    }
}

bool RandomEffects2Step::update(ChainState& state, Rng& rng, std::string&)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    const Eigen::MatrixXd& x = state.design[ei];
    const auto count = static_cast<Eigen::Index>(units.size());
    // On entry this is the fixed part from the coefficient step; on return it also contains the
    // level-2 effects.
    Eigen::VectorXd& fixed = state.fitted[ei];
    const Eigen::VectorXd& y = state.response[ei];
    const int q = eq.q();
    const std::size_t clusters = _model.clusters2;
    // Per cluster: Z'Z (lower triangle, q x q) and Z'r, summed by hand: q is tiny, and
    // Eigen's general kernels cost more than the sums.
    const auto qs = static_cast<std::size_t>(q);
    // Flat arrays, where entry (a, b) of cluster j lies at j*q*q + a*q + b. With q = 2, cluster 3
    // and entry (1, 0) that is 12 + 2 = 14.
    std::vector<double> ztzSums(clusters * qs * qs, 0.0), ztrSums(clusters * qs, 0.0);
    std::vector<double> zrow(qs);
    Eigen::VectorXd w; // per-unit precisions, when the rows have variances of their own
    unitWeights(_model, state, _equation, w);
    // The weighted and the plain sums compiled apart: the plain ones stay as fast as
    // they were.
    auto sums = [&](auto weighted) {
        for (Eigen::Index k = 0; k < count; ++k) {
            const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
            const auto j = static_cast<std::size_t>(_model.cluster2[unit]);
            zrow[0] = 1.0;
            for (std::size_t s = 1; s < qs; ++s)
                zrow[s] = x(k, eq.slopes[s - 1] + 1);
            // The level-3 effect is taken off as well, since the level-2 effects are drawn given
            // it.
            const double r = y(k) - fixed(k) - (eq.randomL3 ? state.v[ei](_model.cluster3[unit]) : 0.0);
            double* zz = ztzSums.data() + j * qs * qs;
            double* zr = ztrSums.data() + j * qs;
            if constexpr (decltype(weighted)::value) {
                const double wk = w(k);
                for (std::size_t a = 0; a < qs; ++a) {
                    zr[a] += wk * zrow[a] * r;
                    for (std::size_t b = 0; b <= a; ++b)
                        zz[a * qs + b] += wk * zrow[a] * zrow[b];
                }
            } else {
                for (std::size_t a = 0; a < qs; ++a) {
                    zr[a] += zrow[a] * r;
                    for (std::size_t b = 0; b <= a; ++b)
                        zz[a * qs + b] += zrow[a] * zrow[b];
                }
            }
        }
    };
    if (w.size())
        sums(std::true_type{});
    else
        sums(std::false_type{});
    const double s2 = w.size() ? 1.0 : state.sigma2[ei]; // weighted sums hold the variances already
    const Eigen::MatrixXd sigmaInv = state.sigma[ei].inverse();
    Eigen::VectorXd zq(q);
    Eigen::MatrixXd precision(q, q);
    Eigen::VectorXd ztr(q);
    for (std::size_t j = 0; j < clusters; ++j) {
        for (int a = 0; a < q; ++a) {
            ztr(a) = ztrSums[j * qs + static_cast<std::size_t>(a)];
            // Only the lower triangle was summed, so both halves of the matrix are set from it.
            for (int b = 0; b <= a; ++b)
                precision(a, b) = precision(b, a) =
                    ztzSums[j * qs * qs + static_cast<std::size_t>(a) * qs + static_cast<std::size_t>(b)] / s2
                    + sigmaInv(a, b);
        }
        // The posterior precision is Z'Z / s2 + Sigma^-1. With q = 1, four units, a residual sum
        // of 8, s2 = 2 and Sigma = 1, it is 2 + 1 = 3 and the mean 4 / 3. A cluster without units
        // has zero sums and is drawn from its prior.
        const Eigen::LLT<Eigen::MatrixXd> pl(precision);
        for (int k = 0; k < q; ++k)
            zq(k) = rng.normal();
        state.u[ei].row(static_cast<Eigen::Index>(j)) = (pl.solve(ztr / s2) + pl.matrixU().solve(zq)).transpose();
    }
    // Moves beta as well as the effects, so the predictions below are rebuilt from both instead of
    // being added to the old fixed part.
    shiftToFixedEffects(state, rng);
    // Each unit's prediction without its level-3 intercept.
    fixed.noalias() = x * state.beta[ei];
    for (Eigen::Index k = 0; k < count; ++k) {
        const auto unit = static_cast<std::size_t>(units[static_cast<std::size_t>(k)]);
        const auto j = static_cast<Eigen::Index>(_model.cluster2[unit]);
        double p = state.u[ei](j, 0);
        for (std::size_t s = 0; s < eq.slopes.size(); ++s)
            p += state.u[ei](j, static_cast<Eigen::Index>(s) + 1) * x(k, eq.slopes[s] + 1);
        fixed(k) += p;
    }
    return true;
}

// Moves the means of the random effects into the fixed effects that act alike:
// beta += d and u_j -= D_j d leave every row's prediction as it is, so only the random
// effects' normal prior and the flat prior of beta weigh d, a generalised
// least-squares draw over the clusters. Without it, the intercept and the level-2
// coefficients mix slowly when clusters are large (they trade off against the cluster
// means).
void RandomEffects2Step::shiftToFixedEffects(ChainState& state, Rng& rng)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const std::vector<Shift>& shifts = _shifts;
    const auto m = static_cast<Eigen::Index>(shifts.size());
    const int q = _model.equations[ei].q();
    const Eigen::MatrixXd sigmaInv = state.sigma[ei].inverse();
    Eigen::MatrixXd precision = Eigen::MatrixXd::Zero(m, m);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(m);
    Eigen::MatrixXd d = Eigen::MatrixXd::Zero(q, m);
    // Fills D_j, whose entry for a shift is the product of its cluster-level variables, or 1 if it
    // has none. Repeated calls overwrite the same places and the others stay zero, so one matrix
    // serves all clusters.
    auto fill = [&](std::size_t j) {
        for (Eigen::Index c = 0; c < m; ++c) {
            const Shift& sh = shifts[static_cast<std::size_t>(c)];
            double z = 1.0;
            for (int v : sh.clusterVars)
                z *= stateValue(state, v, static_cast<std::size_t>(_model.firstRow2[j]));
            d(sh.component, c) = z;
        }
    };
    // Sums D_j' Sigma^-1 D_j and D_j' Sigma^-1 u_j. With the intercept as the only shift and q = 1
    // this gives J / Sigma and the sum of u over Sigma, hence a draw around the mean of u with
    // variance Sigma / J.
    for (std::size_t j = 0; j < _model.clusters2; ++j) {
        fill(j);
        const Eigen::MatrixXd dts = d.transpose() * sigmaInv;
        precision.noalias() += dts * d;
        b.noalias() += dts * state.u[ei].row(static_cast<Eigen::Index>(j)).transpose();
    }
    const Eigen::LLT<Eigen::MatrixXd> llt(precision);
    if (llt.info() != Eigen::Success)
        return; // level-2 terms collinear across the clusters: leave the draw as it is
    Eigen::VectorXd z(m);
    for (Eigen::Index k = 0; k < m; ++k)
        z(k) = rng.normal();
    const Eigen::VectorXd delta = llt.solve(b) + llt.matrixU().solve(z);
    for (Eigen::Index c = 0; c < m; ++c)
        state.beta[ei](shifts[static_cast<std::size_t>(c)].column) += delta(c);
    // D_j has to be filled again, as it still holds the last cluster. For an intercept and a
    // level-2 term with value 3, a delta of (0.5, 0.2) lowers u_j by 0.5 + 0.6 = 1.1, which the
    // coefficients have gained.
    for (std::size_t j = 0; j < _model.clusters2; ++j) {
        fill(j);
        state.u[ei].row(static_cast<Eigen::Index>(j)) -= (d * delta).transpose();
    }
}

Covariance2Step::Covariance2Step(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
}

bool Covariance2Step::update(ChainState& state, Rng& rng, std::string&)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const double nu = kHuangWandNu;
    const int q = eq.q();
    // The cross-product of the effects about zero, not about their mean, because their prior mean
    // is zero.
    Eigen::MatrixXd scale = state.u[ei].transpose() * state.u[ei];
    // The prior enters through the diagonal only, with the auxiliary variables of the previous
    // iteration, which start at one.
    for (int k = 0; k < q; ++k)
        scale(k, k) += 2.0 * nu / state.aux[ei](k);
    // The prior contributes nu + q - 1 degrees of freedom and each cluster one more, so the gamma
    // shapes stay positive for a positive nu however few the clusters.
    state.sigma[ei] = inverseWishart(rng, nu + q - 1 + static_cast<double>(_model.clusters2), scale);
    // The auxiliary variables are drawn given the covariance just drawn, so this inverse cannot be
    // taken before it. Each depends on its own diagonal entry and on the prior scale of that
    // effect.
    const Eigen::MatrixXd inv = state.sigma[ei].inverse();
    for (int k = 0; k < q; ++k) {
        const double a = eq.scaleL2[static_cast<std::size_t>(k)];
        state.aux[ei](k) = inverseGamma(rng, (nu + q) / 2.0, nu * inv(k, k) + 1.0 / (a * a));
    }
    return true;
}

RandomEffects3Step::RandomEffects3Step(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
}

bool RandomEffects3Step::update(ChainState& state, Rng& rng, std::string&)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const double nu = kHuangWandNu;
    const std::vector<int>& units = state.units[ei];
    // Contains the fixed part and any level-2 effects but not the level-3 intercept, so the
    // residual below is what that intercept has to explain.
    const Eigen::VectorXd& known = state.fitted[ei];
    const Eigen::VectorXd& y = state.response[ei];
    const std::size_t clusters = _model.clusters3;
    std::vector<double> sum(clusters, 0.0), n(clusters, 0.0);
    Eigen::VectorXd w; // per-unit precisions, when the rows have variances of their own
    unitWeights(_model, state, _equation, w);
    for (std::size_t k = 0; k < units.size(); ++k) {
        const auto unit = static_cast<std::size_t>(units[k]);
        const auto c = static_cast<std::size_t>(cluster3Of(_model, eq, unit));
        const double r = y(static_cast<Eigen::Index>(k)) - known(static_cast<Eigen::Index>(k));
        if (w.size()) {
            sum[c] += w(static_cast<Eigen::Index>(k)) * r;
            n[c] += w(static_cast<Eigen::Index>(k));
        } else {
            sum[c] += r;
            n[c] += 1.0;
        }
    }
    const double s2 = w.size() ? 1.0 : state.sigma2[ei];
    double squares = 0.0;
    for (std::size_t c = 0; c < clusters; ++c) {
        // A cluster with 4 units, a residual sum of 6, s2 = 2 and tau3 = 1 has precision 2 + 1 = 3
        // and mean 6 / 2 / 3 = 1. Without units the precision is 1 / tau3 and the draw comes from
        // the prior.
        const double precision = n[c] / s2 + 1.0 / state.tau3[ei];
        const double draw = sum[c] / s2 / precision + rng.normal() / std::sqrt(precision);
        state.v[ei](static_cast<Eigen::Index>(c)) = draw;
        squares += draw * draw;
    }
    // Uses the intercepts just drawn and the previous auxiliary value; the line after it needs the
    // new variance, so the order must stay.
    state.tau3[ei] = inverseGamma(rng, (nu + static_cast<double>(clusters)) / 2.0, nu / state.aux3[ei] + squares / 2.0);
    state.aux3[ei] = inverseGamma(rng, (nu + 1.0) / 2.0, nu / state.tau3[ei] + 1.0 / (eq.scaleL3 * eq.scaleL3));
    return true;
}

ClusterResidualStep::ClusterResidualStep(const Model& model, int equation)
    : _model(model)
    , _equation(equation)
{
}

bool ClusterResidualStep::update(ChainState& state, Rng& rng, std::string&)
{
    const auto ei = static_cast<std::size_t>(_equation);
    const Equation& eq = _model.equations[ei];
    const std::vector<int>& units = state.units[ei];
    const Eigen::VectorXd& known = state.fitted[ei];
    const Eigen::VectorXd& y = state.response[ei];
    double ssr = 0.0;
    for (std::size_t k = 0; k < units.size(); ++k) {
        const auto unit = static_cast<std::size_t>(units[k]);
        double r = y(static_cast<Eigen::Index>(k)) - known(static_cast<Eigen::Index>(k));
        // The fitted values leave out the level-3 intercept, so it has to be removed here.
        if (eq.randomL3)
            r -= state.v[ei](cluster3Of(_model, eq, unit));
        ssr += r * r;
    }
    // The prior proportional to 1 / sigma2 adds nothing to either parameter. With 100 units and a
    // sum of squares of 400 the draw is IG(50, 200), whose mean is 200 / 49 = 4.08.
    state.sigma2[ei] = inverseGamma(rng, static_cast<double>(units.size()) / 2.0, ssr / 2.0);
    return true;
}

ClusterImputationStep::ClusterImputationStep(const Model& model, int variable)
    : _model(model)
    , _variable(variable)
    , _own(ownEquation(model, variable))
    , _level(model.level[static_cast<std::size_t>(variable)])
{
    // Collects once which equations have the variable among their predictors, so that an update
    // visits only those.
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        for (std::size_t t = 0; t < eq.terms.size(); ++t)
            for (int v : eq.terms[t].vars) {
                if (v != variable)
                    continue;
                // Equations are visited in order, so comparing with the last entry is enough to
                // keep one entry per equation.
                if (_uses.empty() || _uses.back().equation != static_cast<int>(e)) {
                    _uses.emplace_back();
                    _uses.back().equation = static_cast<int>(e);
                }
                Use& use = _uses.back();
                use.terms.push_back(static_cast<int>(t));
                // Remembers the place among the random slopes, because the variable's effect then
                // differs between clusters and includes the random part.
                for (std::size_t s = 0; s < eq.slopes.size(); ++s)
                    if (eq.slopes[s] == static_cast<int>(t))
                        use.slope = static_cast<int>(s);
            }
        if (!_uses.empty() && _uses.back().equation == static_cast<int>(e))
            _changingDesigns.push_back(static_cast<int>(e));
    }
    const auto vi = static_cast<std::size_t>(variable);
    // The list comes from the original data and stays valid for the chain, though the state's
    // values are filled in.
    for (std::size_t unit = 0; unit < model.units(_level); ++unit)
        if (std::isnan(model.data.columns[vi][static_cast<std::size_t>(model.rowOf(_level, unit))]))
            _missing.push_back(static_cast<int>(unit));
    // Row lists are needed only for a level-3 variable; level-2 clusters have theirs in the model.
    if (_level == 3) {
        _rowsOf3.resize(model.clusters3);
        for (std::size_t r = 0; r < model.data.rows(); ++r)
            _rowsOf3[static_cast<std::size_t>(model.cluster3[r])].push_back(static_cast<int>(r));
    }
}

bool ClusterImputationStep::update(ChainState& state, Rng& rng, std::string&)
{
    const int v = _variable;
    const int own = _own;
    const int level = _level;
    // A drawn value is written before the next unit is handled, so later draws are conditioned on
    // it.
    for (int unit : _missing) {
        const auto u = static_cast<std::size_t>(unit);
        const double s2 = state.sigma2[static_cast<std::size_t>(own)];
        double precision = 1.0 / s2;
        // The variable's own equation acts as a normal prior for the missing value: its
        // prediction, weighted by its precision. The equations that use the variable then add
        // their likelihoods.
        double numerator = (clusterFixedPart(_model, state, own, u) + clusterRandomPart(_model, state, own, u)) / s2;
        for (const Use& use : _uses) {
            const Equation& eq = _model.equations[static_cast<std::size_t>(use.equation)];
            const double s2Use = state.sigma2[static_cast<std::size_t>(use.equation)];
            // Rows with variances of their own (a logistic equation's working variances)
            // compiled apart from the plain ones, which stay as fast as they were.
            auto add = [&](std::size_t r, auto ownVariances) {
                // A row whose deferred outcome is missing is not among the equation's units and
                // carries no information on the predictor.
                if (eq.deferredRows && std::isnan(_model.data.columns[static_cast<std::size_t>(eq.outcome)][r]))
                    return;
                if (eq.laggedRows && withoutPrevious(_model.occasions, r)) // conditioned on (TIMEID)
                    return;
                double s2e = s2Use;
                if constexpr (decltype(ownVariances)::value)
                    s2e = state.rowVariance[static_cast<std::size_t>(use.equation)][r];
                // The coefficient of v in this row, and the residual without v.
                const double x0 = stateValue(state, v, r);
                // Sums the variable's coefficient over its terms. With terms v and v*w,
                // coefficients 0.5 and 0.2 and w = 3, it is 0.5 + 0.6 = 1.1.
                double c = 0.0;
                for (int term : use.terms) {
                    double ct = state.beta[static_cast<std::size_t>(use.equation)](term + 1);
                    for (int w : eq.terms[static_cast<std::size_t>(term)].vars)
                        if (w != v)
                            ct *= stateValue(state, w, r);
                    c += ct;
                }
                // Component 0 of the random effects is the intercept, so slope s is component s +
                // 1.
                if (use.slope >= 0)
                    c += state.u[static_cast<std::size_t>(use.equation)](_model.cluster2[r], use.slope + 1);
                // The helpers below expect a unit of the equation's own level, so the data row is
                // translated first.
                const std::size_t unitOfEq = eq.level == 1   ? r
                                             : eq.level == 2 ? static_cast<std::size_t>(_model.cluster2[r])
                                                             : static_cast<std::size_t>(_model.cluster3[r]);
                // The current value's share is added back after the full prediction is subtracted.
                // With an outcome of 10, a prediction of 7, c = 1.5 and x0 = 2, the rest is 6,
                // which points to a value of 6 / 1.5 = 4.
                const double rest = outcome(_model, state, use.equation, unitOfEq)
                                    - clusterFixedPart(_model, state, use.equation, unitOfEq)
                                    - clusterRandomPart(_model, state, use.equation, unitOfEq) + c * x0;
                precision += c * c / s2e;
                numerator += c * rest / s2e;
            };
            auto visit = [&](auto ownVariances) {
                // At equal levels the value enters through one unit only. A higher-level value
                // enters through all units below it, and their contributions are summed.
                if (eq.level == level) {
                    add(static_cast<std::size_t>(_model.rowOf(level, u)), ownVariances);
                } else if (level == 2) { // a level-2 value in a level-1 regression: every row of its cluster
                    for (int r : _model.rowsOf2[u])
                        add(static_cast<std::size_t>(r), ownVariances);
                } else { // a level-3 value: every row, or every level-2 cluster, of its cluster
                    // For a level-2 equation only the first row of a level-2 cluster passes the
                    // test; otherwise a cluster of 20 rows would count 20 times.
                    for (int r : _rowsOf3[u])
                        if (eq.level == 1
                            || _model.firstRow2[static_cast<std::size_t>(_model.cluster2[static_cast<std::size_t>(r)])] == r)
                            add(static_cast<std::size_t>(r), ownVariances);
                }
            };
            if (rowVariances(state, use.equation))
                visit(std::true_type{});
            else
                visit(std::false_type{});
        }
        // An own prediction of 2 with variance 1 and one row with c = 1.5, rest 6 and variance 1
        // give a precision of 1 + 2.25 = 3.25 and a numerator of 2 + 9 = 11, so the mean is 3.38.
        const double mean = numerator / precision;
        const double x = mean + rng.normal() / std::sqrt(precision);
        // Uses the prepared row lists, which spares the scan of the whole column that setValue
        // makes for level 3.
        if (level == 3)
            for (int r : _rowsOf3[u])
                state.values[static_cast<std::size_t>(v)][static_cast<std::size_t>(r)] = x;
        else
            setValue(_model, state, v, level, u, x);
    }
    // The designs are not rebuilt here; ClusterCoefficientsStep does that when it next runs.
    // RandomEffects2Step reads the design without testing the flag and depends on that having
    // happened.
    for (int e : _changingDesigns)
        state.designStale[static_cast<std::size_t>(e)] = 1;
    return true;
}

} // namespace zarvo

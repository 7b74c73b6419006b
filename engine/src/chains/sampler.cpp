/*
 * Runs a model's Markov chains and turns their states into recorded parameters, imputations and
 * convergence figures. runMcmc() prepares the equations' data and gives driveChains() a maker of
 * Chain objects, or passes the model to runTwoLevelFcs(). In a Chain, step() sends one shared
 * state through a list of conditionals in order, and record() and takeImputation() read the state
 * it leaves, so they belong after a step. Predictor moments that do not change between iterations
 * are cached in the chain. The functions on McmcOptions work out how long a chain must run to
 * yield the imputations asked for.
 */
#include "chains/sampler.h"

#include "chains/chain_driver.h"
#include "chains/fcs2_chain.h"
#include "model/random_effects.h"
#include "steps/categorical.h"
#include "steps/cluster_mnar.h"
#include "steps/cluster_steps.h"
#include "steps/conditionals.h"
#include "steps/counts.h"
#include "steps/latent_moments.h"
#include "steps/registry.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace zarvo {

// Draws lie iteration by iteration, so one parameter's values are `parameters` apart: with 5
// parameters, parameter 2 from iteration 3 starts at 3 * 5 + 2 = 17 and steps by 5. `first` counts
// from 0 and `last` is exclusive; a reversed range gives a count of 0. The series points into the
// chain's store, which must stay in place while it is read.
Series McmcResult::series(int chain, std::size_t parameter, int first, int last) const
{
    Series s;
    const DrawStore& d = draws[static_cast<std::size_t>(chain)];
    s.data = d.data() + static_cast<std::size_t>(first) * parameters + parameter;
    s.count = static_cast<std::size_t>(std::max(0, last - first));
    s.stride = parameters;
    return s;
}

// The store begins with the burn-in draws, so the sampled ones start at index `burn`.
Series McmcResult::sampled(int chain, std::size_t parameter) const
{
    return series(chain, parameter, burn, burn + iterations);
}

// Compares the chains over the later half of their iterations and keeps the parameter with the
// highest value. After 101 iterations half is 50, `from` is 52 counted from 1, and the series
// cover indices 51 to 100. With one chain, or fewer than two draws in the half, the check comes
// back without a parameter.
PsrCheck burnInPsr(const McmcResult& result, int iterationsSoFar)
{
    PsrCheck check;
    check.iteration = iterationsSoFar;
    const int half = iterationsSoFar / 2;
    check.from = iterationsSoFar - half + 1;
    if (half < 2 || result.chains < 2)
        return check;
    std::vector<Series> chains(static_cast<std::size_t>(result.chains));
    for (std::size_t p = 0; p < result.parameters; ++p) {
        for (int c = 0; c < result.chains; ++c)
            chains[static_cast<std::size_t>(c)] = result.series(c, p, iterationsSoFar - half, iterationsSoFar);
        const double r = psr(chains);
        // A NaN taken as the first highest value would stay there, since no later r compares
        // greater than NaN.
        if (std::isnan(r))
            continue;
        if (check.parameter < 0 || r > check.highest) {
            check.highest = r;
            check.parameter = static_cast<int>(p);
        }
    }
    return check;
}

namespace {

// A standard logistic variate: a logistic outcome's latent response less its mean.
double logisticNoise(Rng& rng)
{
    // Inverts the logistic distribution function: u = 0.5 gives 0 and u = 0.9 gives log 9, about
    // 2.2.
    const double u = rng.uniform();
    return std::log(u / (1.0 - u));
}

// One chain: its state and its list of conditionals.
class Chain final : public SamplerChain
{
public:
    // Builds the starting state first and the steps last. A model with clusters gets its state
    // from startClusterState() and returns early, so the rest is for models without clusters. A
    // failure of makeSteps() cannot be returned from here: its message stays in _stepError and
    // step() reports it.
    Chain(const Model& model, const std::vector<EquationData>& data, const McmcOptions& options, int index)
        : SamplerChain(options, index)
        , _model(model)
        , _check(model)
        // A stream of its own, so that the check never changes the chain's draws.
        , _checkRng(Rng::chainSeed(options.seed, index + 8192))
        , _burn(options.burn)
    {
        if (model.clustered()) {
            if (options.randomEffects) {
                _effectColumns = randomEffectColumns(model);
                // Room for the whole run after burn-in, the only part record() appends, so that
                // the store need not grow while sampling.
                _effectDraws.reserve(static_cast<std::size_t>(iterationsToRun(options))
                                     * randomEffectValues(_effectColumns));
            }
            startClusterState(model, _state, _rng);
            startCounts(model, _state);
            const std::vector<double> scales(model.data.names.size(), 1.0);
            const StepContext context{model, data, scales, options.acceptanceTarget, options.tuningBatch};
            if (!makeSteps(context, _steps, _stepError))
                _steps.clear();
            return;
        }
        const std::size_t eqs = model.equations.size();
        _state.values = model.values;
        _state.beta.resize(eqs);
        _state.sigma2.assign(eqs, 1.0);
        _state.xtx.resize(eqs);
        // Marked as changed so that the first explainedVariances() computes the covariances
        // instead of reading empty ones.
        _state.xtxChanged.assign(eqs, 1);
        _state.thresholds.resize(eqs);
        _state.rowVariance.resize(eqs);
        for (std::size_t e = 0; e < eqs; ++e)
            _state.beta[e] = Eigen::VectorXd::Zero(model.equations[e].columns());
        startCounts(model, _state);

        // Dispersed starting values: each chain shifts its starting
        // imputations of a variable by its own normal draw (in observed
        // standard deviations) around the observed mean. Categorical
        // variables start at categories drawn uniformly.
        std::vector<double> scales(model.data.names.size(), 1.0);
        for (int v : model.incompleteVariables) {
            if (model.deferred(v))
                continue; // stays missing until an imputation is taken
            const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(v)];
            if (model.isCategorical(v)) {
                const int k = model.categorical[static_cast<std::size_t>(v)].count();
                // The uniform draw is cut to a category number: with k = 3, a draw of 0.7 gives
                // 2.1 and so category 2. The min() keeps the number in range should the product
                // reach k.
                for (std::size_t i = 0; i < col.size(); ++i)
                    if (std::isnan(col[i]))
                        setCategory(model, _state.values, v, static_cast<int>(i),
                                    std::min(k - 1, static_cast<int>(_rng.uniform() * k)));
                continue;
            }
            double sum = 0.0;
            std::size_t k = 0;
            for (double x : col)
                if (!std::isnan(x)) {
                    sum += x;
                    ++k;
                }
            const double m = k > 0 ? sum / static_cast<double>(k) : 0.0; // a latent variable: none observed
            double sq = 0.0; // about the mean: stable for data far from zero
            for (double x : col)
                if (!std::isnan(x))
                    sq += (x - m) * (x - m);
            const double sd = k > 1 ? std::sqrt(sq / static_cast<double>(k - 1)) : 1.0;
            // A column whose observed values are all equal has sd 0; scale 1 still lets its
            // starting values spread. A column with fewer than two observed values also gets 1.
            scales[static_cast<std::size_t>(v)] = sd > 0.0 ? sd : 1.0;
            // Drawn once per variable, outside the loop over rows, so the chain's whole set of
            // starts moves together. With mean 50, scale 10, shift 0.5 and a row's own draw of
            // -1.2, that row starts at 50 + 10 * (-0.7) = 43.
            const double shift = _rng.normal();
            for (double& x : _state.values[static_cast<std::size_t>(v)])
                if (std::isnan(x))
                    x = m + scales[static_cast<std::size_t>(v)] * (shift + _rng.normal());
            // Normal starts may be negative or fractional, so a count variable goes on to
            // startMissingCounts(). The size test comes first because `counts` may be shorter than
            // the list of variables.
            if (static_cast<std::size_t>(v) < model.counts.size() && model.counts[static_cast<std::size_t>(v)] != NotCount)
                startMissingCounts(model, v, _state);
        }
        // Made after the loop, when `scales` holds the observed standard deviations; deferred and
        // categorical variables keep 1.
        const StepContext context{model, data, scales, options.acceptanceTarget, options.tuningBatch};
        if (!makeSteps(context, _steps, _stepError))
            _steps.clear();
    }

    // One iteration. The iteration number and the burn-in flag are set before the steps run, and
    // record() and patternAverageShift() read them afterwards. On failure the state may be partly
    // updated, and `error` holds the reason.
    bool step(int iteration, bool burnIn, std::string& error) override
    {
        if (!_stepError.empty()) {
            error = _stepError;
            return false;
        }
        _state.iteration = iteration;
        _state.burnIn = burnIn;
        // The order of the list matters: a step conditions on what the steps before it have just
        // drawn.
        for (auto& step : _steps)
            if (!step->update(_state, _rng, error))
                return false;
        // Runs only after the last step, on a completed state. With a burn-in of 500, iteration
        // 510 is compared and 511 is not.
        if (!burnIn && !_check.empty() && (iteration - _burn) % kPredictiveCheckEvery == 0)
            _check.update(_state, _checkRng, _checkTally);
        return true;
    }

    PredictiveCheckTally predictiveCheck() const override { return _checkTally; }

    // Gathers the outcome and predictor variables of the parameter's equation, or of all equations
    // when `parameter` is negative, and has overflowingRow() look through their values. Predictors
    // are design variables, so they go through `source` to reach the data's own numbering; the
    // outcome already uses that numbering.
    std::string nonFiniteSource(int parameter) const override
    {
        std::vector<int> variables;
        for (std::size_t e = 0; e < _model.equations.size(); ++e) {
            if (parameter >= 0 && _model.parameters[static_cast<std::size_t>(parameter)].equation != static_cast<int>(e))
                continue;
            const Equation& eq = _model.equations[e];
            variables.push_back(eq.outcome);
            for (const Term& t : eq.terms)
                for (int c : t.vars)
                    variables.push_back(_model.source[static_cast<std::size_t>(c)]);
        }
        return overflowingRow(_model.data, _model.centres, _state.values, variables);
    }

    // Steps whose acceptance() returns false add no entry. One `info` is reused, so a step that
    // returns true has to set its fields anew or it would pass on those of the step before.
    std::vector<AcceptanceInfo> acceptance() const override
    {
        std::vector<AcceptanceInfo> out;
        AcceptanceInfo info;
        for (const auto& step : _steps)
            if (step->acceptance(info))
                out.push_back(info);
        return out;
    }

    // Hands the store over without copying it, so it belongs after the last record().
    DrawStore takeRandomEffects() override { return std::move(_effectDraws); }

    // Writes one value per entry of model.parameters, in that order, so `out` must have room for
    // them all. explainedVariances() has to come before the loop because fromKind() reads
    // _explained and _sd. Random effects are kept only after burn-in, in step with the space
    // reserved for them.
    void record(double* out) override
    {
        if (!_effectColumns.empty() && !_state.burnIn)
            appendRandomEffects(_effectDraws);
        if (!_model.clustered())
            explainedVariances();
        // shares() returns all of an equation's shares together, so neighbouring parameters of the
        // same equation reuse one result. Parameters that alternate between equations would still
        // be right, but would compute it again at each change.
        int sharesOf = -1;
        std::vector<double> shared;
        std::size_t k = 0;
        for (const ParameterInfo& info : _model.parameters) {
            const auto e = static_cast<std::size_t>(info.equation);
            switch (info.source) {
            case ParameterInfo::RandomCovariance:
                out[k] = _state.sigma[e](info.a, info.b);
                break;
            case ParameterInfo::Level3Variance:
                out[k] = _state.tau3[e];
                break;
            case ParameterInfo::RandomSd: {
                const Eigen::MatrixXd& s = _state.sigma[e];
                // A diagonal entry gives a standard deviation, any other a correlation: variances
                // 4 and 9 with covariance 3 give 3 / sqrt(36) = 0.5.
                out[k] = info.a == info.b ? std::sqrt(s(info.a, info.a))
                                          : s(info.a, info.b) / std::sqrt(s(info.a, info.a) * s(info.b, info.b));
                break;
            }
            case ParameterInfo::Level3Sd:
                out[k] = std::sqrt(_state.tau3[e]);
                break;
            case ParameterInfo::ResidualSd:
                out[k] = std::sqrt(_state.sigma2[e]);
                break;
            case ParameterInfo::VarianceShare:
                if (sharesOf != info.equation) {
                    shared = shares(info.equation);
                    sharesOf = info.equation;
                }
                out[k] = shared[static_cast<std::size_t>(info.a)];
                break;
            case ParameterInfo::LatentCovariance:
                out[k] = latentCovariance(_model, _state, info.a, info.b);
                break;
            case ParameterInfo::LatentBetween:
                // Two coefficients of the same equation are added draw by draw, so the spread of
                // the recorded sum takes in their correlation.
                out[k] = _state.beta[e](info.column) + _state.beta[e](info.a);
                break;
            case ParameterInfo::FromKind:
                out[k] = fromKind(info);
                break;
            }
            // Advances whatever the source, which keeps the slots of `out` matched to
            // model.parameters.
            ++k;
        }
    }

private:
    // Values that come from the parameter's kind alone. Column 0 is the intercept, so predictors
    // and cut points are numbered from 1.
    double fromKind(const ParameterInfo& info)
    {
        const auto e = static_cast<std::size_t>(info.equation);
        switch (info.kind) {
        case ParameterInfo::Coefficient:
            // A missingness model's intercept is its cut point, negated.
            return info.column == 0 && _model.equations[e].dropoutOf >= 0
                       ? _state.beta[e](0) - _state.thresholds[e].front()
                       : _state.beta[e](info.column);
        case ParameterInfo::PatternAverage:
            return _state.beta[e](info.column) + patternAverageShift(e)(info.column);
        // Subtracting the intercept moves the cut point's origin: a cut at 1.2 with intercept 0.5
        // is reported as 0.7. `column - 1` because the cut points are stored from 0.
        case ParameterInfo::Threshold:
            // About the latent response without an intercept.
            return _state.thresholds[e][static_cast<std::size_t>(info.column - 1)] - _state.beta[e](0);
        case ParameterInfo::OddsRatio:
        case ParameterInfo::RateRatio:
            // The coefficient is on the log scale: 0.693 becomes a ratio of about 2.
            return std::exp(_state.beta[e](info.column));
        case ParameterInfo::Dispersion:
            return _state.dispersion[e];
        case ParameterInfo::ResidualVariance:
            return _state.sigma2[e];
        case ParameterInfo::Standardized:
            // _sd has no entry for the intercept, hence `column - 1`, and column 0 must not come
            // here. With a single predictor, coefficient 2, predictor sd 1.5 and residual variance
            // 16, the explained variance is 9 and the result 2 * 1.5 / sqrt(25) = 0.6.
            return _state.beta[e](info.column) * _sd[e](info.column - 1) / std::sqrt(_explained[e] + _state.sigma2[e]);
        case ParameterInfo::RSquared:
            // The same figures give 9 / 25 = 0.36, the square of 0.6, as it should be with one
            // predictor.
            return _explained[e] / (_explained[e] + _state.sigma2[e]);
        case ParameterInfo::Covariance: // recorded through its source
            break;
        }
        return 0.0;
    }

    // Model-implied variance of each outcome from the predictors' sample
    // covariance at this iteration: var(y) = b' S b + sigma2. S changes
    // only when X'X does (never for complete data).
    void explainedVariances()
    {
        const std::size_t eqs = _model.equations.size();
        _explained.resize(eqs);
        _sd.resize(eqs);
        _cov.resize(eqs);
        // resize() fills only new entries with -1, so a mode found at the first call is kept at
        // later ones.
        _allRows.resize(eqs, -1);
        _allRowsSums.resize(eqs);
        for (std::size_t e = 0; e < eqs; ++e) {
            const int p = _model.equations[e].columns();
            if (_allRows[e] < 0)
                _allRows[e] = allRowsMode(e);
            if (_allRows[e] > 0) {
                // An outcome whose missing values are integrated out has X'X over the rows
                // where it is observed; the predictors' covariance is that of every row, where
                // they are observed or imputed. The observed rows alone are a selected sample
                // when the outcome is missing at random on a predictor.
                if (_allRows[e] == 2 || _sd[e].size() == 0)
                    allRowsCovariance(e);
            } else if (_state.xtxChanged[e]) {
                const Eigen::MatrixXd& xtx = _state.xtx[e];
                // The design's first column is the intercept's ones, so this entry is the number
                // of rows and xtx(j, 0) is the sum of column j.
                const double n = xtx(0, 0);
                Eigen::MatrixXd& s = _cov[e];
                s.resize(p - 1, p - 1);
                for (int j = 1; j < p; ++j)
                    for (int k = 1; k <= j; ++k) {
                        // Sum of products less the product of sums over n. A predictor with values
                        // 1, 2, 3, 4 has sum 10 and sum of squares 30, so (30 - 100 / 4) / 3 =
                        // 1.67.
                        const double c = (xtx(j, k) - xtx(j, 0) * xtx(k, 0) / n) / (n - 1.0);
                        s(j - 1, k - 1) = c;
                        s(k - 1, j - 1) = c;
                    }
                // Rounding can leave the variance of a nearly constant predictor slightly below 0,
                // and its square root would be NaN.
                _sd[e] = s.diagonal().cwiseMax(0.0).cwiseSqrt();
                // Lowered here, so a step that rewrites X'X has to raise it again or the old
                // covariance stays in use.
                _state.xtxChanged[e] = 0;
            }
            const Eigen::MatrixXd& s = _cov[e];
            const Eigen::VectorXd& beta = _state.beta[e];
            // The quadratic form b' S b. S leaves out the intercept, so its index j goes with
            // coefficient j + 1; an equation with only an intercept explains 0.
            double explained = 0.0;
            for (int j = 0; j < p - 1; ++j) {
                double row = 0.0;
                for (int k = 0; k < p - 1; ++k)
                    row += s(j, k) * beta(k + 1);
                explained += beta(j + 1) * row;
            }
            _explained[e] = explained;
        }
    }

public:
    // Deferred outcomes are drawn here from their regression given the
    // current parameters and imputations, in data order, from a stream of
    // their own: asking for imputations never changes the parameter draws.
    void takeImputation(Imputation& imp) override
    {
        if (_model.clustered()) {
            takeClusterImputation(imp);
            return;
        }
        imp.values.clear();
        for (int v : _model.incompleteVariables) {
            const std::vector<double>& original = _model.data.columns[static_cast<std::size_t>(v)];
            const std::vector<double>& current = _state.values[static_cast<std::size_t>(v)];
            // Stays -1 for a variable that is not deferred: the state already holds its current
            // imputation, and no draw is made.
            int own = -1;
            if (_model.deferred(v))
                for (std::size_t e = 0; e < _model.equations.size(); ++e)
                    if (_model.equations[e].outcome == v)
                        own = static_cast<int>(e);
            for (std::size_t i = 0; i < original.size(); ++i) {
                if (!std::isnan(original[i]))
                    continue;
                // Values are appended by variable and then by row, with no index stored beside
                // them. Whoever reads them has to walk the missing cells in the same order, and
                // changing the loops would also change which random number goes to which cell.
                if (own < 0) {
                    imp.values.push_back(current[i]);
                } else if (_model.isCategorical(v)) {
                    imp.values.push_back(drawCategory(_model, _state, v, static_cast<int>(i), _imputationRng));
                } else if (_model.equations[static_cast<std::size_t>(own)].link == Equation::Count) {
                    imp.values.push_back(drawCount(_model.equations[static_cast<std::size_t>(own)], _state.dispersion[static_cast<std::size_t>(own)],
                                                   linearPredictor(_model, _state, own, static_cast<int>(i)), _imputationRng));
                } else {
                    // A normal outcome is its regression's prediction plus residual noise; leaving
                    // out the noise would understate the variable's variance.
                    const double sd = std::sqrt(_state.sigma2[static_cast<std::size_t>(own)]);
                    imp.values.push_back(linearPredictor(_model, _state, own, static_cast<int>(i)) + sd * _imputationRng.normal());
                }
            }
        }
    }

private:
    // Values of the incomplete variables of a model with clusters, over their missing
    // rows in row order; deferred outcomes drawn now, from a stream of their own.
    void takeClusterImputation(Imputation& imp)
    {
        imp.values.clear();
        imp.randomEffects.clear();
        appendRandomEffects(imp.randomEffects);
        for (int v : _model.incompleteVariables) {
            const auto vi = static_cast<std::size_t>(v);
            // Ends as the last equation with this outcome, which matters for a multinomial
            // variable, as it has several. An incomplete variable must be the outcome of at least
            // one equation, because `own` is used as an index next.
            int own = -1;
            for (std::size_t e = 0; e < _model.equations.size(); ++e)
                if (_model.equations[e].outcome == v)
                    own = static_cast<int>(e);
            const Equation& eq = _model.equations[static_cast<std::size_t>(own)];
            const std::vector<double>& original = _model.data.columns[vi];
            std::vector<double> drawn;
            if (eq.deferredRows) {
                const double sd = std::sqrt(_state.sigma2[static_cast<std::size_t>(own)]);
                // One entry per unit of the equation's level, not per row, so that the rows of a
                // cluster share one drawn value.
                drawn.assign(_model.units(eq.level), 0.0);
                // A multinomial variable needs a score from each of its equations, so this loop is
                // skipped for it and its own branch draws them below. For the others, a unit is
                // taken as observed or missing by the row that rowOf() names.
                for (std::size_t unit = 0; unit < drawn.size() && eq.link != Equation::Multinomial; ++unit) {
                    if (!std::isnan(original[static_cast<std::size_t>(_model.rowOf(eq.level, unit))]))
                        continue;
                    const double eta = clusterFixedPart(_model, _state, own, unit) + clusterRandomPart(_model, _state, own, unit)
                                       + clusterPatternShift(_model, _state, own, unit);
                    // A count from its own model (a whole number).
                    drawn[unit] = eq.link == Equation::Count
                                      ? drawCount(eq, _state.dispersion[static_cast<std::size_t>(own)], eta, _imputationRng)
                                      : eta + (eq.link == Equation::Logit ? logisticNoise(_imputationRng) : sd * _imputationRng.normal());
                }
                if (eq.link == Equation::Logit) {
                    // A logistic latent response drawn: the second category above 0.
                    const Categorical& c = _model.categorical[vi];
                    // Observed units still hold the 0.0 they were filled with and get a level too,
                    // but only missing rows are read from `drawn` further down.
                    for (double& z : drawn)
                        z = c.levels[z > 0.0 ? 1 : 0];
                } else if (eq.link == Equation::Multinomial) {
                    // Every category's difference score drawn: the first category when all
                    // are below 0, else the largest one's.
                    const Categorical& c = _model.categorical[vi];
                    for (std::size_t unit = 0; unit < drawn.size(); ++unit) {
                        if (!std::isnan(original[static_cast<std::size_t>(_model.rowOf(eq.level, unit))]))
                            continue;
                        int k = 0;
                        // The first category has no equation and counts as score 0. Scores of
                        // -0.3, 0.8 and 0.5 pick the category of the second equation; -0.3, -0.1
                        // and -2 leave k at 0.
                        double best = 0.0;
                        for (std::size_t f = 0; f < _model.equations.size(); ++f) {
                            if (_model.equations[f].outcome != v)
                                continue;
                            const int fi = static_cast<int>(f);
                            const double w = clusterFixedPart(_model, _state, fi, unit) + clusterRandomPart(_model, _state, fi, unit)
                                             + _imputationRng.normal();
                            if (w > best) {
                                best = w;
                                k = _model.equations[f].category;
                            }
                        }
                        drawn[unit] = c.levels[static_cast<std::size_t>(k)];
                    }
                } else if (eq.link == Equation::Probit) {
                    // A latent response drawn, the category it falls in imputed.
                    const Categorical& c = _model.categorical[vi];
                    const std::vector<double>& cuts = _state.thresholds[static_cast<std::size_t>(own)];
                    for (double& z : drawn) {
                        // Counts the cut points below the latent value, which must be in ascending
                        // order: with cuts at 0 and 1, a value of 0.4 passes one of them and takes
                        // levels[1].
                        std::size_t k = 0;
                        while (k < cuts.size() && z > cuts[k])
                            ++k;
                        z = c.levels[k];
                    }
                }
            }
            for (std::size_t i = 0; i < original.size(); ++i) {
                if (!std::isnan(original[i]))
                    continue;
                // `drawn` is indexed by unit: the row itself at level 1, otherwise the row's
                // cluster at level 2 or 3. A variable that is not deferred is read from the state
                // row by row.
                double x = eq.deferredRows
                               ? drawn[eq.level == 1 ? i : static_cast<std::size_t>(eq.level == 2 ? _model.cluster2[i] : _model.cluster3[i])]
                               : _state.values[vi][i];
                // A variable with group means is held as a deviation from its cluster's mean, and
                // the imputation has to be on the data's scale: a deviation of -1.5 in a cluster
                // with mean 20 gives 18.5.
                if (!_model.groupMeans[vi].empty())
                    x += _model.groupMeans[vi][static_cast<std::size_t>(_model.cluster2[i])];
                imp.values.push_back(x);
            }
        }
    }

    // The current random effects as one flat draw (model/random_effects.h).
    template <typename Store>
    void appendRandomEffects(Store& out) const
    {
        // Column by column, with the clusters running fastest. Level 2 effects sit in a matrix of
        // clusters by effects, the others in one vector per equation.
        for (const RandomEffectColumn& c : _effectColumns) {
            const auto e = static_cast<std::size_t>(c.equation);
            for (std::size_t j = 0; j < c.clusters; ++j)
                out.push_back(c.level == 2 ? _state.u[e](static_cast<Eigen::Index>(j), c.effect)
                                           : _state.v[e](static_cast<Eigen::Index>(j)));
        }
    }

    // Every share of an equation's variance in a model with clusters at once: the
    // covariance of its design is the costly part, taken once per recorded iteration.
    std::vector<double> shares(int e) const
    {
        const auto ei = static_cast<std::size_t>(e);
        const Equation& eq = _model.equations[ei];
        // The design's means and covariance: once for a design without imputed values
        // (every recorded iteration would otherwise pay a pass over its rows).
        if (_designMoments.size() != _model.equations.size())
            _designMoments.resize(_model.equations.size());
        // A reference into the cache, so the moments computed below stay for the next recorded
        // iteration.
        DesignMoments& moments = _designMoments[ei];
        if (!moments.known) {
            const Eigen::MatrixXd& x = _state.design[ei];
            const double n = static_cast<double>(x.rows());
            moments.means = x.colwise().sum() / n;
            const Eigen::MatrixXd centred = x.rowwise() - moments.means;
            moments.cov = centred.transpose() * centred / n;
            // Set first and withdrawn if a predictor traces back to an incomplete variable. The
            // moments are then computed again at each call, since the design changes with the
            // imputations.
            moments.known = true;
            for (const Term& t : eq.terms)
                for (int v : t.vars)
                    if (std::find(_model.incompleteVariables.begin(), _model.incompleteVariables.end(),
                                  _model.source[static_cast<std::size_t>(v)])
                        != _model.incompleteVariables.end())
                        moments.known = false;
        }
        const Eigen::RowVectorXd& means = moments.means;
        const Eigen::MatrixXd& cov = moments.cov;
        const Eigen::VectorXd& b = _state.beta[ei];
        // Variance of the fixed part, b' S b without the intercept, which is the same for every
        // row and adds no variance.
        const double fixedVar = b.tail(b.size() - 1).dot(cov.bottomRightCorner(b.size() - 1, b.size() - 1) * b.tail(b.size() - 1));
        const int q = eq.q();
        Eigen::MatrixXd zcov = Eigen::MatrixXd::Zero(q, q);
        Eigen::VectorXd zmean(q);
        // The random intercept's design value is 1 in each row: mean 1 and variance 0, so the
        // first row and column of zcov stay zero.
        zmean(0) = 1.0;
        for (int a = 1; a < q; ++a) {
            // `slopes` holds predictor numbers without the intercept, so the design column is one
            // further on.
            const int ca = eq.slopes[static_cast<std::size_t>(a - 1)] + 1;
            zmean(a) = means(ca);
            for (int c = 1; c < q; ++c)
                zcov(a, c) = cov(ca, eq.slopes[static_cast<std::size_t>(c - 1)] + 1);
        }
        const Eigen::MatrixXd& sigma = _state.sigma[ei];
        const double s2 = _state.sigma2[ei];
        // The mean over the rows of z' Sigma z splits into a part from the spread of z and a part
        // at its mean. With Sigma = diag(4, 1) and a slope predictor of mean 2 and variance 3, the
        // slopes give 1 * 3 = 3 and the intercepts 4 + 1 * 2 * 2 = 8.
        const double slopes = (sigma * zcov).trace();
        const double intercepts = zmean.dot(sigma * zmean);
        const double level3 = eq.randomL3 ? _state.tau3[ei] : 0.0;
        const double total = fixedVar + slopes + intercepts + level3 + s2;
        // The intraclass correlations leave out the fixed part and the slopes. With intercept
        // variance 3, level 3 variance 1 and residual 6, they are 4 / 10 = 0.4 and 1 / 10 = 0.1,
        // while the first five shares are fractions of `total` and add up to 1.
        const double icc = sigma(0, 0) + level3 + s2;
        // Sized by the last share, so ShareIcc3 has to keep the highest number among the shares.
        std::vector<double> out(ShareIcc3 + 1);
        out[ShareFixed] = fixedVar / total;
        out[ShareSlopes] = slopes / total;
        out[ShareIntercepts2] = intercepts / total;
        out[ShareIntercepts3] = level3 / total;
        out[ShareResidual] = s2 / total;
        out[ShareIcc2] = (sigma(0, 0) + level3) / icc;
        out[ShareIcc3] = level3 / icc;
        return out;
    }

    // The regression averaged over the missingness patterns differs from
    // the observed pattern's by the least-squares fit, over every row, of
    // the missing pattern's shifts: (X'X)^-1 X' (r * shift'x). With
    // complete predictors it is the same at every iteration.
    const Eigen::VectorXd& patternAverageShift(std::size_t e)
    {
        if (_patternAverage.size() != _model.equations.size()) {
            _patternAverage.resize(_model.equations.size());
            _patternAt.assign(_model.equations.size(), -1);
        }
        Eigen::VectorXd& shift = _patternAverage[e];
        const Equation& eq = _model.equations[e];
        // Several coefficients of one equation can ask for the shift in the same iteration; the
        // fit is made for the first and reused by the rest.
        if (_patternAt[e] == _state.iteration)
            return shift;
        if (_patternAt[e] < 0) {
            bool constant = true;
            for (const Term& t : eq.terms)
                for (int v : t.vars)
                    for (double x : _model.values[static_cast<std::size_t>(v)])
                        constant = constant && !std::isnan(x);
            _patternConstant = constant;
        } else if (_patternConstant) {
            return shift;
        }
        _patternAt[e] = _state.iteration;
        const int p = eq.columns();
        const std::size_t n = _model.data.rows();
        Eigen::MatrixXd xtx = Eigen::MatrixXd::Zero(p, p);
        Eigen::VectorXd xto = Eigen::VectorXd::Zero(p);
        Eigen::VectorXd x(p);
        const std::vector<double>& pattern = _state.values[static_cast<std::size_t>(eq.pattern)];
        for (std::size_t i = 0; i < n; ++i) {
            // `offset` is shift'x for this row. A row with pattern 0 adds nothing to the
            // right-hand side but still counts in X'X: with an intercept alone, a shift of 2 and
            // half the rows at pattern 1, the fitted shift is 1.
            double offset = 0.0;
            for (int c = 0; c < p; ++c) {
                x(c) = designValue(eq, _state.values, c, static_cast<int>(i));
                offset += eq.patternShift[static_cast<std::size_t>(c)] * x(c);
            }
            xtx.selfadjointView<Eigen::Lower>().rankUpdate(x);
            xto += x * (pattern[i] * offset);
        }
        // Only the lower triangle was accumulated, so the solver must read that one. The
        // factorisation needs a design without collinear columns.
        shift = xtx.selfadjointView<Eigen::Lower>().llt().solve(xto);
        return shift;
    }

    // How record() finds an equation's predictor covariance: 0 from X'X, 1 over every
    // row once (complete predictors), 2 over every row at every iteration. Modes 1 and
    // 2 keep the sums of the rows whose design values are all observed, taken once:
    // an iteration adds only the rows that hold imputed values.
    int allRowsMode(std::size_t e)
    {
        const Equation& eq = _model.equations[e];
        const auto& outcome = _model.data.columns[static_cast<std::size_t>(eq.outcome)];
        // With no missing outcomes, X'X already covers every row, so the cheaper route in
        // explainedVariances() is enough.
        if (!_model.deferred(eq.outcome) || std::none_of(outcome.begin(), outcome.end(), [](double v) { return std::isnan(v); }))
            return 0;
        const int q = eq.columns() - 1;
        AllRowsSums& sums = _allRowsSums[e];
        const std::size_t n = _model.data.rows();
        // Marks rows with at least one missing predictor value. The test reads _model.values,
        // where missing cells are still NaN; in the state they have been filled in.
        std::vector<char> imputed(n, 0);
        for (const Term& t : eq.terms)
            for (int c : t.vars) {
                const std::vector<double>& col = _model.values[static_cast<std::size_t>(c)];
                for (std::size_t i = 0; i < n; ++i)
                    imputed[i] = imputed[i] || std::isnan(col[i]);
            }
        // A column changes between iterations if any variable in its term has a missing value, so
        // a product of a complete and an incomplete predictor counts as changing.
        sums.changing.assign(static_cast<std::size_t>(q), 0);
        for (int j = 0; j < q; ++j)
            for (int c : eq.terms[static_cast<std::size_t>(j)].vars)
                for (std::size_t i = 0; i < n; ++i)
                    sums.changing[static_cast<std::size_t>(j)]
                        = sums.changing[static_cast<std::size_t>(j)] || std::isnan(_model.values[static_cast<std::size_t>(c)][i]);
        // Appends to the list, so this function may run only once per equation; the -1 in _allRows
        // sees to that.
        for (std::size_t i = 0; i < n; ++i)
            if (imputed[i])
                sums.imputedRows.push_back(static_cast<int>(i));
        // About the complete rows' means, so that the sums stay well conditioned.
        sums.shift = Eigen::VectorXd::Zero(q);
        // With no complete row the loop below does not run: the shift stays 0 and nothing is
        // divided by 0.
        const auto complete = static_cast<double>(n - sums.imputedRows.size());
        for (std::size_t i = 0; i < n && complete > 0; ++i)
            if (!imputed[i])
                for (int j = 1; j <= q; ++j)
                    sums.shift(j - 1) += designValue(eq, _model.values, j, static_cast<int>(i)) / complete;
        sums.sum = Eigen::VectorXd::Zero(q);
        sums.squares = Eigen::MatrixXd::Zero(q, q);
        Eigen::VectorXd x(q);
        for (std::size_t i = 0; i < n; ++i) {
            if (imputed[i])
                continue;
            for (int j = 1; j <= q; ++j)
                x(j - 1) = designValue(eq, _model.values, j, static_cast<int>(i)) - sums.shift(j - 1);
            sums.sum += x;
            sums.squares.selfadjointView<Eigen::Lower>().rankUpdate(x);
        }
        // Only sized here; allRowsCovariance() fills it, since the values depend on the state.
        sums.x.resize(static_cast<Eigen::Index>(sums.imputedRows.size()), q);
        return sums.imputedRows.empty() ? 1 : 2;
    }

    // The predictors' covariance over every row from the complete rows' sums and the
    // rows holding imputed values at this iteration.
    void allRowsCovariance(std::size_t e)
    {
        const Equation& eq = _model.equations[e];
        AllRowsSums& sums = _allRowsSums[e];
        const Eigen::Index q = sums.shift.size();
        // The columns without imputed values are filled once.
        for (Eigen::Index j = 1; j <= q; ++j) {
            if (sums.filled && !sums.changing[static_cast<std::size_t>(j - 1)])
                continue;
            const std::vector<int>& vars = eq.terms[static_cast<std::size_t>(j - 1)].vars;
            const double shift = sums.shift(j - 1);
            for (std::size_t k = 0; k < sums.imputedRows.size(); ++k) {
                const auto row = static_cast<std::size_t>(sums.imputedRows[k]);
                // A term of one variable is read straight from the state, a product goes through
                // designValue(). Both are taken about the same shift as the complete rows, as
                // their sums are added together.
                sums.x(static_cast<Eigen::Index>(k), j - 1)
                    = (vars.size() == 1 ? _state.values[static_cast<std::size_t>(vars.front())][row]
                                        : designValue(eq, _state.values, static_cast<int>(j), static_cast<int>(row)))
                      - shift;
            }
        }
        if (!sums.filled) {
            // The imputed rows' sums and products of columns without imputed
            // values never change: added once.
            Eigen::MatrixXd fixed = sums.x;
            // Changing columns are blanked so that only products of two fixed columns enter the
            // lasting sums. Products with a changing column are added anew at each iteration
            // below.
            for (Eigen::Index j = 0; j < q; ++j)
                if (sums.changing[static_cast<std::size_t>(j)])
                    fixed.col(j).setZero();
            if (fixed.rows() > 0) {
                sums.squares.selfadjointView<Eigen::Lower>().rankUpdate(fixed.transpose());
                sums.sum.noalias() += fixed.colwise().sum().transpose();
            }
            sums.filled = true;
        }
        Eigen::MatrixXd& s = _cov[e];
        // A copy, so that this iteration's additions do not pile up in the lasting sums.
        s = sums.squares;
        Eigen::VectorXd sum = sums.sum;
        for (Eigen::Index j = 0; j < q; ++j) {
            if (!sums.changing[static_cast<std::size_t>(j)])
                continue;
            sum(j) += sums.x.col(j).sum();
            // Adds each pair with a changing column once. With column 0 fixed and 1 and 2
            // changing, j = 1 adds (1,0) and (1,1), and j = 2 adds (2,0), (2,1) and (2,2); the
            // pair of 1 and 2 is passed over at j = 1. The max() and min() keep the target in the
            // lower triangle.
            for (Eigen::Index k = 0; k < q; ++k)
                if (!sums.changing[static_cast<std::size_t>(k)] || k <= j)
                    s(std::max(j, k), std::min(j, k)) += sums.x.col(j).dot(sums.x.col(k));
        }
        const auto n = static_cast<double>(_model.data.rows());
        // The sums are about the complete rows' mean, not the mean of all rows. Taking off sum *
        // sum' / n removes the difference, so the shift has no effect on the covariance beyond
        // rounding.
        s.selfadjointView<Eigen::Lower>().rankUpdate(sum, -1.0 / n);
        // Mirrors the lower triangle, because explainedVariances() reads both halves.
        s = s.selfadjointView<Eigen::Lower>();
        s /= n - 1.0;
        _sd[e] = s.diagonal().cwiseMax(0.0).cwiseSqrt();
    }

    // Per equation of modes 1 and 2 (see allRowsMode()).
    struct AllRowsSums
    {
        std::vector<int> imputedRows;   // rows with an imputed design value
        Eigen::VectorXd shift;          // per predictor column: the complete rows' mean
        Eigen::VectorXd sum;            // complete rows and the imputed rows' fixed columns
        Eigen::MatrixXd squares;        // the same, products (lower triangle)
        Eigen::MatrixXd x;              // the imputed rows' design, about the shift
        std::vector<char> changing;     // per predictor column: holds imputed values
        bool filled = false;            // x filled once
    };

    // Held by reference, as the model is large and shared by the chains; it must outlive them.
    const Model& _model;
    PredictiveCheck _check; // empty without latent variables
    Rng _checkRng;
    PredictiveCheckTally _checkTally;
    int _burn = 0;
    // Changed by the steps; the recording and imputing methods read it, and only the xtxChanged
    // flags are written there.
    ChainState _state;
    std::vector<RandomEffectColumn> _effectColumns; // RANDOMEFFECT: empty without it
    DrawStore _effectDraws;
    std::vector<std::unique_ptr<Conditional>> _steps;
    std::string _stepError; // no step kind claimed a node of the model
    // Per equation, written by explainedVariances() and valid for the state it was last called on.
    // The next two hold the predictors' standard deviations and covariances, both without the
    // intercept.
    std::vector<double> _explained;
    std::vector<Eigen::VectorXd> _sd;
    std::vector<Eigen::MatrixXd> _cov;
    std::vector<Eigen::VectorXd> _patternAverage;
    std::vector<int> _patternAt; // iteration of the last computation (-1: never)
    bool _patternConstant = false;
    std::vector<int> _allRows; // per equation, allRowsMode() (-1 until known)
    std::vector<AllRowsSums> _allRowsSums;
    struct DesignMoments
    {
        Eigen::RowVectorXd means;
        Eigen::MatrixXd cov;
        bool known = false; // kept: the design holds no imputed value
    };
    // Mutable because shares() is const and fills it as a cache.
    mutable std::vector<DesignMoments> _designMoments;
};

} // namespace

namespace {

// Rounds up, so that the chains together give at least the number asked for: 20 imputations from 3
// chains are (20 + 2) / 3 = 7 each. Widened before the addition, which could overflow an int.
std::int64_t imputationsPerChain(const McmcOptions& options)
{
    return options.nimps > 0 ? (std::int64_t{options.nimps} + options.chains - 1) / options.chains : 0;
}

} // namespace

// Iterations between two imputations of a chain. A THIN above 0 is taken as given; otherwise the
// iterations are spread over the imputations, so 10000 iterations and 7 imputations give 1428. At
// least 1, even with more imputations than iterations, and 0 when none are asked for.
std::int64_t imputationSpacing(const McmcOptions& options)
{
    const std::int64_t perChain = imputationsPerChain(options);
    if (perChain == 0)
        return 0;
    return options.thin > 0 ? std::int64_t{options.thin} : std::max<std::int64_t>(1, options.iterations / perChain);
}

// Long enough for both the iterations and the last imputation. With 10000 iterations and 7
// imputations per chain, a spacing of 1428 needs 9996 and the run stays at 10000, while a THIN of
// 2000 extends it to 14000.
std::int64_t iterationsToRun(const McmcOptions& options)
{
    return std::max<std::int64_t>(options.iterations, imputationsPerChain(options) * imputationSpacing(options));
}

// Empty when burn-in and run together fit the limit, else the message to show. The sum is made in
// 64 bits, as two large int settings could overflow.
std::string countsProblem(const McmcOptions& options)
{
    const std::int64_t run = iterationsToRun(options);
    if (std::int64_t{options.burn} + run <= kMaxIterationsPerChain)
        return {};
    std::string why = "BURN (" + std::to_string(options.burn) + ") and ";
    // Names NIMPS and THIN only if they are what makes the run longer than ITERATIONS, so that the
    // message points at the setting to change.
    if (run > options.iterations)
        why += "NIMPS (" + std::to_string(options.nimps) + ", " + std::to_string(imputationsPerChain(options))
               + " per chain) times THIN (" + std::to_string(imputationSpacing(options)) + ") ask for "
               + std::to_string(run) + " iterations after burn-in in each chain";
    else
        why += "ITERATIONS (" + std::to_string(options.iterations) + ") ask for more iterations";
    return why + "; a chain can make at most " + std::to_string(kMaxIterationsPerChain)
           + ". Lower NIMPS or THIN, or use more CHAINS.";
}

// Returns false with the reason in `error` when a chain cannot run. A model with entries in
// fcsLevel1 takes a sampler of its own and uses nothing below.
bool runMcmc(const Model& model, const McmcOptions& options, McmcResult& result, const PsrCallback& onPsr,
             std::string& error)
{
    if (!model.fcsLevel1.empty())
        return runTwoLevelFcs(model, options, result, onPsr, error);
    std::vector<EquationData> data;
    // One entry per equation, empty where no prepared data are used, so that the index still
    // matches the equation's number.
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        data.push_back(model.equations[e].link == Equation::Normal && !model.clustered()
                           ? equationData(model, static_cast<int>(e))
                           : EquationData());
    // Captures by reference: `data` and the arguments have to live until driveChains() returns,
    // and the chains keep referring to the model.
    const ChainMaker makeChain = [&](int index) -> std::unique_ptr<SamplerChain> {
        return std::make_unique<Chain>(model, data, options, index);
    };
    const bool ran = driveChains(model.parameters, options, makeChain, result, onPsr, error);
    // The number of values in one draw of the random effects, without which the flat stores could
    // not be split into draws.
    if (options.randomEffects && model.clustered())
        result.randomEffectCount = randomEffectValues(randomEffectColumns(model));
    return ran;
}

} // namespace zarvo

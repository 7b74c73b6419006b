/*
 * Runs a simulation study: each replication draws a data set from the syntax's SIMULATE command,
 * fits the model to it and leaves one result file, and the files are then summarised against the
 * population values. Control enters at runStudy, which either fits a range of replications in this
 * process, summarises the files already there, or starts child processes that each fit a range and
 * summarises after them. Processes share nothing but the results folder, so everything about a
 * replication has to follow from the syntax text and its number. Collecting relies on this: it
 * simulates each data set and builds each model again to check the file before using it.
 */
#include "studies/montecarlo.h"
#include "base/text.h"

#include "base/files.h"
#include "reports/derived.h"
#include "model/model.h"
#include "chains/progress.h"
#include "reports/report.h"
#include "reports/result_file.h"
#include "reading/simulate.h"
#include "base/version.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zarvo {

namespace {

// FNV-1a of the syntax text: a result file names the study it belongs to,
// so results of an edited syntax file are never summarised with new ones.
std::string fingerprint(const std::string& text)
{
    // XOR before the multiplication is what makes this FNV-1a, and unsigned arithmetic gives the
    // wrap modulo 2^64 that the hash needs. The value goes into each replication's identity, so a
    // change here makes existing result files count as another study's.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // The bytes are taken as unsigned char because a signed char of 0x80 or above would be
    // sign-extended and change the upper bits of h, giving other fingerprints for non-ASCII syntax
    // text on some platforms.
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    // Zero padding keeps the fingerprint at 16 characters however small the hash is.
    return format("%016llx", static_cast<unsigned long long>(h));
}

// What the steps of a study share. It is filled once and then passed by const reference, so a
// replication cannot change what the next one sees.
struct Study
{
    std::string syntaxPath, syntaxText, fingerprint, results;
    SyntaxSpec syntaxSpec;
};

// Fills the study in the order its parts depend on each other: the text must be read before it can
// be hashed. On false the study is only partly filled and error holds the message.
bool loadStudy(const StudyArguments& a, Study& study, std::string& error)
{
    study.syntaxPath = a.syntax;
    if (!readStudySyntax(a.syntax, study.syntaxText, study.syntaxSpec, error))
        return false;
    // The hash is taken of the text as it was read, not of the parsed commands, so even an edit to
    // a remark or to spacing makes a different study.
    study.fingerprint = fingerprint(study.syntaxText);
    study.results = a.results.empty() ? defaultResultsFolder(a.syntax) : a.results;
    return true;
}

// A replication's data and model as the study's syntax defines them: the data set
// from its seed, the missing rates in it and the model built on it. False (the
// replication's fit fails) with the error when the model cannot be built.
bool prepareReplication(const Study& study, long long r, ReplicationResult& res, Model& model, std::string& error)
{
    // Clears whatever res held. The missing rates are filled in before the model is built, so they
    // stay in res when the build fails; readReplication depends on that to check the file of a
    // failed replication.
    res = ReplicationResult();
    res.replication = r;
    const SyntaxSpec& syntaxSpec = study.syntaxSpec;
    // The data seed depends on the study's seed and r alone, so the process that fits replication
    // r and the one that later checks its file simulate the same data set, in whatever order
    // replications run.
    Dataset data = simulateData(syntaxSpec.simulate, replicationDataSeed(syntaxSpec.seed, r));
    const std::string where = "replication " + std::to_string(r);
    data.fileName = where;
    for (const SimMissing& m : syntaxSpec.simulate.missing) {
        // Relies on each variable with a missingness entry being a column of the simulated data:
        // the index is used without a check.
        const auto& col = data.columns[static_cast<std::size_t>(data.indexOf(m.variable))];
        std::size_t holes = 0;
        for (double v : col)
            holes += std::isnan(v) ? 1 : 0;
        // The share of NaN cells, so 3 holes in 12 rows give 0.25. readReplication compares these
        // numbers with exact equality, so a change in how they are computed makes earlier result
        // files count as damaged.
        res.missingRates.push_back({m.variable, static_cast<double>(holes) / static_cast<double>(col.size())});
    }
    return buildModel(syntaxSpec, data, model, error);
}

// Turns line breaks and tabs into spaces so that a message of several lines fits on one line of a
// listing. The text is taken by value because it is edited in place.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\t')
            c = ' ';
    return text;
}

// Both ends go through here: fitRange stores a result under this identity and readReplication asks
// for the same one when it reads the file. It holds the engine's version, so files are tied to the
// version that made them as well as to the syntax text.
ResultFileIdentity identityOf(const Study& study, long long r)
{
    return {kVersion, study.fingerprint, r, replicationDataSeed(study.syntaxSpec.seed, r),
            replicationChainSeed(study.syntaxSpec.seed, r)};
}

// Fits one replication and always returns a result: a model that cannot be built, a quantity that
// cannot be planned and a failed sampler all become a result marked failed with the reason, so one
// bad data set does not stop the range.
ReplicationResult fitReplication(const Study& study, long long r, int threads)
{
    ReplicationResult res;
    const SyntaxSpec& syntaxSpec = study.syntaxSpec;
    McmcOptions options = mcmcOptionsFrom(syntaxSpec);
    // The chains get a seed of their own, apart from the data seed. The assignments from here on
    // replace what mcmcOptionsFrom took from the syntax, so they must come after it.
    options.seed = replicationChainSeed(syntaxSpec.seed, r);
    options.threads = threads;
    options.nimps = 0; // no imputed data sets in a study
    options.thin = 0;
    options.burnPsr = false;
    std::string error;
    Model model;
    McmcResult result;
    bool ok = prepareReplication(study, r, res, model, error);
    // Labels, PARAMETERS, TEST and SIMPLE: columns computed from each recorded row, as in a
    // single run, so a replication's quantities are their expressions on its draws.
    GeneratedPlan plan;
    // The plan needs the finished model, and the sampler needs the plan. Each step runs only if
    // those before it succeeded, so error still holds the first failure's message when it is
    // copied below.
    if (ok)
        ok = buildGeneratedPlan(syntaxSpec, model, plan, error);
    // The callback computes the generated columns in each recorded row, behind the model's own. It
    // holds plan by reference, so plan must outlive runMcmc and must not be rebuilt once this is
    // set.
    if (ok && !plan.columns.empty()) {
        options.generated = plan.columns.size();
        options.generate = [&plan](double* row) { plan.apply(row); };
    }
    if (ok)
        ok = runMcmc(model, options, result, {}, error);
    if (!ok) {
        res.failed = true;
        res.failure = oneLine(error);
        return res;
    }
    for (std::size_t p = 0; p < model.parameters.size(); ++p) {
        const ParameterSummary s = summarize(result, p);
        const ParameterInfo& info = model.parameters[p];
        res.parameters.push_back({info.outcome, info.label, info.detail, s.mean, s.median, s.sd, s.lower, s.upper,
                                  s.psr, s.ess});
        // A NaN PSR fails this comparison and so reaches the branch below. Once that branch has
        // stored HUGE_VAL, no finite PSR can replace it, and the replication stays above any
        // cut-off.
        if (s.psr > res.highestPsr)
            res.highestPsr = s.psr;
        else if (options.chains > 1 && std::isnan(s.psr) && !s.fixed)
            res.highestPsr = HUGE_VAL; // several chains and no PSR: not converged, never "converged"
                                       // (a fixed value, such as a latent variable's mean, has none to have)
    }
    // The status stays the model's: a quantity undefined in some draws has no PSR, and
    // defining one never changes whether a replication converged.
    for (std::size_t k = 0; k < plan.columns.size(); ++k) {
        // Generated column k sits at plan.base + k in the recorded rows, after the model's
        // parameters.
        const ParameterSummary s = generatedSummary(result, plan.base + k);
        const GeneratedColumn& c = plan.columns[k];
        // The kind is stored as the label and steadyDetail as the detail, because generatedLayout
        // builds its lines for a plan from these same two fields. Storing c.detail instead would
        // make the check in readReplication compare different texts.
        res.generated.push_back({c.outcome, c.kind, c.steadyDetail, s.mean, s.median, s.sd, s.lower, s.upper, s.psr, s.ess});
    }
    for (const WaldTest& t : plan.tests) {
        const WaldOutcome w = waldOutcome(t, result);
        // A test without a statistic is stored all the same, so that tests[t] is the plan's test t
        // in each replication; the summary skips it by its NaN.
        res.tests.push_back({t.line, w.df, w.statistic, w.p, w.beyond});
    }
    return res;
}

// The lines a replication's generated results must have, in order: one per generated
// column ("generated", outcome, kind, detail) and one per test ("test", line, df).
std::vector<std::string> generatedLayout(const GeneratedPlan& plan)
{
    std::vector<std::string> layout;
    for (const GeneratedColumn& c : plan.columns)
        layout.push_back("generated\t" + c.outcome + "\t" + c.kind + "\t" + c.steadyDetail);
    for (const WaldTest& t : plan.tests)
        layout.push_back("test\t" + std::to_string(t.line) + "\t" + std::to_string(t.texts.size()));
    return layout;
}

// The same lines from what fitReplication stored: label holds the column's kind, detail its
// steadyDetail, and df stands where the plan's number of constraints does. Change the two
// overloads together.
std::vector<std::string> generatedLayout(const ReplicationResult& res)
{
    std::vector<std::string> layout;
    for (const ParameterResult& p : res.generated)
        layout.push_back("generated\t" + p.outcome + "\t" + p.label + "\t" + p.detail);
    for (const TestResult& t : res.tests)
        layout.push_back("test\t" + std::to_string(t.line) + "\t" + std::to_string(t.df));
    return layout;
}

// The variables of a term: "x1*x2" -> x1, x2.
std::vector<std::string> factorsOf(const std::string& name)
{
    std::vector<std::string> parts;
    std::string cur;
    // The added "*" closes the last factor, so no step is needed after the loop. An empty name
    // gives one empty factor, and a name without "*" gives itself.
    for (char c : name + "*") {
        if (c == '*') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return parts;
}

// Terms of an equation as a set of sorted factor lists ("x2*x1" is "x1*x2").
std::string termKey(const std::string& name)
{
    std::vector<std::string> parts = factorsOf(name);
    // Sorting makes the key independent of the order in which a product was written. Repeated
    // factors are kept, so "x*x" does not become "x".
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (const std::string& p : parts)
        key += (key.empty() ? "" : "*") + p;
    return key;
}

// Declared here because populationValue calls it and stands above its definition. Like the two
// functions below, it writes value only when it returns true, which lets them be tried one after
// another.
bool generatingValue(const SyntaxSpec& syntaxSpec, const std::vector<ParameterResult>& parameters, const ParameterResult& p,
                     double& value);

// A one-level analysis of variables that are linear in the population's
// normal sources: the population regression of the outcome on the analysis
// predictors from the population means and covariances (b = Sxx^-1 Sxy),
// whatever the generating equations were (a regression the other way, an
// omitted predictor), with its residual variance, standardised slopes and R2.
bool regressionValue(const SyntaxSpec& syntaxSpec, const std::vector<ParameterResult>& parameters, const ParameterResult& p,
                     double& value)
{
    if (!syntaxSpec.clusterIds.empty())
        return false;
    // The outcome goes first, so means[0], cov[0][0] and the first column of cov are the
    // outcome's, and predictor a is found at a + 1 in the steps below.
    std::vector<std::string> variables{p.outcome};
    for (const ParameterResult& q : parameters)
        if (q.outcome == p.outcome && q.label == "Beta" && q.detail != "Intercept") {
            // A product of normal variables is not normal or linear in the sources, so means and
            // covariances of the single variables do not give its regression.
            if (q.detail.find('*') != std::string::npos)
                return false;
            variables.push_back(q.detail);
        }
    std::vector<double> means;
    std::vector<std::vector<double>> cov;
    if (!populationMoments(syntaxSpec.simulate, variables, means, cov))
        return false;
    // The number of predictors. It is 0 for an equation with only an intercept, which is valid:
    // the intercept is then the outcome's mean and the residual variance its whole variance. The k
    // > 0 tests below keep that case away from the solver's results.
    const Eigen::Index k = static_cast<Eigen::Index>(variables.size()) - 1;
    Eigen::MatrixXd sxx(k, k);
    Eigen::VectorXd sxy(k), mx(k);
    for (Eigen::Index a = 0; a < k; ++a) {
        sxy(a) = cov[static_cast<std::size_t>(a + 1)][0];
        mx(a) = means[static_cast<std::size_t>(a + 1)];
        for (Eigen::Index b = 0; b < k; ++b)
            sxx(a, b) = cov[static_cast<std::size_t>(a + 1)][static_cast<std::size_t>(b + 1)];
    }
    const Eigen::LDLT<Eigen::MatrixXd> solver(sxx);
    // Predictors that are constant or exact combinations of others have no unique slopes, which
    // shows as a pivot near 0. Writing the test as !(x > limit) also turns away a NaN pivot, and k
    // > 0 comes first because an empty vector has no smallest element.
    if (k > 0 && (solver.info() != Eigen::Success || !(solver.vectorD().minCoeff() > 1e-12)))
        return false;
    const Eigen::VectorXd b = k > 0 ? Eigen::VectorXd(solver.solve(sxy)) : Eigen::VectorXd();
    const double syy = cov[0][0];
    // With an outcome variance of 5, a predictor variance of 4 and a covariance of 4, the slope is
    // 4 / 4 = 1 and the residual 5 - 4 * 1 = 1. R2 below is then 1 - 1 / 5 = 0.8, and the
    // standardised slope 1 * sqrt(4 / 5), about 0.894.
    const double residual = syy - (k > 0 ? sxy.dot(b) : 0.0);
    // The predictor's position in b and sxx, or -1 for a name that is no predictor, which sends
    // the caller on to the next case.
    auto slot = [&](const std::string& name) {
        for (Eigen::Index a = 0; a < k; ++a)
            if (variables[static_cast<std::size_t>(a + 1)] == name)
                return a;
        return Eigen::Index(-1);
    };
    // Centring a predictor moves the intercept, so one centred predictor is enough to leave it
    // without a value; the slopes do not change and are still answered. Otherwise an outcome mean
    // of 10, a predictor mean of 2 and a slope of 1.5 give 10 - 3 = 7.
    if (p.label == "Beta" && p.detail == "Intercept") {
        for (std::size_t v = 1; v < variables.size(); ++v)
            if (std::find(syntaxSpec.center.begin(), syntaxSpec.center.end(), variables[v]) != syntaxSpec.center.end())
                return false;
        value = means[0] - (k > 0 ? mx.dot(b) : 0.0);
        return true;
    }
    if ((p.label == "Beta" || p.label == "Standardized Beta") && slot(p.detail) >= 0) {
        const Eigen::Index a = slot(p.detail);
        value = b(a) * (p.label == "Beta" ? 1.0 : std::sqrt(sxx(a, a) / syy));
        return true;
    }
    if (p.label == "Variance" && p.detail == "Residual Var.") {
        value = residual;
        return true;
    }
    if (p.label == "R2" && p.detail == "Coefficients" && k > 0) {
        value = 1.0 - residual / syy;
        return true;
    }
    // Any other kind of parameter has no value from a plain regression and is shown as "-".
    return false;
}

// The population value of an analysis parameter, where SIMULATE defines
// it: from the generating equation of the outcome when the analysis
// equation holds every predictor of it, all generated before the outcome
// (others have population slope 0); else, for a one-level analysis of
// linear variables, from the population regression. Centring moves the
// intercept (and, with products, the lower-order slopes) away from the
// generating values: those are left without one.
bool populationValue(const SyntaxSpec& syntaxSpec, const std::vector<ParameterResult>& parameters, const ParameterResult& p,
                     double& value)
{
    const SimulateSpec& sim = syntaxSpec.simulate;
    // A selection model's probit equation of y's missingness indicator
    // ("y.missing", P(missing) = Phi(b0 + b1 y + ...)) against SIMULATE's
    // probit missingness model of y: its solved intercept and its slopes;
    // predictors it leaves out have slope 0, whatever their order.
    const std::string indicator = ".missing";
    // The size test comes first because the subtraction after it would wrap around for a shorter
    // name. It is strict, so a variable called just ".missing" is not taken for an indicator.
    if (p.outcome.size() > indicator.size()
        && p.outcome.compare(p.outcome.size() - indicator.size(), indicator.size(), indicator) == 0) {
        const std::string variable = p.outcome.substr(0, p.outcome.size() - indicator.size());
        const auto m = std::find_if(sim.missing.begin(), sim.missing.end(),
                                    [&](const SimMissing& x) { return x.variable == variable; });
        // Coefficients of another link are on another scale than the probit equation's, so they
        // are not offered as its population values. The function ends here instead of trying the
        // general rules, which are about outcomes that SIMULATE generates.
        if (m == sim.missing.end() || m->link != SimMissing::Probit || p.label != "Beta")
            return false;
        std::set<std::string> analysisTerms;
        for (const ParameterResult& q : parameters)
            if (q.outcome == p.outcome && q.label == "Beta" && q.detail != "Intercept")
                analysisTerms.insert(termKey(q.detail));
        // If the analysis leaves out a term of the missingness model, its other coefficients take
        // up part of that term's effect and no longer equal the generating ones.
        for (const SimTerm& t : m->terms)
            if (!analysisTerms.count(termKey(t.name())))
                return false;
        if (p.detail == "Intercept")
            for (const std::string& t : analysisTerms)
                for (const std::string& f : factorsOf(t))
                    if (std::find(syntaxSpec.center.begin(), syntaxSpec.center.end(), f) != syntaxSpec.center.end())
                        return false; // centring moves the intercept
        // A slope starts at 0 and keeps it unless the loop finds its term in the missingness
        // model; the intercept is never touched by the loop.
        value = p.detail == "Intercept" ? m->intercept : 0.0;
        for (const SimTerm& t : m->terms)
            if (p.detail != "Intercept" && termKey(t.name()) == termKey(p.detail))
                value = t.coefficient;
        return true;
    }
    // The generating equation is asked first since it also covers products and clustered analyses,
    // which regressionValue turns down. The regression takes over for cases such as an omitted
    // predictor or a regression turned round.
    return generatingValue(syntaxSpec, parameters, p, value) || regressionValue(syntaxSpec, parameters, p, value);
}

// The value from the outcome's generating equation.
bool generatingValue(const SyntaxSpec& syntaxSpec, const std::vector<ParameterResult>& parameters, const ParameterResult& p,
                     double& value)
{
    const SimulateSpec& sim = syntaxSpec.simulate;
    const SimEquation* gen = sim.equation(p.outcome);
    // False here does not end the search: populationValue goes on to regressionValue.
    if (!gen || !gen->cuts.empty())
        return false;
    std::set<std::string> analysisTerms;
    for (const ParameterResult& q : parameters)
        if (q.outcome == p.outcome && q.label == "Beta" && q.detail != "Intercept")
            analysisTerms.insert(termKey(q.detail));
    // A generating term missing from the analysis equation biases the remaining slopes and
    // enlarges the residual variance, so none of the equation's generating values would be the
    // right target.
    for (const SimTerm& t : gen->terms)
        if (!analysisTerms.count(termKey(t.name())))
            return false;
    // Every predictor generated before the outcome: then those the
    // generating equation leaves out have population slope 0. A predictor
    // generated from the outcome (a regression the other way) has none.
    std::map<std::string, std::size_t> order;
    for (std::size_t k = 0; k < sim.equations.size(); ++k)
        order[sim.equations[k].variable] = k;
    const std::size_t outcomeOrder = order[p.outcome];
    for (const std::string& t : analysisTerms)
        for (const std::string& f : factorsOf(t)) {
            // With equations for x, y and z in that order, an analysis of y on x passes (0 < 1),
            // but one of y on z does not (2 >= 1), nor does a predictor that has no generating
            // equation. Each factor of a product is tested by itself.
            const auto it = order.find(f);
            if (it == order.end() || it->second >= outcomeOrder)
                return false;
        }
    // Centring at the grand mean and at the cluster mean are pooled, as either one moves the
    // intercept.
    std::set<std::string> centred(syntaxSpec.center.begin(), syntaxSpec.center.end());
    centred.insert(syntaxSpec.groupCenter.begin(), syntaxSpec.groupCenter.end());
    bool centring = false, products = false;
    for (const std::string& t : analysisTerms) {
        const std::vector<std::string> factors = factorsOf(t);
        for (const std::string& f : factors)
            centring = centring || centred.count(f);
        products = products || factors.size() > 1;
    }
    const bool multilevel = !syntaxSpec.clusterIds.empty();
    if (p.label == "Beta") {
        if (p.detail == "Intercept") {
            if (centring)
                return false;
            value = gen->intercept;
            return true;
        }
        // Take y = 1 + 2x + 3z + 0.5xz with z centred at 4: the slope of x becomes 2 + 0.5 * 4 =
        // 4, while that of the product stays 0.5. So products keep their generating value under
        // centring and single predictors lose it.
        if (centring && products && p.detail.find('*') == std::string::npos)
            return false;
        // A predictor that the generating equation lacks keeps this 0, which the check of the
        // generating order above has made its true slope.
        value = 0.0;
        for (const SimTerm& t : gen->terms)
            if (termKey(t.name()) == termKey(p.detail))
                value = t.coefficient;
        return true;
    }
    const bool variance = p.label == "Variance", sd = p.label == "Standard Deviation";
    if (!variance && !sd)
        return false;
    double v = 0.0;
    // With a residual variance of 4 and a cluster variance of 1, a multilevel analysis is compared
    // with 4 and a one-level analysis with 4 + 1 = 5. The SD rows get the square root of the same
    // number at the end.
    if (p.detail == "Residual Var." || p.detail == "Residual SD") {
        // A level-2 variable's own variance is its cluster variance; a
        // one-level analysis of clustered data sees both parts as residual.
        v = gen->levelTwo ? gen->clusterVariance : gen->residualVariance + (multilevel ? 0.0 : gen->clusterVariance);
    } else if (p.detail == "L2 Intercept (i)" && multilevel && !gen->levelTwo) {
        // Only an outcome that varies within clusters has a separate random-intercept variance;
        // for a level-2 outcome the cluster variance was already used as the residual variance
        // above.
        v = gen->clusterVariance;
    } else {
        return false;
    }
    value = sd ? std::sqrt(v) : v;
    return true;
}

// Formats a number right-aligned in a table column: "-" for NaN, which stands for an unknown or
// undefined value throughout the tables, and "inf" or "-inf" for infinities.
std::string cell(double v, int decimals = 3, int width = 9)
{
    if (std::isnan(v))
        return format("%*s", width, "-");
    if (std::isinf(v))
        return format("%*s", width, v > 0 ? "inf" : "-inf");
    std::string text = format("%.*f", decimals, v);
    // A text as wide as the column would touch its neighbour, so it changes to exponent form with
    // fewer and fewer digits until a blank is left. At width 9, 1234.567 stays as it is, while
    // 12345.678 becomes 1.23e+04.
    for (int digits = 2; static_cast<int>(text.size()) >= width && digits >= 0; --digits)
        text = format("%.*e", digits, v);
    return format("%*s", width, text.c_str());
}

// One row of an estimates table: the population value (NaN: unknown) and the
// replications' results of one parameter; those whose posterior mean is not a number (a
// quantity undefined in some draws) are left out and counted in `undefined`.
std::string summaryRow(const std::string& name, int width, double population,
                       const std::vector<const ParameterResult*>& results, long long& undefined)
{
    const double nan = std::nan("");
    const bool known = !std::isnan(population);
    double sum = 0, sdSum = 0;
    long long covered = 0, unconverged = 0;
    std::vector<double> estimates;
    undefined = 0;
    // Averages, coverage and SDs below are over the replications that pass the NaN test, not over
    // all of them. One NaN mean let through would turn the whole row into NaN.
    for (const ParameterResult* q : results) {
        if (std::isnan(q->mean)) {
            ++undefined;
            continue;
        }
        estimates.push_back(q->mean);
        sum += q->mean;
        sdSum += q->sd;
        // The conditional operator binds last, so the whole chain of && decides between 1 and 0.
        // Both interval ends count as covering.
        covered += known && q->lower <= population && population <= q->upper ? 1 : 0;
        unconverged += q->psr > kPsrCutOff ? 1 : 0;
    }
    const double n = static_cast<double>(estimates.size());
    // Posterior means of 1.0, 1.2 and 1.4 with a population value of 1.0 give an average of 1.2, a
    // bias and relative bias of 0.2, and an empirical SD of sqrt(0.08 / 2) = 0.2.
    const double average = n > 0 ? sum / n : nan;
    double squares = 0;
    for (double e : estimates)
        squares += (e - average) * (e - average);
    // The n - 1 divisor needs at least two estimates, so a study with one fitted replication shows
    // "-" here.
    const double empiricalSd = estimates.size() > 1 ? std::sqrt(squares / (n - 1.0)) : nan;
    const double bias = known ? average - population : nan;
    // Relative bias does not exist for a population value of 0, and the plain bias has to serve.
    const double relative = known && population != 0.0 ? bias / population : nan;
    return format("  %-*s", width, name.c_str()) + cell(population, 3, 11) + cell(average) + cell(bias) + cell(relative)
           + cell(empiricalSd) + cell(n > 0 ? sdSum / n : nan) + cell(known && n > 0 ? double(covered) / n : nan)
           + format("%8lld", unconverged) + "\n";
}

// The generated quantities, simple slopes and Wald tests over the replications. A
// quantity's population value is its expression applied to the population values of its
// labels; a test's null hypothesis holds in the population when its constraints are 0
// there, and its rejection rate is then the type-I error rate, else the power.
std::string generatedSummaryText(const SyntaxSpec& syntaxSpec, const GeneratedPlan& plan,
                                 const std::vector<const ReplicationResult*>& fitted)
{
    if (plan.columns.empty() && plan.tests.empty())
        return std::string();
    const double nan = std::nan("");
    // Needs at least one fitted replication, which summaryText ensures by returning earlier when
    // there is none.
    const std::vector<ParameterResult>& layout = fitted.front()->parameters;
    // A row laid out like a recorded draw: model parameters first, generated columns from
    // plan.base on. Starting from NaN means that a parameter without a population value passes NaN
    // on to the expressions that use it, and they print as "-".
    std::vector<double> row(plan.base + plan.columns.size(), nan);
    // Expressions find their labels by position, so the row is filled only if the stored
    // parameters are as many as the plan expects; otherwise all population values stay unknown.
    if (layout.size() == plan.base) {
        for (std::size_t p = 0; p < layout.size(); ++p) {
            double v = nan;
            if (populationValue(syntaxSpec, layout, layout[p], v))
                row[p] = v;
        }
        // Treats the population values as if they were one draw, so the same code computes a
        // quantity for the population and for the chains.
        plan.apply(row.data());
    }
    // A slope at the moderator's mean or SD of each data set has no one population value.
    for (std::size_t k = 0; k < plan.columns.size(); ++k)
        if (plan.columns[k].sampleValues)
            row[plan.base + k] = nan;

    std::string s;
    if (!plan.columns.empty()) {
        s += "GENERATED PARAMETERS OVER REPLICATIONS:\n\n"
             "  Quantities of PARAMETERS and simple slopes, computed on each replication's draws\n"
             "  and summarised as the model's parameters are. Population: the expression applied\n"
             "  to the population values of its labels (\"-\" where a label has none, and for a\n"
             "  slope at the moderator's mean or +-1 SD, which differ from data set to data set).\n\n";
        int width = 18;
        for (const GeneratedColumn& c : plan.columns)
            width = std::max(width, static_cast<int>((c.kind == "Derived" ? c.name : c.steadyDetail).size()) + 1);
        // 93 is the width of a row with an 18-character name: 2 + 18 + 11 + 6 * 9 + 8. A longest
        // name of 25 characters makes width 26 and the rule 101.
        const int rule = 93 + width - 18;
        const std::string header = format("%-*s", width + 2, "Parameters") + format("%11s", "Population")
                                   + format("%9s", "Average") + format("%9s", "Bias") + format("%9s", "Rel.Bias")
                                   + format("%9s", "Emp.SD") + format("%9s", "Avg.SD") + format("%9s", "Cover95")
                                   + format("%8s", "NoConv") + "\n" + std::string(static_cast<std::size_t>(rule), '-') + "\n";
        std::string group, notes;
        // Ends the open table with its collected notes and a rule. The first heading finds group
        // empty, so nothing is closed before a table exists.
        auto close = [&] {
            if (group.empty())
                return;
            s += notes + std::string(static_cast<std::size_t>(rule), '-') + "\n\n";
            notes.clear();
        };
        for (std::size_t k = 0; k < plan.columns.size(); ++k) {
            const GeneratedColumn& c = plan.columns[k];
            const bool derived = c.kind == "Derived";
            const std::string heading = derived ? "Generated Quantities:" : "Simple Slopes, Outcome:  " + c.outcome;
            // A new table starts whenever the heading differs from the last one, so columns of one
            // outcome must stand next to each other in the plan to share a table.
            if (heading != group) {
                close();
                group = heading;
                s += heading + "\n\n" + header;
            }
            // Position k means the same quantity in each replication because readReplication
            // checked the stored columns against the plan and collect kept only replications with
            // one common layout.
            std::vector<const ParameterResult*> column;
            for (const ReplicationResult* r : fitted)
                column.push_back(&r->generated[k]);
            long long undefined = 0;
            s += summaryRow(derived ? c.name : c.steadyDetail, width, row[plan.base + k], column, undefined);
            if (derived)
                notes += "  " + c.name + " = " + c.detail + "\n";
            if (undefined > 0)
                notes += format("  %s: undefined in %lld replication%s (log or sqrt of a negative number or a division "
                                "by 0 in some of its draws), left out.\n",
                                c.name.c_str(), undefined, undefined == 1 ? "" : "s");
        }
        close();
    }
    if (!plan.tests.empty()) {
        s += "WALD TESTS OVER REPLICATIONS:\n\n"
             "  Each replication's Wald test at the 5% level: the share of replications whose\n"
             "  p-value is below 0.05 (and whose posterior share beyond the null value is) is the\n"
             "  type-I error rate where the null hypothesis holds in the population, else the power.\n"
             "  MC.SE: its Monte Carlo standard error, sqrt(rate (1 - rate) / replications).\n\n";
        for (std::size_t t = 0; t < plan.tests.size(); ++t) {
            const WaldTest& test = plan.tests[t];
            s += "Wald Test (TEST, line " + std::to_string(test.line) + "):\n  H0:";
            for (std::size_t k = 0; k < test.texts.size(); ++k)
                s += std::string(k ? " and " : " ") + test.texts[k];
            s += "\n\n";
            // The constraints on the population values: all 0, some not, or unknown.
            bool known = true, holds = true;
            for (std::size_t k = 0; k < test.texts.size(); ++k) {
                // A constraint is the weighted sum of its parameters minus its constant. scale
                // adds up the sizes of the parts, so that the tolerance below grows with the
                // numbers involved.
                double g = -test.constants[k], scale = std::fabs(test.constants[k]);
                for (const auto& [col, w] : test.coefficients[k]) {
                    g += w * row[col];
                    scale += std::fabs(w * row[col]);
                }
                known = known && !std::isnan(g);
                // Exact 0 cannot be expected in floating point: 0.1 + 0.2 = 0.3 leaves a remainder
                // near 1e-17, which the tolerance of 1e-12 accepts. A NaN makes holds false as
                // well, so the text below must look at known first.
                holds = holds && std::fabs(g) <= 1e-12 * std::max(1.0, scale);
            }
            long long tested = 0, rejected = 0, beyond = 0;
            double statistics = 0;
            for (const ReplicationResult* r : fitted) {
                const TestResult& x = r->tests[t];
                // A test without a statistic counts neither as rejected nor as kept: it leaves the
                // denominator too, and the number of tests used is printed.
                if (std::isnan(x.statistic))
                    continue;
                ++tested;
                statistics += x.statistic;
                rejected += x.p < 0.05 ? 1 : 0;
                beyond += x.beyond < 0.05 ? 1 : 0;
            }
            const double n = static_cast<double>(tested);
            // 40 rejections in 500 tests give a rate of 0.080 and a standard error of sqrt(0.08 *
            // 0.92 / 500), about 0.012. Without any tests both are shown as "-".
            auto rate = [&](long long k) {
                const double v = tested ? double(k) / n : nan;
                return cell(v, 3, 10) + "   MC.SE" + cell(tested ? std::sqrt(v * (1.0 - v) / n) : nan, 3, 7);
            };
            s += "  In the population:                 "
                 + std::string(!known ? "unknown (a label has no population value)"
                               : holds ? "H0 holds: the rates are type-I error rates"
                                       : "H0 does not hold: the rates are the power")
                 + "\n";
            s += format("  Replications with a statistic:     %10lld", tested)
                 + (tested < static_cast<long long>(fitted.size()) ? " (the others' covariance is singular)" : "") + "\n";
            const std::string average = "Average Wald statistic (df " + std::to_string(test.texts.size()) + "):";
            s += format("  %-35s", average.c_str()) + cell(tested ? statistics / n : nan, 3, 10) + "\n";
            s += "  Rejected, p < 0.05:                " + rate(rejected) + "\n";
            s += "  Rejected, share beyond < 0.05:     " + rate(beyond) + "\n";
            s += std::string(93, '-') + "\n\n";
        }
    }
    return s;
}

// The summary over the result files of replications 1..R; `missing`
// gets the replications without a usable file.
std::string summaryText(const Study& study, long long replications, const std::vector<ReplicationResult>& results,
                        const std::vector<std::pair<long long, std::string>>& missing, const GeneratedPlan& plan)
{
    const SyntaxSpec& syntaxSpec = study.syntaxSpec;
    const double nan = std::nan("");
    std::string s = banner();
    s += "MONTE CARLO SUMMARY:\n\n";
    s += "  Syntax file:                       " + fs::path(study.syntaxPath).filename().string() + "\n";
    s += format("  Replications asked for:            %lld\n", replications);
    // Pointers into results, which must therefore not grow or move while the summary is built.
    // Failed replications are counted and listed but enter none of the tables.
    std::vector<const ReplicationResult*> fitted;
    long long failed = 0, notConverged = 0;
    for (const ReplicationResult& r : results) {
        if (r.failed) {
            ++failed;
            continue;
        }
        fitted.push_back(&r);
        // A replication that was given HUGE_VAL for a missing PSR is counted here as well.
        notConverged += r.highestPsr > kPsrCutOff ? 1 : 0;
    }
    s += format("  Replications summarised:           %zu\n", fitted.size());
    s += format("  Replications missing:              %zu\n", missing.size());
    s += format("  Replications whose fit failed:     %lld\n", failed);
    s += format("  Not converged (a PSR above %.2f):  %lld (summarised with the others)\n", kPsrCutOff, notConverged);
    s += format("  Study seed:                        %llu\n", static_cast<unsigned long long>(syntaxSpec.seed));
    s += "  Estimate:                          posterior mean of each replication, averaged\n";
    s += "  Coverage:                          share of replications whose 95% interval\n"
         "                                     (2.5% to 97.5% quantiles) holds the population value\n\n";
    for (const ReplicationResult& r : results)
        if (r.failed)
            s += format("  Replication %lld failed: ", r.replication) + r.failure + "\n";
    if (failed > 0)
        s += "\n";

    if (!syntaxSpec.simulate.missing.empty() && !fitted.empty()) {
        s += "MISSING DATA RATES:\n\n";
        s += format("  %-20s%10s%10s%10s%10s\n", "Variable", "Asked", "Average", "Lowest", "Highest");
        for (const SimMissing& m : syntaxSpec.simulate.missing) {
            // The infinite starting values let the first rate set both ends. If no replication has
            // the variable, k stays 0 and the cells get NaN so that the infinities are not
            // printed.
            double sum = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
            std::size_t k = 0;
            for (const ReplicationResult* r : fitted)
                for (const auto& [name, rate] : r->missingRates)
                    if (name == m.variable) {
                        sum += rate;
                        lo = std::min(lo, rate);
                        hi = std::max(hi, rate);
                        ++k;
                    }
            s += format("  %-20s", m.variable.c_str()) + cell(m.rate, 3, 10) + cell(k ? sum / double(k) : nan, 3, 10)
                 + cell(k ? lo : nan, 3, 10) + cell(k ? hi : nan, 3, 10) + "\n";
        }
        s += "\n";
    }

    s += "ESTIMATES OVER REPLICATIONS:\n\n";
    // Must come before the tables, which take their rows from the first fitted replication.
    if (fitted.empty())
        return s + "  No replication was fitted.\n\n";
    s += "  Population: SIMULATE's value (\"-\" where it defines none); Average: of the\n"
         "  posterior means; Bias = Average - Population; Rel.Bias = Bias / Population;\n"
         "  Emp.SD: SD of the posterior means over the replications; Avg.SD: average\n"
         "  posterior SD; Cover95: 95% interval coverage; NoConv: replications in which\n"
         "  this parameter's PSR is above the cut-off.\n\n";
    // The first replication's parameters stand for all, and parameters[p] is read by position in
    // each of the others; collect makes sure beforehand that their layouts are equal.
    const std::vector<ParameterResult>& layout = fitted.front()->parameters;
    const std::string header = format("%-20s", "Parameters") + format("%11s", "Population") + format("%9s", "Average")
                               + format("%9s", "Bias") + format("%9s", "Rel.Bias") + format("%9s", "Emp.SD")
                               + format("%9s", "Avg.SD") + format("%9s", "Cover95") + format("%8s", "NoConv") + "\n"
                               + std::string(93, '-') + "\n";
    std::string outcome, kind;
    for (std::size_t p = 0; p < layout.size(); ++p) {
        const ParameterResult& info = layout[p];
        if (info.outcome != outcome) {
            if (!outcome.empty())
                s += std::string(93, '-') + "\n\n";
            outcome = info.outcome;
            // Clearing the kind makes its heading appear again under the next outcome, even when
            // that one begins with the same kind as the last one ended with.
            kind.clear();
            s += "Outcome:  " + outcome + "\n\n" + header;
        }
        if (info.label != kind) {
            kind = info.label;
            s += kind + ":\n";
        }
        double population = nan;
        if (!populationValue(syntaxSpec, layout, info, population))
            population = nan;
        std::vector<const ParameterResult*> column;
        for (const ReplicationResult* r : fitted)
            column.push_back(&r->parameters[p]);
        long long undefined = 0;
        s += summaryRow(info.detail, 18, population, column, undefined);
    }
    s += std::string(93, '-') + "\n\n";
    return s + generatedSummaryText(syntaxSpec, plan, fitted);
}

// The text counts as written only after the commit, so both steps must succeed. The name the
// commit reports is dropped because there is just one file, which the caller names itself.
bool writeWhole(const std::string& path, const std::string& text, std::string& reason)
{
    FileSet files;
    if (!files.write(path, [&](FileSink& sink) { sink.put(text); }, reason))
        return false;
    std::string failed;
    return files.commit(failed, reason);
}

// The work of one child process, or of a call with --reps. The caller has checked that the range
// lies within the study.
int fitRange(const StudyArguments& a, const Study& study, std::ostream& out, std::ostream& err)
{
    std::error_code ec;
    fs::create_directories(study.results, ec);
    int code = 0;
    for (long long r = a.first; r <= a.last; ++r) {
        const ReplicationResult res = fitReplication(study, r, a.threads);
        const std::string path = replicationFileName(study.results, r);
        std::string reason;
        if (!writeWhole(path, resultFileText(identityOf(study, r), res), reason)) {
            err << (errorText(path, 0, "cannot write the result of replication " + std::to_string(r) + " (" + reason
                                           + ").")
                    + "\n")
                << std::flush;
            // A result that cannot be written does not end the range: the rest is still fitted and
            // the exit code tells of it at the end. A failed fit is different; it is a result like
            // the others and leaves the code at 0.
            code = 1;
            continue;
        }
        out << format("Replication %lld of %lld: %s, %s\n", r, a.replications,
                      res.failed ? "fit failed" : res.highestPsr > kPsrCutOff ? "not converged" : "converged",
                      path.c_str())
            << std::flush;
    }
    return code;
}

// Reads replication r's result file strictly and compares it with what the study's
// syntax defines for that replication: its seeds, the missing rates of its data set and
// the parameters of the model built on it. False with the reason otherwise; `layout`
// gets the model's parameters (empty when its model cannot be built).
bool readReplication(const Study& study, long long r, ReplicationResult& res, std::vector<std::string>& layout,
                     GeneratedPlan& plan, bool& damaged, std::string& why)
{
    damaged = false;
    const std::string path = replicationFileName(study.results, r);
    std::ifstream file(path, std::ios::binary);
    // On Linux a directory can be opened as a stream, so it is ruled out separately. An absent
    // file is missing, not damaged.
    if (!file || fs::is_directory(path)) {
        why = "no result file";
        return false;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const ResultFileRead read = readResultText(bytes.str(), identityOf(study, r), res, why);
    // Only a damaged file sets the flag; any other reason for not being whole is passed on in why,
    // and the replication is just listed as missing.
    damaged = read == ResultFileRead::Damaged;
    if (read != ResultFileRead::Whole)
        return false;
    // The data set is simulated and the model built again to learn what the file should hold. This
    // makes collecting slower than plain reading, but no chains are run.
    ReplicationResult expected;
    Model model;
    std::string error;
    const bool modelBuilds = prepareReplication(study, r, expected, model, error);
    const bool builds = modelBuilds && buildGeneratedPlan(study.syntaxSpec, model, plan, error);
    // Set ahead of the checks so that each return of false below reports damage; the two returns
    // of true set it back first.
    damaged = true;
    if (res.missingRates != expected.missingRates) {
        why = "damaged: its missing rates are not those of replication " + std::to_string(r) + "'s data set";
        return false;
    }
    if (!builds) {
        // Where the model or its quantities cannot be built, the only result that fits is a failed
        // one. It is accepted with an empty layout, which does no harm since collect ignores the
        // layouts of failed replications.
        if (!res.failed) {
            why = "damaged: it holds a fit, but " + std::string(modelBuilds ? "its generated quantities" : "the model")
                  + " cannot be built on replication " + std::to_string(r) + "'s data set (" + oneLine(error) + ")";
            return false;
        }
        damaged = false;
        return true;
    }
    for (const ParameterInfo& p : model.parameters)
        layout.push_back(p.outcome + "\t" + p.label + "\t" + p.detail);
    // A failed result has no parameters to compare. It can occur here too, because the sampler may
    // fail on a model that builds.
    if (!res.failed) {
        // Runs to the longer of the two lists, so that a parameter too many and one too few are
        // both found; the side that has ended is shown as "none".
        for (std::size_t p = 0; p < std::max(layout.size(), res.parameters.size()); ++p) {
            const std::string held = p < res.parameters.size() ? res.parameters[p].outcome + "\t" + res.parameters[p].label
                                                                     + "\t" + res.parameters[p].detail
                                                               : std::string();
            if (p >= layout.size() || held != layout[p]) {
                auto shown = [](std::string t) {
                    std::replace(t.begin(), t.end(), '\t', ' ');
                    return t.empty() ? std::string("none") : zarvo::quoted(t);
                };
                why = "damaged: its parameter " + std::to_string(p + 1) + " is " + shown(held) + ", where the study's model has "
                      + shown(p < layout.size() ? layout[p] : std::string());
                return false;
            }
        }
        const std::vector<std::string> wanted = generatedLayout(plan), held = generatedLayout(res);
        for (std::size_t k = 0; k < std::max(wanted.size(), held.size()); ++k)
            if (k >= wanted.size() || k >= held.size() || wanted[k] != held[k]) {
                auto shown = [](std::string t) {
                    std::replace(t.begin(), t.end(), '\t', ' ');
                    return t.empty() ? std::string("none") : zarvo::quoted(t);
                };
                why = "damaged: its generated line " + std::to_string(k + 1) + " is "
                      + shown(k < held.size() ? held[k] : std::string()) + ", where the study's syntax gives "
                      + shown(k < wanted.size() ? wanted[k] : std::string());
                return false;
            }
    }
    // Added only now because the check above takes the length of layout as the number of model
    // parameters. With these lines in it, collect groups replications by generated columns and
    // tests as well.
    for (const std::string& line : generatedLayout(plan))
        layout.push_back(line);
    damaged = false;
    return true;
}

// Reads all replications of the study, settles on one layout, prints the summary and then reports
// what is absent. results, layouts and plans grow together, so one index k serves all three.
int collect(const StudyArguments& a, const Study& study, std::ostream& out, std::ostream& err)
{
    std::vector<ReplicationResult> results;
    std::vector<std::vector<std::string>> layouts;
    std::vector<GeneratedPlan> plans;
    std::vector<std::pair<long long, std::string>> missing;
    std::vector<long long> damaged;
    for (long long r = 1; r <= a.replications; ++r) {
        ReplicationResult res;
        std::vector<std::string> layout;
        std::string why;
        bool broken = false;
        GeneratedPlan plan;
        if (readReplication(study, r, res, layout, plan, broken, why)) {
            results.push_back(std::move(res));
            layouts.push_back(std::move(layout));
            plans.push_back(std::move(plan));
        } else {
            missing.push_back({r, why});
            if (broken)
                damaged.push_back(r);
        }
    }
    // The summary's table needs one set of parameters. Replications whose data give
    // their model other parameters (a category that was never drawn) are listed; the
    // set of most replications is the study's.
    std::map<std::vector<std::string>, long long> counts;
    // Failed replications have no vote on the study's layout, as they hold no parameters.
    for (std::size_t k = 0; k < results.size(); ++k)
        if (!results[k].failed)
            ++counts[layouts[k]];
    const std::vector<std::string>* common = nullptr;
    GeneratedPlan plan; // of a replication with the common parameters: its expressions
    long long most = 0;
    // The strict comparison gives a tie to the layout met first: for layouts A, B, B, A both count
    // 2 and A is taken. common points into layouts, which must stay unchanged from here on.
    for (std::size_t k = 0; k < results.size(); ++k)
        if (!results[k].failed && counts[layouts[k]] > most) {
            most = counts[layouts[k]];
            common = &layouts[k];
            plan = plans[k];
        }
    // common is null when no replication was fitted; then results, all of them failed, go to the
    // summary as they are.
    if (common) {
        std::vector<ReplicationResult> kept;
        for (std::size_t k = 0; k < results.size(); ++k) {
            // Failed replications stay so that the summary can list them with their reasons. Those
            // with another layout are treated as missing, because their values would land in the
            // wrong rows.
            if (results[k].failed || layouts[k] == *common)
                kept.push_back(std::move(results[k]));
            else
                missing.push_back({results[k].replication, "its data set gives the model other parameters than most "
                                                           "replications' (a category that was never drawn, say)"});
        }
        results = std::move(kept);
        // Replications set aside just now were added after those without a file, so the list is
        // put back in order of number.
        std::sort(missing.begin(), missing.end());
    }
    std::string text = summaryText(study, a.replications, results, missing, plan);
    if (!missing.empty()) {
        text += "MISSING REPLICATIONS:\n\n";
        for (const auto& [r, why] : missing)
            text += format("  %lld: ", r) + replicationFileName(study.results, r) + ": " + why + "\n";
        text += "\n";
    }
    // Printed before the copy is saved, so the summary is not lost when the output file cannot be
    // written.
    out << text << std::flush;
    if (!a.output.empty()) {
        std::string reason;
        if (!writeWhole(a.output, text, reason)) {
            err << (errorText(a.output, 0, "cannot write the summary (" + reason + ").") + "\n") << std::flush;
            return 1;
        }
    }
    // The summary has been given by now, yet an incomplete study ends with code 1 so that a script
    // notices. Failed fits alone do not cause this.
    if (!missing.empty()) {
        std::string list;
        for (std::size_t k = 0; k < missing.size(); ++k)
            list += (k ? ", " : "") + std::to_string(missing[k].first);
        err << (errorText(study.syntaxPath, 0,
                          std::to_string(missing.size()) + " of " + std::to_string(a.replications)
                              + " replications have no usable result in \"" + study.results + "\": " + list + ".")
                + "\n")
            << std::flush;
        if (!damaged.empty()) {
            std::string names;
            for (std::size_t k = 0; k < damaged.size(); ++k)
                names += std::string(k ? ", " : "") + fs::path(replicationFileName(study.results, damaged[k])).filename().string()
                         + " (replication " + std::to_string(damaged[k]) + ")";
            err << (errorText(study.syntaxPath, 0, "damaged result files: " + names + "; fit those replications again.") + "\n")
                << std::flush;
        }
        return 1;
    }
    return 0;
}

// Runs replications 1..R in child processes of this engine, each fitting a
// range with --reps, at most `processes` at a time; then the summary.
int runLocal(const StudyArguments& a, const Study& study, std::ostream& out, std::ostream& err)
{
    // Errors of this call are not looked at; the test for a directory that follows settles whether
    // the folder can be used.
    std::error_code ec;
    fs::create_directories(study.results, ec);
    if (!fs::is_directory(study.results))
        return err << (errorText(study.results, 0, "cannot make the results folder.") + "\n") << std::flush, 1;
    // A clean slate: results left from an earlier run never stand in for
    // replications whose process failed this time.
    for (long long r = 1; r <= a.replications; ++r)
        fs::remove(replicationFileName(study.results, r), ec);

    // hardware_concurrency may return 0 when the number is unknown, hence the minimum of 1. More
    // processes than replications would have nothing to do.
    int processes = a.processes > 0 ? a.processes : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    processes = static_cast<int>(std::min<long long>(processes, a.replications));
    // Small ranges keep every process busy to the end; each costs a start.
    const long long chunk = std::max<long long>(1, a.replications / (4LL * processes));
    // A started process and the range it fits, kept until it has been waited for, so that a
    // failure can name its replications.
    struct Child
    {
        pid_t pid;
        long long first, last;
    };
    std::vector<Child> running;
    std::vector<std::string> failures;
    long long next = 1;
    // Children write to this in place of the terminal, so their line per replication does not mix
    // with the progress display, while stderr stays shared and their errors are seen. O_CLOEXEC
    // closes the descriptor at exec; the copy that dup2 makes does not carry the flag and stays
    // open.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Taken before any fork, so that a child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    auto start = [&](long long first, long long last) {
        // --reps sends the child's runStudy into fitRange, so it neither collects nor starts
        // children itself.
        std::vector<std::string> args{a.program, "--replications", std::to_string(a.replications), "--reps",
                                      std::to_string(first) + "-" + std::to_string(last), "--results", study.results};
        // Several processes already fill the processors, so each gets one thread. A lone process
        // gets the caller's number, or no option at all when none was given.
        if (processes > 1)
            args.insert(args.end(), {"--threads", "1"});
        else if (a.threads > 0)
            args.insert(args.end(), {"--threads", std::to_string(a.threads)});
        args.push_back(a.syntax);
        // argv points into the strings of args, which must not change before exec. Both are built
        // ahead of the fork because allocating memory in the child could hang on a lock that
        // another thread held at that moment.
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls until exec. A child ends with its
            // parent, so a stopped study leaves no processes behind.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have ended before prctl took effect, and then no signal would come.
            // The changed parent id reveals that case.
            if (getppid() != parent)
                _exit(127);
            if (devNull >= 0)
                dup2(devNull, STDOUT_FILENO);
            // execv returns only on failure and does not search PATH. _exit then leaves without
            // running the parent's exit handlers or flushing its copied buffers, and the code 127
            // turns up in the warnings.
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The range is given up, not tried again: the loop below moves on to the next one, and
        // collect lists these replications as missing.
        if (pid < 0) {
            failures.push_back(format("replications %lld-%lld: cannot start a process (%s)", first, last,
                                      std::strerror(errno)));
            return;
        }
        running.push_back({pid, first, last});
    };

    ProgressLines progress;
    const auto began = std::chrono::steady_clock::now();
    // Counts result files instead of ended processes, so progress moves within a range too. This
    // works because old files were removed before the start.
    auto done = [&] {
        long long k = 0;
        for (long long r = 1; r <= a.replications; ++r)
            k += fs::exists(replicationFileName(study.results, r), ec) ? 1 : 0;
        return k;
    };
    while (next <= a.replications || !running.empty()) {
        while (next <= a.replications && static_cast<int>(running.size()) < processes) {
            // For 1000 replications and 8 processes the chunk is 1000 / 32 = 31. The ranges are
            // 1-31, 32-62 and so on, and the minimum cuts the last one to 993-1000.
            const long long last = std::min(a.replications, next + chunk - 1);
            start(next, last);
            next = last + 1;
        }
        bool reaped = false;
        for (std::size_t k = 0; k < running.size();) {
            int status = 0;
            // WNOHANG returns 0 at once while the process still runs. Waiting for each pid by
            // itself leaves other children of this program alone.
            const pid_t got = waitpid(running[k].pid, &status, WNOHANG);
            if (got == running[k].pid) {
                if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                    failures.push_back(format("replications %lld-%lld: the process %s %d", running[k].first,
                                              running[k].last, WIFEXITED(status) ? "exited with" : "was ended by signal",
                                              WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)));
                // k is not advanced after this, because the next child has moved into its place.
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
                reaped = true;
            } else {
                ++k;
            }
        }
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - began;
        const std::string line = progress.update(done(), a.replications, seconds.count(), false);
        if (!line.empty())
            out << line << std::flush;
        // Pauses 0.1 seconds only when no child has ended; after one has, the loop goes straight
        // back to fill the free place.
        if (!reaped && !running.empty()) {
            const timespec pause{0, 100000000};
            nanosleep(&pause, nullptr);
        }
    }
    if (devNull >= 0)
        ::close(devNull);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - began;
    const std::string line = progress.update(a.replications, a.replications, seconds.count(), false);
    if (!line.empty())
        out << line << std::flush;
    // A failed process is only a warning here. The exit code comes from collect, which judges by
    // the files, so results written before a process failed are still used.
    for (const std::string& f : failures)
        err << ("WARNING: " + f + "\n") << std::flush;
    return collect(a, study, out, err);
}

} // namespace

// Accepts two whole numbers joined by a dash, as in "1-25". The second part may hold digits only,
// which also turns away "1-2-3", and an empty side such as "5-" is refused.
bool parseReplicationRange(const std::string& text, long long& first, long long& last)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= text.size())
        return false;
    const std::string a = text.substr(0, dash), b = text.substr(dash + 1);
    if (a.find_first_not_of("0123456789") != std::string::npos || b.find_first_not_of("0123456789") != std::string::npos
        || a.size() > 12 || b.size() > 12)
        return false;
    first = std::stoll(a);
    last = std::stoll(b);
    // first and last are already written when this is false, as for "0-5" or "5-3", so a caller
    // must not use them without looking at the result.
    return first >= 1 && first <= last;
}

// Reads the syntax and refuses one that a study cannot run on, before any replication starts. The
// simulation is prepared last, once it is known that there is a SIMULATE command and something to
// fit.
bool readStudySyntax(const std::string& path, std::string& text, SyntaxSpec& syntaxSpec, std::string& error)
{
    if (!readSyntaxFile(path, text, syntaxSpec, error))
        return false;
    if (!syntaxSpec.simulate.given) {
        error = errorText(path, 0, "--replications needs a SIMULATE command that generates the data sets.");
        return false;
    }
    // A measurement model without regression equations is enough to fit, so both lists must be
    // empty for an error.
    if (syntaxSpec.equations.empty() && syntaxSpec.latent.factors.empty()) {
        error = errorText(path, 0, "--replications needs a MODEL to fit to each data set.");
        return false;
    }
    const std::string clusterName = syntaxSpec.clusterIds.empty() ? std::string() : syntaxSpec.clusterIds.front();
    return prepareSimulation(syntaxSpec.simulate, path, clusterName, error);
}

// Finds mistakes in labels, PARAMETERS, TEST and SIMPLE by building their plan on replication 1,
// so that they end the study with one message and not as the same failure in each replication.
bool checkStudyStatements(const std::string& path, const SyntaxSpec& syntaxSpec, std::string& error)
{
    bool labels = false;
    for (const EquationSpec& eq : syntaxSpec.equations) {
        labels = labels || !eq.interceptLabel.empty();
        for (const TermSpec& t : eq.terms)
            labels = labels || !t.label.empty();
    }
    // Without such statements there is nothing to check, and the simulation of a data set is
    // saved.
    if (!labels && syntaxSpec.parameters.empty() && syntaxSpec.tests.empty() && syntaxSpec.simple.empty())
        return true;
    // Only the path and the commands are filled in: prepareReplication needs neither the
    // fingerprint nor the results folder.
    Study study;
    study.syntaxPath = path;
    study.syntaxSpec = syntaxSpec;
    ReplicationResult res;
    Model model;
    std::string modelError;
    // A model that cannot be built on this data set says nothing about the statements. The study
    // goes on, and the replication records its own failure when it is fitted.
    if (!prepareReplication(study, 1, res, model, modelError))
        return true;
    GeneratedPlan plan;
    return buildGeneratedPlan(syntaxSpec, model, plan, error);
}

// The run settings as the syntax gives them. fitReplication starts from these and replaces the
// ones that differ in a study.
McmcOptions mcmcOptionsFrom(const SyntaxSpec& syntaxSpec)
{
    McmcOptions options;
    options.seed = syntaxSpec.seed;
    options.burn = syntaxSpec.burn;
    options.iterations = syntaxSpec.iterations;
    options.chains = syntaxSpec.chains;
    options.threads = syntaxSpec.processors;
    options.nimps = syntaxSpec.nimps;
    options.thin = syntaxSpec.thin;
    options.burnPsr = syntaxSpec.burnPsr;
    return options;
}

std::string defaultResultsFolder(const std::string& syntaxPath)
{
    // Next to the syntax file, with only the last extension replaced: "work/a.b.inp" gives
    // "work/a.b.replications".
    const fs::path p(syntaxPath);
    return (p.parent_path() / (p.stem().string() + ".replications")).string();
}

std::string replicationFileName(const std::string& folder, long long replication)
{
    // Five digits with leading zeros, so replication 42 is "rep-00042.txt" and a listing by name
    // is in order of number up to 99999; larger numbers just get longer. Writing, checking,
    // counting and removing all take the name from here.
    return (fs::path(folder) / format("rep-%05lld.txt", replication)).string();
}

int runStudy(const StudyArguments& a, std::ostream& out, std::ostream& err)
{
    Study study;
    std::string error;
    if (!loadStudy(a, study, error)) {
        err << (error + "\n") << std::flush;
        return 1;
    }
    // A first replication above 0 means that a range was asked for. The upper end is checked here
    // because parseReplicationRange does not know the size of the study.
    if (a.first > 0) {
        if (a.last > a.replications) {
            err << (errorText(a.syntax, 0, format("--reps %lld-%lld reaches beyond the %lld replications of the study.",
                                                  a.first, a.last, a.replications))
                    + "\n")
                << std::flush;
            return 1;
        }
        return fitRange(a, study, out, err);
    }
    // Done after the branch for ranges, so the children that runLocal starts do not repeat it.
    if (!checkStudyStatements(a.syntax, study.syntaxSpec, error)) {
        err << (error + "\n") << std::flush;
        return 1;
    }
    if (a.collect)
        return collect(a, study, out, err);
    return runLocal(a, study, out, err);
}

} // namespace zarvo

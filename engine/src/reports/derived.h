#pragma once

#include "model/model.h"
#include "chains/sampler.h"
#include "reading/syntax.h"

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zarvo {

struct ParameterSummary;

// An arithmetic expression of named quantities and numbers: + - * /, ^ (or
// **) for powers, exp, log, sqrt, abs and parentheses. Parsed once; its
// names are then bound to columns of a recorded row.
class Expression
{
public:
    // False with the reason (no file or line) on a malformed text.
    bool parse(const std::string& text, std::string& why);
    // Names in order of first use.
    std::vector<std::string> names() const;
    // Binds every name to its column; false with the first name `columns` lacks.
    bool bind(const std::map<std::string, std::size_t>& columns, std::string& unknown);
    double evaluate(const double* row) const;
    // A linear form: constant + sum of coefficient * column. False when the
    // expression is not linear in its names.
    bool linear(double& constant, std::map<std::size_t, double>& coefficients) const;
    // Each divisor and each argument of log or sqrt that is not a constant,
    // as its own expression, with what it must stay clear of.
    struct Guard
    {
        enum Kind { Divisor, LogArgument, SqrtArgument };
        Kind kind;
        std::string text;
        int node;
    };
    std::vector<Guard> guards() const;
    double evaluateNode(int node, const double* row) const;
    // A linear combination of columns, for quantities the engine defines itself.
    static Expression combination(const std::vector<std::pair<std::size_t, double>>& terms);

private:
    struct Node
    {
        enum Op { Number, Name, Negate, Add, Subtract, Multiply, Divide, Power, Exp, Log, Sqrt, Abs };
        Op op = Number;
        double value = 0.0;
        std::string name;
        std::size_t column = 0;
        int a = -1, b = -1;
        std::string text; // the source text of this node
    };
    bool constantNode(int node) const;
    bool linearNode(int node, double& constant, std::map<std::size_t, double>& coefficients) const;
    std::vector<Node> _nodes;
    int _root = -1;
    friend class ExpressionParser;
};

// One value computed from each recorded row after the sampler's own.
struct GeneratedColumn
{
    std::string outcome, kind, detail; // the three fields of its line in "labels.dat"
    std::string name;                  // as the output lists it
    Expression expression;
    int line = 0;
    // The detail with moderator values taken from the data (mean, +- 1 SD) named by
    // their tag ("x | w = mean + 1 SD"): the same in every data set of a study.
    std::string steadyDetail;
    bool sampleValues = false; // the values come from the data set
};

// A simple-slope statement's results: the slope of `focal` over a range of
// the first moderator at each combination of the others' values.
struct SimpleEffect
{
    std::string outcome, focal;
    std::vector<std::string> moderators;
    std::vector<std::vector<double>> values;         // per moderator, the chosen values (data scale)
    std::vector<std::vector<std::string>> tags;      // per moderator and value: "mean", "-1 SD", "level" or ""
    std::vector<std::size_t> columns;                // generated columns, combinations in row-major order
    // The slope as a0 + a1 * m, m the first moderator on the model's scale:
    // per combination of the other moderators, the coefficient weights.
    std::vector<std::vector<std::pair<std::size_t, double>>> constantPart, moderatorPart;
    std::vector<std::vector<double>> otherValues; // per combination of the other moderators
    double centre = 0.0;     // the first moderator's centre (data = model + centre)
    double low = 0.0, high = 0.0; // its observed range (data scale)
    bool numericFirst = true;     // false: the first moderator is nominal (no region)
    int line = 0;
};

struct WaldTest
{
    std::vector<std::string> texts; // the constraints as written
    std::vector<double> constants;  // constraint k: sum coefficients[k] * column - constant = 0
    std::vector<std::map<std::size_t, double>> coefficients;
    int line = 0;
};

// Everything computed from the draws beyond the model's own parameters.
struct GeneratedPlan
{
    std::size_t base = 0; // the model's own parameters, before the generated ones
    std::map<std::string, std::size_t> labels; // MODEL labels and their columns
    std::vector<GeneratedColumn> columns;
    std::vector<SimpleEffect> effects;
    std::vector<WaldTest> tests;
    bool empty() const { return columns.empty() && tests.empty(); }
    // Writes row[base + k] for every generated column k; the row's first
    // `base` values are the sampler's. Safe to call from several threads.
    void apply(double* row) const;
};

// Reads the labels of MODEL and the PARAMETERS, TEST and SIMPLE statements
// against the built model. Errors name the file, the line and the field.
bool buildGeneratedPlan(const SyntaxSpec& syntaxSpec, const Model& model, GeneratedPlan& plan, std::string& error);

// After sampling: warnings on divisors and arguments of log and sqrt that
// cross their bounds in some draws, with the share of draws.
std::vector<std::string> generatedWarnings(const GeneratedPlan& plan, const McmcResult& result,
                                           const std::string& fileName);

// The GENERATED PARAMETERS section: generated quantities, simple slopes with
// their Johnson-Neyman regions and the Wald tests.
std::string generatedSection(const GeneratedPlan& plan, const McmcResult& result);
// A generated column's summary as the output shows it: unknown (NaN) throughout when the
// quantity is undefined in some draws.
ParameterSummary generatedSummary(const McmcResult& result, std::size_t column);

// The lines of "labels.dat" for the generated columns, numbered after the model's.
std::string generatedLabelsText(const GeneratedPlan& plan);
// The PARAMETER LABELS rows of the generated columns.
std::string generatedParameterRows(const GeneratedPlan& plan, int outcomeWidth);
// A generated column's name for the burn-in PSR lines.
std::string generatedName(const GeneratedPlan& plan, std::size_t column);

// "conditionalK.csv" text for simple effect k: moderator value (data scale),
// then per combination of the other moderators the slope's median, 2.5% and
// 97.5% quantiles; the first line names the columns, then one comment line ('#') per
// combination gives the Johnson-Neyman boundaries ("none" when there are none).
std::string conditionalEffectText(const GeneratedPlan& plan, const McmcResult& result, std::size_t effect);

// The region of the first moderator (data scale) where the slope's 95%
// interval excludes 0, as intervals; infinite ends are +-inf.
struct Region
{
    std::vector<std::pair<double, double>> intervals;
};
Region johnsonNeyman(const SimpleEffect& effect, const McmcResult& result, std::size_t combination);

// A Wald test on the stored draws after burn-in: the constraint vector's posterior mean,
// SD and 95% interval, W = mean' V^-1 mean with its chi-square p-value, and the share of
// draws beyond the ellipsoid that reaches the null value. `statistic` and what follows
// are NaN when there are too few draws (`enoughDraws`) or V is singular.
struct WaldOutcome
{
    bool enoughDraws = false;
    std::vector<double> mean, sd, lower, upper; // per constraint (left - right)
    double statistic = std::numeric_limits<double>::quiet_NaN();
    double p = statistic, beyond = statistic;
    double above = statistic; // P(left > right), one constraint only
    int df = 0;
};
WaldOutcome waldOutcome(const WaldTest& test, const McmcResult& result);

// Upper tail of the chi-square distribution.
double chiSquareUpperTail(double statistic, double df);

// DEBUG: the model the engine built, with or without clusters: its variables, its
// equations, the registry's plan of the steps of an iteration, priors, starting values
// and the recorded parameters.
std::string debugSection(const Model& model, const McmcOptions& options);

} // namespace zarvo

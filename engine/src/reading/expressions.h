#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zarvo {

// Expressions of data variables for COMPUTE, TRANSFORM and FILTER, read by a
// parser of our own (never handed to a shell or another program):
//
//   numbers, names, ( ), + - * /, ^ or ** (right-associative, above unary minus),
//   == != < <= > >= (1 or 0), & | ! (1 or 0), NA (a missing value),
//   log exp sqrt abs log10, ifelse(c, a, b), observed(x) (1 or 0, never missing),
//   mean(items[, k]) and sum(items[, k]) over blank-separated names,
//   recode(x, 1 2 = 0, 3 = 1, else = NA).
//
// A value is missing when a variable it needs is missing; mean and sum use the
// observed items (mean: at least k, default 1; sum: at least k, default all);
// & and | are three-valued as in R (0 & NA is 0, 1 | NA is 1).
// A value the arithmetic does not define (x/0, log of a value <= 0, sqrt of a
// negative, a result beyond double precision) is "undefined": the caller
// reports it as an error with the row, so that no silent hole is imputed.
class Expression
{
public:
    enum class Status { Value, MissingInput, MissingByRule, Undefined };
    struct Result
    {
        double value = 0.0;
        Status status = Status::Value;
        std::string why; // for Undefined: what was undefined ("log of 0")
    };

    // Parses `text`; false with `message` and the 0-based character `position`
    // where reading failed. `base` is where `text` starts in the statement the
    // user wrote, for positions a message names.
    bool parse(const std::string& text, std::string& message, std::size_t& position, std::size_t base = 0);

    // The variable names the expression reads, in order of first use.
    const std::vector<std::string>& names() const { return _names; }

    // Evaluates on one row; `values[k]` is the value of names()[k] (NaN: missing).
    Result evaluate(const std::vector<double>& values) const;

    // The text of the expression as parsed (for messages).
    const std::string& text() const { return _text; }

private:
    enum class Op {
        Number, Missing, Name, Neg, Not, Add, Sub, Mul, Div, Pow, Eq, Ne, Lt, Le, Gt, Ge, And, Or,
        Log, Log10, Exp, Sqrt, Abs, IfElse, Mean, Sum, Recode, Observed
    };
    struct Node
    {
        Op op = Op::Number;
        double value = 0.0;        // Number; Mean/Sum: the least number of observed items (0: default)
        int name = -1;             // Name
        std::vector<int> args;     // operands; Mean/Sum: Name nodes of the items
        // Recode: groups of old values with their new value (NaN: missing); `hasElse` with `elseValue`.
        std::vector<std::vector<double>> from;
        std::vector<double> to;
        bool hasElse = false;
        double elseValue = 0.0;
        std::size_t position = 0; // where the node starts in the text
    };

    std::vector<Node> _nodes;
    int _root = -1;
    std::vector<std::string> _names;
    std::string _text;

    Result eval(int node, const std::vector<double>& values) const;
    friend class ExpressionReader;
};

} // namespace zarvo

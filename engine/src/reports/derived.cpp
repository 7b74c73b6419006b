/*
 * Turns expressions over a model's labelled coefficients into extra columns computed on stored
 * posterior draws, then reports on them. buildGeneratedPlan reads the PARAMETERS, TEST and SIMPLE
 * statements against the built model and fills a GeneratedPlan; GeneratedPlan::apply then writes
 * the new columns behind the model's own parameters in a draw's row. Summaries, warnings,
 * Johnson-Neyman regions and Wald tests run afterwards by walking the stored rows after burn-in,
 * so apply must have filled those rows first. Column numbers in the plan count from the first
 * model parameter, and plan.base is where the generated ones begin. Moderator values are kept on
 * the data scale, and a variable's centre is subtracted only where a value meets a coefficient.
 * The last function prints the model as built, for DEBUG.
 */
#include "reports/derived.h"

#include "reports/fcs_report.h"
#include "base/text.h"

#include "reports/report.h"
#include "steps/registry.h"
#include "model/categories.h"
#include "model/constraints.h"
#include "base/stats.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <set>

namespace zarvo {

namespace {

// These names are reserved: the parser reads them as functions, so buildGeneratedPlan refuses them
// as labels and as names of quantities. A function added here also needs a case in primary()'s
// choice of operation and in evaluateNode, and the error texts that list the functions need its
// name.
bool isFunctionName(const std::string& s)
{
    return s == "exp" || s == "log" || s == "sqrt" || s == "abs";
}

// A value as the output and the labels show it: short, and the same text
// every time.
std::string valueText(double v)
{
    // Four significant digits: 0.25 stays "0.25" and 12345.6 becomes "1.235e+04". A negative zero
    // would print as "-0", so it is turned into "0".
    std::string t = format("%.4g", v);
    return t == "-0" ? "0" : t;
}

} // namespace

// Recursive descent over: sum := product (("+"|"-") product)*;
// product := unary (("*"|"/") unary)*; unary := ("-"|"+") unary | power;
// power := primary (("^"|"**") unary)?; primary := number | name |
// function "(" sum ")" | "(" sum ")".
class ExpressionParser
{
public:
    // Both arguments are kept by reference: the text must outlive the parser, and the nodes are
    // appended to the caller's vector.
    ExpressionParser(const std::string& text, std::vector<Expression::Node>& nodes)
        : _text(text)
        , _nodes(nodes)
    {
    }

    // Returns the index of the root node, or -1 with the message in `why`. An empty _why is what
    // marks success, so a step that returns -1 must have set it.
    int parse(std::string& why)
    {
        const int root = sum();
        skip();
        // sum() stops at the first thing it cannot use, so text left over here is an error: "a b"
        // parses "a" and then reports "b" as unexpected after "a".
        if (root >= 0 && _pos < _text.size())
            _why = "unexpected " + quoted(_text.substr(_pos)) + " after " + quoted(trimmed(_text.substr(0, _pos)));
        why = _why;
        return _why.empty() ? root : -1;
    }

private:
    using Node = Expression::Node;

    // The cast to unsigned char matters: std::isspace is undefined for negative values, which a
    // plain char holding a UTF-8 byte can be.
    void skip()
    {
        while (_pos < _text.size() && std::isspace(static_cast<unsigned char>(_text[_pos])))
            ++_pos;
    }
    // Consumes the token only on a match, but skips blanks before it either way, so a failed take
    // can still move _pos over blanks. Callers can therefore try one token after another.
    bool take(const char* token)
    {
        skip();
        const std::size_t n = std::char_traits<char>::length(token);
        if (_text.compare(_pos, n, token) != 0)
            return false;
        // "*" must not take the first half of "**".
        if (n == 1 && token[0] == '*' && _pos + 1 < _text.size() && _text[_pos + 1] == '*')
            return false;
        _pos += n;
        return true;
    }
    // Appends the node with the source text it covers, from `from` up to the current position, and
    // returns its index. Children are added before their parents, and links are indices rather
    // than pointers because push_back may move the vector. The text is what warnings quote later:
    // the divisor of "a/(b-c)" is quoted as "b-c".
    int add(Node node, std::size_t from)
    {
        node.text = trimmed(_text.substr(from, _pos - from));
        _nodes.push_back(node);
        return static_cast<int>(_nodes.size()) - 1;
    }
    int binary(Node::Op op, int a, int b, std::size_t from)
    {
        Node n;
        n.op = op;
        n.a = a;
        n.b = b;
        return add(n, from);
    }
    // Loops rather than recursing on the right so that equal operators group from the left:
    // "5-2-1" becomes (5-2)-1 = 2. `from` stays at the start of the whole sum, so the node for the
    // second minus covers all of "5-2-1".
    int sum()
    {
        skip();
        const std::size_t from = _pos;
        int left = product();
        // A negative index means an operand failed and has set _why; the loop ends and the -1
        // travels up unchanged.
        while (left >= 0) {
            if (take("+")) {
                const int right = product();
                left = right < 0 ? -1 : binary(Node::Add, left, right, from);
            } else if (take("-")) {
                const int right = product();
                left = right < 0 ? -1 : binary(Node::Subtract, left, right, from);
            } else {
                break;
            }
        }
        return left;
    }
    // Groups from the left as sum() does, so "8/4/2" is (8/4)/2 = 1. Operands come from unary(),
    // which lets "a*-b" through without parentheses.
    int product()
    {
        skip();
        const std::size_t from = _pos;
        int left = unary();
        while (left >= 0) {
            if (take("*")) {
                const int right = unary();
                left = right < 0 ? -1 : binary(Node::Multiply, left, right, from);
            } else if (take("/")) {
                const int right = unary();
                left = right < 0 ? -1 : binary(Node::Divide, left, right, from);
            } else {
                break;
            }
        }
        return left;
    }
    // The sign stands above power(), so it applies to the whole power: "-2^2" is -(2^2) = -4. A
    // leading "+" adds no node.
    int unary()
    {
        skip();
        const std::size_t from = _pos;
        if (take("-")) {
            const int inner = unary();
            if (inner < 0)
                return -1;
            Node n;
            n.op = Node::Negate;
            n.a = inner;
            return add(n, from);
        }
        if (take("+"))
            return unary();
        return power();
    }
    // The exponent goes back through unary(), which allows "2^-1" and makes powers group from the
    // right: "2^3^2" is 2^(3^2) = 512.
    int power()
    {
        skip();
        const std::size_t from = _pos;
        const int base = primary();
        if (base < 0)
            return -1;
        if (take("^") || take("**")) {
            const int exponent = unary();
            return exponent < 0 ? -1 : binary(Node::Power, base, exponent, from);
        }
        return base;
    }
    // Reads a number, a label, a function call or a parenthesised sum. The first character decides
    // which, and each failing branch sets _why before it returns -1.
    int primary()
    {
        skip();
        const std::size_t from = _pos;
        if (_pos >= _text.size()) {
            _why = "the expression ends where a number, a label or \"(\" should follow";
            return -1;
        }
        const char c = _text[_pos];
        if (c == '(') {
            ++_pos;
            const int inner = sum();
            if (inner < 0)
                return -1;
            if (!take(")")) {
                _why = "a \")\" is missing in " + quoted(trimmed(_text));
                return -1;
            }
            // Parentheses leave no node of their own; the grouping already lives in the shape of
            // the tree.
            return inner;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            std::size_t end = _pos;
            // Takes digits and dots greedily, so "1.2.3" is caught as one piece and refused as a
            // number instead of being split into two.
            while (end < _text.size() && (std::isdigit(static_cast<unsigned char>(_text[end])) || _text[end] == '.'))
                ++end;
            // An exponent is taken only if a digit follows the "e" and its optional sign. "1e-3"
            // is read whole, while in "2e" the number ends at "2" and the "e" is left for parse()
            // to report.
            if (end < _text.size() && (_text[end] == 'e' || _text[end] == 'E')) {
                std::size_t e = end + 1;
                if (e < _text.size() && (_text[e] == '+' || _text[e] == '-'))
                    ++e;
                if (e < _text.size() && std::isdigit(static_cast<unsigned char>(_text[e]))) {
                    while (e < _text.size() && std::isdigit(static_cast<unsigned char>(_text[e])))
                        ++e;
                    end = e;
                }
            }
            double v = 0.0;
            const std::string number = _text.substr(_pos, end - _pos);
            if (!decimalNumber(number, v)) {
                _why = quoted(number) + " is not a number";
                return -1;
            }
            _pos = end;
            Node n;
            n.op = Node::Number;
            n.value = v;
            return add(n, from);
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            // A dot belongs to a name, so a label such as "b.1" is read as one word. Only the
            // first character is limited to a letter or "_".
            std::size_t end = _pos;
            while (end < _text.size()
                   && (std::isalnum(static_cast<unsigned char>(_text[end])) || _text[end] == '_' || _text[end] == '.'))
                ++end;
            const std::string name = _text.substr(_pos, end - _pos);
            _pos = end;
            // Blanks are skipped before looking for "(", so "exp (a)" is a call as well.
            skip();
            if (_pos < _text.size() && _text[_pos] == '(') {
                if (!isFunctionName(name)) {
                    _why = quoted(name) + " is not a function: the functions are exp, log, sqrt and abs";
                    return -1;
                }
                ++_pos;
                const int inner = sum();
                if (inner < 0)
                    return -1;
                if (!take(")")) {
                    _why = "a \")\" is missing after the argument of " + name;
                    return -1;
                }
                Node n;
                n.op = name == "exp" ? Node::Exp : name == "log" ? Node::Log : name == "sqrt" ? Node::Sqrt : Node::Abs;
                n.a = inner;
                return add(n, from);
            }
            // Without "(" a function's name could only be meant as a label, and labels with these
            // names are refused, so the message points to the call form.
            if (isFunctionName(name)) {
                _why = name + " is a function: write " + name + "(...)";
                return -1;
            }
            Node n;
            n.op = Node::Name;
            n.name = name;
            return add(n, from);
        }
        _why = "unexpected " + quoted(_text.substr(_pos, 1)) + " in " + quoted(trimmed(_text));
        return -1;
    }

    const std::string& _text;
    std::vector<Expression::Node>& _nodes;
    // Next character to read. It stays at or below _text.size(), which take() relies on because
    // std::string::compare throws for a position past the end.
    std::size_t _pos = 0;
    // The one message of a failed parse, empty while all is well. The first failure unwinds the
    // recursion, so later steps do not overwrite it.
    std::string _why;
};

// Clears the nodes first, so an Expression can be parsed again. After success its names are still
// unresolved: bind() has to run before evaluate() or linear(), which read a name's column.
bool Expression::parse(const std::string& text, std::string& why)
{
    _nodes.clear();
    ExpressionParser parser(text, _nodes);
    _root = parser.parse(why);
    if (_root < 0 && why.empty())
        why = "the expression is empty";
    return _root >= 0;
}

// Name nodes are appended in reading order, so the list follows the text from left to right, with
// repeated names left out: "b*a + b" gives b, a.
std::vector<std::string> Expression::names() const
{
    std::vector<std::string> out;
    for (const Node& n : _nodes)
        if (n.op == Node::Name && std::find(out.begin(), out.end(), n.name) == out.end())
            out.push_back(n.name);
    return out;
}

// Resolves names to positions in a draw's row. It stops at the first name it does not find and
// reports it, and name nodes before that one are already changed by then, so a failed expression
// should not be evaluated.
bool Expression::bind(const std::map<std::string, std::size_t>& columns, std::string& unknown)
{
    for (Node& n : _nodes) {
        if (n.op != Node::Name)
            continue;
        const auto it = columns.find(n.name);
        if (it == columns.end()) {
            unknown = n.name;
            return false;
        }
        n.column = it->second;
    }
    return true;
}

// Works with plain floating-point arithmetic and no checks: a division by 0 or the log of a
// negative number gives an infinity or NaN, which the summaries detect later through allFinite.
// `row` is read only at name nodes, so a subtree without names may be evaluated with a null row.
double Expression::evaluateNode(int node, const double* row) const
{
    const Node& n = _nodes[static_cast<std::size_t>(node)];
    switch (n.op) {
    case Node::Number:
        return n.value;
    case Node::Name:
        return row[n.column];
    case Node::Negate:
        return -evaluateNode(n.a, row);
    case Node::Add:
        return evaluateNode(n.a, row) + evaluateNode(n.b, row);
    case Node::Subtract:
        return evaluateNode(n.a, row) - evaluateNode(n.b, row);
    case Node::Multiply:
        return evaluateNode(n.a, row) * evaluateNode(n.b, row);
    case Node::Divide:
        return evaluateNode(n.a, row) / evaluateNode(n.b, row);
    case Node::Power:
        return std::pow(evaluateNode(n.a, row), evaluateNode(n.b, row));
    case Node::Exp:
        return std::exp(evaluateNode(n.a, row));
    case Node::Log:
        return std::log(evaluateNode(n.a, row));
    case Node::Sqrt:
        return std::sqrt(evaluateNode(n.a, row));
    case Node::Abs:
        return std::fabs(evaluateNode(n.a, row));
    }
    return std::nan("");
}

// Needs a successful parse, since _root is used as an index without a test, and names that have
// been bound.
double Expression::evaluate(const double* row) const
{
    return evaluateNode(_root, row);
}

// True when no name lies at or below the node, so its value is the same on every draw. A child
// index below 0 means there is no such child.
bool Expression::constantNode(int node) const
{
    const Node& n = _nodes[static_cast<std::size_t>(node)];
    if (n.op == Node::Name)
        return false;
    if (n.a >= 0 && !constantNode(n.a))
        return false;
    return n.b < 0 || constantNode(n.b);
}

// Tries to write the subtree as constant + sum of coefficient * column, and returns false where
// that is impossible. The outputs are reset on entry, so each call stands alone. For "2*(a - b) +
// 3" it gives constant 3, a: 2 and b: -2. A label that cancels stays in the map with weight 0.
bool Expression::linearNode(int node, double& constant, std::map<std::size_t, double>& coefficients) const
{
    const Node& n = _nodes[static_cast<std::size_t>(node)];
    constant = 0.0;
    coefficients.clear();
    // Folding constant subtrees first lets "exp(0)*a" count as linear although exp of a label does
    // not. The null row is fine because no name is read. A constant such as 1/0 is not finite and
    // is refused.
    if (constantNode(node)) {
        constant = evaluateNode(node, nullptr);
        return std::isfinite(constant);
    }
    double c1 = 0.0, c2 = 0.0;
    std::map<std::size_t, double> k1, k2;
    switch (n.op) {
    case Node::Name:
        coefficients[n.column] = 1.0;
        return true;
    case Node::Negate:
        if (!linearNode(n.a, c1, k1))
            return false;
        constant = -c1;
        for (const auto& [col, v] : k1)
            coefficients[col] = -v;
        return true;
    case Node::Add:
    case Node::Subtract: {
        if (!linearNode(n.a, c1, k1) || !linearNode(n.b, c2, k2))
            return false;
        const double sign = n.op == Node::Add ? 1.0 : -1.0;
        constant = c1 + sign * c2;
        coefficients = k1;
        // operator[] creates a missing column at 0 before adding, so a label on both sides is
        // merged: "a + a" ends with weight 2.
        for (const auto& [col, v] : k2)
            coefficients[col] += sign * v;
        return true;
    }
    case Node::Multiply:
    case Node::Divide: {
        if (!linearNode(n.a, c1, k1) || !linearNode(n.b, c2, k2))
            return false;
        if (n.op == Node::Divide) {
            // Only a constant divisor other than 0 keeps the quotient linear. A divisor that
            // mentions a label is refused even where the label cancels, because its entry with
            // weight 0 is still in k2.
            if (!k2.empty() || c2 == 0.0)
                return false;
            constant = c1 / c2;
            for (const auto& [col, v] : k1)
                coefficients[col] = v / c2;
            return true;
        }
        // Labels on both sides, as in "a*b", give a product of coefficients, which is not linear.
        if (!k1.empty() && !k2.empty())
            return false;
        // Exactly one side holds labels here: two sides without any would make a constant node,
        // handled at the top. For "2*(a + 3)" k1 is empty, the factor is 2, the constant is 2*3 =
        // 6 and a gets 1*2 = 2.
        const double factor = k1.empty() ? c1 : c2;
        const std::map<std::size_t, double>& k = k1.empty() ? k2 : k1;
        constant = c1 * c2;
        for (const auto& [col, v] : k)
            coefficients[col] = v * factor;
        return true;
    }
    default:
        return false; // a power, exp, log, sqrt or abs of a label
    }
}

bool Expression::linear(double& constant, std::map<std::size_t, double>& coefficients) const
{
    return _root >= 0 && linearNode(_root, constant, coefficients);
}

// Lists the places where a quantity can break down on some draws: divisors and the arguments of
// log and sqrt. Constant ones are left out, since they do not vary over the draws. The node index
// is kept so that generatedWarnings can evaluate just that part.
std::vector<Expression::Guard> Expression::guards() const
{
    std::vector<Guard> out;
    for (const Node& n : _nodes) {
        if (n.op == Node::Divide && !constantNode(n.b))
            out.push_back({Guard::Divisor, _nodes[static_cast<std::size_t>(n.b)].text, n.b});
        else if (n.op == Node::Log && !constantNode(n.a))
            out.push_back({Guard::LogArgument, _nodes[static_cast<std::size_t>(n.a)].text, n.a});
        else if (n.op == Node::Sqrt && !constantNode(n.a))
            out.push_back({Guard::SqrtArgument, _nodes[static_cast<std::size_t>(n.a)].text, n.a});
    }
    return out;
}

// Builds the tree for a weighted sum of columns without going through text. The name nodes get
// their column directly and no name, so there is nothing for bind() to look up. Terms {5, 1} and
// {7, 2} give nodes 0-2 for 1*row[5], 3-5 for 2*row[7] and node 6, their sum, as the root.
Expression Expression::combination(const std::vector<std::pair<std::size_t, double>>& terms)
{
    Expression e;
    int sum = -1;
    for (const auto& [column, weight] : terms) {
        Node name;
        name.op = Node::Name;
        name.column = column;
        e._nodes.push_back(name);
        Node w;
        w.op = Node::Number;
        w.value = weight;
        e._nodes.push_back(w);
        Node product;
        product.op = Node::Multiply;
        // The weight was pushed last and the name just before it, so a is the weight and b is the
        // name. Inserting another push between them would shift both indices.
        product.a = static_cast<int>(e._nodes.size()) - 1;
        product.b = static_cast<int>(e._nodes.size()) - 2;
        e._nodes.push_back(product);
        const int term = static_cast<int>(e._nodes.size()) - 1;
        if (sum < 0) {
            sum = term;
        } else {
            Node add;
            add.op = Node::Add;
            add.a = sum;
            add.b = term;
            e._nodes.push_back(add);
            sum = static_cast<int>(e._nodes.size()) - 1;
        }
    }
    // With no terms the tree still gets one node, because evaluate() indexes _root without a test.
    if (sum < 0) {
        Node zero;
        e._nodes.push_back(zero);
        sum = 0;
    }
    e._root = sum;
    return e;
}

// `row` holds one draw's model parameters in its first `base` entries and must have room for
// columns.size() more. With base 10 the third quantity is written to row[12].
void GeneratedPlan::apply(double* row) const
{
    // In order: a quantity may use the ones before it.
    for (std::size_t k = 0; k < columns.size(); ++k)
        row[base + k] = columns[k].expression.evaluate(row);
}

namespace {

// Every stored draw after burn-in of every chain, one row at a time.
template <typename F>
void forEachDraw(const McmcResult& result, F&& f)
{
    // Walks chain after chain. Rows lie one after the other with result.parameters values each, so
    // with burn 1000 and iterations 10000 rows 1000 to 10999 are visited. Callers read generated
    // columns at plan.base + k, so the row width has to include them.
    for (int c = 0; c < result.chains; ++c) {
        const DrawStore& d = result.draws[static_cast<std::size_t>(c)];
        for (int it = result.burn; it < result.burn + result.iterations; ++it)
            f(d.data() + static_cast<std::size_t>(it) * result.parameters);
    }
}

// R's default quantile (type 7) of values that may be reordered.
double quantileOf(std::vector<double>& v, double p)
{
    // The quantile's position among the sorted values, counted from 0. For the values 1 to 5 and p
    // = 0.975, h = 3.9, so the result lies 0.9 of the way from 4 to 5, at 4.9. The vector must not
    // be empty.
    const double h = (static_cast<double>(v.size()) - 1.0) * p;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double a = v[lo];
    if (lo + 1 >= v.size())
        return a;
    // After nth_element everything behind position lo is at least v[lo], so the smallest of those
    // is the next value in order. That spares a full sort on long chains.
    const double b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
    return a + (h - static_cast<double>(lo)) * (b - a);
}

// Null for a variable that is not categorical and for an index out of range, so the result of a
// failed name lookup can be passed in directly. The pointer refers into the model and lives no
// longer than it.
const Categorical* categoricalOf(const Model& model, int v)
{
    if (v < 0 || static_cast<std::size_t>(v) >= model.categorical.size())
        return nullptr;
    const Categorical& c = model.categorical[static_cast<std::size_t>(v)];
    return c.kind == Categorical::None ? nullptr : &c;
}

// The amount subtracted from the variable, or 0 where the model lists none. Stored value + centre
// gives the data scale, and data value - centre gives the scale the coefficients apply to.
double centreOf(const Model& model, int v)
{
    return static_cast<std::size_t>(v) < model.centres.size() ? model.centres[static_cast<std::size_t>(v)] : 0.0;
}

// One factor of a coefficient's term: a variable, or the dummy code of one
// category of a nominal variable ("g.2").
struct Factor
{
    int variable = -1;
    bool dummy = false;
    // Category code on the data scale, compared exactly with a moderator's value when the dummy is
    // worked out. It has meaning only while `dummy` is true.
    double code = 0.0;
};

// The whole text is tried as a variable's name first, because names may contain dots. Only then is
// it split at the last dot, so "g.2" becomes category 2 of g if g is nominal and has that code.
// False means the text is neither.
bool factorOf(const Model& model, const std::string& text, Factor& f)
{
    f = Factor();
    f.variable = model.data.indexOf(text);
    if (f.variable >= 0)
        return true;
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos)
        return false;
    const int v = model.data.indexOf(text.substr(0, dot));
    const Categorical* c = categoricalOf(model, v);
    if (!c || c->kind != Categorical::Nominal)
        return false;
    for (double code : c->codes) {
        const std::string t = format("%.17g", code);
        double parsed = 0.0;
        if (decimalNumber(text.substr(dot + 1), parsed) && parsed == code) {
            f.variable = v;
            f.dummy = true;
            f.code = code;
            (void)t;
            return true;
        }
    }
    return false;
}

std::vector<std::string> splitProduct(const std::string& detail)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last factor is pushed too: "x*w" gives "x"
    // and "w", and a text without "*" comes back as a single element.
    for (std::size_t i = 0; i <= detail.size(); ++i)
        if (i == detail.size() || detail[i] == '*') {
            out.push_back(detail.substr(start, i - start));
            start = i + 1;
        }
    return out;
}

// Names come out in the map's sorted order, not in the order they were written.
std::string listOf(const std::map<std::string, std::size_t>& labels)
{
    std::string s;
    for (const auto& [name, column] : labels)
        s += (s.empty() ? "" : ", ") + name;
    return s.empty() ? "none" : s;
}

} // namespace

// Works in stages that build on each other: labels of MODEL, then PARAMETERS over those labels,
// then TEST over the labels alone, then SIMPLE. It returns false at the first problem with the
// message in `error`; the plan may then be partly filled and should not be used.
bool buildGeneratedPlan(const SyntaxSpec& syntaxSpec, const Model& model, GeneratedPlan& plan, std::string& error)
{
    plan = GeneratedPlan();
    // Generated columns follow the model's own parameters: in a model with 10 parameters the first
    // one is column 10.
    plan.base = model.parameters.size();
    const std::string& file = syntaxSpec.fileName;
    // Returns false so that a check can report and leave in one statement.
    auto fail = [&](int line, const std::string& message) {
        error = errorText(file, line, message);
        return false;
    };

    // The labels of MODEL: each names one coefficient.
    std::map<std::string, int> labelLines;
    // Finds the recorded coefficient whose outcome and term text match exactly, or -1.
    // PatternAverage entries are passed over, so a label does not resolve to one of them.
    auto coefficient = [&](const std::string& outcome, const std::string& detail) -> int {
        for (std::size_t p = 0; p < model.parameters.size(); ++p) {
            const ParameterInfo& info = model.parameters[p];
            if (info.outcome == outcome && info.label == "Beta" && info.detail == detail
                && info.kind != ParameterInfo::PatternAverage)
                return static_cast<int>(p);
        }
        return -1;
    };
    for (const EquationSpec& eq : syntaxSpec.equations) {
        // Registers one label, or returns true at once for an unlabelled term. labelLines lies
        // outside the loop over the equations, so a label must be unique across the whole of MODEL
        // and not just within one equation.
        auto label = [&](const std::string& name, const std::string& detail) {
            if (name.empty())
                return true;
            if (isFunctionName(name))
                return fail(eq.line, "MODEL: the label " + quoted(name) + " is the name of a function; choose another.");
            const auto seen = labelLines.find(name);
            if (seen != labelLines.end())
                return fail(eq.line, "MODEL: the label " + quoted(name) + " is used twice (first on line "
                                         + std::to_string(seen->second) + "); a label names one coefficient (write \"(= " + name
                                         + ")\" after a term whose coefficient is to equal it).");
            const int p = coefficient(eq.outcome, detail);
            // The term is in the equation but has no single coefficient recorded under its text.
            // The cases below only choose the message that explains why, from the most specific to
            // the general one.
            if (p < 0) {
                const int v = model.data.indexOf(eq.outcome);
                const Categorical* c = categoricalOf(model, v);
                if (c && c->kind == Categorical::Nominal)
                    return fail(eq.line, "MODEL: the label " + quoted(name) + " is on an equation of the nominal outcome "
                                             + quoted(eq.outcome) + ", which has a coefficient per category; labels "
                                             "name one coefficient.");
                if (detail == "Intercept")
                    return fail(eq.line, "MODEL: the label " + quoted(name) + " names the intercept of "
                                             + quoted(eq.outcome) + ", which has thresholds instead of an intercept.");
                return fail(eq.line, "MODEL: the label " + quoted(name) + " is on the term " + quoted(detail)
                                         + ", which has no single coefficient (a nominal predictor has one per "
                                           "category).");
            }
            labelLines[name] = eq.line;
            plan.labels[name] = static_cast<std::size_t>(p);
            return true;
        };
        if (!label(eq.interceptLabel, "Intercept"))
            return false;
        // The names are joined with "*" in the order written, since coefficient() compares this
        // text with the recorded detail letter by letter.
        for (const TermSpec& t : eq.terms) {
            std::string detail;
            for (const std::string& n : t.names)
                detail += (detail.empty() ? "" : "*") + n;
            if (!label(t.label, detail))
                return false;
        }
    }

    // PARAMETERS: "name = expression;", each after the labels and the quantities before it.
    std::map<std::string, std::size_t> known = plan.labels;
    // The line on which each quantity was defined. TEST also uses it to tell a quantity of
    // PARAMETERS from a name that is not known at all.
    std::map<std::string, int> definedOn;
    for (const Statement& s : syntaxSpec.parameters) {
        // Splits at the first "=". A second one stays in the expression, where the parser reports
        // it as unexpected.
        const std::size_t eq = s.text.find('=');
        const std::size_t skipLength = 1;
        if (eq == std::string::npos)
            return fail(s.line, "PARAMETERS: expected \"name = expression\" (such as \"indirect = a*b\"), found "
                                    + quoted(s.text) + ".");
        const std::string name = trimmed(s.text.substr(0, eq));
        const std::string text = trimmed(s.text.substr(eq + skipLength));
        if (!isName(name) || isFunctionName(name))
            return fail(s.line, "PARAMETERS: " + quoted(name) + " is not a usable name for a quantity (a letter, then "
                                    "letters, digits, \"_\" or \".\"; not exp, log, sqrt or abs).");
        if (labelLines.count(name))
            return fail(s.line, "PARAMETERS: the name " + quoted(name) + " is used twice: it is already a label of MODEL "
                                    "(line " + std::to_string(labelLines[name]) + ").");
        if (definedOn.count(name))
            return fail(s.line, "PARAMETERS: the name " + quoted(name) + " is used twice (first on line "
                                    + std::to_string(definedOn[name]) + ").");
        GeneratedColumn column;
        std::string why;
        if (!column.expression.parse(text, why))
            return fail(s.line, "PARAMETERS: in " + quoted(s.text) + ": " + why + ".");
        std::string unknown;
        // `known` holds the labels and the quantities defined so far, so a quantity cannot refer
        // to itself or to a later one. This is what allows GeneratedPlan::apply to fill the
        // columns in a single pass.
        if (!column.expression.bind(known, unknown))
            return fail(s.line, "PARAMETERS: unknown label " + quoted(unknown) + " in " + quoted(s.text)
                                    + "; the labels of MODEL are " + listOf(plan.labels)
                                    + (definedOn.empty() ? "" : ", and quantities defined above may be used") + ".");
        column.outcome = name;
        column.kind = "Derived";
        column.detail = text;
        column.steadyDetail = text;
        column.name = name;
        column.line = s.line;
        if (text.find('"') != std::string::npos)
            return fail(s.line, "PARAMETERS: a quantity's expression cannot hold '\"'.");
        definedOn[name] = s.line;
        // Must come before the push_back: until then columns.size() is this quantity's own index.
        // With base 10 and two quantities already stored, the new one is column 12.
        known[name] = plan.base + plan.columns.size();
        plan.columns.push_back(column);
    }

    // TEST: constraints "lhs = rhs", all of them one joint hypothesis.
    if (!syntaxSpec.tests.empty()) {
        // Each constraint is stored as weights on columns and a constant, meaning sum of weight *
        // column = constant.
        WaldTest test;
        test.line = syntaxSpec.testLine;
        for (const Statement& s : syntaxSpec.tests) {
            const std::size_t eq = s.text.find('=');
            if (eq == std::string::npos || s.text.find('=', eq + 1) != std::string::npos)
                return fail(s.line, "TEST: expected one constraint \"left = right\" (such as \"a = 0\" or \"a = b\"), "
                                    "found " + quoted(s.text) + ".");
            Expression e;
            std::string why;
            // The constraint is read as "(left)-(right)", and the parentheses keep the right side
            // together. "a = b - 1" becomes (a)-(b - 1), which is a - b + 1.
            if (!e.parse("(" + s.text.substr(0, eq) + ")-(" + s.text.substr(eq + 1) + ")", why))
                return fail(s.line, "TEST: in " + quoted(s.text) + ": " + why + ".");
            // Names are checked against the labels alone, so a quantity of PARAMETERS is refused
            // with its own hint. After this loop the bind below finds all names, and its result
            // needs no test.
            for (const std::string& n : e.names())
                if (!plan.labels.count(n))
                    return fail(s.line, "TEST: unknown label " + quoted(n) + " in " + quoted(s.text)
                                            + (definedOn.count(n) ? " (a quantity of PARAMETERS; a test constrains the "
                                                                    "labelled coefficients of MODEL)"
                                                                  : "")
                                            + "; the labels of MODEL are " + listOf(plan.labels) + ".");
            std::string unknown;
            e.bind(plan.labels, unknown);
            double constant = 0.0;
            std::map<std::size_t, double> coefficients;
            if (!e.linear(constant, coefficients))
                return fail(s.line, "TEST: the constraint " + quoted(s.text) + " is not linear in the labels: a Wald "
                                    "test takes sums of labels times numbers (\"a - b = 0\", \"a + 2*b = 1\"). A "
                                    "quantity such as a*b can be defined in PARAMETERS and its interval read there.");
            // Labels that cancel are removed: "a + b = b" leaves only a, and "a = a" leaves
            // nothing and is refused below.
            for (auto it = coefficients.begin(); it != coefficients.end();)
                it = it->second == 0.0 ? coefficients.erase(it) : std::next(it);
            if (coefficients.empty())
                return fail(s.line, "TEST: the constraint " + quoted(s.text) + " holds no label with a coefficient.");
            test.texts.push_back(s.text);
            // linear() gives left - right, so the constant changes sign when it moves to the
            // right: "a = b - 1" has constant 1 there and is stored as a - b = -1.
            test.constants.push_back(-constant);
            test.coefficients.push_back(coefficients);
        }
        // Dependent constraints have a singular covariance: no statistic.
        Eigen::MatrixXd r = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(test.texts.size()),
                                                  static_cast<Eigen::Index>(plan.base));
        // One row per constraint and one column per model parameter. The constants are left out,
        // so "a = 0" together with "a = 1" counts as dependent as well.
        for (std::size_t k = 0; k < test.coefficients.size(); ++k)
            for (const auto& [col, v] : test.coefficients[k])
                r(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(col)) = v;
        // The rank is the number of independent rows. "a = b", "b = c" and "a = c" give rank 2 for
        // 3 rows and are refused, because waldOutcome could not invert their covariance.
        Eigen::FullPivLU<Eigen::MatrixXd> lu(r);
        if (lu.rank() < r.rows())
            return fail(test.line, "TEST: the " + std::to_string(test.texts.size())
                                       + " constraints are not independent (one follows from the others); drop the "
                                         "redundant one.");
        plan.tests.push_back(test);
    }

    // SIMPLE: "[y ~] x | w [z];" and value lists "w = 1 2 3;".
    std::map<std::string, std::vector<double>> givenValues;
    std::map<std::string, int> valueLines;
    // One "focal | moderators" statement as written. These are collected first and checked against
    // the model after the loop, so a moderator's value list may stand before or after the
    // statement that uses it.
    struct Focal
    {
        std::string outcome, focal;
        std::vector<std::string> moderators;
        int line;
    };
    std::vector<Focal> focals;
    for (const Statement& s : syntaxSpec.simple) {
        const std::size_t bar = s.text.find('|');
        // A statement without "|" can only be a list of values for a moderator.
        if (bar == std::string::npos) {
            const std::size_t eq = s.text.find('=');
            const std::string name = eq == std::string::npos ? std::string() : trimmed(s.text.substr(0, eq));
            if (!isName(name))
                return fail(s.line, "SIMPLE: expected \"focal | moderator;\" (such as \"x | w;\") or the moderator's "
                                    "values (\"w = -1 0 1;\"), found " + quoted(s.text) + ".");
            std::vector<double> values;
            std::string rest = s.text.substr(eq + 1);
            // Commas count as blanks, so "w = -1, 0 1" gives three values.
            std::replace(rest.begin(), rest.end(), ',', ' ');
            std::size_t i = 0;
            while (i < rest.size()) {
                while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i])))
                    ++i;
                std::size_t j = i;
                while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j])))
                    ++j;
                if (j > i) {
                    double v = 0.0;
                    if (!decimalNumber(rest.substr(i, j - i), v))
                        return fail(s.line, "SIMPLE: the values of " + quoted(name) + " are numbers, found "
                                                + quoted(rest.substr(i, j - i)) + ".");
                    values.push_back(v);
                }
                i = j;
            }
            if (values.empty())
                return fail(s.line, "SIMPLE: give the values of " + quoted(name) + " after \"=\".");
            if (givenValues.count(name))
                return fail(s.line, "SIMPLE: the values of " + quoted(name) + " are given twice (first on line "
                                        + std::to_string(valueLines[name]) + ").");
            givenValues[name] = values;
            valueLines[name] = s.line;
            continue;
        }
        Focal f;
        f.line = s.line;
        std::string left = s.text.substr(0, bar);
        const std::size_t tilde = left.find('~');
        // The outcome before "~" is optional. Left empty, it is worked out below from the
        // equations that hold a fitting product.
        if (tilde != std::string::npos) {
            f.outcome = trimmed(left.substr(0, tilde));
            left = left.substr(tilde + 1);
        }
        f.focal = trimmed(left);
        std::string right = s.text.substr(bar + 1);
        // Commas and "*" separate moderators as blanks do, so "x | w*z" means the same as "x | w
        // z".
        std::replace(right.begin(), right.end(), ',', ' ');
        std::replace(right.begin(), right.end(), '*', ' ');
        std::size_t i = 0;
        while (i < right.size()) {
            while (i < right.size() && std::isspace(static_cast<unsigned char>(right[i])))
                ++i;
            std::size_t j = i;
            while (j < right.size() && !std::isspace(static_cast<unsigned char>(right[j])))
                ++j;
            if (j > i)
                f.moderators.push_back(right.substr(i, j - i));
            i = j;
        }
        if (f.focal.empty() || f.focal.find_first_of(" \t") != std::string::npos || f.moderators.empty()
            || (tilde != std::string::npos && f.outcome.empty()))
            return fail(s.line, "SIMPLE: expected \"focal | moderator;\" (such as \"x | w;\", \"y ~ x | w z;\"), found "
                                    + quoted(s.text) + ".");
        // The columns multiply with the moderators: three of them at three values each already
        // give 27 slopes.
        if (f.moderators.size() > 3)
            return fail(s.line, "SIMPLE: at most three moderators, found " + std::to_string(f.moderators.size()) + ".");
        focals.push_back(f);
    }
    std::set<std::string> moderatorNames;
    for (const Focal& f : focals)
        for (const std::string& m : f.moderators)
            moderatorNames.insert(m);
    // Values for a name that no statement uses as a moderator are reported, so that a misspelt
    // name does not pass unnoticed.
    for (const auto& [name, values] : givenValues)
        if (!moderatorNames.count(name))
            return fail(valueLines[name], "SIMPLE: " + quoted(name) + " is no moderator of a simple-slope statement "
                                                                         "(\"x | " + name + ";\").");
    for (const Focal& f : focals) {
        const int x = model.data.indexOf(f.focal);
        if (x < 0)
            return fail(f.line, "SIMPLE: the focal predictor " + quoted(f.focal) + " is not a variable of the data.");
        if (const Categorical* c = categoricalOf(model, x); c && c->kind == Categorical::Nominal)
            return fail(f.line, "SIMPLE: the focal predictor " + quoted(f.focal) + " is nominal: its effects are the "
                                    "category contrasts; choose a numeric focal predictor and " + f.focal
                                    + " as the moderator.");
        std::vector<int> mods;
        for (const std::string& m : f.moderators) {
            const int v = model.data.indexOf(m);
            if (v < 0)
                return fail(f.line, "SIMPLE: the moderator " + quoted(m) + " is not a variable of the data.");
            // The focal predictor cannot be its own moderator either, hence the test against x
            // along with the earlier moderators.
            if (v == x || std::find(mods.begin(), mods.end(), v) != mods.end())
                return fail(f.line, "SIMPLE: " + quoted(m) + " is named twice in " + quoted(f.focal + " | ...") + ".");
            if (std::find(syntaxSpec.groupCenter.begin(), syntaxSpec.groupCenter.end(), m) != syntaxSpec.groupCenter.end())
                return fail(f.line, "SIMPLE: the moderator " + quoted(m) + " is centred at its cluster means; simple "
                                        "slopes need one scale for its values.");
            mods.push_back(v);
        }
        // The equations with a product of the focal predictor and a moderator.
        std::vector<std::string> outcomes;
        // Collects the outcomes whose equation has at least one coefficient on a product of the
        // focal predictor and one of the moderators. The break after the first hit keeps an
        // equation from being listed twice.
        for (const EquationSpec& eq : syntaxSpec.equations) {
            if (!f.outcome.empty() && eq.outcome != f.outcome)
                continue;
            for (const ParameterInfo& info : model.parameters) {
                if (info.outcome != eq.outcome || info.label != "Beta" || info.kind == ParameterInfo::PatternAverage)
                    continue;
                bool hasFocal = false, hasModerator = false;
                for (const std::string& t : splitProduct(info.detail)) {
                    Factor fa;
                    if (!factorOf(model, t, fa))
                        continue;
                    hasFocal = hasFocal || fa.variable == x;
                    hasModerator = hasModerator || std::find(mods.begin(), mods.end(), fa.variable) != mods.end();
                }
                if (hasFocal && hasModerator) {
                    outcomes.push_back(eq.outcome);
                    break;
                }
            }
        }
        // Stands before the test for an empty list so that an outcome without an equation gets its
        // own message, not the one about a missing product.
        if (!f.outcome.empty() && std::none_of(syntaxSpec.equations.begin(), syntaxSpec.equations.end(),
                                               [&](const EquationSpec& e) { return e.outcome == f.outcome; }))
            return fail(f.line, "SIMPLE: " + quoted(f.outcome) + " is the outcome of no equation of MODEL.");
        if (outcomes.empty())
            return fail(f.line, "SIMPLE: the focal predictor " + quoted(f.focal) + " has no product term with "
                                    + quoted(f.moderators.front()) + (f.outcome.empty() ? "" : " in the equation of " + quoted(f.outcome))
                                    + ": its slope does not depend on the moderator. Add the product (\"" + f.focal + "*"
                                    + f.moderators.front() + "\") to MODEL.");
        // With several fitting equations the slope would be ambiguous, so the user has to name the
        // outcome.
        if (outcomes.size() > 1)
            return fail(f.line, "SIMPLE: " + quoted(f.focal) + " has products with the moderator in the equations of "
                                    + quoted(outcomes[0]) + " and " + quoted(outcomes[1]) + "; name the outcome (\""
                                    + outcomes[0] + " ~ " + f.focal + " | ...\").");
        const std::string y = outcomes.front();

        SimpleEffect effect;
        effect.outcome = y;
        effect.focal = f.focal;
        effect.moderators = f.moderators;
        effect.line = f.line;
        // Chooses the values at which each moderator is held, on the data scale: those the user
        // gave, else a categorical variable's codes, else the mean and one SD on either side. The
        // tags run parallel to the values.
        for (std::size_t k = 0; k < mods.size(); ++k) {
            const int v = mods[k];
            const Categorical* c = categoricalOf(model, v);
            const auto it = givenValues.find(f.moderators[k]);
            std::vector<double> values;
            std::vector<std::string> tags;
            if (it != givenValues.end()) {
                values = it->second;
                tags.assign(values.size(), "");
                // A value given for a categorical moderator must equal one of its codes, since
                // another value would match none of a nominal variable's dummies.
                if (c)
                    for (double value : values)
                        if (std::find(c->codes.begin(), c->codes.end(), value) == c->codes.end())
                            return fail(valueLines[f.moderators[k]], "SIMPLE: " + valueText(value) + " is no category of "
                                                                         + quoted(f.moderators[k]) + ".");
            } else if (c) {
                values = c->codes;
                tags.assign(values.size(), "level");
            } else {
                // Mean and SD over the observed values only, with n - 1 in the variance. With
                // fewer than two observed values the SD is 0, and the three points then coincide.
                double sum = 0.0, squares = 0.0;
                std::size_t n = 0;
                for (double z : model.data.columns[static_cast<std::size_t>(v)])
                    if (!std::isnan(z)) {
                        sum += z;
                        ++n;
                    }
                const double mean = n ? sum / static_cast<double>(n) : 0.0;
                for (double z : model.data.columns[static_cast<std::size_t>(v)])
                    if (!std::isnan(z))
                        squares += (z - mean) * (z - mean);
                const double sd = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
                const double centre = centreOf(model, v);
                // The stored column already has its centre subtracted, so it is added back: a
                // stored mean of 0 with centre 50 and SD 10 gives 40, 50 and 60.
                values = {mean + centre - sd, mean + centre, mean + centre + sd};
                // The column names below recognise these tags by their first four letters, "mean",
                // so a new tag for a value taken from the sample has to start the same way.
                tags = {"mean - 1 SD", "mean", "mean + 1 SD"};
            }
            effect.values.push_back(values);
            effect.tags.push_back(tags);
        }
        {
            const int v = mods.front();
            effect.centre = centreOf(model, v);
            const Categorical* c = categoricalOf(model, v);
            // Only a nominal first moderator lacks a scale to search along; an ordered categorical
            // one counts as numeric here.
            effect.numericFirst = !c || c->kind != Categorical::Nominal;
            // With no observed value `low` stays infinite, which johnsonNeyman and
            // conditionalEffectText test for before they use the range.
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (double z : model.data.columns[static_cast<std::size_t>(v)])
                if (!std::isnan(z)) {
                    lo = std::min(lo, z + effect.centre);
                    hi = std::max(hi, z + effect.centre);
                }
            effect.low = lo;
            effect.high = hi;
        }

        // The slope's terms: each coefficient whose term holds the focal predictor once,
        // with the product of its other factors, all of them moderators.
        struct SlopeTerm
        {
            // Column of the coefficient in a draw's row. The slope of the focal predictor is the
            // sum over these terms of the coefficient times the product of its `others`.
            std::size_t column;
            std::vector<Factor> others;
        };
        std::vector<SlopeTerm> slope;
        bool product = false;
        // For an equation with x, w and x*w this keeps x with no other factor and x*w with the
        // factor w, so that the slope is b(x) + b(x*w) * w. The term w does not hold the focal
        // predictor and drops out.
        for (std::size_t p = 0; p < model.parameters.size(); ++p) {
            const ParameterInfo& info = model.parameters[p];
            if (info.outcome != y || info.label != "Beta" || info.kind == ParameterInfo::PatternAverage
                || info.detail == "Intercept")
                continue;
            SlopeTerm term{p, {}};
            int focalCount = 0;
            std::vector<std::string> strangers;
            for (const std::string& t : splitProduct(info.detail)) {
                Factor fa;
                if (!factorOf(model, t, fa)) {
                    // Only remembered for now: a factor that cannot be resolved matters only if
                    // the same term also holds the focal predictor, which is known once the loop
                    // ends.
                    strangers.push_back(t);
                    continue;
                }
                if (fa.variable == x)
                    ++focalCount;
                else
                    term.others.push_back(fa);
            }
            if (focalCount == 0)
                continue;
            // In a term such as x*x the slope would depend on x itself and could not be written as
            // the coefficient times moderators.
            if (focalCount > 1)
                return fail(f.line, "SIMPLE: " + quoted(f.focal) + " enters the term " + quoted(info.detail)
                                        + " more than once; a simple slope is for products with moderators.");
            for (const Factor& o : term.others)
                if (std::find(mods.begin(), mods.end(), o.variable) == mods.end())
                    strangers.push_back(model.data.names[static_cast<std::size_t>(o.variable)]);
            // A slope that also varies with a variable not held at a value would have no single
            // number, so such a variable must be named as a moderator.
            if (!strangers.empty())
                return fail(f.line, "SIMPLE: the slope of " + quoted(f.focal) + " also depends on " + quoted(strangers.front())
                                        + " (term " + quoted(info.detail) + "); name it after \"|\" too.");
            // A numeric moderator may enter a term once. The region further down treats the slope
            // as a straight line in the first moderator, and a term like x*w*w would bend it.
            for (const Factor& o : term.others)
                if (!o.dummy && std::count_if(term.others.begin(), term.others.end(),
                                              [&](const Factor& q) { return q.variable == o.variable; }) > 1)
                    return fail(f.line, "SIMPLE: the moderator " + quoted(model.data.names[static_cast<std::size_t>(o.variable)])
                                            + " enters the term " + quoted(info.detail) + " more than once.");
            product = product || !term.others.empty();
            slope.push_back(term);
        }
        if (!product)
            return fail(f.line, "SIMPLE: the focal predictor " + quoted(f.focal) + " has no product term with a moderator "
                                    "in the equation of " + quoted(y) + ".");

        // A factor's value on the model's scale at moderator value `value` (data scale).
        auto factorValue = [&](const Factor& fa, double value) {
            // A dummy is 1 at its own category and 0 at the others. A numeric value loses its
            // centre, so 60 with centre 50 enters as 10.
            if (fa.dummy)
                return value == fa.code ? 1.0 : 0.0;
            return value - centreOf(model, fa.variable);
        };
        // Position of a variable among the moderators. The terms kept above hold no other
        // variables, so the search succeeds for them.
        auto moderatorIndex = [&](int v) {
            return static_cast<std::size_t>(std::find(mods.begin(), mods.end(), v) - mods.begin());
        };
        // Combinations in row-major order, the first moderator slowest.
        std::size_t combinations = 1;
        for (const auto& v : effect.values)
            combinations *= v.size();
        for (std::size_t k = 0; k < combinations; ++k) {
            std::vector<std::size_t> at(mods.size());
            std::size_t rest = k;
            // Reads k as a number whose digits are the moderators' positions, the last one
            // changing fastest. With 3 and 2 values, k = 3 gives 3 % 2 = 1 for the second, then 1
            // % 3 = 1 for the first. Testing before the decrement keeps the unsigned index from
            // wrapping.
            for (std::size_t m = mods.size(); m-- > 0;) {
                at[m] = rest % effect.values[m].size();
                rest /= effect.values[m].size();
            }
            std::vector<std::pair<std::size_t, double>> weights;
            // The weight of a coefficient is the product of its moderators' values on the model's
            // scale, and 1 if it has none. With w = 60 and centre 50 the slope is 1*b(x) +
            // 10*b(x*w).
            for (const SlopeTerm& term : slope) {
                double w = 1.0;
                for (const Factor& o : term.others) {
                    const std::size_t m = moderatorIndex(o.variable);
                    w *= factorValue(o, effect.values[m][at[m]]);
                }
                weights.push_back({term.column, w});
            }
            GeneratedColumn column;
            column.outcome = y;
            column.kind = "Beta";
            column.detail = f.focal + " |";
            column.steadyDetail = column.detail;
            for (std::size_t m = 0; m < mods.size(); ++m) {
                const std::string& tag = effect.tags[m][at[m]];
                // Values taken from the sample appear as numbers in `detail` but as their tag in
                // `steadyDetail`. For a mean of 50 and an SD of 10 that is "x | w = 60" against "x
                // | w = mean + 1 SD", so the second text does not change with the data.
                const bool sample = tag.compare(0, 4, "mean") == 0;
                const std::string prefix = std::string(m ? ", " : " ") + f.moderators[m] + " = ";
                column.detail += prefix + valueText(effect.values[m][at[m]]);
                column.steadyDetail += prefix + (sample ? tag : valueText(effect.values[m][at[m]]));
                column.sampleValues = column.sampleValues || sample;
            }
            column.name = column.detail;
            column.expression = Expression::combination(weights);
            column.line = f.line;
            // Taken before the push_back, while columns.size() is still the new column's own
            // index.
            effect.columns.push_back(plan.base + plan.columns.size());
            plan.columns.push_back(column);
        }
        // For the region: per combination of the other moderators, the slope as
        // constant + first moderator (model scale) times a second part.
        std::size_t others = 1;
        // Starts at 1 because the first moderator is left free. With a single moderator `others`
        // stays 1, so one pair of parts is still stored.
        for (std::size_t m = 1; m < mods.size(); ++m)
            others *= effect.values[m].size();
        for (std::size_t k = 0; k < others; ++k) {
            std::vector<std::size_t> at(mods.size(), 0);
            std::size_t rest = k;
            std::vector<double> otherValues;
            // The same digits as above, but stopping before moderator 0, whose position stays at 0
            // and is not used for a weight.
            for (std::size_t m = mods.size(); m-- > 1;) {
                at[m] = rest % effect.values[m].size();
                rest /= effect.values[m].size();
            }
            for (std::size_t m = 1; m < mods.size(); ++m)
                otherValues.push_back(effect.values[m][at[m]]);
            std::vector<std::pair<std::size_t, double>> a0, a1;
            // Splits the slope into a0 + a1 * m, with m the first moderator minus its centre. With
            // terms x, x*w, x*z and x*w*z and z at 2 (centre 0), a0 is b(x) + 2*b(x*z) and a1 is
            // b(x*w) + 2*b(x*w*z). For a nominal first moderator the split has no such meaning,
            // and its readers stop at numericFirst.
            for (const SlopeTerm& term : slope) {
                double w = 1.0;
                bool first = false;
                for (const Factor& o : term.others) {
                    const std::size_t m = moderatorIndex(o.variable);
                    if (m == 0 && !o.dummy)
                        first = true;
                    else if (m != 0)
                        w *= factorValue(o, effect.values[m][at[m]]);
                }
                (first ? a1 : a0).push_back({term.column, w});
            }
            effect.constantPart.push_back(a0);
            effect.moderatorPart.push_back(a1);
            effect.otherValues.push_back(otherValues);
        }
        plan.effects.push_back(effect);
    }
    // Runs after the other stages because quantities and slopes already refer to columns by
    // number; columns added here have to come behind them.
    addGrandMeans(syntaxSpec, model, plan);
    return true;
}

// Evaluates the guarded parts of each quantity on all stored draws and words a warning for those
// that leave their valid side. The rows must already hold the generated columns, because a
// quantity may use earlier ones. Simple slopes come from Expression::combination, which builds
// only sums and products, so they have no guards.
std::vector<std::string> generatedWarnings(const GeneratedPlan& plan, const McmcResult& result, const std::string& fileName)
{
    std::vector<std::string> warnings;
    for (const GeneratedColumn& column : plan.columns) {
        for (const Expression::Guard& g : column.expression.guards()) {
            std::size_t positive = 0, negative = 0, zero = 0, total = 0;
            forEachDraw(result, [&](const double* row) {
                const double v = column.expression.evaluateNode(g.node, row);
                ++total;
                // NaN fails both comparisons and is counted with the zeros, so an argument that is
                // itself undefined also shows up in the warning.
                if (v > 0.0)
                    ++positive;
                else if (v < 0.0)
                    ++negative;
                else
                    ++zero;
            });
            if (total == 0)
                continue;
            const std::string where = fileName + ":" + std::to_string(column.line) + ": PARAMETERS: ";
            if (g.kind == Expression::Guard::Divisor) {
                // A divisor may lie wholly above or wholly below 0, so the smaller side counts as
                // the wrong one, plus the zeros. With 970 positive and 30 negative draws, 3.0% are
                // reported; with all draws on one side there is no warning.
                const std::size_t off = std::min(positive, negative) + zero;
                if (off == 0)
                    continue;
                warnings.push_back(where + "the divisor " + quoted(g.text) + " of " + quoted(column.name)
                                   + format(" crosses zero: %.1f%% of the draws", 100.0 * double(off) / double(total))
                                   + " lie on its other side of 0.\n           The quantity runs off to infinity near "
                                     "0, so its SD means little; its median and interval still come from the draws.");
            } else {
                // The log is undefined at 0 and below, while the square root of 0 is fine, so
                // zeros count only for the log.
                const std::size_t off = g.kind == Expression::Guard::LogArgument ? negative + zero : negative;
                if (off == 0)
                    continue;
                warnings.push_back(where + "the argument " + quoted(g.text) + " of "
                                   + (g.kind == Expression::Guard::LogArgument ? "log" : "sqrt") + " in "
                                   + quoted(column.name)
                                   + format(" is %s in %.1f%% of the draws", g.kind == Expression::Guard::LogArgument
                                                                                ? "0 or below" : "below 0",
                                            100.0 * double(off) / double(total))
                                   + ",\n           where the quantity is undefined; it has no summary.");
            }
        }
    }
    return warnings;
}

namespace {

// A single infinite or NaN draw is enough to withhold a column's summary, since it would spoil the
// mean and SD.
bool allFinite(const McmcResult& result, std::size_t column)
{
    bool ok = true;
    forEachDraw(result, [&](const double* row) { ok = ok && std::isfinite(row[column]); });
    return ok;
}

// The estimate tables with a first column wide enough for `width` characters of text
// (simple slopes' names run longer than the model's).
std::string tableHeader(std::size_t width)
{
    std::string h = estimateTableHeader();
    if (width <= 18)
        return h;
    // The standard table has two blanks and 18 characters for the text, so the padding goes in at
    // position 20 of the first line. The extra dashes go just before the newline that ends the
    // rule. For width 25 both grow by 7.
    const std::size_t extra = width - 18;
    h.insert(20, std::string(extra, ' '));
    h.insert(h.size() - 1, std::string(extra, '-'));
    return h;
}

std::string summaryRow(const McmcResult& result, std::size_t column, const std::string& text, std::size_t width)
{
    // Reuses the model table's row and cuts off its first 20 characters, the empty text cell, so
    // the number columns stay in line with the model's own tables. A column with a value that is
    // not finite shows dashes in cells ten wide.
    const std::string values =
        allFinite(result, column)
            ? estimateTableRow("", summarize(result, column)).substr(20)
            : format("%10s%10s%10s%10s%10s%10s\n", "-", "-", "-", "-", "-", "-");
    return format("  %-*s", static_cast<int>(std::max<std::size_t>(width, 18)), text.c_str()) + values;
}

std::string tagText(const std::string& tag)
{
    return tag.empty() || tag == "level" ? std::string() : " (" + tag + ")";
}

// Slope draws a0 + a1 * m at one moderator value m (model scale).
void slopeDraws(const McmcResult& result, const std::vector<std::pair<std::size_t, double>>& a0,
                const std::vector<std::pair<std::size_t, double>>& a1, std::vector<double>& constant,
                std::vector<double>& factor)
{
    constant.clear();
    factor.clear();
    // constant[i] and factor[i] come from the same draw, so their dependence is kept, and the
    // slope at another value of m needs only constant[i] + factor[i] * m without another walk over
    // the draws.
    forEachDraw(result, [&](const double* row) {
        double c = 0.0, f = 0.0;
        for (const auto& [col, w] : a0)
            c += row[col] * w;
        for (const auto& [col, w] : a1)
            f += row[col] * w;
        constant.push_back(c);
        factor.push_back(f);
    });
}

struct Interval
{
    double median, lower, upper;
};

// Median and 95% interval of the slope at m, which is on the model's scale. The slopes go into
// `scratch` because quantileOf reorders its input; the two input vectors must keep their pairing
// for the next call. The order left by one quantile does not affect the next.
Interval intervalAt(const std::vector<double>& constant, const std::vector<double>& factor, double m,
                    std::vector<double>& scratch)
{
    scratch.resize(constant.size());
    for (std::size_t i = 0; i < constant.size(); ++i)
        scratch[i] = constant[i] + factor[i] * m;
    Interval r{};
    r.lower = quantileOf(scratch, 0.025);
    r.upper = quantileOf(scratch, 0.975);
    r.median = quantileOf(scratch, 0.5);
    return r;
}

std::string otherValuesText(const SimpleEffect& e, std::size_t k)
{
    std::string s;
    // The first moderator is the one being varied and has no entry in otherValues, hence the start
    // at 1 and the index m - 1. With a single moderator the text is empty.
    for (std::size_t m = 1; m < e.moderators.size(); ++m)
        s += (s.empty() ? "" : ", ") + e.moderators[m] + " = " + valueText(e.otherValues[k][m - 1]);
    return s;
}

} // namespace

// Finds where along the first moderator the slope's 95% interval excludes 0, with the other
// moderators held at `combination`. It scans a grid for changes between inside and outside and
// narrows each one by bisection. The region is empty for a nominal first moderator, without
// observed values and without draws.
Region johnsonNeyman(const SimpleEffect& effect, const McmcResult& result, std::size_t combination)
{
    Region region;
    if (!effect.numericFirst || !std::isfinite(effect.low))
        return region;
    std::vector<double> constant, factor, scratch;
    slopeDraws(result, effect.constantPart[combination], effect.moderatorPart[combination], constant, factor);
    if (constant.empty())
        return region;
    auto excludes = [&](double z) {
        // z is on the data scale and the stored parts expect the centred value, so the centre
        // comes off here.
        const Interval i = intervalAt(constant, factor, z - effect.centre, scratch);
        return i.lower > 0.0 || i.upper < 0.0;
    };
    // Over the observed range and as far again on either side; beyond that
    // the slope's interval is the moderator's coefficient's, scaled.
    const double span = std::max(effect.high - effect.low, 1e-8);
    const double from = effect.low - span, to = effect.high + span;
    const int grid = 240;
    auto at = [&](int k) { return from + (to - from) * k / grid; };
    bool inside = excludes(from);
    // If the interval already excludes 0 at the left end, the region is taken to reach on to minus
    // infinity, which the report words as "below".
    double start = -std::numeric_limits<double>::infinity();
    for (int k = 1; k <= grid; ++k) {
        const bool now = excludes(at(k));
        if (now == inside)
            continue;
        double a = at(k - 1), b = at(k);
        // `a` stays on the side with the old state and `b` on the side with the new one. Forty
        // halvings shrink a step of 0.125 to about 1e-13.
        for (int step = 0; step < 40; ++step) {
            const double mid = 0.5 * (a + b);
            (excludes(mid) == inside ? a : b) = mid;
        }
        const double boundary = 0.5 * (a + b);
        // A change while inside closes the current interval; otherwise it marks where the next one
        // begins.
        if (inside)
            region.intervals.push_back({start, boundary});
        else
            start = boundary;
        inside = now;
    }
    // Still inside at the right end: the region is open upwards.
    if (inside)
        region.intervals.push_back({start, std::numeric_limits<double>::infinity()});
    return region;
}

// Probability that a chi-square variable with df degrees of freedom exceeds the statistic,
// computed as the regularized upper incomplete gamma function at (df/2, statistic/2). For df = 2
// and statistic 5.99 it is about 0.05. The negated test also sends NaN to the result 1.
double chiSquareUpperTail(double statistic, double df)
{
    if (!(statistic > 0.0))
        return 1.0;
    const double s = 0.5 * df, x = 0.5 * statistic;
    // Log of x^s * exp(-x) / Gamma(s), the factor both branches share. Staying in logs avoids
    // overflow in the separate parts for large values.
    const double logFront = -x + s * std::log(x) - std::lgamma(s);
    // The series converges quickly for x below s + 1 and the continued fraction above it, so each
    // is used on its own side.
    if (x < s + 1.0) {
        // Series for the lower tail.
        double term = 1.0 / s, sum = term;
        for (int n = 1; n < 10000; ++n) {
            term *= x / (s + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-16)
                break;
        }
        // The series gives the lower tail; rounding could push 1 minus it slightly below 0, which
        // the max prevents.
        return std::max(0.0, 1.0 - sum * std::exp(logFront));
    }
    // Lentz's continued fraction for the upper tail.
    const double tiny = 1e-300;
    // In this branch x is at least s + 1, so b is at least 2 and the first division is sound.
    // Later denominators that come close to 0 are replaced by `tiny`.
    double b = x + 1.0 - s, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 10000; ++i) {
        const double an = -i * (i - s);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        // The bound is finer than the spacing of doubles just below 1, so the loop ends when delta
        // rounds to exactly 1, or else at the iteration limit.
        if (std::fabs(delta - 1.0) < 1e-16)
            break;
    }
    return std::exp(logFront) * h;
}

// Evaluates the constraint vector g on each draw and measures how far its posterior mean lies from
// 0 in units of its posterior covariance. It returns early, with later fields left as they were
// initialised, when there are too few draws or the covariance is singular; generatedSection checks
// enoughDraws and then whether the statistic is NaN.
WaldOutcome waldOutcome(const WaldTest& test, const McmcResult& result)
{
    WaldOutcome w;
    const auto q = static_cast<Eigen::Index>(test.texts.size());
    w.df = static_cast<int>(q);
    std::vector<Eigen::VectorXd> draws;
    forEachDraw(result, [&](const double* row) {
        Eigen::VectorXd g(q);
        for (Eigen::Index k = 0; k < q; ++k) {
            // Left minus right of the constraint on this draw: for "a = b - 1" the stored constant
            // is -1, so g is 1 + a - b, which is 0 exactly when the constraint holds.
            double v = -test.constants[static_cast<std::size_t>(k)];
            for (const auto& [col, weight] : test.coefficients[static_cast<std::size_t>(k)])
                v += weight * row[col];
            g(k) = v;
        }
        draws.push_back(g);
    });
    // The covariance of n draws has rank n - 1 at most, so q constraints need at least q + 1
    // draws; one more is asked for here.
    if (draws.size() < static_cast<std::size_t>(q) + 2)
        return w;
    w.enoughDraws = true;
    Eigen::VectorXd mean = Eigen::VectorXd::Zero(q);
    for (const Eigen::VectorXd& g : draws)
        mean += g;
    mean /= static_cast<double>(draws.size());
    Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(q, q);
    for (const Eigen::VectorXd& g : draws)
        cov += (g - mean) * (g - mean).transpose();
    cov /= static_cast<double>(draws.size() - 1);
    // Filled before the covariance is tested, so the table of constraints can be printed even when
    // no statistic is possible. A copy of the values is made because quantileOf reorders them.
    for (Eigen::Index k = 0; k < q; ++k) {
        std::vector<double> v;
        v.reserve(draws.size());
        for (const Eigen::VectorXd& g : draws)
            v.push_back(g(k));
        w.mean.push_back(mean(k));
        w.sd.push_back(std::sqrt(cov(k, k)));
        w.lower.push_back(quantileOf(v, 0.025));
        w.upper.push_back(quantileOf(v, 0.975));
    }
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(cov);
    // The factorisation can succeed on a singular matrix, so all pivots must also be above 0.
    const bool positive = ldlt.info() == Eigen::Success && ldlt.isPositive() && (ldlt.vectorD().array() > 0.0).all();
    if (!positive)
        return w;
    // Solving with the factorisation avoids forming the inverse. With one constraint the statistic
    // is (mean / SD)^2: mean 0.4 and SD 0.2 give 4, with p about 0.046.
    w.statistic = mean.dot(ldlt.solve(mean));
    w.p = chiSquareUpperTail(w.statistic, static_cast<double>(q));
    std::size_t farther = 0;
    // The null value g = 0 lies at squared distance W from the posterior mean. This counts the
    // draws at least that far away in the same metric, which gives a tail share without assuming a
    // normal posterior.
    for (const Eigen::VectorXd& g : draws) {
        const Eigen::VectorXd d = g - mean;
        if (d.dot(ldlt.solve(d)) >= w.statistic)
            ++farther;
    }
    w.beyond = double(farther) / double(draws.size());
    // A direction makes sense only for a single constraint, so the share of draws with left above
    // right is left alone otherwise.
    if (q == 1) {
        std::size_t above = 0;
        for (const Eigen::VectorXd& g : draws)
            above += g(0) > 0.0 ? 1 : 0;
        w.above = double(above) / double(draws.size());
    }
    return w;
}

// All fields are NaN when a draw is not finite, so callers get no summary computed from part of
// the draws.
ParameterSummary generatedSummary(const McmcResult& result, std::size_t column)
{
    if (allFinite(result, column))
        return summarize(result, column);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return ParameterSummary{nan, nan, nan, nan, nan, nan, nan};
}

// The grand means of an FCS model (fcs_report.h).
static std::string grandMeanBlock(const GeneratedPlan& plan, const McmcResult& result, const std::string& rule)
{
    // A width of 0 doubles as the sign that there are no grand means, and the block is then left
    // out. The 1 added to each name keeps a blank before the numbers.
    std::size_t width = 0;
    for (const GeneratedColumn& c : plan.columns)
        if (c.kind == "Grand Mean")
            width = std::max(width, c.name.size() + 1);
    if (width == 0)
        return std::string();
    std::string s = "Grand Means (FCS):\n";
    s += tableHeader(width);
    for (std::size_t k = 0; k < plan.columns.size(); ++k)
        if (plan.columns[k].kind == "Grand Mean")
            s += summaryRow(result, plan.base + k, plan.columns[k].name, width);
    s += "\n  Each continuous variable's mean under the imputation model, from its equation's\n"
         "  intercept and slopes and the means of the variables before it (data scale).\n";
    return s + rule + "\n\n";
}

// Writes the report in the order grand means, quantities, simple slopes, Wald tests; a plan that
// is empty gives an empty text. The regions and tests are computed here while printing, from the
// same stored draws.
std::string generatedSection(const GeneratedPlan& plan, const McmcResult& result)
{
    if (plan.empty())
        return std::string();
    const std::string header = estimateTableHeader();
    // The second line of the header without its newline: the length leaves out the first line, its
    // newline and the last one. It closes the blocks at the standard width even where a table is
    // wider.
    const std::string rule = header.substr(header.find('\n') + 1, header.size() - header.find('\n') - 2);
    std::string s = "GENERATED PARAMETERS:\n\n";
    s += format("  Computed on every stored draw after burn-in (%d iterations in each of %d chain%s),\n"
                "  so their medians, SDs and intervals come from the draws, as the model's parameters'\n"
                "  do (the intervals are not symmetric where the posterior is not). Their iterations\n"
                "  are in the iteration files after the model's parameters.\n\n",
                result.iterations, result.chains, result.chains == 1 ? "" : "s");
    s += grandMeanBlock(plan, result, rule);
    bool derived = false;
    for (const GeneratedColumn& c : plan.columns)
        derived = derived || c.kind == "Derived";
    if (derived) {
        std::size_t width = 0;
        for (const GeneratedColumn& c : plan.columns)
            if (c.kind == "Derived")
                width = std::max(width, c.name.size() + 1);
        s += "Generated Quantities:\n";
        s += tableHeader(width);
        for (std::size_t k = 0; k < plan.columns.size(); ++k)
            if (plan.columns[k].kind == "Derived")
                s += summaryRow(result, plan.base + k, plan.columns[k].name, width);
        s += "\n";
        for (const GeneratedColumn& c : plan.columns)
            if (c.kind == "Derived")
                s += "  " + c.name + " = " + c.detail + "\n";
        s += rule + "\n\n";
    }
    for (std::size_t e = 0; e < plan.effects.size(); ++e) {
        const SimpleEffect& effect = plan.effects[e];
        s += "Outcome Variable:  " + effect.outcome + "\n";
        std::string moderators;
        for (const std::string& m : effect.moderators)
            moderators += (moderators.empty() ? "" : ", ") + m;
        s += "  Simple slopes of " + effect.focal + " at values of " + moderators + " (SIMPLE, line "
             + std::to_string(effect.line) + ")\n\n";
        std::size_t width = 0;
        // effect.columns holds positions in a draw's row, so plan.base comes off before indexing
        // plan.columns. summaryRow below takes the row position as it is.
        for (std::size_t column : effect.columns)
            width = std::max(width, plan.columns[column - plan.base].detail.size() + 1);
        s += tableHeader(width);
        s += "Coefficients:\n";
        for (std::size_t k = 0; k < effect.columns.size(); ++k)
            s += summaryRow(result, effect.columns[k], plan.columns[effect.columns[k] - plan.base].detail, width);
        s += "\n  Moderator values (data scale):\n";
        for (std::size_t m = 0; m < effect.moderators.size(); ++m) {
            s += "    " + effect.moderators[m] + ":";
            for (std::size_t v = 0; v < effect.values[m].size(); ++v)
                s += std::string(v ? "," : "") + " " + valueText(effect.values[m][v]) + tagText(effect.tags[m][v]);
            s += "\n";
        }
        if (effect.numericFirst) {
            s += "\n  Johnson-Neyman region: the values of " + effect.moderators.front() + " where the 95% interval of\n"
                 "  the slope of " + effect.focal + " (2.5% and 97.5% quantiles of its draws) excludes 0; searched\n"
                 "  over the observed range " + valueText(effect.low) + " to " + valueText(effect.high)
                 + " and as far again on each side.\n";
            // One line for each combination of the other moderators, in the order in which
            // buildGeneratedPlan stored the slope's parts.
            for (std::size_t k = 0; k < effect.constantPart.size(); ++k) {
                const Region r = johnsonNeyman(effect, result, k);
                const std::string at = otherValuesText(effect, k);
                s += "    " + (at.empty() ? std::string() : "at " + at + ": ");
                if (r.intervals.empty()) {
                    s += "none (the interval holds 0 everywhere searched)\n";
                    continue;
                }
                std::string parts;
                // An infinite end means the region was still open at the edge of the search, so it
                // is worded as "below" or "above". Several pieces are joined as in "w below
                // 40.1000; above 55.2000".
                for (const auto& [lo, hi] : r.intervals) {
                    std::string t;
                    if (std::isinf(lo) && std::isinf(hi))
                        t = "everywhere searched";
                    else if (std::isinf(lo))
                        t = "below " + format("%.4f", hi);
                    else if (std::isinf(hi))
                        t = "above " + format("%.4f", lo);
                    else
                        t = "from " + format("%.4f", lo) + " to " + format("%.4f", hi);
                    parts += (parts.empty() ? "" : "; ") + t;
                }
                s += effect.moderators.front() + " " + parts + "\n";
            }
        }
        s += rule + "\n\n";
    }
    for (const WaldTest& test : plan.tests) {
        const WaldOutcome w = waldOutcome(test, result);
        s += "Wald Test (TEST, line " + std::to_string(test.line) + "):\n";
        s += "  H0:";
        for (std::size_t k = 0; k < test.texts.size(); ++k)
            s += std::string(k ? " and " : " ") + test.texts[k];
        s += "\n\n";
        if (!w.enoughDraws) {
            s += "  Too few draws for a covariance matrix.\n" + rule + "\n\n";
            continue;
        }
        s += format("  %-28s%12s%12s%12s%12s\n", "Constraint (left - right)", "Mean", "StdDev", "2.5%", "97.5%");
        for (std::size_t k = 0; k < test.texts.size(); ++k) {
            const std::string& t = test.texts[k];
            // Texts longer than 27 characters are cut to 24 plus "..." so that the number columns
            // stay aligned; the full text already stands in the H0 line.
            s += format("  %-28s%12.5f%12.5f%12.5f%12.5f\n", (t.size() > 27 ? t.substr(0, 24) + "..." : t).c_str(), w.mean[k],
                        w.sd[k], w.lower[k], w.upper[k]);
        }
        // Comes after the constraint table on purpose: means and intervals are still valid when
        // the covariance is singular.
        if (std::isnan(w.statistic)) {
            s += "\n  The constraints' posterior covariance is singular: no Wald statistic.\n" + rule + "\n\n";
            continue;
        }
        s += "\n";
        s += format("  Wald statistic                              %12.4f\n", w.statistic);
        s += format("  Degrees of freedom                          %12d\n", w.df);
        s += format("  p-value (chi-square)                        %12.4g\n", w.p);
        s += format("  Posterior probability of the region         %12.4f\n", 1.0 - w.beyond);
        s += format("  Posterior share beyond the null value       %12.4f\n", w.beyond);
        if (w.df == 1)
            s += format("  Posterior probability that left > right     %12.4f\n", w.above);
        s += "\n  Method: W = g' V^-1 g, with g the posterior mean and V the posterior covariance of\n"
             "  the constraint vector (left - right of each constraint) over the stored draws of\n"
             "  every chain; p from the chi-square distribution with df = the number of\n"
             "  constraints (Wald, 1943, Transactions of the American Mathematical Society 54).\n"
             "  The region is the smallest ellipsoid around the posterior mean, in the metric of V,\n"
             "  whose edge reaches the null value; its posterior probability is the share of draws\n"
             "  inside it, and the share beyond is the posterior counterpart of the p-value (Box &\n"
             "  Tiao, 1973, Bayesian Inference in Statistical Analysis, sec. 2.8).\n";
        s += rule + "\n\n";
    }
    return s;
}

// One line per generated column with its number counted from 1: with base 10 the first line ends
// in 11.
std::string generatedLabelsText(const GeneratedPlan& plan)
{
    std::string s;
    for (std::size_t k = 0; k < plan.columns.size(); ++k) {
        const GeneratedColumn& c = plan.columns[k];
        s += "\"" + c.outcome + "\" \"" + c.kind + "\" \"" + c.detail + "\" " + std::to_string(plan.base + k + 1) + "\n";
    }
    return s;
}

// Uses the same numbering from 1 as generatedLabelsText. outcomeWidth comes from the caller so
// that these rows can line up with rows printed elsewhere.
std::string generatedParameterRows(const GeneratedPlan& plan, int outcomeWidth)
{
    std::string s;
    for (std::size_t k = 0; k < plan.columns.size(); ++k) {
        const GeneratedColumn& c = plan.columns[k];
        s += format("  %9zu   %-*s %-20s %s\n", plan.base + k + 1, outcomeWidth, c.outcome.c_str(), c.kind.c_str(),
                    c.detail.c_str());
    }
    return s;
}

// `column` is a position in a draw's row and must be at least plan.base, because the difference is
// unsigned.
std::string generatedName(const GeneratedPlan& plan, std::size_t column)
{
    const GeneratedColumn& c = plan.columns[column - plan.base];
    return c.outcome + " " + c.kind + " " + c.detail;
}

// Comma-separated text for plotting one simple effect: a header, comment lines with the region's
// boundaries, then the slope's median and 95% interval along the observed range of the first
// moderator. There is one triple of columns per combination of the other moderators.
std::string conditionalEffectText(const GeneratedPlan& plan, const McmcResult& result, std::size_t index)
{
    const SimpleEffect& effect = plan.effects[index];
    std::string s = effect.moderators.front();
    // The slope's parts are kept for all combinations at once, since each output row runs across
    // them and the draws would otherwise be walked again at each point.
    std::vector<std::vector<double>> constant(effect.constantPart.size()), factor(effect.constantPart.size());
    for (std::size_t k = 0; k < effect.constantPart.size(); ++k) {
        slopeDraws(result, effect.constantPart[k], effect.moderatorPart[k], constant[k], factor[k]);
        const std::string at = otherValuesText(effect, k);
        const std::string tag = at.empty() ? std::string() : " at " + at;
        s += ",median" + tag + ",2.5%" + tag + ",97.5%" + tag;
    }
    s += "\n";
    // Without a numeric scale or an observed range there is no curve to draw, so only the header
    // is returned.
    if (!effect.numericFirst || !std::isfinite(effect.low))
        return s;
    // The Johnson-Neyman boundaries, one comment line per slope (gnuplot and CSV readers
    // told to skip '#' lines pass over them): where the region's finite ends fall.
    for (std::size_t k = 0; k < constant.size(); ++k) {
        const std::string at = otherValuesText(effect, k);
        s += "# Johnson-Neyman boundaries of " + effect.moderators.front() + (at.empty() ? "" : " at " + at) + ":";
        std::string bounds;
        for (const auto& [lo, hi] : johnsonNeyman(effect, result, k).intervals)
            for (const double b : {lo, hi})
                if (std::isfinite(b))
                    bounds += " " + numberText(b);
        s += bounds.empty() ? std::string(" none") : bounds;
        s += "\n";
    }
    std::vector<double> scratch;
    const int points = 100;
    // Both ends are included, which makes 101 rows: for a range of 10 to 20 the points are 10,
    // 10.1 and so on up to 20. z is written on the data scale, and the centre is subtracted only
    // for the slope.
    for (int i = 0; i <= points; ++i) {
        const double z = effect.low + (effect.high - effect.low) * i / points;
        s += numberText(z);
        for (std::size_t k = 0; k < constant.size(); ++k) {
            const Interval r = intervalAt(constant[k], factor[k], z - effect.centre, scratch);
            s += "," + numberText(r.median) + "," + numberText(r.lower) + "," + numberText(r.upper);
        }
        s += "\n";
    }
    return s;
}

// Describes the built model as text: variables, equations, priors, steps and recorded parameters.
// It needs no draws, only the model and the chain options.
std::string debugSection(const Model& model, const McmcOptions& options)
{
    std::string s = "DEBUG: THE MODEL AS BUILT:\n\n";
    auto name = [&](int v) { return model.data.names[static_cast<std::size_t>(v)]; };
    s += "  Variables (number, name, centre subtracted, observed, missing):\n";
    for (int v : model.modelVariables) {
        std::size_t observed = 0, missing = 0;
        for (double x : model.data.columns[static_cast<std::size_t>(v)])
            (std::isnan(x) ? missing : observed)++;
        s += format("    %3d  %-20s %12.6g %8zu %8zu%s\n", v + 1, name(v).c_str(), centreOf(model, v), observed, missing,
                    categoricalOf(model, v) ? "  categorical" : "");
    }
    s += "\n";
    // The equations as built, then the registry's plan of the steps that update them:
    // the same description with and without clusters.
    s += "  Equations:\n";
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        std::string text = equationOutcomeName(model, eq) + " ~ 1";
        for (const Term& t : eq.terms)
            text += " + " + t.name;
        s += format("    %2zu  %s\n", e + 1, text.c_str());
        // The order of the tests decides the wording: a missingness model is named first, and an
        // automatically added model is told apart before the general predictor model.
        const char* role = eq.dropoutOf >= 0     ? "missingness model (probit)"
                           : eq.automatic        ? "predictor model added for an incomplete predictor"
                           : eq.predictorModel   ? "predictor model"
                                                 : "outcome model";
        // Indexed by eq.link, so the order must follow the values of that enumeration, and a new
        // link needs its text here.
        static const char* const links[] = {"normal", "probit", "logistic", "nominal (difference score)",
                                            "count"};
        std::string detail = std::string(role) + "; " + links[eq.link];
        if (eq.link == Equation::Count)
            detail += eq.poisson ? " (Poisson)" : " (negative binomial)";
        if (model.clustered()) {
            detail += "; level " + std::to_string(eq.level);
            if (eq.randomL2) {
                detail += "; level-2 random intercept";
                for (int t : eq.slopes)
                    detail += ", slope of " + eq.terms[static_cast<std::size_t>(t)].name;
            }
            if (eq.randomL3)
                detail += "; level-3 random intercept";
        }
        s += "        " + detail + "\n";
        if (eq.constrained())
            for (const std::string& c : constraintLines(model))
                if (c.rfind(name(eq.outcome) + ": ", 0) == 0)
                    s += "        " + c + "\n";
    }
    // Lists incomplete variables for which some equation defers its rows; they are the ones whose
    // missing values are not drawn in the ordinary steps.
    std::string integrated;
    for (int v : model.incompleteVariables) {
        bool out = false;
        for (const Equation& eq : model.equations)
            out = out || (eq.outcome == v && eq.deferredRows);
        if (out)
            integrated += (integrated.empty() ? "" : ", ") + name(v);
    }
    if (!integrated.empty())
        s += "\n  Missing values integrated out (they predict nothing; drawn only when an imputed\n"
             "  data set is taken): " + integrated + "\n";
    s += "\n  Priors: coefficients and thresholds flat; residual variances p(s2) proportional to\n"
         "  1/s2 (fixed at 1 for a probit or nominal response, pi^2/3 for a logistic one)";
    s += model.clustered() ? ";\n  the level-2 covariance matrices inverse Wishart under the Huang & Wand prior (nu = 2,\n"
                             "  A = 10 times the outcome's observed SD); a level-3 variance the same in one dimension.\n"
                           : ".\n";
    s += model.clustered() ? "  Starting values: missing values drawn around their observed mean, a chain's own.\n\n"
                           : "  Starting values: coefficients 0, residual variances 1; missing values at the\n"
                             "  observed mean plus the observed SD times a chain's own normal shift and a normal\n"
                             "  draw per value; missing categories drawn uniformly.\n\n";
    // Which step kind claimed each node, as the registry chooses them for a chain.
    std::vector<std::string> plan;
    std::string planError;
    if (!model.equations.empty()) {
        s += "  Steps of an iteration, in order (step kind: what it updates):\n";
        // A failure to plan the steps is written into the dump instead of ending it, so the rest
        // of the model can still be read.
        if (!stepPlan(model, plan, planError))
            s += "    " + planError + "\n";
        for (std::size_t k = 0; k < plan.size(); ++k)
            s += format("    %2zu  %s\n", k + 1, plan[k].c_str());
        s += "\n";
    }
    // The cast makes the argument match %llu, since the 64-bit seed type may be unsigned long on
    // some platforms.
    s += format("  Chains: %d, burn-in %d, iterations %d per chain, seed %llu.\n\n", options.chains, options.burn,
                options.iterations, static_cast<unsigned long long>(options.seed));
    s += "  Recorded parameters (column of the iteration files after the iteration number):\n";
    for (std::size_t p = 0; p < model.parameters.size(); ++p) {
        const ParameterInfo& info = model.parameters[p];
        // Numbers start at 1, as in generatedLabelsText, so generated columns continue this count
        // after the last model parameter.
        s += format("    %3zu  %s %s %s\n", p + 1, info.outcome.c_str(), info.label.c_str(), info.detail.c_str());
    }
    return s + "\n";
}

} // namespace zarvo

/*
 * Turns the text of an expression into a tree of nodes and computes its value for one row at a
 * time. A recursive-descent reader, with a method for each level of precedence, appends nodes to
 * the Expression's own list; nodes refer to operands by index in that list, and to variables by
 * index in the list of names. Evaluation walks the tree from the root with one number per name,
 * where NaN means missing. A result carries a status besides its number, so that missing inputs, a
 * written NA and undefined arithmetic stay apart. Evaluation needs a parse that succeeded.
 */
#include "reading/expressions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zarvo {

namespace {

// The number in a result that has no value; the status tells why. The reader also stores it for an
// NA given as a new value in recode().
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cast is needed because std::isalpha is undefined for a negative char. A name cannot start
// with a dot, which leaves ".5" to number(); "x.1" is one name.
bool nameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool nameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

} // namespace

// Recursive descent over the grammar in the header; every failure keeps the
// position of the character that could not be read.
class ExpressionReader
{
public:
    // Keeps references to the Expression and the text, so both must outlive the reader.
    ExpressionReader(Expression& e, const std::string& text, std::size_t base) : _e(e), _s(text), _base(base) {}

    // Writes `message` and `position` just on failure. Text left after a complete expression is a
    // failure too: "a b" stops at b.
    bool read(std::string& message, std::size_t& position)
    {
        const int root = orExpr();
        if (root >= 0) {
            skip();
            if (_i < _s.size())
                failAt(_i, "unexpected " + shown() + " after a complete expression");
        }
        // The message decides, not the root: leftover text sets a message although the tree before
        // it is good.
        if (!_message.empty()) {
            message = _message;
            position = _at;
            return false;
        }
        _e._root = root;
        return true;
    }

private:
    Expression& _e;
    const std::string& _s;
    // Used just in the text about an unclosed "("; the position handed back counts from the start
    // of the text read here, and the caller adds the offset.
    std::size_t _base; // where the text starts in the user's statement
    std::size_t _i = 0;
    std::string _message;
    std::size_t _at = 0;
    int _depth = 0; // nesting of the recursion, bounded so that no input can exhaust the stack

    // Levels are calls, not parentheses: one "(" goes through orExpr(), notExpr() and unary(),
    // each adding 1. So 84 nested pairs around a name fit (3 * 84 + 3 = 255) and 85 do not.
    static constexpr int kMostNesting = 256;
    // Counts down in its destructor, so every early return restores the depth.
    struct Nesting
    {
        int& depth;
        explicit Nesting(int& d) : depth(d) { ++depth; }
        ~Nesting() { --depth; }
    };

    using Op = Expression::Op;

    // Keeps the first message, the one nearest the trouble; callers further out may call this
    // again without changing it. Returning -1 lets them pass the failure on in place of a node
    // index.
    int failAt(std::size_t at, const std::string& message)
    {
        if (_message.empty()) {
            _message = message;
            _at = at;
        }
        return -1;
    }

    void skip()
    {
        while (_i < _s.size() && std::isspace(static_cast<unsigned char>(_s[_i])))
            ++_i;
    }

    // The character at the reading point, as a message shows it.
    std::string shown() const
    {
        if (_i >= _s.size())
            return "end of the expression";
        return "\"" + std::string(1, _s[_i]) + "\"";
    }

    // Blanks are skipped even when the token does not match. What follows the token is not looked
    // at, so "<" also matches the start of "<=" and longer tokens must be tried first. The
    // comparison is in range at the end of the text too, because _i never passes _s.size().
    bool take(const char* token)
    {
        skip();
        std::size_t n = 0;
        while (token[n] != '\0')
            ++n;
        if (_s.compare(_i, n, token) != 0)
            return false;
        _i += n;
        return true;
    }

    // Hands out an index, since the list may move its nodes as it grows; a reference to a node
    // holds only until the next call.
    int node(Op op, std::size_t at, std::vector<int> args = {})
    {
        Expression::Node n;
        n.op = op;
        n.position = at;
        n.args = std::move(args);
        _e._nodes.push_back(std::move(n));
        return static_cast<int>(_e._nodes.size()) - 1;
    }

    // Each different name gets one place, in order of first appearance: "b + a * b" gives b = 0
    // and a = 1. The caller of evaluate() must supply the values in this order.
    int nameIndex(const std::string& name)
    {
        for (std::size_t k = 0; k < _e._names.size(); ++k)
            if (_e._names[k] == name)
                return static_cast<int>(k);
        _e._names.push_back(name);
        return static_cast<int>(_e._names.size()) - 1;
    }

    // Binary operators of one precedence level, left-associative.
    template <typename Next>
    int leftChain(Next next, const std::vector<std::pair<const char*, Op>>& ops)
    {
        // The tree so far becomes the left operand on each turn: 7 - 2 - 1 is (7 - 2) - 1 = 4.
        int left = next();
        while (left >= 0) {
            skip();
            // Taken after the blanks, so that the node's position is that of the operator.
            const std::size_t at = _i;
            bool found = false;
            for (const auto& [token, op] : ops) {
                if (take(token)) {
                    found = true;
                    const int right = next();
                    if (right < 0)
                        return -1;
                    left = node(op, at, {left, right});
                    break;
                }
            }
            if (!found)
                break;
        }
        return left;
    }

    // The loosest level, and the way back in for parentheses and function arguments. "|" binds
    // less than "&", so a | b & c is a | (b & c).
    int orExpr()
    {
        const Nesting nesting(_depth);
        if (_depth > kMostNesting)
            return failAt(_i, "the expression nests deeper than " + std::to_string(kMostNesting) + " levels");
        return leftChain([this] { return andExpr(); }, {{"|", Op::Or}});
    }
    int andExpr()
    {
        return leftChain([this] { return notExpr(); }, {{"&", Op::And}});
    }
    // Stands above the comparisons, so "!a == b" is !(a == b). It calls itself for "!!a".
    int notExpr()
    {
        const Nesting nesting(_depth);
        if (_depth > kMostNesting)
            return failAt(_i, "the expression nests deeper than " + std::to_string(kMostNesting) + " levels");
        skip();
        const std::size_t at = _i;
        if (_i < _s.size() && _s[_i] == '!' && _s.compare(_i, 2, "!=") != 0) {
            ++_i;
            const int a = notExpr();
            return a < 0 ? -1 : node(Op::Not, at, {a});
        }
        return compare();
    }
    int compare()
    {
        const int left = additive();
        if (left < 0)
            return -1;
        skip();
        const std::size_t at = _i;
        // The two-character operators come first; with "<" ahead of "<=", "a <= b" would leave "=
        // b" to be read as an operand.
        static const std::vector<std::pair<const char*, Op>> ops{{"==", Op::Eq}, {"!=", Op::Ne}, {"<=", Op::Le},
                                                                 {">=", Op::Ge}, {"<", Op::Lt},  {">", Op::Gt}};
        for (const auto& [token, op] : ops)
            if (take(token)) {
                const int right = additive();
                if (right < 0)
                    return -1;
                skip();
                // Without this test, "a < b < c" would end as an unexpected "<" with no hint of
                // how to write it.
                if (_i < _s.size() && (_s[_i] == '<' || _s[_i] == '>' || _s.compare(_i, 2, "==") == 0
                                       || _s.compare(_i, 2, "!=") == 0))
                    return failAt(_i, "comparisons do not chain (write \"a < b & b < c\")");
                return node(op, at, {left, right});
            }
        // Gives a hint to a user who writes "x = 1" as a condition. recode() reads its old values
        // without coming through here, so its "=" is not caught.
        if (_i < _s.size() && _s[_i] == '=')
            return failAt(_i, "a single \"=\" inside an expression; compare with \"==\"");
        return left;
    }
    int additive()
    {
        return leftChain([this] { return multiplicative(); }, {{"+", Op::Add}, {"-", Op::Sub}});
    }
    int multiplicative()
    {
        // Not done with leftChain(), whose take("*") would accept the first half of "**".
        // Left-associative all the same: 12 / 3 * 2 is 8.
        int left = unary();
        while (left >= 0) {
            skip();
            const std::size_t at = _i;
            if (_s.compare(_i, 2, "**") == 0)
                break; // a power, read by power()
            Op op;
            if (_i < _s.size() && _s[_i] == '*')
                op = Op::Mul;
            else if (_i < _s.size() && _s[_i] == '/')
                op = Op::Div;
            else
                break;
            ++_i;
            const int right = unary();
            if (right < 0)
                return -1;
            left = node(op, at, {left, right});
        }
        return left;
    }
    // Sits outside power(), so -2^2 is -(2^2) = -4. A plus sign leaves no node.
    int unary()
    {
        const Nesting nesting(_depth);
        if (_depth > kMostNesting)
            return failAt(_i, "the expression nests deeper than " + std::to_string(kMostNesting) + " levels");
        skip();
        const std::size_t at = _i;
        if (_i < _s.size() && (_s[_i] == '-' || _s[_i] == '+')) {
            const bool minus = _s[_i] == '-';
            ++_i;
            const int a = unary();
            if (a < 0)
                return -1;
            return minus ? node(Op::Neg, at, {a}) : a;
        }
        if (_i < _s.size() && _s[_i] == '!' && _s.compare(_i, 2, "!=") != 0) {
            // After an operator, as in R's "1 + !x"; at the start of a condition it takes the comparison.
            ++_i;
            const int a = unary();
            return a < 0 ? -1 : node(Op::Not, at, {a});
        }
        return power();
    }
    int power()
    {
        // The base takes no sign or "!" without parentheses. Since the exponent goes back through
        // unary(), a long chain of powers counts towards the nesting limit.
        const int base = primary();
        if (base < 0)
            return -1;
        skip();
        const std::size_t at = _i;
        if (take("^") || take("**")) {
            const int exponent = unary(); // right-associative: 2^3^2 is 2^9; 2^-1 is 0.5
            return exponent < 0 ? -1 : node(Op::Pow, at, {base, exponent});
        }
        return base;
    }

    // False has two meanings: with no message set, there is no number here and _i has moved past
    // blanks alone; with one set, the number is too large. Callers that would try something else
    // must look at _message.
    bool number(double& value)
    {
        skip();
        const std::size_t start = _i;
        std::size_t j = _i;
        while (j < _s.size() && std::isdigit(static_cast<unsigned char>(_s[j])))
            ++j;
        if (j < _s.size() && _s[j] == '.')
            for (++j; j < _s.size() && std::isdigit(static_cast<unsigned char>(_s[j]));)
                ++j;
        // At least one digit is needed: "5." and ".5" are numbers, "." is not.
        if (j == start || (j == start + 1 && _s[start] == '.'))
            return false;
        // An "e" belongs to the number just when digits follow, with or without a sign: "2e-3" is
        // read whole, while "2e" gives 2 and leaves the "e" for the caller to refuse.
        if (j < _s.size() && (_s[j] == 'e' || _s[j] == 'E')) {
            std::size_t k = j + 1;
            if (k < _s.size() && (_s[k] == '+' || _s[k] == '-'))
                ++k;
            if (k < _s.size() && std::isdigit(static_cast<unsigned char>(_s[k]))) {
                while (k < _s.size() && std::isdigit(static_cast<unsigned char>(_s[k])))
                    ++k;
                j = k;
            }
        }
        // strtod() gets the matched characters alone, so it cannot take forms the scan does not
        // know: "0x10" is 0 followed by "x10".
        value = std::strtod(_s.substr(start, j - start).c_str(), nullptr);
        if (!std::isfinite(value)) {
            failAt(start, "the number is beyond double precision");
            return false;
        }
        _i = j;
        return true;
    }

    // An empty result means that no name starts here; nothing but blanks has been passed.
    std::string word()
    {
        skip();
        const std::size_t start = _i;
        if (_i >= _s.size() || !nameStart(_s[_i]))
            return std::string();
        while (_i < _s.size() && nameChar(_s[_i]))
            ++_i;
        return _s.substr(start, _i - start);
    }

    int primary()
    {
        skip();
        const std::size_t at = _i;
        if (_i >= _s.size())
            return failAt(_i, "an expression is missing at the end");
        double v = 0.0;
        if (number(v)) {
            const int n = node(Op::Number, at);
            _e._nodes[static_cast<std::size_t>(n)].value = v;
            return n;
        }
        // A number that is too large ends the reading here; without a message there was just no
        // number, and the other forms are tried.
        if (!_message.empty())
            return -1;
        if (_s[_i] == '(') {
            ++_i;
            // Parentheses leave no node: the shape of the tree already says what they group.
            const int inner = orExpr();
            if (inner < 0)
                return -1;
            if (!take(")"))
                return failAt(_i, "expected \")\" to close the \"(\" at position " + std::to_string(_base + at + 1)
                                      + ", found " + shown());
            return inner;
        }
        const std::string name = word();
        if (name.empty())
            return failAt(_i, "expected a number, a name or \"(\", found " + shown());
        skip();
        // A name is a function only when "(" follows, blanks allowed, so a variable may be called
        // log or mean. NA alone is the missing value and cannot name a variable here.
        const bool call = _i < _s.size() && _s[_i] == '(';
        if (!call) {
            if (name == "NA")
                return node(Op::Missing, at);
            const int n = node(Op::Name, at);
            _e._nodes[static_cast<std::size_t>(n)].name = nameIndex(name);
            return n;
        }
        ++_i; // "("
        static const std::vector<std::pair<const char*, Op>> one{
            {"log", Op::Log}, {"log10", Op::Log10}, {"exp", Op::Exp}, {"sqrt", Op::Sqrt}, {"abs", Op::Abs}};
        for (const auto& [fn, op] : one)
            if (name == fn) {
                const int a = orExpr();
                if (a < 0)
                    return -1;
                if (!take(")"))
                    return failAt(_i, name + "() takes one argument; expected \")\", found " + shown());
                return node(op, at, {a});
            }
        if (name == "observed") {
            // 1 where the variable is observed, 0 where it is missing: never missing itself.
            skip();
            // observed() takes a bare name, not an expression, because eval() looks straight at
            // the value of that variable. The name still enters the list of names, so the caller
            // supplies its value.
            const std::size_t nameAt = _i;
            const std::string inner = word();
            if (inner.empty() || !take(")"))
                return failAt(nameAt, "observed() takes one variable name");
            const int v = node(Op::Name, nameAt);
            _e._nodes[static_cast<std::size_t>(v)].name = nameIndex(inner);
            return node(Op::Observed, at, {v});
        }
        if (name == "ifelse") {
            std::vector<int> args;
            for (int k = 0; k < 3; ++k) {
                const int a = orExpr();
                if (a < 0)
                    return -1;
                args.push_back(a);
                if (!take(k < 2 ? "," : ")"))
                    return failAt(_i, std::string("ifelse(condition, value if true, value if false): expected \"")
                                          + (k < 2 ? "," : ")") + "\", found " + shown());
            }
            // The order matters: eval() picks operand 1 when the condition is true and operand 2
            // when it is not.
            return node(Op::IfElse, at, args);
        }
        if (name == "mean" || name == "sum")
            return itemList(name == "mean" ? Op::Mean : Op::Sum, name, at);
        if (name == "recode")
            return recode(at);
        return failAt(at, "unknown function \"" + name
                              + "\" (known: log, log10, exp, sqrt, abs, ifelse, mean, sum, recode, observed)");
    }

    // mean(a b c) or mean(a b c, 2): names separated by blanks, then the least
    // number of observed items.
    int itemList(Op op, const std::string& fn, std::size_t at)
    {
        // Made before its items, whose nodes follow; the operands are filled in at the end by
        // index, as the list may have moved.
        const int n = node(op, at);
        std::vector<int> items;
        for (;;) {
            skip();
            const std::size_t itemAt = _i;
            const std::string name = word();
            if (name.empty())
                break;
            // A name given twice gets two nodes and counts twice, in the total and in the number
            // of items.
            const int item = node(Op::Name, itemAt);
            _e._nodes[static_cast<std::size_t>(item)].name = nameIndex(name);
            items.push_back(item);
        }
        if (items.empty())
            return failAt(_i, fn + "() needs the names of its items, separated by blanks, found " + shown());
        // 0 stands for no k given; eval() then uses its own rule for mean and for sum.
        double least = 0.0;
        if (take(",")) {
            skip();
            const std::size_t kAt = _i;
            // "mean(a b c, 4)" is refused, as three items can never give four observed ones. The
            // lower bound of 1 keeps 0 free as the mark above.
            if (!number(least) || least != std::floor(least) || least < 1
                || least > static_cast<double>(items.size()))
                return failAt(kAt, fn + "(items, k): k is the least number of observed items, a whole number from 1 to "
                                       + std::to_string(items.size()));
        }
        if (!take(")"))
            return failAt(_i, fn + "(): expected \")\" or \", k\" after the item names, found " + shown());
        Expression::Node& m = _e._nodes[static_cast<std::size_t>(n)];
        m.args = items;
        m.value = least;
        return n;
    }

    // number() reads no sign, because elsewhere a sign is an operator; the values in recode() are
    // plain numbers, so it is read here.
    bool recodeValue(double& v)
    {
        skip();
        bool minus = false;
        if (_i < _s.size() && (_s[_i] == '-' || _s[_i] == '+')) {
            minus = _s[_i] == '-';
            ++_i;
        }
        if (!number(v))
            return false;
        if (minus)
            v = -v;
        return true;
    }

    // recode(x, 1 2 = 0, 3 = 1, else = NA): the listed values of x become the
    // value after "="; other values stay unless "else" is given.
    int recode(std::size_t at)
    {
        const int x = orExpr();
        if (x < 0)
            return -1;
        const int n = node(Op::Recode, at, {x});
        // from[g] and to[g] belong together; the else rule is kept apart from them.
        std::vector<std::vector<double>> from;
        std::vector<double> to;
        bool hasElse = false;
        double elseValue = 0.0;
        while (take(",")) {
            skip();
            const std::size_t groupAt = _i;
            std::vector<double> olds;
            bool isElse = false;
            // The look at the next character keeps a longer word such as "elsewhere" from passing
            // as else.
            if (_s.compare(_i, 4, "else") == 0 && (_i + 4 >= _s.size() || !nameChar(_s[_i + 4]))) {
                _i += 4;
                isElse = true;
            } else {
                double v = 0.0;
                while (recodeValue(v))
                    olds.push_back(v);
                // The loop ends on anything that is no number, which is normal before "="; a
                // message means that a number was too large.
                if (!_message.empty())
                    return -1;
                if (olds.empty())
                    return failAt(groupAt, "recode(x, old values = new value, ...): expected old values or \"else\", "
                                           "found " + shown());
            }
            // The second take() refuses "==".
            if (!take("=") || take("="))
                return failAt(_i, "recode(): expected \"=\" and the new value, found " + shown());
            double v = 0.0;
            skip();
            if (_s.compare(_i, 2, "NA") == 0 && (_i + 2 >= _s.size() || !nameChar(_s[_i + 2]))) {
                _i += 2;
                v = kNaN;
            } else if (!recodeValue(v)) {
                return failAt(_i, "recode(): the new value is a number or NA, found " + shown());
            }
            // The else rule may stand at any place among the rules, but only once.
            if (isElse) {
                if (hasElse)
                    return failAt(groupAt, "recode(): \"else\" is given twice");
                hasElse = true;
                elseValue = v;
            } else {
                from.push_back(olds);
                to.push_back(v);
            }
        }
        if (from.empty() && !hasElse)
            return failAt(_i, "recode(x, old values = new value, ...) needs at least one rule, found " + shown());
        if (!take(")"))
            return failAt(_i, "recode(): expected \",\" and a rule, or \")\", found " + shown());
        // Taken after the last node is made, so the reference stays valid.
        Expression::Node& r = _e._nodes[static_cast<std::size_t>(n)];
        r.from = std::move(from);
        r.to = std::move(to);
        r.hasElse = hasElse;
        r.elseValue = elseValue;
        return n;
    }
};

// Clears what an earlier parse left, so one Expression can be used again. The reader works on the
// copy in _text. After a failure _root is -1 and the lists may hold a partial tree, so evaluate()
// must not be called.
bool Expression::parse(const std::string& text, std::string& message, std::size_t& position, std::size_t base)
{
    _nodes.clear();
    _names.clear();
    _root = -1;
    _text = text;
    ExpressionReader reader(*this, _text, base);
    return reader.read(message, position);
}

Expression::Result Expression::evaluate(const std::vector<double>& values) const
{
    return eval(_root, values);
}

Expression::Result Expression::eval(int index, const std::vector<double>& values) const
{
    const Node& n = _nodes[static_cast<std::size_t>(index)];
    auto value = [](double v) { return Result{v, Status::Value, std::string()}; };
    // Undefined results alone carry a reason; the other statuses come with an empty text.
    auto undefined = [](const std::string& why) { return Result{kNaN, Status::Undefined, why}; };
    auto number = [](double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.15g", v);
        return std::string(text);
    };
    // A finite result, or undefined when the arithmetic overflowed.
    auto finite = [&](double v, const char* what) {
        return std::isfinite(v) ? value(v) : undefined(std::string(what) + " beyond double precision");
    };

    switch (n.op) {
    case Op::Number:
        return value(n.value);
    // Kept apart from MissingInput, so that a caller can tell an NA the user wrote from a hole in
    // the data.
    case Op::Missing:
        return Result{kNaN, Status::MissingByRule, std::string()};
    case Op::Name: {
        const double v = values[static_cast<std::size_t>(n.name)];
        return std::isnan(v) ? Result{kNaN, Status::MissingInput, std::string()} : value(v);
    }
    case Op::Mean:
    case Op::Sum: {
        double total = 0.0;
        std::size_t observed = 0;
        // Items are read straight from `values`, so a missing one is passed over and does not by
        // itself make the result missing.
        for (int item : n.args) {
            const double v = values[static_cast<std::size_t>(_nodes[static_cast<std::size_t>(item)].name)];
            if (!std::isnan(v)) {
                total += v;
                ++observed;
            }
        }
        // With a = 2, b missing and c = 4, mean(a b c) needs 1 item and gives 3; sum(a b c) needs
        // all 3 and is missing; sum(a b c, 2) gives 6.
        const std::size_t least = n.value > 0 ? static_cast<std::size_t>(n.value) : n.op == Op::Mean ? 1 : n.args.size();
        if (observed < least)
            return Result{kNaN, Status::MissingInput, std::string()};
        return finite(n.op == Op::Mean ? total / static_cast<double>(observed) : total, "a sum");
    }
    case Op::Observed:
        return value(std::isnan(values[static_cast<std::size_t>(_nodes[static_cast<std::size_t>(n.args[0])].name)]) ? 0.0
                                                                                                                  : 1.0);
    case Op::IfElse: {
        const Result c = eval(n.args[0], values);
        if (c.status != Status::Value)
            return c;
        // The branch not chosen is not evaluated, so with x = -1, ifelse(x > 0, log(x), 0) is 0
        // and not an undefined log.
        return eval(n.args[c.value != 0.0 ? 1 : 2], values);
    }
    default:
        break;
    }

    // Every other operation needs all its operands.
    Result a = eval(n.args[0], values);
    // For an operation with one operand this stays as constructed, and the checks below need its
    // status to be Value, or Neg, Log and the like would return it.
    Result b;
    if (n.args.size() > 1)
        b = eval(n.args[1], values);
    // Undefined goes first, even when the other side would decide: 0 & 1/0 is undefined, as both
    // sides have been evaluated by now.
    if (n.op == Op::And || n.op == Op::Or) {
        // Three-valued, as R's: a missing side does not matter when the other decides
        // (0 & NA is 0, 1 | NA is 1).
        for (const Result* r : {&a, &b})
            if (r->status == Status::Undefined)
                return *r;
        // The truth value that settles the result alone: false for And, true for Or.
        const bool decides = n.op == Op::And ? false : true;
        for (const Result* r : {&a, &b})
            if (r->status == Status::Value && (r->value != 0.0) == decides)
                return value(decides ? 1.0 : 0.0);
        // Neither side decides, so one without a value leaves the result open; the left one is
        // returned when both lack a value.
        for (const Result* r : {&a, &b})
            if (r->status != Status::Value)
                return *r;
        return value(decides ? 0.0 : 1.0);
    }
    // A missing input goes before the other reasons: with z missing and y = 0, z + 1/y is missing,
    // not undefined. The loop after this one returns the left operand's reason before the right
    // one's.
    for (const Result* r : {&a, &b})
        if (r->status == Status::MissingInput)
            return *r;
    for (const Result* r : {&a, &b})
        if (r->status != Status::Value)
            return *r;
    const double x = a.value, y = b.value;
    switch (n.op) {
    case Op::Neg:
        return value(-x);
    case Op::Not:
        return value(x == 0.0 ? 1.0 : 0.0);
    case Op::Add:
        return finite(x + y, "a sum");
    case Op::Sub:
        return finite(x - y, "a difference");
    case Op::Mul:
        return finite(x * y, "a product");
    // Covers 0/0 too, so the division below has a divisor other than 0 and can fail just by
    // overflow.
    case Op::Div:
        if (y == 0.0)
            return undefined("division by 0 (" + number(x) + "/0)");
        return finite(x / y, "a quotient");
    // The operands are not NaN here, so NaN from pow() means a negative base with a fractional
    // exponent, as in (-8)^0.5. 0^0 is 1, while 0^-1 is infinite and so undefined.
    case Op::Pow: {
        const double p = std::pow(x, y);
        if (std::isnan(p))
            return undefined("a negative number to a power that is not whole (" + number(x) + "^" + number(y) + ")");
        if (!std::isfinite(p))
            return undefined("a power beyond double precision or of 0 to a negative power (" + number(x) + "^"
                             + number(y) + ")");
        return value(p);
    }
    // Comparisons are exact, with no tolerance: 0.1 + 0.2 == 0.3 gives 0.
    case Op::Eq:
        return value(x == y ? 1.0 : 0.0);
    case Op::Ne:
        return value(x != y ? 1.0 : 0.0);
    case Op::Lt:
        return value(x < y ? 1.0 : 0.0);
    case Op::Le:
        return value(x <= y ? 1.0 : 0.0);
    case Op::Gt:
        return value(x > y ? 1.0 : 0.0);
    case Op::Ge:
        return value(x >= y ? 1.0 : 0.0);
    // Tested before the call, because std::log gives minus infinity for 0 and NaN below it, with
    // no reason to show.
    case Op::Log:
    case Op::Log10:
        if (x <= 0.0)
            return undefined("log of " + number(x) + ", which is not positive");
        return value(n.op == Op::Log ? std::log(x) : std::log10(x));
    // exp(710) overflows and is undefined; exp(-1000) underflows to 0, which is a value.
    case Op::Exp:
        return finite(std::exp(x), "exp()");
    case Op::Sqrt:
        if (x < 0.0)
            return undefined("sqrt of the negative " + number(x));
        return value(std::sqrt(x));
    case Op::Abs:
        return value(std::fabs(x));
    // Compares with the x that came in and stops at the first match, so recode(x, 1 = 2, 2 = 1)
    // swaps the two values, and a value listed twice follows its first rule.
    case Op::Recode:
        for (std::size_t g = 0; g < n.from.size(); ++g)
            for (double old : n.from[g])
                if (x == old)
                    return std::isnan(n.to[g]) ? Result{kNaN, Status::MissingByRule, std::string()} : value(n.to[g]);
        if (!n.hasElse)
            return value(x);
        return std::isnan(n.elseValue) ? Result{kNaN, Status::MissingByRule, std::string()} : value(n.elseValue);
    default:
        return undefined("an operation the engine does not know");
    }
}

} // namespace zarvo

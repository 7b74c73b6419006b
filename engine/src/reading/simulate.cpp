/*
 * Generates artificial data sets from a population model that the user writes as equations.
 * parseSimulate turns the statements into a SimulateSpec; prepareSimulation then checks it as a
 * whole and solves the intercept of each probit or logit missingness model. Both must succeed
 * before simulateData, which relies on the order of the equations, the level-2 flags and the
 * intercepts left in the spec. It draws complete values equation by equation and makes the holes
 * afterwards. Where the model is linear in its normal sources, linearForms gives exact moments,
 * used for the intercepts and by populationMoments. The remaining functions derive seeds and write
 * the report.
 */
#include "reading/simulate.h"
#include "base/text.h"

#include "base/rng.h"
#include "reading/syntax.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace zarvo {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string lowered(std::string s)
{
    // The cast matters: std::tolower is undefined for a negative char, which a byte above 127 is
    // where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at blanks and commas alike; a run of separators yields no empty word, so "0, 1.5" gives
// "0" and "1.5".
std::vector<std::string> blankWords(const std::string& s)
{
    std::vector<std::string> out;
    std::string cur;
    // The added blank ends the last word, which would otherwise stay in cur and be lost.
    for (char c : s + " ") {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// "f(a, b)" -> name "f", arguments {"a", "b"}; false when the text is not a call.
bool call(const std::string& text, std::string& name, std::vector<std::string>& arguments)
{
    // The text must end with the closing parenthesis, so "f(x) + 1" is not a call. Finding "("
    // first also proves that the text is not empty, which back() needs.
    const std::size_t open = text.find('(');
    if (open == std::string::npos || text.back() != ')')
        return false;
    name = lowered(trimmed(text.substr(0, open)));
    arguments.clear();
    std::string inner = text.substr(open + 1, text.size() - open - 2);
    std::string cur;
    int depth = 0;
    // The added comma ends the last argument. Commas inside nested parentheses do not split, and
    // "f()" gives one empty argument rather than none.
    for (char c : inner + ",") {
        if (c == '(')
            ++depth;
        if (c == ')')
            --depth;
        if (c == ',' && depth == 0) {
            arguments.push_back(trimmed(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return true;
}

// Pieces of a sum with their signs: "1 + 0.5*x - 2e-3 z" -> "+1", "+0.5*x", "-2e-3 z".
// A sign right after a number's "e" belongs to the number.
std::vector<std::pair<double, std::string>> summands(const std::string& text)
{
    std::vector<std::pair<double, std::string>> out;
    std::string cur;
    double sign = 1.0;
    int depth = 0;
    // Stores the piece even when it is empty, so a text that is empty or ends in "+" yields an
    // empty piece, which parseSum reports.
    auto flush = [&] {
        out.push_back({sign, trimmed(cur)});
        cur.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(')
            ++depth;
        if (c == ')')
            --depth;
        if ((c == '+' || c == '-') && depth == 0) {
            // Exponent sign: the current factor so far is digits, a point and an "e".
            std::size_t k = cur.size();
            // Walks back to the start of the current factor, which a blank or "*" delimits. After
            // "0.5*2e" the factor is "2e", so the sign belongs to the number; after "x2e" the
            // leading letter makes the test below fail, and the sign separates two terms.
            while (k > 0 && !std::isspace(static_cast<unsigned char>(cur[k - 1])) && cur[k - 1] != '*')
                --k;
            const std::string factor = cur.substr(k);
            const bool exponent = factor.size() >= 2 && (factor.back() == 'e' || factor.back() == 'E')
                                  && factor.find_first_not_of("0123456789.") == factor.size() - 1;
            if (!exponent) {
                // Only a sign after some text closes a term. Signs in a row combine instead: in "a
                // - -b" the second minus reverses the first, so b enters with +1.
                if (!trimmed(cur).empty()) {
                    flush();
                    sign = 1.0;
                }
                if (c == '-')
                    sign = -sign;
                continue;
            }
        }
        cur += c;
    }
    flush();
    return out;
}

// Collects one right-hand side before it becomes a SimEquation or a missingness model. The field
// cluster holds either a variance or the r of icc(r), told apart by clusterIsIcc; r can be turned
// into a variance only once the normal term is known, which may stand after it.
struct ParsedSum
{
    double constant = 0.0;
    std::vector<SimTerm> terms;
    bool hasNormal = false;
    double normalMean = 0.0, normalVariance = 0.0;
    bool hasCluster = false, clusterIsIcc = false;
    double cluster = 0.0;
};

// Adds the pieces of the text to sum, which the callers pass in fresh. Numbers without a variable
// add up in constant, and the factors of a product multiply into one coefficient: "1 + 2*3*x + 4"
// gives the constant 5 and the term 6*x. On false, why holds the reason and sum may be partly
// filled.
bool parseSum(const std::string& text, bool allowRandom, ParsedSum& sum, std::string& why)
{
    for (const auto& [sign, piece] : summands(text)) {
        if (piece.empty()) {
            why = "a \"+\" or \"-\" without a term after it";
            return false;
        }
        std::string fn;
        std::vector<std::string> args;
        // Only these three names count as calls. Another one, such as "exp(x)", falls through to
        // the factor loop, where its parentheses make it neither a number nor a name.
        if (call(piece, fn, args) && (fn == "normal" || fn == "cluster" || fn == "icc")) {
            if (!allowRandom) {
                why = quoted(piece) + ": random terms belong in generating equations";
                return false;
            }
            if (sign < 0) {
                why = quoted(piece) + " cannot be subtracted";
                return false;
            }
            std::vector<double> v;
            for (const std::string& a : args) {
                double x = 0.0;
                if (!decimalNumber(a, x)) {
                    why = quoted(piece) + " needs numbers in its parentheses";
                    return false;
                }
                v.push_back(x);
            }
            if (fn == "normal") {
                // The negated test refuses NaN as well. A variance of 0 is allowed; completeData
                // then takes no residual draws.
                if (v.size() != 2 || !(v[1] >= 0.0)) {
                    why = quoted(piece) + ": write normal(mean, variance) with a variance of at least 0";
                    return false;
                }
                if (sum.hasNormal) {
                    why = "more than one normal(...) term";
                    return false;
                }
                sum.hasNormal = true;
                sum.normalMean = v[0];
                sum.normalVariance = v[1];
            } else {
                const bool icc = fn == "icc";
                // r must stay below 1 because parseSimulate divides by 1 - r.
                if (v.size() != 1 || (icc ? !(v[0] >= 0.0 && v[0] < 1.0) : !(v[0] >= 0.0))) {
                    why = quoted(piece) + (icc ? ": write icc(r) with r from 0 to below 1"
                                               : ": write cluster(variance) with a variance of at least 0");
                    return false;
                }
                if (sum.hasCluster) {
                    why = "more than one cluster(...) or icc(...) term";
                    return false;
                }
                sum.hasCluster = true;
                sum.clusterIsIcc = icc;
                sum.cluster = v[0];
            }
            continue;
        }
        SimTerm term;
        term.coefficient = sign;
        std::string factors = piece;
        // "*" and a blank mean the same, so "0.5*x z" and "0.5 x*z" are one product. A variable
        // may repeat: "x*x" is a square.
        std::replace(factors.begin(), factors.end(), '*', ' ');
        for (const std::string& f : blankWords(factors)) {
            double x = 0.0;
            if (decimalNumber(f, x)) {
                term.coefficient *= x;
            } else if (isName(f)) {
                term.variables.push_back(f);
            } else {
                why = quoted(f) + " is neither a number nor a variable name";
                return false;
            }
        }
        if (term.variables.empty()) {
            sum.constant += term.coefficient;
        } else {
            // Sorted names make "z*x" and "x*z" the same term, so the duplicate test catches both
            // spellings.
            std::sort(term.variables.begin(), term.variables.end());
            for (SimTerm& t : sum.terms)
                if (t.variables == term.variables) {
                    why = "the term " + quoted(term.name()) + " appears twice";
                    return false;
                }
            sum.terms.push_back(term);
        }
    }
    return true;
}

// Uses erfc rather than 1 - erf so that small probabilities far in the lower tail keep their
// digits.
double normalCdf(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// The two forms are equal in exact arithmetic; the choice keeps the argument of exp at 0 or below.
// With x = 1000 the second form would be inf/inf, which is NaN.
double logistic(double x)
{
    return x >= 0 ? 1.0 / (1.0 + std::exp(-x)) : std::exp(x) / (1.0 + std::exp(x));
}

// Anything but Probit is treated as logit, so the callers deal with Mcar before they come here.
double linkProbability(SimMissing::Link link, double x)
{
    return link == SimMissing::Probit ? normalCdf(x) : logistic(x);
}

// Each variable as far as it is a linear function of independent standard
// normal sources (residuals and cluster effects): constant + sum w_s z_s.
// Not linear (products, cut points) leaves `linear` false.
struct LinearForm
{
    bool linear = true;
    double constant = 0.0;
    std::map<int, double> weights;
};

// Every simulated variable's linear form (see LinearForm).
std::map<std::string, LinearForm> linearForms(const SimulateSpec& population)
{
    std::map<std::string, LinearForm> forms;
    int sources = 0;
    for (const SimEquation& eq : population.equations) {
        LinearForm f;
        f.constant = eq.intercept;
        for (const SimTerm& t : eq.terms) {
            // Relies on the equations being in order, so that the forms of a term's variables are
            // already in the map. One product or one variable that is not linear is enough to give
            // up the whole form.
            if (t.variables.size() != 1 || !forms[t.variables[0]].linear) {
                f.linear = false;
                break;
            }
            const LinearForm& g = forms[t.variables[0]];
            f.constant += t.coefficient * g.constant;
            // Adding to the weight instead of setting it lets a source that reaches the variable
            // along several paths count once, with the combined weight.
            for (const auto& [s, w] : g.weights)
                f.weights[s] += t.coefficient * w;
        }
        // Every equation takes two source numbers, one for its residual and one for its cluster
        // effect, even when it has neither, which keeps the equations' sources apart. For "x =
        // normal(0, 1); y = 1 + 0.5*x + normal(0, 4);" x has the weight 1 on source 0; y has the
        // constant 1 and the weights 0.5 on source 0 and 2 on source 2.
        f.weights[sources++] += eq.hasResidual ? std::sqrt(eq.residualVariance) : 0.0;
        if (eq.clusterVariance > 0.0)
            f.weights[sources] += std::sqrt(eq.clusterVariance);
        ++sources;
        // A cut turns the value into categories, so neither this variable nor one that is built on
        // it is a linear function of the sources.
        if (!eq.cuts.empty())
            f.linear = false;
        forms[eq.variable] = f;
    }
    return forms;
}

// The coefficient times the product of the term's values in one row; index must come from
// termIndices for the same columns.
double termValue(const SimTerm& term, const std::vector<int>& index, const std::vector<std::vector<double>>& columns,
                 std::size_t row)
{
    double v = term.coefficient;
    for (int k : index)
        v *= columns[static_cast<std::size_t>(k)][row];
    return v;
}

// Column positions of each term's variables in the generated data.
std::vector<std::vector<int>> termIndices(const std::vector<SimTerm>& terms, const std::map<std::string, int>& column)
{
    std::vector<std::vector<int>> out;
    for (const SimTerm& t : terms) {
        std::vector<int> idx;
        // at() throws for a name without a column; the order that prepareSimulation enforces on
        // the equations keeps this from happening.
        for (const std::string& v : t.variables)
            idx.push_back(column.at(v));
        out.push_back(idx);
    }
    return out;
}

// Complete data from the population model (no missing values yet). With `keep`, only
// those variables are stored (it must hold every variable they are made of); the others
// still take their draws, so that the stored ones are the same as without `keep`.
Dataset completeData(const SimulateSpec& population, Rng& rng, std::size_t rows, std::size_t clusterSize,
                     const std::set<std::string>* keep = nullptr)
{
    Dataset d;
    const bool clustered = population.clusters > 0;
    std::map<std::string, int> column;
    if (clustered) {
        d.names.push_back(population.clusterId);
        d.columns.emplace_back(rows);
        // Integer division numbers the clusters from 1: with 3 rows per cluster, rows 0 to 2 get 1
        // and rows 3 to 5 get 2. The rows of a cluster are thus contiguous, which the effects
        // below and the level-2 holes in simulateData rely on.
        for (std::size_t i = 0; i < rows; ++i)
            d.columns[0][i] = static_cast<double>(i / clusterSize + 1);
    }
    const std::size_t clusters = clustered ? rows / clusterSize : 0;
    std::size_t left = keep ? keep->size() : population.equations.size();
    for (const SimEquation& eq : population.equations) {
        if (left == 0)
            break; // nothing after this is stored
        if (keep && !keep->count(eq.variable)) {
            // Takes exactly the draws that the stored path below would take: one per cluster if
            // there is a cluster effect, then one per row if the residual variance is above 0. A
            // change to the draws there needs the same change here, or later variables would come
            // out differently with keep.
            for (std::size_t c = 0; eq.clusterVariance > 0.0 && c < clusters; ++c)
                rng.normal();
            for (std::size_t i = 0; eq.hasResidual && eq.residualVariance > 0.0 && i < rows; ++i)
                rng.normal();
            continue;
        }
        --left;
        const std::vector<std::vector<int>> idx = termIndices(eq.terms, column);
        std::vector<double> col(rows);
        // All cluster effects of a variable are drawn before its first residual. This order
        // decides which random number goes where, so another order would give other data for the
        // same seed.
        std::vector<double> effects(clusters, 0.0);
        if (eq.clusterVariance > 0.0)
            for (double& u : effects)
                u = std::sqrt(eq.clusterVariance) * rng.normal();
        const double sd = std::sqrt(eq.residualVariance);
        for (std::size_t i = 0; i < rows; ++i) {
            double v = eq.intercept;
            for (std::size_t t = 0; t < eq.terms.size(); ++t)
                v += termValue(eq.terms[t], idx[t], d.columns, i);
            if (clustered)
                v += effects[i / clusterSize];
            if (eq.hasResidual && sd > 0.0)
                v += sd * rng.normal();
            if (!eq.cuts.empty()) {
                // The category is the number of cut points that the value lies above: with cuts at
                // 0 and 1.5, the value 0.7 becomes 1, and a value of exactly 0 stays in category
                // 0. Later equations see the category, not the value behind it.
                double category = 0.0;
                for (double c : eq.cuts)
                    category += v > c ? 1.0 : 0.0;
                v = category;
            }
            col[i] = v;
        }
        // Entered only after the column is complete, so an equation can read earlier variables but
        // not itself.
        column[eq.variable] = static_cast<int>(d.names.size());
        d.names.push_back(eq.variable);
        d.columns.push_back(std::move(col));
    }
    return d;
}

// The positions hold only until a column is erased, as simulateData does at its end.
std::map<std::string, int> columnsOf(const Dataset& d)
{
    std::map<std::string, int> c;
    for (std::size_t k = 0; k < d.names.size(); ++k)
        c[d.names[k]] = static_cast<int>(k);
    return c;
}

// Mixes 64 bits with the SplitMix64 steps. Each step can be undone, so different inputs give
// different outputs, which the replication seeds below build on. Overflow wraps, as it is defined
// to for unsigned arithmetic.
std::uint64_t splitmix(std::uint64_t z)
{
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Finds x in [lo, hi] with f(x) = target for an increasing f, by bisection.
double solveIncreasing(const std::function<double(double)>& f, double target, double lo, double hi)
{
    // Each pass halves the interval. The width at which it stops grows with the size of the ends,
    // since doubles near 1000 lie more than 1e-13 apart; the cap of 200 passes ends the loop in
    // any case.
    for (int i = 0; i < 200 && hi - lo > 1e-13 * std::max(1.0, std::fabs(lo) + std::fabs(hi)); ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) < target ? lo : hi) = mid;
    }
    // A target outside the range of f is not noticed here: the interval shrinks towards one end,
    // and the caller has to evaluate f at the result to find out.
    return 0.5 * (lo + hi);
}

// Only the numbers go through the fixed buffer; what and advice are joined outside it, so a long
// description is not cut. A megabyte counts as 1e6 bytes.
std::string memoryText(const std::string& what, double bytes, const std::string& advice)
{
    char text[160];
    std::snprintf(text, sizeof text, " needs %.0f MB; at most %.0f MB. ", bytes / 1e6, kMaxHeldBytes / 1e6);
    return what + text + advice;
}

} // namespace

// parseSum has sorted the names, so a term typed as "z*x" is shown as "x*z".
std::string SimTerm::name() const
{
    std::string s;
    for (const std::string& v : variables)
        s += (s.empty() ? "" : "*") + v;
    return s;
}

// The pointer leads into equations and holds only until that vector is changed. Null means that
// the variable has no equation.
const SimEquation* SimulateSpec::equation(const std::string& variable) const
{
    for (const SimEquation& e : equations)
        if (e.variable == variable)
            return &e;
    return nullptr;
}

// Reads the statements in order and checks what can be judged from those read so far; what depends
// on the whole model waits for prepareSimulation. The spec is reset first, so nothing of an
// earlier reading survives, and on false it is left partly filled.
bool parseSimulate(const Command& command, const std::string& fileName, SimulateSpec& population, std::string& error)
{
    population = SimulateSpec();
    population.given = true;
    population.line = command.line;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(fileName, line, "SIMULATE: " + message);
        return false;
    };
    for (const Statement& s : command.statements) {
        const std::string& t = s.text;
        const std::vector<std::string> w = blankWords(t);
        const std::string first = w.empty() ? std::string() : lowered(w[0]);
        if (first == "cut") {
            // cut y at 0 1.5
            if (w.size() < 4 || lowered(w[2]) != "at")
                return fail(s.line, "write cut points as \"cut y at 0 1.5\", found " + quoted(t) + ".");
            // Searched by hand because the cut points are written into the equation, while
            // SimulateSpec::equation returns a pointer to const.
            SimEquation* eq = nullptr;
            for (SimEquation& e : population.equations)
                if (e.variable == w[1])
                    eq = &e;
            if (!eq)
                return fail(s.line, quoted(w[1]) + " is cut before its equation is given.");
            if (!eq->cuts.empty())
                return fail(s.line, quoted(w[1]) + " is cut twice.");
            for (std::size_t k = 3; k < w.size(); ++k) {
                double c = 0.0;
                if (!decimalNumber(w[k], c))
                    return fail(s.line, "the cut point " + quoted(w[k]) + " is not a number.");
                // Equal cut points are refused too, since no value could fall into the category
                // between them.
                if (!eq->cuts.empty() && c <= eq->cuts.back())
                    return fail(s.line, "cut points must increase, found " + quoted(t) + ".");
                eq->cuts.push_back(c);
            }
            continue;
        }
        const std::size_t eqSign = t.find('=');
        // Only without "=" is this a declaration, so "latent = normal(0, 1);" still gives a
        // variable of that name its equation.
        if (first == "latent" && eqSign == std::string::npos) {
            // latent f g: checked against the equations once all are read
            if (w.size() < 2)
                return fail(s.line, "name the latent variables: \"latent f g;\".");
            for (std::size_t k = 1; k < w.size(); ++k) {
                population.latent.push_back(w[k]);
                population.latentLines.push_back(s.line);
            }
            continue;
        }
        if (eqSign == std::string::npos)
            return fail(s.line, "expected \"name = value\", \"missing y = rate mechanism\", \"cut y at ...\" or \"latent f;\", found "
                                    + quoted(t) + ".");
        const std::string left = trimmed(t.substr(0, eqSign));
        const std::string right = trimmed(t.substr(eqSign + 1));
        const std::vector<std::string> lw = blankWords(left);
        // The settings n, clusters, size and id are matched before equations and without regard to
        // case, so these words cannot name generated variables: "N = 500;" sets the sample size.
        const std::string key = lowered(left);
        auto whole = [&](long long minimum, long long maximum, long long& target) {
            double x = 0.0;
            // The range is tested on the double before the cast, since casting a value that long
            // long cannot hold is undefined. NaN is caught by the comparison with floor(x), as it
            // differs even from itself.
            if (!decimalNumber(right, x) || x != std::floor(x) || x < static_cast<double>(minimum)
                || x > static_cast<double>(maximum))
                return fail(s.line, left + " needs a whole number from " + std::to_string(minimum) + " to "
                                        + std::to_string(maximum) + ", found " + quoted(right) + ".");
            target = static_cast<long long>(x);
            return true;
        };
        if (key == "n") {
            if (!whole(5, 10000000, population.rows))
                return false;
        } else if (key == "clusters") {
            if (!whole(2, 1000000, population.clusters))
                return false;
        } else if (key == "size") {
            if (!whole(1, 1000000, population.clusterSize))
                return false;
        } else if (key == "id") {
            if (!isName(right))
                return fail(s.line, "id needs a variable name, found " + quoted(right) + ".");
            population.clusterId = right;
        } else if (lw.size() == 2 && lowered(lw[0]) == "missing") {
            // missing y = 0.3 mcar | 0.3 probit(0.5*y + x) | 0.3 logit(x)
            SimMissing m;
            m.variable = lw[1];
            m.line = s.line;
            // The first blank ends the rate: "0.3 probit(0.5*y + x)" gives "0.3" and "probit(0.5*y
            // + x)", whose own blanks stay. Without a blank the mechanism is empty and is refused
            // below.
            std::size_t space = right.find_first_of(" \t");
            const std::string rateText = space == std::string::npos ? right : right.substr(0, space);
            const std::string mechanism = space == std::string::npos ? std::string() : trimmed(right.substr(space));
            if (!decimalNumber(rateText, m.rate) || !(m.rate > 0.0 && m.rate < 1.0))
                return fail(s.line, "a missing rate is a proportion above 0 and below 1, found " + quoted(rateText) + ".");
            std::string fn;
            std::vector<std::string> args;
            if (lowered(mechanism) == "mcar") {
                m.link = SimMissing::Mcar;
            } else if (call(mechanism, fn, args) && (fn == "probit" || fn == "logit") && args.size() == 1) {
                m.link = fn == "probit" ? SimMissing::Probit : SimMissing::Logit;
                ParsedSum sum;
                std::string why;
                if (!parseSum(args[0], false, sum, why))
                    return fail(s.line, "in the missingness model of " + quoted(m.variable) + ": " + why + ".");
                if (sum.constant != 0.0)
                    return fail(s.line, "the missingness model of " + quoted(m.variable)
                                            + " takes no constant: its intercept is solved for the rate.");
                if (sum.terms.empty())
                    return fail(s.line, "the missingness model of " + quoted(m.variable)
                                            + " names no variable; for missing completely at random write \"mcar\".");
                m.terms = sum.terms;
            } else {
                return fail(s.line, "the mechanism after the rate is mcar, probit(...) or logit(...), found "
                                        + quoted(mechanism) + ".");
            }
            for (const SimMissing& other : population.missing)
                if (other.variable == m.variable)
                    return fail(s.line, quoted(m.variable) + " has a second missingness model.");
            population.missing.push_back(m);
        } else if (lw.size() == 1 && isName(left)) {
            SimEquation eq;
            eq.variable = left;
            eq.line = s.line;
            ParsedSum sum;
            std::string why;
            if (!parseSum(right, true, sum, why))
                return fail(s.line, "in the equation of " + quoted(left) + ": " + why + ".");
            // Both constants move into the intercept, so the residual has mean 0: "1 + normal(2,
            // 4)" gives the intercept 3 and the residual variance 4.
            eq.intercept = sum.constant + sum.normalMean;
            eq.terms = sum.terms;
            eq.hasResidual = sum.hasNormal;
            eq.residualVariance = sum.normalVariance;
            if (sum.hasCluster) {
                if (sum.clusterIsIcc && !sum.hasNormal)
                    return fail(s.line, "icc(r) in the equation of " + quoted(left)
                                            + " needs a normal(...) residual to be a share of.");
                // Solves r = c / (c + e) for the cluster variance c, where e is the normal
                // variance: icc(0.2) with normal(0, 1) gives 0.2 / 0.8 * 1 = 0.25, and 0.25 / 1.25
                // is 0.2 again. The whole sum has been read by now, so icc may stand before
                // normal.
                eq.clusterVariance = sum.clusterIsIcc ? sum.cluster / (1.0 - sum.cluster) * sum.normalVariance : sum.cluster;
            }
            for (const SimEquation& other : population.equations)
                if (other.variable == left)
                    return fail(s.line, quoted(left) + " has a second equation.");
            population.equations.push_back(eq);
        } else {
            return fail(s.line, "expected \"name = value\", \"missing y = rate mechanism\" or \"cut y at ...\", found "
                                    + quoted(t) + ".");
        }
    }
    return true;
}

// The order of the steps matters. The pass over the equations proves that each one uses earlier
// variables only, and the bounds, the linear forms and the reference sample build on that; the
// memory tests come before anything large is made. On false the spec may already hold some of the
// derived values.
bool prepareSimulation(SimulateSpec& population, const std::string& fileName, const std::string& clusterName,
                       std::string& error)
{
    auto fail = [&](int line, const std::string& message) {
        error = errorText(fileName, line, "SIMULATE: " + message);
        return false;
    };
    const bool clustered = population.clusters > 0 || population.clusterSize > 0;
    if (clustered && (population.clusters == 0 || population.clusterSize == 0))
        return fail(population.line, "clustered data need both \"clusters = number;\" and \"size = rows per cluster;\".");
    if (clustered && population.rows > 0)
        return fail(population.line, "give either n (one level) or clusters and size, not both.");
    if (!clustered && population.rows == 0)
        return fail(population.line, "give the sample size (\"n = 500;\") or clusters and their size.");
    // parseSimulate limits each factor to 1000000, so the product cannot overflow long long.
    if (clustered && population.clusters * population.clusterSize > 10000000)
        return fail(population.line, "clusters times size is above 10000000 rows.");
    if (population.equations.empty())
        return fail(population.line, "give at least one variable's equation, such as \"x = normal(0, 1);\".");
    // Set before the equations are checked, so that an equation for a variable of this name is
    // refused even when the name is a default.
    if (clustered && population.clusterId.empty())
        population.clusterId = clusterName.empty() ? "cluster" : clusterName;
    if (!clustered && !population.clusterId.empty())
        return fail(population.line, "id names the cluster identifier, but no clusters are given.");

    for (std::size_t k = 0; k < population.latent.size(); ++k) {
        const std::string& v = population.latent[k];
        if (!population.equation(v))
            return fail(population.latentLines[k], "the latent variable " + quoted(v) + " has no equation.");
        // Looks only at the names before this one: in "latent f g f;" the third entry finds the
        // first, and the error carries the line of the repetition.
        if (std::find(population.latent.begin(), population.latent.begin() + static_cast<std::ptrdiff_t>(k), v)
            != population.latent.begin() + static_cast<std::ptrdiff_t>(k))
            return fail(population.latentLines[k], quoted(v) + " is declared latent twice.");
        for (const SimMissing& m : population.missing)
            if (m.variable == v)
                return fail(m.line, quoted(v) + " is latent, never observed; it cannot have missing values.");
    }

    // Both sets grow during the pass, so a variable is in them only once its equation has been
    // reached. This is what lets completeData generate everything in a single run from first to
    // last.
    std::set<std::string> defined, levelTwo;
    if (clustered)
        defined.insert(population.clusterId);
    for (SimEquation& eq : population.equations) {
        if (defined.count(eq.variable))
            return fail(eq.line, quoted(eq.variable) + " is already the cluster identifier.");
        bool allLevelTwo = true;
        for (const SimTerm& t : eq.terms)
            for (const std::string& v : t.variables) {
                if (v == eq.variable)
                    return fail(eq.line, quoted(v) + " cannot generate itself.");
                if (!defined.count(v))
                    return fail(eq.line, quoted(v) + " is used before its equation; write variables in the order "
                                                     "they are generated.");
                if (clustered && v == population.clusterId)
                    return fail(eq.line, "the cluster identifier " + quoted(v) + " cannot predict.");
                allLevelTwo = allLevelTwo && levelTwo.count(v);
            }
        if (!clustered && eq.clusterVariance > 0.0)
            return fail(eq.line, "cluster(...) and icc(...) in the equation of " + quoted(eq.variable)
                                     + " need clusters (\"clusters = 50; size = 20;\").");
        // With no residual and only level-2 variables behind it, a variable is constant within
        // each cluster: "u = cluster(1);" and "w = 2*u;" are level 2, "x = u + normal(0, 1);" is
        // not. An equation that names no variables and has no residual counts as level 2 as well.
        eq.levelTwo = clustered && !eq.hasResidual && allLevelTwo;
        if (eq.levelTwo)
            levelTwo.insert(eq.variable);
        defined.insert(eq.variable);
    }
    // What the data set will hold: checked before it is ever made.
    const double dataBytes = 8.0 * static_cast<double>(population.totalRows())
                             * static_cast<double>(population.equations.size() + (clustered ? 1 : 0));
    if (dataBytes > kMaxHeldBytes)
        return fail(population.line, memoryText("the data set of " + std::to_string(population.totalRows()) + " rows of "
                                                    + std::to_string(population.equations.size()) + " variables",
                                                dataBytes, "Generate fewer rows or variables."));

    // Every value a variable can take is bounded: |Rng::normal()| never exceeds
    // sqrt(-2 ln 2^-105) = 12.07 (its uniforms are at least 2^-53 from 0 and 1). A
    // bound beyond double precision means values that overflow (inf, or NaN after
    // inf - inf) in some data set: refused here, never written to the data file.
    std::map<std::string, double> bound;
    auto termsBound = [&](const std::vector<SimTerm>& terms) {
        double b = 0.0;
        for (const SimTerm& t : terms) {
            double tb = std::fabs(t.coefficient);
            for (const std::string& v : t.variables)
                tb *= bound[v];
            b += tb;
        }
        return b;
    };
    constexpr double kNormalBound = 12.1;
    // The negated comparison catches NaN as well as infinity. NaN can arise when a product that
    // has already become infinite meets a bound of 0.
    auto tooLarge = [](double b) { return !(b <= std::numeric_limits<double>::max()); };
    for (const SimEquation& eq : population.equations) {
        // For x = normal(0, 4) the bound is 2 * 12.1 = 24.2, and y = 10*x*x then gets 10 * 24.2 *
        // 24.2, about 5856. Absolute values are added, so terms that might cancel still count in
        // full.
        double b = std::fabs(eq.intercept) + termsBound(eq.terms)
                   + (eq.hasResidual ? std::sqrt(eq.residualVariance) * kNormalBound : 0.0)
                   + std::sqrt(eq.clusterVariance) * kNormalBound;
        if (tooLarge(b))
            return fail(eq.line, "the values of " + quoted(eq.variable)
                                     + " can pass the range of double precision (about 1.8e308): its constants, "
                                       "coefficients and variances, multiplied through the variables it is made of, "
                                       "are too large; make them smaller.");
        // A cut variable passes on its highest category as the bound. The value before the cut has
        // been tested first, because completeData computes it before it cuts.
        if (!eq.cuts.empty())
            b = static_cast<double>(eq.cuts.size());
        bound[eq.variable] = b;
    }
    // A name without an equation counts as 0 in this test and is refused by the next loop.
    for (const SimMissing& m : population.missing)
        if (tooLarge(termsBound(m.terms)))
            return fail(m.line, "the linear predictor of the missingness model of " + quoted(m.variable)
                                    + " can pass the range of double precision: its coefficients are too large.");

    for (const SimMissing& m : population.missing) {
        const SimEquation* own = population.equation(m.variable);
        if (!own)
            return fail(m.line, "the missingness model names " + quoted(m.variable) + ", which has no equation.");
        for (const SimTerm& t : m.terms)
            for (const std::string& v : t.variables) {
                const SimEquation* used = population.equation(v);
                if (!used)
                    return fail(m.line, "the missingness model of " + quoted(m.variable) + " uses " + quoted(v)
                                            + ", which has no equation.");
                // A level-2 value is missing for its whole cluster (one draw per
                // cluster), so only what is constant within the cluster can drive it.
                if (own->levelTwo && !used->levelTwo)
                    return fail(m.line, "the missingness model of the level-2 variable " + quoted(m.variable)
                                            + " uses " + quoted(v)
                                            + ", which varies within clusters: a level-2 value is missing for the "
                                              "whole cluster, so its model may use level-2 variables only.");
            }
    }

    // Intercepts of the missingness models: the expected rate over the
    // population is the asked one. Where the linear predictor is a linear
    // function of the normal sources it is normal with a known mean and
    // variance: exact for probit, a one-dimensional integral for logit.
    // Otherwise (products, cut variables) the expectation is taken over a
    // large reference sample of the population drawn with a fixed seed.
    const std::map<std::string, LinearForm> forms = linearForms(population);
    // The reference sample holds only the variables of the models that need it and
    // those they are made of.
    std::set<std::string> needed;
    // Collects the variables of the models whose predictor has no linear form. Models with mcar
    // need no intercept, and linear predictors are solved without a sample.
    for (const SimMissing& m : population.missing) {
        bool linear = m.link != SimMissing::Mcar;
        for (const SimTerm& t : m.terms)
            linear = linear && t.variables.size() == 1 && forms.at(t.variables[0]).linear;
        if (m.link == SimMissing::Mcar || linear)
            continue;
        for (const SimTerm& t : m.terms)
            needed.insert(t.variables.begin(), t.variables.end());
    }
    // One pass from last to first is enough, because an equation uses only earlier variables: what
    // is added here is met later in the same pass. If y = f*x is needed, f and x are added, and
    // then the variables in their own equations.
    for (auto eq = population.equations.rbegin(); eq != population.equations.rend(); ++eq)
        if (needed.count(eq->variable))
            for (const SimTerm& t : eq->terms)
                needed.insert(t.variables.begin(), t.variables.end());
    const std::size_t referenceSize = clustered ? static_cast<std::size_t>(population.clusterSize) : 1;
    // Whole clusters only, and at least one: 30 rows per cluster give 13333 * 30 = 399990 rows,
    // and 1000000 rows per cluster give a single cluster of 1000000.
    const std::size_t referenceRows = clustered ? std::max<std::size_t>(1, 400000 / referenceSize) * referenceSize : 400000;
    // Its columns, the cluster identifier and a linear predictor (held twice while solving).
    const double referenceBytes = needed.empty() ? 0.0 : 8.0 * static_cast<double>(referenceRows)
                                                             * static_cast<double>(needed.size() + (clustered ? 1 : 0) + 2);
    if (referenceBytes > kMaxHeldBytes)
        return fail(population.line, memoryText("the reference sample of " + std::to_string(referenceRows)
                                                    + " rows that solves the intercepts of its missingness models with "
                                                      "products or cut variables, for "
                                                    + std::to_string(needed.size()) + " variables,",
                                                referenceBytes, "Let those models depend on fewer variables."));
    Dataset reference;
    for (SimMissing& m : population.missing) {
        if (m.link == SimMissing::Mcar)
            continue;
        LinearForm l;
        // Builds the predictor's form as linearForms does for a variable. Weights on a shared
        // source are added before they are squared, which accounts for correlated variables: with
        // x and e standard normal and y = 0.5*x + e, the predictor 0.5*y + x has the weight 1.25
        // on the source of x and 0.5 on that of e, so its variance is 1.5625 + 0.25 = 1.8125.
        for (const SimTerm& t : m.terms) {
            if (t.variables.size() != 1 || !forms.at(t.variables[0]).linear) {
                l.linear = false;
                break;
            }
            const LinearForm& g = forms.at(t.variables[0]);
            l.constant += t.coefficient * g.constant;
            for (const auto& [s, w] : g.weights)
                l.weights[s] += t.coefficient * w;
        }
        std::function<double(double)> expected;
        if (l.linear) {
            double variance = 0.0;
            for (const auto& [s, w] : l.weights)
                variance += w * w;
            const double mean = l.constant, sd = std::sqrt(variance);
            if (m.link == SimMissing::Probit) {
                // The mean of Phi(a + L) over a normal L is again a Phi, with the variance of L
                // added to the 1 of the probit itself: mean 0, variance 3 and a = -1 give Phi(-1 /
                // 2), about 0.309.
                expected = [=](double a) { return normalCdf((a + mean) / std::sqrt(1.0 + variance)); };
            } else {
                // E logistic(a + mean + sd Z) by Simpson's rule over z in [-12, 12].
                expected = [=](double a) {
                    // Simpson's rule needs an even number of steps; 2400 over a width of 24 make
                    // steps of 0.01. What the normal density holds beyond 12 standard deviations
                    // is too small to show in the result.
                    const int k = 2400;
                    const double h = 24.0 / k;
                    double total = 0.0;
                    for (int i = 0; i <= k; ++i) {
                        const double z = -12.0 + h * i;
                        const double weight = (i == 0 || i == k) ? 1.0 : (i % 2 ? 4.0 : 2.0);
                        total += weight * logistic(a + mean + sd * z) * std::exp(-0.5 * z * z);
                    }
                    return total * h / 3.0 / std::sqrt(2.0 * kPi);
                };
            }
        } else {
            // Drawn when the first model needs it and then shared by the others. With a fixed seed
            // the intercepts depend on the population alone and not on the seed passed to
            // simulateData, so data sets with different seeds share the same missingness model.
            if (reference.columns.empty()) {
                Rng rng(0x5A52564F53494DULL);
                reference = completeData(population, rng, referenceRows, referenceSize, &needed);
            }
            const std::map<std::string, int> column = columnsOf(reference);
            const std::vector<std::vector<int>> idx = termIndices(m.terms, column);
            // The intercept only shifts the predictor, so the rest is computed once per row, and
            // each step of the bisection costs one pass over these sums.
            std::vector<double> predictor(reference.rows(), 0.0);
            for (std::size_t i = 0; i < predictor.size(); ++i)
                for (std::size_t t = 0; t < m.terms.size(); ++t)
                    predictor[i] += termValue(m.terms[t], idx[t], reference.columns, i);
            const SimMissing::Link link = m.link;
            expected = [predictor, link](double a) {
                double total = 0.0;
                for (double x : predictor)
                    total += linkProbability(link, a + x);
                return total / static_cast<double>(predictor.size());
            };
        }
        // A higher intercept raises the expected share in all three versions of expected, as the
        // bisection requires. The result is tested afterwards because solveIncreasing returns a
        // number even when the rate is out of reach: for "0.3 logit(1e6*x)" with x standard
        // normal, an intercept of 1000 moves the share only from 0.5 to about 0.5004, and -1000
        // moves it as little the other way.
        m.intercept = solveIncreasing(expected, m.rate, -1e3, 1e3);
        // Coefficients too large (or too small) for the variables' spread leave the share
        // missing where it is whatever the intercept: the rate cannot be met.
        if (!(std::fabs(expected(m.intercept) - m.rate) <= 1e-3)) {
            char range[160];
            std::snprintf(range, sizeof range, "%.3f to %.3f", expected(-1e3), expected(1e3));
            return fail(m.line, "the missingness model of " + quoted(m.variable) + " cannot give the rate "
                                    + numberText(m.rate) + ": whatever its intercept, the expected share missing lies from "
                                    + range + "; make its coefficients smaller.");
        }
        // A model that uses its own variable depends on the very values it makes missing;
        // simulatedDataSection reports it as MNAR.
        for (const SimTerm& t : m.terms)
            for (const std::string& v : t.variables)
                m.selfDependent = m.selfDependent || v == m.variable;
    }
    return true;
}

// Needs a spec that prepareSimulation has accepted. One generator serves first the values and then
// the holes, so the same spec and seed give the same data, and a change to the missingness models
// leaves the complete values as they were.
Dataset simulateData(const SimulateSpec& population, std::uint64_t seed)
{
    Rng rng(seed);
    const std::size_t size = population.clusters > 0 ? static_cast<std::size_t>(population.clusterSize) : 1;
    Dataset d = completeData(population, rng, population.totalRows(), size);
    // Every mechanism sees the complete values; the holes are made after all of them.
    const std::map<std::string, int> column = columnsOf(d);
    // One mask per missingness model, in the order of population.missing, which the loop that
    // writes the NaN follows.
    std::vector<std::vector<char>> hole;
    for (const SimMissing& m : population.missing) {
        const std::vector<std::vector<int>> idx = termIndices(m.terms, column);
        // A level-2 variable is missing for whole clusters: one draw per cluster from
        // its first row, whose values its model's variables share with the others.
        const std::size_t block = population.equation(m.variable)->levelTwo ? size : 1;
        std::vector<char> h(d.rows(), 0);
        // One uniform draw decides a whole block: for a level-2 variable with 3 rows per cluster,
        // the draw at row 0 settles rows 0 to 2, and the next one is taken at row 3.
        for (std::size_t i = 0; i < d.rows(); i += block) {
            // For mcar the asked rate is itself the probability; the other links replace it with
            // one computed from the solved intercept and the row's values.
            double p = m.rate;
            if (m.link != SimMissing::Mcar) {
                double x = m.intercept;
                for (std::size_t t = 0; t < m.terms.size(); ++t)
                    x += termValue(m.terms[t], idx[t], d.columns, i);
                p = linkProbability(m.link, x);
            }
            std::fill_n(h.begin() + static_cast<std::ptrdiff_t>(i), block, rng.uniform() < p ? 1 : 0);
        }
        hole.push_back(std::move(h));
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < population.missing.size(); ++k) {
        std::vector<double>& col = d.columns[static_cast<std::size_t>(column.at(population.missing[k].variable))];
        for (std::size_t i = 0; i < col.size(); ++i)
            if (hole[k][i])
                col[i] = nan;
    }
    // Latent variables drop out only now: the missingness models may use them.
    for (const std::string& v : population.latent) {
        // Looked up anew for each name, since every erasure shifts the columns behind it and the
        // positions in column no longer hold. Names and columns are erased together to stay in
        // step.
        const int c = d.indexOf(v);
        d.names.erase(d.names.begin() + c);
        d.columns.erase(d.columns.begin() + c);
    }
    return d;
}

// Gives the exact means and covariances of the complete data, before any holes, for variables that
// are linear in the normal sources. It returns false for a name without an equation and for a
// variable that comes from a product or a cut; the outputs are then only partly filled.
bool populationMoments(const SimulateSpec& population, const std::vector<std::string>& variables, std::vector<double>& means,
                       std::vector<std::vector<double>>& covariances)
{
    const std::map<std::string, LinearForm> forms = linearForms(population);
    means.clear();
    covariances.assign(variables.size(), std::vector<double>(variables.size(), 0.0));
    for (std::size_t a = 0; a < variables.size(); ++a) {
        const auto fa = forms.find(variables[a]);
        if (fa == forms.end() || !fa->second.linear)
            return false;
        means.push_back(fa->second.constant);
        for (std::size_t b = 0; b < variables.size(); ++b) {
            const auto fb = forms.find(variables[b]);
            if (fb == forms.end() || !fb->second.linear)
                return false;
            // The sources are independent with variance 1, so only those that both variables share
            // contribute, each with the product of its two weights. If x has 1 on source 0, and y
            // has 0.5 on source 0 and 2 on source 2, their covariance is 0.5 and the variance of y
            // is 0.25 + 4 = 4.25.
            for (const auto& [source, w] : fa->second.weights) {
                const auto it = fb->second.weights.find(source);
                if (it != fb->second.weights.end())
                    covariances[a][b] += w * it->second;
            }
        }
    }
    return true;
}

// Within a study the data seeds mix odd numbers and the chain seeds even ones: replication 1 uses
// 0x53 here and 0x54 for its chain. splitmix maps different inputs to different outputs and the
// study's part is the same in both, so for replication numbers from 0 up no two of these seeds
// coincide.
std::uint64_t replicationDataSeed(std::uint64_t studySeed, long long replication)
{
    return splitmix(splitmix(studySeed) ^ splitmix(static_cast<std::uint64_t>(replication) * 2 + 0x51ULL));
}

// The added number must keep the other parity than in replicationDataSeed. With 0x53, for example,
// the chain of replication 1 would get the same seed as the data of replication 2.
std::uint64_t replicationChainSeed(std::uint64_t studySeed, long long replication)
{
    return splitmix(splitmix(studySeed) ^ splitmix(static_cast<std::uint64_t>(replication) * 2 + 0x52ULL));
}

// Expects the data as simulateData returns them: the missing values are counted from the NaN in
// the columns, so that the share reached can stand beside the asked rate.
std::string simulatedDataSection(const SimulateSpec& population, const Dataset& data, const std::string& writtenTo)
{
    char buffer[512];
    std::string s = "SIMULATED DATA SUMMARIES:\n\n";
    if (population.clusters > 0)
        std::snprintf(buffer, sizeof buffer, "  %lld clusters (\"%s\") of %lld rows: %zu rows\n", population.clusters,
                      population.clusterId.c_str(), population.clusterSize, data.rows());
    else
        std::snprintf(buffer, sizeof buffer, "  %zu rows\n", data.rows());
    s += buffer;
    if (!writtenTo.empty())
        s += "  Written to:                        " + writtenTo + "\n";
    s += "\n  Population model (variables generated in this order):\n";
    for (const SimEquation& eq : population.equations) {
        // The intercept already includes the mean of the normal term, so the e printed below
        // stands for a residual with mean 0.
        std::string text = "    " + eq.variable + " = " + numberText(eq.intercept);
        // The sign is written as an operator before the absolute value, so a coefficient of -0.5
        // on x reads " - 0.5*x" and not " + -0.5*x".
        for (const SimTerm& t : eq.terms)
            text += (t.coefficient < 0 ? " - " : " + ") + numberText(std::fabs(t.coefficient)) + "*" + t.name();
        if (eq.hasResidual)
            text += " + e, var(e) = " + numberText(eq.residualVariance);
        // An icc(r) appears here as the variance that parseSimulate derived from it.
        if (eq.clusterVariance > 0.0)
            text += ", cluster intercept variance " + numberText(eq.clusterVariance);
        if (eq.levelTwo)
            text += " (level 2)";
        if (!eq.cuts.empty()) {
            text += "; cut at";
            for (double c : eq.cuts)
                text += " " + numberText(c);
        }
        if (std::find(population.latent.begin(), population.latent.end(), eq.variable) != population.latent.end())
            text += " (latent: not in the data)";
        s += text + "\n";
    }
    if (!population.missing.empty()) {
        s += "\n  Missing values (intercepts solved for the asked rate in the population):\n";
        for (const SimMissing& m : population.missing) {
            // The column exists, since prepareSimulation refuses missing values for latent
            // variables, the only ones that simulateData drops.
            const int column = data.indexOf(m.variable);
            std::size_t holes = 0;
            for (double v : data.columns[static_cast<std::size_t>(column)])
                holes += std::isnan(v) ? 1 : 0;
            const bool wholeClusters = population.equation(m.variable)->levelTwo;
            std::string text = "    " + m.variable + (wholeClusters ? " (whole clusters): " : ": ");
            if (m.link == SimMissing::Mcar) {
                text += "MCAR";
            } else {
                text += std::string(m.selfDependent ? "MNAR" : "MAR") + ", P(missing) = "
                        + (m.link == SimMissing::Probit ? "Phi(" : "logistic(");
                std::snprintf(buffer, sizeof buffer, "%.4f", m.intercept);
                text += buffer;
                for (const SimTerm& t : m.terms)
                    text += (t.coefficient < 0 ? " - " : " + ") + numberText(std::fabs(t.coefficient)) + "*" + t.name();
                text += ")";
            }
            // The second share varies around the first from one data set to the next, and more
            // widely when whole clusters are missing, because then only one draw is made per
            // cluster.
            std::snprintf(buffer, sizeof buffer, "; asked rate %.3f, in this data set %.3f\n", m.rate,
                          static_cast<double>(holes) / static_cast<double>(data.rows()));
            s += text + buffer;
        }
    }
    return s + "\n";
}

} // namespace zarvo

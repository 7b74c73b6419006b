/*
 * Turns the fixed values and equality ties written on MODEL's terms into two arrays per equation,
 * fixedValue and tiedTo, and prints them back as text. applyConstraints first maps labels to an
 * equation and column, then checks and stores the constraints, and last settles what needs all of
 * them in place: ties to fixed coefficients, and the equation at the other end of a tie. Equations
 * and their terms must be final beforehand, because both arrays are indexed by column and ties
 * hold equation indices. constraintLines reads the same arrays.
 */
#include "model/constraints.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace zarvo {

namespace {

// Column 0 is the intercept and column t + 1 is terms[t]; -1 means no place.
struct Place
{
    int equation = -1, column = -1;
};

// The outcome model of a named outcome (not a selection model's, not an automatic one).
std::vector<int> equationsOf(const Model& model, const std::string& outcome)
{
    // A nominal outcome has one latent regression per category after the first, so several indices
    // can come back; callers check the size before using the first.
    std::vector<int> found;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (eq.dropoutOf < 0 && !eq.automatic && eq.outcome >= 0
            && model.data.names[static_cast<std::size_t>(eq.outcome)] == outcome)
            found.push_back(static_cast<int>(e));
    }
    return found;
}

// Joins the term's names with "*" and compares the result exactly with the built terms: {x, z}
// looks for "x*z", and a match at terms[1] returns 2. A nominal predictor entered as dummy codes
// has no single term of its name, hence the -1.
int columnOf(const Equation& eq, const TermSpec& term)
{
    if (term.names.empty())
        return 0;
    std::string name;
    for (const std::string& n : term.names)
        name += (name.empty() ? "" : "*") + n;
    for (std::size_t t = 0; t < eq.terms.size(); ++t)
        if (eq.terms[t].name == name)
            return static_cast<int>(t) + 1;
    return -1;
}

std::string termText(const TermSpec& term)
{
    if (term.names.empty())
        return "the intercept";
    std::string name;
    for (const std::string& n : term.names)
        name += (name.empty() ? "" : "*") + n;
    return "the coefficient of " + quoted(name);
}

} // namespace

bool applyConstraints(const SyntaxSpec& syntaxSpec, Model& model, std::string& error)
{
    // Returns false so that a check can end in one statement. Constraints stored before the
    // failing term stay in the model, so after an error the model is only partly constrained.
    auto fail = [&](int line, const std::string& message) {
        error = errorText(syntaxSpec.fileName, line, message);
        return false;
    };
    // The pointers refer into es, which must outlive the list.
    auto termsOf = [](const EquationSpec& es) {
        std::vector<const TermSpec*> terms{&es.intercept};
        for (const TermSpec& t : es.terms)
            terms.push_back(&t);
        return terms;
    };
    // Where each label is (the labels' own checks come with PARAMETERS).
    std::map<std::string, Place> labels;
    // Labels get a pass of their own so that a tie may name a label standing later in MODEL. If a
    // label occurs twice, its first place is kept.
    for (const EquationSpec& es : syntaxSpec.equations) {
        const std::vector<int> eqs = equationsOf(model, es.outcome);
        if (eqs.size() != 1)
            continue;
        const Equation& eq = model.equations[static_cast<std::size_t>(eqs[0])];
        for (const TermSpec* t : termsOf(es)) {
            const int c = columnOf(eq, *t);
            if (!t->label.empty() && c >= 0 && !labels.count(t->label))
                labels[t->label] = {eqs[0], c};
        }
    }
    // NaN marks a coefficient without a fixed value. It compares unequal even to itself, so
    // readers must test it with std::isnan.
    const double free = std::numeric_limits<double>::quiet_NaN();
    for (const EquationSpec& es : syntaxSpec.equations) {
        for (const TermSpec* t : termsOf(es)) {
            if (!t->fixed && t->tie.empty())
                continue;
            const std::string what = termText(*t) + " in the equation for " + quoted(es.outcome);
            const std::vector<int> eqs = equationsOf(model, es.outcome);
            if (eqs.size() != 1 || model.equations[static_cast<std::size_t>(eqs[0])].link != Equation::Normal)
                return fail(es.line, "MODEL: " + what + " is " + (t->fixed ? "fixed" : "set equal to " + quoted(t->tie))
                                         + ", but " + quoted(es.outcome) + " is categorical: only the coefficients of a "
                                         "continuous outcome's equation can be fixed or set equal (its categorical "
                                         "steps draw all coefficients together, unconstrained).");
            const int e = eqs[0];
            Equation& eq = model.equations[static_cast<std::size_t>(e)];
            const int c = columnOf(eq, *t);
            if (c < 0)
                return fail(es.line, "MODEL: " + what + " cannot be fixed or set equal: the term has no single "
                                         "coefficient (a nominal predictor has one per category).");
            // The arrays are sized at the equation's first constraint only; assigning them again
            // for the next term would wipe the constraints already stored.
            if (!eq.constrained()) {
                eq.fixedValue.assign(static_cast<std::size_t>(eq.columns()), free);
                eq.tiedTo.assign(static_cast<std::size_t>(eq.columns()), {-1, -1});
            }
            const auto ci = static_cast<std::size_t>(c);
            // A fixed term is finished here, without its tie being looked up.
            if (t->fixed) {
                eq.fixedValue[ci] = t->value;
                continue;
            }
            const auto found = labels.find(t->tie);
            if (found == labels.end()) {
                std::string known;
                for (const auto& [name, place] : labels)
                    known += (known.empty() ? "" : ", ") + name;
                return fail(es.line, "MODEL: " + what + " is set equal to " + quoted(t->tie)
                                         + ", which labels no coefficient; the labels of MODEL are "
                                         + (known.empty() ? "none" : known) + ".");
            }
            const Place target = found->second;
            const Equation& other = model.equations[static_cast<std::size_t>(target.equation)];
            if (other.link != Equation::Normal)
                return fail(es.line, "MODEL: " + what + " is set equal to " + quoted(t->tie)
                                         + ", a coefficient of a categorical outcome's equation; only coefficients of "
                                         "continuous outcomes' equations can be set equal.");
            if (target.equation != e && model.clustered())
                return fail(es.line, "MODEL: " + what + " is set equal to " + quoted(t->tie)
                                         + " of another equation; with CLUSTERID coefficients can be set equal within "
                                         "an equation only (each equation's fixed effects are drawn given its own "
                                         "random effects).");
            if (target.equation == e && target.column == c)
                return fail(es.line, "MODEL: " + what + " is set equal to its own label " + quoted(t->tie) + ".");
            // With x1 in column 1 of equation 0 labelled a, "x2 (= a)" in column 2 stores
            // tiedTo[2] = {0, 1} and leaves fixedValue[2] NaN.
            eq.tiedTo[ci] = {target.equation, target.column};
        }
    }
    // A tie to a fixed coefficient fixes the tied one too.
    for (Equation& eq : model.equations)
        for (std::size_t c = 0; c < eq.tiedTo.size(); ++c) {
            const auto [te, tc] = eq.tiedTo[c];
            if (te < 0)
                continue;
            const Equation& other = model.equations[static_cast<std::size_t>(te)];
            // This waits until all terms are stored, because the labelled coefficient may be fixed
            // in a later equation. If x1 is fixed at 0.5 and x2 is tied to it, x2 gets fixedValue
            // 0.5 and loses its tie, so it counts as fixed and not as both. constrained() comes
            // first because an equation without constraints has no entry to read at tc.
            if (other.constrained() && !std::isnan(other.fixedValue[static_cast<std::size_t>(tc)])) {
                eq.fixedValue[c] = other.fixedValue[static_cast<std::size_t>(tc)];
                eq.tiedTo[c] = {-1, -1};
            }
        }
    // The labelled end of a tie across equations is constrained as well: its step draws both.
    for (Equation& eq : model.equations)
        for (std::size_t c = 0; c < eq.tiedTo.size(); ++c) {
            const int te = eq.tiedTo[c].first;
            if (te < 0)
                continue;
            Equation& other = model.equations[static_cast<std::size_t>(te)];
            // An equation that only carries the label has no arrays yet. It gets them with every
            // coefficient free and untied, which marks it as constrained without restricting it by
            // itself. One that already has arrays must keep them.
            if (!other.constrained()) {
                other.fixedValue.assign(static_cast<std::size_t>(other.columns()), free);
                other.tiedTo.assign(static_cast<std::size_t>(other.columns()), {-1, -1});
            }
        }
    return true;
}

} // namespace zarvo

namespace zarvo {

std::vector<std::string> constraintLines(const Model& model)
{
    std::vector<std::string> lines;
    auto name = [&](const Equation& eq, std::size_t c) {
        // Shifts by one because the intercept takes column 0 and has no entry in terms.
        return c == 0 ? std::string("Intercept") : eq.terms[c - 1].name;
    };
    for (const Equation& eq : model.equations) {
        if (!eq.constrained())
            continue;
        const std::string outcome = model.data.names[static_cast<std::size_t>(eq.outcome)];
        for (std::size_t c = 0; c < eq.fixedValue.size(); ++c) {
            char value[64];
            std::snprintf(value, sizeof value, "%.10g", eq.fixedValue[c]);
            // The fixed value is tested before the tie, and a coefficient with neither gets no
            // line.
            if (!std::isnan(eq.fixedValue[c]))
                lines.push_back(outcome + ": " + name(eq, c) + " fixed at " + value);
            else if (eq.tiedTo[c].first >= 0) {
                const Equation& other = model.equations[static_cast<std::size_t>(eq.tiedTo[c].first)];
                lines.push_back(outcome + ": " + name(eq, c) + " equal to " + name(other, static_cast<std::size_t>(eq.tiedTo[c].second))
                                + " of " + model.data.names[static_cast<std::size_t>(other.outcome)]);
            }
        }
    }
    return lines;
}

} // namespace zarvo

/*
 * Turns the statements of one LATENT, FACTOR or PHANTOM command into entries of a LatentSpec that
 * the caller passes in, so several commands can add to the same one. A statement chooses the
 * scale, defines a factor with its indicators or lists plain names, and new names go through one
 * local check that refuses a name already in the latent or phantom list. The first error stops the
 * reading with a message that carries its line; what earlier statements added stays in place.
 */
#include "reading/latent_syntax.h"

#include "base/text.h"
#include "reading/syntax.h"

#include <algorithm>
#include <sstream>

namespace zarvo {

namespace {

// Commas count as blanks and empty words cannot arise: "y1, y2,,y3" gives y1, y2 and y3.
std::vector<std::string> namesIn(const std::string& text)
{
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream in(spaced);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string lowered(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

bool LatentSpec::isLatent(const std::string& name) const
{
    return std::find(latent.begin(), latent.end(), name) != latent.end()
           || std::find(phantom.begin(), phantom.end(), name) != phantom.end();
}

bool LatentSpec::isAdded(const std::string& name) const
{
    return std::find(added.begin(), added.end(), name) != added.end();
}

bool readLatentCommand(const Command& command, const std::string& keyword, const std::string& fileName,
                       LatentSpec& into, std::string& error)
{
    const std::string& kw = command.keyword;
    auto fail = [&](int line, const std::string& message) {
        error = errorText(fileName, line, message);
        return false;
    };
    // Keeps each name list and its line list in step: entry k of one belongs to entry k of the
    // other.
    auto declare = [&](const std::string& name, int line, bool phantom) {
        if (!isName(name))
            return fail(line, kw + ": " + quoted(name) + " is not a name (a letter, then letters, digits, \"_\" or \".\").");
        if (into.isLatent(name))
            return fail(line, kw + ": " + quoted(name) + " is declared as a latent variable twice.");
        (phantom ? into.phantom : into.latent).push_back(name);
        (phantom ? into.phantomLines : into.latentLines).push_back(line);
        return true;
    };
    for (const Statement& s : command.statements) {
        const std::size_t eq = s.text.find('=');
        // A PHANTOM statement with "=" skips this branch, so its "=" is refused by the name check
        // further down.
        if (eq != std::string::npos && keyword != "PHANTOM") {
            const std::string left = trimmed(s.text.substr(0, eq));
            const std::vector<std::string> right = namesIn(s.text.substr(eq + 1));
            // "scale = variance;" (or "loading", the default) chooses the identification.
            if (lowered(left) == "scale" && right.size() == 1
                && (lowered(right[0]) == "variance" || lowered(right[0]) == "loading")) {
                // A line of 0 means that no scale has been chosen yet, neither here nor by an
                // earlier command that filled the same spec.
                if (into.scaleLine > 0)
                    return fail(s.line, kw + ": the scale of the latent variables is given twice (first on line "
                                            + std::to_string(into.scaleLine) + ").");
                into.unitVariance = lowered(right[0]) == "variance";
                into.scaleLine = s.line;
                continue;
            }
            if (keyword == "LATENT")
                return fail(s.line, kw + ": expected latent variables' names or \"scale = loading\" or "
                                        "\"scale = variance\", found " + quoted(s.text) + ".");
            if (namesIn(left).size() != 1 || right.empty())
                return fail(s.line, kw + ": a factor is written \"f = y1 y2 y3\" (its name, \"=\", its indicators), "
                                        "found " + quoted(s.text) + ".");
            FactorSpec factor{left, right, s.line};
            for (std::size_t k = 0; k < right.size(); ++k) {
                if (right[k] == left)
                    return fail(s.line, kw + ": " + quoted(left) + " cannot be an indicator of itself.");
                // Searches only the k names before this one: in "f = y1 y2 y1" the third name
                // finds the first.
                if (std::find(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(k), right[k])
                    != right.begin() + static_cast<std::ptrdiff_t>(k))
                    return fail(s.line, kw + ": " + quoted(right[k]) + " is an indicator of " + quoted(left) + " twice.");
            }
            // Declared before the factor is stored, so that a factor whose name is refused does
            // not enter the list.
            if (!declare(left, s.line, false))
                return false;
            into.factors.push_back(factor);
            continue;
        }
        if (keyword == "FACTOR")
            return fail(s.line, kw + ": a factor is written \"f = y1 y2 y3\" (its name, \"=\", its indicators), found "
                                    + quoted(s.text) + ".");
        for (const std::string& name : namesIn(s.text))
            if (!declare(name, s.line, keyword == "PHANTOM"))
                return false;
    }
    return true;
}

} // namespace zarvo

/*
 * Checks the sampling weight against the syntax and the data, and carries it into the imputation
 * model. The check yields the weight's column or an error that points to the syntax line or the
 * data row at fault. A separate step returns a copy of the syntax in which the equations condition
 * on the weight, and the note explains to the reader of the output what the estimates then mean.
 * Without a weight the check succeeds and the syntax comes back unchanged.
 */
#include "model/weights.h"

#include "base/text.h"

#include <cmath>

namespace zarvo {

bool samplingWeight(const SyntaxSpec& syntaxSpec, const Dataset& data, int& column, std::string& error)
{
    // Set before the early return, so that a caller reusing the variable sees no column from an
    // earlier run. After a failure further down it can already hold the weight's index, so the
    // return value decides.
    column = -1;
    if (syntaxSpec.weight.empty())
        return true;
    const std::string& file = syntaxSpec.fileName;
    column = data.indexOf(syntaxSpec.weight);
    if (column < 0) {
        error = errorText(file, syntaxSpec.weightLine, "WEIGHT: " + quoted(syntaxSpec.weight) + " is not a variable of the data.");
        return false;
    }
    for (const EquationSpec& eq : syntaxSpec.equations)
        if (eq.outcome == syntaxSpec.weight) {
            error = errorText(file, eq.line, "MODEL: " + quoted(eq.outcome) + " is the sampling weight (WEIGHT, line "
                                                 + std::to_string(syntaxSpec.weightLine)
                                                 + "); a weight describes the design and is not modelled.");
            return false;
        }
    const std::vector<double>& w = data.columns[static_cast<std::size_t>(column)];
    const std::string field = "field " + std::to_string(column + 1) + " (" + syntaxSpec.weight + ")";
    const std::string dataFile = data.fileName.empty() ? file : data.fileName;
    bool positive = false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const int line = i < data.lines.size() ? data.lines[i] : 0;
        // NaN compares false with everything, so a missing weight would pass the sign test below;
        // it needs its own test.
        if (std::isnan(w[i])) {
            error = errorText(dataFile, line, field + " is missing, but WEIGHT (line " + std::to_string(syntaxSpec.weightLine)
                                                  + " of " + file + ") makes it the sampling weight: every case needs one.");
            return false;
        }
        if (w[i] < 0.0) {
            error = errorText(dataFile, line, field + " holds " + numberText(w[i]) + ", but WEIGHT (line "
                                                  + std::to_string(syntaxSpec.weightLine) + " of " + file
                                                  + ") makes it the sampling weight, which cannot be negative.");
            return false;
        }
        // Single zeros are accepted, but one value must be above 0: 0, 0, 1.5 passes and 0, 0, 0
        // fails.
        positive = positive || w[i] > 0.0;
    }
    if (!positive) {
        error = errorText(file, syntaxSpec.weightLine, "WEIGHT: every value of " + quoted(syntaxSpec.weight) + " is 0.");
        return false;
    }
    return true;
}

SyntaxSpec withSamplingWeight(const SyntaxSpec& syntaxSpec)
{
    SyntaxSpec out = syntaxSpec;
    if (out.weight.empty())
        return out;
    for (EquationSpec& eq : out.equations) {
        // An equation for the weight itself must not get it as its own predictor.
        bool has = eq.outcome == out.weight;
        for (const TermSpec& t : eq.terms)
            has = has || (t.names.size() == 1 && t.names.front() == out.weight);
        if (!has) {
            TermSpec t;
            t.names = {out.weight};
            eq.terms.push_back(t);
        }
    }
    return out;
}

std::string samplingWeightNote(const std::string& weight)
{
    // The name stands directly before the first line break, so a long one stretches only the first
    // line.
    return "WEIGHT: the estimates above are model-based and not weighted. The sampling weight \"" + weight
           + "\" is\n"
             "           a predictor of every equation, so that the imputations condition on the design, and\n"
             "           is saved with them. The posterior intervals condition on the model, not on the\n"
             "           design: under unequal selection probabilities they are not design-based, and they\n"
             "           describe the sample, not the population, when the selection depends on the outcome.\n"
             "           For design-based estimates analyse the saved imputations with the weights and pool\n"
             "           them by Rubin's rules, as SAVE's rscript does (survey::svyglm, mitools), with the\n"
             "           equations as written. The weight in the imputation model keeps the imputations\n"
             "           consistent with that analysis (Reiter, Raghunathan & Kinney 2006; Kim, Brick,\n"
             "           Fuller & Kalton 2006; Carpenter & Kenward 2013).";
}

} // namespace zarvo

#pragma once

#include "reading/latent_syntax.h"
#include "reading/simulate.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zarvo {

// "ERROR: file:line: message" (line 0 leaves the line out). Every error the
// engine reports has this shape, so a user can jump to the place.
std::string errorText(const std::string& file, int line, const std::string& message);

// Text of the user's files in a message: in double quotes, cut to about 80
// characters (at a character boundary) so that a runaway statement or
// field never floods the error report.
std::string quoted(const std::string& text);

// A finite decimal number, the whole text (as data and MISSING hold them).
bool decimalNumber(const std::string& text, double& value);

// Drops a UTF-8 byte-order mark at the start of a file's text.
std::string withoutByteOrderMark(std::string text);

struct Statement
{
    std::string text; // trimmed, without the closing ";"
    int line = 0;     // line of its first character
};

struct Command
{
    std::string keyword; // upper case, as written otherwise
    int line = 0;
    std::vector<Statement> statements; // empty statements dropped
};

// Splits a syntax file into commands. "#" starts a comment up to the end of
// the line; a statement ends with ";"; a statement that starts with a word
// and a colon starts a new command. Returns false and fills `error` on
// text outside a command or a statement without its ";".
bool splitCommands(const std::string& text, const std::string& fileName, std::vector<Command>& commands,
                   std::string& error);

struct TermSpec
{
    std::vector<std::string> names; // one name, or several for a product
    std::string label;              // "x1 (a)": the coefficient's label (empty: none)
    bool fixed = false;             // "x1@0.5": the coefficient is fixed to `value`
    double value = 0.0;
    std::string tie;                // "x1 (= a)": the coefficient equals the one labelled a
};

struct EquationSpec
{
    std::string outcome;
    std::vector<TermSpec> terms;
    std::vector<std::string> randomSlopes; // after "|": predictors with a level-2 random slope
    std::string interceptLabel;            // "y ~ 1 (b0) x;": the intercept's label
    TermSpec intercept;                    // its fixed value or tie ("1@0", "1 (= b0)"); no names
    int line = 0;
};

// Pattern mixture (MISIND): the cases missing `variable` have their own
// intercept and, optionally, slopes in its equation, each the observed
// cases' value plus a shift the user fixes (the data hold no information
// about them).
struct PatternSpec
{
    std::string variable; // empty: no pattern-mixture model
    int line = 0;
    bool interceptGiven = false;
    double intercept = 0.0;
    std::vector<std::pair<std::string, double>> slopes; // predictor, shift of its slope
    std::vector<int> slopeLines;
};

struct SaveSpec
{
    // Long: stacked, with the row's case number after the imputation number.
    enum Kind { None, Stacked, Separate, Long };
    Kind kind = None;
    std::string path; // as written, relative to the syntax file's folder
    int line = 0;
    bool header = false; // a first row of column names
    bool csv = false;    // commas between fields instead of blanks
    std::string rscript; // an R script that pools the imputations (empty: none)
    int rscriptLine = 0;
};

// What a syntax file asks for, checked for form but not yet against data.
struct SyntaxSpec
{
    std::string fileName;

    std::string dataFile;
    int dataLine = 0;
    std::vector<std::string> variables;
    int variablesLine = 0;
    bool hasMissingCode = false;
    double missingCode = 0.0;
    std::vector<std::string> fixed;
    int fixedLine = 0;
    // FCS: the variables of an unrestricted joint imputation model (model/fcs.h).
    std::vector<std::string> fcs;
    int fcsLine = 0;
    std::vector<std::string> center;
    int centerLine = 0;
    std::vector<std::string> groupCenter; // centred at their cluster's mean
    // "CENTER: latent = x;": x's cluster mean a latent variable ("x#1"), model/latent_mean.h.
    std::vector<std::string> latentCenter;
    bool latentMeansAdded = false; // the latent means are in the data and the equations
    std::vector<std::string> clusterIds;  // outermost level first; empty: one level
    int clusterLine = 0;
    std::vector<EquationSpec> equations;
    int modelLine = 0;
    // Selection models: a probit regression of each named variable's
    // missingness indicator on the variable itself and the listed predictors.
    std::vector<EquationSpec> dropout;
    int dropoutLine = 0;
    PatternSpec pattern;
    // Categorical variables: ordered (binary ones too), ordered with a
    // logistic link (binary only), unordered.
    std::vector<std::string> ordinal, logistic, nominal;
    int ordinalLine = 0, logisticLine = 0, nominalLine = 0;
    // Count variables (COUNT): negative binomial, or Poisson where countPoisson says so.
    std::vector<std::string> count;
    std::vector<bool> countPoisson;
    int countLine = 0;

    std::uint64_t seed = 12345;
    bool seedGiven = false;
    int burn = 1000;
    int iterations = 10000;
    int thin = 0; // 0: spread the imputations evenly over the iterations
    int chains = 2;
    int processors = 0; // 0: as many threads as the machine has cores
    int nimps = 0;
    int nimpsLine = 0;
    SaveSpec save;
    bool burnPsr = true;
    SimulateSpec simulate; // given: the data come from this population model
    LatentSpec latent;     // LATENT, FACTOR, PHANTOM

    // Quantities of labelled coefficients (PARAMETERS), a joint test of
    // constraints on them (TEST) and simple slopes (SIMPLE): their statements
    // as written, read against the model once it is built.
    std::vector<Statement> parameters;
    int parametersLine = 0;
    std::vector<Statement> tests;
    int testLine = 0;
    std::vector<Statement> simple;
    int simpleLine = 0;
    std::string outfile; // OUTFILE: the output file, relative to the syntax file
    int outfileLine = 0;
    // RANDOMEFFECT: the file of each cluster's random effects (relative to the syntax
    // file; empty: none); saved imputations then carry their draws as plausible values.
    std::string randomEffects;
    int randomEffectsLine = 0;
    // WEIGHT: the sampling weight's variable (empty: none).
    std::string weight;
    int weightLine = 0;
    // TIMEID: the occasion variable of repeated measures within the innermost clusters
    // (empty: none); MODEL's "lag1(x)" and "lag1c(x)" terms need it (model/lags.h).
    std::string timeId;
    int timeLine = 0;
    bool debug = false; // DEBUG: a dump of the model the engine built
    int debugLine = 0;

    // COMPUTE (new variables) and TRANSFORM (changed ones), "name = expression", in
    // the order written; FILTER's conditions; BYGROUP's variable. Read against the
    // data by reading/datasteps.h.
    struct ComputeStatement
    {
        std::string name;
        std::string expression;
        std::size_t offset = 0; // where the expression starts in the statement as written
        std::string statement;  // the statement as written
        int line = 0;
        bool transform = false;
        // "COMPUTE: passive s = a + b;": recomputed in each imputed data set from the
        // imputed values of a and b (reading/datasteps.h).
        bool passive = false;
    };
    std::vector<ComputeStatement> compute;
    std::vector<Statement> filter;
    int filterLine = 0;
    std::string bygroup;
    int bygroupLine = 0;
};

// Reads the commands into a SyntaxSpec. Unknown commands, commands that
// are not supported yet and malformed values are errors naming the file,
// the line and the offending text. Empty commands ("MODEL: ;", as a new
// file holds them) count as not given.
bool interpretCommands(const std::vector<Command>& commands, const std::string& fileName, SyntaxSpec& syntaxSpec,
                       std::string& error);

// Both steps on a whole file's text.
bool parseSyntax(const std::string& text, const std::string& fileName, SyntaxSpec& syntaxSpec, std::string& error);

// Reads the syntax file at `path` into `text` (without a byte-order mark) and parses it;
// false with the message otherwise.
bool readSyntaxFile(const std::string& path, std::string& text, SyntaxSpec& syntaxSpec, std::string& error);

} // namespace zarvo

#pragma once

// The parts of building a model that are the same with and without clusters: the
// missingness indicators of DROPOUT and MISIND, the equations as written in MODEL and
// DROPOUT, grand-mean centring and the pattern-mixture shifts. buildModel (no
// CLUSTERID) and buildMultilevelModel use them in the same order, so that a model
// reads its syntax the same way at every level; what clusters add (levels, random
// effects, cluster means, group-mean centring) stays in model/multilevel.cpp.

#include "model/model.h"
#include "reading/data.h"
#include "reading/syntax.h"

#include <map>
#include <string>
#include <vector>

namespace zarvo {

// The missingness models' indicators appended to `data` (a copy of the file's
// variables): "y.missing" is 1 where y is missing, 0 where it is observed; DROPOUT's in
// their order, then MISIND's. Each variable may have one missingness model, must be
// incomplete and continuous, and its indicator's name must be free.
struct Indicators
{
    std::vector<int> dropout;   // per DROPOUT equation: its indicator column
    int pattern = -1;           // MISIND's indicator column (-1: none)
    std::vector<int> of;        // per file variable: its indicator column (-1: none)
};
bool addIndicators(const SyntaxSpec& syntaxSpec, const Dataset& fileData, Dataset& data, Indicators& indicators,
                   std::string& error);

// A binary probit outcome each: an indicator's categories are 0 and 1.
void markIndicatorsBinary(const Indicators& indicators, Model& model);

// MODEL's equations as written, one per EquationSpec and in their order: every name a
// variable of `data`, no outcome among its own predictors, no term twice, one equation
// per outcome. A term may hold a variable twice (a square).
bool readEquations(const SyntaxSpec& syntaxSpec, const Dataset& data, std::vector<Equation>& given, std::string& error);

// DROPOUT's selection models: per DROPOUT equation a probit regression of its indicator
// on the variable itself and the listed predictors (file variables other than the
// cluster identifiers `idColumns`), for a variable MODEL uses.
bool readDropouts(const SyntaxSpec& syntaxSpec, const Dataset& data, std::size_t fileVariables,
                  const std::vector<Equation>& given, const Indicators& indicators, const std::vector<int>& idColumns,
                  std::vector<Equation>& dropouts, std::string& error);

// FIXED: each variable complete (in `data` as read) and no outcome of an equation.
bool checkFixed(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::vector<Equation>& given,
                std::string& error);

// The equations must factor a joint distribution: no variable may depend on itself
// through a chain of `equations`; the error names the first equation of MODEL from
// which a loop is reached.
bool checkNoLoops(const SyntaxSpec& syntaxSpec, const Dataset& data, const std::vector<Equation>& equations,
                  std::string& error);

// Which variables depend on which through the equations (an outcome on the variables
// of its terms): the automatic model of an incomplete predictor leaves out every
// predictor that depends on it, which would otherwise close a loop.
class Dependencies
{
public:
    void add(const Equation& e);
    void add(int outcome, int on);
    // Whether `from` depends on `on` through a chain of equations.
    bool dependsOn(int from, int on) const;

private:
    bool dependsOn(int from, int on, std::vector<int>& seen) const;
    std::map<int, std::vector<int>> _parents; // outcome -> the variables it depends on directly
};

// CENTER's grand-mean centring of model.data at the mean of the observed values
// (fills model.centres); a nominal variable has no mean to centre at.
bool centreAtGrandMeans(const SyntaxSpec& syntaxSpec, Model& model, std::string& error);

// MISIND: the pattern's intercept and named slopes are the observed cases' plus the
// user's shifts (Equation::pattern, patternShift of the outcome's own equation); the
// other slopes are the same in both patterns. The outcome must have an equation and
// predict nothing.
bool setPatternShifts(const SyntaxSpec& syntaxSpec, const Indicators& indicators, Model& model, std::string& error);

// A shift that moves the missing cases by over a million times the observed spread of
// the outcome is a slip, not a sensitivity analysis (1e300 overflows every sum after
// it). Once Model::values holds every design column.
bool checkPatternShifts(const SyntaxSpec& syntaxSpec, const Model& model, std::string& error);

} // namespace zarvo

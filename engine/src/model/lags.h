#pragma once
// Repeated measures in time (TIMEID): the occasions of each cluster (a person's days
// or beeps) and the lagged predictors of MODEL built from them.
//
// "lag1(x)" at an occasion t is x at occasion t - 1 of the same cluster, found by the
// occasion's number, not by the row order. It is a column of its own whose values
// follow x's: observed where x was observed the occasion before, and where x is
// missing there, x's imputation (drawn with the equation at t, where it predicts;
// steps/lagged_imputation.h). "lag1c(x)" is the same minus the cluster's observed mean
// of x (a within-person lag). An occasion with no row for t - 1 (a cluster's first,
// or one after an occasion absent from the data) has no lagged value: the equations
// holding a lag condition on it, leaving that row out (Equation::laggedRows).

#include <cstddef>
#include <string>
#include <vector>

namespace zarvo {

struct Dataset;
struct Model;
struct SyntaxSpec;

struct Lag
{
    int column = -1;      // the data column of the lagged values, named as written ("lag1(x)")
    int variable = -1;    // x
    bool centred = false; // lag1c: minus the cluster's observed mean of x
    int line = 0;         // of the first equation holding it
    std::vector<double> offset; // per level-2 cluster: what is subtracted from x (0 for lag1)
};

struct Occasions
{
    int timeColumn = -1;
    std::vector<int> previous, next; // per row: the row of occasion t - 1 / t + 1 of its cluster (-1: none)
    std::vector<Lag> lags;
    std::size_t firsts = 0, afterGaps = 0; // rows without an occasion before: a cluster's first, or after a gap
    bool given() const { return timeColumn >= 0; }
};

// A row an equation holding a lag leaves out: its cluster has no occasion just before.
inline bool withoutPrevious(const Occasions& o, std::size_t row)
{
    return !o.previous.empty() && o.previous[row] < 0;
}

// Reads TIMEID against the data (a whole number at every row, each occasion once per
// cluster of the innermost level) and appends a column for every lagged term of MODEL,
// named as written. Errors name the data line and field, or the syntax line.
bool addLagColumns(const SyntaxSpec& syntaxSpec, const std::string& dataPath, Dataset& data, Occasions& occasions,
                   std::string& error);

// Once the model with clusters is built: the checks that need levels and links, the
// equations' first occasions left out, the lag columns' source and starting values.
bool finishLags(const SyntaxSpec& syntaxSpec, const std::string& dataPath, Model& model, std::string& error);

bool isLagColumn(const Occasions& occasions, int column);
bool isLagged(const Occasions& occasions, int variable);

// Lines for the output's cluster information (empty without TIMEID).
std::string occasionsSection(const Model& model);

} // namespace zarvo

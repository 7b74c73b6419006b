#pragma once

#include "reading/data.h"
#include "reading/syntax.h"

#include <ostream>
#include <string>
#include <vector>

namespace zarvo {

// One group's fit: the syntax as read (without BYGROUP, COMPUTE, TRANSFORM,
// FILTER, OUTFILE) and the group's rows of the data after those steps.
struct GroupInput
{
    SyntaxSpec syntaxSpec;
    Dataset data;
    std::string dataPath;
};

// The single run of the command line (app.cpp) on given syntax and data when
// `group` is set: the same sections, files and errors as a run of its own.
int runFit(const std::vector<std::string>& args, const GroupInput* group, std::ostream& out, std::ostream& err);

// What a run with BYGROUP needs from the command line.
struct ByGroupRun
{
    std::string syntax;    // the syntax file
    std::string output;    // the output file (empty: none)
    std::string traceplot; // the trace-plot folder (empty: none)
    int threads = 0;
    std::string dataPath;
    std::string header; // the banner and the sections before the groups
};

// BYGROUP: the model fitted within each group of the variable, one after the
// other, each exactly as a run on the group's rows alone (the same SEED), its
// output a section of its own; the trace files hold every group's parameters,
// their outcome prefixed "[g = 1] ", and the imputations are merged back into
// the data's row order.
int runByGroup(const ByGroupRun& run, const SyntaxSpec& syntaxSpec, const Dataset& data, std::ostream& out, std::ostream& err);

} // namespace zarvo

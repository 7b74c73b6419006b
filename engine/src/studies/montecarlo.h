#pragma once

// Monte Carlo studies: R data sets from a syntax file's SIMULATE, MODEL
// fitted to each, one result file per replication and a summary over them.
//
//   zarvo --replications R [--processes N] [--results DIR] [--output FILE] SYNTAXFILE
//   zarvo --replications R --reps A-B --results DIR SYNTAXFILE
//   zarvo --replications R --collect --results DIR [--output FILE] SYNTAXFILE

#include "chains/sampler.h"
#include "reading/syntax.h"

#include <ostream>
#include <string>
#include <vector>

namespace zarvo {

struct StudyArguments
{
    std::string syntax;  // the syntax file, as given
    std::string output;  // --output: the summary also goes here
    std::string results; // --results: folder of the result files (empty: beside the syntax file)
    long long replications = 0;
    int processes = 0;   // local mode: child processes at once (0: one per core)
    long long first = 0, last = 0; // --reps A-B (0: not given)
    bool collect = false;
    int threads = 0;     // chains' threads in this process (0: as the syntax file says)
    // The engine program the local mode starts for its ranges of replications.
    std::string program = "/proc/self/exe";
};

// Reads "A-B" (1 <= A <= B) into first and last.
bool parseReplicationRange(const std::string& text, long long& first, long long& last);

// Runs the mode the arguments ask for. Returns the exit code: 0 when every
// replication has its result (and the summary was written), 1 otherwise.
int runStudy(const StudyArguments& arguments, std::ostream& out, std::ostream& err);

// Reads a study's syntax file (into `text`, without a byte-order mark) and checks what
// every replication needs: a SIMULATE that can generate the data sets and a MODEL to fit
// to them. False with the message otherwise.
bool readStudySyntax(const std::string& path, std::string& text, SyntaxSpec& syntaxSpec, std::string& error);

// Reads the labels of MODEL and PARAMETERS, TEST and SIMPLE against the model built on
// replication 1's data set, so that a mistake in them is reported once, before anything is
// fitted. True when the syntax has none of them, or when that model cannot be built (the
// replication's result says why).
bool checkStudyStatements(const std::string& path, const SyntaxSpec& syntaxSpec, std::string& error);

// The sampler's options as a syntax file sets them.
McmcOptions mcmcOptionsFrom(const SyntaxSpec& syntaxSpec);

// The folder the result files go to when --results is not given:
// "<syntax base name>.replications" beside the syntax file.
std::string defaultResultsFolder(const std::string& syntaxPath);

// "DIR/rep-00042.txt".
std::string replicationFileName(const std::string& folder, long long replication);

} // namespace zarvo

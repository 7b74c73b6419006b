#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zarvo {

// The whole command-line program: arguments without the program name.
// Output goes to `out` while the run goes on; errors go to `err`. Returns
// the exit code: 0 on success, 1 on any error.
//
//   zarvo SYNTAXFILE [--output FILE] [--traceplot DIR] [--threads N]
//   zarvo --changelog | --version
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zarvo

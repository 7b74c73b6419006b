// mplus-standin: a stand-in for Mplus. Started as "mplus-standin INPUT OUTPUT" in the
// input file's folder, it writes OUTPUT: its argument count, each argument, its working
// directory and the input file's text. A few comment lines of the input file change that:
//
//   !%stdout TEXT    TEXT and a line feed on standard output
//   !%stderr TEXT    TEXT and a line feed on standard error
//   !%exit N         exit with code N once the output is written
//
// Any other number of arguments is an error (message on standard error, exit code 2).

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "mplus-standin: expected exactly two arguments (input file, output file), got " << argc - 1
                  << "\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "*** ERROR: the input file " << argv[1] << " cannot be read\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();

    int exitCode = 0;
    std::istringstream lines(text.str());
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 2, "!%") != 0)
            continue;
        const size_t space = line.find(' ', at);
        const std::string name = line.substr(at + 2, space == std::string::npos ? std::string::npos : space - at - 2);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (name == "stdout")
            std::cout << rest << std::endl;
        else if (name == "stderr")
            std::cerr << rest << std::endl;
        else if (name == "exit")
            exitCode = std::atoi(rest.c_str());
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    char cwd[4096];
    out << "Mplus stand-in output\n"
        << "argc=2\n"
        << "arg[1]=" << argv[1] << "\n"
        << "arg[2]=" << argv[2] << "\n"
        << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n\n"
        << "INPUT INSTRUCTIONS\n\n"
        << text.str();
    if (!out.flush()) {
        std::cerr << "*** ERROR: the output file " << argv[2] << " cannot be written\n";
        return 1;
    }
    std::cout << "Mplus stand-in: wrote " << argv[2] << std::endl;
    return exitCode;
}

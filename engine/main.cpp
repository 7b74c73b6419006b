#include "app.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <string>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Past a file-size limit a write should fail like a full disk, and be
    // reported, instead of killing the engine.
    std::signal(SIGXFSZ, SIG_IGN);
    // The engine reports failures by return values; what can still escape
    // is the standard library running out of memory or similar, which must
    // end as an error report and exit code 1, not as a crash.
    try {
        return zarvo::runCommandLine(args, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "ERROR: out of memory; try fewer ITERATIONS or CHAINS, or a smaller data file.\n" << std::flush;
    } catch (const std::exception& e) {
        // One write, so the message arrives whole.
        std::cerr << (std::string("ERROR: ") + e.what() + "\n") << std::flush;
    }
    return 1;
}

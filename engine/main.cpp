#include "app.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return zarvo::runCommandLine(args, std::cout, std::cerr);
}

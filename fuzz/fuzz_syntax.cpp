// Syntax files: the command splitter and interpreter, then SIMULATE's checks and (for
// small populations) a generated data set, which must hold only finite numbers or NaN.

#include "reading/simulate.h"
#include "reading/syntax.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    if (!zarvo::parseSyntax(text, "fuzz.imp", syntaxSpec, error) || !syntaxSpec.simulate.given)
        return 0;
    zarvo::SimulateSpec& population = syntaxSpec.simulate;
    // The reference sample (400000 rows) would make each input slow; the fit target covers it.
    for (const zarvo::SimMissing& m : population.missing)
        for (const zarvo::SimTerm& t : m.terms)
            if (t.variables.size() > 1)
                return 0;
    if (population.totalRows() > 2000 || population.equations.size() > 50)
        return 0;
    if (!zarvo::prepareSimulation(population, "fuzz.imp", syntaxSpec.clusterIds.empty() ? "" : syntaxSpec.clusterIds.front(), error))
        return 0;
    const zarvo::Dataset data = zarvo::simulateData(population, 1);
    for (const auto& column : data.columns)
        for (double v : column)
            if (std::isinf(v))
                __builtin_trap(); // SIMULATE refuses populations whose values overflow
    return 0;
}

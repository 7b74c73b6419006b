// Data files: fields, separators, missing codes, byte-order marks and names.

#include "reading/data.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the options: a header row or given names, a missing code.
    const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    zarvo::DataReadOptions options;
    if (bytes[0] & 1)
        options.variables = {"a", "b", "c"};
    options.hasMissingCode = (bytes[0] & 2) != 0;
    options.missingCode = -99;
    zarvo::Dataset data;
    std::string error;
    if (!zarvo::readDataText(text, "fuzz.dat", options, data, error))
        return 0;
    for (const auto& column : data.columns) {
        if (column.size() != data.rows())
            __builtin_trap();
        for (double v : column)
            if (std::isinf(v))
                __builtin_trap(); // a data value is a finite number or missing
    }
    return 0;
}

/*
 * Builds, trims and checks short strings for the rest of the engine, keeping no state between
 * calls.
 */
#include "base/text.h"

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>

namespace zarvo {

std::string format(const char* fmt, ...)
{
    // Longer output is cut at 1023 characters, since vsnprintf keeps a byte for the terminator.
    char buffer[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

std::string trimmed(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    // The cast matters because isspace is undefined for negative char values.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool isName(const std::string& s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'))
            return false;
    return true;
}

std::string numberText(double v)
{
    char buffer[64];
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, v);
    // to_chars writes no terminator, so the end pointer sets the length.
    return std::string(buffer, res.ptr);
}

} // namespace zarvo

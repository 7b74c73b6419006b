#pragma once

// Small text helpers that the readers and writers of the engine share.

#include <string>

namespace zarvo {

// printf into a string; the output's lines and fields stay far below its 1 KB.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Without leading and trailing white space.
std::string trimmed(const std::string& s);

// A variable or parameter name: a letter or '_', then letters, digits, '_' and '.'.
bool isName(const std::string& s);

// Shortest text that reads back as the same double.
std::string numberText(double value);

} // namespace zarvo

#pragma once

#include <string>
#include <vector>

namespace zarvo {

// A rectangular data set; missing values are NaN.
struct Dataset
{
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns; // one per name
    std::vector<int> lines;                   // the file's line of each row, for messages (may be empty)
    std::string fileName;                     // the file it was read from (may be empty)
    std::vector<std::size_t> cases;           // each row's number in the file's data (1: first); empty: 1..rows()
    std::size_t rows() const { return columns.empty() ? 0 : columns.front().size(); }
    int indexOf(const std::string& name) const; // -1 when absent
    std::size_t caseNumber(std::size_t row) const { return row < cases.size() ? cases[row] : row + 1; }
};

struct DataReadOptions
{
    std::vector<std::string> variables; // empty: the first line holds the names
    bool hasMissingCode = false;
    double missingCode = 0.0;
};

// Reads a data file: fields separated by commas (when a line holds one) or
// by blanks; "." and "NA" (and the missing-value code) are missing. Every
// failure names the file, the line and the field.
bool readDataText(const std::string& text, const std::string& fileName, const DataReadOptions& options,
                  Dataset& data, std::string& error);
bool readDataFile(const std::string& path, const DataReadOptions& options, Dataset& data, std::string& error);

} // namespace zarvo

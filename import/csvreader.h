#pragma once

#include "importtable.h"

#include <QByteArray>
#include <QString>

// How a delimited text file is laid out; guessed from the file and changeable by the user.
struct CsvOptions
{
    char delimiter = ',';    // ' ' means runs of blanks and tabs
    bool header = true;      // the first row names the columns
    char quote = '"';        // 0: no quoting
    char decimal = '.';      // or ','

    bool operator==(const CsvOptions& o) const
    {
        return delimiter == o.delimiter && header == o.header && quote == o.quote && decimal == o.decimal;
    }
};

namespace Csv {

// The layout that fits the first lines of text best.
CsvOptions detect(const char* data, qsizetype size);

// Reads the whole text into table. Cells "", "NA" and "." are missing; cells that are no
// number (with the chosen decimal mark) are text. False, with a message naming the line,
// when the text is no table (a row with too few or too many fields, no rows at all).
// threads 0 uses the machine's cores for large texts.
bool parse(const char* data, qsizetype size, const CsvOptions& options, ImportTable& table, QString& error,
           int threads = 0);

// The file's bytes, or false with a message (unreadable, empty, not text).
bool load(const QString& path, QByteArray& bytes, QString& error);

// What a file's first bytes say it is: "SPSS", "Stata", "SAS" or an empty string.
QString sniff(const QByteArray& head);

} // namespace Csv

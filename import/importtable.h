#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

// A data file as read, before the user's choices: one column per variable, numbers where
// the cells hold numbers and text categories where they hold text.
struct ImportColumn
{
    QString name;  // as the file names it
    QString label; // the variable's label (SPSS, Stata, SAS), or empty
    // One entry per row: the number, or NaN where the cell is empty, system-missing, an
    // always-missing word ("NA", ".") or text.
    std::vector<double> numbers;
    // Empty while the column holds no text; otherwise one entry per row, the index into
    // texts of the cell's text, or -1 where the cell holds a number or nothing.
    std::vector<int> textCodes;
    QStringList texts; // distinct text cells, in the order first seen
    QMap<double, QString> valueLabels;
    // Missing codes the file itself declares: SPSS user-missing values ("-9", "-9 to -7")
    // and the Stata extended missing values found in the column (".a", ...).
    QStringList declaredMissing;
    qint64 extendedMissing = 0; // cells holding a Stata or SAS extended missing value
    // The measurement level the file states (SPSS): 0 unknown, 1 nominal, 2 ordinal, 3 scale.
    int measure = 0;
    bool textType = false; // a string variable in a statistics file

    bool hasText() const { return !textCodes.empty(); }
};

struct ImportTable
{
    QString path;
    QString format; // "CSV", "SPSS", "Stata", "SAS"
    std::vector<ImportColumn> columns;
    qint64 rows = 0;
};

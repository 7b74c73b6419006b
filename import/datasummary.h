#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// What a syntax says about its data: the file, the names, the missing code and the kinds.
struct DataDescription
{
    QString dataPath; // absolute
    QStringList variables; // empty: the file's first row names them
    bool hasMissingCode = false;
    double missingCode = 0;
    QStringList ordinal, nominal, count, clusters;

    // From the syntax text of a file in folder; false with a message without a DATA command.
    static bool fromSyntax(const QString& text, const QString& folder, DataDescription& out, QString& error);
};

struct VariableSummary
{
    QString name;
    QString kind; // "continuous", "ordinal", "nominal", "count", "cluster identifier"
    qint64 observed = 0;
    qint64 missing = 0;
    double mean = 0, sd = 0, min = 0, max = 0;
    bool categorical = false;
    QMap<double, qint64> counts;       // categorical variables
    QMap<double, QString> labels;      // from the codebook
    std::vector<qint64> histogram;     // 20 bins from min to max, continuous variables
    int level = 1;                     // with CLUSTERID: the level the variable varies at
};

struct MissingPattern
{
    std::vector<bool> observed; // one entry per variable
    qint64 rows = 0;
};

struct DataSummary
{
    qint64 rows = 0;
    std::vector<VariableSummary> variables;
    std::vector<MissingPattern> patterns; // most frequent first
    std::vector<std::vector<double>> cells; // per variable, per row; NaN where missing
};

namespace DataSummaries {

// Reads the data file and summarises it. progress (0 to 100) may be called from the
// thread this runs on; returns false with a message when the file cannot be read.
bool summarise(const DataDescription& description, DataSummary& summary, QString& error,
               const std::function<void(int)>& progress = {});

// The labels of a codebook written by the import ("<variable>\t...", then "\t<code>\t<label>").
QMap<QString, QMap<double, QString>> readCodebook(const QString& path);

} // namespace DataSummaries

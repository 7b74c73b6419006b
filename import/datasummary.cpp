/*
 * Describes a data file as the syntax declares it. fromSyntax takes the path, names and kinds of
 * the variables out of the command text; summarise then reads that file through the Csv functions
 * and works out statistics, levels and missing-data patterns. Its first pass turns each missing
 * cell into NaN in the table, and the later passes rely on that instead of testing the missing
 * code again. Finally the number columns themselves are handed to the summary.
 */
#include "datasummary.h"

#include "csvreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

QStringList words(const QString& value)
{
    return value.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
}

bool listed(const QStringList& list, const QString& name)
{
    return list.contains(name, Qt::CaseInsensitive);
}

} // namespace

// Needs only DATA; other commands that are absent leave their lists empty. out is reset even when
// the result is false.
bool DataDescription::fromSyntax(const QString& text, const QString& folder, DataDescription& out, QString& error)
{
    // Comments go first: "#" to the end of its line.
    QString plain;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        plain += (hash < 0 ? line : line.left(hash)) + QLatin1Char('\n');
    }
    auto command = [&plain](const char* word) {
        // A command must open the text or follow a semicolon, so the same word within another
        // value is not taken for one. The value runs to the next semicolon and may span lines,
        // which simplified() joins with blanks. If a command appears twice, the first match
        // counts.
        const QRegularExpression pattern(QStringLiteral("(?:^|;)\\s*%1\\s*:([^;]*);").arg(QLatin1String(word)),
                                         QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = pattern.match(plain);
        return m.hasMatch() ? m.captured(1).simplified() : QString();
    };
    out = DataDescription();
    const QString data = command("DATA");
    if (data.isEmpty()) {
        error = QStringLiteral("The syntax names no data file (DATA: file;).");
        return false;
    }
    // A relative path is taken from folder; an absolute one stays as it is.
    out.dataPath = QDir::cleanPath(QDir(folder).absoluteFilePath(data));
    out.variables = words(command("VARIABLES"));
    const QString missing = command("MISSING");
    // An absent or non-numeric value sets hasMissingCode to false, and missingCode is then not to
    // be used.
    out.missingCode = missing.toDouble(&out.hasMissingCode);
    // Variables under LOGISTIC are treated as ordinal too.
    out.ordinal = words(command("ORDINAL")) + words(command("LOGISTIC"));
    out.nominal = words(command("NOMINAL"));
    out.count = words(command("COUNT"));
    out.clusters = words(command("CLUSTERID"));
    return true;
}

namespace DataSummaries {

// A line that starts without a tab names a variable; the tabbed lines below it hold a code and its
// label, so splitting "\t1\tlow" puts the code at position 1. Labels are optional: an unreadable
// file gives an empty map, and a line whose code is no number is passed over.
QMap<QString, QMap<double, QString>> readCodebook(const QString& path)
{
    QMap<QString, QMap<double, QString>> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    QString current;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
            continue;
        const QStringList f = line.split(QLatin1Char('\t'));
        if (!line.startsWith(QLatin1Char('\t'))) {
            current = f.value(0);
            continue;
        }
        bool ok = false;
        const double code = f.value(1).toDouble(&ok);
        if (ok && !current.isEmpty())
            result[current].insert(code, f.value(2));
    }
    return result;
}

bool summarise(const DataDescription& d, DataSummary& summary, QString& error, const std::function<void(int)>& progress)
{
    QByteArray bytes;
    if (!Csv::load(d.dataPath, bytes, error))
        return false;
    CsvOptions o = Csv::detect(bytes.constData(), bytes.size());
    // When the syntax names the variables, the first row is data, whatever detect made of it. The
    // decimal mark is likewise fixed; only the delimiter and quote are left to the guess.
    o.header = d.variables.isEmpty();
    o.decimal = '.';
    ImportTable table;
    QString why;
    if (!Csv::parse(bytes.constData(), bytes.size(), o, table, why)) {
        error = QStringLiteral("%1: %2").arg(QFileInfo(d.dataPath).fileName(), why);
        return false;
    }
    // The table has its own copies, so the raw text can be freed before the calculations.
    bytes.clear();
    // The names are looked up by column number below, which needs equal counts.
    if (!d.variables.isEmpty() && qsizetype(table.columns.size()) != d.variables.size()) {
        error = QStringLiteral("%1 has %2 columns, but VARIABLES names %3.")
                    .arg(QFileInfo(d.dataPath).fileName())
                    .arg(table.columns.size())
                    .arg(d.variables.size());
        return false;
    }
    if (progress)
        progress(40);
    // For study.dat this is study.codebook.txt in the same folder.
    const auto labels = readCodebook(QFileInfo(d.dataPath).dir().filePath(QFileInfo(d.dataPath).completeBaseName()
                                                                        + QStringLiteral(".codebook.txt")));
    summary = DataSummary();
    summary.rows = table.rows;
    const std::size_t width = table.columns.size();
    const std::size_t rows = std::size_t(table.rows);
    auto missing = [&](double v) { return std::isnan(v) || (d.hasMissingCode && v == d.missingCode); };
    for (std::size_t k = 0; k < width; ++k) {
        ImportColumn& col = table.columns[k];
        VariableSummary v;
        v.name = d.variables.isEmpty() ? col.name : d.variables[qsizetype(k)];
        // The order decides when a name is in several lists: a cluster identifier that is also
        // nominal counts as an identifier.
        v.kind = listed(d.clusters, v.name)  ? QStringLiteral("cluster identifier")
                 : listed(d.ordinal, v.name) ? QStringLiteral("ordinal")
                 : listed(d.nominal, v.name) ? QStringLiteral("nominal")
                 : listed(d.count, v.name)   ? QStringLiteral("count")
                                             : QStringLiteral("continuous");
        v.categorical = v.kind == QLatin1String("ordinal") || v.kind == QLatin1String("nominal");
        v.labels = labels.value(v.name);
        double mean = 0, m2 = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            const double x = col.numbers[r];
            if (missing(x) || (col.hasText() && col.textCodes[r] >= 0)) {
                // Wipes out the missing code, so that from here on std::isnan alone finds the
                // cells to skip.
                col.numbers[r] = std::numeric_limits<double>::quiet_NaN();
                ++v.missing;
                continue;
            }
            if (v.observed == 0)
                v.min = v.max = x;
            v.min = std::min(v.min, x);
            v.max = std::max(v.max, x);
            ++v.observed;
            // Updates the mean and the sum of squared deviations in one pass, without large sums.
            // For 2 and 4 the mean goes from 2 to 3, m2 becomes 2 * (4 - 3) = 2, and sd is the
            // root of 2 / 1, about 1.41.
            const double delta = x - mean;
            mean += delta / double(v.observed);
            m2 += delta * (x - mean);
            // Limits memory when a variable has very many values. Counting stops altogether at 101
            // distinct ones, so a map of that size may be incomplete.
            if (v.categorical && v.counts.size() <= 100)
                ++v.counts[x];
        }
        v.mean = mean;
        v.sd = v.observed > 1 ? std::sqrt(m2 / double(v.observed - 1)) : 0;
        if (!v.categorical && v.observed > 0) {
            v.histogram.assign(20, 0);
            const double span = v.max - v.min;
            for (double x : col.numbers) {
                if (std::isnan(x))
                    continue;
                // Twenty equal bins. From 0 to 10, the value 5 falls into bin 10, and 10 itself
                // would give 20, which is held at 19. When all values are equal they share bin 0.
                const int bin = span > 0 ? std::min(19, int((x - v.min) / span * 20)) : 0;
                ++v.histogram[std::size_t(bin)];
            }
        }
        summary.variables.push_back(v);
        if (progress)
            progress(40 + int(40 * (k + 1) / std::max<std::size_t>(1, width)));
    }

    // The level of each variable: constant within every cluster of an identifier.
    for (qsizetype c = 0; c < d.clusters.size(); ++c) {
        std::size_t idColumn = width;
        for (std::size_t k = 0; k < width; ++k)
            if (summary.variables[k].name.compare(d.clusters[c], Qt::CaseInsensitive) == 0)
                idColumn = k;
        if (idColumn == width)
            continue;
        // With two identifiers, the first gives level 3 and the second level 2. Higher levels are
        // tried first, and a variable that has one is not lowered later.
        const int level = int(d.clusters.size() - c) + 1; // the outermost is the highest
        for (std::size_t k = 0; k < width; ++k) {
            VariableSummary& v = summary.variables[k];
            if (k == idColumn || v.level >= level || v.observed == 0)
                continue;
            // Maps each cluster to the first value seen in it; one differing value ends the
            // search. NaN must be skipped below, since it never equals itself and would look like
            // a new cluster or a change.
            std::unordered_map<double, double> seen;
            bool constant = true;
            for (std::size_t r = 0; r < rows && constant; ++r) {
                const double id = table.columns[idColumn].numbers[r], x = table.columns[k].numbers[r];
                if (std::isnan(id) || std::isnan(x))
                    continue;
                const auto [it, inserted] = seen.emplace(id, x);
                constant = inserted || it->second == x;
            }
            if (constant)
                v.level = level;
        }
    }

    // Missing-data patterns: rows with the same observed variables.
    std::unordered_map<std::string, qint64> patterns;
    // One character per variable, so "110" is a row with only the third of three missing.
    std::string key(width, '1');
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t k = 0; k < width; ++k)
            key[k] = std::isnan(table.columns[k].numbers[r]) ? '0' : '1';
        ++patterns[key];
    }
    for (const auto& [p, n] : patterns) {
        MissingPattern m;
        m.rows = n;
        for (char ch : p)
            m.observed.push_back(ch == '1');
        summary.patterns.push_back(m);
    }
    // The hash map has no fixed order. Frequent patterns go first, and ties are settled by the
    // pattern itself, so the result is the same on each run.
    std::sort(summary.patterns.begin(), summary.patterns.end(), [](const MissingPattern& a, const MissingPattern& b) {
        return a.rows != b.rows ? a.rows > b.rows : a.observed > b.observed;
    });
    // Must stay last among the uses of the table, as it empties the columns. Cells keep the order
    // of the variables, with NaN for missing.
    for (ImportColumn& col : table.columns)
        summary.cells.push_back(std::move(col.numbers));
    if (progress)
        progress(100);
    return true;
}

} // namespace DataSummaries

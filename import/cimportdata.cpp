/*
 * Turns a delimited text file or a statistics file into a numeric data file with a codebook, and
 * puts the matching commands into a syntax document. open() loads the table and guess() proposes a
 * name, kind and missing codes for each column; for text files setCsvOptions() parses the kept
 * bytes again and guesses anew. write() first has prepare() check the variables as they then
 * stand. Columns and variables are parallel lists: index k means the same column in both, and a
 * column is left out by its include flag. commands() describes the included variables, and
 * insertCommands() edits such commands into a document.
 */
#include "cimportdata.h"

#include "csettings.h"
#include "statreader.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

namespace {

// A variable's missing codes as the user wrote them.
struct MissingCodes
{
    std::vector<double> values;
    std::vector<std::pair<double, double>> ranges;
    QSet<QString> texts;

    // Sorts the comma-separated parts into three groups: "99, 5 to 9, NA" gives the value 99, the
    // range 5..9 and the text NA. A part that is neither a number nor a range between two numbers
    // is kept as text, so "low to 5" is a text code.
    explicit MissingCodes(const QString& list)
    {
        static const QRegularExpression range(QStringLiteral("^(\\S+)\\s+(?:to|thru)\\s+(\\S+)$"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QStringList parts = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString& raw : parts) {
            const QString code = raw.trimmed();
            if (code.isEmpty())
                continue;
            bool ok = false;
            const double v = code.toDouble(&ok);
            if (ok) {
                values.push_back(v);
                continue;
            }
            const QRegularExpressionMatch m = range.match(code);
            bool lo = false, hi = false;
            if (m.hasMatch()) {
                const double a = m.captured(1).toDouble(&lo), b = m.captured(2).toDouble(&hi);
                if (lo && hi) {
                    // The bounds may be written in either order: "9 thru 5" also becomes 5..9, the
                    // order contains() relies on.
                    ranges.emplace_back(std::min(a, b), std::max(a, b));
                    continue;
                }
            }
            texts.insert(code);
        }
    }
    // Compares numbers only, with both ends of a range included. Text codes are looked up directly
    // in texts.
    bool contains(double v) const
    {
        if (std::find(values.begin(), values.end(), v) != values.end())
            return true;
        return std::any_of(ranges.begin(), ranges.end(), [v](const auto& r) { return v >= r.first && v <= r.second; });
    }
};

// What a column holds once its missing codes are set aside.
struct Facts
{
    // numbers, texts and missing count rows, and each row falls into exactly one of them.
    qint64 numbers = 0;
    qint64 texts = 0;
    qint64 missing = 0;
    // Also true when there are no numbers at all, so an all-missing column is not refused for
    // holding fractions.
    bool integers = true;
    std::set<double> distinct; // up to 60
    // Indices into the column's texts that occur in some row and are not missing codes.
    QSet<int> textsUsed;
    // Both stay 0 when numbers is 0 and then say nothing about the column.
    double min = 0, max = 0;
    // Zero-based rows for the messages, -1 until such a row is found. Use one only behind its
    // matching test: texts > 0 for firstText, !integers for firstFraction.
    qint64 firstText = -1, firstNumber = -1, firstFraction = -1;
};

// Goes through the rows once. An index of 0 or more in textCodes marks a text cell; otherwise the
// cell's value is in numbers, where NaN stands for a missing one.
Facts factsOf(const ImportColumn& col, const MissingCodes& codes)
{
    Facts f;
    // Each distinct text is checked against the codes once, so the row loop needs only a lookup by
    // index.
    std::vector<char> textMissing(std::size_t(col.texts.size()));
    for (qsizetype t = 0; t < col.texts.size(); ++t)
        textMissing[std::size_t(t)] = codes.texts.contains(col.texts[t]);
    const std::size_t rows = col.numbers.size();
    for (std::size_t r = 0; r < rows; ++r) {
        const int t = col.hasText() ? col.textCodes[r] : -1;
        if (t >= 0) {
            if (textMissing[std::size_t(t)]) {
                ++f.missing;
                continue;
            }
            if (f.firstText < 0)
                f.firstText = qint64(r);
            ++f.texts;
            f.textsUsed.insert(t);
            continue;
        }
        const double v = col.numbers[r];
        // Missing codes are set aside before the limits and the integer test, so a code such as
        // -99 does not stretch the range of a 1 to 5 item.
        if (std::isnan(v) || codes.contains(v)) {
            ++f.missing;
            continue;
        }
        // The first number seeds both limits; starting from 0 would give the values 3, 4, 5 a
        // minimum of 0.
        if (f.numbers == 0) {
            f.min = f.max = v;
            f.firstNumber = qint64(r);
        }
        f.min = std::min(f.min, v);
        f.max = std::max(f.max, v);
        ++f.numbers;
        // Testing integers as well keeps firstFraction at the first fractional row instead of the
        // last.
        if (v != std::floor(v) && f.integers) {
            f.integers = false;
            f.firstFraction = qint64(r);
        }
        if (f.distinct.size() <= 60)
            f.distinct.insert(v);
    }
    return f;
}

// Gives the shortest text that reads back as the same double, with a decimal point whatever the
// locale. Such a text has at most 24 characters, so the buffer suffices.
QString shortNumber(double v)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return QString::fromLatin1(buffer, int(r.ptr - buffer));
}

// A name the engine's syntax reads as one variable: letters, digits and underscores,
// starting with a letter.
QString usableName(const QString& raw, int position)
{
    QString name;
    // A run of other characters becomes one underscore, and trailing underscores are dropped
    // afterwards: "Item 1 (%)" gives Item_1. Letters outside ASCII count as other characters too.
    for (QChar c : raw.trimmed()) {
        if ((c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_'))
            name += c;
        else if (!name.endsWith(QLatin1Char('_')))
            name += QLatin1Char('_');
    }
    while (name.endsWith(QLatin1Char('_')))
        name.chop(1);
    // A name with nothing usable in it is replaced by its place in the file: position 2 gives V3.
    if (name.isEmpty())
        return QStringLiteral("V%1").arg(position + 1);
    // "2nd" becomes v2nd and "_x" becomes v_x, because prepare() accepts only names that start
    // with a letter.
    if (!name.at(0).isLetter())
        name.prepend(QLatin1Char('v'));
    return name;
}

// Matches the whole name in any letter case: school, SchoolID and school_id pass, school2 does
// not. group and team count only together with an id. The name is just a hint; guess() also looks
// at how often values repeat.
bool looksLikeCluster(const QString& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(school|class|classroom|cluster|clinic|hospital|site|centre|center|family|household|country|"
                       "region|ward|practice)(_?id)?$|^(group|team)_?id$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(name).hasMatch();
}

// Text categories in the order they are coded 1, 2, ...: numbers inside them compared as
// numbers ("item 2" before "item 10").
std::vector<int> textOrder(const QStringList& texts)
{
    // Indices are sorted and not the texts, so the result points into the column's own list.
    // guess() lists the categories and write() numbers them through this one order. Texts that
    // compare equal, such as "yes" and "Yes", keep their order in the list and get separate codes.
    std::vector<int> order(std::size_t(texts.size()));
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    QCollator collator{QLocale::c()};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return collator.compare(texts[a], texts[b]) < 0; });
    return order;
}

// Messages count rows from 1, the code from 0.
QString rowText(qint64 row)
{
    return QStringLiteral("row %1").arg(row + 1);
}

} // namespace

CImportData::CImportData(QObject* parent)
    : QObject(parent)
{
}

// Works on local objects and assigns the members only after reading and parsing have succeeded, so
// a failed open leaves the earlier import as it was. A path for which StatFile names no format is
// read as delimited text.
bool CImportData::open(const QString& path, QString& error)
{
    ImportTable table;
    QByteArray bytes;
    CsvOptions csv;
    const bool text = StatFile::formatOf(path).isEmpty();
    if (text) {
        if (!Csv::load(path, bytes, error))
            return false;
        csv = Csv::detect(bytes.constData(), bytes.size());
        QString why;
        if (!Csv::parse(bytes.constData(), bytes.size(), csv, table, why)) {
            error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), why);
            return false;
        }
        table.path = path;
        table.format = QStringLiteral("CSV");
    } else if (!StatFile::read(path, table, error)) {
        return false;
    }
    _table = std::move(table);
    // Kept so that setCsvOptions() can parse again without going back to the file; empty for a
    // statistics file.
    _bytes = bytes;
    _csv = csv;
    _text = text;
    guess();
    return true;
}

// Applies only to an opened text file; otherwise it returns false and leaves error alone. A failed
// parse keeps the old table and options. After a successful one, guess() starts again from the
// columns, so edits made to the variables are not carried over.
bool CImportData::setCsvOptions(const CsvOptions& options, QString& error)
{
    if (!_text)
        return false;
    ImportTable table;
    QString why;
    if (!Csv::parse(_bytes.constData(), _bytes.size(), options, table, why)) {
        error = QStringLiteral("%1: %2").arg(QFileInfo(_table.path).fileName(), why);
        return false;
    }
    table.path = _table.path;
    table.format = _table.format;
    _table = std::move(table);
    _csv = options;
    guess();
    return true;
}

void CImportData::guess()
{
    QList<ImportVariable> list;
    QSet<QString> taken;
    const bool caseSensitive = Controllers::SettingsController._importVariablesCasesensitive;
    for (std::size_t k = 0; k < _table.columns.size(); ++k) {
        const ImportColumn& col = _table.columns[k];
        ImportVariable v;
        // The declared codes are joined in the list form that MissingCodes reads, so the facts
        // below already leave them out.
        v.missing = col.declaredMissing.join(QStringLiteral(", "));
        QString name = usableName(col.name, int(k));
        // Counts up until the name is free: columns x, x and x_2 become x, x_2 and x_2_2. When
        // case is ignored the set holds lower-case keys, so Age and age clash as well.
        for (int n = 2; taken.contains(caseSensitive ? name : name.toLower()); ++n)
            name = usableName(col.name, int(k)) + QStringLiteral("_%1").arg(n);
        taken.insert(caseSensitive ? name : name.toLower());
        v.name = name;
        v.source = col.label.isEmpty() ? col.name : col.name + QStringLiteral(": ") + col.label;

        const Facts f = factsOf(col, MissingCodes(v.missing));
        const bool cluster = looksLikeCluster(col.name);
        // A mixed column gets a provisional kind and an explanation; prepare() refuses it while it
        // is included and still mixed.
        if (f.texts > 0 && f.numbers > 0) {
            v.kind = VariableKind::Nominal;
            v.values = QStringLiteral("numbers and text (%1 holds \"%2\"): set the text as a missing code or leave "
                                      "the variable out")
                           .arg(rowText(f.firstText), col.texts.value(col.textCodes[std::size_t(f.firstText)]));
        } else if (f.texts > 0) {
            // A cluster-like name is not enough: there must be at least two rows per category on
            // average. 30 categories in 60 rows pass, 31 do not.
            v.kind = cluster && f.textsUsed.size() * 2 <= f.texts ? VariableKind::ClusterId
                             : (col.measure == 2 ? VariableKind::Ordinal : VariableKind::Nominal);
            QStringList shown;
            for (int t : textOrder(col.texts))
                if (f.textsUsed.contains(t) && shown.size() < 6)
                    shown << col.texts[t];
            v.values = QStringLiteral("%1 text categories: %2%3")
                           .arg(f.textsUsed.size())
                           .arg(shown.join(QStringLiteral(", ")),
                                f.textsUsed.size() > shown.size() ? QStringLiteral(", ...") : QString());
        } else {
            const int distinct = int(f.distinct.size());
            // Item-like: a handful of close whole numbers, each taken by several rows.
            const bool few = f.integers && distinct >= 1 && distinct <= 7 && f.max - f.min <= 10
                             && distinct < f.numbers;
            // The first matching test wins, and a column with fractions ends up continuous
            // whatever its name or labels. Without a measure of 1 to 3, labels or a cluster-like
            // name, the values 1 to 5 over 200 rows (5 distinct, spread 4) become ordinal, while
            // 1, 2 and 50 (spread 49) stay continuous.
            if (col.measure == 1 && f.integers)
                v.kind = VariableKind::Nominal;
            else if (col.measure == 2 && f.integers)
                v.kind = VariableKind::Ordinal;
            else if (cluster && f.integers && distinct > 1 && distinct * 2 <= f.numbers)
                v.kind = VariableKind::ClusterId;
            // Value labels make a variable categorical whatever level the file states: many
            // files call every number "scale".
            else if (f.integers && (!col.valueLabels.isEmpty() || (few && col.measure != 3)) && distinct <= 20)
                v.kind = VariableKind::Ordinal;
            else
                v.kind = VariableKind::Continuous;
            // Tested first because the limits of an all-missing column are both 0 and would be
            // shown as a real range.
            if (f.numbers == 0)
                v.values = QStringLiteral("all missing");
            else if (f.integers && distinct <= 20)
                v.values = QStringLiteral("%1 values, %2 to %3").arg(distinct).arg(shortNumber(f.min), shortNumber(f.max));
            else
                v.values = QStringLiteral("%1 to %2").arg(shortNumber(f.min), shortNumber(f.max));
            if (!col.valueLabels.isEmpty())
                v.values += QStringLiteral(", %1 labels").arg(col.valueLabels.size());
        }
        if (f.missing > 0)
            v.values += QStringLiteral("; %1 missing").arg(f.missing);
        list << v;
    }
    // The list must be stored before the next call, which reads the include flags and missing
    // codes from it.
    _variables.setVariables(list);
    _missingCode = freeMissingCode(Controllers::SettingsController._importMissingValue);
}

// Keeps preferred unless an included column needs that number for a real value; otherwise tries
// -999, -9999, -99999 and so on.
int CImportData::freeMissingCode(int preferred) const
{
    auto taken = [this](int code) {
        const QList<ImportVariable>& vars = _variables.variables();
        for (std::size_t k = 0; k < _table.columns.size(); ++k) {
            if (!vars.value(int(k)).include)
                continue;
            const ImportColumn& col = _table.columns[k];
            const MissingCodes codes(vars[int(k)].missing);
            // Text categories are written as 1, 2, ..., so the numbers up to the count of texts
            // are reserved for them.
            if (col.hasText() && code >= 1 && code <= col.texts.size())
                return true;
            // A value that the column declares missing does not block the code, since write()
            // replaces it by the missing code anyway.
            for (double v : col.numbers)
                if (v == code && !codes.contains(v))
                    return true;
        }
        return false;
    };
    if (!taken(preferred))
        return preferred;
    for (int code = -999; code > -1000000000; code = code * 10 - 9)
        if (!taken(code))
            return code;
    return preferred;
}

// Appends the index of each accepted variable to included, which the caller passes empty, and
// stops with a message at the first problem. The facts are computed afresh because they depend on
// the variable's current missing codes, which may differ from those guess() saw.
bool CImportData::prepare(QString& error, std::vector<int>& included) const
{
    const QList<ImportVariable>& vars = _variables.variables();
    QSet<QString> names;
    const bool caseSensitive = Controllers::SettingsController._importVariablesCasesensitive;
    static const QRegularExpression usable(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    for (int k = 0; k < vars.size(); ++k) {
        const ImportVariable& v = vars[k];
        if (!v.include)
            continue;
        if (!usable.match(v.name).hasMatch()) {
            error = QStringLiteral("\"%1\" cannot be a variable name: use letters, digits and underscores, starting "
                                   "with a letter.")
                        .arg(v.name);
            return false;
        }
        // Uses the same case rule as guess(): with case ignored, Age and age are duplicates.
        const QString key = caseSensitive ? v.name : v.name.toLower();
        if (names.contains(key)) {
            error = QStringLiteral("Two variables are named %1: rename one of them.").arg(v.name);
            return false;
        }
        names.insert(key);
        const ImportColumn& col = _table.columns[std::size_t(k)];
        const Facts f = factsOf(col, MissingCodes(v.missing));
        if (f.texts > 0 && f.numbers > 0) {
            error = QStringLiteral("The column %1 mixes numbers and text: %2 holds \"%3\". Add the text to the "
                                   "column's missing codes, leave the column out, or correct the file.")
                        .arg(col.name, rowText(f.firstText),
                             col.texts.value(col.textCodes[std::size_t(f.firstText)]));
            return false;
        }
        const bool categorical = v.kind == VariableKind::Ordinal || v.kind == VariableKind::Nominal;
        // Text can be written as the number of a category or cluster, but it gives no amount, so
        // continuous and count variables are refused.
        if (f.texts > 0 && !categorical && v.kind != VariableKind::ClusterId) {
            error = QStringLiteral("%1 holds text (%2: \"%3\"), which a %4 variable cannot: make it ordinal or "
                                   "nominal, or leave it out.")
                        .arg(v.name, rowText(f.firstText), col.texts.value(col.textCodes[std::size_t(f.firstText)]),
                             variableKindName(v.kind));
            return false;
        }
        // A false integers flag guarantees that firstFraction is a valid row for the message.
        if (f.texts == 0 && !f.integers && (categorical || v.kind == VariableKind::Count)) {
            error = QStringLiteral("%1 is %2, but %3 holds %4, which is not a whole number.")
                        .arg(v.name, variableKindName(v.kind), rowText(f.firstFraction),
                             shortNumber(col.numbers[std::size_t(f.firstFraction)]));
            return false;
        }
        if (f.texts > 0 && _missingCode >= 1 && _missingCode <= f.textsUsed.size()) {
            error = QStringLiteral("The missing code %1 is one of the codes of %2's text categories: choose a "
                                   "negative code.")
                        .arg(_missingCode)
                        .arg(v.name);
            return false;
        }
        // Only a code between the smallest and largest real value can clash, so the row scan is
        // skipped for, say, -99 against values 1 to 5.
        if (f.texts == 0 && f.numbers > 0 && _missingCode >= f.min && _missingCode <= f.max) {
            const MissingCodes codes(v.missing);
            for (std::size_t r = 0; r < col.numbers.size(); ++r) {
                if (col.numbers[r] == _missingCode && !codes.contains(col.numbers[r])) {
                    error = QStringLiteral("The missing code %1 is a real value of %2 (%3): choose another code.")
                                .arg(_missingCode)
                                .arg(v.name, rowText(qint64(r)));
                    return false;
                }
            }
        }
        included.push_back(k);
    }
    if (included.empty()) {
        error = QStringLiteral("No variable is chosen for import.");
        return false;
    }
    return true;
}

// Only the last suffix is replaced, and the folder stays the same: study.v2.dat gives
// study.v2.codebook.txt.
QString CImportData::codebookPath(const QString& dataPath)
{
    const QFileInfo info(dataPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".codebook.txt"));
}

// prepare() runs before either file is opened, so a refused import touches nothing on disk. The
// codebook is built in memory while the category codes are assigned, and the row loop then uses
// those same codes, which keeps the two files in step.
bool CImportData::write(const QString& dataPath, QString& error)
{
    std::vector<int> included;
    if (!prepare(error, included))
        return false;
    const QList<ImportVariable>& vars = _variables.variables();

    // Text categories become 1, 2, ... in their sorted order.
    std::vector<std::vector<int>> textCode(included.size());
    QString book;
    book += QStringLiteral("# Codebook of %1, imported from %2 (%3 rows).\n# Missing values are written as %4.\n")
                .arg(QFileInfo(dataPath).fileName(), QFileInfo(_table.path).fileName())
                .arg(_table.rows)
                .arg(_missingCode);
    book += QStringLiteral("# variable<TAB>kind<TAB>name in the file<TAB>label; then <TAB>code<TAB>label lines.\n");
    // textCode runs parallel to included and not to the table: entry i belongs to column
    // included[i] and maps a text's index to its written code.
    for (std::size_t i = 0; i < included.size(); ++i) {
        const ImportVariable& v = vars[included[i]];
        const ImportColumn& col = _table.columns[std::size_t(included[i])];
        // Passing the four strings in one arg() call replaces all markers at once, so a label that
        // contains "%1" is not itself filled in.
        book += QStringLiteral("%1\t%2\t%3\t%4\n").arg(v.name, variableKindName(v.kind), col.name, col.label);
        if (col.hasText()) {
            const MissingCodes codes(v.missing);
            // 0 marks a text that is a missing code. For high, low and NA, with NA missing, the
            // map becomes high 1, low 2, NA 0; skipped texts leave no gap in the numbering.
            textCode[i].assign(std::size_t(col.texts.size()), 0);
            int next = 1;
            for (int t : textOrder(col.texts)) {
                if (codes.texts.contains(col.texts[t]))
                    continue;
                textCode[i][std::size_t(t)] = next;
                book += QStringLiteral("\t%1\t%2\n").arg(next).arg(col.texts[t]);
                ++next;
            }
        } else {
            // A labelled missing code keeps its label here, though the data hold the missing code.
            const MissingCodes codes(v.missing);
            for (auto it = col.valueLabels.cbegin(); it != col.valueLabels.cend(); ++it)
                book += QStringLiteral("\t%1\t%2%3\n")
                            .arg(shortNumber(it.key()), it.value(),
                                 codes.contains(it.key()) ? QStringLiteral(" (missing)") : QString());
        }
    }

    // QSaveFile writes to a temporary file and replaces the target only on commit(), so each early
    // return below leaves existing files in place.
    QSaveFile data(dataPath);
    QSaveFile codebook(codebookPath(dataPath));
    if (!data.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1 cannot be written: %2.").arg(QDir::toNativeSeparators(dataPath), data.errorString());
        return false;
    }
    if (!codebook.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1 cannot be written: %2.")
                    .arg(QDir::toNativeSeparators(codebook.fileName()), codebook.errorString());
        return false;
    }
    // The code lists are parsed once per column here, since parsing them for each cell would
    // repeat the work in every row.
    std::vector<MissingCodes> codes;
    for (int k : included)
        codes.emplace_back(vars[k].missing);
    char missing[16];
    const auto me = std::to_chars(missing, missing + sizeof missing, _missingCode);
    const std::size_t missingLength = std::size_t(me.ptr - missing);
    std::string buffer;
    buffer.reserve(1 << 20);
    bool ok = true;
    // Stops at the first failed write; ok then also skips the remaining writes after the loop.
    for (qint64 r = 0; r < _table.rows && ok; ++r) {
        for (std::size_t i = 0; i < included.size(); ++i) {
            if (i)
                buffer += ' ';
            const ImportColumn& col = _table.columns[std::size_t(included[i])];
            const int t = col.hasText() ? col.textCodes[std::size_t(r)] : -1;
            char cell[32];
            std::size_t n = 0;
            // A code above 0 is a real category. A text cell with code 0 takes the other branch,
            // where t < 0 fails, so n stays 0 and the cell is written as missing.
            if (t >= 0 && textCode[i][std::size_t(t)] > 0) {
                n = std::size_t(std::to_chars(cell, cell + sizeof cell, textCode[i][std::size_t(t)]).ptr - cell);
            } else {
                const double v = col.numbers[std::size_t(r)];
                // Numbers are written in the shortest form that reads back to the same double,
                // which can be scientific: 100000 becomes 1e+05.
                if (t < 0 && !std::isnan(v) && !codes[i].contains(v))
                    n = std::size_t(std::to_chars(cell, cell + sizeof cell, v).ptr - cell);
            }
            // Each cell gets a token, because the fields are separated by single spaces and an
            // empty one would shift the later variables of its row.
            if (n)
                buffer.append(cell, n);
            else
                buffer.append(missing, missingLength);
        }
        buffer += '\n';
        // Flushes 4096 bytes before the reserved 1 MiB is full, so that the next row usually fits
        // without growing the buffer. A longer row still works, as the string then grows.
        if (buffer.size() > (1 << 20) - 4096) {
            ok = data.write(buffer.data(), qint64(buffer.size())) == qint64(buffer.size());
            buffer.clear();
        }
    }
    // Writes the rows left over since the last flush.
    ok = ok && data.write(buffer.data(), qint64(buffer.size())) == qint64(buffer.size());
    const QByteArray bookBytes = book.toUtf8();
    ok = ok && codebook.write(bookBytes) == bookBytes.size();
    if (!ok) {
        error = QStringLiteral("%1 cannot be written: %2.").arg(QDir::toNativeSeparators(dataPath), data.errorString());
        data.cancelWriting();
        codebook.cancelWriting();
        return false;
    }
    // The codebook is committed first: if that fails, the data file can still be cancelled and its
    // old content stays.
    if (!codebook.commit()) {
        error = QStringLiteral("%1 cannot be written: %2.")
                    .arg(QDir::toNativeSeparators(codebook.fileName()), codebook.errorString());
        data.cancelWriting();
        return false;
    }
    // Without its data file the new codebook would describe nothing, so it is removed again.
    if (!data.commit()) {
        error = QStringLiteral("%1 cannot be written: %2.").arg(QDir::toNativeSeparators(dataPath), data.errorString());
        QFile::remove(codebook.fileName());
        return false;
    }
    return true;
}

// Lists the commands in the order in which insertCommands() adds absent ones. Continuous variables
// appear only among the names, as no command here declares that kind.
CImportData::Commands CImportData::commands(const QString& dataReference) const
{
    const CSettings& s = Controllers::SettingsController;
    QStringList names;
    // Indexed by the kind's integer value, so a kind numbered 5 or higher would need a larger
    // array.
    QStringList byKind[5];
    for (const ImportVariable& v : _variables.variables()) {
        if (!v.include)
            continue;
        names << v.name;
        byKind[int(v.kind)] << v.name;
    }
    // A kind without variables yields an empty value and is still listed, so that insertCommands()
    // can clear an older command of that kind.
    return {{s._importDataCommand, dataReference},
            {s._importVariablesCommand, names.join(s._importVariablesSeparator)},
            {s._importMissingCommand, QString::number(_missingCode)},
            {QStringLiteral("ORDINAL"), byKind[int(VariableKind::Ordinal)].join(QLatin1Char(' '))},
            {QStringLiteral("NOMINAL"), byKind[int(VariableKind::Nominal)].join(QLatin1Char(' '))},
            {QStringLiteral("COUNT"), byKind[int(VariableKind::Count)].join(QLatin1Char(' '))},
            {QStringLiteral("CLUSTERID"), byKind[int(VariableKind::ClusterId)].join(QLatin1Char(' '))}};
}

// Replaces the first occurrence of each command and adds those not found at the top. The matches
// are all made on one snapshot of the text before the document changes.
void CImportData::insertCommands(QTextDocument* document, const Commands& commands, bool caseSensitive)
{
    const QString text = document->toPlainText();
    struct Edit
    {
        int start;
        int length;
        QString replacement;
    };
    std::vector<Edit> edits;
    QString front;
    for (const auto& [word, value] : commands) {
        // An empty value gives "ORDINAL: ;", which is used only to overwrite an existing command;
        // an absent one is not added.
        const QString line = value.isEmpty() ? word + QStringLiteral(": ;") : word + QStringLiteral(": ") + value
                                                                                   + QLatin1Char(';');
        // [^;]* also crosses line ends, so a command spread over several lines is replaced up to
        // its semicolon. The word is escaped because some come from the settings and could hold
        // pattern characters.
        QRegularExpression pattern(QStringLiteral("^[ \\t]*(") + QRegularExpression::escape(word)
                                       + QStringLiteral(")[ \\t]*:[^;]*;"),
                                   QRegularExpression::MultilineOption);
        if (!caseSensitive)
            pattern.setPatternOptions(pattern.patternOptions() | QRegularExpression::CaseInsensitiveOption);
        // The first such command; one after "#" on its line is a comment and not matched.
        const QRegularExpressionMatch m = pattern.match(text);
        // The edit starts at the word, not at the match, which keeps the line's indentation.
        if (m.hasMatch())
            edits.push_back({int(m.capturedStart(1)), int(m.capturedEnd() - m.capturedStart(1)), line});
        else if (!value.isEmpty())
            front += line + QLatin1Char('\n');
    }
    // Edits run from the end of the text to its start, since a replacement of another length would
    // shift the positions of everything after it.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    QTextCursor cursor(document);
    // The edit block makes all changes a single undo step.
    cursor.beginEditBlock();
    for (const Edit& e : edits) {
        cursor.setPosition(e.start);
        cursor.setPosition(e.start + e.length, QTextCursor::KeepAnchor);
        cursor.insertText(e.replacement);
    }
    // Done after the replacements, as inserting at the top first would invalidate their positions.
    if (!front.isEmpty()) {
        int at = 0;
        // A "#!" line has to remain the first line, so the new commands go below it. No edit can
        // lie in that line, so its end in the snapshot is still right.
        if (text.startsWith(QLatin1String("#!"))) {
            const int eol = int(text.indexOf(QLatin1Char('\n')));
            at = eol < 0 ? int(text.size()) : eol + 1;
            // The "#!" line is the whole text and has no line end, so one is added before the
            // commands.
            if (eol < 0)
                front.prepend(QLatin1Char('\n'));
        }
        cursor.setPosition(at);
        cursor.insertText(front);
    }
    cursor.endEditBlock();
}

/*
 * Fills an ImportTable from a statistics file by letting ReadStat parse it and call back into the
 * functions here. StatFile::read checks that the file opens and that its first bytes do not
 * contradict the suffix, then picks the parser by suffix. The callbacks share one Context:
 * metadata sizes the columns, variables describe them, values fill them cell by cell, and value
 * labels are gathered by set name. After a successful parse, read evens out the column lengths and
 * joins the label sets to their columns, so labels may arrive before or after the variables that
 * use them.
 */
#include "statreader.h"

#include "csvreader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <readstat.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Lives for one read call and reaches the callbacks as ctx. setOfColumn and textIndex run parallel
// to table->columns, so all three must grow together, through column().
struct Context
{
    ImportTable* table = nullptr;
    QHash<QString, QMap<double, QString>> labelSets;
    std::vector<QString> setOfColumn;
    std::vector<QHash<QString, int>> textIndex;
    QString message;
    qint64 rows = -1;
};

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// Fifteen significant digits keep a code such as 0.1 as "0.1", without the binary rounding tail
// that 17 digits would show.
QString numberText(double v)
{
    return QString::number(v, 'g', 15);
}

// Grows the three parallel vectors on demand and returns null for a negative index. The pointer
// holds only until a later call grows the vectors, so fetch it anew in each callback.
ImportColumn* column(Context& c, int index)
{
    if (index < 0)
        return nullptr;
    auto& columns = c.table->columns;
    if (std::size_t(index) >= columns.size()) {
        columns.resize(std::size_t(index) + 1);
        c.setOfColumn.resize(std::size_t(index) + 1);
        c.textIndex.resize(std::size_t(index) + 1);
    }
    return &columns[std::size_t(index)];
}

int onMetadata(readstat_metadata_t* metadata, void* ctx)
{
    auto& c = *static_cast<Context*>(ctx);
    c.rows = readstat_get_row_count(metadata);
    const int vars = readstat_get_var_count(metadata);
    // Asking for the last column sizes the vectors in one step; later calls within that count move
    // nothing.
    if (vars > 0)
        column(c, vars - 1);
    return READSTAT_HANDLER_OK;
}

int onVariable(int index, readstat_variable_t* variable, const char* labels, void* ctx)
{
    auto& c = *static_cast<Context*>(ctx);
    ImportColumn* col = column(c, index);
    col->name = text(readstat_variable_get_name(variable));
    col->label = text(readstat_variable_get_label(variable));
    col->measure = int(readstat_variable_get_measure(variable));
    col->textType = readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_STRING;
    c.setOfColumn[std::size_t(index)] = text(labels);
    if (c.rows > 0)
        col->numbers.reserve(std::size_t(c.rows));
    // A single code arrives as a range with equal ends: -9 and -9 give "-9", while -9 and -7 give
    // "-9 to -7". For text codes only the low end is used.
    const int ranges = readstat_variable_get_missing_ranges_count(variable);
    for (int i = 0; i < ranges; ++i) {
        const readstat_value_t lo = readstat_variable_get_missing_range_lo(variable, i);
        const readstat_value_t hi = readstat_variable_get_missing_range_hi(variable, i);
        if (readstat_value_type_class(lo) == READSTAT_TYPE_CLASS_STRING) {
            col->declaredMissing << text(readstat_string_value(lo));
            continue;
        }
        const double a = readstat_double_value(lo), b = readstat_double_value(hi);
        col->declaredMissing << (a == b ? numberText(a) : QStringLiteral("%1 to %2").arg(numberText(a), numberText(b)));
    }
    return READSTAT_HANDLER_OK;
}

// Stores one cell. Cells that are blank, system-missing or tagged missing return early and keep
// the NaN or -1 they were filled with. A code the file declares user-missing is still stored as a
// number; declaredMissing is what tells it apart.
int onValue(int row, readstat_variable_t* variable, readstat_value_t value, void* ctx)
{
    auto& c = *static_cast<Context*>(ctx);
    const int index = readstat_variable_get_index(variable);
    ImportColumn* col = column(c, index);
    if (row < 0 || !col)
        return READSTAT_HANDLER_OK;
    if (col->numbers.size() < std::size_t(row) + 1) {
        col->numbers.resize(std::size_t(row) + 1, NaN);
        if (col->hasText())
            col->textCodes.resize(std::size_t(row) + 1, -1);
    }
    if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
        const QString s = text(readstat_string_value(value)).trimmed();
        if (s.isEmpty())
            return READSTAT_HANDLER_OK;
        // The first non-blank string starts the code list, with -1 for the rows already passed.
        if (!col->hasText())
            col->textCodes.assign(col->numbers.size(), -1);
        // Codes number the distinct strings in order of appearance: "a", "b", "a" become 0, 1, 0.
        // The hash spares a search through texts for each cell, and its values must stay valid
        // positions in that list.
        auto& known = c.textIndex[std::size_t(index)];
        auto it = known.find(s);
        if (it == known.end()) {
            it = known.insert(s, int(col->texts.size()));
            col->texts << s;
        }
        col->textCodes[std::size_t(row)] = it.value();
        return READSTAT_HANDLER_OK;
    }
    // Extended missing values such as .a are counted per cell, but their code is listed once per
    // column.
    if (readstat_value_is_tagged_missing(value)) {
        ++col->extendedMissing;
        const QString code = QStringLiteral(".") + QChar::fromLatin1(readstat_value_tag(value));
        if (!col->declaredMissing.contains(code))
            col->declaredMissing << code;
        return READSTAT_HANDLER_OK;
    }
    if (readstat_value_is_system_missing(value))
        return READSTAT_HANDLER_OK;
    col->numbers[std::size_t(row)] = readstat_double_value(value);
    return READSTAT_HANDLER_OK;
}

// Collects numeric labels under their set's name, since several columns may share a set. A
// repeated value keeps the last label; text and tagged missing values are skipped.
int onValueLabel(const char* set, readstat_value_t value, const char* label, void* ctx)
{
    auto& c = *static_cast<Context*>(ctx);
    if (readstat_value_type_class(value) != READSTAT_TYPE_CLASS_NUMERIC || readstat_value_is_tagged_missing(value))
        return READSTAT_HANDLER_OK;
    c.labelSets[text(set)].insert(readstat_double_value(value), text(label));
    return READSTAT_HANDLER_OK;
}

void onError(const char* message, void* ctx)
{
    auto& c = *static_cast<Context*>(ctx);
    // Keeps the first message, so later ones cannot replace it.
    if (c.message.isEmpty())
        c.message = text(message).trimmed();
}

} // namespace

namespace StatFile {

QString formatOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("sav") || suffix == QLatin1String("zsav") || suffix == QLatin1String("por"))
        return QStringLiteral("SPSS");
    if (suffix == QLatin1String("dta"))
        return QStringLiteral("Stata");
    if (suffix == QLatin1String("sas7bdat") || suffix == QLatin1String("xpt"))
        return QStringLiteral("SAS");
    return {};
}

bool read(const QString& path, ImportTable& table, QString& error)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString format = formatOf(path);
    table = ImportTable();
    table.path = path;
    table.format = format;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 cannot be read: %2.").arg(name, file.errorString());
        return false;
    }
    const QByteArray head = file.read(512);
    file.close();
    if (head.isEmpty()) {
        error = QStringLiteral("%1 is empty.").arg(name);
        return false;
    }
    // An empty answer from sniff does not stop the reading; only a recognised format that differs
    // from the suffix does.
    const QString seen = Csv::sniff(head);
    if (!seen.isEmpty() && seen != format) {
        error = QStringLiteral("%1 is not a %2 file: it looks like a %3 data file.").arg(name, format, seen);
        return false;
    }

    Context c;
    c.table = &table;
    // The deleter frees the parser on each way out below.
    std::unique_ptr<readstat_parser_t, void (*)(readstat_parser_t*)> parser(readstat_parser_init(),
                                                                            readstat_parser_free);
    readstat_set_metadata_handler(parser.get(), onMetadata);
    readstat_set_variable_handler(parser.get(), onVariable);
    readstat_set_value_handler(parser.get(), onValue);
    readstat_set_value_label_handler(parser.get(), onValueLabel);
    readstat_set_error_handler(parser.get(), onError);
    const QByteArray local = QFile::encodeName(path);
    const QString suffix = info.suffix().toLower();
    // Stays an error when no suffix matches, so an unsupported file ends in the failure branch.
    readstat_error_t result = READSTAT_ERROR_PARSE;
    if (suffix == QLatin1String("sav") || suffix == QLatin1String("zsav"))
        result = readstat_parse_sav(parser.get(), local.constData(), &c);
    else if (suffix == QLatin1String("por"))
        result = readstat_parse_por(parser.get(), local.constData(), &c);
    else if (suffix == QLatin1String("dta"))
        result = readstat_parse_dta(parser.get(), local.constData(), &c);
    else if (suffix == QLatin1String("sas7bdat"))
        result = readstat_parse_sas7bdat(parser.get(), local.constData(), &c);
    else if (suffix == QLatin1String("xpt"))
        result = readstat_parse_xport(parser.get(), local.constData(), &c);
    if (result != READSTAT_OK) {
        QString why = text(readstat_error_message(result));
        if (!c.message.isEmpty() && c.message != why)
            why += QStringLiteral(" (") + c.message + QLatin1Char(')');
        error = QStringLiteral("%1 cannot be read as a %2 file: %3. The file may be damaged, cut short, or "
                               "not what its suffix says.")
                    .arg(name, format, why);
        table.columns.clear();
        return false;
    }
    // The declared count may be absent or differ from the rows delivered, so the larger wins: 100
    // declared and 98 delivered give 100, -1 declared and 98 delivered give 98.
    qint64 rows = c.rows > 0 ? c.rows : 0;
    for (const ImportColumn& col : table.columns)
        rows = std::max<qint64>(rows, qint64(col.numbers.size()));
    if (table.columns.empty() || rows == 0) {
        error = QStringLiteral("%1 holds no data rows.").arg(name);
        table.columns.clear();
        return false;
    }
    table.rows = rows;
    for (std::size_t k = 0; k < table.columns.size(); ++k) {
        ImportColumn& col = table.columns[k];
        // Pads short columns with missing cells, so that each column has table.rows entries.
        col.numbers.resize(std::size_t(rows), NaN);
        if (col.hasText())
            col.textCodes.resize(std::size_t(rows), -1);
        col.valueLabels = c.labelSets.value(c.setOfColumn[k]);
    }
    return true;
}

} // namespace StatFile

/*
 * Finds where a syntax's SAVE command puts its imputed data sets, loads them beside the original
 * data and draws observed values against imputed ones. A names file derived from the saved path
 * tells which saved column belongs to which variable. Both sides are held per variable and per row
 * in the data file's order, so a cell counts as imputed when the data hold NaN there and the saved
 * set a number. The dialog extracts these values for the chosen variable and imputation; the chart
 * bins them when it paints.
 */
#include "imputations.h"

#include "csvreader.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Cuts each line at its first "#", so that a SAVE command that is commented out cannot match.
QString withoutComments(const QString& text)
{
    QString plain;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        plain += (hash < 0 ? line : line.left(hash)) + QLatin1Char('\n');
    }
    return plain;
}

bool readTable(const QString& path, bool header, ImportTable& table, QString& error)
{
    QByteArray bytes;
    if (!Csv::load(path, bytes, error))
        return false;
    CsvOptions o = Csv::detect(bytes.constData(), bytes.size());
    // Set after detect, so that the caller's header choice and the decimal point replace whatever
    // was guessed from the bytes; the other detected options stand.
    o.header = header;
    o.decimal = '.';
    QString why;
    if (!Csv::parse(bytes.constData(), bytes.size(), o, table, why)) {
        error = QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), why);
        return false;
    }
    return true;
}

} // namespace

// Without a SAVE command out stays untouched; otherwise it is reset before parsing. "SAVE:
// separate = imp*.csv; header;" gives the layout Separate, header true and the absolute path of
// imp*.csv in folder as the pattern.
bool SavedImputations::fromSyntax(const QString& text, const QString& folder, SavedImputations& out)
{
    // SAVE's statements run to the next command.
    static const QRegularExpression save(QStringLiteral("(?:^|;)\\s*SAVE\\s*:(.*?)(?=(?:^|;)\\s*[A-Za-z]\\w*\\s*:|$)"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = save.match(withoutComments(text));
    if (!m.hasMatch())
        return false;
    out = SavedImputations();
    QString file;
    for (const QString& raw : m.captured(1).split(QLatin1Char(';'))) {
        const QString s = raw.simplified();
        if (s.isEmpty())
            continue;
        // A statement without "=" has an empty key. It is taken as a file only if it contains a
        // dot, which keeps words such as header and csv apart.
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? QString() : s.left(eq).trimmed().toLower();
        const QString value = eq < 0 ? s : s.mid(eq + 1).trimmed();
        if (key == u"stacked" || key == u"separate" || key == u"long" || (key.isEmpty() && value.contains(u'.'))) {
            file = value;
            // A "*" means Separate even under the key stacked or without a key, while the key long
            // outranks it.
            out.layout = key == u"long" ? Long : (key == u"separate" || value.contains(u'*')) ? Separate : Stacked;
        } else if (s.compare(u"header", Qt::CaseInsensitive) == 0) {
            out.header = true;
        } else if (s.compare(u"csv", Qt::CaseInsensitive) == 0) {
            out.csv = true;
        }
    }
    if (file.isEmpty())
        return false;
    out.pattern = QDir::cleanPath(QDir(folder).absoluteFilePath(file));
    return true;
}

// The names file sits in the folder of the saved data: imp*.csv gives imp.names, and *.csv, whose
// base is empty without the star, gives imputations.names.
QString SavedImputations::namesPath() const
{
    const QFileInfo info(pattern);
    QString base = info.completeBaseName().remove(QLatin1Char('*'));
    if (base.isEmpty())
        base = QStringLiteral("imputations");
    return info.dir().filePath(base + QStringLiteral(".names"));
}

// Relies on read having turned the missing code into NaN. The results are indices into data and
// names, in file order.
std::vector<int> ImputationData::incomplete() const
{
    std::vector<int> result;
    for (std::size_t k = 0; k < data.size(); ++k)
        if (std::any_of(data[k].begin(), data[k].end(), [](double v) { return std::isnan(v); }))
            result.push_back(int(k));
    return result;
}

std::vector<double> ImputationData::observedValues(int k) const
{
    std::vector<double> out;
    for (double v : data[std::size_t(k)])
        if (!std::isnan(v))
            out.push_back(v);
    return out;
}

// A saved set can also carry observed cells, so only rows that are NaN in the data are taken. With
// m 0, 10 missing cells filled in 5 imputations give 50 values; with m 2 only index 1 is used.
std::vector<double> ImputationData::imputedValues(int k, int m) const
{
    std::vector<double> out;
    const std::vector<double>& cells = data[std::size_t(k)];
    for (int i = 0; i < imputations(); ++i) {
        if (m > 0 && i != m - 1)
            continue;
        const std::vector<double>& column = imputed[std::size_t(i)][std::size_t(k)];
        for (std::size_t r = 0; r < cells.size() && r < column.size(); ++r)
            if (std::isnan(cells[r]) && !std::isnan(column[r]))
                out.push_back(column[r]);
    }
    return out;
}

// The order matters: the data give the names and the row count, the names file maps those names to
// saved columns, and only then can saved rows be placed. On failure out may be left partly filled.
bool ImputationData::read(const DataDescription& d, const SavedImputations& saved, ImputationData& out,
                          QString& error)
{
    out = ImputationData();
    ImportTable data;
    if (!readTable(d.dataPath, d.variables.isEmpty(), data, error))
        return false;
    for (std::size_t k = 0; k < data.columns.size(); ++k) {
        out.names << (d.variables.isEmpty() ? data.columns[k].name : d.variables.value(qsizetype(k)));
        std::vector<double> cells = std::move(data.columns[k].numbers);
        // From here on NaN is the only sign of a missing cell: with the code -9, a cell holding -9
        // becomes NaN and its variable counts as incomplete.
        for (double& v : cells)
            if (d.hasMissingCode && v == d.missingCode)
                v = NaN;
        out.data.push_back(std::move(cells));
    }
    const std::size_t rows = std::size_t(data.rows);

    QStringList columns;
    QFile names(saved.namesPath());
    if (names.open(QIODevice::ReadOnly))
        columns = QString::fromUtf8(names.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Removes the carriage return of Windows line endings, which would otherwise stop a name from
    // matching.
    for (QString& c : columns)
        c = c.trimmed();
    if (columns.isEmpty()) {
        error = QStringLiteral("%1 cannot be read: run the syntax to save the imputations first.")
                    .arg(QDir::toNativeSeparators(saved.namesPath()));
        return false;
    }
    // Column of each data variable in the saved files.
    std::vector<int> at(std::size_t(out.names.size()), -1);
    // A name's position in the names file is its column in the saved files. A variable not listed
    // there keeps -1 and stays NaN in the imputations.
    for (qsizetype k = 0; k < out.names.size(); ++k)
        at[std::size_t(k)] = int(columns.indexOf(out.names[k]));
    const int impColumn = int(columns.indexOf(QStringLiteral("imp")));
    const int caseColumn = int(columns.indexOf(QStringLiteral("case")));

    // Starting from NaN makes cells that no saved row reaches count as not imputed.
    auto blank = [&] {
        return std::vector<std::vector<double>>(std::size_t(out.names.size()), std::vector<double>(rows, NaN));
    };
    // Copies one saved row to row target of the data. Columns the file lacks and targets beyond
    // the data's rows are skipped, so a longer saved file cannot write past the end.
    auto fill = [&](const ImportTable& t, std::size_t row, std::size_t target, std::vector<std::vector<double>>& imp) {
        for (std::size_t k = 0; k < at.size(); ++k)
            if (at[k] >= 0 && std::size_t(at[k]) < t.columns.size() && target < rows)
                imp[k][target] = t.columns[std::size_t(at[k])].numbers[row];
    };
    if (saved.layout == SavedImputations::Separate) {
        for (int m = 1;; ++m) {
            // The pattern imp*.csv is tried as imp1.csv, imp2.csv and so on, so a gap in the
            // numbering ends the list. Row r of a file belongs to row r of the data.
            const QString path = QString(saved.pattern).replace(QLatin1Char('*'), QString::number(m));
            if (!QFileInfo::exists(path))
                break;
            ImportTable t;
            if (!readTable(path, saved.header, t, error))
                return false;
            auto imp = blank();
            for (std::size_t r = 0; r < std::size_t(t.rows); ++r)
                fill(t, r, r, imp);
            out.imputed.push_back(std::move(imp));
        }
    } else {
        ImportTable t;
        if (!readTable(saved.pattern, saved.header, t, error))
            return false;
        if (impColumn < 0 || std::size_t(impColumn) >= t.columns.size()) {
            error = QStringLiteral("%1 names no imputation column.").arg(QFileInfo(saved.namesPath()).fileName());
            return false;
        }
        // Next free row of each imputation, grown together with out.imputed. Without a case column
        // it places rows by order of appearance, even if the imputations are interleaved.
        std::vector<std::size_t> next;
        for (std::size_t r = 0; r < std::size_t(t.rows); ++r) {
            const double m = t.columns[std::size_t(impColumn)].numbers[r];
            // The upper limit keeps a stray large number from creating that many blank data sets
            // in the loop below.
            if (std::isnan(m) || m < 1 || m > 10000)
                continue; // imputation 0 of the long layout is the data as read
            const std::size_t i = std::size_t(m) - 1;
            // If the first row seen has imputation 3, sets 1 and 2 are created too and remain NaN
            // until their rows come.
            while (out.imputed.size() <= i) {
                out.imputed.push_back(blank());
                next.push_back(0);
            }
            std::size_t target = next[i]++;
            // Cases count from 1, so case 5 goes to row 4. The lower bound keeps a zero or
            // negative case from wrapping round to a huge unsigned row.
            if (caseColumn >= 0 && std::size_t(caseColumn) < t.columns.size())
                target = std::size_t(std::max(1.0, t.columns[std::size_t(caseColumn)].numbers[r])) - 1;
            fill(t, r, target, out.imputed[i]);
        }
    }
    if (out.imputed.empty()) {
        error = QStringLiteral("No imputed data sets were found at %1.").arg(QDir::toNativeSeparators(saved.pattern));
        return false;
    }
    return true;
}

WImputationChart::WImputationChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wImputationChart"));
    setMinimumSize(320, 220);
}

// Neither vector may hold NaN, which would upset the sorting and the bin numbers in paintEvent;
// observedValues and imputedValues leave it out. update only schedules the repaint.
void WImputationChart::setValues(const QString& title, std::vector<double> observed, std::vector<double> imputed,
                                 bool categorical, QMap<double, QString> labels)
{
    _title = title;
    _observed = std::move(observed);
    _imputed = std::move(imputed);
    _categorical = categorical;
    _labels = std::move(labels);
    update();
}

void WImputationChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm(font());
    p.drawText(QRect(0, 2, width(), fm.height()), Qt::AlignHCenter, _title);
    if (_observed.empty() && _imputed.empty())
        return;
    const QColor observed(0x4a, 0x7a, 0xb5), imputed(0xd9, 0x53, 0x4f, 170);
    const QRect area = rect().adjusted(40, fm.height() * 2 + 8, -12, -(fm.height() * 2 + 8));
    // Shares per category, or densities over 25 common bins.
    std::vector<double> keys;
    std::vector<double> a, b;
    double lo = 0, hi = 1;
    if (_categorical) {
        // The categories are the union of both sides, so one that was only imputed still gets a
        // slot. Observed 1, 2, 2 and imputed 2, 3 give keys 1, 2, 3 with counts 1, 2, 0 and 0, 1,
        // 1.
        for (double v : _observed)
            keys.push_back(v);
        for (double v : _imputed)
            keys.push_back(v);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        a.assign(keys.size(), 0);
        b.assign(keys.size(), 0);
        for (double v : _observed)
            a[std::size_t(std::lower_bound(keys.begin(), keys.end(), v) - keys.begin())] += 1;
        for (double v : _imputed)
            b[std::size_t(std::lower_bound(keys.begin(), keys.end(), v) - keys.begin())] += 1;
    } else {
        // At most one side is empty after the early return above; it borrows a value of the other,
        // which cannot widen the range.
        lo = std::min(_observed.empty() ? _imputed.front() : *std::min_element(_observed.begin(), _observed.end()),
                      _imputed.empty() ? _observed.front() : *std::min_element(_imputed.begin(), _imputed.end()));
        hi = std::max(_observed.empty() ? _imputed.front() : *std::max_element(_observed.begin(), _observed.end()),
                      _imputed.empty() ? _observed.front() : *std::max_element(_imputed.begin(), _imputed.end()));
        // Equal values would otherwise lead to a division by zero; now they all fall in bin 0.
        if (hi <= lo)
            hi = lo + 1;
        a.assign(25, 0);
        b.assign(25, 0);
        // With lo 0 and hi 50 a bin is 2 wide, so 3 falls in bin 1. The value 50 would give 25,
        // one past the end, hence the limit of 24.
        for (double v : _observed)
            a[std::size_t(std::min(24, int((v - lo) / (hi - lo) * 25)))] += 1;
        for (double v : _imputed)
            b[std::size_t(std::min(24, int((v - lo) / (hi - lo) * 25)))] += 1;
    }
    // Dividing each side by its own size makes few imputed values comparable with many observed
    // ones. The minimum of 1 avoids 0 / 0 for an empty side.
    for (double& x : a)
        x /= std::max<std::size_t>(1, _observed.size());
    for (double& x : b)
        x /= std::max<std::size_t>(1, _imputed.size());
    // One scale serves both sides, so their bar heights can be compared; the tallest bar fills the
    // area.
    const double top = std::max(*std::max_element(a.begin(), a.end()), *std::max_element(b.begin(), b.end()));
    const double slot = double(area.width()) / double(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double ha = top > 0 ? a[i] / top * area.height() : 0, hb = top > 0 ? b[i] / top * area.height() : 0;
        if (_categorical) {
            p.fillRect(QRectF(area.left() + slot * double(i) + 2, area.bottom() - ha, slot / 2 - 3, ha), observed);
            p.fillRect(QRectF(area.left() + slot * (double(i) + 0.5), area.bottom() - hb, slot / 2 - 3, hb), imputed);
            const QString label = _labels.value(keys[i], QString::number(keys[i], 'g', 6));
            p.drawText(QRectF(area.left() + slot * double(i), area.bottom() + 4, slot, fm.height() * 2),
                       Qt::AlignHCenter | Qt::TextWordWrap, label);
        } else {
            // The imputed bar covers the middle 60% of the slot and is partly transparent, so the
            // observed bar stays visible behind it.
            p.fillRect(QRectF(area.left() + slot * double(i), area.bottom() - ha, slot - 1, ha), observed);
            p.fillRect(QRectF(area.left() + slot * double(i) + slot * 0.2, area.bottom() - hb, slot * 0.6, hb), imputed);
        }
    }
    p.drawLine(area.bottomLeft(), area.bottomRight());
    if (!_categorical) {
        p.drawText(QRect(area.left() - 20, area.bottom() + 4, 80, fm.height()), Qt::AlignLeft, QString::number(lo, 'g', 5));
        p.drawText(QRect(area.right() - 80, area.bottom() + 4, 100, fm.height()), Qt::AlignRight,
                   QString::number(hi, 'g', 5));
    }
    const int y = fm.height() + 6;
    p.fillRect(QRect(area.left(), y, 12, 10), observed);
    p.drawText(area.left() + 16, y + 10, QStringLiteral("observed (%1)").arg(_observed.size()));
    p.fillRect(QRect(area.left() + 160, y, 12, 10), imputed);
    p.drawText(area.left() + 176, y + 10, QStringLiteral("imputed (%1)").arg(_imputed.size()));
}

VImputationView::VImputationView(std::shared_ptr<const ImputationData> data, const DataDescription& description,
                                 QWidget* parent)
    : QDialog(parent)
    , _data(std::move(data))
    , _description(description)
{
    setObjectName(QStringLiteral("VImputationView"));
    setWindowTitle(QStringLiteral("Imputations: observed and imputed values"));
    resize(820, 560);
    // The codebook is looked up next to the data file: survey.dat gives survey.codebook.txt.
    _labels = DataSummaries::readCodebook(QFileInfo(description.dataPath).dir().filePath(
        QFileInfo(description.dataPath).completeBaseName() + QStringLiteral(".codebook.txt")));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    _variable = new QComboBox(this);
    _variable->setObjectName(QStringLiteral("cbImputedVariable"));
    // The variable's index is stored with the item, because the box lists only incomplete
    // variables and its positions can differ from those in data.
    for (int k : _data->incomplete())
        _variable->addItem(_data->names.value(k), k);
    _imputation = new QComboBox(this);
    _imputation->setObjectName(QStringLiteral("cbImputation"));
    _imputation->addItem(QStringLiteral("All %1 imputations pooled").arg(_data->imputations()), 0);
    for (int m = 1; m <= _data->imputations(); ++m)
        _imputation->addItem(QStringLiteral("Imputation %1").arg(m), m);
    form->addRow(QStringLiteral("Incomplete variable:"), _variable);
    form->addRow(QStringLiteral("Imputed values of:"), _imputation);
    layout->addLayout(form);
    _summary = new QLabel(this);
    layout->addWidget(_summary);
    _chart = new WImputationChart(this);
    layout->addWidget(_chart, 1);
    // Connected only once the label and chart exist: filling a box changes its current index, and
    // redraw would then use null pointers.
    connect(_variable, &QComboBox::currentIndexChanged, this, &VImputationView::redraw);
    connect(_imputation, &QComboBox::currentIndexChanged, this, &VImputationView::redraw);
    // redraw returns at once in this case, so the message stays.
    if (_variable->count() == 0)
        _summary->setText(QStringLiteral("The data have no missing values: nothing was imputed."));
    redraw();
}

void VImputationView::redraw()
{
    if (_variable->count() == 0)
        return;
    const int k = _variable->currentData().toInt();
    const int m = _imputation->currentData().toInt();
    const QString name = _data->names.value(k);
    const bool categorical = _description.ordinal.contains(name, Qt::CaseInsensitive)
                             || _description.nominal.contains(name, Qt::CaseInsensitive);
    std::vector<double> observed = _data->observedValues(k), imputed = _data->imputedValues(k, m);
    auto meanOf = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v)
            s += x;
        return v.empty() ? 0.0 : s / double(v.size());
    };
    // Must come before setValues, since the moves there leave both vectors empty.
    _summary->setText(QStringLiteral("%1: %2 observed values (mean %3), %4 imputed (mean %5).")
                          .arg(name)
                          .arg(observed.size())
                          .arg(meanOf(observed), 0, 'g', 5)
                          .arg(imputed.size())
                          .arg(meanOf(imputed), 0, 'g', 5));
    _chart->setValues(name, std::move(observed), std::move(imputed), categorical, _labels.value(name));
}

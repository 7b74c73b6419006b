/*
 * Turns one run's summary rows into a sortable table with a verdict line above it and test lines
 * below. The model holds the rows in the order given, and a sorting proxy sits between it and the
 * view, so a view row must be mapped back before it can index the rows. A row chosen in the view
 * leaves as a signal carrying its parameter number, while a plot change made elsewhere comes in
 * through markParameter(), which raises a flag to keep that signal quiet. Copy and export both
 * take the rows in the order on screen.
 */
#include "summarytable.h"

#include "csettings.h"
#include "dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Marked cells: a pale red on a light palette, a dark red on a dark one.
QColor markColour(const QWidget* w)
{
    // Without a widget the application's palette decides. The model has none and passes null, so
    // its cells follow the application's colours.
    const bool light = w ? w->palette().color(QPalette::Window).lightnessF() > 0.5
                         : QApplication::palette().color(QPalette::Window).lightnessF() > 0.5;
    return light ? QColor(0xf8, 0xd0, 0xd0) : QColor(0x70, 0x20, 0x20);
}

// The raw number behind a value column, used for sorting. Number and Title have none and would get
// 0.0, so data() answers those two before it calls this.
double valueOf(const RunSummary::Row& r, int column)
{
    switch (column) {
    case MRunSummary::Median: return r.median;
    case MRunSummary::Sd: return r.sd;
    case MRunSummary::Lower: return r.lower;
    case MRunSummary::Upper: return r.upper;
    case MRunSummary::Psr: return r.psr;
    case MRunSummary::Ess: return r.ess;
    default: return 0.0;
    }
}

} // namespace

MRunSummary::MRunSummary(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void MRunSummary::setRows(const QList<RunSummary::Row>& rows)
{
    // The reset makes attached views drop their indexes and selection. The shown parameter goes
    // back to 0 with it, so a mark from the old rows cannot land on a new row with the same
    // number; the caller marks again if needed.
    beginResetModel();
    _rows = rows;
    _shown = 0;
    endResetModel();
}

// Gives a row of _rows, not of the sorted view, or -1 when no row has the number. Numbers of 0 or
// less match nothing, because 0 also stands for a row whose number is unknown.
int MRunSummary::rowOf(int number) const
{
    for (int i = 0; number > 0 && i < _rows.size(); ++i)
        if (_rows.at(i).number == number)
            return i;
    return -1;
}

void MRunSummary::setShown(int number)
{
    if (number == _shown)
        return;
    // Looked up before _shown changes, since the row losing its mark has to be repainted as well
    // as the one gaining it.
    const int before = rowOf(_shown);
    _shown = number;
    // The full width is announced because the mark is more than the pointer in the first column:
    // FontRole makes each cell of the row bold. A -1 from rowOf() is skipped.
    for (const int row : {before, rowOf(number)})
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

int MRunSummary::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

int MRunSummary::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MRunSummary::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return QVariant();
    const RunSummary::Row& r = _rows.at(index.row());
    const int c = index.column();
    // True only for the cell that is over or under its limit. The background below colours the
    // complete row, so bold type is what singles out the cause.
    const bool marked = (c == Psr && r.psrTooHigh()) || (c == Ess && r.essTooLow());
    switch (role) {
    case Qt::DisplayRole:
        if (c == Number) {
            if (r.number <= 0)
                return QString();
            // The row of the plot on show carries a pointer before its number.
            return r.number == _shown ? QVariant(QStringLiteral("\u25b6 %1").arg(r.number)) : QVariant(r.number);
        }
        if (c == Title)
            return r.title;
        // The texts hold the six values only, so the column is shifted by Median: Psr is column 6
        // and Median 2, which reads text 4. value() gives an empty string where a row has fewer
        // texts.
        return r.texts.value(c - Median);
    // Returns numbers instead of the displayed text, which would put "10" before "9" and includes
    // the pointer on the shown row.
    case SortRole: {
        if (c == Number)
            return r.number;
        if (c == Title)
            return r.title;
        // A value the engine could not give sorts below every number.
        const double v = valueOf(r, c);
        // NaN compares false with everything, itself included, so leaving it in would give the
        // sort no consistent order.
        return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v;
    }
    case Qt::TextAlignmentRole:
        return c == Title ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        if (r.needsMore())
            return markColour(nullptr);
        return QVariant();
    case Qt::FontRole:
        // The test for a positive number matters: with no plot on show _shown is 0, and rows of
        // unknown number would otherwise all turn bold.
        if (marked || (r.number > 0 && r.number == _shown)) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return QVariant();
    case Qt::ToolTipRole:
        if (c == Psr && r.psrTooHigh())
            return QStringLiteral("PSR above %1: the chains do not agree yet").arg(RunSummary::kMaxPsr);
        if (c == Ess && r.essTooLow())
            return QStringLiteral("Fewer than %1 effective draws").arg(RunSummary::kMinEss);
        if (c == Title)
            return r.title;
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant MRunSummary::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Indexed by column, so the order must follow the Column enum.
    static const char* const names[] = {"#", "Parameter", "Median", "SD", "2.5%", "97.5%", "PSR", "ESS"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

WSummaryTable::WSummaryTable(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("summaryPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    _verdict = new QLabel(this);
    _verdict->setObjectName(QStringLiteral("lblVerdict"));
    _verdict->setWordWrap(true);
    _verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(_verdict, 1);
    _copy = new QToolButton(this);
    _copy->setObjectName(QStringLiteral("tb_copy_summary"));
    _copy->setText(QStringLiteral("Copy"));
    _copy->setToolTip(QStringLiteral("Copy the table as tab-separated text"));
    _export = new QToolButton(this);
    _export->setObjectName(QStringLiteral("tb_export_summary"));
    _export->setText(QStringLiteral("Export CSV..."));
    _export->setToolTip(QStringLiteral("Save the table as a CSV file"));
    _close = new QToolButton(this);
    _close->setObjectName(QStringLiteral("tb_close_summary"));
    _close->setText(QStringLiteral("Hide"));
    _close->setToolTip(QStringLiteral("Hide the summary until the next run"));
    top->addWidget(_copy);
    top->addWidget(_export);
    top->addWidget(_close);
    layout->addLayout(top);

    _model = new MRunSummary(this);
    _sorted = new QSortFilterProxyModel(this);
    _sorted->setSourceModel(_model);
    // Without this the proxy would compare the display texts.
    _sorted->setSortRole(MRunSummary::SortRole);
    _view = new QTableView(this);
    _view->setObjectName(QStringLiteral("tv_summary"));
    // Must come before the selection model is connected below: setModel() gives the view a new
    // selection model, and a connection to the earlier one would never fire.
    _view->setModel(_sorted);
    _view->setSortingEnabled(true);
    _view->sortByColumn(MRunSummary::Number, Qt::AscendingOrder);
    _view->setSelectionBehavior(QAbstractItemView::SelectRows);
    _view->setSelectionMode(QAbstractItemView::SingleSelection);
    _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _view->verticalHeader()->hide();
    _view->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    _view->horizontalHeader()->setSectionResizeMode(MRunSummary::Title, QHeaderView::Stretch);
    layout->addWidget(_view, 1);
    _tests = new QLabel(this);
    _tests->setObjectName(QStringLiteral("lblTests"));
    _tests->setWordWrap(true);
    _tests->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _tests->hide();
    layout->addWidget(_tests);

    connect(_copy, &QToolButton::clicked, this, &WSummaryTable::on_copy);
    connect(_export, &QToolButton::clicked, this, &WSummaryTable::on_export);
    connect(_close, &QToolButton::clicked, this, &QWidget::hide);
    // Limited to the table having the focus itself, so the copy key still copies selected text in
    // the verdict and test labels.
    auto* copyKey = new QShortcut(QKeySequence::Copy, _view, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copyKey, &QShortcut::activated, this, &WSummaryTable::on_copy);
    connect(_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                // Rows made current by markParameter() stop here. Otherwise showing a plot would
                // mark its row, and the mark would ask for the plot again.
                if (!current.isValid() || _marking)
                    return;
                // The view's row is a sorted position. With the table sorted by ESS, view row 0
                // may be row 7 of the model, and only the latter finds the right number.
                const QModelIndex source = _sorted->mapToSource(current);
                const int number = _model->rows().value(source.row()).number;
                if (number > 0)
                    emit do_showParameter(number);
            });
    // Sets the empty state, and comes last because it touches the model, the labels and the
    // buttons made above.
    clear();
}

void WSummaryTable::setSummary(const RunSummary& summary)
{
    // This also drops the selection and the shown mark, so markParameter() has to be called again
    // after a new summary.
    _model->setRows(summary.rows());
    _verdict->setText(summary.verdict());
    _tests->setText(summary.tests().join(QLatin1Char('\n')));
    _tests->setVisible(!summary.tests().isEmpty());
    const bool bad = !summary.needingMore().isEmpty();
    _verdict->setStyleSheet(bad ? QStringLiteral("font-weight: bold;") : QString());
    _copy->setEnabled(!summary.isEmpty());
    _export->setEnabled(!summary.isEmpty());
}

void WSummaryTable::clear()
{
    _model->setRows({});
    _verdict->setText(QStringLiteral("Summary"));
    _tests->clear();
    _tests->hide();
    _verdict->setStyleSheet(QString());
    _copy->setEnabled(false);
    _export->setEnabled(false);
}

// Walks the proxy from top to bottom and maps each position back to the model, so the result
// follows the sorting the user chose. The rows are copies and outlive a later setSummary().
QList<RunSummary::Row> WSummaryTable::shownRows() const
{
    QList<RunSummary::Row> rows;
    for (int i = 0; i < _sorted->rowCount(); ++i)
        rows.append(_model->rows().at(_sorted->mapToSource(_sorted->index(i, 0)).row()));
    return rows;
}

void WSummaryTable::markParameter(int number)
{
    _model->setShown(number);
    int source = -1;
    for (int i = 0; number > 0 && i < _model->rows().size(); ++i)
        if (_model->rows().at(i).number == number)
            source = i;
    // The selection model signals while setCurrentIndex() runs, so the flag has to be up before
    // the call and can come down straight after it.
    _marking = true;
    if (source < 0) {
        _view->selectionModel()->clearSelection();
    } else {
        // The model's row becomes a view position here, the reverse of the mapping in the
        // selection handler.
        const QModelIndex shown = _sorted->mapFromSource(_model->index(source, 0));
        _view->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        _view->scrollTo(shown);
    }
    _marking = false;
}

QString WSummaryTable::verdict() const
{
    return _verdict->text();
}

void WSummaryTable::on_copy()
{
    // The disabled button does not cover this case: the copy key calls this slot too, even with an
    // empty table.
    if (isEmpty())
        return;
    QApplication::clipboard()->setText(RunSummary::text(shownRows(), RunSummary::Format::TabSeparated));
}

void WSummaryTable::on_export()
{
    if (isEmpty())
        return;
    // The rows asked about: a run that ends while the dialog is open replaces the table.
    const QList<RunSummary::Row> rows = shownRows();
    // The pane may be destroyed while the dialog is open, and this pointer then becomes null. The
    // code after the dialog works on local variables only, so keep member access out of it.
    const QPointer<QLabel> verdict = _verdict;
    const QString name = Dialogs::getSaveFileName(this, QStringLiteral("Export Summary"),
                                                  Controllers::SettingsController.lastSaveFolder()
                                                      + QStringLiteral("/summary.csv"),
                                                  QStringLiteral("CSV files (*.csv)"));
    // No name means nothing was chosen, and no file is touched.
    if (name.isEmpty())
        return;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        if (verdict)
            verdict->setText(QStringLiteral("Could not write %1: %2").arg(name, file.errorString()));
        return;
    }
    // Declared after the file so that it is destroyed first: its destructor flushes the buffered
    // text while the file is still open.
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << RunSummary::text(rows, RunSummary::Format::Csv);
}

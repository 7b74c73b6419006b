/*
 * Reads and summarises a data file on a worker thread and shows the result in a dialog. The worker
 * hands progress and its answer to the GUI thread through queued calls, which end in showSummary
 * or showFailure and then in did_load. showSummary keeps the shared summary and passes it to the
 * cell model and the pattern chart, and fills the variables table from it. Selecting a row in that
 * table sends the distribution chart a plain pointer into the same summary, so the dialog must
 * hold the summary as long as the chart may paint it. The imputation box drives the cell model by
 * its index.
 */
#include "vdataview.h"

#include "imputations.h"

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <QTableView>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>

namespace {

// Atomic because the constructor raises it and the worker thread lowers it.
std::atomic<int> g_readers{0};

// The caption of the pattern chart calls these two blue and red, so a change of colour needs a
// change of that text.
const QColor ObservedColour(0x4a, 0x7a, 0xb5);
const QColor MissingColour(0xd9, 0x53, 0x4f);

QString number(double v)
{
    return QString::number(v, 'g', 5);
}

// Joins the counts in the order of the category values, as in "1 low: 12 · 2 high: 30"; a category
// without a label gives just "1: 12".
QString categoryText(const VariableSummary& v)
{
    QStringList parts;
    for (auto it = v.counts.cbegin(); it != v.counts.cend(); ++it) {
        const QString label = v.labels.value(it.key());
        parts << (label.isEmpty() ? QStringLiteral("%1: %2").arg(number(it.key())).arg(it.value())
                                  : QStringLiteral("%1 %2: %3").arg(number(it.key()), label).arg(it.value()));
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace

MDataCells::MDataCells(QObject* parent)
    : QAbstractTableModel(parent)
{
}

// Both pointers change inside one model reset, as the row and column counts follow from the
// summary. _shown returns to 0 because the old number may not exist in the new imputations.
void MDataCells::setData(std::shared_ptr<const DataSummary> summary, std::shared_ptr<const ImputationData> imputations)
{
    beginResetModel();
    _summary = std::move(summary);
    _imputations = std::move(imputations);
    _shown = 0;
    endResetModel();
}

// A number out of range, or any number without imputations, falls back to 0. So a nonzero _shown
// implies that _imputations is set, which isImputed and data rely on.
void MDataCells::showImputation(int m)
{
    _shown = _imputations && m >= 0 && m <= _imputations->imputations() ? m : 0;
    // An empty model has no last cell to name, hence the check. Otherwise the whole table is
    // announced as changed, since imputed cells can lie in any column.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// True only when the cell is missing in the data and the shown imputation has a value for it. An
// observed cell is never reported as imputed, even if the imputation holds a number there.
bool MDataCells::isImputed(const QModelIndex& index) const
{
    if (!_summary || _shown == 0 || !index.isValid())
        return false;
    const std::size_t k = std::size_t(index.column()), r = std::size_t(index.row());
    if (!std::isnan(_summary->cells[k][r]))
        return false;
    // Imputations count from 1 in the interface but from 0 in the vector: _shown 3 reads
    // imputed[2], then variable k, then row r. The size checks below let a shorter imputation
    // leave its cells missing.
    const auto& imp = _imputations->imputed[std::size_t(_shown - 1)];
    return k < imp.size() && r < imp[k].size() && !std::isnan(imp[k][r]);
}

int MDataCells::rowCount(const QModelIndex& parent) const
{
    // A valid parent has no rows, as a flat table model must answer; before setData there are none
    // at all.
    return parent.isValid() || !_summary ? 0 : int(_summary->rows);
}

int MDataCells::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !_summary ? 0 : int(_summary->cells.size());
}

QVariant MDataCells::data(const QModelIndex& index, int role) const
{
    if (!_summary || !index.isValid())
        return {};
    const std::size_t k = std::size_t(index.column()), r = std::size_t(index.row());
    const double v = _summary->cells[k][r];
    // Worked out before the switch because the display branch indexes the imputation without
    // checks of its own; isImputed has made them.
    const bool imputed = isImputed(index);
    switch (role) {
    case Qt::DisplayRole:
        if (imputed)
            return QString::number(_imputations->imputed[std::size_t(_shown - 1)][k][r], 'g', 6);
        return std::isnan(v) ? QVariant() : QVariant(QString::number(v, 'g', 8));
    case Qt::BackgroundRole:
        if (imputed)
            return QColor(0xf6, 0xd0, 0xce);
        // Grey marks cells still missing, so they differ from the reddish imputed ones.
        return std::isnan(v) ? QVariant(QColor(0xee, 0xee, 0xee)) : QVariant();
    case Qt::ForegroundRole:
        return imputed ? QVariant(QColor(0xa0, 0x20, 0x20)) : QVariant();
    case Qt::ToolTipRole:
        if (imputed)
            return QStringLiteral("Missing in the data; imputation %1 put this value here.").arg(_shown);
        return std::isnan(v) ? QVariant(QStringLiteral("Missing")) : QVariant();
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant MDataCells::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !_summary)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    // The column count comes from cells, not from variables, so a column without a description
    // gets an empty title.
    return section < int(_summary->variables.size()) ? _summary->variables[std::size_t(section)].name : QString();
}

WPatternChart::WPatternChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wPatternChart"));
    setMinimumHeight(120);
}

void WPatternChart::setSummary(std::shared_ptr<const DataSummary> summary)
{
    _summary = std::move(summary);
    // The size hint depends on the summary, so the layout must ask for it again; update alone
    // would only repaint.
    updateGeometry();
    update();
}

// Follows the number of variables and of drawn patterns: 20 variables and 10 patterns give 530 by
// 250. The width does not drop below 400.
QSize WPatternChart::sizeHint() const
{
    const int patterns = _summary ? int(std::min<std::size_t>(_summary->patterns.size(), MaxPatterns)) : 4;
    const int vars = _summary ? int(_summary->variables.size()) : 5;
    return {std::max(400, 90 + vars * 22), 70 + patterns * 18};
}

void WPatternChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    if (!_summary || _summary->variables.empty())
        return;
    const int vars = int(_summary->variables.size());
    // Takes the leading patterns without sorting them, so the caption's "most frequent" rests on
    // the order in the summary.
    const int shown = int(std::min<std::size_t>(_summary->patterns.size(), MaxPatterns));
    const QFontMetrics fm(font());
    // Leaves two and a half text lines for the turned names. With a font 16 pixels high, top is 48
    // and names are cut at 48 pixels, whose baseline rises about 42 at 60 degrees.
    const int top = 8 + fm.height() * 5 / 2;
    const int countWidth = fm.horizontalAdvance(QStringLiteral("rows 0000000")) + 8;
    // Cells share the space left beside the row counts, held between 6 and 28 pixels. A width of
    // 420, a count column of 84 and 20 variables give (420 - 84 - 16) / 20 = 16.
    const int cellW = std::max(6, std::min(28, (width() - countWidth - 16) / vars));
    const int cellH = std::max(6, std::min(18, (height() - top - 24) / std::max(1, shown)));
    const int left = 8;
    // Variable names, turned, above their columns.
    for (int k = 0; k < vars; ++k) {
        p.save();
        p.translate(left + k * cellW + cellW / 2 + fm.ascent() / 2, top - 4);
        p.rotate(-60);
        p.drawText(0, 0, fm.elidedText(_summary->variables[std::size_t(k)].name, Qt::ElideRight, fm.height() * 3));
        p.restore();
    }
    for (int i = 0; i < shown; ++i) {
        const MissingPattern& m = _summary->patterns[std::size_t(i)];
        for (int k = 0; k < vars; ++k) {
            // The missing pixel in width and height leaves a thin line between neighbouring cells.
            const QRect cell(left + k * cellW, top + i * cellH, cellW - 1, cellH - 1);
            p.fillRect(cell, m.observed[std::size_t(k)] ? ObservedColour : MissingColour);
        }
        p.drawText(QRect(left + vars * cellW + 8, top + i * cellH, countWidth, cellH), Qt::AlignVCenter,
                   QString::number(m.rows));
    }
    const int rest = int(_summary->patterns.size()) - shown;
    p.drawText(QRect(left, top + shown * cellH + 4, width() - left, fm.height()), Qt::AlignLeft,
               rest > 0 ? QStringLiteral("%1 patterns; the %2 most frequent shown (blue observed, red missing).")
                              .arg(_summary->patterns.size())
                              .arg(shown)
                        : QStringLiteral("%1 patterns (blue observed, red missing).").arg(_summary->patterns.size()));
}

WDistribution::WDistribution(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wDistribution"));
    setMinimumSize(240, 160);
}

// Keeps the pointer without owning it; the variable must stay alive until another call replaces
// it. Null empties the chart.
void WDistribution::setVariable(const VariableSummary* variable)
{
    _variable = variable;
    update();
}

// Reduces both kinds of variable to one list of heights, then draws them alike. Only categories
// fill names, in step with heights; a histogram has its range in the title instead.
void WDistribution::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    if (!_variable || _variable->observed == 0)
        return;
    const VariableSummary& v = *_variable;
    QStringList names;
    std::vector<qint64> heights;
    if (v.categorical) {
        for (auto it = v.counts.cbegin(); it != v.counts.cend(); ++it) {
            const QString label = v.labels.value(it.key());
            names << (label.isEmpty() ? number(it.key()) : label);
            heights.push_back(it.value());
        }
    } else {
        heights = v.histogram;
    }
    if (heights.empty())
        return;
    const QFontMetrics fm(font());
    // The bottom margin holds two text lines for category labels, one for a histogram; the left
    // margin holds the highest count.
    const QRect area = rect().adjusted(30, fm.height() + 8, -10, -(fm.height() * (v.categorical ? 2 : 1) + 8));
    const qint64 most = *std::max_element(heights.begin(), heights.end());
    const double barW = double(area.width()) / double(heights.size());
    p.drawText(QRect(0, 2, width(), fm.height()), Qt::AlignHCenter,
               v.categorical ? QStringLiteral("%1: observed categories").arg(v.name)
                             : QStringLiteral("%1: %2 to %3").arg(v.name, number(v.min), number(v.max)));
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // The tallest bar fills the area and the others scale to it: with a height of 200 and a
        // largest count of 50, a count of 20 gives 80 pixels.
        const int h = most > 0 ? int(double(area.height()) * double(heights[i]) / double(most)) : 0;
        const QRectF bar(area.left() + barW * double(i) + 1, area.bottom() - h, std::max(1.0, barW - 2), h);
        p.fillRect(bar, ObservedColour);
        // A label may wrap onto two lines, so it is cut at twice the bar's width.
        if (v.categorical)
            p.drawText(QRectF(area.left() + barW * double(i), area.bottom() + 4, barW, fm.height() * 2),
                       Qt::AlignHCenter | Qt::TextWordWrap, fm.elidedText(names.value(int(i)), Qt::ElideRight, int(barW * 2)));
    }
    p.drawLine(area.bottomLeft(), area.bottomRight());
    p.drawText(QRect(0, area.top(), 28, fm.height()), Qt::AlignRight, QString::number(most));
}

VDataView::VDataView(const DataDescription& description, QWidget* parent, const QString& imputationsSyntax,
                     const QString& folder)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("VDataView"));
    setWindowTitle(QStringLiteral("Data View: %1").arg(QFileInfo(description.dataPath).fileName()));
    resize(1100, 760);
    auto* layout = new QVBoxLayout(this);
    _status = new QLabel(QStringLiteral("Reading %1...").arg(QDir::toNativeSeparators(description.dataPath)), this);
    _status->setObjectName(QStringLiteral("lblDataStatus"));
    _status->setWordWrap(true);
    layout->addWidget(_status);
    _progress = new QProgressBar(this);
    _progress->setRange(0, 100);
    layout->addWidget(_progress);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    auto* tabs = new QTabWidget(splitter);
    _table = new QTableWidget(0, 8, tabs);
    tabs->addTab(_table, QStringLiteral("Variables"));
    auto* cellPage = new QWidget(tabs);
    auto* cellLayout = new QVBoxLayout(cellPage);
    _imputation = new QComboBox(cellPage);
    _imputation->setObjectName(QStringLiteral("cbCellsImputation"));
    _imputation->addItem(QStringLiteral("Missing cells empty"));
    _imputation->setEnabled(false);
    cellLayout->addWidget(_imputation);
    _cellView = new QTableView(cellPage);
    _cellView->setObjectName(QStringLiteral("tvDataCells"));
    _cells = new MDataCells(this);
    _cellView->setModel(_cells);
    cellLayout->addWidget(_cellView);
    tabs->addTab(cellPage, QStringLiteral("Cells"));
    // The box's index is the imputation number itself: item 0 is "Missing cells empty" and item m
    // is imputation m. Items must keep that order.
    connect(_imputation, &QComboBox::currentIndexChanged, _cells, &MDataCells::showImputation);
    _table->setObjectName(QStringLiteral("twDataVariables"));
    _table->setHorizontalHeaderLabels({QStringLiteral("Variable"), QStringLiteral("Kind"), QStringLiteral("Level"),
                                       QStringLiteral("n"), QStringLiteral("% missing"), QStringLiteral("Mean"),
                                       QStringLiteral("SD"), QStringLiteral("Categories")});
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setSelectionMode(QAbstractItemView::SingleSelection);
    _table->verticalHeader()->hide();
    _table->horizontalHeader()->setStretchLastSection(true);
    auto* lower = new QSplitter(Qt::Horizontal, splitter);
    auto* scroll = new QScrollArea(lower);
    // Made without a parent because the scroll area takes ownership in setWidget.
    _patterns = new WPatternChart;
    scroll->setWidget(_patterns);
    scroll->setWidgetResizable(true);
    _distribution = new WDistribution(lower);
    layout->addWidget(splitter, 1);
    // Also runs when showSummary selects the first row. With no summary or no current row, the
    // chart gets null and goes blank.
    connect(_table, &QTableWidget::currentCellChanged, this, [this](int row) {
        _distribution->setVariable(_summary && row >= 0 && std::size_t(row) < _summary->variables.size()
                                       ? &_summary->variables[std::size_t(row)]
                                       : nullptr);
    });

    // The worker owns copies of what it needs; its answers reach this window through
    // queued calls, dropped when the window has gone meanwhile.
    QPointer<VDataView> self(this);
    // Raised before the thread starts, so a started worker is counted from its beginning.
    ++g_readers;
    // The worker only passes the QPointer along; it is tested and used in calls that run on the
    // GUI thread, where the window is destroyed too, so the window cannot vanish between test and
    // use. qApp is the receiver because the window may already be gone when the call is posted.
    QThread* worker = QThread::create([self, description, imputationsSyntax, folder] {
        auto summary = std::make_shared<DataSummary>();
        std::shared_ptr<ImputationData> imputations;
        QString error;
        const bool ok = DataSummaries::summarise(description, *summary, error, [self](int percent) {
            QMetaObject::invokeMethod(qApp, [self, percent] {
                if (self)
                    self->_progress->setValue(percent);
            });
        });
        // Saved imputations fill the missing cells when they can be read; without them the
        // cells stay empty.
        SavedImputations saved;
        // A failure here is not reported: the summary is still shown, and the null pointer keeps
        // the imputation box disabled.
        if (ok && SavedImputations::fromSyntax(imputationsSyntax, folder, saved)) {
            imputations = std::make_shared<ImputationData>();
            QString ignored;
            if (!ImputationData::read(description, saved, *imputations, ignored))
                imputations.reset();
        }
        QMetaObject::invokeMethod(qApp, [self, ok, summary, imputations, error] {
            if (!self)
                return;
            if (ok)
                self->showSummary(summary, imputations);
            else
                self->showFailure(error);
        });
        // Lowered after the answer is posted, so a count of zero means the answers are queued,
        // though not necessarily shown yet.
        --g_readers;
    });
    // The thread has no parent, so closing the window does not destroy it while it runs; it
    // deletes itself once finished.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::LowPriority);
}

VDataView::~VDataView() = default;

int VDataView::runningReaders()
{
    return g_readers;
}

// Runs on the GUI thread after a successful reading. _summary must be set before the first row is
// selected, because the selection handler looks the variable up there.
void VDataView::showSummary(std::shared_ptr<const DataSummary> summary,
                            std::shared_ptr<const ImputationData> imputations)
{
    _summary = std::move(summary);
    _cells->setData(_summary, imputations);
    if (imputations) {
        // Items are added in rising order after the one for empty cells, which keeps index and
        // imputation number equal.
        for (int m = 1; m <= imputations->imputations(); ++m)
            _imputation->addItem(QStringLiteral("Missing cells from imputation %1").arg(m));
        _imputation->setEnabled(true);
    }
    _progress->hide();
    // Levels are listed only if some variable is a cluster identifier, and not for the identifiers
    // themselves.
    const bool levels = std::any_of(_summary->variables.begin(), _summary->variables.end(),
                                    [](const VariableSummary& v) { return v.kind == u"cluster identifier"; });
    _status->setText(QStringLiteral("%1 rows, %2 variables, %3 missing-data patterns.")
                         .arg(_summary->rows)
                         .arg(_summary->variables.size())
                         .arg(_summary->patterns.size()));
    _table->setRowCount(int(_summary->variables.size()));
    for (std::size_t k = 0; k < _summary->variables.size(); ++k) {
        const VariableSummary& v = _summary->variables[k];
        // 30 missing of 400 rows give 7.5; no rows give 0 instead of a division by zero.
        const double share = _summary->rows ? 100.0 * double(v.missing) / double(_summary->rows) : 0;
        // The order must match the eight header labels set in the constructor. Mean and SD stay
        // blank for categories and for variables with nothing observed.
        const QStringList cells{v.name,
                                v.kind,
                                levels && v.kind != u"cluster identifier" ? QString::number(v.level) : QString(),
                                QString::number(v.observed),
                                QString::number(share, 'f', 1),
                                v.categorical || v.observed == 0 ? QString() : number(v.mean),
                                v.categorical || v.observed == 0 ? QString() : number(v.sd),
                                v.categorical ? categoryText(v) : QString()};
        for (int c = 0; c < cells.size(); ++c)
            _table->setItem(int(k), c, new QTableWidgetItem(cells[c]));
    }
    _table->resizeColumnsToContents();
    _patterns->setSummary(_summary);
    // Selecting the first row makes the distribution chart show that variable at once.
    if (!_summary->variables.empty())
        _table->setCurrentCell(0, 0);
    // Comes last, so a receiver finds the table, the charts and the summary filled.
    emit did_load(true);
}

// Leaves _summary null, so isLoaded stays false and the cell model stays empty.
void VDataView::showFailure(const QString& message)
{
    _progress->hide();
    _status->setText(message);
    emit did_load(false);
}

#include "vdataview.h"

#include <QApplication>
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

namespace {

std::atomic<int> g_readers{0};

const QColor ObservedColour(0x4a, 0x7a, 0xb5);
const QColor MissingColour(0xd9, 0x53, 0x4f);

QString number(double v)
{
    return QString::number(v, 'g', 5);
}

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

WPatternChart::WPatternChart(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wPatternChart"));
    setMinimumHeight(120);
}

void WPatternChart::setSummary(std::shared_ptr<const DataSummary> summary)
{
    _summary = std::move(summary);
    updateGeometry();
    update();
}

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
    const int shown = int(std::min<std::size_t>(_summary->patterns.size(), MaxPatterns));
    const QFontMetrics fm(font());
    const int top = 8 + fm.height() * 5 / 2;
    const int countWidth = fm.horizontalAdvance(QStringLiteral("rows 0000000")) + 8;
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

void WDistribution::setVariable(const VariableSummary* variable)
{
    _variable = variable;
    update();
}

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
    const QRect area = rect().adjusted(30, fm.height() + 8, -10, -(fm.height() * (v.categorical ? 2 : 1) + 8));
    const qint64 most = *std::max_element(heights.begin(), heights.end());
    const double barW = double(area.width()) / double(heights.size());
    p.drawText(QRect(0, 2, width(), fm.height()), Qt::AlignHCenter,
               v.categorical ? QStringLiteral("%1: observed categories").arg(v.name)
                             : QStringLiteral("%1: %2 to %3").arg(v.name, number(v.min), number(v.max)));
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const int h = most > 0 ? int(double(area.height()) * double(heights[i]) / double(most)) : 0;
        const QRectF bar(area.left() + barW * double(i) + 1, area.bottom() - h, std::max(1.0, barW - 2), h);
        p.fillRect(bar, ObservedColour);
        if (v.categorical)
            p.drawText(QRectF(area.left() + barW * double(i), area.bottom() + 4, barW, fm.height() * 2),
                       Qt::AlignHCenter | Qt::TextWordWrap, fm.elidedText(names.value(int(i)), Qt::ElideRight, int(barW * 2)));
    }
    p.drawLine(area.bottomLeft(), area.bottomRight());
    p.drawText(QRect(0, area.top(), 28, fm.height()), Qt::AlignRight, QString::number(most));
}

VDataView::VDataView(const DataDescription& description, QWidget* parent)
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
    _table = new QTableWidget(0, 8, splitter);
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
    _patterns = new WPatternChart;
    scroll->setWidget(_patterns);
    scroll->setWidgetResizable(true);
    _distribution = new WDistribution(lower);
    layout->addWidget(splitter, 1);
    connect(_table, &QTableWidget::currentCellChanged, this, [this](int row) {
        _distribution->setVariable(_summary && row >= 0 && std::size_t(row) < _summary->variables.size()
                                       ? &_summary->variables[std::size_t(row)]
                                       : nullptr);
    });

    // The worker owns copies of what it needs; its answers reach this window through
    // queued calls, dropped when the window has gone meanwhile.
    QPointer<VDataView> self(this);
    ++g_readers;
    QThread* worker = QThread::create([self, description] {
        auto summary = std::make_shared<DataSummary>();
        QString error;
        const bool ok = DataSummaries::summarise(description, *summary, error, [self](int percent) {
            QMetaObject::invokeMethod(qApp, [self, percent] {
                if (self)
                    self->_progress->setValue(percent);
            });
        });
        QMetaObject::invokeMethod(qApp, [self, ok, summary, error] {
            if (!self)
                return;
            if (ok)
                self->showSummary(summary);
            else
                self->showFailure(error);
        });
        --g_readers;
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::LowPriority);
}

VDataView::~VDataView() = default;

int VDataView::runningReaders()
{
    return g_readers;
}

void VDataView::showSummary(std::shared_ptr<const DataSummary> summary)
{
    _summary = std::move(summary);
    _progress->hide();
    const bool levels = std::any_of(_summary->variables.begin(), _summary->variables.end(),
                                    [](const VariableSummary& v) { return v.kind == u"cluster identifier"; });
    _status->setText(QStringLiteral("%1 rows, %2 variables, %3 missing-data patterns.")
                         .arg(_summary->rows)
                         .arg(_summary->variables.size())
                         .arg(_summary->patterns.size()));
    _table->setRowCount(int(_summary->variables.size()));
    for (std::size_t k = 0; k < _summary->variables.size(); ++k) {
        const VariableSummary& v = _summary->variables[k];
        const double share = _summary->rows ? 100.0 * double(v.missing) / double(_summary->rows) : 0;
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
    if (!_summary->variables.empty())
        _table->setCurrentCell(0, 0);
    emit did_load(true);
}

void VDataView::showFailure(const QString& message)
{
    _progress->hide();
    _status->setText(message);
    emit did_load(false);
}

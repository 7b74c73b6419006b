/*
 * Turns timer ticks into gnuplot runs, one at a time. tick() checks whether the first chain's file
 * or the chosen parameter has changed, picks up the titles and burn-in once they can be had, and
 * passes the text from script() to gnuplot on its command line. When the process ends, the handler
 * connected in the constructor counts the picture and announces it, and that count decides which
 * of the two files the next picture goes to.
 */
#include "liveplot.h"

#include "graphingengine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>

LivePlot::LivePlot(QObject* parent, const QString& runFolder, int parameter, int width, int height)
    : QObject(parent)
    , _live(QDir(runFolder).filePath(QStringLiteral("live")))
    , _parameter(std::max(1, parameter))
    , _width(width)
    , _height(height)
    , _timer(new QTimer(this))
    , _process(new QProcess(this))
{
    QDir(runFolder).mkpath(QStringLiteral("liveplots"));
    connect(_timer, &QTimer::timeout, this, &LivePlot::tick);
    // A run counts only if gnuplot exits with 0 and leaves a file that is not empty. After a
    // failed run _redraws is unchanged, so the next run writes to the same file again and not over
    // the picture on show.
    connect(_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (code == 0 && status == QProcess::NormalExit && QFileInfo(_drawing).size() > 0) {
            ++_redraws;
            emit did_draw(_drawing, _lastParameter);
        }
    });
}

LivePlot::~LivePlot()
{
    // Killing the process makes it emit finished, which would run the handler while this object is
    // being destroyed, so the connection goes first.
    _process->disconnect(this);
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(3000);
    }
}

void LivePlot::start(int intervalMs)
{
    _timer->start(intervalMs);
}

QString LivePlot::script(int chains, int rows, const QString& output) const
{
    const int k = std::clamp(_parameter, 1, std::max(1, int(_titles.size())));
    // Rounded up, so that a chain of this many rows stays within kMaxPoints: 2500 rows give (2500
    // + 999) / 1000 = 3, every third row, 834 points.
    const int every = std::max(1, (rows + kMaxPoints - 1) / kMaxPoints);
    const QString base = GraphingEngine::gnuplotString(QDir(_live).filePath(QStringLiteral("burn")));
    QString s = QStringLiteral("set datafile separator ','; set encoding utf8; "
                               "set terminal svg size %1,%2 dynamic background rgb 'white'; set output %3; ")
                    .arg(_width)
                    .arg(_height)
                    .arg(GraphingEngine::gnuplotString(output));
    s += QStringLiteral("set title %1 noenhanced; ")
             .arg(GraphingEngine::gnuplotString(_titles.value(k - 1) + QStringLiteral("\n(live: about %1 iterations so far)").arg(rows)));
    s += QStringLiteral("set ylabel 'Estimate'; set xlabel 'Iterations'; set grid; ");
    s += chains < 2 ? QStringLiteral("set key off; ") : QStringLiteral("set key outside right top; ");
    if (_burnIn > 0 && _burnIn < rows)
        s += GraphingEngine::burnInMark(_burnIn);
    const QString range = every > 1 ? QStringLiteral("every %1 ").arg(every) : QString();
    // Column 1 is the iteration, so parameter k is in column k + 1. gnuplot's own dot operator
    // joins the quoted base to the chain number.
    if (chains < 2)
        s += QStringLiteral("plot %1.'1.csv' %2using 1:%3 with lines lw 2 lt -1")
                 .arg(base, range, QString::number(k + 1));
    else
        s += QStringLiteral("plot for [i=1:%1] %2.i.'.csv' %3using 1:%4 with lines lw 1 lt i title 'Chain '.i")
                 .arg(QString::number(chains), base, range, QString::number(k + 1));
    return s;
}

void LivePlot::tick()
{
    if (_process->state() != QProcess::NotRunning)
        return;
    const QString first = QDir(_live).filePath(QStringLiteral("burn1.csv"));
    const QFileInfo info(first);
    if (!info.exists())
        return;
    const qint64 size = info.size();
    if (size == _lastSize && _parameter == _lastParameter)
        return;
    if (_titles.isEmpty())
        _titles = GraphingEngine::readTitles(_live);
    if (_titles.isEmpty())
        return;
    if (_burnIn <= 0 && _burnInSource)
        _burnIn = _burnInSource();
    // Rows from the size and the first line's length: near enough to thin the lines.
    QFile file(first);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 lineBytes = std::max<qint64>(1, file.readLine(1 << 16).size());
    file.close();
    const int rows = int(std::min<qint64>(size / lineBytes, 1 << 30));
    if (rows < 2)
        return;
    int chains = GraphingEngine::chainFiles(QDir(_live).filePath(QStringLiteral("burn")));
    // Noted before the run starts, so that did_draw names the parameter this picture was drawn for
    // even if setParameter() is called meanwhile.
    _lastSize = size;
    _lastParameter = std::clamp(_parameter, 1, int(_titles.size()));
    // Two pictures in turn: the one on show stays whole while the next is drawn.
    const QString dir = QDir(QFileInfo(_live).path()).filePath(QStringLiteral("liveplots"));
    _drawing = QDir(dir).filePath(_redraws % 2 ? QStringLiteral("liveB.svg") : QStringLiteral("liveA.svg"));
    _process->start(GraphingEngine::program(), {QStringLiteral("-e"), script(std::max(1, chains), rows, _drawing)});
}

/*
 * Turns a run's draws, or its conditional effects, into SVG plots by writing a data file per plot
 * and piping commands to gnuplot processes. start() or startConditional() fills the queue through
 * begin(); a zero-interval timer then prepares one plot per event loop turn, and feed() hands
 * prepared plots to the background processes, while drawFirst() routes a wish to a process of its
 * own. Reports on gnuplot's output pass through readReports() to plotDone(), which ends the
 * generation after the last plot. Plot numbers count from 1, and once _ended is set no further
 * plot is handed out.
 */
#include "kindplots.h"

#include "conditionaleffects.h"
#include "graphingengine.h"
#include "plotdata.h"
#include "svgrender.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace PlotKinds {

QString name(PlotKind kind)
{
    // The switch has no default, so a compiler that checks enumerations can warn when a kind is
    // added without a case.
    switch (kind) {
    case PlotKind::Trace: return QStringLiteral("Trace");
    case PlotKind::Density: return QStringLiteral("Density");
    case PlotKind::Autocorrelation: return QStringLiteral("Autocorrelation");
    case PlotKind::RunningMean: return QStringLiteral("Running mean");
    case PlotKind::Conditional: return QStringLiteral("Conditional effects");
    }
    return QString();
}

QString plotNoun(PlotKind kind)
{
    return perParameter(kind) ? QStringLiteral("Parameter") : QStringLiteral("Conditional effect");
}

QString folder(PlotKind kind)
{
    switch (kind) {
    case PlotKind::Trace: return QString();
    case PlotKind::Density: return QStringLiteral("density");
    case PlotKind::Autocorrelation: return QStringLiteral("autocorrelation");
    case PlotKind::RunningMean: return QStringLiteral("runningmean");
    case PlotKind::Conditional: return QStringLiteral("conditional");
    }
    return QString();
}

} // namespace PlotKinds

// Turns the settings, which count iterations from 1, into a half-open range of rows from 0. With
// 2000 iterations and 500 of burn-in, the defaults give [500, 2000), while start 101 and stop 300
// give [100, 300). A start of 1 cannot be told from the default, so burn-in is skipped then too.
std::pair<int, int> PlotRange::rows(int iterations) const
{
    int first = start > 1 ? start - 1 : burnIn;
    int last = stop == -1 ? iterations : std::min(stop, iterations);
    // Burn-in past the last iteration drawn: from the first one.
    if (first >= last)
        first = 0;
    // Still empty only when the stop was 0 or another value below 1, or there are no iterations;
    // the first case falls back to the whole run.
    if (first >= last)
        last = iterations;
    return {std::max(0, first), std::max(0, last)};
}

// Asking for 9 of 4 chains gives 4, and asking for 0 gives 1. The inner max keeps the upper bound
// from falling below the lower one, for which std::clamp is undefined.
int PlotRange::chainsOf(int available) const
{
    return chains == -1 ? available : std::clamp(chains, 1, std::max(1, available));
}

namespace {

// Infinities become NaN too: gnuplot reads that word as an undefined point, and the columns stay
// aligned.
void putNumber(QByteArray& out, double v)
{
    out += std::isfinite(v) ? QByteArray::number(v, 'g', 9) : QByteArrayLiteral("NaN");
}

} // namespace

// Builds the table plotCommand() addresses by column number: x comes first, and chain i (from 1)
// is in column i + 1. The parameter counts from 0 here, so prepare() passes k - 1. Trace and
// conditional kinds give an empty text.
QByteArray KindPlots::dataText(PlotKind kind, const PlotData& data, int parameter, const PlotRange& range)
{
    const auto [first, last] = range.rows(data.iterations());
    const int chains = range.chainsOf(data.chains());
    std::vector<std::vector<double>> series;
    for (int c = 0; c < chains; ++c)
        series.push_back(data.values(c, parameter, first, last));

    QByteArray out;
    switch (kind) {
    case PlotKind::Density: {
        out += "# estimate, density of each chain, pooled\n";
        const PlotData::Density d = PlotData::density(series);
        for (std::size_t j = 0; j < d.x.size(); ++j) {
            putNumber(out, d.x[j]);
            for (const auto& curve : d.perSeries) {
                out += ' ';
                putNumber(out, curve[j]);
            }
            out += ' ';
            // The pooled curve comes last, in column chains + 2, which is column 5 with three
            // chains. plotCommand() works out the same number, so the two must change together.
            putNumber(out, d.pooled[j]);
            out += '\n';
        }
        break;
    }
    case PlotKind::Autocorrelation: {
        out += "# lag, autocorrelation of each chain\n";
        std::vector<std::vector<double>> acf;
        std::size_t lags = 0;
        for (const auto& s : series) {
            acf.push_back(PlotData::autocorrelation(s, PlotKinds::kMaxLag));
            lags = std::max(lags, acf.back().size());
        }
        for (std::size_t k = 0; k < lags; ++k) {
            out += QByteArray::number(qulonglong(k));
            for (const auto& r : acf) {
                out += ' ';
                // A chain without this lag gets NaN rather than a blank, which would shift the
                // later chains into the wrong columns.
                putNumber(out, k < r.size() ? r[k] : std::nan(""));
            }
            out += '\n';
        }
        break;
    }
    case PlotKind::RunningMean: {
        out += "# iteration, running mean of each chain\n";
        std::vector<std::vector<double>> means;
        for (const auto& s : series)
            means.push_back(PlotData::runningMean(s));
        const int n = last - first;
        // Rounded up, so that the thinned rows stay within kRunningMeanPoints before the closing
        // row: 4500 draws give (4500 + 1999) / 2000 = 3, and rows 0, 3, ... 4497 are written, 1500
        // of them. The means were taken over the full series first, so thinning drops points
        // without changing their values.
        const int every = std::max(1, (n + PlotKinds::kRunningMeanPoints - 1) / PlotKinds::kRunningMeanPoints);
        auto row = [&](int i) {
            // Means are indexed from the first selected row, iteration numbers from the first row
            // of the data, hence the offset.
            out += QByteArray::number(qlonglong(data.iteration(first + i)));
            for (const auto& m : means) {
                out += ' ';
                putNumber(out, m[std::size_t(i)]);
            }
            out += '\n';
        };
        for (int i = 0; i < n; i += every)
            row(i);
        // Always end on the last draw: the curve ends on the chain's mean.
        if (n > 0 && (n - 1) % every != 0)
            row(n - 1);
        break;
    }
    case PlotKind::Trace:
    case PlotKind::Conditional: break;
    }
    return out;
}

// launch() sends this once when a process starts, so the settings hold for every plot that process
// draws; anything particular to one plot belongs in prepare().
QString KindPlots::header(PlotKind kind, int width, int height)
{
    QString h = QStringLiteral("set encoding utf8; set terminal svg size %1,%2 dynamic background rgb 'white'; "
                               "set grid; set key outside right top; ")
                    .arg(width)
                    .arg(height);
    switch (kind) {
    case PlotKind::Density: h += QStringLiteral("set xlabel 'Estimate'; set ylabel 'Density'; "); break;
    case PlotKind::Autocorrelation:
        // The range reaches half a lag past both ends, from -0.5 to 50.5, so that bars shifted
        // sideways by plotCommand() are not cut off at lags 0 and 50.
        h += QStringLiteral("set xlabel 'Lag'; set ylabel 'Autocorrelation'; set yrange [-1:1]; "
                            "set xrange [-0.5:%1]; set xzeroaxis lt -1; ")
                 .arg(PlotKinds::kMaxLag + 0.5);
        break;
    case PlotKind::RunningMean: h += QStringLiteral("set xlabel 'Iterations'; set ylabel 'Running mean'; "); break;
    // The engine's files of conditional effects are comma-separated.
    // Their keys are long (the boundaries' values): below the plot, which keeps its width.
    case PlotKind::Conditional:
        h += QStringLiteral("set datafile separator ','; set key below; set style circle radius screen 0.006; ");
        break;
    case PlotKind::Trace: break;
    }
    return h;
}

// The chain count must be the one dataText() used for the file, since the columns are picked by
// it.
QString KindPlots::plotCommand(PlotKind kind, const QString& dataPath, int chains)
{
    const QString data = GraphingEngine::gnuplotString(dataPath);
    const QString n = QString::number(chains);
    switch (kind) {
    // With one chain the pooled column, here the third, is drawn alone under the chain's name, as
    // pooling a single chain adds nothing.
    case PlotKind::Density:
        if (chains < 2)
            return QStringLiteral("plot %1 using 1:3 with lines lw 2 lt -1 title 'Chain 1'").arg(data);
        return QStringLiteral("plot for [i=1:%2] %1 using 1:i+1 with lines lw 1 lt i title 'Chain '.i, "
                              "%1 using 1:%3 with lines lw 2.5 lt -1 title 'Pooled'")
            .arg(data, n, QString::number(chains + 2));
    // The bars share 0.8 of a lag, centred on it: four chains stand at -0.3, -0.1, 0.1 and 0.3
    // from the lag. The 2.0 forces a real division, since gnuplot divides integers to an integer.
    case PlotKind::Autocorrelation:
        // Side by side at each lag, so that every chain's bar shows.
        return QStringLiteral("plot for [i=1:%2] %1 using ($1+(i-(%2+1)/2.0)*0.8/%2):i+1 with impulses lw 2 lt i "
                              "title 'Chain '.i")
            .arg(data, n);
    case PlotKind::RunningMean:
        return QStringLiteral("plot for [i=1:%2] %1 using 1:i+1 with lines lw 1.5 lt i title 'Chain '.i")
            .arg(data, n);
    case PlotKind::Trace:
    case PlotKind::Conditional: break;
    }
    return QString();
}

KindPlots::KindPlots(QObject* parent, const QString& runFolder, PlotKind kind)
    : QObject(parent)
    , _kind(kind)
    , _folder(QDir(runFolder).filePath(PlotKinds::folder(kind)))
    , _step(new QTimer(this))
{
    // An interval of 0 fires once per turn of the event loop, which lets the window handle its
    // events between two data files.
    _step->setInterval(0);
    connect(_step, &QTimer::timeout, this, &KindPlots::prepareNext);
    for (int slot = 0; slot < kProcesses; ++slot) {
        auto* process = new QProcess(this);
        _processes[slot] = process;
        // As the trace plots nobody waits for: below the plot the user waits for.
        if (slot != kWanted)
            GraphingEngine::lowerPriority(process, 5);
        connect(process, &QProcess::readyReadStandardOutput, this, [this, slot] { readReports(slot); });
        // What gnuplot says comes back with each plot's report; the rest is not kept.
        connect(process, &QProcess::readyReadStandardError, process, [process] { process->readAllStandardError(); });
        connect(process, &QProcess::finished, this, [this, slot] { processEnded(slot); });
        // Other errors are left alone: a crash is also announced by finished(), while a failed
        // start is not and has to end the generation from here.
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                fail(QStringLiteral("Unable to start the plotting program %1: %2")
                         .arg(QDir::cleanPath(GraphingEngine::program()), process->errorString()));
        });
    }
}

KindPlots::~KindPlots()
{
    for (QProcess* process : _processes) {
        // Cut off first, because waitForFinished() can emit finished(), and processEnded() would
        // then work on an object being destroyed.
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

// Refuses when there are no draws, when the kind is not one this method draws, or while an earlier
// generation is still going. After a true, even a gnuplot that cannot start is told through
// did_finish().
bool KindPlots::start(std::shared_ptr<const PlotData> data, const QStringList& titles, const PlotRange& range,
                      int width, int height, int first, bool background)
{
    if (!data || data->iterations() == 0 || !PlotKinds::perParameter(_kind) || _kind == PlotKind::Trace || !_ended)
        return false;
    QDir().mkpath(_folder);
    // Go to names the plots from the label file beside them.
    const QString labels = QDir(_folder).filePath(QStringLiteral("../labels.dat"));
    // QFile::copy() does not overwrite, so a copy left by an earlier generation has to go first.
    QFile::remove(QDir(_folder).filePath(QStringLiteral("labels.dat")));
    QFile::copy(labels, QDir(_folder).filePath(QStringLiteral("labels.dat")));
    _data = std::move(data);
    _titles = titles;
    _range = range;
    _width = width;
    _height = height;
    // The smaller count decides, so that neither titles nor parameters are indexed past their end.
    return begin(std::min(int(_titles.size()), _data->parameters()), first, background);
}

bool KindPlots::startConditional(const QList<ConditionalEffect>& effects, int width, int height, int first)
{
    if (_kind != PlotKind::Conditional || !_ended)
        return false;
    QDir().mkpath(_folder);
    _effects = effects;
    _width = width;
    _height = height;
    // Go to names the plots from a label file beside them, one line per plot.
    QByteArray labels = "\"outcome\" \"kind\" \"detail\" parameter\n";
    _titles.clear();
    for (int k = 1; k <= _effects.size(); ++k) {
        const ConditionalEffect& e = _effects.at(k - 1);
        _titles << e.title();
        // The last column is the plot number, so the k-th line after the heading belongs to
        // plot<k>.svg.
        labels += QStringLiteral("\"%1\" \"Beta\" \"%2\" %3\n").arg(e.outcome, e.detail()).arg(k).toUtf8();
    }
    QFile file(QDir(_folder).filePath(QStringLiteral("labels.dat")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(labels);
    return begin(int(_effects.size()), first, true);
}

// Resets what one generation keeps and queues its plots: with n = 4 and first = 3 the order is 3,
// 1, 2, 4. A first outside 1 to n is ignored, which leaves 1, 2, 3, 4.
bool KindPlots::begin(int n, int first, bool background)
{
    _commands = QStringList(n, QString());
    _drawn = QList<bool>(n, false);
    _drawnCount = 0;
    _failures.clear();
    _wanted = 0;
    _waiting.clear();
    if (first >= 1 && first <= n)
        _waiting << first;
    for (int k = 1; k <= n; ++k)
        if (k != first)
            _waiting << k;
    // Cleared before launch(), which takes a set flag after starting the process to mean that the
    // start failed.
    _ended = false;
    if (n == 0) {
        // Nothing to draw: over before it began; queued, so that a caller who connects
        // after this call still hears of it.
        _ended = true;
        QMetaObject::invokeMethod(this, [this] { emit did_finish(true, QString()); }, Qt::QueuedConnection);
        return true;
    }
    _background = background;
    // Started ahead of launch(), so that fail() can stop the timer again if gnuplot turns out at
    // once not to start.
    if (_background)
        _step->start();
    // Started now, so that a plot asked for later does not wait for gnuplot to start.
    launch(kWanted);
    return true;
}

void KindPlots::drawOthers()
{
    if (_ended || _background)
        return;
    _background = true;
    _step->start();
}

// Writes plot k's data, then stores its commands. A non-empty entry in _commands marks the plot as
// ready for feed() and makes a second call return at once.
void KindPlots::prepare(int k)
{
    if (!_commands.at(k - 1).isEmpty())
        return;
    const QDir dir(_folder);
    const QString dataPath = dir.filePath(QStringLiteral("data%1.dat").arg(k));
    const bool conditional = _kind == PlotKind::Conditional;
    QFile file(dataPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(conditional ? _effects.at(k - 1).slopesText() : dataText(_kind, *_data, k - 1, _range));
    // Closing flushes the buffered data before gnuplot, a separate process, can be told to read
    // them.
    file.close();
    // One line draws the plot; the next closes its file whatever happened and reports
    // the plot with gnuplot's error, if any, so that a failed plot does not stop the rest.
    _commands[k - 1] = QStringLiteral("set output %1; set title %2 noenhanced; %3\n"
                                      "unset output; print sprintf('drawn %4 %d %s', GPVAL_ERRNO, GPVAL_ERRMSG); "
                                      "reset errors\n")
                           .arg(GraphingEngine::gnuplotString(dir.filePath(QStringLiteral("plot%1.svg").arg(k))),
                                GraphingEngine::gnuplotString(_titles.at(k - 1)),
                                conditional ? _effects.at(k - 1).plotCommand(dataPath)
                                            : plotCommand(_kind, dataPath, _range.chainsOf(_data->chains())))
                           .arg(k);
}

void KindPlots::prepareNext()
{
    // The next plot in drawing order whose data are not written yet.
    for (int k : std::as_const(_waiting))
        if (_commands.at(k - 1).isEmpty()) {
            prepare(k);
            feed();
            return;
        }
    // Nothing queued lacks its data any more, so the timer stops instead of firing on every turn;
    // from here on the reports keep feed() going.
    _step->stop();
    feed();
}

// Only the head of the queue is considered, so a plot whose data are not written yet holds back
// those behind it and the order is kept. The loop checks _ended each time round because send() may
// find that gnuplot cannot start.
void KindPlots::feed()
{
    // Each plot goes to the process with the least to do, so that none idles while another
    // has two waiting.
    while (!_ended && _background && !_waiting.isEmpty() && !_commands.at(_waiting.first() - 1).isEmpty()) {
        int slot = -1;
        for (int s = 0; s < kProcesses; ++s)
            if (s != kWanted && _inFlight[s].size() < kInFlight
                && (slot < 0 || _inFlight[s].size() < _inFlight[slot].size()))
                slot = s;
        // The background processes are full; the next report calls feed() again.
        if (slot < 0)
            return;
        send(slot, _waiting.takeFirst());
    }
}

// True when the process can take commands, false when its start failed at once. A failure noticed
// later reaches fail() through errorOccurred.
bool KindPlots::launch(int slot)
{
    QProcess* process = _processes[slot];
    if (process->state() != QProcess::NotRunning)
        return true;
    // Half a line left by the slot's previous process would spoil the first report of the new one.
    _unread[slot].clear();
    // No script file: gnuplot reads its commands from its input and keeps going past a
    // plot it cannot draw.
    process->start(GraphingEngine::program(), QStringList(), QIODevice::ReadWrite);
    if (_ended)
        return false; // it could not be started
    // gnuplot prints to its error output by default; set print '-' sends the reports to the
    // standard output, where readReports() looks for them.
    process->write((header(_kind, _width, _height) + QStringLiteral("set print '-'\n")).toUtf8());
    return true;
}

void KindPlots::send(int slot, int k)
{
    // Listed before launch(), since fail() empties the lists when the start fails; a plot added
    // afterwards would be left behind.
    _inFlight[slot] << k;
    if (launch(slot))
        _processes[slot]->write(_commands.at(k - 1).toUtf8());
}

void KindPlots::drawFirst(int k)
{
    // The queue test turns away numbers out of range as well as plots drawn, being drawn or
    // already next, so prepare() gets a valid index.
    if (_ended || !_waiting.contains(k))
        return;
    _waiting.removeOne(k);
    prepare(k);
    if (_inFlight[kWanted].isEmpty()) {
        send(kWanted, k);
        return;
    }
    // Only the latest wish waits for the process of wanted plots; an earlier one goes back
    // to the front of the others.
    if (_wanted != 0)
        _waiting.prepend(_wanted);
    // Say plot 5 is being drawn and 8, then 9, are asked for: 9 ends up next, and 8 returns to the
    // head of the queue, where feed() may give it to a background process.
    _wanted = k;
    feed();
}

void KindPlots::readReports(int slot)
{
    QProcess* process = _processes[slot];
    // Output arrives in pieces of any size, so a line is used only once its newline is there, and
    // the rest stays for the next call.
    _unread[slot] += process->readAllStandardOutput();
    for (qsizetype end; (end = _unread[slot].indexOf('\n')) >= 0;) {
        const QString line = QString::fromUtf8(_unread[slot].left(end)).trimmed();
        _unread[slot].remove(0, end + 1);
        static const QRegularExpression report(QStringLiteral("^drawn (\\d+) (-?\\d+) ?(.*)$"));
        const QRegularExpressionMatch m = report.match(line);
        if (!m.hasMatch())
            continue;
        const int k = m.captured(1).toInt();
        if (!_inFlight[slot].removeOne(k))
            continue;
        const bool failed = m.captured(2).toInt() != 0;
        const QString said = m.captured(3).trimmed();
        // The waiting wish is sent before plotDone() emits: a connected slot may call drawFirst(),
        // which would find this process free and put a newer plot ahead of it.
        if (slot == kWanted && _wanted != 0 && !_ended) {
            const int next = _wanted;
            _wanted = 0;
            send(kWanted, next);
        }
        plotDone(k, failed ? (said.isEmpty() ? QStringLiteral("gnuplot failed") : said) : QString());
        if (_ended)
            return;
        feed();
    }
}

// Remaining output is read first, so that a plot reported just before the end is not counted as
// lost.
void KindPlots::processEnded(int slot)
{
    // A process that ended with plots still to draw (it crashed, or was killed): those
    // plots failed, and the next plot handed to that slot starts it again.
    readReports(slot);
    if (_ended) {
        _inFlight[slot].clear();
        return;
    }
    QProcess* process = _processes[slot];
    const QString said = process->exitStatus() == QProcess::NormalExit
                             ? QStringLiteral("gnuplot ended with exit code %1").arg(process->exitCode())
                             : QStringLiteral("gnuplot crashed");
    // Emptied before plotDone() emits, because a connected slot may call drawFirst(), which looks
    // at this list and may add to it.
    const QList<int> lost = std::exchange(_inFlight[slot], {});
    for (int k : lost) {
        plotDone(k, said);
        if (_ended)
            return;
    }
    // No report will come from the ended process to send the waiting wish, so it is sent from
    // here, which starts the process again.
    if (slot == kWanted && _wanted != 0) {
        const int next = _wanted;
        _wanted = 0;
        send(kWanted, next);
    }
    feed();
}

void KindPlots::plotDone(int k, const QString& problem)
{
    if (_ended || _drawn.at(k - 1))
        return;
    if (!problem.isEmpty())
        _failures.insert(k, problem);
    // Marked and counted before the signal, failed or not, so that a connected slot asking
    // isDrawn() or drawnCount() finds this plot included.
    _drawn[k - 1] = true;
    ++_drawnCount;
    emit did_drawPlot(k);
    if (_drawnCount < _drawn.size())
        return;
    // Set before the inputs are closed, so that processEnded() does not take the exits that follow
    // for losses.
    _ended = true;
    _step->stop();
    // Every process ends once its input is closed.
    for (QProcess* process : _processes)
        if (process->state() != QProcess::NotRunning)
            process->closeWriteChannel();
    QStringList names;
    for (int n = 1; n <= _drawn.size(); ++n)
        names << QStringLiteral("plot%1.svg").arg(n);
    SvgRender::stampDisplayOrder(QDir(_folder), names);
    QStringList said;
    // QMap walks its keys in ascending order, so the message lists the failed plots by number, one
    // entry after another.
    for (auto it = _failures.cbegin(); it != _failures.cend(); ++it)
        said << QStringLiteral("plot %1: %2").arg(it.key()).arg(it.value());
    emit did_finish(said.isEmpty(), said.join(QLatin1Char('\n')));
}

void KindPlots::fail(const QString& message)
{
    if (_ended)
        return;
    // Nothing more can be drawn: the generation ends here, once.
    _ended = true;
    _step->stop();
    _waiting.clear();
    _wanted = 0;
    for (int slot = 0; slot < kProcesses; ++slot) {
        _inFlight[slot].clear();
        QProcess* process = _processes[slot];
        if (process->state() != QProcess::NotRunning) {
            // The finished() this causes reaches processEnded(), which with _ended set only tidies
            // up. The wait is bounded at 3 seconds per process.
            process->kill();
            process->waitForFinished(3000);
        }
    }
    // Queued because launch() can land here from inside begin(), before the caller has connected
    // to did_finish().
    QMetaObject::invokeMethod(this, [this, message] { emit did_finish(false, message); }, Qt::QueuedConnection);
}

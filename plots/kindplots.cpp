#include "kindplots.h"

#include "graphingengine.h"
#include "plotdata.h"
#include "svgrender.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace PlotKinds {

QString name(PlotKind kind)
{
    switch (kind) {
    case PlotKind::Trace: return QStringLiteral("Trace");
    case PlotKind::Density: return QStringLiteral("Density");
    case PlotKind::Autocorrelation: return QStringLiteral("Autocorrelation");
    case PlotKind::RunningMean: return QStringLiteral("Running mean");
    }
    return QString();
}

QString folder(PlotKind kind)
{
    switch (kind) {
    case PlotKind::Trace: return QString();
    case PlotKind::Density: return QStringLiteral("density");
    case PlotKind::Autocorrelation: return QStringLiteral("autocorrelation");
    case PlotKind::RunningMean: return QStringLiteral("runningmean");
    }
    return QString();
}

} // namespace PlotKinds

std::pair<int, int> PlotRange::rows(int iterations) const
{
    int first = start > 1 ? start - 1 : burnIn;
    int last = stop == -1 ? iterations : std::min(stop, iterations);
    // Burn-in past the last iteration drawn: from the first one.
    if (first >= last)
        first = 0;
    if (first >= last)
        last = iterations;
    return {std::max(0, first), std::max(0, last)};
}

int PlotRange::chainsOf(int available) const
{
    return chains == -1 ? available : std::clamp(chains, 1, std::max(1, available));
}

namespace {

void putNumber(QByteArray& out, double v)
{
    out += std::isfinite(v) ? QByteArray::number(v, 'g', 9) : QByteArrayLiteral("NaN");
}

} // namespace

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
        const int every = std::max(1, (n + PlotKinds::kRunningMeanPoints - 1) / PlotKinds::kRunningMeanPoints);
        auto row = [&](int i) {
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
    case PlotKind::Trace: break;
    }
    return out;
}

QString KindPlots::header(PlotKind kind, int width, int height)
{
    QString h = QStringLiteral("set encoding utf8; set terminal svg size %1,%2 dynamic background rgb 'white'; "
                               "set grid; set key outside right top; ")
                    .arg(width)
                    .arg(height);
    switch (kind) {
    case PlotKind::Density: h += QStringLiteral("set xlabel 'Estimate'; set ylabel 'Density'; "); break;
    case PlotKind::Autocorrelation:
        h += QStringLiteral("set xlabel 'Lag'; set ylabel 'Autocorrelation'; set yrange [-1:1]; "
                            "set xrange [-0.5:%1]; set xzeroaxis lt -1; ")
                 .arg(PlotKinds::kMaxLag + 0.5);
        break;
    case PlotKind::RunningMean: h += QStringLiteral("set xlabel 'Iterations'; set ylabel 'Running mean'; "); break;
    case PlotKind::Trace: break;
    }
    return h;
}

QString KindPlots::plotCommand(PlotKind kind, const QString& dataPath, int chains)
{
    const QString data = GraphingEngine::gnuplotString(dataPath);
    const QString n = QString::number(chains);
    switch (kind) {
    case PlotKind::Density:
        if (chains < 2)
            return QStringLiteral("plot %1 using 1:3 with lines lw 2 lt -1 title 'Chain 1'").arg(data);
        return QStringLiteral("plot for [i=1:%2] %1 using 1:i+1 with lines lw 1 lt i title 'Chain '.i, "
                              "%1 using 1:%3 with lines lw 2.5 lt -1 title 'Pooled'")
            .arg(data, n, QString::number(chains + 2));
    case PlotKind::Autocorrelation:
        // Side by side at each lag, so that every chain's bar shows.
        return QStringLiteral("plot for [i=1:%2] %1 using ($1+(i-(%2+1)/2.0)*0.8/%2):i+1 with impulses lw 2 lt i "
                              "title 'Chain '.i")
            .arg(data, n);
    case PlotKind::RunningMean:
        return QStringLiteral("plot for [i=1:%2] %1 using 1:i+1 with lines lw 1.5 lt i title 'Chain '.i")
            .arg(data, n);
    case PlotKind::Trace: break;
    }
    return QString();
}

KindPlots::KindPlots(QObject* parent, const QString& runFolder, PlotKind kind)
    : QObject(parent)
    , _kind(kind)
    , _folder(QDir(runFolder).filePath(PlotKinds::folder(kind)))
    , _step(new QTimer(this))
{
    _step->setInterval(0);
    connect(_step, &QTimer::timeout, this, &KindPlots::prepareNext);
    for (QProcess*& process : _processes) {
        process = new QProcess(this);
        connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
            if (code != 0 || status != QProcess::NormalExit) {
                _failed = true;
                const QString said = QString::fromUtf8(process->readAllStandardError()).trimmed();
                _said += (_said.isEmpty() ? QString() : QStringLiteral("\n"))
                         + (said.isEmpty() ? QStringLiteral("gnuplot failed") : said);
            }
            processEnded();
        });
        connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            _failed = true;
            _said = QStringLiteral("Unable to start the plotting program %1: %2")
                        .arg(QDir::cleanPath(GraphingEngine::program()), process->errorString());
            processEnded();
        });
    }
}

KindPlots::~KindPlots()
{
    for (QProcess* process : _processes) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
}

void KindPlots::processEnded()
{
    // The generation ends once, when the last process has.
    if (_running <= 0 || --_running > 0)
        return;
    QStringList names;
    for (int k = 1; k <= _plots.size(); ++k)
        names << QStringLiteral("plot%1.svg").arg(k);
    SvgRender::stampDisplayOrder(QDir(_folder), names);
    emit did_finish(!_failed, _failed ? _said : QString());
}

bool KindPlots::start(std::shared_ptr<const PlotData> data, const QStringList& titles, const PlotRange& range,
                      int width, int height)
{
    if (!data || data->iterations() == 0 || _kind == PlotKind::Trace)
        return false;
    QDir().mkpath(_folder);
    // Go to names the plots from the label file beside them.
    const QString labels = QDir(_folder).filePath(QStringLiteral("../labels.dat"));
    QFile::remove(QDir(_folder).filePath(QStringLiteral("labels.dat")));
    QFile::copy(labels, QDir(_folder).filePath(QStringLiteral("labels.dat")));
    _data = std::move(data);
    _titles = titles;
    _range = range;
    _width = width;
    _height = height;
    _next = 0;
    _plots.clear();
    _running = 0;
    _failed = false;
    _said.clear();
    _step->start();
    return true;
}

void KindPlots::prepareNext()
{
    const int n = std::min(int(_titles.size()), _data->parameters());
    if (_next >= n) {
        _step->stop();
        runGnuplot();
        return;
    }
    const int k = ++_next;
    const QDir dir(_folder);
    const QString dataPath = dir.filePath(QStringLiteral("data%1.dat").arg(k));
    QFile file(dataPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(dataText(_kind, *_data, k - 1, _range));
    file.close();
    _plots << QStringLiteral("set output %1; set title %2 noenhanced; %3; ")
                   .arg(GraphingEngine::gnuplotString(dir.filePath(QStringLiteral("plot%1.svg").arg(k))),
                        GraphingEngine::gnuplotString(_titles.at(k - 1)),
                        plotCommand(_kind, dataPath, _range.chainsOf(_data->chains())));
}

void KindPlots::runGnuplot()
{
    // The first half of the plots to one process, the rest to the other; each script
    // begins with the kind's settings.
    const int n = int(_plots.size());
    const int half = (n + 1) / 2;
    const QStringList parts[kProcesses] = {_plots.mid(0, half), _plots.mid(half)};
    for (int p = 0; p < kProcesses; ++p)
        if (!parts[p].isEmpty() || p == 0)
            ++_running;
    for (int p = 0; p < kProcesses; ++p) {
        if (parts[p].isEmpty() && p > 0)
            continue;
        const QString script = header(_kind, _width, _height) + parts[p].join(QString()) + QStringLiteral("unset output\n");
        const QString path = QDir(_folder).filePath(QStringLiteral("plots%1.gp").arg(p + 1));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(script.toUtf8());
        file.close();
        _processes[p]->start(GraphingEngine::program(), {path});
    }
}

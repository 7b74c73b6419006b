#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class PlotData;
class QProcess;
class QTimer;

// The kinds of plot the pane offers for each parameter. Trace plots are drawn by
// GraphingEngine into the run's folder; every other kind by KindPlots into a folder of its
// own inside it.
enum class PlotKind { Trace, Density, Autocorrelation, RunningMean };

namespace PlotKinds {
constexpr int kCount = 4;
// "Trace", "Density", "Autocorrelation", "Running mean": the selector's entries.
QString name(PlotKind kind);
// The folder inside the run's folder ("" for trace plots, which live in the run's folder).
QString folder(PlotKind kind);
// The most lags an autocorrelation plot shows.
constexpr int kMaxLag = 50;
// Running means are smooth: this many points per chain draw them exactly enough.
constexpr int kRunningMeanPoints = 2000;
} // namespace PlotKinds

// Which draws a plot looks at: the plot settings' iteration range and chain count, and
// the burn-in the iteration files begin with.
struct PlotRange
{
    int start = 1;   // first iteration, from 1
    int stop = -1;   // last iteration, -1 for the last one there is
    int chains = -1; // most chains, -1 for all
    int burnIn = 0;  // iterations of burn-in at the top of each file

    // The rows [first, last) the diagnostics use: after burn-in unless the user chose
    // where to start; everything when that would leave nothing.
    std::pair<int, int> rows(int iterations) const;
    int chainsOf(int available) const;
};

// Draws one kind of plot (not trace) for every parameter of a run: the data of each plot
// are computed here, one parameter per turn of the event loop, into "data<k>.dat", then two
// gnuplot processes, side by side, draw the first and the second half of them into
// "plot<k>.svg" in the kind's folder. One generator serves one generation; its destructor
// kills a gnuplot still drawing.
class KindPlots final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KindPlots)

public:
    KindPlots(QObject* parent, const QString& runFolder, PlotKind kind);
    ~KindPlots() override;

    bool start(std::shared_ptr<const PlotData> data, const QStringList& titles, const PlotRange& range, int width,
               int height);
    QString folder() const { return _folder; }
    PlotKind kind() const { return _kind; }

    // The text of one plot's data file, and the gnuplot commands that draw it.
    static QByteArray dataText(PlotKind kind, const PlotData& data, int parameter, const PlotRange& range);
    static QString plotCommand(PlotKind kind, const QString& dataPath, int chains);
    static QString header(PlotKind kind, int width, int height);

signals:
    // The generation has ended; ok is false with gnuplot's words when it drew nothing.
    void did_finish(bool ok, const QString& message);

private:
    void prepareNext();
    void runGnuplot();
    void processEnded();

    PlotKind _kind;
    QString _folder;
    std::shared_ptr<const PlotData> _data;
    QStringList _titles;
    PlotRange _range;
    int _width = 900;
    int _height = 400;
    int _next = 0;
    // The commands that draw each plot, in parameter order.
    QStringList _plots;
    QTimer* _step = nullptr;
    // Drawing takes longer than preparing the data: two processes share it.
    static constexpr int kProcesses = 2;
    QProcess* _processes[kProcesses] = {};
    int _running = 0;
    bool _failed = false;
    QString _said;
};

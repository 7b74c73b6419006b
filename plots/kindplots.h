#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>

#include <memory>

class PlotData;
class QProcess;
class QTimer;

struct ConditionalEffect;

// The kinds of plot the pane offers. Trace plots are drawn by GraphingEngine into the
// run's folder; every other kind by KindPlots into a folder of its own inside it. The
// first four have one plot per parameter (plot<k>.svg is parameter k's); conditional
// effects have one plot per SIMPLE statement, and only runs with such statements have them.
enum class PlotKind { Trace, Density, Autocorrelation, RunningMean, Conditional };

namespace PlotKinds {
constexpr int kCount = 5;
// The kinds with one plot per parameter: the first kParameterKinds of the enumeration.
constexpr int kParameterKinds = 4;
inline bool perParameter(PlotKind kind) { return int(kind) < kParameterKinds; }
// "Trace", "Density", "Autocorrelation", "Running mean", "Conditional effects": the
// selector's entries.
QString name(PlotKind kind);
// What one plot of the kind shows, as Go to and the plot windows count them:
// "Parameter", or "Conditional effect".
QString plotNoun(PlotKind kind);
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

// Draws one kind of plot (not trace) for every parameter of a run into "plot<k>.svg" in the
// kind's folder. The data of each plot are computed here into "data<k>.dat", one parameter
// per turn of the event loop. Two gnuplot processes, started once and fed one plot at a
// time on their input, draw the plots in order at a lower priority; a third draws a plot
// asked for with drawFirst() at once. Each plot is reported as soon as its file is closed,
// so that a pane can show it while the others are drawn. One generator serves one
// generation; its destructor kills gnuplot.
class KindPlots final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(KindPlots)

public:
    KindPlots(QObject* parent, const QString& runFolder, PlotKind kind);
    ~KindPlots() override;

    // Draws every title's plot, plot `first` (from 1) ahead of the others. Without
    // `background`, only the plots asked for with drawFirst() are drawn until drawOthers().
    bool start(std::shared_ptr<const PlotData> data, const QStringList& titles, const PlotRange& range, int width,
               int height, int first = 1, bool background = true);
    // For the conditional kind: one plot per effect, in their order, plot `first` ahead.
    bool startConditional(const QList<ConditionalEffect>& effects, int width, int height, int first = 1);
    void drawOthers();
    bool drawingOthers() const { return _background; }
    QString folder() const { return _folder; }
    PlotKind kind() const { return _kind; }
    int count() const { return int(_commands.size()); }
    // Plot k is drawn at once, or next after the one asked for before, unless it is drawn
    // or being drawn already.
    void drawFirst(int k);
    // Whether plot k's file is written (drawn, or failed: see did_finish).
    bool isDrawn(int k) const { return k >= 1 && k <= _drawn.size() && _drawn.at(k - 1); }
    int drawnCount() const { return _drawnCount; }

    // The text of one plot's data file, and the gnuplot commands that draw it.
    static QByteArray dataText(PlotKind kind, const PlotData& data, int parameter, const PlotRange& range);
    static QString plotCommand(PlotKind kind, const QString& dataPath, int chains);
    static QString header(PlotKind kind, int width, int height);

signals:
    // Every plot is written; ok is false when gnuplot could not draw some of them, and the
    // message then names each with gnuplot's words, or says gnuplot could not be started.
    void did_finish(bool ok, const QString& message);
    // Plot k's file is written; the generation goes on.
    void did_drawPlot(int k);

private:
    void prepareNext();
    void prepare(int k);
    void feed();
    bool launch(int slot);
    void send(int slot, int k);
    void readReports(int slot);
    void processEnded(int slot);
    void plotDone(int k, const QString& problem);
    void fail(const QString& message);
    bool begin(int count, int first, bool background);

    PlotKind _kind;
    QString _folder;
    std::shared_ptr<const PlotData> _data;
    QStringList _titles;
    QList<ConditionalEffect> _effects;
    PlotRange _range;
    int _width = 900;
    int _height = 400;
    // The commands that draw each plot, in parameter order; empty until its data are written.
    QStringList _commands;
    QTimer* _step = nullptr;
    // Two processes draw in order at a lower priority, the third the plots asked for.
    static constexpr int kProcesses = 3;
    static constexpr int kWanted = 2;
    // Plots handed to one process at a time: the next is there when one is done.
    static constexpr int kInFlight = 2;
    QProcess* _processes[kProcesses] = {};
    QList<int> _inFlight[kProcesses];
    QByteArray _unread[kProcesses]; // output short of a whole line
    QList<int> _waiting;             // plots not handed to gnuplot, next first
    int _wanted = 0;                 // the plot the third process draws next, 0 for none
    QList<bool> _drawn;
    int _drawnCount = 0;
    QMap<int, QString> _failures; // what gnuplot said, by plot
    bool _ended = true;
    bool _background = true;
};

#pragma once

#include "graphingengine.h"
#include "kindplots.h"
#include "runprogress.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <future>
#include <memory>

class PlotData;
class PlotSettings;
class QTemporaryDir;
class SvgRender;

// One run of a document: its trace folder, what it is known to have left behind, its plot
// generation and the plots that generation drew. The document points at its current run
// and replaces it when the user runs again. The folder and the plot set are shared with
// whoever still works on them (a save dialog that is open), so they stay on disk until
// that is done; the generator belongs to the run and dies with it, so a generation can
// never call back into a later run or draw into a folder that is gone.
class EngineRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EngineRun)

public:
    explicit EngineRun(QObject* parent);
    ~EngineRun() override;

    const std::shared_ptr<QTemporaryDir>& folder() const { return _folder; }
    // The run's folder is made when the run starts, not before: a document that never
    // runs leaves nothing on disk.
    bool makeFolder();
    bool folderValid() const;
    QString folderPath() const;

    // The output file before the engine starts: afterwards the run has written its own
    // file exactly when the file is there and is not the one seen here.
    void rememberOutputFile(const QString& path);
    bool wroteOutputFile() const;

    // Seconds since the run started, for the line that says how it ended.
    double seconds() const { return _clock.isValid() ? double(_clock.elapsed()) / 1000.0 : 0.0; }
    void startClock() { _clock.start(); }

    // A new generation on this run's folder, replacing one still going. Its end reaches
    // the document only while this run is alive (the run is the connections' context).
    GraphingEngine* startGeneration(const PlotSettings* settings, int chains);
    void stopGeneration();
    bool generating() const;
    GraphingEngine* generator() const { return _generator; }

    // The plots of this run once drawn; shared with the pane and with open save dialogs.
    std::shared_ptr<SvgRender> _plots;
    // The last generation's plots as they are drawn: every title's plot in parameter order,
    // of which only those the generator has drawn may be shown, and only while it draws.
    std::shared_ptr<SvgRender> _early;
    // Whether that set is the one to show from, and whether plot k of it is drawn.
    bool drawingTrace() const { return drawingEarly(PlotKind::Trace); }
    bool traceDrawn(int k) const { return earlyDrawn(PlotKind::Trace, k); }
    // The same for every kind: the set of a generation still drawing, whether it is still
    // drawing and plot k of it drawn, how many are, and a plot drawn ahead of the others.
    std::shared_ptr<SvgRender> earlyPlots(PlotKind kind) const;
    bool drawingEarly(PlotKind kind) const;
    bool earlyDrawn(PlotKind kind, int k) const;
    int drawnCount(PlotKind kind) const;
    void drawFirst(PlotKind kind, int k);
    // The user chose parameter k: the other kinds draw it next (once its trace plot is drawn,
    // while the trace plots are), those still to start first.
    void want(int k);
    // The chains the run's syntax asks for: its trace plots draw that many.
    int _chains = 1;
    // Burn-in iterations at the top of the iteration files (from the run's output): the
    // trace plots mark their end and the other kinds leave them out.
    int _burnIn = 0;

    // The run's draws, read from its iteration files on first use, or by prefetchData().
    std::shared_ptr<const PlotData> data();
    // Starts reading the draws on a worker thread, so that the first plot of another kind
    // need not wait for them.
    void prefetchData();
    // The kinds this run has plots of: the parameters' kinds, and conditional effects when
    // the engine wrote them; and how many conditional effects there are.
    QList<PlotKind> offeredKinds() const;
    int conditionalCount() const;
    // The plots of another kind than trace, once drawn, and a generation of that kind.
    std::shared_ptr<SvgRender> kindPlots(PlotKind kind) const;
    // Without `background` it draws only the plots asked for until the kinds before it
    // are drawn.
    bool startKind(PlotKind kind, const PlotSettings* settings, bool background = true);
    bool generatingKind(PlotKind kind) const;
    // New plot settings: the other kinds are drawn again when next shown.
    void clearKinds();
    // Draws the other kinds once the draws are read, so that they are there when the user
    // turns to them.
    void drawKindsSoon(const PlotSettings* settings);
    // What the last generation of that kind could not draw.
    QString kindProblem(PlotKind kind) const { return _kinds[int(kind)].problem; }
    // A Save All of that kind waits for its generation.
    bool _saveKindWhenDrawn[PlotKinds::kCount] = {};
    // What the last generation could not draw, shown with the plots.
    QString _plotProblem;
    // What the plots were asked for: shown in the pane, saved into one PDF, or both.
    bool _showWhenDrawn = false;
    bool _saveAllWhenDrawn = false;

    bool _stoppedByUser = false;
    bool _sawErrorText = false;
    // The program this run started, as the output's first line names it (its path and the
    // version it reports), and whether the syntax file's "#!" line chose it.
    QString _engine;
    QString _engineLine;
    bool _engineFromFirstLine = false;
    // The engine's progress lines, kept out of the pane; a new run starts from nothing.
    RunProgress _progress;

signals:
    // Queued: the generator has finished or failed, and may be looked at.
    void did_drawPlots(EngineRun* run);
    // Queued: plot k of that kind is drawn while the others still are.
    void did_drawEarly(EngineRun* run, PlotKind kind, int k);
    void did_failPlots(EngineRun* run, const QString& message);
    // Queued: the plots of another kind than trace are drawn (or failed: see kindProblem).
    void did_drawKind(EngineRun* run, PlotKind kind);

private:
    std::shared_ptr<QTemporaryDir> _folder;
    QPointer<GraphingEngine> _generator;
    bool _generationDone = true;
    std::shared_ptr<const PlotData> _data;
    std::shared_future<std::shared_ptr<const PlotData>> _reading;
    std::shared_ptr<std::atomic<bool>> _cancelReading = std::make_shared<std::atomic<bool>>(false);
    struct Kind
    {
        QPointer<KindPlots> generator;
        std::shared_ptr<SvgRender> plots;
        std::shared_ptr<SvgRender> early; // as _early, for this kind
        QString problem;
        int serial = 0; // which generation an end belongs to
    };
    Kind _kinds[PlotKinds::kCount];
    const PlotSettings* _kindSettings = nullptr;
    int _wanted = 1; // the parameter a kind draws first
    void drawKinds();
    void drawNextKind();
    QElapsedTimer _clock;

    struct FileStamp
    {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
    };
    static FileStamp stamp(const QString& path);
    QString _outputFile;
    FileStamp _outputBefore;
};

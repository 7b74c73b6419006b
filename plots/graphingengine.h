#pragma once

#include <QDir>
#include <QMap>
#include <QObject>
#include <QStringList>

class PlotSettings;
class QProcess;

// Draws one SVG trace plot per model parameter of a finished run. The constructor reads
// the titles from the run's "labels.dat"; runTraceplots() writes one gnuplot script per
// title and runs gnuplot on them, each run writing "plot<k>.svg" into the same folder. Two
// runs go side by side at a low priority in parameter order, while a third draws the first
// plot and any that drawFirst() asks for; at the end the files' times are set in parameter
// order, so that a set made from the folder lists them so. One generator serves one
// generation.
//
// Every accepted generation ends with exactly one of the two signals:
//  - did_finish(exit code of the last script's gnuplot run) after every script (failures()
//    then names every plot gnuplot could not draw, with its message); also
//    did_finish(0), queued, when there is no title to draw;
//  - did_sendErr(message naming the program), queued, when gnuplot cannot be started:
//    no later script runs and the generator is idle again.
// A refused request (no iteration file) returns false from runTraceplots() and emits
// did_sendErr at once.
class GraphingEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GraphingEngine)

public:
    GraphingEngine(QObject* parent, QString path);
    ~GraphingEngine() override;

    // nchains is the count the syntax text gave; the plots draw every iteration file the
    // engine wrote instead, so a count the text got wrong cannot hide a chain.
    bool runTraceplots(QString const& fileName, int nchains, PlotSettings const* settings);
    // Hands the next script to a gnuplot run, when one is free.
    void traceplot();
    // Plot k (from 1) is drawn at once, or next after the one asked for before, unless it
    // is drawn or being drawn already.
    void drawFirst(int k);
    // Whether plot k of this generation is written (drawn, or failed: see failures()).
    bool isDrawn(int k) const { return k >= 1 && k <= _drawn.size() && _drawn.at(k - 1); }
    int drawnCount() const { return _drawnCount; }
    // Ends the generation at once: its gnuplot runs are killed and nothing more is drawn
    // or signalled.
    void stop();
    // The iteration files begin with this many burn-in iterations: the trace plots mark
    // where they end. 0 (the default) draws no mark.
    void setBurnIn(int iterations) { _burnIn = iterations; }
    // The gnuplot commands of that mark.
    static QString burnInMark(int burnIn);
    // Qt's SVG reader cuts a path after 32,767 points: a chain of more points is drawn as
    // pieces of at most this many (rows first to last, 0-based; last -1 for all).
    static constexpr int kMaxPathPoints = 30000;
    static QString piecewisePlot(const QString& file, int chains, const QString& column, int first, int last,
                                 int pieces);

    QStringList titles() const { return _titles; }
    QStringList scripts() const { return _scripts; }
    bool isBusy() const { return _busy; }

    // The plot titles of the parameters in a folder's "labels.dat", in parameter order.
    static QStringList readTitles(const QString& folder);
    // The gnuplot program beside the application tree.
    static QString program();
    // The process runs at a lower priority (a niceness from 1 to 19) once started.
    static void lowerPriority(QProcess* process, int niceness);
    // The fields of one label line, and the title of the k-th parameter from them.
    static QStringList labelFields(const QString& line);
    static QString title(const QStringList& fields, int k);
    // The text as one double-quoted gnuplot string that gnuplot cannot misread: only
    // letters, digits, blanks and a few harmless signs stay as they are, every other
    // byte of its UTF-8 form is an octal escape, a line feed is "\n", and control
    // characters become their visible control pictures (an SVG file cannot hold them).
    static QString gnuplotString(const QString& text);
    // The number of iteration files "<base>1.csv", "<base>2.csv", ... in a row.
    static int chainFiles(const QString& base);

    // What gnuplot said about the plots it failed to draw in the last generation, one
    // entry per plot; empty when every plot was drawn.
    QStringList failures() const;

public slots:
    void finished(int exitCode);
    void sendErr(QString const& message);

signals:
    void did_sendErr(QString const& message);
    void did_finish(int exitCode);
    // Plot k's file is written; the generation goes on.
    void did_drawPlot(int k);

private:
    void startFailed();
    void startPlot(int slot, int k);

    // Drawing is bound by gnuplot reading the iteration files: two runs share it at a low
    // priority, and a third draws the plots asked for by drawFirst() at once.
    static constexpr int kProcesses = 3;
    static constexpr int kWanted = 2;
    int _wanted = 0; // the plot the third run draws next, 0 for none
    QProcess* _processes[kProcesses] = {};
    int _drawing[kProcesses] = {}; // the plot each run draws, 0 when idle
    QDir _dir;
    QStringList _titles;
    bool _busy = false;
    QStringList _scripts;
    int _index = 0;      // scripts handed to gnuplot so far
    QList<int> _waiting; // plots not yet handed over, next first
    QList<bool> _drawn;
    int _drawnCount = 0;
    int _lastExit = 0;
    QMap<int, QString> _failures; // what gnuplot said, by plot
    int _burnIn = 0;
};

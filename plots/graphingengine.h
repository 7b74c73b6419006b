#pragma once

#include <QDir>
#include <QObject>
#include <QStringList>

class PlotSettings;
class QProcess;

// Draws one SVG trace plot per model parameter of a finished run. The constructor reads
// the titles from the run's "labels.dat"; runTraceplots() writes one gnuplot script per
// title and runs gnuplot on them one after the other, each writing "plot<k>.svg" into the
// same folder. One generator serves one generation.
//
// Every accepted generation ends with exactly one of the two signals:
//  - did_finish(exit code of the last gnuplot run) after the last script; also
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

    bool runTraceplots(QString const& fileName, int nchains, PlotSettings const* settings);
    void traceplot();

    QStringList titles() const { return _titles; }
    QStringList scripts() const { return _scripts; }
    bool isBusy() const { return _busy; }

    // The gnuplot program beside the application tree.
    static QString program();
    // The fields of one label line, and the title of the k-th parameter from them.
    static QStringList labelFields(const QString& line);
    static QString title(const QStringList& fields, int k);
    // Doubles every single quote, so that the text stays inside one gnuplot string.
    static QString quoted(QString text);

public slots:
    void finished(int exitCode);
    void sendErr(QString const& message);

signals:
    void did_sendErr(QString const& message);
    void did_finish(int exitCode);

private:
    void startFailed();

    QProcess* _process = nullptr;
    QDir _dir;
    QStringList _titles;
    bool _busy = false;
    QStringList _scripts;
    int _index = 0;
};

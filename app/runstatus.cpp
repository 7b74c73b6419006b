/*
 * Keeps one Run record per watched document and renders only the current document's record, as
 * label text, tool tip and progress bar. The signals connected in watch() drive it: started()
 * opens the record, finished() settles its state and time, and both end in show(), which rebuilds
 * the display from the record. A one-second timer calls show() too, so that the elapsed time moves
 * during a run. A document must have been passed to watch() for its runs to count; setCurrent()
 * only picks the record on display.
 */
#include "runstatus.h"

#include "enginerun.h"
#include "workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>

namespace {
// Seconds are padded to two digits and minutes are not split into hours: 65 gives "1:05", 3605
// gives "60:05".
QString minutes(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString duration(qint64 ms)
{
    // Whole seconds choose the form: 12340 ms stays below 60 s and gives "12.3 s", while 75400 ms
    // loses its fraction and gives "1:15".
    const qint64 seconds = ms / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(QString::number(double(ms) / 1000.0, 'f', 1));
    return minutes(seconds);
}

// Time left in whole seconds, rounded up: an estimate claims no tenths.
QString roughly(qint64 ms)
{
    // Adding 999 before the division rounds up: 1 ms gives "1 s", and 59001 ms gives 60 and so
    // "1:00".
    const qint64 seconds = (ms + 999) / 1000;
    return seconds < 60 ? QStringLiteral("%1 s").arg(seconds) : minutes(seconds);
}
} // namespace

RunStatus::RunStatus(QWidget* parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("runStatus"));
    _tick = new QTimer(this);
    _tick->setInterval(1000);
    connect(_tick, &QTimer::timeout, this, &RunStatus::show);
    // Ours until the main window places it in its status bar.
    _bar = new QProgressBar(this);
    _bar->setObjectName(QStringLiteral("runProgress"));
    _bar->setRange(0, 100);
    _bar->setValue(0);
    _bar->setMaximumWidth(160);
    _bar->setMaximumHeight(fontMetrics().height() + 4);
    _bar->hide();
}

void RunStatus::watch(Workspace* document)
{
    connect(&document->_processHandler, &ProcessHandling::did_start, this, [this, document] { started(document); });
    connect(document, &Workspace::process_finished, this, [this, document] { finished(document); });
    connect(document, &Workspace::did_progress, this, [this, document] {
        if (document == _current)
            show();
    });
    // When destroyed is emitted the Workspace part is already gone, so the pointer serves as a key
    // only and must not be dereferenced. Dropping the entry also keeps a later document at the
    // same address from inheriting this run.
    connect(document, &QObject::destroyed, this, [this, document] { _runs.remove(document); });
}

void RunStatus::setCurrent(Workspace* document)
{
    _current = document;
    show();
}

RunStatus::State RunStatus::state(Workspace* document) const
{
    // An unknown document yields a default Run, hence Idle, and value() adds no entry for it as
    // operator[] would.
    return _runs.value(document).state;
}

void RunStatus::started(Workspace* document)
{
    Run& run = _runs[document];
    run.state = Running;
    if (document == _current)
        _bar->setValue(0);
    run.clock.start();
    run.milliseconds = 0;
    // The engine this run was started with (a "#!" line may have chosen it).
    run.engine = QFileInfo(document->_commandLineTool).fileName();
    // The program the process really has replaces the tool's name taken above; an engine named on
    // the first line replaces both further down.
    const QString program = document->_processHandler._process ? document->_processHandler._process->program()
                                                               : QString();
    if (!program.isEmpty())
        run.engine = QFileInfo(program).fileName();
    if (const EngineRun* engineRun = document->_run) {
        run.engineLine = engineRun->_engineLine;
        // A program the syntax file chose is named in full: the user sees what runs.
        if (engineRun->_engineFromFirstLine && !engineRun->_engine.isEmpty())
            run.engine = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(engineRun->_engine).absoluteFilePath()))
                         + QStringLiteral(" (named on the file's first line)");
    }
    _tick->start();
    show();
}

void RunStatus::finished(Workspace* document)
{
    auto it = _runs.find(document);
    // An end with no start on record, or a second end of the same run, is ignored, so a settled
    // state and time stay put.
    if (it == _runs.end() || it->state != Running)
        return;
    Run& run = *it;
    run.milliseconds = run.clock.isValid() ? run.clock.elapsed() : 0;
    const QProcess* process = document->_processHandler._process;
    // Asked before the exit status, because a stopped run may also end abnormally and would then
    // count as Failed. A run without a process object counts as Failed too.
    if (document->_run && document->_run->_stoppedByUser)
        run.state = Stopped;
    else if (process && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        run.state = Finished;
    else
        run.state = Failed;
    // The timer serves all documents, so it may stop only when none of them is running, not just
    // because this one ended.
    bool anyRunning = false;
    for (const Run& r : std::as_const(_runs))
        anyRunning = anyRunning || r.state == Running;
    if (!anyRunning)
        _tick->stop();
    show();
}

void RunStatus::show()
{
    // With no current document, or one that never ran, the copy is a default Run in state Idle,
    // and the label is emptied.
    const Run run = _runs.value(_current.data());
    if (!_current || run.state == Idle) {
        _bar->hide();
        clear();
        setToolTip(QString());
        return;
    }
    setToolTip(run.engineLine);
    // Each run has its own progress: a new run starts from nothing (it is a new EngineRun).
    const RunProgress* progress = run.state == Running && _current->_run ? &_current->_run->_progress : nullptr;
    if (progress && progress->seen()) {
        _bar->setValue(progress->percent());
        _bar->show();
    } else {
        _bar->hide();
    }
    QString text;
    switch (run.state) {
    case Running:
        text = QStringLiteral("Running %1").arg(duration(run.clock.elapsed()));
        // A negative remaining time means there is no estimate, and the text then shows the
        // elapsed time alone.
        if (progress && progress->remainingMs() >= 0)
            text += QStringLiteral(", about %1 left").arg(roughly(progress->remainingMs()));
        break;
    case Finished:
        text = QStringLiteral("Finished in %1").arg(duration(run.milliseconds));
        break;
    case Failed:
        text = QStringLiteral("Failed after %1").arg(duration(run.milliseconds));
        break;
    case Stopped:
        text = QStringLiteral("Stopped after %1").arg(duration(run.milliseconds));
        break;
    case Idle:
        break;
    }
    if (!run.engine.isEmpty())
        text += QStringLiteral("  ·  ") + run.engine;
    setText(text);
}

#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QPointer>

class QProgressBar;
class QTimer;
class Workspace;

// The status bar's account of the current document's run: its state (running, finished,
// failed, stopped), the time it took or has taken so far, and the engine it ran. While an
// engine that reports its progress runs, a progress bar beside it shows how far it has
// come and the text how long it has left; without progress lines only the time shows.
class RunStatus final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunStatus)

public:
    enum State { Idle, Running, Finished, Failed, Stopped };

    explicit RunStatus(QWidget* parent = nullptr);

    // Follows a new document's runs.
    void watch(Workspace* document);
    // Shows what the document's last run did (nothing for none).
    void setCurrent(Workspace* document);
    State state(Workspace* document) const;
    // Shown only while the current document's run reports progress; the main window
    // puts it in the status bar beside this label.
    QProgressBar* progressBar() const { return _bar; }

private:
    struct Run
    {
        State state = Idle;
        QElapsedTimer clock;
        qint64 milliseconds = 0;
        QString engine;
        // The engine's path and version, for the tool tip.
        QString engineLine;
    };
    void started(Workspace* document);
    void finished(Workspace* document);
    void show();

    QHash<Workspace*, Run> _runs;
    QPointer<Workspace> _current;
    QTimer* _tick = nullptr;
    QProgressBar* _bar = nullptr;
};

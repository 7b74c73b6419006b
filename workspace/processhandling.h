#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the computational engine (or Mplus) as a child process for one document window:
// builds the command line from the settings, relays the output chunk by chunk and the
// process's events as signals, and kills the process on request or when it goes away.
class ProcessHandling final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProcessHandling)

public:
    explicit ProcessHandling(QObject* parent = nullptr);
    // Kills a running process and reaps it; nothing is emitted from here on.
    ~ProcessHandling() override;

    QProcess* _process = nullptr;

    bool run(const QString& executable, const QString& syntaxFile, const QString& outputFile);
    bool runWithPlots(const QString& executable, const QString& syntaxFile, const QString& outputFile,
                      const QString& traceDir);
    // The same with the configured engine.
    bool run(const QString& syntaxFile, const QString& outputFile);
    bool runWithPlots(const QString& syntaxFile, const QString& outputFile, const QString& traceDir);

    // Starts the engine with an explicit parameter list and commands-file keyword; the
    // runs above pass the stored ones. traceDir is used only when withPlots is true.
    bool startEngine(const QString& executable, const QStringList& parameters, const QString& keyword,
                     const QString& syntaxFile, const QString& outputFile, bool withPlots,
                     const QString& traceDir);

    bool mplus(const QString& syntaxFile, const QString& outputFile);
    bool preRun(const QString& syntaxFile);
    void stop();

signals:
    void did_start();
    // One chunk of standard output or error, decoded as UTF-8 on its own.
    void did_sendOut(const QString& text);
    void did_sendErr(const QString& text);
    void did_finish(int exitCode);
    // Start failures, crashes and kills; the finish follows except for a failed start.
    void did_errorOccur(QProcess::ProcessError error);

public slots:
    void started();
    void sendOut();
    void sendErr();
    void sendErr(const QString& text);
    void finished(int exitCode);
    void errorOccured(QProcess::ProcessError error);

private:
    bool checkFiles(const QString& executable, const QString& missingExecutableMessage, const QString& syntaxFile);
    bool launch(const QString& executable, const QStringList& arguments);
    QProcess* notifyingProcess();
    const QString& decode(const QByteArray& bytes);

    // The last decoded chunk, kept so that its memory is reused by the next one.
    QString _chunk;
};

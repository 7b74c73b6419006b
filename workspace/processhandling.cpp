#include "processhandling.h"

#include "csettings.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

ProcessHandling::ProcessHandling(QObject* parent)
    : QObject(parent)
    , _process(new QProcess(this))
{
    connect(_process, &QProcess::started, this, &ProcessHandling::started);
    connect(_process, &QProcess::readyReadStandardOutput, this, &ProcessHandling::sendOut);
    connect(_process, &QProcess::readyReadStandardError, this, qOverload<>(&ProcessHandling::sendErr));
    connect(_process, &QProcess::finished, this, &ProcessHandling::finished);
    connect(_process, &QProcess::errorOccurred, this, &ProcessHandling::errorOccured);
}

ProcessHandling::~ProcessHandling()
{
    // Our owner is going away: its slots must not hear of the kill.
    _process->disconnect(this);
    stop();
    // A killed child is reaped at once; waiting here leaves no zombie behind and keeps
    // QProcess from complaining that it is destroyed while running.
    if (_process->state() != QProcess::NotRunning)
        _process->waitForFinished(5000);
}

bool ProcessHandling::run(const QString& executable, const QString& syntaxFile, const QString& outputFile)
{
    const CSettings& settings = Controllers::SettingsController;
    return startEngine(executable, settings.commandLineToolParams(), settings.commandsFileKeyword(), syntaxFile,
                       outputFile, false, QString());
}

bool ProcessHandling::runWithPlots(const QString& executable, const QString& syntaxFile, const QString& outputFile,
                                   const QString& traceDir)
{
    const CSettings& settings = Controllers::SettingsController;
    return startEngine(executable, settings.commandLineToolParams(), settings.commandsFileKeyword(), syntaxFile,
                       outputFile, true, traceDir);
}

bool ProcessHandling::run(const QString& syntaxFile, const QString& outputFile)
{
    return run(Controllers::SettingsController.commandLineToolName(), syntaxFile, outputFile);
}

bool ProcessHandling::runWithPlots(const QString& syntaxFile, const QString& outputFile, const QString& traceDir)
{
    return runWithPlots(Controllers::SettingsController.commandLineToolName(), syntaxFile, outputFile, traceDir);
}

bool ProcessHandling::startEngine(const QString& executable, const QStringList& parameters, const QString& keyword,
                                  const QString& syntaxFile, const QString& outputFile, bool withPlots,
                                  const QString& traceDir)
{
    if (!checkFiles(executable,
                    tr("ERROR: Executable does not exist!\n See '") + executable + QStringLiteral("'"),
                    syntaxFile))
        return false;

    QStringList arguments = parameters;
    const qsizetype at = arguments.indexOf(keyword);
    if (at < 0) {
        sendErr(tr("Command File Name Keyword has not been defined in the parameters list"));
        return false;
    }
    arguments[at] = syntaxFile;
    arguments << QStringLiteral("--output") << outputFile;
    if (withPlots)
        arguments << QStringLiteral("--traceplot") << traceDir;

    // An engine runs in the studio's own working directory, even after an Mplus run.
    _process->setWorkingDirectory(QString());
    return launch(executable, arguments);
}

bool ProcessHandling::mplus(const QString& syntaxFile, const QString& outputFile)
{
    if (!checkFiles(Controllers::SettingsController.mplusToolName(), tr("ERROR: Executable does not exist!"),
                    syntaxFile))
        return false;
    _process->setWorkingDirectory(QFileInfo(syntaxFile).absolutePath());
    return launch(Controllers::SettingsController.mplusToolName(), {syntaxFile, outputFile});
}

bool ProcessHandling::preRun(const QString&)
{
    return true;
}

void ProcessHandling::stop()
{
    _process->kill();
}

bool ProcessHandling::checkFiles(const QString& executable, const QString& missingExecutableMessage,
                                 const QString& syntaxFile)
{
    if (!QFile::exists(executable)) {
        sendErr(missingExecutableMessage);
        return false;
    }
    if (!QFile::exists(syntaxFile)) {
        sendErr(tr("ERROR: Syntax File does not exist!"));
        return false;
    }
    return true;
}

bool ProcessHandling::launch(const QString& executable, const QStringList& arguments)
{
    // One process per runner: QProcess would ignore the start and the caller would wait
    // for a run that never comes.
    if (_process->state() != QProcess::NotRunning) {
        qWarning("Engine start refused: the previous run is still going");
        return false;
    }
    _process->start(executable, arguments, QIODevice::ReadWrite);
    return true;
}

QProcess* ProcessHandling::notifyingProcess()
{
    auto* process = qobject_cast<QProcess*>(sender());
    return process ? process : _process;
}

// Each chunk is decoded on its own, exactly as QString::fromUtf8 would, but into the
// buffer of the previous chunk: a new string per chunk is new memory per chunk, and
// touching it for the first time cost more than the decoding. A receiver that keeps
// the text shares it, and the next chunk then simply gets a buffer of its own.
const QString& ProcessHandling::decode(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    _chunk.resize(decoder.requiredSpace(bytes.size()));
    const QChar* end = decoder.appendToBuffer(_chunk.data(), bytes);
    _chunk.resize(end - _chunk.constData());
    return _chunk;
}

void ProcessHandling::started()
{
    emit did_start();
}

void ProcessHandling::sendOut()
{
    emit did_sendOut(decode(notifyingProcess()->readAllStandardOutput()));
}

void ProcessHandling::sendErr()
{
    emit did_sendErr(decode(notifyingProcess()->readAllStandardError()));
}

void ProcessHandling::sendErr(const QString& text)
{
    emit did_sendErr(text);
}

void ProcessHandling::finished(int exitCode)
{
    emit did_finish(exitCode);
}

void ProcessHandling::errorOccured(QProcess::ProcessError error)
{
    emit did_errorOccur(error);
}

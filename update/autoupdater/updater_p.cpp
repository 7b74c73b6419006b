/*
 * Runs the maintenance tool as a child process, reads the offered components from its output and
 * can start the tool again when the application quits. startUpdateCheck creates one process per
 * run, and its queued notifications end in updaterReady or updaterError. Both store the outcome,
 * let finishProcess release the process and then emit checkUpdatesDone. mainProcess marks the
 * current run: it is set at the start and null once the run is over, so whichever notification
 * comes second is dropped.
 */
#include "updater_p.h"

#include "simplescheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QXmlStreamReader>

Q_LOGGING_CATEGORY(logQtAutoUpdater, "QtAutoUpdater")

namespace QtAutoUpdater {

const char* UpdaterPrivate::NoUpdatesXmlException::what() const noexcept
{
    return "The <updates> node could not be found";
}

// Throwing from the override keeps the concrete type, so a catch clause for this class still
// matches; the base version would throw a plain QException.
void UpdaterPrivate::NoUpdatesXmlException::raise() const
{
    throw *this;
}

QException* UpdaterPrivate::NoUpdatesXmlException::clone() const
{
    return new NoUpdatesXmlException(*this);
}

const char* UpdaterPrivate::InvalidXmlException::what() const noexcept
{
    return "The found XML-part is not of a valid updates-XML-format";
}

void UpdaterPrivate::InvalidXmlException::raise() const
{
    throw *this;
}

QException* UpdaterPrivate::InvalidXmlException::clone() const
{
    return new InvalidXmlException(*this);
}

// No QObject parent, because the QScopedPointer in Updater owns this object. The scheduler is a
// child and is deleted with it.
UpdaterPrivate::UpdaterPrivate(Updater* owner, const QString& path)
    : QObject(nullptr)
    , q(owner)
    , toolPath(toSystemExe(path))
    , scheduler(new SimpleScheduler(this))
{
    // The result is ignored: a task that fires while a check is running starts nothing.
    connect(scheduler, &SimpleScheduler::scheduleTriggered, this, [this] { startUpdateCheck(); });
    // Direct: the exit run must happen inside the quit sequence, before the loop is gone.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &UpdaterPrivate::appAboutToExit, Qt::DirectConnection);
}

UpdaterPrivate::~UpdaterPrivate()
{
    if (runOnExit)
        qCWarning(logQtAutoUpdater) << "Updater destroyed with run on exit active before the application quit";
    // The process is a child of this object, so it is ended here, with up to a second to finish,
    // before the base destructor deletes it.
    if (mainProcess && mainProcess->state() != QProcess::NotRunning) {
        mainProcess->kill();
        mainProcess->waitForFinished(1000);
    }
}

// Path rule. macOS ships the tool as an application bundle, so there any path names the
// bundle and the executable is found inside it. Linux has no bundles: the installed tree
// places the tool as a plain executable, so a path is used as the executable itself. A
// path that explicitly ends in ".app" still gets the bundle form on every platform, so a
// tree copied from a macOS installation (or a test imitating one) resolves the same way.
QString UpdaterPrivate::toSystemExe(const QString& basePath)
{
    const QString bundleSuffix = QStringLiteral(".app");
    QString path = basePath;
    bool bundle = false;
    if (path.endsWith(bundleSuffix)) {
        path.truncate(path.lastIndexOf(QLatin1Char('.')));
        bundle = true;
    }
#ifdef Q_OS_MACOS
    bundle = true;
#endif
    if (!bundle)
        return path;
    // "/opt/Tool.app" was cut to "/opt/Tool" above and becomes
    // "/opt/Tool.app/Contents/MacOS/Tool". Without the cut the suffix would appear twice.
    return path + bundleSuffix + QStringLiteral("/Contents/MacOS/") + QFileInfo(path).fileName();
}

QString UpdaterPrivate::resolvedToolPath() const
{
    // An absolute tool path comes back unchanged; a relative one does not depend on the current
    // working directory.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(toolPath);
}

QList<Updater::UpdateInfo> UpdaterPrivate::parseResult(const QByteArray& output)
{
    const QString text = QString::fromUtf8(output);
    const QString open = QStringLiteral("<updates>");
    const QString close = QStringLiteral("</updates>");
    // The tool may print other text around the fragment, so the tags are searched for literally
    // and only the part between them, tags included, goes to the XML reader.
    const qsizetype start = text.indexOf(open);
    if (start < 0)
        throw NoUpdatesXmlException();
    const qsizetype end = text.indexOf(close, start);
    if (end < 0)
        throw NoUpdatesXmlException();

    QXmlStreamReader reader(text.mid(start, end + close.size() - start));
    // Steps into the <updates> element, so that the loop visits its children.
    reader.readNextStartElement();

    QList<Updater::UpdateInfo> infos;
    // This returns false both at the closing tag and on malformed XML, which is why hasError is
    // checked after the loop.
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("update"))
            throw InvalidXmlException();
        const QXmlStreamAttributes attributes = reader.attributes();
        bool sizeOk = false;
        // A missing attribute reads as an empty string, which gives an empty name, a null version
        // or a failed size conversion. The check below therefore makes all three required, while a
        // size of "0" passes.
        Updater::UpdateInfo info(attributes.value(QLatin1String("name")).toString(),
                                 QVersionNumber::fromString(attributes.value(QLatin1String("version"))),
                                 attributes.value(QLatin1String("size")).toULongLong(&sizeOk));
        if (info.name.isEmpty() || info.version.isNull() || !sizeOk)
            throw InvalidXmlException();
        // A record is an empty element: anything nested means another format.
        if (reader.readNextStartElement())
            throw InvalidXmlException();
        // The nesting check has already consumed the record's end tag, so the next loop step looks
        // for its sibling.
        infos.append(info);
    }

    if (reader.hasError()) {
        qCWarning(logQtAutoUpdater).noquote() << "XML-reader-error:" << reader.errorString();
        throw InvalidXmlException();
    }
    return infos;
}

bool UpdaterPrivate::startUpdateCheck()
{
    if (running)
        return false;

    // The previous outcome is cleared before the new run, so the getters do not mix results of two
    // runs.
    updateInfos.clear();
    normalExit = true;
    lastErrorCode = 0;
    lastErrorLog.clear();

    auto* process = new QProcess(this);
    process->setProgram(resolvedToolPath());
    process->setArguments({QStringLiteral("--checkupdates")});
    // Queued, so that checkForUpdates always returns before the outcome is reported, even
    // when the tool cannot be started at all. The process is passed along so that late
    // notifications of an earlier run are recognised and dropped.
    connect(
        process, &QProcess::finished, this,
        [this, process](int exitCode, QProcess::ExitStatus status) { updaterReady(process, exitCode, status); },
        Qt::QueuedConnection);
    connect(
        process, &QProcess::errorOccurred, this,
        [this, process](QProcess::ProcessError error) { updaterError(process, error); }, Qt::QueuedConnection);

    mainProcess = process;
    process->start(QIODevice::ReadOnly);
    // Set before the signals, so a slot that asks isRunning already gets true.
    running = true;
    emit q->updateInfoChanged(updateInfos);
    emit q->runningChanged(true);
    return true;
}

// Only ends the process. The members stay as they are until the queued notifications arrive, so
// running remains true and the outcome is still reported through checkUpdatesDone.
void UpdaterPrivate::stopUpdateCheck(int delay, bool async)
{
    if (!mainProcess || mainProcess->state() == QProcess::NotRunning)
        return;
    if (delay > 0) {
        mainProcess->terminate();
        if (async) {
            // When the timer fires, this process may be deleted and mainProcess may belong to a
            // newer run. The guarded pointer covers the first case and keeps the kill away from
            // the second.
            QPointer<QProcess> process(mainProcess);
            QTimer::singleShot(delay, this, [process] {
                if (process && process->state() != QProcess::NotRunning) {
                    process->kill();
                    process->waitForFinished(100);
                }
            });
        } else if (!mainProcess->waitForFinished(delay)) {
            mainProcess->kill();
            mainProcess->waitForFinished(100);
        }
    } else {
        // A delay of 0 or less skips the polite terminate request.
        mainProcess->kill();
        mainProcess->waitForFinished(100);
    }
}

// Needs a non-null mainProcess. Output and error text must be read before this call, because the
// pointer is gone afterwards.
void UpdaterPrivate::finishProcess()
{
    mainProcess->deleteLater();
    mainProcess = nullptr;
    running = false;
    emit q->runningChanged(false);
}

void UpdaterPrivate::updaterReady(QProcess* process, int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!mainProcess || process != mainProcess)
        return;
    // A crash is reported by both errorOccurred and finished. Whichever is handled first ends the
    // run, and the other fails the check above.
    if (exitStatus == QProcess::CrashExit) {
        updaterError(process, QProcess::Crashed);
        return;
    }

    normalExit = true;
    lastErrorCode = exitCode;
    lastErrorLog = mainProcess->readAllStandardError();
    const QByteArray output = mainProcess->readAllStandardOutput();
    // The run is closed before the result is announced, so a slot on checkUpdatesDone can start
    // the next check at once.
    finishProcess();

    try {
        updateInfos = parseResult(output);
        // An empty list was already announced when the check started, so only a filled one is
        // worth a signal.
        if (!updateInfos.isEmpty())
            emit q->updateInfoChanged(updateInfos);
        emit q->checkUpdatesDone(!updateInfos.isEmpty(), false);
    } catch (const NoUpdatesXmlException&) {
        // Output without a fragment counts as "no updates", not as an error; the exit code is
        // still kept in lastErrorCode.
        emit q->checkUpdatesDone(false, false);
    } catch (const InvalidXmlException& exception) {
        // Replaces the tool's standard error text stored above.
        lastErrorLog = exception.what();
        emit q->checkUpdatesDone(false, true);
    }
}

// A tool that cannot be started never emits finished, so this handler has to close the run and
// report it by itself.
void UpdaterPrivate::updaterError(QProcess* process, QProcess::ProcessError error)
{
    if (!mainProcess || process != mainProcess)
        return;
    normalExit = false;
    lastErrorCode = int(error);
    lastErrorLog = mainProcess->errorString().toUtf8();
    finishProcess();
    emit q->checkUpdatesDone(false, true);
}

void UpdaterPrivate::appAboutToExit()
{
    if (!runOnExit)
        return;
    const QString program = resolvedToolPath();
    const QFileInfo info(program);
    bool started = false;
    // Elevation is requested only when an authoriser is set and the process lacks the rights.
    // Otherwise the tool starts detached, so it outlives this application, with its own folder as
    // working directory.
    if (adminAuthoriser && !adminAuthoriser->isAdministrator())
        started = adminAuthoriser->runAsAdministrator(program, runArguments);
    else
        started = QProcess::startDetached(program, runArguments, info.absolutePath());
    if (!started) {
        qCWarning(logQtAutoUpdater) << "Unable to start" << info.absoluteFilePath() << "with arguments"
                                    << runArguments << "as" << (adminAuthoriser ? "admin/root" : "current user");
    }
    // Cleared even after a failed start, so the destructor does not warn about a pending exit run.
    runOnExit = false;
    runArguments.clear();
}

} // namespace QtAutoUpdater

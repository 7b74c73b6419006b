/*
 * Forwards the public calls to UpdaterPrivate, which holds the state that the getters read.
 * checkForUpdates starts a run whose outcome comes back through signals, and the scheduling calls
 * hand their work to the scheduler, whose trigger starts the same kind of run. The exit-run calls
 * only store or clear what the private object uses when the application quits.
 */
#include "updater.h"

#include "simplescheduler.h"
#include "updater_p.h"

#include <QDebug>

#include <limits>

namespace QtAutoUpdater {

const QStringList Updater::NormalUpdateArguments = {QStringLiteral("--updater")};
const QStringList Updater::PassiveUpdateArguments = {QStringLiteral("--updater"), QStringLiteral("skipPrompt=true")};
const QStringList Updater::HiddenUpdateArguments = {QStringLiteral("--silentUpdate")};

namespace {
// Queued signals carry the records, so both types are known before any check starts.
const int g_registered = [] {
    qRegisterMetaType<Updater::UpdateInfo>("QtAutoUpdater::Updater::UpdateInfo");
    qRegisterMetaType<QList<Updater::UpdateInfo>>("QList<QtAutoUpdater::Updater::UpdateInfo>");
    return 0;
}();
} // namespace

Updater::UpdateInfo::UpdateInfo(const QString& name, const QVersionNumber& version, quint64 size)
    : name(name)
    , version(version)
    , size(size)
{
}

Updater::Updater(QObject* parent)
    : Updater(QStringLiteral("../../maintenancetool"), parent)
{
}

Updater::Updater(const QString& maintenanceToolPath, QObject* parent)
    : QObject(parent)
    , d(new UpdaterPrivate(this, maintenanceToolPath))
{
    // g_registered exists only for its initializer, which registers the types during static
    // initialization; naming it here counts as a use.
    Q_UNUSED(g_registered)
}

// Defaulted here because QScopedPointer needs the complete UpdaterPrivate to delete it.
Updater::~Updater() = default;

// Gives the path after toSystemExe but before it is resolved against the application's folder, so
// a relative path comes back relative.
QString Updater::maintenanceToolPath() const
{
    return d->toolPath;
}

bool Updater::isRunning() const
{
    return d->running;
}

QList<Updater::UpdateInfo> Updater::updateInfo() const
{
    return d->updateInfos;
}

bool Updater::exitedNormally() const
{
    return d->normalExit;
}

// After a finished run this is the tool's exit code; after a failed start or a crash it is a
// QProcess::ProcessError value, so read it together with exitedNormally.
int Updater::errorCode() const
{
    return d->lastErrorCode;
}

QByteArray Updater::errorLog() const
{
    return d->lastErrorLog;
}

bool Updater::willRunOnExit() const
{
    return d->runOnExit;
}

bool Updater::checkForUpdates()
{
    return d->startUpdateCheck();
}

void Updater::abortUpdateCheck(int maxDelay, bool async)
{
    d->stopUpdateCheck(maxDelay, async);
}

int Updater::scheduleUpdate(int delaySeconds, bool repeated)
{
    // The timer counts milliseconds in an int; compute wide so a huge negative delay
    // cannot overflow on its way to the scheduler's refusal.
    const qint64 msecs = qint64(delaySeconds) * 1000;
    // 2147483 seconds still fit, 2147484 do not.
    if (msecs > std::numeric_limits<int>::max()) {
        qCWarning(logQtAutoUpdater) << "delaySeconds to big to be converted to msecs";
        return 0;
    }
    // A delay of -3000000 seconds gives -3000000000, which is raised to the lowest int: still
    // negative, so the scheduler refuses it.
    return d->scheduler->startSchedule(int(qMax<qint64>(msecs, std::numeric_limits<int>::min())), repeated);
}

int Updater::scheduleUpdate(const QDateTime& when)
{
    return d->scheduler->startSchedule(when);
}

void Updater::cancelScheduledUpdate(int taskId)
{
    d->scheduler->cancelSchedule(taskId);
}

void Updater::runUpdaterOnExit(AdminAuthoriser* authoriser)
{
    runUpdaterOnExit(NormalUpdateArguments, authoriser);
}

void Updater::runUpdaterOnExit(const QStringList& arguments, AdminAuthoriser* authoriser)
{
    d->runOnExit = true;
    d->runArguments = arguments;
    // Handing the same authoriser over again must not delete it.
    if (authoriser != d->adminAuthoriser.get())
        d->adminAuthoriser.reset(authoriser);
}

void Updater::cancelExitRun()
{
    // Resetting the pointer below deletes the authoriser, so a caller's own pointer to it is
    // invalid afterwards.
    d->runOnExit = false;
    d->runArguments.clear();
    d->adminAuthoriser.reset();
}

} // namespace QtAutoUpdater

QDebug operator<<(QDebug debug, const QtAutoUpdater::Updater::UpdateInfo& info)
{
    // Puts the caller's quoting and spacing settings back on return.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << QStringLiteral("{Name: \"%1\"; Version: %2; Size: %3}")
                                     .arg(info.name, info.version.toString(), QString::number(info.size));
    return debug;
}

#pragma once

#include "adminauthoriser.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

class QDebug;

namespace QtAutoUpdater {

class UpdaterPrivate;

// Asks the installer's maintenance tool whether updates exist ("--checkupdates") and
// reports the offered components; can start the tool when the application quits.
class Updater final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Updater)

    Q_PROPERTY(QString maintenanceToolPath READ maintenanceToolPath CONSTANT FINAL)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(QList<QtAutoUpdater::Updater::UpdateInfo> updateInfo READ updateInfo NOTIFY updateInfoChanged)

public:
    // One offered component as the maintenance tool reports it.
    struct UpdateInfo
    {
        QString name;
        QVersionNumber version;
        quint64 size = 0;

        UpdateInfo() = default;
        UpdateInfo(const QString& name, const QVersionNumber& version, quint64 size);

        friend bool operator==(const UpdateInfo& a, const UpdateInfo& b)
        {
            return a.name == b.name && a.version == b.version && a.size == b.size;
        }
        friend bool operator!=(const UpdateInfo& a, const UpdateInfo& b) { return !(a == b); }
    };

    static const QStringList NormalUpdateArguments;
    static const QStringList PassiveUpdateArguments;
    static const QStringList HiddenUpdateArguments;

    explicit Updater(QObject* parent = nullptr);
    // The tool path may be absolute or relative to the application's folder.
    explicit Updater(const QString& maintenanceToolPath, QObject* parent = nullptr);
    ~Updater() override;

    QString maintenanceToolPath() const;
    bool isRunning() const;
    QList<UpdateInfo> updateInfo() const;
    bool exitedNormally() const;
    int errorCode() const;
    QByteArray errorLog() const;
    bool willRunOnExit() const;

public slots:
    // False when a check is already running; the outcome arrives as checkUpdatesDone.
    Q_INVOKABLE bool checkForUpdates();
    Q_INVOKABLE void abortUpdateCheck(int maxDelay = 5000, bool async = false);

    // Task id, or 0 when the delay or time point cannot be scheduled.
    Q_INVOKABLE int scheduleUpdate(int delaySeconds, bool repeated = false);
    Q_INVOKABLE int scheduleUpdate(const QDateTime& when);
    Q_INVOKABLE void cancelScheduledUpdate(int taskId);

    // The updater takes ownership of the authoriser.
    Q_INVOKABLE void runUpdaterOnExit(QtAutoUpdater::AdminAuthoriser* authoriser = nullptr);
    Q_INVOKABLE void runUpdaterOnExit(const QStringList& arguments,
                                      QtAutoUpdater::AdminAuthoriser* authoriser = nullptr);
    Q_INVOKABLE void cancelExitRun();

signals:
    void checkUpdatesDone(bool hasUpdates, bool hasError);
    // Always false before checkUpdatesDone is emitted.
    void runningChanged(bool running);
    void updateInfoChanged(QList<QtAutoUpdater::Updater::UpdateInfo> updateInfo);

private:
    friend class UpdaterPrivate;
    QScopedPointer<UpdaterPrivate> d;
};

} // namespace QtAutoUpdater

Q_DECLARE_METATYPE(QtAutoUpdater::Updater::UpdateInfo)

QDebug operator<<(QDebug debug, const QtAutoUpdater::Updater::UpdateInfo& info);

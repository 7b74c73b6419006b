#pragma once

#include "updater.h"

#include <QException>
#include <QLoggingCategory>
#include <QProcess>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(logQtAutoUpdater)

namespace QtAutoUpdater {

class SimpleScheduler;

// The state behind Updater: the running check, its outcome and the exit run.
class UpdaterPrivate final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdaterPrivate)

public:
    // The output holds no "<updates>" fragment: the tool has nothing to offer.
    class NoUpdatesXmlException : public QException
    {
    public:
        const char* what() const noexcept override;
        void raise() const override;
        QException* clone() const override;
    };

    // The fragment exists but is not a list of update records.
    class InvalidXmlException : public QException
    {
    public:
        const char* what() const noexcept override;
        void raise() const override;
        QException* clone() const override;
    };

    UpdaterPrivate(Updater* owner, const QString& toolPath);
    ~UpdaterPrivate() override;

    // A path ending in ".app" becomes the executable inside that bundle; see the .cpp.
    static QString toSystemExe(const QString& basePath);
    // The records of the first "<updates>" fragment of the tool's output; throws the
    // exceptions above.
    static QList<Updater::UpdateInfo> parseResult(const QByteArray& output);

    // The tool path resolved against the application's folder.
    QString resolvedToolPath() const;

    bool startUpdateCheck();
    void stopUpdateCheck(int delay, bool async);

    Updater* const q;
    const QString toolPath;
    QList<Updater::UpdateInfo> updateInfos;
    bool normalExit = true;
    int lastErrorCode = 0;
    QByteArray lastErrorLog;
    bool running = false;
    QProcess* mainProcess = nullptr;
    SimpleScheduler* const scheduler;
    bool runOnExit = false;
    QStringList runArguments;
    std::unique_ptr<AdminAuthoriser> adminAuthoriser;

public slots:
    void appAboutToExit();

private:
    void updaterReady(QProcess* process, int exitCode, QProcess::ExitStatus exitStatus);
    void updaterError(QProcess* process, QProcess::ProcessError error);
    void finishProcess();
};

} // namespace QtAutoUpdater

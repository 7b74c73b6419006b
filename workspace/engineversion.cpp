/*
 * Runs an engine with "--version", keeps the first line of its answer in memory under the file's
 * absolute path, and builds from it the line that opens a run's output.
 */
#include "engineversion.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>

namespace {

struct Known
{
    QDateTime modified;
    qint64 size = -1;
    QString version;
};

// An engine answers "--version" at once; one that does not is not waited for long, and
// the run goes on without its version.
constexpr int kVersionWaitMs = 3000;

} // namespace

QString EngineVersion::of(const QString& executable)
{
    // Shared by all calls without a lock, so calls must not overlap on different threads.
    static QHash<QString, Known> known;
    const QFileInfo info(executable);
    if (!info.isFile() || !info.isExecutable())
        return QString();
    const QString key = info.absoluteFilePath();
    const auto it = known.constFind(key);
    // An empty version counts as a hit too: an engine that failed to answer is not started again
    // until its time or size changes.
    if (it != known.cend() && it->modified == info.lastModified() && it->size == info.size())
        return it->version;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // An engine that reads its input meets the end at once instead of waiting for typing.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(executable, {QStringLiteral("--version")});
    QString version;
    // Both waits block the caller, each for up to 3000 ms.
    if (process.waitForStarted(kVersionWaitMs) && process.waitForFinished(kVersionWaitMs)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        // "2.1\r\nmore" gives "2.1": trimming also drops the carriage return.
        version = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kVersionWaitMs);
    }
    known.insert(key, Known{info.lastModified(), info.size(), version});
    return version;
}

QString EngineVersion::line(const QString& executable)
{
    const QString path = QDir::toNativeSeparators(
        executable.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(executable).absoluteFilePath()));
    if (!QFileInfo(executable).isFile())
        return QStringLiteral("Engine: %1 (not found)").arg(path);
    // A file that exists but may not be executed also ends as "no version reported".
    const QString version = of(executable);
    return QStringLiteral("Engine: %1 (%2)").arg(path, version.isEmpty() ? QStringLiteral("no version reported") : version);
}

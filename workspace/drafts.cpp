/*
 * Stores each unsaved document as a file of its own and finds the ones left by processes that have
 * ended. A draft is a marker line, a line with the document's percent-encoded path, then the text.
 * newPath() puts the process id first in the file name, and orphans() relies on that to leave out
 * drafts of running processes.
 */
#include "drafts.h"

#include "fileHandling.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace Drafts {

namespace {

const QByteArray kMagic = "ZARVO-DRAFT 1\n";

bool processAlive(qint64 pid)
{
    // kill() takes zero and negative ids as process groups, so they must not reach it.
    if (pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true;
    // EPERM: it runs, under another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/drafts");
}

QString newPath()
{
    // Keeps two names made within the same millisecond apart.
    static std::atomic<int> serial{0};
    return folder()
           + QStringLiteral("/%1-%2-%3.draft")
                 .arg(QCoreApplication::applicationPid())
                 .arg(QDateTime::currentMSecsSinceEpoch())
                 .arg(++serial);
}

bool write(const QString& draftPath, const QString& original, const QString& text)
{
    if (!QDir().mkpath(QFileInfo(draftPath).absolutePath()))
        return false;
    FileHandling file;
    file._valid = true;
    file._fileName = draftPath;
    // Encoding keeps a newline in the path from ending the header line early.
    const QString header = QString::fromUtf8(kMagic) + QString::fromLatin1(QUrl::toPercentEncoding(original))
                           + QLatin1Char('\n');
    if (!file.save(header + text))
        return false;
    // Unsaved work is the user's alone, whatever the folder's defaults.
    QFile::setPermissions(draftPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void remove(const QString& draftPath)
{
    if (!draftPath.isEmpty())
        QFile::remove(draftPath);
}

bool read(const QString& draftPath, Draft& draft)
{
    QFile file(draftPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(kMagic))
        return false;
    // An untitled document has an empty path line: pathEnd is then 14, the marker's length, and
    // the text starts at byte 15.
    const qsizetype pathEnd = bytes.indexOf('\n', kMagic.size());
    if (pathEnd < 0)
        return false;
    draft.draftPath = draftPath;
    draft.original = QUrl::fromPercentEncoding(bytes.mid(kMagic.size(), pathEnd - kMagic.size()));
    draft.text = QString::fromUtf8(bytes.mid(pathEnd + 1));
    return true;
}

QList<Draft> orphans()
{
    QList<Draft> drafts;
    const QFileInfoList files =
        QDir(folder()).entryInfoList({QStringLiteral("*.draft")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files) {
        bool ok = false;
        // 12-1700-3.draft gives 12; a name without a leading number is not tied to a process and
        // is still read.
        const qint64 pid = info.fileName().section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (ok && processAlive(pid))
            continue;
        Draft draft;
        if (read(info.filePath(), draft))
            drafts.append(draft);
    }
    return drafts;
}

} // namespace Drafts

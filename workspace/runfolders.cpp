/*
 * Gives each run a temporary directory inside one folder for this session, and clears away folders
 * whose session has ended. The lock file beside a folder tells a live one from an abandoned one,
 * so it is taken before the folder is made and released only after the folder is deleted. make()
 * and ownFolder() both rely on ownFolderReady() for that set-up.
 */
#include "runfolders.h"

#include "session.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace RunFolders {

namespace {

const QString kPrefix = QStringLiteral("zarvo-studio-");

QString lockOf(const QString& folder)
{
    return folder + QStringLiteral(".lock");
}

// At a clean end the studio's folder goes with it.
void removeOwnFolder()
{
    const QString folder = studioFolder();
    QDir(folder).removeRecursively();
    Session::release(lockOf(folder));
}

bool ownFolderReady()
{
    // Only success is remembered; after a failure the next call tries again.
    static bool ready = false;
    if (ready)
        return true;
    const QString folder = studioFolder();
    // The lock first: a folder whose lock nobody holds is a crashed studio's.
    if (!Session::hold(lockOf(folder)))
        return false;
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // An existing folder passes mkdir above, so it is checked here. lstat does not follow links,
    // so a symbolic link of that name fails the directory test.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    qAddPostRoutine(removeOwnFolder);
    ready = true;
    return true;
}

} // namespace

QString studioFolder()
{
    return QDir::tempPath() + QLatin1Char('/') + kPrefix + Session::id();
}

QString ownFolder()
{
    return ownFolderReady() ? studioFolder() : QString();
}

std::shared_ptr<QTemporaryDir> make()
{
    if (!ownFolderReady()) {
        qDebug().noquote() << "No folder for runs in" << QDir::tempPath();
        return std::make_shared<QTemporaryDir>();
    }
    return std::make_shared<QTemporaryDir>(studioFolder() + QStringLiteral("/run-XXXXXX"));
}

int removeLeftovers()
{
    int removed = 0;
    const QDir temp(QDir::tempPath());
    const QFileInfoList entries =
        temp.entryInfoList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const bool lockFile = entry.fileName().endsWith(QStringLiteral(".lock"));
        const QString folder = lockFile ? entry.filePath().chopped(5) : entry.filePath();
        if (folder == studioFolder() || Session::held(lockOf(folder)))
            continue;
        // Only what is ours: another user's studio, or a link planted here, is left alone.
        struct stat st;
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        // A lock file goes only when its folder is already gone. Otherwise the folder's own entry
        // removes both, in the order folder, then lock, so a failed removal keeps its lock file.
        if (lockFile) {
            if (!QFileInfo::exists(folder))
                QFile::remove(entry.filePath());
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        if (QDir(folder).removeRecursively()) {
            ++removed;
            QFile::remove(lockOf(folder));
        }
    }
    return removed;
}

} // namespace RunFolders

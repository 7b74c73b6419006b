#include "session.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Session {

namespace {

// flock() locks belong to the open file, not to the process: a second open of the same
// file in this process does not share the lock, so held() answers the same for us as
// for anyone else, and closing some other descriptor of the file never drops it.
QHash<QString, int>& heldLocks()
{
    static QHash<QString, int> locks;
    return locks;
}

} // namespace

QString id()
{
    static const QString name = QStringLiteral("%1.%2.%3")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QDateTime::currentMSecsSinceEpoch(), 0, 36)
                                    .arg(QRandomGenerator::system()->generate64(), 0, 36);
    return name;
}

bool hold(const QString& lockPath)
{
    if (heldLocks().contains(lockPath))
        return true;
    const QByteArray path = QFile::encodeName(lockPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    heldLocks().insert(lockPath, fd);
    return true;
}

void release(const QString& lockPath)
{
    const auto it = heldLocks().constFind(lockPath);
    if (it == heldLocks().constEnd())
        return;
    // Removed while still locked, so nobody takes a lock on a file about to go.
    ::unlink(QFile::encodeName(lockPath).constData());
    ::close(it.value());
    heldLocks().erase(it);
}

bool held(const QString& lockPath)
{
    if (heldLocks().contains(lockPath))
        return true;
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // drops the lock we may just have taken
    return taken;
}

} // namespace Session

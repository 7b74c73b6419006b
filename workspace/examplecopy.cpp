/*
 * Copies an example folder recursively into a temporary sibling of its destination, then renames
 * it into place, so the final name appears only after every entry was copied.
 */
#include "examplecopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ExampleCopy::copiesFolder()
{
    return QDir::homePath() + QStringLiteral("/Zarvo Examples");
}

bool ExampleCopy::copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    // Hidden files must be asked for explicitly; leaving "." in would make the recursion descend
    // into the same folder again.
    const QFileInfoList entries = source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

QString ExampleCopy::copyToNewFolder(const QString& exampleFolder, QString& error)
{
    const QString name = QFileInfo(exampleFolder).fileName();
    QString target = copiesFolder() + QLatin1Char('/') + name;
    // With "Demo" and "Demo (2)" taken, n reaches 3 and the target is "Demo (3)".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = copiesFolder() + QLatin1Char('/') + QStringLiteral("%1 (%2)").arg(name).arg(n);
    // Copied beside its place first, so that a copy cut short never looks like a whole one.
    const QString partial = target + QStringLiteral(".partial");
    // QFile::copy refuses to overwrite, so leftovers of an interrupted copy would make this one
    // fail.
    QDir(partial).removeRecursively();
    if (!copyTree(exampleFolder, partial) || !QDir().rename(partial, target)) {
        QDir(partial).removeRecursively();
        error = QStringLiteral("The example's folder could not be copied to %1.").arg(QDir::toNativeSeparators(target));
        return QString();
    }
    return target;
}

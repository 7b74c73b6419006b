/*
 * Keeps the recent-files list in the settings store, with no copy in memory: each operation reads
 * the list through files(), changes it and hands it to store(), which writes it and emits
 * did_change only when something differs.
 */
#include "recentfiles.h"

#include "fileHandling.h"
#include "msettings.h"

#include <QFileInfo>

#include <algorithm>

namespace {
const QString kKey = QStringLiteral("Session/RecentFiles");

QString identityOf(const QString& path)
{
    // Where no identity can be had, the absolute path stands in, so such files can still be
    // compared.
    const QString identity = FileHandling::identity(path);
    return identity.isEmpty() ? QFileInfo(path).absoluteFilePath() : identity;
}
} // namespace

RecentFiles::RecentFiles(QObject* parent)
    : QObject(parent)
{
}

QStringList RecentFiles::files() const
{
    QStringList files = Models::SettingsModel.value(kKey).toStringList();
    files.removeAll(QString());
    return files.mid(0, MaxFiles);
}

void RecentFiles::add(const QString& path)
{
    if (path.isEmpty())
        return;
    const QString identity = identityOf(path);
    QStringList list = files();
    // Dropping the old entry before prepending moves a reopened file to the front. With ten others
    // listed, the eleventh, oldest entry is cut off.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const QString& file) { return identityOf(file) == identity; }),
               list.end());
    list.prepend(QFileInfo(path).absoluteFilePath());
    store(list.mid(0, MaxFiles));
}

void RecentFiles::remove(const QString& path)
{
    QStringList list = files();
    if (list.removeAll(path) > 0)
        store(list);
}

void RecentFiles::removeMissing()
{
    QStringList list = files();
    list.erase(std::remove_if(list.begin(), list.end(), [](const QString& file) { return !QFileInfo::exists(file); }),
               list.end());
    store(list);
}

void RecentFiles::clear()
{
    store({});
}

void RecentFiles::store(const QStringList& files)
{
    if (files == this->files())
        return;
    Models::SettingsModel.setValue(kKey, files);
    emit did_change();
}

#include "drafts.h"

#include "fileHandling.h"
#include "session.h"
#include "textencoding.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <cstdio>

namespace Drafts {

namespace {

const QByteArray kMagic1 = "ZARVO-DRAFT 1\n";
const QByteArray kMagic2 = "ZARVO-DRAFT 2\n";

// "<studio>-<serial>.draft": the studio's name is everything before the first '-'.
QString studioOf(const QString& fileName)
{
    return fileName.section(QLatin1Char('-'), 0, 0);
}

QString lockOf(const QString& studio)
{
    return folder() + QLatin1Char('/') + studio + QStringLiteral(".lock");
}

bool studioRuns(const QString& studio)
{
    return studio == Session::id() || Session::held(lockOf(studio));
}

} // namespace

QString folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/drafts");
}

QString newPath()
{
    static std::atomic<int> serial{0};
    // The lock comes before the first draft: no draft of a running studio is ever
    // without it.
    QDir().mkpath(folder());
    if (!Session::hold(lockOf(Session::id())))
        qDebug().noquote() << "Drafts: no lock in" << folder();
    return folder() + QStringLiteral("/%1-%2.draft").arg(Session::id()).arg(++serial);
}

bool write(const QString& draftPath, const QString& original, const QString& text, const QString& encoding,
           const QString* base)
{
    if (!QDir().mkpath(QFileInfo(draftPath).absolutePath()))
        return false;
    FileHandling file;
    file._valid = true;
    file._fileName = draftPath;
    QUrlQuery fields;
    if (!encoding.isEmpty())
        fields.addQueryItem(QStringLiteral("encoding"), encoding);
    if (base)
        fields.addQueryItem(QStringLiteral("base"), *base);
    const QString header = QString::fromUtf8(kMagic2) + QString::fromLatin1(QUrl::toPercentEncoding(original))
                           + QLatin1Char('\n') + fields.toString(QUrl::FullyEncoded) + QLatin1Char('\n');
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
    const bool second = bytes.startsWith(kMagic2);
    if (!second && !bytes.startsWith(kMagic1))
        return false;
    const qsizetype pathStart = kMagic1.size();
    const qsizetype pathEnd = bytes.indexOf('\n', pathStart);
    if (pathEnd < 0)
        return false;
    qsizetype textStart = pathEnd + 1;
    draft = Draft();
    if (second) {
        const qsizetype fieldsEnd = bytes.indexOf('\n', textStart);
        if (fieldsEnd < 0)
            return false;
        const QUrlQuery fields(QString::fromLatin1(bytes.mid(textStart, fieldsEnd - textStart)));
        draft.encoding = fields.queryItemValue(QStringLiteral("encoding"), QUrl::FullyDecoded);
        draft.knowsBase = fields.hasQueryItem(QStringLiteral("base"));
        draft.base = fields.queryItemValue(QStringLiteral("base"), QUrl::FullyDecoded);
        textStart = fieldsEnd + 1;
    }
    draft.draftPath = draftPath;
    draft.original = QUrl::fromPercentEncoding(bytes.mid(pathStart, pathEnd - pathStart));
    // The text as it was, a leading U+FEFF included.
    draft.text = TextEncoding::fromUtf8KeepingBom(bytes.mid(textStart));
    draft.written = QFileInfo(draftPath).lastModified();
    return true;
}

QList<Draft> orphans()
{
    QList<Draft> drafts;
    QSet<QString> studios;
    const QFileInfoList files =
        QDir(folder()).entryInfoList({QStringLiteral("*.draft")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files) {
        const QString studio = studioOf(info.fileName());
        studios.insert(studio);
        if (studioRuns(studio))
            continue;
        Draft draft;
        if (read(info.filePath(), draft))
            drafts.append(draft);
    }
    // Locks of studios that are gone and left no draft.
    const QFileInfoList locks = QDir(folder()).entryInfoList({QStringLiteral("*.lock")}, QDir::Files);
    for (const QFileInfo& lock : locks) {
        const QString studio = lock.completeBaseName();
        if (!studios.contains(studio) && !studioRuns(studio))
            QFile::remove(lock.filePath());
    }
    return drafts;
}

bool claim(Draft& draft)
{
    const QString mine = newPath();
    // rename() is atomic: of two studios claiming one draft, one finds it gone.
    if (std::rename(QFile::encodeName(draft.draftPath).constData(), QFile::encodeName(mine).constData()) != 0)
        return false;
    draft.draftPath = mine;
    return true;
}

bool fileChangedSince(const Draft& draft)
{
    if (draft.original.isEmpty())
        return false;
    if (draft.knowsBase)
        return FileHandling::stampOf(draft.original) != draft.base;
    const QFileInfo info(draft.original);
    return info.exists() && draft.written.isValid() && info.lastModified() > draft.written;
}

} // namespace Drafts

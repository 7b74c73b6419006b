#include "fileHandling.h"

#include "cerror.h"
#include "csettings.h"
#include "dialogs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

FileHandling::FileHandling(QObject* parent)
    : QObject(parent)
{
}

FileHandling::~FileHandling() = default;

void FileHandling::clear()
{
    _valid = false;
    _encoding = TextEncoding::Kind::Utf8;
    _fileName.clear();
    _folder = Controllers::SettingsController.lastSaveFolder();
    _lines.clear();
}

bool FileHandling::isValid(bool warn)
{
    if (warn && !_valid)
        CError::showWarning(tr("Error : %1").arg(QStringLiteral("isValid")));
    return _valid;
}

bool FileHandling::hasFileName() const
{
    return !_fileName.trimmed().isEmpty();
}

QString FileHandling::getFileName() const
{
    return _fileName;
}

QFileInfo FileHandling::getFileInfo() const
{
    return QFileInfo(_fileName);
}

QString FileHandling::identity(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// The name is kept absolute with "." and ".." resolved through the real folders (an
// example reached through ".../Contents/Linux/../../../" shows its plain path), but a
// symbolic link to the file keeps its own name.
bool FileHandling::open(const QString& path)
{
    const QFileInfo info(path);
    _valid = info.exists();
    if (_valid) {
        const QString folder = info.absoluteDir().canonicalPath();
        _fileName = folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
        _folder = QFileInfo(_fileName).absolutePath();
        _error.clear();
        emit did_open();
        qDebug(" ~ did_open ~ ");
    } else {
        _fileName.clear();
        _error = tr("No such file.");
    }
    return _valid;
}

FileHandling::Stamp FileHandling::stampNow() const
{
    if (_fileName.isEmpty())
        return {};
    const QFileInfo info(_fileName);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

bool FileHandling::changedOnDisk() const
{
    if (!_valid || !hasFileName() || !_seen.exists)
        return false;
    const Stamp now = stampNow();
    // A file removed meanwhile is not a change to reload: saving writes it back.
    return now.exists && !(now == _seen);
}

void FileHandling::markSeen()
{
    _seen = stampNow();
}

QString FileHandling::seenStamp() const
{
    return _seen.exists ? QStringLiteral("%1:%2").arg(_seen.size).arg(_seen.modified) : QString();
}

QString FileHandling::stampOf(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QString();
    return QStringLiteral("%1:%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

bool FileHandling::openDialog()
{
    const QString chosen =
        Dialogs::getOpenFileName(nullptr, _openCaption, _folder, _filterFormat.arg(_patterns));
    // A cancelled dialog leaves the current file alone, as a cancelled save dialog does.
    if (chosen.trimmed().isEmpty())
        return false;
    Controllers::SettingsController.lastOpenFolder(QFileInfo(chosen).absolutePath());
    return open(chosen);
}

QString FileHandling::open(bool& ok)
{
    ok = openDialog();
    _folder = hasFileName() ? QFileInfo(_fileName).absolutePath() : QString();
    return _fileName;
}

bool FileHandling::read()
{
    if (!isValid(true))
        return false;

    // Only regular files of a size an editor can hold: opening a FIFO blocks until a
    // writer comes, and a device such as /dev/zero never ends.
    const QFileInfo info(_fileName);
    QFile file(_fileName);
    if (!info.isFile() || info.size() > MaxReadSize || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        _error = !info.exists()        ? tr("No such file.")
                 : !info.isFile()      ? tr("It is not a regular file.")
                 : info.size() > MaxReadSize ? tr("The file is too large.")
                                             : file.errorString();
        _lines.clear();
        return false;
    }
    const Stamp before = stampNow();
    // Read in pieces, so that a file growing while it is read stays bounded too.
    QByteArray bytes;
    bytes.reserve(qsizetype(info.size()));
    char piece[64 * 1024];
    qint64 n = 0;
    while (bytes.size() <= MaxReadSize && (n = file.read(piece, sizeof piece)) > 0)
        bytes.append(piece, qsizetype(n));
    const bool whole = n == 0 && bytes.size() <= MaxReadSize;
    file.close();
    if (!whole) {
        qDebug("Not read: %s is unreadable or larger than %lld bytes", qPrintable(_fileName), MaxReadSize);
        _error = n < 0 ? file.errorString() : tr("The file is too large.");
        _lines.clear();
        return false;
    }
    _seen = before;
    _error.clear();
    // Text that is not UTF-8 is read in the single-byte encoding it is in, never with
    // replacement characters that a save would then write over the user's own.
    _encoding = TextEncoding::detect(bytes);
    content(TextEncoding::decode(bytes, _encoding));
    emit did_read();
    qDebug(" ~ did_read ~ ");
    return true;
}

QString FileHandling::read(bool& ok)
{
    ok = read();
    return content();
}

QString FileHandling::content() const
{
    return _lines.join(_lineSeparator);
}

void FileHandling::content(const QString& text)
{
    _lines = text.split(_lineSeparator, Qt::KeepEmptyParts);
}

bool FileHandling::save(const QString& text)
{
    if (!isValid(true))
        return false;
    if (!writeFile(text))
        return false;
    _seen = stampNow();
    _error.clear();
    content(text);
    emit did_save();
    qDebug(" ~ did_save ~ ");
    return true;
}

// The new text goes to a temporary file beside the old one, which is replaced only once
// everything is written: a full disk or a lost permission leaves the old file whole.
// QSaveFile writes through a symbolic link to its target and gives the new file the old
// one's permissions; where the folder takes no temporary file but the file itself is
// writable, it writes in place rather than refusing.
bool FileHandling::writeFile(const QString& text)
{
    QByteArray bytes;
    qsizetype bad = 0;
    if (!TextEncoding::encode(text, _encoding, bytes, &bad)) {
        _error = tr("The text holds a character that %1 cannot hold (U+%2).")
                     .arg(TextEncoding::name(_encoding))
                     .arg(QStringLiteral("%1").arg(text.at(bad).unicode(), 4, 16, QLatin1Char('0')).toUpper());
        return false;
    }
    QSaveFile file(_fileName);
    file.setDirectWriteFallback(true);

    struct stat before;
    const QByteArray target = QFile::encodeName(_fileName);
    const bool existed = ::stat(target.constData(), &before) == 0;

    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        _error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        _error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        _error = file.errorString();
        return false;
    }

    // The replacement belongs to whoever saved it; give it back to the old owner where
    // we may (an administrator editing someone else's file).
    struct stat after;
    if (existed && ::stat(target.constData(), &after) == 0
        && (after.st_uid != before.st_uid || after.st_gid != before.st_gid)) {
        if (::chown(target.constData(), before.st_uid, before.st_gid) != 0)
            qDebug("Saved %s, but could not keep its owner", qPrintable(_fileName));
    }
    return true;
}

bool FileHandling::saveDialogWithFilter(const QString& text, const QString& suggestedName, const QString& filter)
{
    const QString chosen =
        Dialogs::getSaveFileName(nullptr, _saveCaption, _folder + QStringLiteral("/") + suggestedName, filter);
    if (chosen.trimmed().isEmpty())
        return false;
    _valid = true;
    _fileName = chosen;
    // A name without a suffix would be hidden by the open dialog's filter and would not
    // be found again from its output file.
    if (!_defaultSuffix.isEmpty() && filter == _filterFormat.arg(_patterns) && QFileInfo(chosen).suffix().isEmpty())
        _fileName += QLatin1Char('.') + _defaultSuffix;
    Controllers::SettingsController.lastSaveFolder(QFileInfo(chosen).absolutePath());
    return save(text);
}

bool FileHandling::saveDialog(const QString& text, const QString& suggestedName)
{
    const QString name = suggestedName.isEmpty() ? QFileInfo(_fileName).fileName() : suggestedName;
    return saveDialogWithFilter(text, name, _filterFormat.arg(_patterns));
}

bool FileHandling::saveDialogText(const QString& suggestedName, const QString& text)
{
    return saveDialogWithFilter(text, suggestedName, tr("Text files (*.txt)"));
}

bool FileHandling::isExample() const
{
    if (!hasFileName())
        return false;
    QDir dir = QFileInfo(_fileName).absoluteDir();
    if (!dir.cdUp())
        return false;
    return dir == QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../../../User Guide Examples"));
}

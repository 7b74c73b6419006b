#include "fileHandling.h"

#include "cerror.h"
#include "csettings.h"
#include "dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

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

bool FileHandling::open(const QString& path)
{
    _valid = QFileInfo::exists(path);
    if (_valid) {
        _fileName = path;
        _folder = QFileInfo(path).absolutePath();
        emit did_open();
        qDebug(" ~ did_open ~ ");
    } else {
        _fileName.clear();
    }
    return _valid;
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
        _lines.clear();
        return false;
    }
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
        _lines.clear();
        return false;
    }
    // Malformed UTF-8 becomes replacement characters; nothing is refused for it.
    content(QString::fromUtf8(bytes));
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
    QSaveFile file(_fileName);
    file.setDirectWriteFallback(true);

    struct stat before;
    const QByteArray target = QFile::encodeName(_fileName);
    const bool existed = ::stat(target.constData(), &before) == 0;

    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    out << text;
    out.flush();
    if (out.status() != QTextStream::Ok) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;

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

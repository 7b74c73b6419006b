#pragma once

#include "textencoding.h"

#include <QChar>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>

// Opens, reads and saves one text file at a time, offers the open and save dialogs
// with the studio's captions and filters, and remembers the folder they start in.
class FileHandling : public QObject
{
    Q_OBJECT

public:
    explicit FileHandling(QObject* parent = nullptr);
    ~FileHandling() override;

    // Files above this size are refused by read(): the content is held several times
    // over (bytes, text, lines), and an editor pane could not show it anyway.
    static constexpr qint64 MaxReadSize = qint64(256) * 1024 * 1024;

    QChar _lineSeparator = QChar(10);
    QStringList _lines;
    bool _valid = false;
    QString _fileName;
    QString _openCaption = tr("Select file to open");
    QString _saveCaption = tr("Enter file name to save");
    QString _patterns = QStringLiteral("*.dat *.csv *.data *.txt *.zarvo-out *.inp *.out *imp");
    QString _filterFormat = tr("Files (%1)");
    QString _folder;
    // Added to a name chosen in the save dialog that has no suffix (without the dot);
    // empty adds nothing.
    QString _defaultSuffix;
    // The system's reason for the last failed open, read or save.
    QString _error;
    // The encoding the file was read in, and that save() writes; UTF-8 for a new file.
    TextEncoding::Kind _encoding = TextEncoding::Kind::Utf8;

    // The path by which two names of one file compare equal: symbolic links and "." and
    // ".." resolved for an existing file, the cleaned absolute path otherwise.
    static QString identity(const QString& path);

    // Whether the file was changed on disk (by another program) since it was last read
    // or saved here; markSeen() takes the file's current state as the one seen.
    bool changedOnDisk() const;
    void markSeen();
    // The file's state when last read or saved here, and a file's state now, as text that
    // compares equal exactly when the states do.
    QString seenStamp() const;
    static QString stampOf(const QString& path);

    void clear();
    bool isValid(bool warn);
    bool hasFileName() const;
    QString getFileName() const;
    QFileInfo getFileInfo() const;

    bool open(const QString& path);
    bool openDialog();
    QString open(bool& ok);

    bool read();
    QString read(bool& ok);

    QString content() const;
    void content(const QString& text);

    bool save(const QString& text);
    bool saveDialog(const QString& text, const QString& suggestedName);
    bool saveDialogText(const QString& suggestedName, const QString& text);

    bool isExample() const;

signals:
    void did_open();
    void did_read();
    void did_save();

private:
    bool saveDialogWithFilter(const QString& text, const QString& suggestedName, const QString& filter);
    bool writeFile(const QString& text);
    struct Stamp
    {
        bool exists = false;
        qint64 size = -1;
        qint64 modified = 0; // milliseconds since the epoch
        bool operator==(const Stamp& o) const { return exists == o.exists && size == o.size && modified == o.modified; }
    };
    Stamp stampNow() const;
    Stamp _seen;
};

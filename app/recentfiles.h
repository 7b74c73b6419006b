#pragma once

#include <QObject>
#include <QStringList>

// The documents the user opened last, newest first, kept in the settings store so that
// File › Recent Files and the start page offer them in the next session too.
class RecentFiles final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecentFiles)

public:
    static constexpr int MaxFiles = 10;

    explicit RecentFiles(QObject* parent = nullptr);

    QStringList files() const;
    // Puts the file first; one file reached by two names is listed once.
    void add(const QString& path);
    void remove(const QString& path);
    void removeMissing();
    void clear();

signals:
    void did_change();

private:
    void store(const QStringList& files);
};

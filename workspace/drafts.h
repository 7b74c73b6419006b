#pragma once

#include <QList>
#include <QString>

// Copies of unsaved documents, kept in the user's data folder while the studio runs so
// that a crash loses at most the last few seconds of typing. Each draft names the
// process that wrote it; drafts of a process that is gone were left by a crash.
namespace Drafts {

struct Draft
{
    QString draftPath; // the draft file itself
    QString original;  // the document's file, empty for an untitled document
    QString text;      // the document's text, exactly as it was in the editor
};

QString folder();
// A fresh draft file name for a document of this process.
QString newPath();
// Writes the draft atomically; a failure leaves the previous draft whole.
bool write(const QString& draftPath, const QString& original, const QString& text);
void remove(const QString& draftPath);
// Reads one draft; false when the file is not a draft.
bool read(const QString& draftPath, Draft& draft);
// The drafts whose writing process no longer runs, oldest first.
QList<Draft> orphans();

} // namespace Drafts

#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// Copies of unsaved documents, kept in the user's data folder while the studio runs so
// that a crash loses at most the last few seconds of typing. Each draft is named after
// the studio that keeps it (Session::id), which holds a lock beside it for its life;
// drafts whose studio holds no lock any more were left by a crash.
namespace Drafts {

struct Draft
{
    QString draftPath; // the draft file itself
    QString original;  // the document's file, empty for an untitled document
    QString text;      // the document's text, exactly as it was in the editor
    QString encoding;  // the document's encoding (TextEncoding::key), empty when unknown
    // The original's state (FileHandling::stampOf) when the document last read or saved it;
    // knowsBase is false for drafts that did not record it.
    bool knowsBase = false;
    QString base;
    QDateTime written; // when the draft was last written
};

QString folder();
// A fresh draft file name for a document of this studio.
QString newPath();
// Writes the draft atomically; a failure leaves the previous draft whole.
bool write(const QString& draftPath, const QString& original, const QString& text,
           const QString& encoding = QString(), const QString* base = nullptr);
void remove(const QString& draftPath);
// Reads one draft; false when the file is not a draft.
bool read(const QString& draftPath, Draft& draft);
// The drafts whose studio no longer runs, oldest first.
QList<Draft> orphans();
// Makes a draft of a studio that is gone this studio's own (renamed to a newPath()), so
// that no other studio starting now offers it too, and it stays on disk until its
// document is saved or discarded. False when another studio took it first.
bool claim(Draft& draft);
// Whether the draft's file was saved (or changed otherwise) after the draft was made
// from it: recovering the draft over it would lose that change.
bool fileChangedSince(const Draft& draft);

} // namespace Drafts

#pragma once

#include <QByteArray>
#include <QString>

// How a text file's bytes stand for its characters. A file is read in the encoding it is
// in and written back in the same one, so that opening and saving never changes a
// character the user did not touch.
namespace TextEncoding {

enum class Kind {
    Utf8,        // also plain ASCII
    Utf8Bom,     // UTF-8 starting with a byte order mark, kept on save
    Latin1,      // ISO-8859-1: not UTF-8, and no byte in 0x80-0x9F
    Windows1252, // not UTF-8, with bytes in 0x80-0x9F (the Windows Western code page)
};

// UTF-8 when the bytes are valid UTF-8, else Windows-1252 or Latin-1. Both of these decode
// every byte to a character of its own, so nothing is replaced on reading.
Kind detect(const QByteArray& bytes);
QString decode(const QByteArray& bytes, Kind kind);
// The bytes of the text in that encoding; false (and nothing written to bytes) when a
// character has no byte there. badAt is then the index of the first such character.
bool encode(const QString& text, Kind kind, QByteArray& bytes, qsizetype* badAt = nullptr);
// The name shown to the user, and the stable key stored with drafts.
QString name(Kind kind);
QString key(Kind kind);
Kind fromKey(const QString& key, Kind fallback = Kind::Utf8);

// UTF-8 text to QString keeping a leading U+FEFF as a character (QString::fromUtf8 drops it).
QString fromUtf8KeepingBom(const QByteArray& bytes);

} // namespace TextEncoding

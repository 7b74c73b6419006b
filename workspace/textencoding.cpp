/*
 * Finds out which of four encodings a file's bytes are in, and converts between those bytes and
 * text without silently replacing characters. detect() picks the kind, decode() reads with it, and
 * encode() writes with the same kind or refuses, naming the position that does not fit. The
 * Windows-1252 table serves both directions, so the two stay inverse to each other. No state is
 * kept between calls, so the caller has to remember the kind.
 */
#include "textencoding.h"

#include <QStringDecoder>

namespace TextEncoding {

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// Windows-1252 at 0x80-0x9F. The five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stand for the control characters of the same number, so that any byte decodes
// and encodes back to itself.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Stateless makes a sequence cut off at the end count as an error, instead of being held back for
// a next call that never comes.
bool validUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Needed although the text is unused: decode() converts only when its result is turned into a
    // string, and hasError() knows nothing before that.
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

} // namespace

// UTF-8 is tried first because the other two accept any bytes. A lone 0xE9 is invalid UTF-8 and
// gives Latin1; with a 0x80 beside it the answer is Windows1252. Empty input counts as Utf8.
Kind detect(const QByteArray& bytes)
{
    if (validUtf8(bytes))
        return bytes.startsWith(kUtf8Bom) ? Kind::Utf8Bom : Kind::Utf8;
    for (const char c : bytes)
        if (uchar(c) >= 0x80 && uchar(c) <= 0x9F)
            return Kind::Windows1252;
    return Kind::Latin1;
}

QString fromUtf8KeepingBom(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString decode(const QByteArray& bytes, Kind kind)
{
    switch (kind) {
    case Kind::Utf8:
        return fromUtf8KeepingBom(bytes);
    case Kind::Utf8Bom:
        // Takes off one mark, which encode() puts back. A second one stays in the text as a
        // character.
        return fromUtf8KeepingBom(bytes.startsWith(kUtf8Bom) ? bytes.mid(kUtf8Bom.size()) : bytes);
    case Kind::Latin1:
        return QString::fromLatin1(bytes);
    case Kind::Windows1252: {
        // Each byte becomes exactly one QChar, so the loop fills the uninitialized string
        // completely.
        QString text(bytes.size(), Qt::Uninitialized);
        QChar* out = text.data();
        for (const char c : bytes) {
            const uchar b = uchar(c);
            *out++ = (b >= 0x80 && b <= 0x9F) ? QChar(kCp1252High[b - 0x80]) : QChar(b);
        }
        return text;
    }
    }
    return QString();
}

bool encode(const QString& text, Kind kind, QByteArray& bytes, qsizetype* badAt)
{
    auto refuse = [badAt](qsizetype at) {
        if (badAt)
            *badAt = at;
        return false;
    };
    switch (kind) {
    case Kind::Utf8:
    case Kind::Utf8Bom: {
        // A lone surrogate has no UTF-8 form: it would be written as a replacement character.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // A proper pair is stepped over as one character; a surrogate left on its own is
            // refused at its index.
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                return refuse(i);
        }
        bytes = kind == Kind::Utf8Bom ? kUtf8Bom + text.toUtf8() : text.toUtf8();
        return true;
    }
    case Kind::Latin1:
    case Kind::Windows1252: {
        QByteArray out(text.size(), Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text.at(i).unicode();
            // These characters have their own number as their byte. In Windows-1252 the range
            // 0x80-0x9F is left out, as the table decides there.
            if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || (kind == Kind::Latin1 && u <= 0xFF)) {
                out[i] = char(u);
                continue;
            }
            // The table is searched backwards: U+20AC is entry 0 and becomes byte 0x80. Latin-1
            // skips the search, so the same character is refused.
            int found = -1;
            if (kind == Kind::Windows1252)
                for (int k = 0; k < 32 && found < 0; ++k)
                    if (kCp1252High[k] == u)
                        found = k;
            if (found < 0)
                return refuse(i);
            out[i] = char(0x80 + found);
        }
        // Assigned only once the complete text has passed, so a refusal leaves the caller's bytes
        // as they were.
        bytes = out;
        return true;
    }
    }
    return refuse(0);
}

QString name(Kind kind)
{
    switch (kind) {
    case Kind::Utf8:
        return QStringLiteral("UTF-8");
    case Kind::Utf8Bom:
        return QStringLiteral("UTF-8 with BOM");
    case Kind::Latin1:
        return QStringLiteral("ISO-8859-1");
    case Kind::Windows1252:
        return QStringLiteral("Windows-1252");
    }
    return QString();
}

// fromKey() compares against these strings, so changing one makes drafts stored with the old key
// fall back.
QString key(Kind kind)
{
    switch (kind) {
    case Kind::Utf8:
        return QStringLiteral("utf-8");
    case Kind::Utf8Bom:
        return QStringLiteral("utf-8-bom");
    case Kind::Latin1:
        return QStringLiteral("iso-8859-1");
    case Kind::Windows1252:
        return QStringLiteral("windows-1252");
    }
    return QString();
}

// The match is exact, including case. An empty or unknown key gives the fallback.
Kind fromKey(const QString& k, Kind fallback)
{
    for (const Kind kind : {Kind::Utf8, Kind::Utf8Bom, Kind::Latin1, Kind::Windows1252})
        if (key(kind) == k)
            return kind;
    return fallback;
}

} // namespace TextEncoding

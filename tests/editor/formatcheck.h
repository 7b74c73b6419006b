#pragma once

// Reading back what a highlighter did to a document, for table-driven checks.

#include <QColor>
#include <QFont>
#include <QList>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>
#include <QVariantMap>

namespace FormatCheck {

inline QTextCharFormat formatAt(const QTextBlock& block, int position)
{
    const QList<QTextLayout::FormatRange> ranges = block.layout()->formats();
    for (const QTextLayout::FormatRange& range : ranges) {
        if (position >= range.start && position < range.start + range.length)
            return range.format;
    }
    return {};
}

// "plain" for no format, else the foreground ("#rrggbb", or "invalid" for an invalid
// colour) followed by "bold" and "italic" where set.
inline QString describe(const QTextCharFormat& format)
{
    QStringList parts;
    if (format.hasProperty(QTextFormat::ForegroundBrush)) {
        const QColor colour = format.foreground().color();
        parts << (colour.isValid() ? colour.name() : QStringLiteral("invalid"));
    }
    if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() == QFont::Bold)
        parts << QStringLiteral("bold");
    if (format.hasProperty(QTextFormat::FontItalic) && format.fontItalic())
        parts << QStringLiteral("italic");
    return parts.isEmpty() ? QStringLiteral("plain") : parts.join(QLatin1Char(' '));
}

// An expectation written with colour keys of a colour map ("function bold") or colour
// names ("darkYellow bold italic", "#800080") in the notation of describe().
inline QString expected(const QString& text, const QVariantMap& colours)
{
    QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.first() == QLatin1String("plain"))
        return QStringLiteral("plain");
    QString& colour = parts.first();
    if (colours.contains(colour)) {
        const QColor c = colours.value(colour).value<QColor>();
        colour = c.isValid() ? c.name() : QStringLiteral("invalid");
    } else if (colour == QLatin1String("darkYellow")) {
        colour = QColor(Qt::darkYellow).name();
    } else if (colour == QLatin1String("darkGray")) {
        colour = QColor(Qt::darkGray).name();
    } else if (colour != QLatin1String("invalid")) {
        colour = QColor(colour).name();
    }
    return parts.join(QLatin1Char(' '));
}

// Checks written as "needle=expectation": every character of the first occurrence of
// needle in the line has that format. Returns a description of the first mismatch.
inline QString mismatch(const QTextBlock& block, const QStringList& checks, const QVariantMap& colours)
{
    const QString line = block.text();
    for (const QString& check : checks) {
        const int split = int(check.lastIndexOf(QLatin1Char('=')));
        const QString needle = check.left(split);
        const QString want = expected(check.mid(split + 1), colours);
        const int at = int(line.indexOf(needle));
        if (split <= 0 || at < 0)
            return QStringLiteral("bad check '%1' for line '%2'").arg(check, line);
        for (int i = at; i < at + needle.size(); ++i) {
            const QString got = describe(formatAt(block, i));
            if (got != want)
                return QStringLiteral("'%1' at %2 in '%3': got %4, want %5").arg(line.at(i)).arg(i).arg(line, got, want);
        }
    }
    return {};
}

// Every format range of every line, for comparing two highlighters.
inline QString formatDump(const QTextBlock& block)
{
    QStringList parts;
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        parts << QStringLiteral("%1+%2:%3").arg(range.start).arg(range.length).arg(describe(range.format));
    return parts.join(QLatin1Char(' '));
}

} // namespace FormatCheck

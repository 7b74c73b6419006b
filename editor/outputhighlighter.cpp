/*
 * Colours program output by running an ordered list of pattern rules over each line of a document.
 * A mode method loads the colours first, then setupHighlighter builds them into a fresh rule list,
 * which highlightBlock applies to each line that QSyntaxHighlighter hands it. A changed colour
 * therefore shows only once the rules are rebuilt and the text is highlighted again.
 */
#include "outputhighlighter.h"

#include "csettings.h"
#include "msettings.h"

#include <QFile>
#include <QFont>
#include <QTextDocument>

namespace {

QTextCharFormat colourFormat(const QColor& colour, bool bold = false, bool italic = false)
{
    QTextCharFormat format;
    format.setForeground(colour);
    if (bold)
        format.setFontWeight(QFont::Bold);
    if (italic)
        format.setFontItalic(true);
    return format;
}

} // namespace

OutputHighlighter::OutputHighlighter(QTextDocument* parent)
    : QSyntaxHighlighter(parent)
{
    connect(&Controllers::SettingsController, &CSettings::did_apply, this, &OutputHighlighter::applySettings);
    // Fills the colours and rules at once, so a caller needs a mode method only to switch to the
    // dark set.
    lightMode();
}

OutputHighlighter::~OutputHighlighter() = default;

void OutputHighlighter::loadColours(const QVariantMap& map)
{
    _headingColor = Highlighting::colour(map, QStringLiteral("heading"));
    _functionColor = Highlighting::colour(map, QStringLiteral("function"));
    _constantColor = Highlighting::colour(map, QStringLiteral("constant"));
    _noteColor = Highlighting::colour(map, QStringLiteral("comment"));
    _warningColor = Highlighting::colour(map, QStringLiteral("warning"));
    _errorColor = Highlighting::colour(map, QStringLiteral("error"));
    _numberColor = Highlighting::colour(map, QStringLiteral("number"));
}

void OutputHighlighter::lightMode()
{
    loadColours(Models::SettingsModel.highlightColor());
    setupHighlighter();
}

void OutputHighlighter::darkMode()
{
    loadColours(Models::SettingsModel.highlightColorDark());
    setupHighlighter();
}

void OutputHighlighter::applySettings()
{
    // The rules must be replaced before the repaint, since rehighlight runs highlightBlock over
    // the whole document with whatever _rules holds.
    setupHighlighter();
    rehighlight();
}

QStringList OutputHighlighter::keywords(const QString& path)
{
    QStringList result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A blank line kept here would become an empty pattern, or a bare colon once
        // setupHighlighter appends one for the titles.
        if (!line.isEmpty())
            result.append(line);
    }
    return result;
}

void OutputHighlighter::setupHighlighter()
{
    _rules.clear();

    const QTextCharFormat title = colourFormat(_functionColor, true);
    for (const QString& entry : keywords(QStringLiteral(":/strings/sZarvoOutputH1")))
        Highlighting::appendRule(_rules, entry + QLatin1Char(':'), title);

    // The \K drops the leading space from the match: in "x MODEL block:" only "MODEL block:" is
    // matched. At least one character must stand between that space and "block:".
    Highlighting::appendRule(_rules, QStringLiteral(R"( \K(.+)block:)"), colourFormat(_constantColor, false, true));
    Highlighting::appendRule(_rules, QStringLiteral("WARNING:"), colourFormat(_warningColor, true));
    Highlighting::appendRule(_rules, QStringLiteral("NOTE:"), colourFormat(_noteColor, true));
    Highlighting::appendRule(_rules, QStringLiteral("ERROR:"), colourFormat(_errorColor, true));

    const QTextCharFormat heading = colourFormat(_headingColor);
    for (const QString& entry : keywords(QStringLiteral(":/strings/sZarvoOutputHeading")))
        Highlighting::appendRule(_rules, entry, heading);

    // Added last, so a value that overlaps a heading takes the number colour.
    const QTextCharFormat value = colourFormat(_numberColor);
    for (const QString& entry : keywords(QStringLiteral(":/strings/sZarvoVariables")))
        Highlighting::appendRule(_rules, entry, value);
}

void OutputHighlighter::highlightBlock(const QString& text)
{
    Highlighting::apply(_rules, text, [this](int start, int count, const QTextCharFormat& format) {
        setFormat(start, count, format);
    });
}

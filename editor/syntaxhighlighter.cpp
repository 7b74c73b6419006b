/*
 * Highlights two input syntaxes with one rule list that is rebuilt from scratch whenever the type,
 * the colour mode or the settings change. The mode methods load colours, setupHighlighter turns
 * them into rules by calling the set...Rule helpers in a fixed order, and highlightBlock applies
 * the result to one line at a time. That order is part of the behaviour, because a later rule
 * repaints what an earlier one coloured. Rebuilding alone does not recolour text already shown;
 * setType and applySettings also call rehighlight for that.
 */
#include "syntaxhighlighter.h"

#include "csettings.h"
#include "msettings.h"

#include <QDebug>
#include <QFont>
#include <QTextDocument>

SyntaxHighlighter::SyntaxHighlighter(QTextDocument* parent)
    : QSyntaxHighlighter(parent)
{
    connect(&Controllers::SettingsController, &CSettings::did_apply, this, &SyntaxHighlighter::applySettings);
    lightMode();
}

SyntaxHighlighter::~SyntaxHighlighter() = default;

void SyntaxHighlighter::setType(const type& syntaxType)
{
    // Stored first because setupHighlighter picks the keywords and the comment marker by type.
    _type = syntaxType;
    setupHighlighter();
    rehighlight();
}

SyntaxHighlighter::type SyntaxHighlighter::getType() const
{
    return _type;
}

void SyntaxHighlighter::applySettings()
{
    setupHighlighter();
    rehighlight();
}

void SyntaxHighlighter::loadColours(const QVariantMap& map)
{
    _numberColor = Highlighting::colour(map, QStringLiteral("number"));
    _operatorColor = Highlighting::colour(map, QStringLiteral("operator"));
    _functionColor = Highlighting::colour(map, QStringLiteral("function"));
    _commentColor = Highlighting::colour(map, QStringLiteral("comment"));
    _quotesColor = Highlighting::colour(map, QStringLiteral("quotes"));
    _constantColor = Highlighting::colour(map, QStringLiteral("constant"));
}

void SyntaxHighlighter::lightMode()
{
    loadColours(Models::SettingsModel.highlightColor());
    // The directive colour is fixed for each mode rather than read from the map, and has to be set
    // before setupHighlighter puts it into a format.
    _directiveColor = QColor(Qt::darkYellow);
    setupHighlighter();
}

void SyntaxHighlighter::darkMode()
{
    loadColours(Models::SettingsModel.highlightColorDark());
    _directiveColor = QColor(Qt::darkGray);
    setupHighlighter();
}

QString SyntaxHighlighter::isComment() const
{
    return _type != EngineSyntax ? QStringLiteral("^[ \t]{0,}!") : QStringLiteral("^[ \t]{0,}#");
}

QString SyntaxHighlighter::noComment() const
{
    // Also matches the empty string, so a line without indentation gives a match of length 0.
    // WSyntaxEditor::commentSelection relies on this when it takes the matched length as the
    // indentation.
    return QStringLiteral("^[ \t]{0,}");
}

// Goes from general to specific: numbers, operators and quotes come first, then command headers
// and keywords, then comments, so that a number or keyword inside a comment ends up in the comment
// colour.
void SyntaxHighlighter::setupHighlighter()
{
    const CSettings& settings = Controllers::SettingsController;
    _rules.clear();
    setNumberRule();
    if (settings.advance_highlight())
        setOperatorRule();
    setQuotationRule();
    if (_type == EngineSyntax) {
        setCommandRule();
        setKeywordRules(settings._syntaxKeywords);
        setCommentRule(settings._syntaxComment);
    } else if (_type == MplusSyntax) {
        setKeywordRules(settings._mplusKeywords);
        setCommentRule(QStringLiteral("!"));
    }
    // Has to follow the comment rule, whose pattern also matches a directive when both use the
    // same marker: with "#", the text "#! x" is first coloured as a comment and then repainted as
    // a directive.
    setDirectiveRule(settings._syntaxComment);
}

void SyntaxHighlighter::setNumberRule()
{
    _numberFormat = QTextCharFormat();
    _numberFormat.setForeground(_numberColor);
    // The lookbehind demands the line start, a blank or one of the listed signs before the number,
    // without colouring it. So "(0.25" yields "0.25", while the digit in "x1" is left alone. A
    // number may begin with its point, but the sign belongs only to the form that starts with a
    // digit: "-1.5" matches whole, "-.5" only from the point.
    Highlighting::appendRule(
        _rules, QStringLiteral(R"re((?<=[\:\@\s\+\(\$\%\,\-\+\*\/\^]|^)(\-{0,1}\d+(\.{0,1}\d+){0,1}|(\.{0,1}\d+)))re"),
        _numberFormat);
}

void SyntaxHighlighter::setOperatorRule()
{
    _operatorFormat = QTextCharFormat();
    _operatorFormat.setForeground(_operatorColor);
    // Runs after the number rule, so the minus of "-5" is repainted in the operator colour. The
    // word boundaries keep the "or" in "factor" from matching, and a colon counts only as part of
    // ":=".
    Highlighting::appendRule(_rules, QStringLiteral(R"re((<->|->|<-|[&\+\-\*\/\^\~\=\<\>\!]|(\band\b)|(\bor\b)|:=))re"),
                             _operatorFormat);
}

void SyntaxHighlighter::setQuotationRule()
{
    _quotationFormat = QTextCharFormat();
    _quotationFormat.setForeground(_quotesColor);
    // Both quotes must be on the same line; an opening quote without a partner colours nothing.
    Highlighting::appendRule(_rules, QStringLiteral("\".*\""), _quotationFormat);
}

void SyntaxHighlighter::setCommandRule()
{
    QTextCharFormat format;
    format.setForeground(_constantColor);
    format.setFontItalic(true);
    qDebug().noquote() << "Called";
    Highlighting::appendRule(_rules, Highlighting::commandHeaderPattern(), format);
    // Changes the rule appended just above, so no other rule may be added between these two
    // statements.
    _rules.last().matcher = HighlightingRule::Matcher::CommandHeader;
}

void SyntaxHighlighter::setKeywordRules(const QStringList& keywords)
{
    _keywordFormat = QTextCharFormat();
    _keywordFormat.setForeground(_functionColor);
    _keywordFormat.setFontWeight(QFont::Bold);
    const auto options = Controllers::SettingsController._syntaxCasesensitive
                             ? QRegularExpression::NoPatternOption
                             : QRegularExpression::CaseInsensitiveOption;
    // A keyword counts only at the line start or after whitespace. As a lookbehind, this check
    // leaves the preceding blank out of the coloured match.
    const QString before = QStringLiteral("(?<=\\s|^)");

    // One rule per keyword scans every line once per keyword. Keywords made only of
    // letters, digits, blanks, hyphens and underscores share one rule instead: none of
    // them contains a colon, so two of their matches ("keyword:") can neither start at
    // the same place nor overlap without one containing the other, and one alternation
    // matched across the line colours exactly the characters that the separate rules
    // would. Other keywords (they are patterns) keep a rule each; all keyword rules share
    // one format, so their order among themselves does not matter.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_ -]*$"));
    QStringList plainKeywords;
    QStringList others;
    for (const QString& keyword : keywords)
        (plain.match(keyword).hasMatch() ? plainKeywords : others).append(keyword);
    plainKeywords.removeDuplicates();
    // With "DATA" and "MODEL" the shared pattern ends in "(?:DATA|MODEL):". Without this check an
    // empty list would give "(?:):", which matches a lone colon after a blank.
    if (!plainKeywords.isEmpty()) {
        Highlighting::appendRule(_rules,
                                 before + QStringLiteral("(?:") + plainKeywords.join(QLatin1Char('|'))
                                     + QStringLiteral("):"),
                                 _keywordFormat, options);
    }
    // These entries are joined in unescaped because they are patterns themselves; as_const keeps
    // the loop from detaching the list.
    for (const QString& keyword : std::as_const(others))
        Highlighting::appendRule(_rules, before + keyword + QLatin1Char(':'), _keywordFormat, options);
}

void SyntaxHighlighter::setCommentRule(const QString& marker)
{
    _singleLineCommentFormat = QTextCharFormat();
    _singleLineCommentFormat.setForeground(_commentColor);
    // The marker is text from the settings, never a pattern: "(a|aa)+$" is a marker too.
    Highlighting::appendRule(_rules, QRegularExpression::escape(marker) + QStringLiteral("[^\n]*"),
                             _singleLineCommentFormat);
}

void SyntaxHighlighter::setDirectiveRule(const QString& marker)
{
    _directiveFormat = QTextCharFormat();
    _directiveFormat.setForeground(_directiveColor);
    _directiveFormat.setFontWeight(QFont::Bold);
    _directiveFormat.setFontItalic(true);
    // Only the marker is escaped. The "!" must follow it directly, so "# !x" stays an ordinary
    // comment where "#" is the marker.
    Highlighting::appendRule(_rules, QRegularExpression::escape(marker) + QStringLiteral("![^\n]*"),
                             _directiveFormat);
}

void SyntaxHighlighter::highlightBlock(const QString& text)
{
    // setFormat is a protected member of QSyntaxHighlighter, so the shared code reaches it through
    // this lambda. No block state is set, which means that no colouring carries over to the next
    // line.
    Highlighting::apply(_rules, text, [this](int start, int count, const QTextCharFormat& format) {
        setFormat(start, count, format);
    });
}

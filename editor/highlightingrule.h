#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QTextCharFormat>

#include <array>

// Characters a line must contain for a rule to have any chance of matching, worked out
// once from the rule's pattern. Lets a highlighter skip most expressions on most lines
// of a long text without changing what any of them matches: a rule is only skipped
// when its pattern needs text that the line does not have.
struct RuleFilter
{
    QString literal;                    // text every match contains, case as in the pattern
    std::array<quint64, 2> ascii{0, 0}; // ASCII characters every match contains

    bool admits(const QString& line, const std::array<quint64, 2>& lineAscii) const
    {
        if ((ascii[0] & ~lineAscii[0]) || (ascii[1] & ~lineAscii[1]))
            return false;
        return literal.isEmpty() || line.contains(literal);
    }

    // The ASCII characters present in a line.
    static std::array<quint64, 2> charactersOf(const QString& line);
    // The filter of a pattern; an empty one (admitting every line) when the pattern is
    // beyond the simple analysis made here.
    static RuleFilter of(const QString& pattern, QRegularExpression::PatternOptions options);
};

// One highlighting rule: every match of the pattern in a line gets the format.
struct HighlightingRule
{
    // How the matches are found: by running the expression, or by a matcher of our own
    // that finds exactly the matches the expression finds, in linear time.
    enum class Matcher { Expression, CommandHeader };

    QRegularExpression pattern;
    QTextCharFormat format;
    RuleFilter filter;
    Matcher matcher = Matcher::Expression;
};

using HighlightingRules = QList<HighlightingRule>;

namespace Highlighting {

// Appends a rule unless its pattern does not compile. Patterns are built from settings
// and resources without escaping, so they may be invalid; QRegularExpression warns on
// every match attempt with such a pattern, so the check is made once, here, and the
// rule is left out: it could never match anything.
void appendRule(HighlightingRules& rules, const QString& pattern, const QTextCharFormat& format,
                QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

// The pattern of command headers ("NAME:" and "NAME :" at any place of a line).
inline const QString& commandHeaderPattern()
{
    static const QString pattern = QStringLiteral(R"re((\w+|\w+.\w+)+(?:(?!\n)\s+)?:(\s|$))re");
    return pattern;
}

// Every match (start, length) of commandHeaderPattern() across the line, as a global
// match with QRegularExpression reports them. The expression itself backtracks
// exponentially over long runs of words when a colon later in the line is not followed
// by a blank (a tenth of a second for "NOMINAL PARAMETERS band:="); this finds the same
// matches in linear time.
QList<QPair<int, int>> commandHeaderMatches(const QString& text);

// Applies the rules in order to one line: every match of every rule gets its format,
// later rules overwriting earlier ones.
template <typename SetFormat>
void apply(const HighlightingRules& rules, const QString& text, SetFormat setFormat)
{
    const std::array<quint64, 2> characters = RuleFilter::charactersOf(text);
    for (const HighlightingRule& rule : rules) {
        if (!rule.filter.admits(text, characters))
            continue;
        if (rule.matcher == HighlightingRule::Matcher::CommandHeader) {
            for (const auto& [start, length] : commandHeaderMatches(text))
                setFormat(start, length, rule.format);
            continue;
        }
        QRegularExpressionMatchIterator it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            setFormat(int(match.capturedStart()), int(match.capturedLength()), rule.format);
        }
    }
}

// Colour stored under key in a highlight-colour map; an invalid colour when the key is
// missing or its value does not convert (an invalid colour draws as black).
QColor colour(const QVariantMap& map, const QString& key);

} // namespace Highlighting

#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QTextCharFormat>

// One highlighting rule: every match of the pattern in a line gets the format.
struct HighlightingRule
{
    QRegularExpression pattern;
    QTextCharFormat format;
};

using HighlightingRules = QList<HighlightingRule>;

namespace Highlighting {

// Appends a rule unless its pattern does not compile. Patterns are built from settings
// and resources without escaping, so they may be invalid; QRegularExpression warns on
// every match attempt with such a pattern, so the check is made once, here, and the
// rule is left out: it could never match anything.
void appendRule(HighlightingRules& rules, const QString& pattern, const QTextCharFormat& format,
                QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption);

// Colour stored under key in a highlight-colour map; an invalid colour when the key is
// missing or its value does not convert (an invalid colour draws as black).
QColor colour(const QVariantMap& map, const QString& key);

} // namespace Highlighting

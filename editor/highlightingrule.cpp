#include "highlightingrule.h"

#include <QColor>
#include <QDebug>
#include <QVariant>

#include <optional>

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiAlnum(QChar c)
{
    return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The longest run of text that every match of a pattern must contain, or nothing when
// the pattern uses anything this small reader does not follow (alternation outside a
// group, inline options, verbs, quoting, unusual escapes, stray quantifiers). Groups,
// classes, escapes like \s or \K, anchors and the wildcard end a run; a character made
// optional by its quantifier is left out, one repeated by + or {n,} ends the run after it.
std::optional<QString> requiredLiteral(const QString& p)
{
    const int n = int(p.size());
    QString run;
    QString best;
    auto endRun = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    auto at = [&](int i) { return i < n ? p.at(i) : QChar(); };

    // Skips a quantifier starting at i; returns the index after it, whether it allows
    // zero repetitions, and whether it was there at all. Fails on a '{' that does not
    // form a quantifier (PCRE would read it as a literal).
    struct Quantifier
    {
        int next;
        bool present;
        bool optional;
    };
    auto quantifier = [&](int i) -> std::optional<Quantifier> {
        const QChar q = at(i);
        int next = i + 1;
        bool optional = false;
        if (q == QLatin1Char('*') || q == QLatin1Char('?')) {
            optional = true;
        } else if (q == QLatin1Char('+')) {
            optional = false;
        } else if (q == QLatin1Char('{')) {
            int j = i + 1;
            int min = 0;
            int digits = 0;
            while (at(j).isDigit() && at(j).unicode() < 128) {
                min = min * 10 + (at(j).unicode() - '0');
                ++j;
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
            if (at(j) == QLatin1Char(',')) {
                ++j;
                while (at(j).isDigit() && at(j).unicode() < 128)
                    ++j;
            }
            if (at(j) != QLatin1Char('}'))
                return std::nullopt;
            next = j + 1;
            optional = min == 0;
        } else {
            return Quantifier{i, false, false};
        }
        if (at(next) == QLatin1Char('+') || at(next) == QLatin1Char('?'))
            ++next; // possessive or lazy
        return Quantifier{next, true, optional};
    };

    // Index after the group opened at i, or -1 when it cannot be followed.
    auto groupEnd = [&](int i) -> int {
        int depth = 0;
        for (int j = i; j < n; ++j) {
            const QChar c = p.at(j);
            if (c == QLatin1Char('\\')) {
                ++j;
            } else if (c == QLatin1Char('[')) {
                return -1; // classes inside groups are not followed
            } else if (c == QLatin1Char('(')) {
                const QChar a = at(j + 1);
                const QChar b = at(j + 2);
                const QChar c3 = at(j + 3);
                if (a == QLatin1Char('*'))
                    return -1;
                if (a == QLatin1Char('?')) {
                    const bool known = b == QLatin1Char(':') || b == QLatin1Char('=') || b == QLatin1Char('!')
                                       || (b == QLatin1Char('<') && (c3 == QLatin1Char('=') || c3 == QLatin1Char('!')));
                    if (!known)
                        return -1;
                }
                ++depth;
            } else if (c == QLatin1Char(')')) {
                if (--depth == 0)
                    return j + 1;
            }
        }
        return -1;
    };

    int i = 0;
    while (i < n) {
        const QChar c = p.at(i);
        if (c == QLatin1Char('|') || c == QLatin1Char(')') || c == QLatin1Char('*') || c == QLatin1Char('+')
            || c == QLatin1Char('?') || c == QLatin1Char('{')) {
            return std::nullopt;
        }
        if (c == QLatin1Char('(')) {
            const int end = groupEnd(i);
            if (end < 0)
                return std::nullopt;
            endRun();
            const auto q = quantifier(end);
            if (!q)
                return std::nullopt;
            i = q->next;
            continue;
        }
        if (c == QLatin1Char('[')) {
            int j = i + 1;
            if (at(j) == QLatin1Char('^'))
                ++j;
            if (at(j) == QLatin1Char(']'))
                ++j;
            while (j < n && p.at(j) != QLatin1Char(']')) {
                if (p.at(j) == QLatin1Char('['))
                    return std::nullopt; // POSIX classes are not followed
                j += p.at(j) == QLatin1Char('\\') ? 2 : 1;
            }
            if (j >= n)
                return std::nullopt;
            endRun();
            const auto q = quantifier(j + 1);
            if (!q)
                return std::nullopt;
            i = q->next;
            continue;
        }
        if (c == QLatin1Char('.') || c == QLatin1Char('^') || c == QLatin1Char('$')) {
            endRun();
            const auto q = quantifier(i + 1);
            if (!q)
                return std::nullopt;
            i = q->next;
            continue;
        }
        QChar literal = c;
        int next = i + 1;
        if (c == QLatin1Char('\\')) {
            const QChar e = at(i + 1);
            if (e.isNull())
                return std::nullopt;
            if (isAsciiAlnum(e) || e.unicode() >= 128) {
                // \s, \d, \b, \K and the like: no literal; escapes that take an argument
                // or refer to something else are not followed.
                if (QStringLiteral("xpPNgkcoQEuUlL0123456789").contains(e) || at(i + 2) == QLatin1Char('{')
                    || at(i + 2) == QLatin1Char('<')) {
                    return std::nullopt;
                }
                endRun();
                const auto q = quantifier(i + 2);
                if (!q)
                    return std::nullopt;
                i = q->next;
                continue;
            }
            literal = e; // an escaped punctuation character stands for itself
            next = i + 2;
        }
        const auto q = quantifier(next);
        if (!q)
            return std::nullopt;
        if (!q->present) {
            run += literal;
        } else if (q->optional) {
            endRun();
        } else {
            run += literal;
            endRun();
        }
        i = q->next;
    }
    endRun();
    return best;
}

} // namespace

std::array<quint64, 2> RuleFilter::charactersOf(const QString& line)
{
    std::array<quint64, 2> set{0, 0};
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u < 128)
            set[u >> 6] |= quint64(1) << (u & 63);
    }
    return set;
}

RuleFilter RuleFilter::of(const QString& pattern, QRegularExpression::PatternOptions options)
{
    RuleFilter filter;
    const bool caseless = options == QRegularExpression::CaseInsensitiveOption;
    if (options != QRegularExpression::NoPatternOption && !caseless)
        return filter;
    const std::optional<QString> literal = requiredLiteral(pattern);
    if (!literal)
        return filter;
    for (const QChar c : *literal) {
        // Letters match other cases without case sensitivity; only the rest can be
        // required as they are.
        if (c.unicode() < 128 && !(caseless && isAsciiLetter(c)))
            filter.ascii[c.unicode() >> 6] |= quint64(1) << (c.unicode() & 63);
    }
    if (!caseless)
        filter.literal = *literal;
    return filter;
}

namespace Highlighting {

void appendRule(HighlightingRules& rules, const QString& pattern, const QTextCharFormat& format,
                QRegularExpression::PatternOptions options)
{
    QRegularExpression expression(pattern, options);
    if (!expression.isValid()) {
        qDebug().noquote() << "Highlighting pattern ignored:" << QString(pattern).replace(QLatin1Char('\n'), QLatin1String("\\n"))
                           << "-" << expression.errorString();
        return;
    }
    expression.optimize();
    rules.append({expression, format, RuleFilter::of(pattern, options)});
}

QColor colour(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (!value.canConvert<QColor>())
        return {};
    return value.value<QColor>();
}

} // namespace Highlighting

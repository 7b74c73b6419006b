#include "highlightingrule.h"

#include <QColor>
#include <QDebug>
#include <QVariant>

#include <optional>
#include <vector>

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
                // Only whether the minimum is zero matters; a long count must not overflow.
                if (min < 1000000)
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
        // A character outside the Basic Multilingual Plane is two code units, and a
        // quantifier after it applies to both.
        auto width = [&](int k) { return at(k).isHighSurrogate() && at(k + 1).isLowSurrogate() ? 2 : 1; };
        QString literal = p.mid(i, width(i));
        int next = i + int(literal.size());
        if (c == QLatin1Char('\\')) {
            const QChar e = at(i + 1);
            if (e.isNull())
                return std::nullopt;
            if (e.isSurrogate())
                return std::nullopt; // not worth following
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
            literal = QString(e); // an escaped punctuation character stands for itself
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

namespace {

// \w and \s as the expression sees them: ASCII only (no Unicode properties).
bool isWordCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

QList<QPair<int, int>> expressionMatches(const QString& text)
{
    static const QRegularExpression expression(commandHeaderPattern());
    QList<QPair<int, int>> matches;
    QRegularExpressionMatchIterator it = expression.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        matches.append({int(match.capturedStart()), int(match.capturedLength())});
    }
    return matches;
}

} // namespace

QList<QPair<int, int>> commandHeaderMatches(const QString& text)
{
    const int n = int(text.size());
    const char16_t* t = reinterpret_cast<const char16_t*>(text.utf16());
    // Text that is not valid UTF-16 is left to the expression itself.
    for (int i = 0; i < n; ++i) {
        if (QChar::isHighSurrogate(t[i]) && i + 1 < n && QChar::isLowSurrogate(t[i + 1]))
            ++i;
        else if (QChar::isSurrogate(t[i]))
            return expressionMatches(text);
    }

    // The expression is G+ T with G = (\w+|\w+.\w+) and T = optional blanks, a colon, and
    // a blank or the end. Its backtracking order, position by position:
    //  - an iteration of G at p (a word run [p, runEnd)) tries the ends runEnd down to
    //    p + 1 (\w+), then, for \w+.\w+, the ends inside the run again (already tried,
    //    and what follows an end depends on the end alone) and the ends of the next run
    //    after the one character at runEnd, again from the longest down;
    //  - after an iteration ending at e it tries another iteration at e, then T at e.
    // So "the first end that leads to a match" is the largest such end in a range, and
    // everything can be worked out once per position, from the right.
    std::vector<int> run(size_t(n) + 1, 0);       // length of the word run starting here
    std::vector<int> after(size_t(n) + 1, -1);    // match end after an iteration ended here
    std::vector<int> start(size_t(n) + 1, -1);    // match end for an iteration started here
    std::vector<int> bestInRun(size_t(n) + 1, -1); // largest e in (p, runEnd] with after[e]
    for (int p = n - 1; p >= 0; --p)
        run[size_t(p)] = isWordCharacter(t[p]) ? run[size_t(p) + 1] + 1 : 0;

    auto tail = [&](int e) -> int {
        int c = e;
        if (e < n && t[e] != u'\n')
            while (c < n && isBlank(t[c]))
                ++c;
        if (c >= n || t[c] != u':')
            return -1;
        const int next = c + 1;
        if (next < n && isBlank(t[next]))
            return next + 1;
        if (next == n || (next == n - 1 && t[next] == u'\n'))
            return next;
        return -1;
    };

    after[size_t(n)] = tail(n);
    for (int p = n - 1; p >= 0; --p) {
        const size_t i = size_t(p);
        if (run[i] > 0) {
            bestInRun[i] = (run[i] > 1 && bestInRun[i + 1] >= 0) ? bestInRun[i + 1] : (after[i + 1] >= 0 ? p + 1 : -1);
            if (bestInRun[i] >= 0) {
                start[i] = after[size_t(bestInRun[i])];
            } else {
                const int q = p + run[i]; // the one character between two runs
                if (q < n && t[q] != u'\n') {
                    const int r = q + ((QChar::isHighSurrogate(t[q]) && q + 1 < n) ? 2 : 1);
                    if (r < n && run[size_t(r)] > 0 && bestInRun[size_t(r)] >= 0)
                        start[i] = after[size_t(bestInRun[size_t(r)])];
                }
            }
        }
        after[i] = start[i] >= 0 ? start[i] : tail(p);
    }

    QList<QPair<int, int>> matches;
    for (int p = 0; p < n;) {
        const int end = start[size_t(p)];
        if (end > p) {
            matches.append({p, end - p});
            p = end;
        } else {
            ++p;
        }
    }
    return matches;
}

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

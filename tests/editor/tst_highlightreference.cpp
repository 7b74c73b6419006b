// The highlighters skip rules that cannot match a line and merge plain keywords into one
// rule. These tests hold them to a straightforward implementation of the same ordered
// rule lists (every rule's expression run over every line) on a varied corpus: every
// format range of every line must be the same.

#include "corpus.h"
#include "csettings.h"
#include "formatcheck.h"
#include "msettings.h"
#include "outputhighlighter.h"
#include "syntaxhighlighter.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextDocument>
#include <QtTest>

namespace {

// One entry of the ordered list; its place in the list decides which format wins where matches
// overlap.
struct Rule
{
    QRegularExpression pattern;
    QTextCharFormat format;
};

// Every rule over every line, in order; invalid patterns never match.
class ReferenceHighlighter : public QSyntaxHighlighter
{
public:
    explicit ReferenceHighlighter(QTextDocument* document)
        : QSyntaxHighlighter(document)
    {
    }
    // Patterns that do not compile are dropped here because matching with one makes Qt print a
    // warning, and init() turns any warning into a failure. The order of the calls is the order of
    // the rules.
    void add(const QString& pattern, const QTextCharFormat& format,
             QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
    {
        QRegularExpression expression(pattern, options);
        if (expression.isValid())
            _rules.append({expression, format});
    }

protected:
    void highlightBlock(const QString& text) override
    {
        for (const Rule& rule : std::as_const(_rules)) {
            QRegularExpressionMatchIterator it = rule.pattern.globalMatch(text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                // setFormat() replaces the earlier format of these characters and does not merge
                // with it, so a later rule also removes bold or italic. With \K in a pattern,
                // capturedStart() is the position after it.
                setFormat(int(m.capturedStart()), int(m.capturedLength()), rule.format);
            }
        }
    }

private:
    QList<Rule> _rules;
};

// The foreground is set even for an invalid colour, so such text still carries a format and is
// described as "invalid", not as "plain".
QTextCharFormat fmt(const QColor& colour, bool bold = false, bool italic = false)
{
    QTextCharFormat f;
    f.setForeground(colour);
    if (bold)
        f.setFontWeight(QFont::Bold);
    if (italic)
        f.setFontItalic(true);
    return f;
}

QColor colourOf(const QVariantMap& map, const char* key)
{
    // A missing key gives an invalid variant and so an invalid colour; the rule stays in the list
    // and still overwrites earlier ones.
    const QVariant v = map.value(QLatin1String(key));
    return v.canConvert<QColor>() ? v.value<QColor>() : QColor();
}

// Lists the expected rules from the current settings, so call it after they are changed. The order
// matters: numbers, operators and quotes come first, then headers, keywords and comments, and the
// marker with an exclamation mark last.
void buildSyntaxRules(ReferenceHighlighter& h, int type, bool dark)
{
    const CSettings& s = Controllers::SettingsController;
    const QVariantMap c = dark ? Models::SettingsModel.highlightColorDark() : Models::SettingsModel.highlightColor();
    // The lookbehind keeps digits inside names plain: nothing matches in "var1". In "x-1" just the
    // 1 matches, as the minus follows a letter, while " -2" matches with its sign. "1.5.5" gives
    // "1.5" and nothing more.
    h.add(QStringLiteral(R"((?<=[\:\@\s\+\(\$\%\,\-\+\*\/\^]|^)(\-{0,1}\d+(\.{0,1}\d+){0,1}|(\.{0,1}\d+)))"),
          fmt(colourOf(c, "number")));
    // Comes after the number rule, so the minus of "-2" ends up in the operator colour. The word
    // boundaries keep "band" from matching as "and".
    if (s.advance_highlight())
        h.add(QStringLiteral(R"((<->|->|<-|[&\+\-\*\/\^\~\=\<\>\!]|(\band\b)|(\bor\b)|:=))"), fmt(colourOf(c, "operator")));
    h.add(QStringLiteral("\".*\""), fmt(colourOf(c, "quotes")));
    const auto options = s._syntaxCasesensitive ? QRegularExpression::NoPatternOption
                                                : QRegularExpression::CaseInsensitiveOption;
    const QTextCharFormat keyword = fmt(colourOf(c, "function"), true);
    if (type == SyntaxHighlighter::EngineSyntax) {
        // Matches also take in the white space after the colon. In "DATA: x" the keyword rule then
        // recolours "DATA:", and the blank behind it keeps this format.
        h.add(QStringLiteral(R"((\w+|\w+.\w+)+(?:(?!\n)\s+)?:(\s|$))"), fmt(colourOf(c, "constant"), false, true));
        // Keywords go in unescaped, as patterns: BU.N finds BUXN, and DA(TA does not compile and
        // is dropped. With a|b the lookbehind belongs to the a and the colon to the b, so "b:"
        // matches anywhere.
        for (const QString& k : s._syntaxKeywords)
            h.add(QStringLiteral("(?<=\\s|^)") + k + QStringLiteral(":"), keyword, options);
        h.add(QRegularExpression::escape(s._syntaxComment) + QStringLiteral("[^\n]*"), fmt(colourOf(c, "comment")));
    } else if (type == SyntaxHighlighter::MplusSyntax) {
        for (const QString& k : s._mplusKeywords)
            h.add(QStringLiteral("(?<=\\s|^)") + k + QStringLiteral(":"), keyword, options);
        // In Mplus files the exclamation mark starts a comment whatever marker is set; the marker
        // alone does not.
        h.add(QStringLiteral("![^\n]*"), fmt(colourOf(c, "comment")));
    }
    // Must stay last: on "#! directive" the comment rules above have already coloured part or all
    // of the line, and this format has to win.
    h.add(QRegularExpression::escape(s._syntaxComment) + QStringLiteral("![^\n]*"), fmt(dark ? QColor(Qt::darkGray) : QColor(Qt::darkYellow), true, true));
}

QStringList resourceLines(const QString& path)
{
    QStringList lines;
    for (const QString& line : Corpus::resourceText(path).split(QLatin1Char('\n'))) {
        // Blank lines must not become rules: an empty title would turn into the pattern ":" and
        // colour every colon.
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

// Uses the light palette only. Titles, headings and labels are patterns from the resources, so a
// dot in one stands for any character; headings and labels come last and win over titles and
// markers.
void buildOutputRules(ReferenceHighlighter& h)
{
    const QVariantMap c = Models::SettingsModel.highlightColor();
    for (const QString& title : resourceLines(QStringLiteral(":/strings/sZarvoOutputH1")))
        h.add(title + QStringLiteral(":"), fmt(colourOf(c, "function"), true));
    // \K leaves the first blank out of the coloured range. The greedy part runs to the last
    // "block:" of the line, so there is at most one match per line.
    h.add(QStringLiteral(" \\K(.+)block:"), fmt(colourOf(c, "constant"), false, true));
    h.add(QStringLiteral("WARNING:"), fmt(colourOf(c, "warning"), true));
    h.add(QStringLiteral("NOTE:"), fmt(colourOf(c, "comment"), true));
    h.add(QStringLiteral("ERROR:"), fmt(colourOf(c, "error"), true));
    for (const QString& rule : resourceLines(QStringLiteral(":/strings/sZarvoOutputHeading")))
        h.add(rule, fmt(colourOf(c, "heading")));
    for (const QString& label : resourceLines(QStringLiteral(":/strings/sZarvoVariables")))
        h.add(label, fmt(colourOf(c, "number")));
}

// Lines stitched together from pieces that the rules react to, with or without blanks
// between them. (Long runs of word characters joined by colons make the command-header
// expression backtrack for a long time, in either implementation; blanks keep the runs
// short enough for a test.)
QStringList randomLines(const QStringList& pieces, int count, quint32 seed, bool blanks = false)
{
    QRandomGenerator rng(seed);
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        QString line;
        // Gives one to eight pieces, since the upper bound is exclusive. The list of pieces must
        // not be empty, as at() needs a valid index.
        const int n = rng.bounded(1, 9);
        for (int j = 0; j < n; ++j) {
            // With blanks asked for, two joints in three get one on average. Without them no extra
            // number is drawn.
            if (blanks && j > 0 && rng.bounded(3) > 0)
                line += QLatin1Char(' ');
            line += pieces.at(rng.bounded(int(pieces.size())));
        }
        lines << line;
    }
    return lines;
}

QStringList outputCorpus()
{
    QStringList pieces = resourceLines(QStringLiteral(":/strings/sZarvoOutputH1"));
    // Pieces are joined without blanks here, so runs also add up: 5 and 10 next to each other make
    // a rule line of 15 hyphens, though neither reaches eleven alone.
    for (int n : {1, 5, 10, 11, 12, 30, 67, 75, 80})
        pieces << QString(n, QLatin1Char('-'));
    pieces << ":" << " " << "  " << "WARNING:" << "NOTE:" << "ERROR:" << "WARNING" << "block:" << " block:" << "block"
           << "Dependent Variable:" << "Outcome Variable:" << "Means Model:" << "Missing variable:" << "(PSR)" << "x1"
           << "0.973" << "-0.301" << "\t" << "é" << "BURN-IN POTENTIAL SCALE REDUCTION " << " OUTPUT:" << "*+";
    return Corpus::outputEdgeLines() + Corpus::engineOutput(3000, 7).split(QLatin1Char('\n'))
           + randomLines(pieces, 3000, 11);
}

// The command-header expression backtracks over every way of splitting a chain of words
// (word runs joined by single characters), 2^(word characters) in the worst case, and
// gives up silently at PCRE's match limit, colouring nothing. Its reference results are
// only taken on lines whose chains are short enough for it to finish.
int longestChain(const QString& line)
{
    // Just ASCII counts, because \w in a QRegularExpression without UseUnicodeProperties does not
    // match letters such as é.
    auto isWord = [](QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_')); };
    int longest = 0;
    int chain = 0;
    for (int i = 0; i < line.size(); ++i) {
        if (isWord(line.at(i))) {
            // A single other character between two word characters keeps the chain going but is
            // not counted; anything else ends it. For "ab c--d" the count goes 1, 2, stays 2 at
            // the blank, reaches 3 at c, falls to 0 at the hyphens and ends at 1, so the result is
            // 3.
            ++chain;
        } else if (!(i > 0 && isWord(line.at(i - 1)) && i + 1 < line.size() && isWord(line.at(i + 1)))) {
            chain = 0;
        }
        longest = std::max(longest, chain);
    }
    return longest;
}

QStringList syntaxCorpus()
{
    QStringList pieces = resourceLines(QStringLiteral(":/strings/sDefaultKeyowrds"))
                         + resourceLines(QStringLiteral(":/strings/sMplusKeywords"));
    // A colon directly followed by more text makes the command-header expression
    // backtrack for up to a tenth of a second per line; such lines are among the fixed
    // ones, not among the thousands made here.
    pieces << "data" << "Model" << "burn" << ": " << " : " << ":\t" << " " << "\t" << "#" << "# " << "#!" << "!" << "%"
           << "%!" << "//" << "(" << ")" << "\"" << "\"q\"" << "-" << "-3" << ".5" << "1.25" << "x1" << "var1" << " and "
           << "band" << " or " << "->" << "<->" << "=" << "+" << "é" << "IMPUTATION" << "BUXN" << "A" << "B" << "a|b" << ";"
           << "ab" << QStringLiteral("a\U0001F600b") << "(a|aa)+$" << "x{99999999999";
    QStringList lines = Corpus::syntaxEdgeLines() + randomLines(pieces, 6000, 13, true);
    // Eighteen word characters mean at most 2^18, or 262144, ways to split. "TITLE:DATA:VARIABLE:"
    // counts 17 and stays. The limit also applies to the fixed edge lines, so a new one with a
    // longer chain is dropped without notice.
    lines.removeIf([](const QString& line) { return longestChain(line) > 18; });
    return lines;
}

// Both documents hold the same text; returns the first line whose formats differ.
QString firstDifference(const QTextDocument& product, const QTextDocument& reference, int* formatted)
{
    *formatted = 0;
    // The comparison uses the text of formatDump(): start, length, colour, bold and italic. A
    // difference in any other format property goes unnoticed. The count covers the reference's
    // ranges up to the first difference.
    QTextBlock a = product.firstBlock();
    QTextBlock b = reference.firstBlock();
    for (; a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
        const QString got = FormatCheck::formatDump(a);
        const QString want = FormatCheck::formatDump(b);
        if (got != want)
            return QStringLiteral("line %1 '%2'\n got:  %3\n want: %4").arg(a.blockNumber()).arg(a.text(), got, want);
        *formatted += int(b.layout()->formats().size());
    }
    if (a.isValid() != b.isValid())
        return QStringLiteral("documents differ in length");
    return {};
}

} // namespace

// Two tests colour the same text with a product highlighter and with the reference and compare
// them line by line; the third checks the filter by itself. The settings are global and the tests
// overwrite them, so init() resets them before each data row.
class TestHighlightReference : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        TestSupport::resetSettings();
        // The setting lasts for one test function, which is why it is made here and not once at
        // the start. It makes an invalid expression used in matching a failure even where the
        // colours agree.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    }

    void syntaxHighlighterMatchesTheReference_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QStringList>("keywords"); // {"*"}: the built-in lists
        const QStringList builtIn{QStringLiteral("*")};
        // Holds an empty keyword, a duplicate, a pair differing in case, words contained in longer
        // ones, special characters and one pattern that does not compile. Merging keywords into
        // one rule must give the same colours for all of these.
        const QStringList awkward{"DATA", "data", "DATA IMPUTATION", "IMPUTATION", "", "BU.N", "a|b", "DA(TA", "x:y",
                                  "MODEL", "MODEL", "A B", "B", "\\w+", "-", "é"};
        // Makes eleven rows for each of the two syntax types.
        for (int type : {int(SyntaxHighlighter::EngineSyntax), int(SyntaxHighlighter::MplusSyntax)}) {
            const char* name = type == SyntaxHighlighter::EngineSyntax ? "engine" : "mplus";
            for (bool cs : {false, true}) {
                QTest::addRow("%s, built-in, case %s", name, cs ? "sensitive" : "insensitive")
                    << type << cs << true << false << "#" << builtIn;
                QTest::addRow("%s, awkward keywords, case %s", name, cs ? "sensitive" : "insensitive")
                    << type << cs << true << false << "#" << awkward;
            }
            QTest::addRow("%s, basic, dark", name) << type << false << false << true << "#" << builtIn;
            QTest::addRow("%s, marker %%", name) << type << false << true << false << "%" << builtIn;
            QTest::addRow("%s, marker //", name) << type << false << true << false << "//" << awkward;
            // As a pattern a lone bracket would not compile. The reference escapes the marker, so
            // here it starts a comment like any other.
            QTest::addRow("%s, invalid marker", name) << type << true << true << false << "(" << builtIn;
            QTest::addRow("%s, no keywords", name) << type << false << true << false << "#" << QStringList{};
            // The marker is text, not a pattern; keywords with a long count and with an
            // optional character outside the Basic Multilingual Plane.
            QTest::addRow("%s, marker (a|aa)+$", name) << type << false << true << false << "(a|aa)+$" << builtIn;
            QTest::addRow("%s, long count and astral keywords", name)
                << type << true << true << false << "#"
                << QStringList{QStringLiteral("a\U0001F600?b"), QStringLiteral("x{99999999999"), QStringLiteral("DATA")};
        }
    }
    void syntaxHighlighterMatchesTheReference()
    {
        QFETCH(int, type);
        QFETCH(bool, caseSensitive);
        QFETCH(bool, advanced);
        QFETCH(bool, dark);
        QFETCH(QString, marker);
        QFETCH(QStringList, keywords);
        CSettings& s = Controllers::SettingsController;
        Models::SettingsModel.syntaxComment(marker);
        Models::SettingsModel.syntaxCasesensitive(caseSensitive);
        s.advance_highlight(advanced);
        emit s.do_apply();
        // {"*"} leaves the lists as they are, whereas an empty list removes all keywords. The
        // replacement comes after do_apply and before either highlighter is set up.
        if (keywords != QStringList{QStringLiteral("*")}) {
            s._syntaxKeywords = keywords;
            s._mplusKeywords = keywords;
        }
        const QString text = syntaxCorpus().join(QLatin1Char('\n'));

        QTextDocument product;
        // The call creates the layout. Without one QTextDocument does not emit contentsChange, the
        // signal that makes a QSyntaxHighlighter colour new text. The test runs no event loop, so
        // the colouring has to happen inside setPlainText().
        product.documentLayout();
        SyntaxHighlighter highlighter(&product);
        if (dark)
            highlighter.darkMode();
        highlighter.setType(SyntaxHighlighter::type(type));
        product.setPlainText(text);

        QTextDocument reference;
        reference.documentLayout();
        ReferenceHighlighter straightforward(&reference);
        buildSyntaxRules(straightforward, type, dark);
        reference.setPlainText(text);

        int formatted = 0;
        const QString difference = firstDifference(product, reference, &formatted);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // Two documents without any formats would also be equal, so a minimum number of ranges is
        // required.
        QVERIFY(formatted > 300); // the corpus exercises the rules
    }

    void outputHighlighterMatchesTheReference()
    {
        const QString text = outputCorpus().join(QLatin1Char('\n'));
        QTextDocument product;
        product.documentLayout();
        OutputHighlighter highlighter(&product);
        product.setPlainText(text);

        QTextDocument reference;
        reference.documentLayout();
        // The reference gets its rules before the text, as they are applied while the text is
        // being set.
        ReferenceHighlighter straightforward(&reference);
        buildOutputRules(straightforward);
        reference.setPlainText(text);

        int formatted = 0;
        const QString difference = firstDifference(product, reference, &formatted);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(formatted > 2000);
    }

    // What the rule filters rely on: a rule is only skipped on lines it cannot match.
    void filterNeverRejectsAMatchingLine_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("caseless");
        QTest::addColumn<QString>("literal"); // the text the filter requires

        // The star makes the twelfth hyphen optional, so eleven are required. In general the
        // expected literal is the longest run of characters that each match must contain, the
        // first one if several are equally long, as with "ab" below.
        QTest::newRow("open-ended hyphen rule") << "------------*+" << false << "-----------";
        QTest::newRow("block title") << " \\K(.+)block:" << false << "block:";
        QTest::newRow("labelled value") << "Dependent Variable:\\K(.+)" << false << "Dependent Variable:";
        QTest::newRow("wildcards split a title") << "BURN-IN POTENTIAL SCALE REDUCTION .PSR. OUTPUT:" << false
                                                 << "BURN-IN POTENTIAL SCALE REDUCTION ";
        QTest::newRow("escaped brackets") << "x\\(PSR\\)" << false << "x(PSR)";
        QTest::newRow("optional character") << "ab?cd" << false << "cd";
        QTest::newRow("counted repeat") << "x{0,3}yz{2}w" << false << "yz";
        QTest::newRow("class and plus") << "[abc]+def" << false << "def";
        QTest::newRow("escape classes") << "ab\\d+cd\\sef" << false << "ab";
        // Neither branch is needed for a match, so there is no literal. An alternation inside a
        // group, as in the lookbehind row below, does not affect the text outside it.
        QTest::newRow("alternation") << "abc|def" << false << "";
        QTest::newRow("inline option") << "(?i)abc" << false << "";
        QTest::newRow("quoting") << "\\Qa.b\\E" << false << "";
        QTest::newRow("verb") << "(*UCP)abc" << false << "";
        QTest::newRow("named group") << "(?<n>x)abc" << false << "";
        QTest::newRow("brace as a literal") << "a{b" << false << "";
        QTest::newRow("lookbehind and group") << "(?<=\\s|^)(?:A|B):" << false << ":";
        QTest::newRow("caseless keyword") << "(?<=\\s|^)DATA:" << true << "";
        QTest::newRow("quotes") << "\".*\"" << false << "\"";
        QTest::newRow("comment") << "#[^\n]*" << false << "#";
        QTest::newRow("class with bracket") << "[]a]x" << false << "x";
        QTest::newRow("long count") << "x{99999999999" << false << "";
        // The question mark applies to the whole character, which takes two QChars. Dropping only
        // the second would leave half a character in the literal and reject lines with "ab".
        QTest::newRow("optional astral character") << QStringLiteral("a\U0001F600?b") << false << "a";
        QTest::newRow("astral character") << QStringLiteral("a\U0001F600b") << false << QStringLiteral("a\U0001F600b");
    }
    void filterNeverRejectsAMatchingLine()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, caseless);
        QFETCH(QString, literal);
        const auto options = caseless ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
        const RuleFilter filter = RuleFilter::of(pattern, options);
        QCOMPARE(filter.literal, literal);

        const QRegularExpression expression(pattern, options);
        QVERIFY(expression.isValid());
        const QStringList pieces{"a",   "b",    "c",   "d",    "x", "y", "z", "w", "-", "-----", "(", ")", "PSR", "{", "e",
                                 "f",   "1",    " ",   ":",    "\"", "#", "]", "block:", "data", "DATA", "Dependent Variable: v",
                                 "BURN-IN POTENTIAL SCALE REDUCTION ", "(PSR)", " OUTPUT:", "abc", "def", "yzzw",
                                 "ab12cd ef", "a.b", "A:", " B:", "ab", QStringLiteral("a\U0001F600b"),
                                 "x{99999999999"};
        int matched = 0;
        // The seed follows from the pattern, so a row does not depend on the order or number of
        // the others.
        for (const QString& line : randomLines(pieces, 20000, qHash(pattern))) {
            if (expression.match(line).hasMatch()) {
                ++matched;
                // Only this direction is checked. Admitting a line that does not match costs time,
                // while rejecting one that does would lose its colours.
                QVERIFY2(filter.admits(line, RuleFilter::charactersOf(line)), qPrintable(line));
            }
        }
        // A new row needs pieces in the list above from which its pattern can be put together;
        // otherwise the check in the loop would never run.
        QVERIFY(matched > 0);
    }
};

ZARVO_TEST_MAIN(TestHighlightReference)
#include "tst_highlightreference.moc"

/*
 * Runs SyntaxHighlighter over small in-memory documents and reads back the character formats it
 * leaves in the block layouts. Most cases are rows of one table: a row writes the shared settings,
 * a highlighter is built on an empty document, and the text goes in last, so that the insertion
 * itself triggers the formatting that FormatCheck compares. The other tests cover what one line of
 * text cannot show: the comment patterns handed out, the effect of do_apply on a live highlighter,
 * the moment colours are loaded, and the pixels an invalid colour gives. The settings objects are
 * global, so a reset runs before each test.
 */
#include "csettings.h"
#include "formatcheck.h"
#include "msettings.h"
#include "syntaxhighlighter.h"
#include "testsupport.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtTest>

class TestSyntaxHighlighter : public QObject
{
    Q_OBJECT

    static CSettings& ctl() { return Controllers::SettingsController; }
    static MSettings& store() { return Models::SettingsModel; }

private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one, so a
    // marker or keyword list set by one row does not carry over as the starting point of the next.
    void init()
    {
        // The reset comes first because the tests change only the settings they need and take the
        // rest as defaults. The warning rule below has to be set here rather than once for the
        // class, since it lasts only for the current test; its pattern exempts a message about an
        // unsupported plugin call.
        TestSupport::resetSettings();
        // Patterns built from settings may be invalid; they must never make Qt warn.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not support).*")));
    }

    void formats_data()
    {
        QTest::addColumn<int>("syntaxType");
        QTest::addColumn<QString>("options");     // "dark", "strict" (case-sensitive), "basic" (no advanced)
        QTest::addColumn<QStringList>("keywords"); // replaces the cached list of the type; {"*"} keeps it
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("line");
        // A check is split at its last equals sign, so "==operator" tests the character "=" and
        // ":==operator" tests ":=". Only the first occurrence of the needle is looked at, and each
        // of its characters must have the format.
        QTest::addColumn<QStringList>("checks");
        const int engine = SyntaxHighlighter::EngineSyntax;
        const int mplus = SyntaxHighlighter::MplusSyntax;
        const QStringList builtIn{QStringLiteral("*")};
        const QString hash = QStringLiteral("#");

        // Two rules overlap here: the header rule covers "BURN: " with its blank, then the keyword
        // rule takes over "BURN:". Only the blank keeps the header's format, which shows that the
        // keyword wins.
        QTest::newRow("command header then keyword") << engine << "" << builtIn << hash << "BURN: 1000;"
            << QStringList{"BURN:=function bold", " =constant italic", "1000=number", ";=plain"};
        QTest::newRow("header without keyword") << engine << "" << builtIn << hash << "prior2: x"
            << QStringList{"prior2: =constant italic", "x=plain"};
        // A keyword includes its colon directly after the word, so "DATA :" falls back to the
        // header format.
        QTest::newRow("blank before the colon: header only") << engine << "" << builtIn << hash << "DATA : x"
            << QStringList{"DATA : =constant italic", "x=plain"};
        QTest::newRow("keyword needs a blank before it") << engine << "" << builtIn << hash << "xDATA: 1"
            << QStringList{"xDATA: =constant italic"};
        // Every command the engine reads is a keyword, the logistic link's too.
        QTest::newRow("LOGISTIC is a keyword") << engine << "" << builtIn << hash << "LOGISTIC: pass;"
            << QStringList{"LOGISTIC:=function bold", " =constant italic", "pass;=plain"};
        QTest::newRow("keyword after a blank") << engine << "" << builtIn << hash << "x  BURN: 1"
            << QStringList{"BURN:=function bold"};
        QTest::newRow("case-insensitive keyword") << engine << "" << builtIn << hash << "data: x"
            << QStringList{"data:=function bold"};
        QTest::newRow("case-sensitive keyword, other case") << engine << "strict" << builtIn << hash << "data: x"
            << QStringList{"data: =constant italic"};
        QTest::newRow("case-sensitive keyword, same case") << engine << "strict" << builtIn << hash << "DATA: x"
            << QStringList{"DATA:=function bold"};
        // Long chains of words make the header expression backtrack exponentially; the
        // header is found all the same, in linear time.
        QTest::newRow("header after a long chain of words") << engine << "" << builtIn << hash
            << "WEIGHTS WEIGHT IMPUTATION ! PARAMETER:\t"
            << QStringList{"WEIGHTS WEIGHT IMPUTATION =plain", "PARAMETER:=function bold", "\t=constant italic"};
        QTest::newRow("long chain, colon without blank") << engine << "" << builtIn << hash
            << "see the results of the run at 12:30 yesterday evening"
            << QStringList{"see the results of the run at =plain", " yesterday evening=plain"};
        // With advanced highlighting off, ":=" is no operator, and its colon does not turn the
        // words before it into a header either, so the whole line stays plain.
        QTest::newRow("long chain, no header") << engine << "basic" << builtIn << hash
            << "NOMINAL PARAMETERS band:=" << QStringList{"NOMINAL PARAMETERS band:==plain"};
        QTest::newRow("empty keyword list") << engine << "" << QStringList{} << hash << "BURN: 10"
            << QStringList{"BURN: =constant italic", "10=number"};
        // The broken entry is dropped on its own: "BURN" from the same list still works, and
        // "DA(TA: " still counts as a command header.
        QTest::newRow("keyword that is not a valid pattern") << engine << "" << QStringList{"DA(TA", "BURN"} << hash
            << "DA(TA: 1 BURN: 2" << QStringList{"DA(TA: =constant italic", "BURN:=function bold"};
        // The dot matches the X of "BUXN", so list entries act as regular expressions. Escaping
        // them would make this row fail.
        QTest::newRow("keyword inserted as a pattern") << engine << "" << QStringList{"BU.N"} << hash << "BUXN: 1"
            << QStringList{"BUXN:=function bold"};

        QTest::newRow("minus after a letter") << engine << "" << builtIn << hash << "x-1"
            << QStringList{"x=plain", "-=operator", "1=number"};
        // In advanced mode the sign is an operator and only the digit is a number; the basic row
        // below has the sign inside the number and leaves "=" plain.
        QTest::newRow("negative number, advanced") << engine << "" << builtIn << hash << "a = -5"
            << QStringList{"a=plain", "==operator", "-=operator", "5=number"};
        QTest::newRow("negative number, basic") << engine << "basic" << builtIn << hash << "a = -5.25"
            << QStringList{"==plain", "-5.25=number"};
        QTest::newRow("decimal without leading zero") << engine << "" << builtIn << hash << "x = .5"
            << QStringList{".5=number"};
        QTest::newRow("digit inside a name") << engine << "" << builtIn << hash << "var1 = 2"
            << QStringList{"var1=plain", "2=number"};
        QTest::newRow("number after brackets and operators") << engine << "" << builtIn << hash << "(3) +4 ^2 ,7"
            << QStringList{"3=number", "4=number", "2=number", "7=number", "(=plain"};
        QTest::newRow("and, or between blanks") << engine << "" << builtIn << hash << "y and z band w or v"
            << QStringList{"y=plain", "and=operator", "band=plain", "or=operator"};
        QTest::newRow("and without advanced highlighting") << engine << "basic" << builtIn << hash << "y and z"
            << QStringList{"and=plain"};
        QTest::newRow("arrows and assignment") << engine << "" << builtIn << hash << "a <-> b -> c <- d := e"
            << QStringList{"<->=operator", "->=operator", "<-=operator", ":==operator"};
        // The quoted span runs from the first quote to the last one on the line, so the " + "
        // between the two strings is coloured as well.
        QTest::newRow("two quoted strings") << engine << "" << builtIn << hash << "x \"ab\" + \"cd\" y"
            << QStringList{"\"ab\" + \"cd\"=quotes", " y=plain", "x=plain"};
        QTest::newRow("comment line") << engine << "" << builtIn << hash << "# x = 1 \"q\""
            << QStringList{"# x = 1 \"q\"=comment"};
        QTest::newRow("comment after code") << engine << "" << builtIn << hash << "x = 1 # note"
            << QStringList{"1=number", "# note=comment"};
        // The comment rule overrides the quotes from the marker to the line end, even when the
        // marker stands between quotes.
        QTest::newRow("comment inside quotes") << engine << "" << builtIn << hash << "s = \"a # b\""
            << QStringList{"\"a =quotes", "# b\"=comment"};
        QTest::newRow("directive line, light") << engine << "" << builtIn << hash << "#! stable 1"
            << QStringList{"#! stable 1=darkYellow bold italic"};
        QTest::newRow("directive line, dark") << engine << "dark" << builtIn << hash << "#! stable 1"
            << QStringList{"#! stable 1=darkGray bold italic"};
        QTest::newRow("directive after a comment") << engine << "" << builtIn << hash << "# a #!b"
            << QStringList{"# a =comment", "#!b=darkYellow bold italic"};
        // The directive mark is the comment marker followed by "!", so with "%" set, "#!" is
        // ordinary comment text and "%!" starts the directive.
        QTest::newRow("other comment marker") << engine << "" << builtIn << "%" << "x % y #! z %! w"
            << QStringList{"% y #! z =comment", "%! w=darkYellow bold italic"};
        // The marker is text: one that would be a broken pattern, or a pattern that matches
        // an empty string at the line end, marks comments like any other.
        QTest::newRow("marker that is not a valid pattern") << engine << "" << builtIn << "(" << "x ( y #! z"
            << QStringList{"x =plain", "( y #! z=comment"};
        QTest::newRow("marker that looks like a pattern") << engine << "" << builtIn << "(a|aa)+$"
            << "x (a|aa)+$ y" << QStringList{"x =plain", "(a|aa)+$ y=comment"};
        QTest::newRow("dark colours") << engine << "dark" << builtIn << hash << "BURN: x-1 \"q\" # c"
            << QStringList{"BURN:=function bold", "-=operator", "1=number", "\"q\"=quotes", "# c=comment"};

        QTest::newRow("mplus keyword") << mplus << "" << builtIn << hash << "MODEL: y on x;"
            << QStringList{"MODEL:=function bold", " y on x;=plain"};
        QTest::newRow("mplus keyword of two words") << mplus << "" << builtIn << hash << "DATA IMPUTATION: x"
            << QStringList{"DATA IMPUTATION:=function bold"};
        // In engine syntax an unknown word with a colon gets the header format; here it stays
        // plain. The strict-case and empty-list rows below rely on this and expect plain text
        // where the engine rows expect constant italic.
        QTest::newRow("mplus has no command headers") << mplus << "" << builtIn << hash << "names: y"
            << QStringList{"names: y=plain"};
        QTest::newRow("mplus comment") << mplus << "" << builtIn << hash << "x = 1 ! note"
            << QStringList{"==operator", "1=number", "! note=comment"};
        QTest::newRow("mplus ignores the engine marker") << mplus << "" << builtIn << hash << "# x"
            << QStringList{"# x=plain"};
        // A lone "#" means nothing in this syntax, as the row above shows, yet "#!" still opens a
        // directive.
        QTest::newRow("mplus directive") << mplus << "" << builtIn << hash << "x #! y"
            << QStringList{"#! y=darkYellow bold italic"};
        QTest::newRow("mplus, strict case") << mplus << "strict" << builtIn << hash << "model: y"
            << QStringList{"model:=plain"};
        QTest::newRow("mplus, empty keyword list") << mplus << "" << QStringList{} << hash << "MODEL: y"
            << QStringList{"MODEL:=plain"};
    }
    void formats()
    {
        QFETCH(int, syntaxType);
        QFETCH(QString, options);
        QFETCH(QStringList, keywords);
        QFETCH(QString, marker);
        QFETCH(QString, line);
        QFETCH(QStringList, checks);

        // Settings are written and applied before any highlighter exists, so the one built below
        // starts from them.
        store().syntaxComment(marker);
        store().syntaxCasesensitive(options.contains(QLatin1String("strict")));
        ctl().advance_highlight(!options.contains(QLatin1String("basic")));
        emit ctl().do_apply();
        // The list is replaced after do_apply and before the highlighter is constructed, so its
        // rules are built from the replacement. The reference picks the list that belongs to the
        // row's syntax type.
        if (keywords != QStringList{QStringLiteral("*")})
            (syntaxType == SyntaxHighlighter::MplusSyntax ? ctl()._mplusKeywords : ctl()._syntaxKeywords) = keywords;

        const bool dark = options.contains(QLatin1String("dark"));
        QTextDocument document;
        document.documentLayout(); // highlighters follow contentsChange, which needs a layout
        SyntaxHighlighter highlighter(&document);
        if (dark)
            highlighter.darkMode();
        highlighter.setType(SyntaxHighlighter::type(syntaxType));
        QCOMPARE(highlighter.getType(), SyntaxHighlighter::type(syntaxType));
        // Mode and type are already chosen, so formatting the inserted text uses the final rules
        // and no explicit rehighlight is needed.
        document.setPlainText(line);

        // Expected colours come from the same stored map the highlighter uses, so the table names
        // roles such as "number" and survives a change of the default colours.
        const QVariantMap colours = dark ? store().highlightColorDark() : store().highlightColor();
        const QString problem = FormatCheck::mismatch(document.firstBlock(), checks, colours);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The patterns are compared as exact strings. They allow any run of blanks or tabs, including
    // none, before the marker; noComment() is the same prefix without the marker.
    void commentPatterns()
    {
        QTextDocument document;
        document.documentLayout(); // highlighters follow contentsChange, which needs a layout
        SyntaxHighlighter highlighter(&document);
        QCOMPARE(highlighter.isComment(), QStringLiteral("^[ \t]{0,}#"));
        QCOMPARE(highlighter.noComment(), QStringLiteral("^[ \t]{0,}"));
        store().syntaxComment(QStringLiteral("%")); // the fixed marker does not follow the setting
        emit ctl().do_apply();
        QCOMPARE(highlighter.isComment(), QStringLiteral("^[ \t]{0,}#"));
        highlighter.setType(SyntaxHighlighter::MplusSyntax);
        QCOMPARE(highlighter.isComment(), QStringLiteral("^[ \t]{0,}!"));
    }

    // The text is never edited after the first checks, so the changed formats can only come from
    // do_apply reaching the existing highlighter. No events are processed in between, so the
    // update has to happen within the emit.
    void applyCycleRebuildsAndRehighlights()
    {
        QTextDocument document;
        document.documentLayout(); // highlighters follow contentsChange, which needs a layout
        SyntaxHighlighter highlighter(&document);
        document.setPlainText(QStringLiteral("x % y\ndata: 1"));
        const QVariantMap colours = store().highlightColor();
        QCOMPARE(FormatCheck::mismatch(document.firstBlock(), {"% y=plain"}, colours), QString());
        QCOMPARE(FormatCheck::mismatch(document.lastBlock(), {"data:=function bold"}, colours), QString());

        store().syntaxComment(QStringLiteral("%"));
        store().syntaxCasesensitive(true);
        emit ctl().do_apply();
        QCOMPARE(FormatCheck::mismatch(document.firstBlock(), {"% y=comment"}, colours), QString());
        // The needle now includes the blank: once case matters, "data:" is no keyword and the
        // header format covers all six characters.
        QCOMPARE(FormatCheck::mismatch(document.lastBlock(), {"data: =constant italic"}, colours), QString());
    }

    // A colour changed in the settings reaches a highlighter only when lightMode() or darkMode()
    // is called, not through do_apply.
    void colourMapsAreReadWhenTheModeIsChosen()
    {
        QTextDocument document;
        document.documentLayout(); // highlighters follow contentsChange, which needs a layout
        SyntaxHighlighter highlighter(&document);
        QVariantMap changed = store().highlightColor();
        changed.insert(QStringLiteral("number"), QColor(Qt::red));
        store().highlightColor(changed);
        emit ctl().do_apply(); // rebuilds rules, keeps the colours loaded before
        document.setPlainText(QStringLiteral("x = 12"));
        // Position 4 is the "1" of "x = 12". The colour is written out literally because the
        // stored map already holds red, so looking up "number" there would give the wrong
        // expectation.
        QCOMPARE(FormatCheck::describe(FormatCheck::formatAt(document.firstBlock(), 4)), QStringLiteral("#800080"));
        highlighter.lightMode();
        // The text does not change here, so the test asks for reformatting itself after the new
        // map is loaded.
        highlighter.rehighlight();
        QCOMPARE(FormatCheck::describe(FormatCheck::formatAt(document.firstBlock(), 4)), QStringLiteral("#ff0000"));
    }

    // An invalid colour is not the same as no colour: the format still carries a foreground brush,
    // which paints black, whereas text without one takes the palette's text colour. The test first
    // checks the format and then the drawn pixels.
    void invalidOperatorColourDrawsBlack()
    {
        QTextDocument document;
        document.documentLayout(); // highlighters follow contentsChange, which needs a layout
        // The large size gives strokes with solid cores, so enough pixels pass the strict colour
        // limits below despite smoothed edges.
        document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans Mono"), 24));
        QPalette palette;
        palette.setColor(QPalette::Text, Qt::green); // anything drawn black came from the format
        SyntaxHighlighter highlighter(&document);
        document.setPlainText(QStringLiteral("x + y"));
        const QTextCharFormat format = FormatCheck::formatAt(document.firstBlock(), 2);
        QVERIFY(format.hasProperty(QTextFormat::ForegroundBrush));
        QVERIFY(!format.foreground().color().isValid());

        QImage image(document.size().toSize(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette;
        document.documentLayout()->draw(&painter, context);
        painter.end();

        const QTextLine line = document.firstBlock().layout()->lineAt(0);
        // Cursor positions 2 and 3 lie on either side of the plus sign, and their x values limit
        // where black pixels are counted. Green is counted across the whole image.
        const int from = int(line.cursorToX(2));
        const int to = int(line.cursorToX(3));
        int black = 0;
        int green = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (x >= from && x < to && c.red() < 40 && c.green() < 40 && c.blue() < 40)
                    ++black;
                // The limit on red keeps the white background out, since white has full green too.
                // Blended edge pixels that meet neither condition are ignored.
                if (c.green() > 150 && c.red() < 100)
                    ++green;
            }
        }
        // A low minimum is used instead of an exact count because glyph shapes and smoothing vary
        // with the font and platform.
        QVERIFY2(black > 10, "the operator is not drawn in black");
        QVERIFY2(green > 10, "the letters around it are not drawn in the palette colour");
    }
};

// The class is declared in this source file, so its generated meta-object code is included below,
// after the full definition.
ZARVO_TEST_MAIN(TestSyntaxHighlighter)
#include "tst_syntaxhighlighter.moc"

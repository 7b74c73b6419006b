/*
 * Checks the colour and style that OutputHighlighter gives to parts of a text line, by attaching
 * it to a fresh QTextDocument and comparing block formats with short textual checks. Line patterns
 * are rows of formats_data(), which formats() runs one at a time; the other tests cover dark
 * colours, the settings apply cycle and the keyword file reader. They share one settings store, so
 * init() resets it before each run. A document needs its layout before the highlighter is
 * attached, or text changes go unnoticed.
 */
#include "csettings.h"
#include "formatcheck.h"
#include "msettings.h"
#include "outputhighlighter.h"
#include "testsupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

class TestOutputHighlighter : public QObject
{
    Q_OBJECT

    static MSettings& store() { return Models::SettingsModel; }

private slots:
    void init()
    {
        // applyCycleRehighlightsWithTheLoadedColours() writes a red title colour into the shared
        // store; without this reset it would leak into whatever runs next.
        TestSupport::resetSettings();
        // The effect of failOnWarning() ends with the running test, so it is set again here. The
        // lookahead spares messages that start with "This plugin does not support"; any other
        // warning fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not support).*")));
    }

    // A check reads "text=format": a piece of the line with its blanks, then a colour name with
    // optional bold or italic, or plain. Checks need not cover the whole line.
    void formats_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("checks");
        const QString rule75(75, QLatin1Char('-'));

        QTest::newRow("section title") << "MODEL INFORMATION:" << QStringList{"MODEL INFORMATION:=function bold"};
        QTest::newRow("title inside a line") << "  see MODEL FIT: here"
                                             << QStringList{"  see =plain", "MODEL FIT:=function bold", " here=plain"};
        QTest::newRow("title without its colon") << "MODEL INFORMATION" << QStringList{"MODEL INFORMATION=plain"};
        QTest::newRow("title, blank before the colon") << "MODEL FIT :" << QStringList{"MODEL FIT :=plain"};
        QTest::newRow("title in lower case") << "model fit:" << QStringList{"model fit:=plain"};
        QTest::newRow("dots of a title match brackets") << "BURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT:"
                                                        << QStringList{"BURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT:=function bold"};
        // Colour starts right after the first blank: of the three leading blanks one stays plain
        // and two belong to the match.
        QTest::newRow("block title") << "   Outcome Model block:"
                                     << QStringList{" =plain", "  Outcome Model block:=constant italic"};
        // Here the first blank is followed directly by "block:", so no title text is left between
        // them and nothing matches.
        QTest::newRow("block title needs text before block:") << "Latent block:" << QStringList{"Latent block:=plain"};
        QTest::newRow("block title from the first blank") << "a b block: c"
                                                          << QStringList{"a =plain", "b block:=constant italic", " c=plain"};
        QTest::newRow("warning marker") << "  WARNING: PSR is high" << QStringList{"WARNING:=warning bold", " PSR is high=plain"};
        QTest::newRow("note marker") << "  NOTE: split chains" << QStringList{"NOTE:=comment bold", " split=plain"};
        QTest::newRow("error marker") << "*** ERROR: bad" << QStringList{"*** =plain", "ERROR:=error bold", " bad=plain"};
        QTest::newRow("markers need their colon") << "WARNING NOTE ERROR" << QStringList{"WARNING NOTE ERROR=plain"};
        // The checks are not in line order: " x " comes last although it stands before "NOTE:".
        QTest::newRow("two markers on a line") << "WARNING: ERROR: x NOTE:"
                                               << QStringList{"WARNING:=warning bold", "ERROR:=error bold", "NOTE:=comment bold", " x =plain"};
        // "WARNING MESSAGES:" has no colon straight after WARNING, so the marker rule passes over
        // it and the title rule colours it.
        QTest::newRow("marker and section title") << "WARNING: see WARNING MESSAGES:"
                                                  << QStringList{"WARNING:=warning bold", " see =plain", "WARNING MESSAGES:=function bold"};
        QTest::newRow("rule line of 75") << rule75 << QStringList{rule75 + "=heading"};
        QTest::newRow("rule line of 67") << QString(67, QLatin1Char('-')) << QStringList{QString(67, QLatin1Char('-')) + "=heading"};
        QTest::newRow("11 hyphens inside a line") << "a " + QString(11, QLatin1Char('-')) + " b"
                                                  << QStringList{"a =plain", QString(11, QLatin1Char('-')) + "=heading", " b=plain"};
        // With the row above this fixes the limit: 11 hyphens in a run are a rule, 10 are ordinary
        // text.
        QTest::newRow("10 hyphens are no rule") << "a " + QString(10, QLatin1Char('-')) + " b"
                                                << QStringList{QString(10, QLatin1Char('-')) + "=plain"};
        // The label itself stays plain; everything after its colon, including the blank, takes the
        // number colour.
        QTest::newRow("labelled value") << "Dependent Variable: y" << QStringList{"Dependent Variable:=plain", " y=number"};
        QTest::newRow("indented label") << "  Outcome Variable:  y2" << QStringList{"  Outcome Variable:=plain", "  y2=number"};
        QTest::newRow("label without value") << "Missing predictor:" << QStringList{"Missing predictor:=plain"};
        // The value format has the last word: it replaces the bold title format that "MODEL FIT:"
        // would get on its own.
        QTest::newRow("value recolours a title after it") << "Outcome Variable: MODEL FIT: x"
                                                          << QStringList{" MODEL FIT: x=number"};
        // The first label matches up to the line end, so the second label is swallowed as part of
        // its value.
        QTest::newRow("two labels: the first takes the rest") << "Complete predictor: x1 Missing predictor: x2"
                                                             << QStringList{"Complete predictor:=plain", " x1 Missing predictor: x2=number"};
        QTest::newRow("plain numbers") << "  x1   0.498   -0.301" << QStringList{"  x1   0.498   -0.301=plain"};
    }
    void formats()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, checks);
        QTextDocument document;
        document.documentLayout(); // highlighters follow contentsChange, which needs a layout
        OutputHighlighter highlighter(&document);
        // The extra first line puts the tested text in the second block, which is why lastBlock()
        // is read below.
        document.setPlainText(QStringLiteral("first line\n") + line);
        const QString problem = FormatCheck::mismatch(document.lastBlock(), checks, store().highlightColor());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Expected colours are literal here and the map passed to mismatch() is empty, so the dark
    // palette is pinned independently of the stored settings. Entry n of the list belongs to line
    // n of the text.
    void darkColours()
    {
        QTextDocument document;
        document.documentLayout();
        OutputHighlighter highlighter(&document);
        highlighter.darkMode();
        highlighter.rehighlight();
        document.setPlainText(QStringLiteral("MODEL FIT: WARNING: ERROR: NOTE:\n  a block:\nMeans Model: v\n------------"));
        const QList<QStringList> checks{
            {"MODEL FIT:=#A6E22E bold", "WARNING:=#FFC400 bold", "ERROR:=#F9355A bold", "NOTE:=#75715E bold"},
            {" a block:=#3da17e italic"},
            {" v=#AE81FF"},
            {"-=#808080"}};
        QTextBlock block = document.firstBlock();
        for (const QStringList& check : checks) {
            const QString problem = FormatCheck::mismatch(block, check, {});
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            block = block.next();
        }
    }

    // In light mode both use #808080, whereas darkColours() expects #75715E for notes and #808080
    // for rules.
    void notesAndRulesShareTheLightGrey()
    {
        QTextDocument document;
        document.documentLayout();
        OutputHighlighter highlighter(&document);
        document.setPlainText(QStringLiteral("NOTE: ") + QString(12, QLatin1Char('-')));
        const QString problem = FormatCheck::mismatch(document.firstBlock(), {"NOTE:=#808080 bold", "-=#808080"}, {});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void applyCycleRehighlightsWithTheLoadedColours()
    {
        QTextDocument document;
        document.documentLayout();
        OutputHighlighter highlighter(&document);
        document.setPlainText(QStringLiteral("MODEL FIT:"));
        // This is a local copy, so the inserted colour counts only once the map is written back to
        // the store.
        QVariantMap changed = store().highlightColor();
        changed.insert(QStringLiteral("function"), QColor(Qt::red));
        store().highlightColor(changed);
        emit Controllers::SettingsController.do_apply();
        // Applying settings does not reload colours in an existing highlighter: the title keeps
        // its blue although the store now says red.
        QCOMPARE(FormatCheck::describe(FormatCheck::formatAt(document.firstBlock(), 0)), QStringLiteral("#0000ff bold"));
        OutputHighlighter later(&document); // a pane created afterwards reads the new map
        // Attaching to a document that already has text only queues a highlight for the event
        // loop, which does not run here, so it is forced.
        later.rehighlight();
        QCOMPARE(FormatCheck::describe(FormatCheck::formatAt(document.firstBlock(), 0)), QStringLiteral("#ff0000 bold"));
    }

    void keywords()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("list"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Covers padding, an empty line, a line with only a tab, a CRLF ending, UTF-8 text and a
        // last line without a newline. The literal is split before "e" because a hex escape would
        // take that letter as another digit.
        file.write("  first  \n\n\t\nsecond\r\n Gr\xc3\xb6\xc3\x9f" "e \nlast");
        file.close();
        QCOMPARE(OutputHighlighter::keywords(path),
                 (QStringList{"first", "second", QString::fromUtf8("Gr\xc3\xb6\xc3\x9f" "e"), "last"}));
        QCOMPARE(OutputHighlighter::keywords(dir.filePath(QStringLiteral("missing"))), QStringList());
        // These two checks are tied to the bundled lists: adding or removing an entry changes the
        // count. In the pattern below, \K drops the label from the match, which leaves only the
        // value to be coloured.
        QCOMPARE(OutputHighlighter::keywords(QStringLiteral(":/strings/sZarvoOutputH1")).size(), 20);
        QCOMPARE(OutputHighlighter::keywords(QStringLiteral(":/strings/sZarvoVariables")).first(),
                 QStringLiteral("Dependent Variable:\\K(.+)"));
    }
};

ZARVO_TEST_MAIN(TestOutputHighlighter)
#include "tst_outputhighlighter.moc"

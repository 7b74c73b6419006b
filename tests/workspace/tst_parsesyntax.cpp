/*
 * Runs Workspace::parseSyntax on a fresh Workspace for each table row and compares what it leaves
 * behind: the return value, the plot flag, the chain count and the boxes shown. pass_data supplies
 * the rows and pass consumes them, so the columns declared in one must match the names and types
 * fetched in the other. A separate test checks that a first line starting with "#!" picks another
 * command-line tool, and that the choice is undone once that line is gone.
 */
#include "csettings.h"
#include "dialogscript.h"
#include "testsupport.h"
#include "ui_workspace.h"
#include "workspace.h"

// The plot-request pass over the editor text, as a table: what it requests, how many
// chains it reads, and which boxes it shows (answered through the dialog seam).
class TestParseSyntax : public QObject
{
    Q_OBJECT

private slots:
    void pass_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("autoPlot");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("plotRequested");
        QTest::addColumn<int>("chains");
        QTest::addColumn<QStringList>("shown"); // "title|text" of each box, in order
        QTest::addColumn<bool>("runs"); // the pass lets the run start

        // Box texts are compared character for character, with title and text joined by a bar, so
        // these strings must follow the wording of the boxes exactly.
        const QString bygroupError = QStringLiteral("Error!|The PLOT command is unavaiable with the BYGROUP command.");
        const QString bygroupWarning = QStringLiteral(
            "Warning!|The PLOT command is unavaiable with the BYGROUP command.\nContinue without plotting?");
        auto unknown = [](const QString& word) {
            return QStringLiteral("Error!|Plot keyword not recognized.\nOffending specification: \"%1\"").arg(word);
        };

        QTest::newRow("plot:traceplot") << "plot:traceplot;" << false << QStringList() << true << 2 << QStringList() << true;
        // The colon has to touch the command word: with a blank between them this is no plot
        // request, and no box complains about it.
        QTest::newRow("blank before colon") << "PLOT : traceplot;" << false << QStringList() << false << 2 << QStringList() << true;
        QTest::newRow("case-insensitive") << "Plots: TracePlots;" << false << QStringList() << true << 2 << QStringList() << true;
        // traceplot has already set the request when density is met, so the flag stays true. The
        // pass stops there, so CHAINS: 5 is not reached and the count stays 2.
        QTest::newRow("unknown after traceplot")
            << "PLOT: traceplot density;\nCHAINS: 5;" << false << QStringList{"OK"} << true << 2 << QStringList{unknown("density")} << false;
        QTest::newRow("unknown first")
            << "PLOT: density traceplot;" << false << QStringList{"OK"} << false << 2 << QStringList{unknown("density")} << false;
        QTest::newRow("commented plot") << "# PLOT: traceplot;\n" << false << QStringList() << false << 2 << QStringList() << true;
        QTest::newRow("comment runs across the semicolon")
            << "CHAINS: 4; # PLOT: traceplot;\n" << false << QStringList() << false << 4 << QStringList() << true;
        // A comment is dropped up to its line break. This one has none after it, so its text
        // stays, and the part behind the semicolon counts as a PLOT command.
        QTest::newRow("comment on a last line stays")
            << "MODEL: y ~ x;\n# note; PLOT: traceplot;" << false << QStringList() << true << 2 << QStringList() << true;
        QTest::newRow("plot over several lines")
            << "PLOT:\n\ttraceplot\n;" << false << QStringList() << true << 2 << QStringList() << true;
        QTest::newRow("chains first word") << "CHAINS: 4 processors 2;" << false << QStringList() << false << 4 << QStringList() << true;
        // Text that is no number gives 0 chains, a missing value (next row) gives 1, and a text
        // without a CHAINS command gives 2.
        QTest::newRow("chains not a number") << "CHAINS: four;" << false << QStringList() << false << 0 << QStringList() << true;
        QTest::newRow("chains without value") << "CHAINS:;" << false << QStringList() << false << 1 << QStringList() << true;
        QTest::newRow("chain singular") << "chain:7;" << false << QStringList() << false << 7 << QStringList() << true;
        // psr leaves the count alone in either order: 2 by itself, 3 beside CHAINS: 3.
        QTest::newRow("psr alone") << "OPTIONS: psr;" << false << QStringList() << false << 2 << QStringList() << true;
        QTest::newRow("chains then psr") << "CHAINS: 3; OPTIONS: psr;" << false << QStringList() << false << 3 << QStringList() << true;
        QTest::newRow("psr then chains") << "OPTIONS: psr; CHAINS: 3;" << false << QStringList() << false << 3 << QStringList() << true;
        // Auto-plot with BYGROUP asks whether to go on. OK clears the request and reading
        // continues, so CHAINS gives 3; Cancel in the next row ends the pass at once, with the
        // request still set and the count still 2.
        QTest::newRow("bygroup OK turns plots off")
            << "BYGROUP: g;\nCHAINS: 3;" << true << QStringList{"OK"} << false << 3 << QStringList{bygroupWarning} << true;
        QTest::newRow("bygroup Cancel keeps plots and stops")
            << "BYGROUP: g;\nCHAINS: 3;" << true << QStringList{"Cancel"} << true << 2 << QStringList{bygroupWarning} << false;
        // A written PLOT after BYGROUP is an error, not a question: the run is refused although
        // the button is OK, and the CHAINS behind it is not read.
        QTest::newRow("bygroup then plot")
            << "BYGROUP: g; PLOT: traceplot; CHAINS: 3;" << false << QStringList{"OK"} << false << 2 << QStringList{bygroupError} << false;
        QTest::newRow("empty editor, auto-plot on") << "" << true << QStringList() << true << 2 << QStringList() << true;
        QTest::newRow("empty editor, auto-plot off") << "" << false << QStringList() << false << 2 << QStringList() << true;
        // A "#" with nothing after it takes the following line along: CHAINS: 5 is lost and the
        // count stays 2, while the PLOT line below is still read.
        QTest::newRow("lone hash swallows the next command")
            << "#\nCHAINS: 5;\nPLOT: traceplot;" << false << QStringList() << true << 2 << QStringList() << true;
        QTest::newRow("engine line is a comment")
            << "#!beta\nCHAINS: 6;" << false << QStringList() << false << 6 << QStringList() << true;
    }

    void pass()
    {
        QFETCH(QString, text);
        QFETCH(bool, autoPlot);
        QFETCH(QStringList, answers);
        QFETCH(bool, plotRequested);
        QFETCH(int, chains);
        QFETCH(QStringList, shown);
        QFETCH(bool, runs);

        Workspace document;
        document.ui->te_SyntaxEditor->setPlainText(text);
        document.ui->actionAuto_plot->setChecked(autoPlot);
        document._plotRequested = !plotRequested; // the pass must reset whatever was there
        // No row expects -7, so a pass that leaves the count untouched fails.
        document._chains = -7;
        // The answers are queued before the call because the boxes open inside parseSyntax.
        DialogScript script;
        for (const QString& a : answers)
            script.press(a);

        QCOMPARE(document.parseSyntax(), runs);

        QCOMPARE(document._plotRequested, plotRequested);
        QCOMPARE(document._chains, chains);
        QStringList seen;
        for (const DialogScript::Seen& s : script.seen) {
            seen << s.title + QLatin1Char('|') + s.text;
            QVERIFY(!s.hasIcon);
            QCOMPARE(s.parent.data(), static_cast<QWidget*>(&document));
            QVERIFY(s.sheet);
        }
        QCOMPARE(seen, shown);
        // An answer left over means that an expected box did not open.
        QCOMPARE(script.pending(), 0);
    }

    void engineChoice()
    {
        Workspace document;
        Controllers::SettingsController.commandLineToolName(QStringLiteral("/configured/zarvo"));
        document.ui->te_SyntaxEditor->setPlainText(QStringLiteral("#!\tbeta\nMODEL: y ~ x;"));
        document.parseSyntax();
        QCOMPARE(document._commandLineTool, Controllers::SettingsController.commandLineToolPreview());
        // The same document is parsed again, so the pass has to replace the tool that the "#!"
        // line chose before.
        document.ui->te_SyntaxEditor->setPlainText(QStringLiteral("MODEL: y ~ x;"));
        document.parseSyntax();
        QCOMPARE(document._commandLineTool, QStringLiteral("/configured/zarvo"));
    }
};

ZARVO_TEST_MAIN(TestParseSyntax)
#include "tst_parsesyntax.moc"

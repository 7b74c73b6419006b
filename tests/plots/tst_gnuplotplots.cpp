// Plots drawn by the real gnuplot (linked into this test's tree as "graphing/gnuplot"),
// then listed, shown and exported.
#include "conditionaleffects.h"
#include "graphingengine.h"
#include "graphviewer.h"
#include "kindplots.h"
#include "plotdata.h"
#include "plotfixtures.h"
#include "plotsettings.h"
#include "svgrender.h"

#include "csettings.h"
#include "dialogscript.h"
#include "testsupport.h"

#include <QGraphicsScene>
#include <QImageReader>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>

using namespace PlotFixtures;

// Draws plots with the real gnuplot from small generated chain files and checks the pictures that
// come out, both as SVG and after export to PDF, PNG and JPEG. The usual path is label and chain
// files from PlotFixtures, settings stored by sheet(), a run through generate(), then the texts
// read back from the SVG. Tests that need a burn-in, a plot out of turn or an early end drive
// GraphingEngine or KindPlots themselves and watch their signals. The plot settings live in a
// controller shared by the tests, which is why init() comes before each of them.
class TestGnuplotPlots : public QObject
{
    Q_OBJECT

    static std::unique_ptr<PlotSettings> sheet(int bIter = 1, int eIter = -1, int nchain = -1)
    {
        // PlotSettings is made without arguments, so the three values reach it through the
        // settings controller and must be stored before it is constructed. The map is read first
        // and written back whole, which keeps the other plot settings as they were.
        QVariantMap map = Controllers::SettingsController.plotSettings();
        map["bIter"] = bIter;
        map["eIter"] = eIter;
        map["nchain"] = nchain;
        Controllers::SettingsController.plotSettings(map);
        return std::make_unique<PlotSettings>();
    }

    // Runs one generation to its end; returns the exit code given to did_finish.
    static int generate(const QString& dir, int nchains, const PlotSettings* settings, QStringList* failures = nullptr)
    {
        // The engine lives only as long as this call, so whatever a test wants to know of it has
        // to be copied out before returning. Both spies are attached before the run starts, so
        // that no early signal is missed.
        GraphingEngine engine(nullptr, dir);
        QSignalSpy finished(&engine, &GraphingEngine::did_finish);
        QSignalSpy errors(&engine, &GraphingEngine::did_sendErr);
        // The negative codes tell a failed comparison which step went wrong: -100 the run was
        // refused, -200 it did not finish within two minutes, -300 it finished but had sent an
        // error. They stay clear of the 0 and 1 that the tests expect from did_finish.
        if (!engine.runTraceplots("burn", nchains, settings))
            return -100;
        // wait() needs a signal that arrives while it is waiting, so this relies on the engine
        // finishing from the event loop and not inside runTraceplots().
        if (!finished.wait(120000))
            return -200;
        if (!errors.isEmpty())
            return -300;
        if (failures)
            *failures = engine.failures();
        return finished.at(0).at(0).toInt();
    }

    static QStringList svgTexts(const QString& path) { return TestSupport::svgTexts(path); }

    // The dashed vertical lines of a plot that are not its grid ("M x,y L x,y2" pieces).
    static int dashedVerticals(const QString& path)
    {
        // An unreadable file gives -1, which cannot be mistaken for a plot without dashed lines.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        const QString svg = QString::fromUtf8(file.readAll());
        // The path data must follow the dash attribute directly. A grid line has its class
        // attribute in between and so does not match.
        static const QRegularExpression dashed(QStringLiteral("<path [^>]*stroke-dasharray='[^']*'(?! class=\"gridline\")\\s*d='([^']*)'"));
        static const QRegularExpression piece(QStringLiteral("M([-\\d.]+),[-\\d.]+ L([-\\d.]+),[-\\d.]+"));
        int n = 0;
        for (auto it = dashed.globalMatch(svg); it.hasNext();)
            for (auto p = piece.globalMatch(it.next().captured(1)); p.hasNext();) {
                // The two x values are compared as text: "M120.5,300 L120.5,40" counts as
                // vertical, "M10,50 L90,50" does not. One path can hold several such pieces, hence
                // the inner loop.
                const QRegularExpressionMatch m = p.next();
                if (m.captured(1) == m.captured(2))
                    ++n;
            }
        return n;
    }

private slots:
    // Qt Test calls this before every test function and again before every data row. Without it
    // the iteration range stored by sheet() in one row would still be in the controller for the
    // next.
    void init() { TestSupport::resetSettings(); }

    // Stands first because the drawing tests below need this program: if it is missing, this
    // failure names the cause.
    void gnuplotIsBesideTheTree() { QVERIFY(QFileInfo(GraphingEngine::program()).isExecutable()); }

    void twelveParametersTwoChains()
    {
        QTemporaryDir dir;
        QTemporaryDir out;
        QVERIFY(writeBetaLabels(dir.path(), 12));
        QVERIFY(writeChains(dir.path(), 12, 2, 300));
        // The engine is given a plain pointer, so the sheet has to be held here until the run is
        // over. The defaults draw from iteration 1 with no stop and no choice of a single chain.
        auto settings = sheet();
        QCOMPARE(generate(dir.path(), 2, settings.get()), 0);

        // Still invalid for the first plot, which therefore has nothing to be compared with. Equal
        // times are accepted afterwards, since two plots can be written within one tick of the
        // file system's clock.
        QDateTime previous;
        for (int k = 1; k <= 12; ++k) {
            const QString path = dir.filePath("plot" + QString::number(k) + ".svg");
            QSvgRenderer svg(path);
            QVERIFY2(svg.isValid(), qPrintable(path));
            QCOMPARE(svg.defaultSize(), QSize(900, 400));
            // Two-line title: the name and the parameter's number on lines of their own.
            const QStringList texts = svgTexts(path);
            QVERIFY2(texts.contains("Y regressed on X" + QString::number(k)), qPrintable(texts.join('|')));
            QVERIFY2(texts.contains("Parameter " + QString::number(k)), qPrintable(texts.join('|')));
            QVERIFY(texts.contains("Estimate") && texts.contains("Iterations"));
            // A legend names the chains; without a burn-in there is no mark.
            QVERIFY(texts.contains("Chain 1") && texts.contains("Chain 2"));
            QVERIFY(!texts.contains("end of burn-in"));
            const QDateTime written = QFileInfo(path).lastModified();
            QVERIFY(!previous.isValid() || previous <= written);
            previous = written;
        }

        SvgRender set(nullptr, dir.path(), false);
        QCOMPARE(set._files.size(), 12);
        // Twelve plots are enough to tell the number order from the order of names, which would
        // give plot1, plot10, plot11, plot12, plot2.
        for (int k = 1; k <= 12; ++k)
            QCOMPARE(set._files.at(k - 1), "plot" + QString::number(k) + ".svg");
        QCOMPARE(set.current()->sceneRect().size(), QSizeF(900, 400));

        QVERIFY(set.saveAllPdf(out.filePath("all.pdf")));
        QCOMPARE(TestSupport::pdfPages(out.filePath("all.pdf")), 12);
        // Every page shows its own plot, its labels as text a reader can find.
        for (int k = 1; k <= 12; ++k) {
            const QStringList lines = TestSupport::pdfText(out.filePath("all.pdf"), k);
            const QString page = lines.join('|');
            QVERIFY2(lines.contains("Y regressed on X" + QString::number(k)), qPrintable(page));
            QVERIFY2(lines.contains("Parameter " + QString::number(k)), qPrintable(page));
            QVERIFY2(page.contains("Estimate") && page.contains("Iterations"), qPrintable(page));
            QVERIFY2(page.contains("Chain 1") && page.contains("Chain 2"), qPrintable(page));
        }

        // The index counts from 0, so 2 selects plot3.svg. The exports that follow work on this
        // current plot, which is why they are checked for "Parameter 3".
        set.index(2);
        QVERIFY(set.savePdf(out.filePath("one.pdf")));
        QCOMPARE(TestSupport::pdfPages(out.filePath("one.pdf")), 1);
        QVERIFY(TestSupport::pdfText(out.filePath("one.pdf"), 1).contains("Parameter 3"));
        QVERIFY(set.saveImage(out.filePath("p.png"), 900, 400));
        // Half the plot's own 900 by 400: the picture has to be scaled to the size asked for, not
        // cut or saved at its natural size.
        QVERIFY(set.saveImage(out.filePath("p.jpg"), 450, 200));
        QImageReader png(out.filePath("p.png"));
        QCOMPARE(png.format(), QByteArray("png"));
        QCOMPARE(png.read().size(), QSize(900, 400));
        QImageReader jpg(out.filePath("p.jpg"));
        QCOMPARE(jpg.format(), QByteArray("jpeg"));
        QCOMPARE(jpg.read().size(), QSize(450, 200));
        QVERIFY(set.saveSvg(out.filePath("p.svg")));
        QVERIFY(QSvgRenderer(out.filePath("p.svg")).isValid());
        QVERIFY(svgTexts(out.filePath("p.svg")).contains("Parameter 3"));
    }

    // gnuplot accepts every form of script the generator writes.
    void everyScriptFormDraws_data()
    {
        QTest::addColumn<int>("nchains");
        QTest::addColumn<int>("bIter");
        QTest::addColumn<int>("eIter");
        QTest::addColumn<int>("nchain");
        QTest::addColumn<int>("lastTick"); // the largest iteration labelled on the axis
        // The chain files always hold 1000 iterations. With a stop of -1 the axis therefore ends
        // at 1000, otherwise at the stop, as in the rows with 500 and 300.
        QTest::newRow("start 1, stop -1, 2 chains") << 2 << 1 << -1 << -1 << 1000;
        QTest::newRow("start 1, stop 500, 2 chains") << 2 << 1 << 500 << -1 << 500;
        QTest::newRow("start 100, 2 chains") << 2 << 100 << -1 << -1 << 1000;
        QTest::newRow("start 101, stop 500, 1 chain") << 1 << 101 << 500 << -1 << 500;
        QTest::newRow("start 100, stop 300, 1 chain") << 1 << 100 << 300 << -1 << 300;
        QTest::newRow("one of two chains") << 2 << 1 << -1 << 1 << 1000;
        QTest::newRow("nchains 0") << 0 << 1 << -1 << -1 << 1000;
        // Start and stop both lie past the 1000 iterations in the files. The run must still give
        // valid pictures, and the axis is expected to reach 1000 as if no range had been set.
        QTest::newRow("beyond the lines") << 3 << 5000 << 6000 << -1 << 1000;
    }
    void everyScriptFormDraws()
    {
        QFETCH(int, nchains);
        QFETCH(int, bIter);
        QFETCH(int, eIter);
        QFETCH(int, nchain);
        QFETCH(int, lastTick);
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 2));
        // The row with 0 chains still needs a file to draw from, so at least one is written.
        QVERIFY(writeChains(dir.path(), 2, qMax(1, nchains), 1000));
        auto settings = sheet(bIter, eIter, nchain);
        QCOMPARE(generate(dir.path(), nchains, settings.get()), 0);
        for (int k = 1; k <= 2; ++k)
            QVERIFY(QSvgRenderer(dir.filePath("plot" + QString::number(k) + ".svg")).isValid());
        // The iterations drawn: the estimates stay small, so the largest number shown is
        // the last iteration tick.
        double largest = 0;
        // Titles and labels such as "Parameter 1" do not convert to a number and drop out. The
        // estimates cannot interfere: the first parameter's walk keeps 0.9 of its value and adds
        // less than 0.5 in size, so it stays within 5 of zero, far below the smallest expected
        // tick of 300.
        for (const QString& text : svgTexts(dir.filePath("plot1.svg"))) {
            bool ok = false;
            const double v = text.trimmed().toDouble(&ok);
            if (ok)
                largest = qMax(largest, v);
        }
        QCOMPARE(largest, double(lastTick));
    }

    void anyTextSurvivesGnuplot_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines"); // the title's lines in the SVG
        QTest::newRow("quotes of both kinds") << "'a' \"b\" ''c\"\"" << QStringList{"'a' \"b\" ''c\"\""};
        // After the C++ escapes are resolved, the text holds a backslash followed by n and a
        // backslash followed by 047. Inside double quotes gnuplot would read these as a line feed
        // and an apostrophe; here they must appear as typed.
        QTest::newRow("backslashes") << "\\n \\\\ \\047 end\\" << QStringList{"\\n \\\\ \\047 end\\"};
        // In gnuplot, backticks run a shell command, an at sign expands a macro, and braces, caret
        // and underscore are markup of enhanced text. The last group is switched off by noenhanced
        // in the test's script, the others depend on the quoting.
        QTest::newRow("gnuplot's own signs") << "`date` @x $1 {y} ^z _w ;#" << QStringList{"`date` @x $1 {y} ^z _w ;#"};
        QTest::newRow("digits after escapes") << "'1 \"22 '333'4" << QStringList{"'1 \"22 '333'4"};
        QTest::newRow("line feed makes two lines") << "one\ntwo" << QStringList{"one", "two"};
        // Tab and escape are expected as their visible Unicode symbols, U+2409 and U+241B. The
        // literal is split before the b because a hex escape takes in as many hex digits as
        // follow, and b is one.
        QTest::newRow("control characters shown") << QStringLiteral("a\tb\x1b") << QStringList{QString::fromUtf8("a\xe2\x90\x89" "b\xe2\x90\x9b")};
        QTest::newRow("non-ASCII") << QString::fromUtf8("\xce\xb2 caf\xc3\xa9 \xe2\x88\x9a") << QStringList{QString::fromUtf8("\xce\xb2 caf\xc3\xa9 \xe2\x88\x9a")};
    }
    void anyTextSurvivesGnuplot()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QProcess gnuplot;
        // The script sets no output file, so gnuplot writes the picture to standard output, and
        // that goes straight into the file.
        gnuplot.setStandardOutputFile(dir.filePath("t.svg"));
        // The arguments go to the process as a list without a shell in between, so only the
        // quoting done by gnuplotString() is put to the test.
        gnuplot.start(GraphingEngine::program(),
                      {"-e", "set encoding utf8; set terminal svg; set title " + GraphingEngine::gnuplotString(text)
                                 + " noenhanced; plot x"});
        // Also false if the program could not be started at all, so the exit code is read only
        // from a process that has run.
        QVERIFY(gnuplot.waitForFinished(30000));
        QVERIFY2(gnuplot.exitCode() == 0, gnuplot.readAllStandardError().constData());
        const QStringList texts = svgTexts(dir.filePath("t.svg"));
        for (const QString& line : lines)
            QVERIFY2(texts.contains(line), qPrintable(texts.join('|')));
    }

    void awkwardNamesReachThePlotIntact_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("predictor");
        QTest::addColumn<QString>("title"); // the title's first line in the SVG
        // Titles show the names in upper case, so y' regressed on o'k is expected as Y' regressed
        // on O'K. The quotes themselves must neither vanish nor double.
        QTest::newRow("quote inside") << "y'" << "o'k" << "Y' regressed on O'K";
        QTest::newRow("leading quote") << "'score'" << "x" << "'SCORE' regressed on X";
        QTest::newRow("two quotes together") << "a''b" << "''" << "A''B regressed on ''";
        QTest::newRow("backslashes") << "a\\n" << "c:\\x\\" << "A\\N regressed on C:\\X\\";
        QTest::newRow("macro and command signs") << "@y" << "`ls`" << "@Y regressed on `LS`";
        // These signs have a meaning in XML. They must be escaped in the SVG file for the reader
        // to give them back unchanged.
        QTest::newRow("markup signs") << "a&b" << "<x>" << "A&B regressed on <X>";
        // The literal is split after \x01, since the b would otherwise be read as part of the hex
        // number and give the single character 0x1b.
        QTest::newRow("control character") << "a\x01" "b" << "x" << QString::fromUtf8("A\xe2\x90\x81" "B regressed on X");
        QTest::newRow("non-ASCII") << QString::fromUtf8("caf\xc3\xa9") << QString::fromUtf8("\xce\xb2")
                                   << QString::fromUtf8("CAF\xc3\x89 regressed on \xce\x92");
    }
    void awkwardNamesReachThePlotIntact()
    {
        QFETCH(QString, outcome);
        QFETCH(QString, predictor);
        QFETCH(QString, title);
        // The folder's name is awkward too: it is quoted the same way.
        QTemporaryDir dir(QDir::tempPath() + "/it's \"plots\" \\ `x`-XXXXXX");
        // A file system may refuse a folder name with these signs. Stopping here keeps that apart
        // from a failure of the quoting.
        QVERIFY(dir.isValid());
        QVERIFY(writeLabels(dir.path(), {{outcome, "Beta", predictor}}));
        QVERIFY(writeChains(dir.path(), 1, 2, 100));
        auto settings = sheet();
        QStringList failures;
        // The list of failures is asked for as well because an exit code of 0 does not prove that
        // the plot was drawn: in aFailingRunDoesNotStopTheNext() a plot fails and the code is
        // still 0.
        QCOMPARE(generate(dir.path(), 2, settings.get(), &failures), 0);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('|')));
        const QStringList texts = svgTexts(dir.filePath("plot1.svg"));
        QVERIFY2(texts.contains(title), qPrintable(texts.join('|')));
        QVERIFY(texts.contains("Parameter 1"));
    }

    void aFailingRunDoesNotStopTheNext_data()
    {
        QTest::addColumn<int>("columns");     // parameter columns in the iteration files
        QTest::addColumn<int>("badColumn");   // parameter whose values are not numbers, 0: none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QList<int>>("drawn"); // plots that come out valid
        // The exit code follows the last run only. Parameter 2 fails here, but parameter 3 is
        // drawn after it, so 0 is expected.
        QTest::newRow("middle run fails") << 3 << 2 << 0 << QList<int>{1, 3};
        // Three parameters are labelled but the file has columns for two, so the third plot has no
        // data. As it is the last run, its failure shows in the exit code.
        QTest::newRow("last run fails") << 2 << 0 << 1 << QList<int>{1, 2};
    }
    void aFailingRunDoesNotStopTheNext()
    {
        QFETCH(int, columns);
        QFETCH(int, badColumn);
        QFETCH(int, exitCode);
        QFETCH(QList<int>, drawn);
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 3));
        QByteArray csv;
        for (int i = 1; i <= 50; ++i) {
            csv += QByteArray::number(i);
            // With three columns of which the second is bad, iteration 8 gives "8,2,n/a,4", since
            // 8 % 7 is 1 and the column number is added. Columns count from 1, so a badColumn of 0
            // spoils none.
            for (int c = 1; c <= columns; ++c)
                csv += c == badColumn ? QByteArray(",n/a") : ',' + QByteArray::number(i % 7 + c);
            csv += '\n';
        }
        QVERIFY(writeText(dir.filePath("burn1.csv"), csv));
        auto settings = sheet();
        QStringList failures;
        QCOMPARE(generate(dir.path(), 1, settings.get(), &failures), exitCode);
        // What gnuplot said about each plot it could not draw is kept for the pane.
        QCOMPARE(failures.size(), 3 - int(drawn.size()));
        // Without a bad column the missing third one is to blame, hence the 3. The prefix "plot 2:
        // " alone has 8 characters, so asking for more than 10 makes sure that some words of
        // gnuplot follow it.
        for (const QString& failure : failures)
            QVERIFY2(failure.startsWith("plot " + QString::number(badColumn ? badColumn : 3) + ": ")
                         && failure.size() > 10,
                     qPrintable(failure));
        for (int k = 1; k <= 3; ++k) {
            const QString path = dir.filePath("plot" + QString::number(k) + ".svg");
            QVERIFY(QFileInfo::exists(path)); // every run had its own file
            // A failed plot leaves a file that exists but is not a valid picture, so the presence
            // of a file says nothing about success.
            QCOMPARE(QSvgRenderer(path).isValid(), drawn.contains(k));
        }
        // The set still lists the plots in parameter order, the failed one included.
        QCOMPARE(SvgRender(nullptr, dir.path(), false)._files,
                 (QStringList{"plot1.svg", "plot2.svg", "plot3.svg"}));
    }

    void burnInIsMarkedWhereItEnds_data()
    {
        QTest::addColumn<int>("burnIn");
        QTest::addColumn<int>("bIter");
        QTest::addColumn<bool>("marked");
        QTest::newRow("burn-in 100 of 300") << 100 << 1 << true;
        QTest::newRow("no burn-in") << 0 << 1 << false;
        QTest::newRow("drawing starts after burn-in") << 100 << 150 << false;
        // With 300 of 300 iterations the burn-in would end at the edge of the plot with nothing
        // after it, so no mark is expected.
        QTest::newRow("burn-in is every iteration") << 300 << 1 << false;
    }
    void burnInIsMarkedWhereItEnds()
    {
        QFETCH(int, burnIn);
        QFETCH(int, bIter);
        QFETCH(bool, marked);
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 1));
        QVERIFY(writeChains(dir.path(), 1, 3, 300));
        auto settings = sheet(bIter);
        GraphingEngine engine(nullptr, dir.path());
        // generate() has no parameter for the burn-in, so this test keeps an engine of its own and
        // sets the value before the run starts.
        engine.setBurnIn(burnIn);
        QSignalSpy finished(&engine, &GraphingEngine::did_finish);
        QVERIFY(engine.runTraceplots("burn", 3, settings.get()));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        const QStringList texts = svgTexts(dir.filePath("plot1.svg"));
        QCOMPARE(texts.contains("end of burn-in"), marked);
        QVERIFY(texts.contains("Chain 3"));
    }

    // Qt's SVG reader keeps at most 32,767 points of a path: longer chains are drawn in
    // pieces, and every point reaches the picture.
    void longChainsAreDrawnWhole_data()
    {
        QTest::addColumn<int>("chains");
        QTest::addColumn<int>("bIter");
        QTest::addColumn<int>("eIter");
        QTest::addColumn<int>("points"); // per chain
        QTest::newRow("two chains, all") << 2 << 1 << -1 << 70000;
        QTest::newRow("one chain, all") << 1 << 1 << -1 << 70000;
        // Both ends are drawn: 65000 - 1001 + 1 = 64000 points.
        QTest::newRow("two chains, a range") << 2 << 1001 << 65000 << 64000;
    }
    void longChainsAreDrawnWhole()
    {
        QFETCH(int, chains);
        QFETCH(int, bIter);
        QFETCH(int, eIter);
        QFETCH(int, points);
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 1));
        QVERIFY(writeChains(dir.path(), 1, chains, 70000));
        auto settings = sheet(bIter, eIter);
        QCOMPARE(generate(dir.path(), chains, settings.get()), 0);
        // Has to be set before the picture is loaded on the next line, because it acts on warnings
        // that come later. It turns a path cut short by the reader into a failure of this test.
        QTest::failOnWarning(QRegularExpression("path truncated"));
        QVERIFY(QSvgRenderer(dir.filePath("plot1.svg")).isValid());
        // Every point of every chain is in a path (pieces meet on a shared point).
        QFile f(dir.filePath("plot1.svg"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray svg = f.readAll();
        qsizetype drawn = 0;
        int paths = 0;
        static const QRegularExpression path("\\sd='(M[^']*)'");
        for (auto it = path.globalMatch(QString::fromLatin1(svg)); it.hasNext();) {
            const QString d = it.next().captured(1);
            // A path starts with M and has one L for each further point, so n of them mean n + 1
            // points. The limit of 1000 leaves out axes, ticks and other short paths; for the
            // count of paths to come out, the last piece of a chain must also be longer than that.
            const qsizetype n = d.count('L');
            if (n > 1000) {
                drawn += n + 1;
                ++paths;
                QVERIFY(n < 32767);
            }
        }
        // Division rounded up. If the limit were 30000, 70000 points would give (70000 + 29999) /
        // 30000 = 3 pieces.
        const int pieces = (points + GraphingEngine::kMaxPathPoints - 1) / GraphingEngine::kMaxPathPoints;
        QCOMPARE(paths, chains * pieces);
        // A point where two pieces meet is counted in both, so the total may exceed the number of
        // points by a little. Three pieces of a 70000-point chain share two points and give 70002,
        // within the allowed 70003.
        QVERIFY2(drawn >= qsizetype(chains) * points && drawn <= qsizetype(chains) * (points + pieces),
                 qPrintable(QString::number(drawn)));
    }

    // Density, autocorrelation and running-mean plots of a three-chain run: one picture per
    // parameter, named like the trace plots, in parameter order, saved as PDF and SVG.
    void everyKindDrawsAndSaves_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("yLabel");
        QTest::newRow("density") << int(PlotKind::Density) << "Density";
        QTest::newRow("autocorrelation") << int(PlotKind::Autocorrelation) << "Autocorrelation";
        QTest::newRow("running mean") << int(PlotKind::RunningMean) << "Running mean";
    }
    void everyKindDrawsAndSaves()
    {
        QFETCH(int, kind);
        QFETCH(QString, yLabel);
        QTemporaryDir dir;
        QTemporaryDir out;
        QVERIFY(writeBetaLabels(dir.path(), 11));
        QVERIFY(writeChains(dir.path(), 11, 3, 1500));
        auto data = std::make_shared<PlotData>();
        // The path is the common beginning of the names burn1.csv to burn3.csv, not a file of its
        // own.
        QVERIFY(data->read(dir.filePath("burn")));
        PlotRange range;
        range.burnIn = 500;
        for (int round = 1; round <= 2; ++round) { // the second time replaces the first's plots
            // Made anew in each round, so the first generator is gone before the second writes to
            // the same folder.
            KindPlots plots(nullptr, dir.path(), PlotKind(kind));
            QSignalSpy finished(&plots, &KindPlots::did_finish);
            QVERIFY(plots.start(data, GraphingEngine::readTitles(dir.path()), range, 700, 350));
            QVERIFY(finished.wait(120000));
            QCOMPARE(finished.count(), 1); // once, when both halves are drawn
            // did_finish carries success first and the message second; the message is shown if the
            // drawing failed.
            QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
            QCOMPARE(plots.folder(), dir.filePath(PlotKinds::folder(PlotKind(kind))));
        }
        const QString folder = dir.filePath(PlotKinds::folder(PlotKind(kind)));
        for (int k = 1; k <= 11; ++k) {
            const QString path = folder + "/plot" + QString::number(k) + ".svg";
            QSvgRenderer svg(path);
            QVERIFY2(svg.isValid(), qPrintable(path));
            QCOMPARE(svg.defaultSize(), QSize(700, 350));
            const QStringList texts = svgTexts(path);
            QVERIFY2(texts.contains("Y regressed on X" + QString::number(k)), qPrintable(texts.join('|')));
            QVERIFY(texts.contains(yLabel));
            QVERIFY(texts.contains("Chain 1") && texts.contains("Chain 3"));
            // Only the density plots have a curve over all chains together, so the other two kinds
            // must not show this entry.
            QCOMPARE(texts.contains("Pooled"), PlotKind(kind) == PlotKind::Density);
        }
        // The trace plots' set, exports and plot window work on the kind's folder alike: drawn
        // by two processes at once, the plots are still listed in parameter order, also by a
        // plot window's copies.
        SvgRender set(nullptr, folder, false);
        QCOMPARE(set._files, SvgRender::numberOrder(set._files));
        QCOMPARE(SvgRender(nullptr, folder, true)._files, set._files);
        QCOMPARE(set._files.size(), 11);
        // Position 9 counted from 0 is the tenth plot. Sorted by name, plot10.svg would stand
        // second.
        QCOMPARE(set._files.at(9), QString("plot10.svg"));
        set.loadFile(0);
        QVERIFY(set.saveAllPdf(out.filePath("all.pdf")));
        QCOMPARE(TestSupport::pdfPages(out.filePath("all.pdf")), 11);
        for (int k = 1; k <= 11; ++k) {
            const QStringList lines = TestSupport::pdfText(out.filePath("all.pdf"), k);
            QVERIFY2(lines.contains("Y regressed on X" + QString::number(k)), qPrintable(lines.join('|')));
            QVERIFY2(lines.join('|').contains(yLabel), qPrintable(lines.join('|')));
        }
        set.index(9);
        QVERIFY(set.savePdf(out.filePath("one.pdf")));
        QCOMPARE(TestSupport::pdfPages(out.filePath("one.pdf")), 1);
        QVERIFY(set.saveSvg(out.filePath("p.svg")));
        QVERIFY(svgTexts(out.filePath("p.svg")).contains("Parameter 10"));
        QVERIFY(set.saveImage(out.filePath("p.png"), 700, 350));
        QCOMPARE(QImage(out.filePath("p.png")).size(), QSize(700, 350));
    }

    void destroyingTheGeneratorStopsGnuplot()
    {
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 20));
        QVERIFY(writeChains(dir.path(), 20, 2, 2000));
        auto settings = sheet();
        auto engine = std::make_unique<GraphingEngine>(nullptr, dir.path());
        QVERIFY(engine->runTraceplots("burn", 2, settings.get()));
        // The event loop has not run since the start, so the engine has had no chance to begin
        // further plots. Twenty parameters leave plenty that would follow if anything went on.
        engine.reset();
        // Nothing runs on after the generator: no plot after the three it began appears.
        QCoreApplication::processEvents();
        QVERIFY(QFileInfo::exists(dir.filePath("plot3.svg")));
        QVERIFY(!QFileInfo::exists(dir.filePath("plot4.svg")));
    }

    // A plot asked for while the others are drawn comes next, ahead of its turn; every plot
    // is still drawn once, into its own file, and the set lists them in parameter order.
    void aPlotAskedForIsDrawnAheadOfItsTurn()
    {
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 20));
        QVERIFY(writeChains(dir.path(), 20, 2, 3000));
        auto settings = sheet();
        GraphingEngine engine(nullptr, dir.path());
        QSignalSpy drawn(&engine, &GraphingEngine::did_drawPlot);
        QSignalSpy finished(&engine, &GraphingEngine::did_finish);
        QVERIFY(engine.runTraceplots("burn", 2, settings.get()));
        // Both wishes are made before the event loop runs again, while the first plots are still
        // being drawn. They can therefore only come after those, which the limits below allow for.
        engine.drawFirst(17);
        engine.drawFirst(14); // the latest wish first; 17 goes back to the front of the rest
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QList<int> order;
        for (const QList<QVariant>& args : drawn)
            order << args.at(0).toInt();
        // If the first three plots are already under way, 14 and 17 are due at positions 3 and 4
        // counted from 0; the limits leave room for runs that end in another order. A number
        // missing from the list would give -1, which the loop below catches.
        QVERIFY2(order.indexOf(14) < 6 && order.indexOf(17) < 8, qPrintable(QString::number(order.indexOf(14))));
        QList<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 1; k <= 20; ++k) {
            // Position k - 1 holds k only if no number is missing or reported twice: with two 5s,
            // position 5 would hold 5 where 6 is due. value() gives 0 for a list that is too
            // short.
            QCOMPARE(sorted.value(k - 1), k);
            QVERIFY(engine.isDrawn(k));
            QVERIFY(svgTexts(dir.filePath(QString("plot%1.svg").arg(k))).contains("Parameter " + QString::number(k)));
        }
        QVERIFY(engine.failures().isEmpty());
        QStringList inOrder;
        for (int k = 1; k <= 20; ++k)
            inOrder << QString("plot%1.svg").arg(k);
        // The files were not written in this order, since 14 and 17 came early, so the listing
        // cannot go by the time of writing alone.
        QCOMPARE(SvgRender(nullptr, dir.path(), false).files(), inOrder);
        QCOMPARE(SvgRender(nullptr, dir.path(), true).files(), inOrder);
    }

    // The other kinds the same way: a plot asked for while the rest are drawn is reported
    // before its turn; a plot gnuplot cannot draw (a parameter with no finite draw) is
    // reported with gnuplot's words and stops no other; a generation destroyed midway
    // leaves no gnuplot drawing.
    void kindPlotsAskedForComeFirstAndOneFailureStopsNoOther()
    {
        QTemporaryDir dir;
        constexpr int n = 60;
        QVERIFY(writeBetaLabels(dir.path(), n));
        QVERIFY(writeChains(dir.path(), n, 3, 2000));
        // Parameter 9 never has a finite draw.
        for (int c = 1; c <= 3; ++c) {
            const QString path = dir.filePath(QString("burn%1.csv").arg(c));
            QByteArray text;
            for (QByteArray line : readAll(path).split('\n')) {
                // The text ends with a line feed, so the split leaves an empty last piece. It has
                // no tenth cell to overwrite.
                if (line.isEmpty())
                    continue;
                QList<QByteArray> cells = line.split(',');
                // Cell 0 is the iteration number, so cell 9 belongs to parameter 9.
                cells[9] = "nan";
                text += cells.join(',') + '\n';
            }
            QVERIFY(writeText(path, text));
        }
        auto data = std::make_shared<PlotData>();
        QVERIFY(data->read(dir.filePath("burn")));
        for (int round = 1; round <= 2; ++round) { // the second over the first's files
            KindPlots plots(nullptr, dir.path(), PlotKind::Density);
            QSignalSpy drawn(&plots, &KindPlots::did_drawPlot);
            QSignalSpy finished(&plots, &KindPlots::did_finish);
            QVERIFY(plots.start(data, GraphingEngine::readTitles(dir.path()), PlotRange(), 600, 300));
            QCOMPARE(plots.count(), n);
            // Asked for while the others are drawn.
            QVERIFY(drawn.wait(60000));
            // Plots reported before the wishes cannot be overtaken, so positions are counted from
            // here: with 2 already reported, a plot at position 10 is 8 places after the wish.
            const qsizetype asked = drawn.size();
            plots.drawFirst(57);
            plots.drawFirst(48);
            plots.drawFirst(55); // the latest wish next; 48 goes back to the front of the rest
            QVERIFY(finished.wait(120000));
            QCOMPARE(finished.count(), 1);
            QList<int> order;
            for (const QList<QVariant>& args : drawn)
                order << args.at(0).toInt();
            const auto after = [&](int k) { return order.indexOf(k) - asked; };
            QVERIFY2(after(57) < 20 && after(55) < 25 && after(48) < 25,
                     qPrintable([&] { QStringList s; for (int k : order) s << QString::number(k); return s.join(" "); }()));
            QList<int> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            for (int k = 1; k <= n; ++k) {
                QCOMPARE(sorted.value(k - 1), k);
                // Holds for parameter 9 as well: it is reported and counts as done though gnuplot
                // could not draw it. Only the check of its picture is left out below.
                QVERIFY(plots.isDrawn(k));
                if (k != 9)
                    QVERIFY(svgTexts(dir.filePath(QString("density/plot%1.svg").arg(k))).contains("Pooled"));
            }
            // One plot that failed makes the whole generation report false, even though the other
            // 59 were drawn. The message must fit on one line and name the plot.
            QVERIFY(!finished.at(0).at(0).toBool());
            const QString said = finished.at(0).at(1).toString();
            QVERIFY2(said.startsWith("plot 9: ") && !said.contains('\n'), qPrintable(said));
            QCOMPARE(SvgRender(nullptr, dir.filePath("density"), true).files(),
                     SvgRender::numberOrder(SvgRender(nullptr, dir.filePath("density"), false).files()));
        }

        {
            // No gnuplot: the generation ends once, saying so, also for a plot asked for.
            const QString gnuplot = GraphingEngine::program();
            QVERIFY(QFile::rename(gnuplot, gnuplot + ".away"));
            // A failing check returns from the test at once, so the program is put back by a
            // guard. The rest of this test and the tests after it need it in its place.
            const auto restore = qScopeGuard([&] { QFile::rename(gnuplot + ".away", gnuplot); });
            KindPlots plots(nullptr, dir.path(), PlotKind::Autocorrelation);
            QSignalSpy finished(&plots, &KindPlots::did_finish);
            // The start itself still succeeds; that the program is missing is told later through
            // did_finish.
            QVERIFY(plots.start(data, GraphingEngine::readTitles(dir.path()), PlotRange(), 600, 300));
            plots.drawFirst(30);
            QVERIFY(finished.wait(30000));
            // Gives a second did_finish time to arrive, so that the count of one means something.
            QTest::qWait(200);
            QCOMPARE(finished.count(), 1);
            QVERIFY(!finished.at(0).at(0).toBool());
            QVERIFY2(finished.at(0).at(1).toString().startsWith("Unable to start the plotting program"),
                     qPrintable(finished.at(0).at(1).toString()));
        }

        auto plots = std::make_unique<KindPlots>(nullptr, dir.path(), PlotKind::RunningMean);
        QSignalSpy drawn(plots.get(), &KindPlots::did_drawPlot);
        QVERIFY(plots->start(data, GraphingEngine::readTitles(dir.path()), PlotRange(), 600, 300));
        // One plot must be reported first, so that the generator is destroyed in the middle of its
        // work and not before it.
        QVERIFY(drawn.wait(60000));
        plots.reset();
        const auto count = [&] { return QDir(dir.filePath("runningmean")).entryList({"plot*.svg"}).size(); };
        const qsizetype left = count();
        // Fewer files than parameters shows that the generation was really cut off. The same count
        // after a pause then shows that no gnuplot is still adding plots.
        QVERIFY(left < n);
        QTest::qWait(300);
        QCOMPARE(count(), left);
    }

    void plotWindowOutlivesTheDocumentFolder()
    {
        QTemporaryDir out;
        Controllers::SettingsController.lastSaveFolder(out.path());
        auto dir = std::make_unique<QTemporaryDir>();
        QVERIFY(writeBetaLabels(dir->path(), 4));
        QVERIFY(writeChains(dir->path(), 4, 2, 200));
        auto settings = sheet();
        QCOMPARE(generate(dir->path(), 2, settings.get()), 0);

        // Opened at index 1, the second plot, so one click to the right is expected to give the
        // third of four.
        GraphViewer v(nullptr, dir->path(), 1);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // The document runs again: its folder is replaced.
        dir.reset();
        // The folder is already deleted here, so the window can show the next plot only from what
        // it keeps itself.
        v.findChild<QPushButton*>("pb_right")->click();
        QCOMPARE(v.windowTitle(), QString("Parameter 3 of 4"));
        QCOMPARE(v.svgRender()->current()->sceneRect().size(), QSizeF(900, 400));

        // The answers are lined up before the clicks and in the order of the clicks: the first
        // name is for the single plot, the second for the whole set.
        DialogScript script;
        script.chooseFile(out.filePath("p3.png"));
        script.chooseFile(out.filePath("all.pdf"));
        v.findChild<QPushButton*>("pb_save")->click();
        v.findChild<QPushButton*>("pb_saveAll_plot")->click();
        QCOMPARE(QImage(out.filePath("p3.png")).size(), QSize(900, 400));
        QCOMPARE(TestSupport::pdfPages(out.filePath("all.pdf")), 4);
    }

    // Conditional effects with a second moderator: a curve per value of it, each with its
    // own band, boundaries and simple slopes; a boundary beyond the data is named but not
    // drawn, a curve whose interval holds 0 throughout says so.
    void conditionalEffectsOfTwoModerators()
    {
        QTemporaryDir dir;
        QString csv = "w,median at v = 0,2.5% at v = 0,97.5% at v = 0,median at v = 1,2.5% at v = 1,97.5% at v = 1\n"
                      "# Johnson-Neyman boundaries of w at v = 0: -1.25 9.5\n"
                      "# Johnson-Neyman boundaries of w at v = 1: none\n";
        // w runs from -2 to 3 in steps of 0.25, so the boundary -1.25 lies inside the data and 9.5
        // outside. At v = 1 the band is 0.1 w plus and minus 0.5, from -0.7..0.3 at the left end
        // to -0.2..0.8 at the right, and so holds 0 throughout.
        for (int i = 0; i <= 20; ++i) {
            const double w = -2.0 + 0.25 * i;
            csv += QString("%1,%2,%3,%4,%5,%6,%7\n").arg(w).arg(0.5 + 0.4 * w).arg(0.3 + 0.4 * w).arg(0.7 + 0.4 * w)
                       .arg(0.1 * w).arg(-0.5 + 0.1 * w).arg(0.5 + 0.1 * w);
        }
        QVERIFY(writeText(dir.filePath("conditional1.csv"), csv.toUtf8()));
        QVERIFY(writeText(dir.filePath("labels.dat"), "\"outcome\" \"kind\" \"detail\" parameter\n"
                                                       "\"y\" \"Beta\" \"Intercept\" 1\n"
                                                       "\"y\" \"Beta\" \"x | w = 1, v = 0\" 2\n"
                                                       "\"y\" \"Beta\" \"x | w = 1, v = 1\" 3\n"
                                                       "\"y\" \"Beta\" \"x | w = 2.5, v = 0\" 4\n"
                                                       "\"y\" \"Beta\" \"x | w = 2.5, v = 1\" 5\n"));
        QVERIFY(writeText(dir.filePath("estimates.csv"), "parameter,median,sd,lower,upper,psr,ess\n"
                                                          "1,1,0.1,0.8,1.2,1,500\n2,0.9,0.1,0.7,1.1,1,500\n"
                                                          "3,0.1,0.1,-0.1,0.3,1,500\n4,1.5,0.1,1.3,1.7,1,500\n"
                                                          "5,0.25,0.1,0.05,0.45,1,500\n"));
        const QList<ConditionalEffect> effects = ConditionalEffect::read(dir.path());
        QCOMPARE(effects.size(), 1);
        const ConditionalEffect& e = effects.first();
        QCOMPARE(e.moderators, (QStringList{"w", "v"}));
        QCOMPARE(e.curves.size(), 2);
        QCOMPARE(e.curves.at(0).boundaries, (QList<double>{-1.25, 9.5}));
        // An empty list alone would not tell "none" from boundaries that were never given, so the
        // flag is checked with it.
        QVERIFY(e.curves.at(1).boundariesKnown && e.curves.at(1).boundaries.isEmpty());
        QCOMPARE(e.slopes.size(), 4);
        QCOMPARE(e.slopes.at(1).curve, 1);
        QCOMPARE(e.slopes.at(2).value, 2.5);
        QCOMPARE(e.slopes.at(2).median, 1.5);
        QCOMPARE(ConditionalEffect::count(dir.path()), 1);

        KindPlots plots(nullptr, dir.path(), PlotKind::Conditional);
        QSignalSpy finished(&plots, &KindPlots::did_finish);
        QVERIFY(plots.startConditional(effects, 800, 400));
        QVERIFY(finished.wait(60000));
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(finished.at(0).at(1).toString()));
        const QString svg = dir.filePath("conditional/plot1.svg");
        const QStringList texts = svgTexts(svg);
        // The title and the axis show the names in upper case, while the legend keeps "v = 0" as
        // it is written in the files.
        for (const char* text : {"Y regressed on X | W, V", "Conditional effect 1", "W", "Slope of X", "Slope at v = 0",
                                 "Slope at v = 1", "95% band at v = 1", "Simple slopes at v = 0",
                                 "Johnson-Neyman boundaries at v = 0: -1.25, 9.5 (beyond the data)",
                                 "Johnson-Neyman boundaries at v = 1: none"})
            QVERIFY2(texts.contains(text), qPrintable(QString(text) + " not in " + texts.join(" | ")));
        // One dashed line in the plot: the boundary inside the data's range.
        QCOMPARE(dashedVerticals(svg), 1);
    }
};

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included here,
// after the class, for its signals and slots to be known.
ZARVO_TEST_MAIN(TestGnuplotPlots)
#include "tst_gnuplotplots.moc"

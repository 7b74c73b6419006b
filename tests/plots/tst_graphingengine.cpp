// Titles from "labels.dat" and the gnuplot script text. This test's tree has no
// "graphing/gnuplot", so every generation here also meets a plotting program that
// cannot be started.
#include "graphingengine.h"
#include "plotfixtures.h"
#include "plotsettings.h"

#include "csettings.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace PlotFixtures;

// Drives GraphingEngine one step at a time: splitting a label line into fields, turning fields
// into a title, reading a whole label file, quoting text for gnuplot, and finally complete runs
// through runTraceplots. Pure functions are tested by data tables, each `_data` slot feeding the
// slot of the same name. Runs need a temporary folder with a label file and iteration files, plus
// a settings sheet, all in place before runTraceplots is called. Its return value and scripts()
// can be checked straight after the call, while did_finish and start failures need the event loop.
class TestGraphingEngine : public QObject
{
    Q_OBJECT

    // A document's sheet holding the given drawing values.
    static std::unique_ptr<PlotSettings> sheet(int bIter, int eIter, int nchain, int width = 900, int height = 400)
    {
        // The stored map is read whole and written back with five keys changed, so the other
        // settings keep their values. It must be stored before the sheet is built, because
        // PlotSettings gets none of these values as arguments.
        QVariantMap map = Controllers::SettingsController.plotSettings();
        map["bIter"] = bIter;
        map["eIter"] = eIter;
        map["nchain"] = nchain;
        map["width"] = width;
        map["height"] = height;
        Controllers::SettingsController.plotSettings(map);
        return std::make_unique<PlotSettings>();
    }

    // Takes raw bytes instead of field lists so that rows can hold broken lines, odd line ends and
    // missing line feeds. The folder lives until the return, so the engine can still read from it
    // while titles() runs.
    static QStringList titlesOf(const QByteArray& labels)
    {
        QTemporaryDir dir;
        writeText(dir.path() + "/labels.dat", labels);
        return GraphingEngine(nullptr, dir.path()).titles();
    }

private slots:
    // Qt Test calls this before each test function and each data row, so drawing values stored by
    // sheet() in one row can't reach the next.
    void init() { TestSupport::resetSettings(); }

    // The fields are the outcome, the kind and the detail. The rows fix what happens at the edges:
    // surplus fields are dropped, and a line that is too short gives fewer fields, not empty ones.
    void fieldsOfALabelLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("three quoted fields and an index") << "\"y\" \"Beta\" \"x1\" 1" << QStringList{"y", "Beta", "x1"};
        QTest::newRow("quoted fourth field") << "\"y\" \"Beta\" \"x1\" \"1\"" << QStringList{"y", "Beta", "x1"};
        QTest::newRow("white space and carriage return at the ends")
            << "  \"y\" \"Beta\" \"x1\" 1 \r" << QStringList{"y", "Beta", "x1"};
        QTest::newRow("spaces inside fields kept") << "\"a b\" \"Level-2\" \"#1 ~ x\" 4"
                                                   << QStringList{"a b", "Level-2", "#1 ~ x"};
        // The separator is exactly one blank between two quotes. With two blanks, the blanks
        // themselves become the second field, Beta moves to third place and x1 is lost.
        QTest::newRow("two separator spaces shift the fields")
            << "\"y\"  \"Beta\" \"x1\" 1" << QStringList{"y", "  ", "Beta"};
        QTest::newRow("fourth field never used") << "\"y\" \"Beta\" \"x1\" \"q\" 5" << QStringList{"y", "Beta", "x1"};
        // The last quoted piece of a short line is not returned: two pieces give one field, and a
        // single piece gives none. The short lines in labelFiles_data depend on this.
        QTest::newRow("two fields only") << "\"y\" \"Beta\"" << QStringList{"y"};
        QTest::newRow("one field") << "\"y\"" << QStringList{};
        QTest::newRow("no quotes") << "y Beta x1" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void fieldsOfALabelLine()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(GraphingEngine::labelFields(line), fields);
    }

    // Each row gives the three fields and the title's first line only; the "Parameter n" line is
    // added in titles(). Names are upper-cased in most titles, and the kind decides how the detail
    // is read.
    void titles_data()
    {
        QTest::addColumn<QString>("f1");
        QTest::addColumn<QString>("f2");
        QTest::addColumn<QString>("f3");
        QTest::addColumn<QString>("first"); // the title's first line
        // The worked examples.
        QTest::newRow("intercept") << "y" << "Beta" << "Intercept" << "Y intercept";
        QTest::newRow("beta") << "y" << "Beta" << "x1" << "Y regressed on X1";
        QTest::newRow("odds ratio") << "y" << "Odds Ratio" << "x1" << "Y regressed on (odds ratio) X1";
        QTest::newRow("rate ratio") << "y" << "Rate Ratio" << "x1" << "Y regressed on (rate ratio) X1";
        QTest::newRow("dispersion") << "days" << "Dispersion" << "r" << "DAYS dispersion";
        // A kind that matches no rule leaves just the upper-cased outcome. The detail is dropped
        // without any trace in the title.
        QTest::newRow("rate ratio is case-sensitive") << "y" << "rate ratio" << "x1" << "Y";
        // The number after # is attached to the outcome, and the text after the tilde becomes the
        // predictor: "y" with "#1 ~ x" gives Y#1 and X.
        QTest::newRow("level regression") << "y" << "Level-2" << "#1 ~ x" << "Y#1 regressed on X at level-2";
        QTest::newRow("level covariance") << "y" << "Level-2" << "Cov(#1,#2)"
                                          << "Level-2 residual covariance between Y#1 and Y#2";
        // In a pair, "(i)" is written out as "intercept" and stays lower-case, while the other
        // name is upper-cased. The same pair reads as a covariance under Variance but as a
        // correlation under Standard Deviation.
        QTest::newRow("variance intercept pair") << "y" << "Variance" << "L2 (i), x"
                                                 << "Y level-2 covariance between intercept and X";
        QTest::newRow("sd slope") << "y" << "Standard Deviation" << "L2 x" << "Y level-2 slope standard deviation of X";
        QTest::newRow("unknown kind") << "y" << "Something else" << "z" << "Y";
        // Every other rule.
        QTest::newRow("standardized") << "y" << "Standardized Beta" << "x1" << "Y regressed on (standardized) X1";
        // The short form "Y intercept" needs the kind Beta together with the detail Intercept.
        // Under Standardized Beta the word is treated like any predictor and upper-cased.
        QTest::newRow("standardized intercept needs both conditions")
            << "y" << "Standardized Beta" << "Intercept" << "Y regressed on (standardized) INTERCEPT";
        QTest::newRow("beta with any detail") << "y" << "Beta" << "Residual Var." << "Y regressed on RESIDUAL VAR.";
        // Unlike the regression titles, the detail is copied as it stands, so x1 stays lower-case
        // next to X2.
        QTest::newRow("r2 keeps the detail's case") << "y" << "R2" << "x1 and X2"
                                                    << "Y: Proportion of variance explained by x1 and X2";
        QTest::newRow("level regression without number") << "y" << "Level-3" << "# ~ w" << "Y# regressed on W at level-3";
        // The pattern may start anywhere in the detail: the leading "a " is skipped, and 12 and x2
        // are still found.
        QTest::newRow("level regression inside text") << "y" << "Level-2" << "a #12 ~ x2"
                                                       << "Y#12 regressed on X2 at level-2";
        QTest::newRow("level residual variance") << "y" << "Level-2" << "Var(#2)" << "Y#2 level-2 residual variance";
        // Without digits after # the variance form doesn't match, and the whole detail falls
        // through to the plain predictor form. The regression form in the earlier row is looser
        // and accepts a bare #.
        QTest::newRow("level var needs a number") << "y" << "Level-2" << "Var(#)" << "Y regressed on VAR(#) at level-2";
        // The covariance title starts with the kind as written, "Within Level-3", where the other
        // level titles end in a lower-case "level-3". Two-digit numbers such as #10 must come
        // through whole.
        QTest::newRow("level covariance keeps heading case") << "y" << "Within Level-3" << "Cov(#10,#2)"
                                                             << "Within Level-3 residual covariance between Y#10 and Y#2";
        QTest::newRow("level plain predictor") << "y" << "Level-2" << "x" << "Y regressed on X at level-2";
        QTest::newRow("level residual") << "y" << "Level-2" << "Residual Var." << "Y level-2 residual variance";
        QTest::newRow("lower-case level is no heading") << "y" << "level-2" << "x" << "Y";
        QTest::newRow("variance l2 intercept") << "y" << "Variance" << "L2 Intercept (i)" << "Y level-2 intercept variance";
        QTest::newRow("variance l3 intercept") << "y" << "Variance" << "L3 Intercept (i)" << "Y level-3 intercept variance";
        QTest::newRow("variance residual") << "y" << "Variance" << "Residual Var." << "Y residual variance";
        QTest::newRow("variance slope pair") << "y" << "Variance" << "L2 x1, x2" << "Y level-2 covariance between X1 and X2";
        // Only the last comma separates the pair: "a, b, c" becomes "A, B" and "C". The separator
        // includes the blank, so "a,b" in the next row remains a single slope name.
        QTest::newRow("variance pair split at the last comma")
            << "y" << "Variance" << "L3 a, b, c" << "Y level-3 covariance between A, B and C";
        QTest::newRow("variance comma without space is one slope")
            << "y" << "Variance" << "L2 a,b" << "Y level-2 slope variance of A,B";
        QTest::newRow("variance slope") << "y" << "Variance" << "L2 x" << "Y level-2 slope variance of X";
        // When no variance form fits, the kind and the detail are appended unchanged, so the title
        // still tells what the parameter is. unparsedDetailsAreLogged checks the message that goes
        // with it.
        QTest::newRow("variance unparsed") << "y" << "Variance" << "Something" << "Y Variance Something";
        QTest::newRow("variance level without space") << "y" << "Variance" << "L2x" << "Y Variance L2x";
        QTest::newRow("sd l2 intercept") << "y" << "Standard Deviation" << "L2 Intercept (i)"
                                         << "Y level-2 intercept standard deviation";
        QTest::newRow("sd l3 intercept") << "y" << "Standard Deviation" << "L3 Intercept (i)"
                                         << "Y level-3 intercept standard deviation";
        QTest::newRow("sd residual") << "y" << "Standard Deviation" << "Residual SD" << "Y residual standard deviation";
        QTest::newRow("sd intercept pair") << "y" << "Standard Deviation" << "L2 (i), x"
                                           << "Y level-2 correlation between intercept and X";
        QTest::newRow("sd pair") << "y" << "Standard Deviation" << "L3 x1, x2" << "Y level-3 correlation between X1 and X2";
        // Each kind knows its own residual wording: Variance accepts "Residual Var." and Standard
        // Deviation accepts "Residual SD". The wrong pairing is kept as unparsed text.
        QTest::newRow("sd residual var is unparsed") << "y" << "Standard Deviation" << "Residual Var."
                                                     << "Y Standard Deviation Residual Var.";
        QTest::newRow("grand mean") << "y" << "Grand Mean" << "anything" << "Y grand mean";
        // Text after "Grand Mean" moves in front of the words: "Grand Mean (L2)" gives "Y (L2)
        // grand mean". The detail is ignored in both rows.
        QTest::newRow("grand mean with more") << "y" << "Grand Mean (L2)" << "anything" << "Y (L2) grand mean";
        QTest::newRow("threshold") << "u" << "Threshold" << "Thr1" << "U threshold 1";
        // A covariance of a name with itself is titled as a variance; two different names, as in
        // the next row, give "F2 covariance with F1".
        QTest::newRow("latent variance") << "f1" << "Covariance" << "f1" << "F1 variance";
        QTest::newRow("latent covariance") << "f2" << "Covariance" << "f1" << "F2 covariance with F1";
        QTest::newRow("loading") << "y1" << "Beta" << "f" << "Y1 regressed on F";
        // Blanks at the ends are removed and inner runs shrink to one, in the outcome as well as
        // in the detail.
        QTest::newRow("spaces collapsed") << " my  var " << "Beta" << "x   1" << "MY VAR regressed on X 1";
    }
    void titles()
    {
        QFETCH(QString, f1);
        QFETCH(QString, f2);
        QFETCH(QString, f3);
        QFETCH(QString, first);
        // Called directly, title() takes the parameter number from its argument, here 1.
        QCOMPARE(GraphingEngine::title({f1, f2, f3}, 1), first + "\nParameter 1");
        // Written to a label file and read back as the 3rd parameter.
        QTemporaryDir dir;
        // The two filler parameters put the row under test in third place. The number 3 expected
        // below therefore has to come from the position in the file, and not from a constant.
        QVERIFY(writeLabels(dir.path(), {{"a", "Beta", "b"}, {"a", "Beta", "c"}, {f1, f2, f3}}));
        const QStringList titles = GraphingEngine(nullptr, dir.path()).titles();
        QCOMPARE(titles.size(), 3);
        QCOMPARE(titles.at(2), first + "\nParameter 3");
    }

    void unparsedDetailsAreLogged()
    {
        // ignoreMessage also makes the test fail if the message never comes, so this proves the
        // logging. Each call covers one message, hence one before each title.
        QTest::ignoreMessage(QtDebugMsg, "Can't parse label setting to text!");
        QCOMPARE(GraphingEngine::title({"y", "Variance", "zz"}, 4), QString("Y Variance zz\nParameter 4"));
        QTest::ignoreMessage(QtDebugMsg, "Can't parse label setting to text!");
        QCOMPARE(GraphingEngine::title({"y", "Standard Deviation", "zz"}, 2),
                 QString("Y Standard Deviation zz\nParameter 2"));
    }

    void labelFiles_data()
    {
        QTest::addColumn<QByteArray>("labels");
        QTest::addColumn<QStringList>("titles");
        // The first line is taken as column headings and gives no title, so every row with
        // parameters has to start with it. A file holding just this line has no titles.
        const QByteArray header = "\"Outcome\" \"Kind\" \"Detail\" \"Index\"\n";
        QTest::newRow("header only") << header << QStringList{};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        // The carriage return must not end up in a field or in the title.
        QTest::newRow("windows line ends")
            << QByteArray(header + "\"y\" \"Beta\" \"x1\" 1\r\n\"y\" \"Beta\" \"x2\" 2\r\n")
            << QStringList{"Y regressed on X1\nParameter 1", "Y regressed on X2\nParameter 2"};
        QTest::newRow("no line feed at the end") << QByteArray(header + "\"y\" \"Beta\" \"x1\" 1")
                                                 << QStringList{"Y regressed on X1\nParameter 1"};
        // A short line keeps its place, so that later titles stay on their columns.
        QTest::newRow("empty line inside")
            << QByteArray(header + "\"y\" \"Beta\" \"x1\" 1\n\n\"y\" \"Beta\" \"x3\" 3\n")
            << QStringList{"Y regressed on X1\nParameter 1", "Parameter 2", "Y regressed on X3\nParameter 3"};
        QTest::newRow("line of two pieces")
            << QByteArray(header + "\"q r\" \"Beta\"\n\"y\" \"Beta\" \"x2\" 2\n")
            << QStringList{"Q R\nParameter 1", "Y regressed on X2\nParameter 2"};
        // The last line isn't blank, so it counts as parameter 2 even though it yields no field.
        // Its title is then the number line alone.
        QTest::newRow("line of one piece") << QByteArray(header + "\"y\" \"Beta\" \"x1\" 1\n\"z\"")
                                           << QStringList{"Y regressed on X1\nParameter 1", "Parameter 2"};
        // Blank lines at the end of the file are dropped, whereas an empty line between two
        // parameters keeps its number.
        QTest::newRow("blank lines after the last parameter")
            << QByteArray(header + "\"y\" \"Beta\" \"x1\" 1\n\n  \n") << QStringList{"Y regressed on X1\nParameter 1"};
        // The literal is split before the "e" because a C++ hex escape takes every hex digit that
        // follows, and \x9fe would not fit in a byte. Upper-casing turns ß into SS, so the title
        // is longer than the name.
        QTest::newRow("utf-8") << QByteArray(header + "\"gr\xc3\xb6\xc3\x9f" "e\" \"Beta\" \"\xc3\xa9t\xc3\xa9\" 1\n")
                               << QStringList{QString::fromUtf8("GRÖSSE regressed on ÉTÉ\nParameter 1")};
    }
    void labelFiles()
    {
        QFETCH(QByteArray, labels);
        QFETCH(QStringList, titles);
        QCOMPARE(titlesOf(labels), titles);
    }

    void missingLabelFileGivesNoTitles()
    {
        QTemporaryDir dir;
        // A label file that can't be opened is logged and treated as an empty list; it is not
        // raised as an error.
        QTest::ignoreMessage(QtDebugMsg, "Unable to open labels file");
        QVERIFY(GraphingEngine(nullptr, dir.path()).titles().isEmpty());
    }

    // The line count is the number of iterations per chain file, and nchains is what the caller
    // passes. bIter, eIter and nchain come from the settings sheet, where -1 for eIter or nchain
    // sets no limit.
    void scriptText_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("nchains");
        QTest::addColumn<int>("bIter");
        QTest::addColumn<int>("eIter");
        QTest::addColumn<int>("nchain");
        QTest::addColumn<QString>("range"); // "set xrange..." piece or empty
        QTest::addColumn<QString>("plot");  // with %P for the data path
        QTest::addColumn<QStringList>("debug");
        // Expected only when drawing starts at iteration 1, including when a start that is too
        // large has fallen back to 1.
        const QString xr = "set xrange[1:]; set xtics add; ";
        // For several chains the path is a gnuplot expression: the quoted stem, the loop variable
        // and '.csv' are joined while gnuplot runs. A single chain has its full file name written
        // into the script.
        const QString two = "plot for [i=1:2] %P.i.'.csv' using 1:2 with lines lw 1 lt i title 'Chain '.i;";
        const QString one = "plot %P1 using 1:2 with lines lw 2 lt -1";
        const QString beginMsg = "Error! Beginning iterations is greater than requested iterations. Defaulting to 1.";
        const QString endMsg = "Error! Ending iterations is greater than requested iterations. Defaulting to Max iter.";
        QTest::newRow("start 1, stop -1") << 1000 << 2 << 1 << -1 << -1 << xr << two << QStringList{};
        // gnuplot's "every" counts points from 0, while the settings count iterations from 1. Stop
        // 500 therefore becomes 499, and start 1 becomes 0.
        QTest::newRow("start 1, stop 500 of 1000")
            << 1000 << 2 << 1 << 500 << -1 << xr
            << "plot for [i=1:2] %P.i.'.csv' every ::0::499 using 1:2 with lines lw 1 lt i title 'Chain '.i;"
            << QStringList{};
        QTest::newRow("start 100") << 1000 << 2 << 100 << -1 << -1 << QString()
                                   << "plot for [i=1:2] %P.i.'.csv' every ::99 using 1:2 with lines lw 1 lt i title "
                                      "'Chain '.i;"
                                   << QStringList{};
        // Iterations 101 to 500 become points 100 to 499, which is 400 points. The range piece is
        // gone because the start isn't 1.
        QTest::newRow("start 101, stop 500, one chain")
            << 1000 << 1 << 101 << 500 << -1 << QString() << "plot %P1 every ::100::499 using 1:2 with lines lw 2 lt -1"
            << QStringList{};
        QTest::newRow("start beyond the lines") << 1000 << 2 << 2000 << -1 << -1 << xr << two << QStringList{beginMsg};
        // A start equal to the line count is handled like one beyond it: 1000 of 1000 falls back
        // to 1 and logs the message. The stop follows the same rule in the next row, where falling
        // back means no "every" at all.
        QTest::newRow("start equal to the lines") << 1000 << 2 << 1000 << -1 << -1 << xr << two << QStringList{beginMsg};
        QTest::newRow("stop equal to the lines") << 1000 << 2 << 1 << 1000 << -1 << xr << two << QStringList{endMsg};
        // The two limits fall back separately. The stop of 4000 is dropped, but the start of 10
        // remains as "every ::9".
        QTest::newRow("stop beyond, start 10")
            << 1000 << 2 << 10 << 4000 << -1 << QString()
            << "plot for [i=1:2] %P.i.'.csv' every ::9 using 1:2 with lines lw 1 lt i title 'Chain '.i;"
            << QStringList{endMsg};
        QTest::newRow("both beyond") << 1000 << 2 << 3000 << 4000 << -1 << xr << two << QStringList{beginMsg, endMsg};
        QTest::newRow("one chain") << 1000 << 1 << 1 << -1 << -1 << xr << one << QStringList{};
        QTest::newRow("several chains")
            << 1000 << 5 << 1 << -1 << -1 << xr
            << "plot for [i=1:5] %P.i.'.csv' using 1:2 with lines lw 1 lt i title 'Chain '.i;" << QStringList{};
        // The chain setting can only lower the number drawn: 1 of 2 draws one, 3 of 5 draws three,
        // and 5 of 2 still draws two.
        QTest::newRow("settings 1 of 2 chains") << 1000 << 2 << 1 << -1 << 1 << xr << one << QStringList{};
        QTest::newRow("settings 5 of 2 chains") << 1000 << 2 << 1 << -1 << 5 << xr << two << QStringList{};
        QTest::newRow("settings 3 of 5 chains")
            << 1000 << 5 << 1 << -1 << 3 << xr
            << "plot for [i=1:3] %P.i.'.csv' using 1:2 with lines lw 1 lt i title 'Chain '.i;" << QStringList{};
        // With no chain count from the caller, the one file that scriptText() writes is still
        // found and drawn.
        QTest::newRow("nchains 0") << 1000 << 0 << 1 << -1 << -1 << xr << one << QStringList{};
        QTest::newRow("nchains 0, settings 1") << 1000 << 0 << 1 << -1 << 1 << xr << one << QStringList{};
    }
    void scriptText()
    {
        QFETCH(int, lines);
        QFETCH(int, nchains);
        QFETCH(int, bIter);
        QFETCH(int, eIter);
        QFETCH(int, nchain);
        QFETCH(QString, range);
        QFETCH(QString, plot);
        QFETCH(QStringList, debug);

        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 1));
        // At least one chain file is written even for the rows with 0 chains, since a run without
        // data files is refused.
        QVERIFY(writeChains(dir.path(), 1, qMax(nchains, 1), lines));
        auto settings = sheet(bIter, eIter, nchain);
        GraphingEngine engine(nullptr, dir.path());
        // The expected messages have to be registered before the run, because they are logged
        // while the scripts are being built.
        for (const QString& message : debug)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
        QVERIFY(engine.runTraceplots("burn", nchains, settings.get()));
        QCOMPARE(engine.scripts().size(), 1);
        const QString burn = dir.path() + "/burn";
        // "%P1" is replaced before "%P"; the other way round, the shorter mark would match the
        // start of the longer one and break the single-chain path. The legend appears only for the
        // looped form, as one curve needs no key.
        const QString expected = "set datafile separator ','; set encoding utf8;set terminal svg size 900,400 dynamic "
                                 "background rgb 'white'; set title \"Y regressed on X1\\nParameter 1\" noenhanced;"
                                 "set ylabel 'Estimate'; set xlabel 'Iterations'; "
                                 + QString(plot.startsWith("plot for") ? "set key outside right top; " : "set key off; ")
                                 + "set grid; " + range
                                 + QString(plot)
                                       .replace("%P1", GraphingEngine::gnuplotString(burn + "1.csv"))
                                       .replace("%P", GraphingEngine::gnuplotString(burn));
        QCOMPARE(engine.scripts().first(), expected);
    }

    void scriptsFollowTheTitlesAndPictureSize()
    {
        QTemporaryDir dir;
        // Twelve parameters bring in two-digit numbers, so an order by text, with 10 before 2,
        // would show up in the loop below.
        QVERIFY(writeBetaLabels(dir.path(), 12));
        QVERIFY(writeChains(dir.path(), 12, 2, 50));
        auto settings = sheet(1, -1, -1, 640, 480);
        GraphingEngine engine(nullptr, dir.path());
        QVERIFY(engine.runTraceplots("burn", 2, settings.get()));
        const QStringList scripts = engine.scripts();
        QCOMPARE(scripts.size(), 12);
        // Column 1 of an iteration file is the x axis, so parameter k is in column k + 1: the
        // first script draws 1:2 and the twelfth 1:13.
        for (int k = 1; k <= 12; ++k) {
            const QString& s = scripts.at(k - 1);
            QVERIFY2(s.contains("set terminal svg size 640,480 dynamic"), qPrintable(s));
            QVERIFY2(s.contains("set title \"Y regressed on X" + QString::number(k) + "\\nParameter " + QString::number(k)
                                + "\" noenhanced;"),
                     qPrintable(s));
            QVERIFY2(s.endsWith("using 1:" + QString::number(k + 1) + " with lines lw 1 lt i title 'Chain '.i;"),
                     qPrintable(s));
        }
    }

    // The result is a double-quoted gnuplot string in which unusual characters appear as
    // three-digit octal escapes of their UTF-8 bytes. A line feed is the exception and becomes \n.
    void gnuplotStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "Y regressed on X1" << "\"Y regressed on X1\"";
        QTest::newRow("leading quote") << "'score'" << "\"\\047score\\047\"";
        QTest::newRow("two quotes together") << "a''b" << "\"a\\047\\047b\"";
        QTest::newRow("double quote and backslash") << "\"x\\y" << "\"\\042x\\134y\"";
        QTest::newRow("line feed") << "a\nb" << "\"a\\nb\"";
        // The tab is replaced by the visible sign U+2409, whose UTF-8 bytes E2 90 89 are 342 220
        // 211 in octal.
        QTest::newRow("tab becomes its control picture") << "a\tb" << "\"a\\342\\220\\211b\"";
        QTest::newRow("non-ASCII as UTF-8 bytes") << QString::fromUtf8("caf\xc3\xa9") << "\"caf\\303\\251\"";
        QTest::newRow("backquote, at, dollar") << "`@$" << "\"\\140\\100\\044\"";
        // A digit right after an escape is escaped as well, so that it can't be read as part of
        // it. This carries on through a run: 1 follows the escape for $, and 2 follows the escape
        // for 1. The blank ends the run, so x1 stays readable.
        QTest::newRow("digit after an escape") << "$12 x1" << "\"\\044\\061\\062 x1\"";
    }
    void gnuplotStrings()
    {
        // Only letters, digits, blanks and a few signs stay literal: nothing gnuplot could
        // read as the string's end, an escape of its own, a macro or a command.
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(GraphingEngine::gnuplotString(text), literal);
    }

    void quotesInTheFolderAndTheNames()
    {
        // The apostrophe is in the folder name itself, so it reaches the data path in the script.
        // Qt replaces the XXXXXX to make the name unique.
        QTemporaryDir dir(QDir::tempPath() + "/plot's dir-XXXXXX");
        QVERIFY(dir.isValid());
        QVERIFY(writeLabels(dir.path(), {{"y'", "Beta", "o'k"}}));
        QVERIFY(writeChains(dir.path(), 1, 2, 20));
        auto settings = sheet(1, -1, -1);
        GraphingEngine engine(nullptr, dir.path());
        QVERIFY(engine.runTraceplots("burn", 2, settings.get()));
        // value(0) gives an empty string if there are no scripts, so the comparison fails normally
        // where first() would be invalid.
        QCOMPARE(engine.scripts().value(0),
                 "set datafile separator ','; set encoding utf8;set terminal svg size 900,400 dynamic background rgb "
                 "'white'; set title \"Y\\047 regressed on O\\047K\\nParameter 1\" noenhanced;set ylabel 'Estimate'; set "
                 "xlabel 'Iterations'; set key outside right top; set grid; set xrange[1:]; set xtics add; plot for [i=1:2] "
                     + GraphingEngine::gnuplotString(dir.path() + "/burn")
                     + ".i.'.csv' using 1:2 with lines lw 1 lt i title 'Chain '.i;");
        // An apostrophe in the path has to become \047, since the script also uses single quotes
        // for its own strings.
        QVERIFY(!GraphingEngine::gnuplotString(dir.path()).contains('\''));
    }

    void chainsAreCountedFromTheIterationFiles()
    {
        // The syntax said 2 chains; the engine wrote 4.
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 1));
        QVERIFY(writeChains(dir.path(), 1, 4, 20));
        auto settings = sheet(1, -1, -1);
        GraphingEngine engine(nullptr, dir.path());
        QVERIFY(engine.runTraceplots("burn", 2, settings.get()));
        // The four files found on disk win over the 2 passed in the call, so no written chain is
        // left out of the plot.
        QVERIFY2(engine.scripts().value(0).contains("plot for [i=1:4] "), qPrintable(engine.scripts().value(0)));
        QCOMPARE(GraphingEngine::chainFiles(dir.path() + "/burn"), 4);
        QCOMPARE(GraphingEngine::chainFiles(dir.path() + "/none"), 0);
    }

    void refusedRequests()
    {
        QTemporaryDir dir;
        QVERIFY(writeBetaLabels(dir.path(), 2));
        auto settings = sheet(1, -1, -1);
        GraphingEngine engine(nullptr, dir.path());
        // Both spies are connected before the call because the refusal is signalled from inside
        // runTraceplots: the count is already 1 without any event loop running.
        QSignalSpy errors(&engine, &GraphingEngine::did_sendErr);
        QSignalSpy finished(&engine, &GraphingEngine::did_finish);
        QVERIFY(!engine.runTraceplots("burn", 2, settings.get()));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QString("Data File Name doesn't exist"));
        QVERIFY(engine.scripts().isEmpty());
        // A refused generator takes no later request, even once the data is there.
        QVERIFY(writeChains(dir.path(), 2, 2, 10));
        // The second refusal shows only in the return value. The error count stays at 1, so a
        // caller hears of the failure once.
        QVERIFY(!engine.runTraceplots("burn", 2, settings.get()));
        QCOMPARE(errors.count(), 1);
        // Lets queued signals through first, so that a did_finish posted for later would be
        // counted too.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFile::exists(dir.path() + "/plot1.svg"));
    }

    void noTitlesEndsAtOnceWithSuccess()
    {
        QTemporaryDir dir;
        // A label file without parameters is a valid request with nothing to draw, unlike missing
        // data files, which are refused.
        QVERIFY(writeBetaLabels(dir.path(), 0));
        QVERIFY(writeChains(dir.path(), 2, 2, 10));
        auto settings = sheet(1, -1, -1);
        GraphingEngine engine(nullptr, dir.path());
        QVERIFY(engine.runTraceplots("burn", 2, settings.get()));
        // Connected only after the call, as a caller may do.
        QSignalSpy finished(&engine, &GraphingEngine::did_finish);
        QSignalSpy errors(&engine, &GraphingEngine::did_sendErr);
        // did_finish has to come from the event loop, not from within runTraceplots. Sent during
        // the call, it would be over before this spy was connected, and the wait would time out.
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(!engine.isBusy());
        QVERIFY(!QFile::exists(dir.path() + "/plot1.svg"));
    }

    void missingGnuplotEndsTheGeneration()
    {
        // Guards the test's own premise: with a real program at this path, the failure expected
        // below would never happen.
        QVERIFY(!QFile::exists(GraphingEngine::program()));
        QTemporaryDir dir;
        // Six parameters are more than the three scripts started together, so some are still
        // waiting when the start fails.
        QVERIFY(writeBetaLabels(dir.path(), 6));
        QVERIFY(writeChains(dir.path(), 6, 2, 10));
        auto settings = sheet(1, -1, -1);
        GraphingEngine engine(nullptr, dir.path());
        QSignalSpy errors(&engine, &GraphingEngine::did_sendErr);
        QSignalSpy finished(&engine, &GraphingEngine::did_finish);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Unable to start the plotting program"));
        // The run is accepted even though the program is missing. The failure to start is reported
        // afterwards by did_sendErr, so callers can't take true to mean that pictures will appear.
        QVERIFY(engine.runTraceplots("burn", 2, settings.get()));
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.count(), 1);
        const QString message = errors.at(0).at(0).toString();
        // The error names the full path that was tried, so a user can see where the program was
        // expected.
        QVERIFY2(message.contains(TestSupport::treeRoot() + "/graphing/gnuplot"), qPrintable(message));
        QVERIFY(!engine.isBusy());
        // No script after the three tried at once, and the error is the generation's only end.
        QVERIFY(!QFile::exists(dir.path() + "/plot4.svg"));
        // One more pass over the event loop would bring out a second error, or a did_finish after
        // the error, from the other failed starts.
        QCoreApplication::processEvents();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(finished.count(), 0);
    }
};

// The class with Q_OBJECT is defined in this .cpp and not in a header, so its moc output has to be
// included after the definition.
ZARVO_TEST_MAIN(TestGraphingEngine)
#include "tst_graphingengine.moc"

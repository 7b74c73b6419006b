// The zarvo program as the studio runs it: a child process with a syntax
// file, "--output" and "--traceplot".

#include "long_runs.h"
#include "engine_fixtures.h"
#include "engine_runner.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// Examples (folder name prefixes) whose models the engine does not fit yet: the example
// runs below pass them by until it does; then this list is emptied.
const QStringList kExamplesAwaitingTheEngine;

// Matches by prefix, so an entry can be the leading part of a folder name. With an empty list the
// loop does not run and the result is false for any folder.
bool awaitsTheEngine(const QString& folder)
{
    for (const QString& prefix : kExamplesAwaitingTheEngine)
        if (folder.startsWith(prefix)) {
            // Logged, so that a passed-by example can be seen in the test's output rather than
            // dropping out silently.
            qInfo("%s: not run yet, the engine does not fit its model", qPrintable(folder));
            return true;
        }
    return false;
}

// Writes a data set as a blank-separated file with a header row; NaN as -99.
QString dataText(const zarvo::Dataset& d)
{
    QString s;
    // A blank goes before each name but the first, leaving no blank at the line's end; the rows
    // below do the same, and tests that split lines at single blanks rely on it.
    for (std::size_t v = 0; v < d.names.size(); ++v)
        s += (v ? " " : "") + QString::fromStdString(d.names[v]);
    s += "\n";
    for (std::size_t i = 0; i < d.rows(); ++i) {
        // Ten significant digits are written, so the engine reads rounded values, not the exact
        // doubles. Syntax texts that read such a file must declare MISSING: -99, or the code would
        // count as data.
        for (std::size_t v = 0; v < d.names.size(); ++v)
            s += (v ? " " : "") + (std::isnan(d.columns[v][i]) ? QString("-99") : QString::number(d.columns[v][i], 'g', 10));
        s += "\n";
    }
    return s;
}

// The studio's plot titles from one "labels.dat" line: fields cut at
// double quotes, empty pieces and single blanks dropped, then the last
// piece dropped; titles by the studio's title rules. Rules for kinds this
// engine never writes give "UNEXPECTED" so that a wrong label shows up.
QString studioTitle(const QString& line, int k)
{
    // A line such as "y" "Beta" "x1" 2 gives the pieces y, Beta, x1 and the trailing number once
    // empty pieces and lone blanks are gone; dropping the last leaves the three fields, and the
    // title becomes "Y regressed on X1".
    QStringList pieces = line.trimmed().split('"');
    pieces.removeAll(QString());
    pieces.removeAll(QStringLiteral(" "));
    if (!pieces.isEmpty())
        pieces.removeLast();
    // Three fields must survive the dropped last piece, so a line with fewer than four usable
    // pieces is reported as unexpected instead of being read out of range.
    if (pieces.size() < 3)
        return "UNEXPECTED";
    // The three fields select the title in a chain where order matters: the narrow cases, such as
    // an intercept's Beta or the residual variance, come before the general ones of the same kind,
    // which would otherwise take them.
    const QString f1 = pieces[0], f2 = pieces[1], f3 = pieces[2];
    QString t = f1.toUpper();
    if (f3 == "Intercept" && f2 == "Beta")
        t += " intercept";
    else if (f2 == "Beta")
        t += " regressed on " + f3.toUpper();
    else if (f2 == "Standardized Beta")
        t += " regressed on (standardized) " + f3.toUpper();
    else if (f2 == "Odds Ratio")
        t += " regressed on (odds ratio) " + f3.toUpper();
    else if (f2 == "Rate Ratio")
        t += " regressed on (rate ratio) " + f3.toUpper();
    else if (f2 == "Dispersion")
        t += " dispersion";
    else if (f2 == "R2")
        t += ": Proportion of variance explained by " + f3;
    else if (f2 == "Variance" && f3 == "Residual Var.")
        t += " residual variance";
    else if (f2 == "Standard Deviation" && f3 == "Residual SD")
        t += " residual standard deviation";
    else if ((f2 == "Variance" || f2 == "Standard Deviation") && (f3 == "L2 Intercept (i)" || f3 == "L3 Intercept (i)"))
        t += " level-" + f3.mid(1, 1) + " intercept " + (f2 == "Variance" ? "variance" : "standard deviation");
    else if (f2 == "Threshold" && f3.startsWith("Th "))
        t += " threshold " + f3.mid(3);
    else if (f2 == "Derived") {
        // a quantity of PARAMETERS: its name alone
    }
    else if (f2.contains("Level-")) {
        // The level rules: "#1 ~ x", "Var(#1)", "Cov(#1,#2)", a predictor, "Residual Var.".
        const QRegularExpressionMatch on = QRegularExpression("(#\\d*)\\s~\\s(.+)").match(f3);
        // The patterns are not anchored and are tried in the order below. "Var(#1)" at "Level-2"
        // for y gives "Y#1 level-2 residual variance".
        const QRegularExpressionMatch var = QRegularExpression("Var\\((#\\d+)\\)").match(f3);
        const QRegularExpressionMatch cov = QRegularExpression("Cov\\((#\\d+),(#\\d+)\\)").match(f3);
        // Most branches append to the outcome's name. The covariance one rebuilds the title
        // because the name appears twice: "Cov(#1,#2)" at "Level-2" for y gives "Level-2 residual
        // covariance between Y#1 and Y#2".
        if (f3 == "Residual Var.")
            t += " " + f2.toLower() + " residual variance";
        else if (on.hasMatch())
            t += on.captured(1) + " regressed on " + on.captured(2).toUpper() + " at " + f2.toLower();
        else if (var.hasMatch())
            t += var.captured(1) + " " + f2.toLower() + " residual variance";
        else if (cov.hasMatch())
            t = f2 + " residual covariance between " + t + cov.captured(1) + " and " + t + cov.captured(2);
        else
            t += " regressed on " + f3.toUpper() + " at " + f2.toLower();
    } else if (f2 == "Grand Mean")
        t += " grand mean";
    else if (f2.contains("Grand Mean"))
        t += f2.mid(10) + " grand mean";
    else if (f2 == "Covariance") // a latent variable's variance or covariance
        t += f3.toUpper() == t ? QString(" variance") : " covariance with " + f3.toUpper();
    else if (f2 == "Variance" || f2 == "Standard Deviation") {
        // The multilevel rules: "L2 (i), x" and "L2 x1, x2" pairs, "L2 x" slopes.
        const bool variance = f2 == "Variance";
        // The pair pattern has to be tried first, since the single one below also matches a text
        // with a comma. "L2 (i), ses" with kind "Variance" gives "level-2 covariance between
        // intercept and SES". The first capture holds the digit and its blank.
        const QRegularExpressionMatch pair = QRegularExpression("L(\\d\\s)(.+),\\s(.+)").match(f3);
        const QRegularExpressionMatch one = QRegularExpression("L(\\d\\s)(.+)").match(f3);
        if (pair.hasMatch())
            t += " level-" + pair.captured(1) + (variance ? " covariance between " : " correlation between ")
                 + (pair.captured(2) == "(i)" ? QString("intercept") : pair.captured(2).toUpper()) + " and "
                 + pair.captured(3).toUpper();
        else if (one.hasMatch())
            t += " level-" + one.captured(1) + (variance ? " slope variance of " : " slope standard deviation of ")
                 + one.captured(2).toUpper();
        else
            return "UNEXPECTED";
    } else
        return "UNEXPECTED";
    // Folds the double blanks that the captured "2 " leaves in the level titles. It is applied
    // before the newline is added, because simplifying afterwards would turn that newline into a
    // blank too.
    return t.simplified() + "\nParameter " + QString::number(k);
}

// The engine's progress lines, documented in engine/README.md.
const QRegularExpression kProgressLine(QStringLiteral("^Progress: +(\\d{1,3})%.*\n"), QRegularExpression::MultilineOption);

// Removes each progress line together with its newline, so no blank line stays behind and the rest
// can be compared with the output file character by character. The text is taken by value, so the
// caller's string is unchanged.
QString withoutProgress(QString text)
{
    return text.remove(kProgressLine);
}

QStringList sectionTitles(const QString& text)
{
    QStringList titles;
    // Takes only whole lines of capitals, blanks, parentheses and hyphens that end in a colon.
    // "DATA INFORMATION:" is a title; an indented line or "Outcome Variable:    y" is not.
    const QRegularExpression re("^([A-Z][A-Z() -]+):$", QRegularExpression::MultilineOption);
    auto it = re.globalMatch(text);
    while (it.hasNext())
        titles << it.next().captured(1);
    return titles;
}

} // namespace

// Runs the engine as a child process and judges it by exit code, standard output, standard error
// and the files it leaves. initTestCase() writes one simulated data file that many tests read;
// tests that inspect whole folders or damage files work in a temporary folder of their own. The
// helpers above turn a data set into text and an engine label into the title the studio would
// show.
class TestEngineCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void initTestCase();
    void badInputFails_data();
    void badInputFails();
    void versionAndChangelog();
    void fullRunWritesOutputAndPlotFiles();
    void sameSeedSameFilesWhateverThreads();
    void progressGoesToStandardOutputOnly_data();
    void progressGoesToStandardOutputOnly();
    void savesSeparateImputations();
    void savesImputationForms_data();
    void savesImputationForms();
    void poolingScriptRunsInR();
    void poolingScriptFindsItsFolder_data();
    void poolingScriptFindsItsFolder();
    void failedWriteLeavesEarlierFiles();
    void readsByteOrderMarksAndWideNumbers();
    void examplesRun();
    void examplesRunShortSanitized();
    void multilevelLabelsGiveTitles();
    void iterationFilesGrowWhileChainsRun_data();
    void iterationFilesGrowWhileChainsRun();

private:
    // Shared by the tests and removed with its contents when the object goes. Tests that write
    // here use file or folder names of their own, so one does not read what another left.
    QTemporaryDir _dir;
    QString _data; // a good data file
};

void TestEngineCli::init()
{
    // Runs before every test function and row. Only the full example runs count as long; where
    // just the long ones run, all other tests are skipped here, though initTestCase() still writes
    // the data file.
    ZARVO_SPLIT_LONG_RUNS("examplesRun");
}

void TestEngineCli::initTestCase()
{
    QVERIFY(_dir.isValid());
    fixtures::Truth t;
    // Gives y a real x1*x2 effect, which several of the syntax texts below model.
    t.b4 = 0.3;
    _data = _dir.filePath("good.dat");
    // 400 rows in which y and x1 have gaps while x2 and x3 are complete. Row counts further down,
    // such as 4 * 400 stacked lines, and the choice of columns expected to be imputed depend on
    // these arguments.
    writeText(_data, dataText(fixtures::simulate(17, 400, t, 0.2, 0.1)));
}

void TestEngineCli::badInputFails_data()
{
    // Each row gives the input files, the arguments and the full text expected on standard error.
    // Line numbers in the messages count from 1 in the file they name, so an added line in a row's
    // text moves the number in its message.
    QTest::addColumn<QString>("syntax"); // written to case.imp unless empty
    QTest::addColumn<QString>("data");   // written to case.dat unless empty
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // {dir} is the folder, {imp} the syntax file
    QTest::addColumn<int>("exitCode");

    // Repeated word for word from what the engine prints, because the whole of standard error is
    // compared. A changed option needs a change here too.
    const QString usage = "usage: zarvo SYNTAXFILE [--output FILE] [--traceplot DIR] [--threads N]\n"
                          "       zarvo --replications R [--processes N] [--results DIR] [--output FILE] SYNTAXFILE\n"
                          "       zarvo --replications R --reps A-B --results DIR SYNTAXFILE\n"
                          "       zarvo --replications R --slurm [--tasks T] [--results DIR] [--output FILE] SYNTAXFILE\n"
                          "       zarvo --replications R --collect --results DIR [--output FILE] SYNTAXFILE\n"
                          "       zarvo --changelog | --version\n";
    // The output file named here is the one the test function later checks was not created.
    const QStringList normal{"{imp}", "--output", "{dir}/case.out"};
    const QString header = "y x1 x2\n";
    QTest::newRow("no arguments") << "" << "" << QStringList() << "ERROR: no syntax file given.\n" + usage << 1;
    QTest::newRow("unknown option") << "" << "" << QStringList{"--fast", "{imp}"}
                                    << "ERROR: unknown option \"--fast\".\n" + usage << 1;
    QTest::newRow("output without a file") << "" << "" << QStringList{"{imp}", "--output"}
                                           << "ERROR: --output needs a file name.\n" + usage << 1;
    // Wrong values of a known option give the message alone, without the usage text that the rows
    // for malformed command lines expect.
    QTest::newRow("bad thread count") << "" << "" << QStringList{"{imp}", "--threads", "0"}
                                      << "ERROR: --threads needs a whole number from 1 to 64, found \"0\".\n" << 1;
    QTest::newRow("two syntax files") << "" << "" << QStringList{"a.imp", "b.imp"}
                                      << "ERROR: more than one syntax file given (\"a.imp\" and \"b.imp\").\n" + usage << 1;
    // Both texts are empty, so neither file is written and the syntax file named in the arguments
    // does not exist.
    QTest::newRow("missing syntax file") << "" << "" << normal << "ERROR: {imp}: cannot open the syntax file.\n" << 1;
    QTest::newRow("unknown command") << "DATA: case.dat;\nMODEL: y ~ x1;\nREGRESS: y;\n" << header + "1 2 3\n" << normal
                                     << "ERROR: {imp}:3: unknown command \"REGRESS:\".\n" << 1;
    QTest::newRow("missing data file") << "# data next\nDATA: nowhere.dat;\nMODEL: y ~ x1;\n" << "" << normal
                                       << "ERROR: {imp}:2: DATA: cannot open the data file \"{dir}/nowhere.dat\".\n" << 1;
    QTest::newRow("name not a variable") << "DATA: case.dat;\nMODEL:\n  y ~ x1 x7;\n" << header + "1 2 3\n4 5 6\n7 8 9\n"
                                         << normal << "ERROR: {imp}:3: MODEL: \"x7\" is not a variable of the data.\n" << 1;
    QTest::newRow("row with too few fields") << "DATA: case.dat;\nMODEL: y ~ x1;\n" << header + "1 2 3\n4 5\n" << normal
                                             << "ERROR: {dir}/case.dat:3: 2 fields, expected 3 (one per variable).\n" << 1;
    QTest::newRow("text that is not the missing code")
        << "DATA: case.dat;\nMISSING: -99;\nMODEL: y ~ x1;\n" << header + "1 2 3\n4 5 -99\n7 n/a 9\n" << normal
        << "ERROR: {dir}/case.dat:4: field 2 (x1) holds \"n/a\", which is neither a number nor a missing-value code.\n" << 1;
    QTest::newRow("variables given, wrong count") << "DATA: case.dat;\nVARIABLES: a b;\nMODEL: a ~ b;\n" << "1 2 3\n"
                                                  << normal
                                                  << "ERROR: {dir}/case.dat:1: 3 fields, expected 2 (one per variable).\n"
                                                  << 1;
    const QString rows = "1 2 3\n2 1 4\n3 5 1\n4 4 4\n5 3 2\n6 7 1\n";
    // 512 * 8388608 is 2^9 * 2^23 = 2^32, which wraps to 0 in 32-bit arithmetic. The message must
    // show the true product 4294967296, so the product has to be formed in a wider type. CHAINS: 1
    // puts all 512 imputations into one chain.
    QTest::newRow("NIMPS times THIN beyond a chain")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nCHAINS: 1;\nNIMPS: 512; THIN: 8388608;\n" << header + rows << normal
        << "ERROR: {imp}:4: BURN (1000) and NIMPS (512, 512 per chain) times THIN (8388608) ask for 4294967296 "
           "iterations after burn-in in each chain; a chain can make at most 2000000000. Lower NIMPS or THIN, or use "
           "more CHAINS.\n"
        << 1;
    // With two chains each makes 30 imputations, and 30 * 10000000 is 300 million iterations,
    // below the limit of the row above. So the memory check has to catch it: 600 million draws at
    // 40 bytes are the 24000 MB of the message.
    QTest::newRow("more than memory holds")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nNIMPS: 60; THIN: 10000000;\n" << header + rows << normal
        << "ERROR: {imp}: BURN, ITERATIONS, CHAINS and NIMPS ask the engine to hold 24000 MB (draws 24000 MB, "
           "imputations 0 MB, chain states 0 MB); at most 3200 MB. Ask for fewer iterations, chains or imputations.\n"
        << 1;
    QTest::newRow("missing \";\" before a command")
        << "DATA: case.dat;\nMODEL: y ~ x1\n  SEED: 5;\n" << header + rows << normal
        << "ERROR: {imp}:3: a \";\" is probably missing before \"SEED:\": the statement before it does not end.\n" << 1;
    // The message quotes 80 characters and the length instead of echoing all 20 million, so an
    // oversized statement cannot flood standard error.
    QTest::newRow("20 MB statement")
        << "DATA: case.dat;\nMODEL: " + QString(20000000, 'a') + ";\n" << header + rows << normal
        << "ERROR: {imp}:2: MODEL: expected an equation \"outcome ~ predictors\", found \"" + QString(80, 'a')
               + "...\" (20000000 characters).\n"
        << 1;
    QTest::newRow("hexadecimal number in data")
        << "DATA: case.dat;\nMODEL: y ~ x1;\n" << header + rows + "0x1A 5 6\n" << normal
        << "ERROR: {dir}/case.dat:8: field 1 (y) holds \"0x1A\", which is neither a number nor a missing-value code.\n"
        << 1;
    QTest::newRow("hexadecimal missing code")
        << "DATA: case.dat;\nMISSING: 0x1A;\nMODEL: y ~ x1;\n" << header + rows << normal
        << "ERROR: {imp}:2: MISSING needs a number (the missing-value code), found \"0x1A\".\n" << 1;
    // 1e200 is a valid double, but its square, 1e400, lies beyond the largest one, about 1.8e308.
    // The value is therefore accepted on reading and the failure comes from the model's sums of
    // squares, reported at the MODEL line.
    QTest::newRow("value whose square overflows")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nBURN: 10; ITERATIONS: 10;\n" << header + rows + "1e200 1 1\n" << normal
        << "ERROR: {imp}:2: MODEL: the sums of squares of the equation for \"y\" exceed the range of double precision; "
           "rescale its variables.\n"
        << 1;
    // Categorical variables: each bad declaration names its file, line and field.
    QTest::newRow("category not a whole number")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nORDINAL: y;\n" << header + "1 2 3\n2 3 4\n\n2.5 1 1\n" << normal
        << "ERROR: {dir}/case.dat:5: field 1 (y) holds 2.5, but ORDINAL (line 3 of {imp}) declares \"y\" categorical: "
           "its categories must be whole numbers.\n"
        << 1;
    QTest::newRow("ordinal and nominal")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nORDINAL: y x2;\nNOMINAL: x1 x2;\n" << header + rows << normal
        << "ERROR: {imp}:4: NOMINAL: \"x2\" is also declared ORDINAL (line 3); a variable is either ordered (ORDINAL) "
           "or unordered (NOMINAL).\n"
        << 1;
    QTest::newRow("one observed category")
        << "DATA: case.dat;\nMODEL: y ~ x1;\n\nORDINAL: y;\n" << header + "4 1 2\n4 2 3\n. 3 1\n" << normal
        << "ERROR: {imp}:4: ORDINAL: \"y\" has one observed category (4); a categorical variable needs at least two.\n"
        << 1;
    QString many = header;
    // y takes the 21 values 0 to 20, one more than a nominal variable may have; the other two
    // columns just cycle through a few values.
    for (int k = 0; k < 21; ++k)
        many += QString("%1 %2 %3\n").arg(k).arg(k % 3).arg(k % 5);
    QTest::newRow("too many nominal categories")
        << "DATA: case.dat;\nMODEL: x1 ~ y;\nNOMINAL: y;\n" << many << normal
        << "ERROR: {imp}:3: NOMINAL: \"y\" has 21 categories; a nominal variable may have at most 20.\n" << 1;
    QTest::newRow("logistic with three categories")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nLOGISTIC: y;\n" << header + "1 1 1\n2 2 2\n3 3 3\n" << normal
        << "ERROR: {imp}:3: LOGISTIC: \"y\" has 3 categories; the logistic link is for binary variables (use ORDINAL "
           "for more).\n"
        << 1;
    QTest::newRow("SAVE options without a file")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nNIMPS: 2;\nSAVE: header; csv;\n" << header + rows << normal
        << "ERROR: {imp}:4: SAVE: header, csv and rscript describe the imputation files; name them too "
           "(\"stacked = imps.dat;\").\n"
        << 1;
    QTest::newRow("unknown kind of SAVE file")
        << "DATA: case.dat;\nMODEL: y ~ x1;\nNIMPS: 2;\nSAVE: wide = w.dat;\n" << header + rows << normal
        << "ERROR: {imp}:4: SAVE: unknown kind of file \"wide\" (known: stacked, separate, long, rscript).\n" << 1;
    // "case" is a legal variable name in itself. It clashes only because the long layout adds a
    // column of that name, so the error belongs to SAVE and not to the data or the model.
    QTest::newRow("variable named like an added column")
        << "DATA: case.dat;\nMODEL: y ~ case;\nNIMPS: 2;\nSAVE: long = l.dat;\n" << "y case x2\n" + rows << normal
        << "ERROR: {imp}:4: SAVE: the variable \"case\" has the name of the column \"case\" the imputation file adds; "
           "rename it.\n"
        << 1;
}

void TestEngineCli::badInputFails()
{
    QFETCH(QString, syntax);
    QFETCH(QString, data);
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QFETCH(int, exitCode);
    // A new folder per row, so that a case.imp, case.dat or case.out of one row cannot be met by
    // the next.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("case.imp");
    if (!syntax.isEmpty())
        writeText(imp, syntax);
    if (!data.isEmpty())
        writeText(dir.filePath("case.dat"), data);
    // The placeholders are filled in only now because the folder's path is not known while the
    // table is built. The expected message goes through the same replacement below.
    for (QString& a : args)
        a.replace("{imp}", imp).replace("{dir}", dir.path());
    const Run r = runZarvo(args);
    QCOMPARE(r.exitCode, exitCode);
    // Equality, not containment: the engine may print nothing on standard error besides the
    // expected message.
    QCOMPARE(r.err, QString(message).replace("{imp}", imp).replace("{dir}", dir.path()));
    // Bad input must be found before an output file is put in place.
    QVERIFY(!QFile::exists(dir.filePath("case.out")));
}

void TestEngineCli::versionAndChangelog()
{
    const Run v = runZarvo({"--version"});
    QCOMPARE(v.exitCode, 0);
    QVERIFY(v.err.isEmpty());
    // Exactly one line of program name and three dotted numbers; anything more on standard output
    // fails.
    QVERIFY(QRegularExpression("^zarvo \\d+\\.\\d+\\.\\d+\\n$").match(v.out).hasMatch());
    const Run c = runZarvo({"--changelog"});
    QCOMPARE(c.exitCode, 0);
    QVERIFY(c.out.startsWith("Zarvo engine change log\n"));
    QVERIFY(c.out.contains("\n1.0.0\n- "));
}

void TestEngineCli::fullRunWritesOutputAndPlotFiles()
{
    const QString imp = _dir.filePath("full.imp");
    // The first line shows that a script-style "#!" line is passed over as a comment. The model
    // uses x1 and x1*x2 with x1 incomplete, so the engine also has to set up a model for x1 given
    // x2, which supplies the predictor sections and labels expected below.
    writeText(imp, "#!/usr/local/bin/zarvo\nDATA: good.dat;\nMISSING: -99;\nMODEL: y ~ x1 x1*x2;\n"
                   "SEED: 5; BURN: 400; ITERATIONS: 600;\nNIMPS: 4; SAVE: stacked = full-imps.dat;\nPLOT: traceplot;\n");
    const QString out = _dir.filePath("full.zarvo-out");
    const QString trace = _dir.filePath("trace");
    QVERIFY(QDir().mkpath(trace));
    // Options may come before the syntax file.
    const Run r = runZarvo({"--threads", "2", imp, "--output", out, "--traceplot", trace});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.err.isEmpty());
    // Standard output is the output file, give or take progress lines on a slow machine.
    QCOMPARE(readText(out), withoutProgress(r.out));

    // Sections in order, each title one the output highlighter knows.
    const QStringList known{"ALGORITHMIC OPTIONS SPECIFIED", "DATA INFORMATION", "MODEL INFORMATION",
                            "BURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT", "METROPOLIS-HASTINGS ACCEPTANCE RATES",
                            "OUTCOME MODEL ESTIMATES", "PREDICTOR MODEL ESTIMATES", "IMPUTED DATA SUMMARIES",
                            "VARIABLE ORDER IN IMPUTED DATA", "PARAMETER LABELS", "WARNING MESSAGES"};
    // Compares whole lists, so a missing section, an extra one or a changed order fails. This
    // syntax is chosen to make all eleven appear at once.
    QCOMPARE(sectionTitles(r.out), known);
    QVERIFY(r.out.contains("\n  Outcome Variable:    y\n"));
    QVERIFY(r.out.contains("\n  Missing predictor:   x1\n"));
    QVERIFY(r.out.contains("\n  Complete predictor:  x2\n"));
    QVERIFY(r.out.contains("\n-----------"));
    // A PSR line every 20 burn-in iterations (5% of 400), over the second half.
    QCOMPARE(r.out.count(QRegularExpression("\\n +\\d+ to \\d+ +\\d+\\.\\d{3} +\\d+ ")), 20);
    // The last line of the table covers the second half of the full burn-in: iterations 201 to 400
    // of 400.
    QVERIFY(r.out.contains(QRegularExpression("\\n +201 to 400 ")));

    // Titles the studio builds from labels.dat.
    const QStringList lines = readText(trace + "/labels.dat").split('\n', Qt::SkipEmptyParts);
    QStringList titles;
    // The first line of labels.dat is passed over, so k is both the line index and the number of
    // the parameter.
    for (int k = 1; k < lines.size(); ++k)
        titles << studioTitle(lines[k], k);
    const QStringList expected{"Y intercept", "Y regressed on X1", "Y regressed on X1*X2", "Y residual variance",
                               "Y regressed on (standardized) X1", "Y regressed on (standardized) X1*X2",
                               "Y: Proportion of variance explained by Coefficients", "X1 intercept",
                               "X1 regressed on X2", "X1 residual variance", "X1 regressed on (standardized) X2",
                               "X1: Proportion of variance explained by Coefficients"};
    // Checked before the loop, which indexes both lists by k.
    QCOMPARE(titles.size(), expected.size());
    for (int k = 0; k < expected.size(); ++k)
        QCOMPARE(titles[k], expected[k] + "\nParameter " + QString::number(k + 1));

    // One burn file per chain: no header, iteration then one column per label.
    std::vector<double> intercept;
    for (int chain = 1; chain <= 2; ++chain) {
        const QStringList rows = readText(trace + QString("/burn%1.csv").arg(chain)).split('\n', Qt::SkipEmptyParts);
        // Burn-in iterations are written too: 400 + 600 rows in each chain's file.
        QCOMPARE(rows.size(), 1000);
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList f = rows[i].split(',');
            QCOMPARE(f.size(), expected.size() + 1);
            QCOMPARE(f[0], QString::number(i + 1));
            // Field 0 is the iteration, so field k belongs to the k-th title above: 4 and 10 are
            // the residual variances of y and x1, and 7 is the R2 of y.
            QVERIFY(f[4].toDouble() > 0.0 && f[10].toDouble() > 0.0); // residual variances
            QVERIFY(f[7].toDouble() >= 0.0 && f[7].toDouble() <= 1.0); // R2
            // Row indexes from 400 on are the iterations after burn-in, the ones the reported
            // median is computed from.
            if (i >= 400)
                intercept.push_back(f[1].toDouble());
        }
    }
    // The intercept's column has the median the output reports for it.
    std::sort(intercept.begin(), intercept.end());
    // Two chains of 600 kept draws make 1200 values, an even number, so the median is the mean of
    // the sorted values at indexes 599 and 600.
    const double median = 0.5 * (intercept[599] + intercept[600]);
    // The first intercept row in the output belongs to y, whose model is printed before that of
    // x1, and the first number after the name is the median.
    const QRegularExpressionMatch m = QRegularExpression("\\n  Intercept +(-?\\d+\\.\\d+)").match(r.out);
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(1), QString::number(median, 'f', 3));

    // Four stacked imputations with the number first, then the data's columns.
    const QStringList imps = readText(_dir.filePath("full-imps.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(imps.size(), 4 * 400);
    QVERIFY(imps.first().startsWith("1 "));
    QVERIFY(imps.last().startsWith("4 "));
    for (const QString& row : imps) {
        // The imputation number and the four data columns. No -99 or nan may be left, because both
        // incomplete variables, y and x1, are in the model.
        QCOMPARE(row.split(' ').size(), 5);
        QVERIFY(!row.contains("-99") && !row.contains("nan"));
    }
    QVERIFY(r.out.contains("\n  imp# y x1 x2 x3\n"));
}

void TestEngineCli::sameSeedSameFilesWhateverThreads()
{
    const QString imp = _dir.filePath("det.imp");
    // Both runs write the same det-imps.dat, so it has to be read inside the loop before the next
    // run replaces it. Three chains make the run with three threads really spread its work.
    writeText(imp, "DATA: good.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2 x1*x2;\nSEED: 123; BURN: 100; ITERATIONS: 200;\n"
                   "CHAINS: 3;\nNIMPS: 3; SAVE: det-imps.dat;\n");
    QStringList outputs, burns, imputations;
    for (const QString threads : {"1", "3"}) {
        const QString trace = _dir.filePath("det-trace" + threads);
        const QString out = _dir.filePath("det" + threads + ".out");
        const Run r = runZarvo({imp, "--output", out, "--traceplot", trace, "--threads", threads});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        outputs << readText(out);
        burns << readText(trace + "/burn1.csv") + readText(trace + "/burn2.csv") + readText(trace + "/burn3.csv");
        imputations << readText(_dir.filePath("det-imps.dat"));
    }
    // readText() gives an empty string for an unreadable file, and two empty strings would compare
    // equal; this keeps missing files from passing as identical ones.
    QVERIFY(!outputs[0].isEmpty() && !burns[0].isEmpty() && !imputations[0].isEmpty());
    // The two output files may not differ at all, so nothing that depends on the run, such as a
    // thread count or a time, may be written into them.
    QCOMPARE(outputs[1], outputs[0]);
    QCOMPARE(burns[1], burns[0]);
    QCOMPARE(imputations[1], imputations[0]);
}

void TestEngineCli::progressGoesToStandardOutputOnly_data()
{
    // Each long enough for several lines, which come at most once a second.
    QTest::addColumn<QString>("syntax");
    // Burn-in and later iterations summed over the default two chains: (50000 + 250000) * 2 =
    // 600000 for the regression and (1000 + 7000) * 2 = 16000 for the multilevel model. Changed
    // syntax needs a changed total.
    QTest::addColumn<int>("total"); // iterations over all chains
    QTest::newRow("regression") << "DATA: good.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2 x1*x2;\n"
                                   "SEED: 8; BURN: 50000; ITERATIONS: 250000;\n"
                                << 600000;
    QTest::newRow("multilevel") << "DATA: \"" ZARVO_EXAMPLES_DIR
                                   "/Ex6.2 - Random slope and cross-level interaction/schools.dat\";\n"
                                   "CLUSTERID: school;\nMODEL: math ~ ses climate | ses;\n"
                                   "SEED: 8; BURN: 1000; ITERATIONS: 7000;\n"
                                << 16000;
}

void TestEngineCli::progressGoesToStandardOutputOnly()
{
    QFETCH(QString, syntax);
    QFETCH(int, total);
    const QString imp = _dir.filePath("long.imp");
    writeText(imp, syntax);
    const QString out = _dir.filePath("long.zarvo-out");
    const Run r = runZarvo({imp, "--output", out});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));

    QList<int> percents;
    QList<double> elapsed;
    QStringList progressLines;
    // The total is part of the pattern, so each line must state the right number of iterations.
    // The time may read "3.4 s", "1:05" or "1:02:03".
    const QRegularExpression form(
        QStringLiteral("^Progress: +(\\d{1,3})% \\((burn-in|sampling|done)\\), (\\d+) of %1 iterations, ([0-9.]+ s|\\d+:\\d\\d(?::\\d\\d)?) elapsed")
            .arg(total));
    for (const QString& line : r.out.split('\n')) {
        if (!line.startsWith("Progress:"))
            continue;
        const QRegularExpressionMatch m = form.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        progressLines << line;
        percents << m.captured(1).toInt();
        // Past a minute a slow (sanitised, loaded) run shows whole seconds as m:ss.
        const QString time = m.captured(4);
        double seconds = 0.0;
        if (time.endsWith(QLatin1String(" s"))) {
            seconds = time.chopped(2).toDouble();
        } else {
            // Works for both colon forms by carrying each part over at 60: "1:05" gives 65, and
            // "1:02:03" gives (1 * 60 + 2) * 60 + 3 = 3723.
            for (const QString& part : time.split(':'))
                seconds = seconds * 60.0 + part.toDouble();
        }
        elapsed << seconds;
    }
    const QByteArray seen = progressLines.join('\n').toUtf8();
    // Without this lower bound a run that ended too quickly would leave the loop below little or
    // nothing to check.
    QVERIFY2(percents.size() >= 4, seen.constData());
    QCOMPARE(percents.last(), 100);
    for (int k = 1; k < percents.size(); ++k) {
        // The last, at 100%, comes when the run is done, however soon after a line at 99%.
        QVERIFY2(percents[k] > percents[k - 1], seen.constData());
        if (percents[k] < 100) {
            // Before the end, a line needs an advance of at least two points as well as about a
            // second since the last. The final 100% line is exempt from both, because it marks the
            // end of the run and not a step.
            QVERIFY2(percents[k] >= percents[k - 1] + 2, seen.constData());
            // Printed to a tenth of a second.
            QVERIFY2(elapsed[k] >= elapsed[k - 1] + 0.95, seen.constData());
        }
    }
    // The first comes during burn-in or sampling, never before a second has passed.
    QVERIFY(elapsed.first() >= 1.0);

    const QString file = readText(out);
    QVERIFY(!file.contains("Progress"));
    // The output file must equal standard output once the progress lines are removed, so progress
    // may neither leak into the file nor replace a line of the results.
    QCOMPARE(file, withoutProgress(r.out));
}

void TestEngineCli::savesSeparateImputations()
{
    const QString imp = _dir.filePath("sep.imp");
    // The "*" in the file name stands for the imputation number, giving imp1.dat to imp3.dat. The
    // path is relative to the syntax file's folder, under which the test creates "sep" first.
    writeText(imp, "DATA: good.dat;\nMISSING: -99;\nMODEL: y ~ x1;\nBURN: 50; ITERATIONS: 60;\nNIMPS: 3;\n"
                   "SAVE: separate = sep/imp*.dat;\n");
    QVERIFY(QDir(_dir.path()).mkpath("sep"));
    const Run r = runZarvo({imp, "--output", _dir.filePath("sep.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    for (int j = 1; j <= 3; ++j) {
        const QStringList rows = readText(_dir.filePath(QString("sep/imp%1.dat").arg(j))).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 400);
        // Four fields, the data's own columns: separate files carry no imputation number, since
        // the file name holds it.
        QCOMPARE(rows.first().split(' ').size(), 4);
    }
    QVERIFY(!QFile::exists(_dir.filePath("sep/imp4.dat")));
    QVERIFY(r.out.contains("separate = " + _dir.filePath("sep/imp*.dat")));
}

void TestEngineCli::savesImputationForms_data()
{
    QTest::addColumn<QString>("save");         // the SAVE command
    QTest::addColumn<QString>("model");        // the MODEL command
    QTest::addColumn<QStringList>("files");    // the imputation files
    QTest::addColumn<QString>("names");        // the names file
    QTest::addColumn<QStringList>("columns");  // its lines
    QTest::addColumn<bool>("header");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("imputed");  // columns that must hold only numbers

    // Order of the columns in the simulated data file. y and x1 are the ones with gaps, so `both`
    // lists what has to be filled when x1 is in the model.
    const QStringList data{"y", "x1", "x2", "x3"};
    const QStringList both{"y", "x1"};
    QTest::newRow("stacked, as before") << "SAVE: stacked = f1/imps.dat;" << "MODEL: y ~ x1;" << QStringList{"f1/imps.dat"}
                                        << "f1/imps.names" << QStringList{"imp"} + data << false << " " << both;
    // A bare file name means the stacked form, with the imputation number as first column.
    QTest::newRow("stacked, file name only, header")
        << "SAVE: f2/imps.dat; header;" << "MODEL: y ~ x1 x2;" << QStringList{"f2/imps.dat"} << "f2/imps.names"
        << QStringList{"imp"} + data << true << " " << both;
    // The names file takes the pattern without its "*" and its extension: f3/imp*.dat gives
    // f3/imp.names. The files hold only the data's columns, so no "imp" is listed.
    QTest::newRow("separate, as before")
        << "SAVE: separate = f3/imp*.dat;" << "MODEL: y ~ x1;" << QStringList{"f3/imp1.dat", "f3/imp2.dat", "f3/imp3.dat"}
        << "f3/imp.names" << data << false << " " << both;
    // Nothing is left of "*.csv" once the star and the extension are gone, so the names file falls
    // back to imputations.names. HEADER in capitals checks that the option's case does not matter.
    QTest::newRow("separate, csv with header")
        << "SAVE: separate = f4/*.csv; csv; HEADER;" << "MODEL: y ~ x1;"
        << QStringList{"f4/1.csv", "f4/2.csv", "f4/3.csv"} << "f4/imputations.names" << data << true << "," << both;
    QTest::newRow("long, csv with header")
        << "SAVE: long = f5/imps.csv; header; csv;" << "MODEL: y ~ x1 x1*x2;" << QStringList{"f5/imps.csv"}
        << "f5/imps.names" << QStringList{"imp", "case"} + data << true << "," << both;
    // x1 is incomplete but not in the model: still missing, written as NA.
    QTest::newRow("long, blanks, a variable left out")
        << "SAVE: long = f6/imps;" << "MODEL: y ~ x2;" << QStringList{"f6/imps"} << "f6/imps.names"
        << QStringList{"imp", "case"} + data << false << " " << QStringList{"y"};
}

void TestEngineCli::savesImputationForms()
{
    QFETCH(QString, save);
    QFETCH(QString, model);
    QFETCH(QStringList, files);
    QFETCH(QString, names);
    QFETCH(QStringList, columns);
    QFETCH(bool, header);
    QFETCH(QString, separator);
    QFETCH(QStringList, imputed);

    // Every row keeps to a folder of its own, which is the first part of the names file's path.
    // That lets the file count below be exact.
    const QString folder = names.section('/', 0, 0);
    QVERIFY(QDir(_dir.path()).mkpath(folder));
    const QString imp = _dir.filePath(folder + ".imp");
    writeText(imp, "DATA: good.dat;\nMISSING: -99;\n" + model + "\nBURN: 50; ITERATIONS: 60;\nNIMPS: 3;\n" + save + "\n");
    // Twice: the second run replaces the first one's files.
    for (int run = 0; run < 2; ++run) {
        const Run r = runZarvo({imp, "--output", _dir.filePath(folder + ".out")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("column names, one a line: " + _dir.filePath(names)));
    }
    QCOMPARE(readText(_dir.filePath(names)), columns.join('\n') + "\n");
    // The imputation files plus the names file, after two runs. A leftover temporary, or a file
    // added by the second run, would raise the count.
    QCOMPARE(QDir(_dir.filePath(folder)).entryList(QDir::Files).size(), files.size() + 1); // no temporaries

    // Still has its header line at index 0, so data row r is found at r + 1 below.
    const QStringList original = readText(_data).split('\n', Qt::SkipEmptyParts);
    const bool stacked = columns.first() == "imp";
    const bool withCase = columns.size() > 1 && columns[1] == "case";
    int sets = 0;
    for (const QString& file : files) {
        QStringList lines = readText(_dir.filePath(file)).split('\n', Qt::SkipEmptyParts);
        if (header) {
            QCOMPARE(lines.first(), columns.join(separator));
            lines.removeFirst();
        }
        // The long layout starts with imputation 0, the data as read.
        const int first = withCase ? 0 : 1;
        // Stacked files hold 3 sets, 1200 lines; the long layout adds set 0 and holds 1600; a
        // separate file holds one set of 400.
        QCOMPARE(lines.size(), (stacked ? 4 - first : 1) * 400);
        for (int k = 0; k < lines.size(); ++k) {
            const QStringList fields = lines[k].split(separator);
            QCOMPARE(fields.size(), columns.size());
            const int row = k % 400;
            const int set = stacked ? k / 400 + first : 1;
            if (stacked)
                QCOMPARE(fields[0], QString::number(set));
            if (withCase)
                QCOMPARE(fields[1], QString::number(row + 1));
            const QStringList source = original[row + 1].split(' ');
            // The data's columns are always the last four, whatever the layout puts before them,
            // so the same offset finds the source value.
            for (int c = columns.size() - 4; c < columns.size(); ++c) {
                const QString name = columns[c];
                const QString was = source[c - (columns.size() - 4)];
                bool number = false;
                const double x = fields[c].toDouble(&number);
                // A gap has three possible outcomes: NA in set 0, which is the data as read; a
                // number in the imputed sets when the model covers the variable; and NA there too
                // when it does not. The missing code itself may not come through as a number.
                if (set == 0 && was == "-99") {
                    QVERIFY2(fields[c] == "NA", qPrintable(file + ": " + lines[k]));
                } else if (imputed.contains(name)) {
                    QVERIFY2(number && x != -99.0, qPrintable(file + ": " + lines[k]));
                } else if (was == "-99") {
                    QVERIFY2(fields[c] == "NA", qPrintable(file + ": " + lines[k]));
                }
                if (was != "-99")
                    QCOMPARE(x, was.toDouble()); // observed values as they were
            }
        }
        // A stacked or long file counts for three imputations and a separate file for one, so each
        // layout must add up to the three of NIMPS. Set 0 is not counted.
        sets += stacked ? 3 : 1;
    }
    QCOMPARE(sets, 3);
}

// Rows of a "POOLED ESTIMATES" table: "outcome detail" -> estimate.
static QMap<QString, double> pooledEstimates(const QString& text)
{
    QMap<QString, double> estimates;
    // Remembers the last title seen, because the rows below a title name only the term. Rows
    // before the first title are ignored, as they belong to no outcome.
    QString outcome;
    const QRegularExpression title("^(Outcome Variable|Missing predictor|Complete predictor):  (\\S+)$");
    const QRegularExpression row("^  (\\S+)\\s+(-?[0-9.]+)\\s");
    for (const QString& line : text.split('\n')) {
        const auto t = title.match(line);
        if (t.hasMatch())
            outcome = t.captured(2);
        // A row is two blanks, a name without blanks and a number, so column headings do not
        // match. The key joins outcome and term, as in "y x1", which keeps equal terms of two
        // outcomes apart.
        const auto r = row.match(line);
        if (r.hasMatch() && !outcome.isEmpty())
            estimates[outcome + " " + r.captured(1)] = r.captured(2).toDouble();
    }
    return estimates;
}

void TestEngineCli::poolingScriptRunsInR()
{
    // The R script the engine writes, run by real R on an example's 50
    // imputations: the pooled coefficients agree with the engine's
    // posterior means for the same model.
    const QString rscript = QStandardPaths::findExecutable("Rscript");
    if (rscript.isEmpty())
        QSKIP("Rscript is not installed");
    // The expression makes R exit with 0 when the package can be loaded and 1 when it cannot. A
    // failed start of R also gives a nonzero result and skips the test.
    if (QProcess::execute(rscript, {"-e", "quit(status = !requireNamespace('mice', quietly = TRUE))"}) != 0)
        QSKIP("the R package mice is not installed");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir example(QString(ZARVO_EXAMPLES_DIR) + "/Ex4.4 - Imputed data pooled in R");
    for (const QString& name : example.entryList(QDir::Files))
        QVERIFY(QFile::copy(example.filePath(name), dir.filePath(name)));
    const QString syntax = readText(dir.filePath("ex4.4.imp"));
    // The checks below count on 50 imputations and on a file named pool.R, so an edited example
    // fails here with a plain cause and not later with an odd one.
    QVERIFY(syntax.contains("NIMPS: 50;") && syntax.contains("rscript = pool.R;"));
    // The iteration files include burn-in, so its length is needed to leave those rows out.
    // Reading it from the syntax keeps the test in step with the example.
    const int burn = QRegularExpression("BURN: (\\d+);").match(syntax).captured(1).toInt();
    QVERIFY(burn > 0);
    const Run engine = runZarvo({dir.filePath("ex4.4.imp"), "--output", dir.filePath("ex.out"), "--traceplot",
                                 dir.filePath("trace")});
    QVERIFY2(engine.exitCode == 0, qPrintable(engine.err));

    // Run from another folder: the script finds its files beside itself.
    QProcess r;
    r.setWorkingDirectory(_dir.path());
    r.start(rscript, {dir.filePath("pool.R")});
    QVERIFY(r.waitForFinished(300000));
    const QString out = QString::fromUtf8(r.readAllStandardOutput());
    QVERIFY2(r.exitStatus() == QProcess::NormalExit && r.exitCode() == 0,
             qPrintable(out + QString::fromUtf8(r.readAllStandardError())));
    QVERIFY(out.contains("lm in each of 50 imputed data sets, pooled by Rubin's rules (mice::pool)."));
    const QMap<QString, double> pooled = pooledEstimates(out);

    // Posterior means and SDs of the coefficients from the iteration files.
    const QStringList labels = readText(dir.filePath("trace/labels.dat")).split('\n', Qt::SkipEmptyParts).mid(1);
    // One element longer than the labels: index p matches both the p-th parameter and the p-th
    // field of a row, whose field 0 is the iteration.
    QVector<double> sum(labels.size() + 1), squares(labels.size() + 1);
    double count = 0;
    for (const char* burnFile : {"trace/burn1.csv", "trace/burn2.csv"}) {
        const QStringList lines = readText(dir.filePath(burnFile)).split('\n', Qt::SkipEmptyParts);
        // Makes sure that each chain has rows after burn-in, so the count the sums are divided by
        // is not zero.
        QVERIFY(lines.size() > burn);
        for (int it = burn; it < lines.size(); ++it) {
            const QStringList f = lines[it].split(',');
            QCOMPARE(f.size(), labels.size() + 1);
            for (int p = 1; p < f.size(); ++p) {
                sum[p] += f[p].toDouble();
                squares[p] += f[p].toDouble() * f[p].toDouble();
            }
            ++count;
        }
    }
    int compared = 0;
    for (int p = 1; p <= labels.size(); ++p) {
        // Cutting at the double quotes puts the three quoted texts at the odd positions: 1 is the
        // outcome, 3 the kind and 5 the detail. value() gives an empty string for a line that is
        // too short, which is then passed over.
        const QStringList fields = labels[p - 1].split('"');
        if (fields.value(3) != "Beta")
            continue;
        const QString key = fields.value(1) + " " + fields.value(5);
        QVERIFY2(pooled.contains(key), qPrintable(key + " not pooled:\n" + out));
        const double mean = sum[p] / count;
        // The SD comes from the mean of the squares less the square of the mean, over the kept
        // draws of both chains together.
        const double sd = std::sqrt(squares[p] / count - mean * mean);
        // The two methods estimate the same coefficient but carry simulation noise, so the
        // tolerance is a fifth of the posterior SD: with an SD of 0.05 they may differ by less
        // than 0.01.
        QVERIFY2(std::fabs(pooled[key] - mean) < 0.2 * sd,
                 qPrintable(QString("%1: pooled %2, posterior mean %3, SD %4").arg(key).arg(pooled[key]).arg(mean).arg(sd)));
        ++compared;
    }
    QCOMPARE(compared, 7); // achieve: intercept and three slopes; motivate: intercept and two
    // Each compared coefficient was found in the pooled table, so equal counts also mean that the
    // script reported no row the engine has no coefficient for.
    QCOMPARE(pooled.size(), compared);
}

void TestEngineCli::poolingScriptFindsItsFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("inside"); // run from the script's folder, else from another one
    // The names combine the hard cases: single blanks, two blanks in a row, both kinds of quotes,
    // accented letters and a dash beyond Latin-1.
    const QStringList folders{"Ex4.4 - Imputed data pooled in R", "it's \"quoted\"  (two blanks)",
                              QString::fromUtf8("Ünïcødé ølder – ß")};
    for (const QString& f : folders) {
        QTest::newRow(qPrintable(f + ", from inside")) << f << true;
        QTest::newRow(qPrintable(f + ", from elsewhere")) << f << false;
    }
}

void TestEngineCli::poolingScriptFindsItsFolder()
{
    // R hands the script its own path with every blank written "~+~": the script must
    // find its files in folders with blanks, quotes and letters beyond ASCII, whether
    // started from that folder or from another one, and in the C locale.
    QFETCH(QString, folder);
    QFETCH(bool, inside);
    const QString rscript = QStandardPaths::findExecutable("Rscript");
    if (rscript.isEmpty())
        QSKIP("Rscript is not installed");
    // Same check as in the test before: R exits with 0 only when it can load the package.
    if (QProcess::execute(rscript, {"-e", "quit(status = !requireNamespace('mice', quietly = TRUE))"}) != 0)
        QSKIP("the R package mice is not installed");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString dir = work.filePath(folder);
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::copy(_data, dir + "/d.dat"));
    writeText(dir + "/pool.imp", "DATA: d.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2;\nSEED: 3;\nBURN: 100;\n"
                                 "ITERATIONS: 400;\nNIMPS: 5;\nSAVE: stacked = imps.dat; rscript = pool.R;\n");
    const Run engine = runZarvo({dir + "/pool.imp"});
    QVERIFY2(engine.exitCode == 0, qPrintable(engine.err));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The C locale is set only for the rows started from elsewhere, which pass the full path;
    // there R gets the letters beyond ASCII without a locale that describes them. The inside rows
    // keep the caller's locale.
    if (!inside)
        environment.insert("LC_ALL", "C");
    // From inside, the script is named without a folder, so it has to cope with a bare file name;
    // from elsewhere it must take the folder out of the absolute path.
    const Run r = fixtures::runProgram(rscript, {inside ? QString("pool.R") : dir + "/pool.R"}, environment,
                                       inside ? dir : _dir.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains("lm in each of 5 imputed data sets, pooled by Rubin's rules (mice::pool)."), qPrintable(r.out));
    // Looks for a pooled row of x1 with three decimals, which shows that the imputations were
    // really read and analysed and not just that the script ended well.
    QVERIFY2(QRegularExpression("\n  x1 +-?[0-9]+\\.[0-9]{3} ").match(r.out).hasMatch(), qPrintable(r.out));
}

void TestEngineCli::failedWriteLeavesEarlierFiles()
{
    // A full file system: a small tmpfs where the test may mount one (as
    // root), otherwise a file-size limit on the engine, where a write fails
    // the same way (with EFBIG instead of ENOSPC).
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString dir = work.filePath("small");
    QVERIFY(QDir().mkpath(dir));
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=512k", "tmpfs", dir});
    // False when mount cannot be started, is refused or fails. The test then goes on with an
    // ordinary folder and the file-size limit.
    const bool mounted = mount.waitForFinished() && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    // Runs on every way out, including the early return of a failed check. It is declared after
    // the temporary folder and so is destroyed before it, which unmounts the file system before
    // the folder is deleted.
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            QProcess::execute("umount", {dir});
    });
    // Copied after the mount, because a file placed there earlier would be hidden beneath the
    // mounted file system.
    QVERIFY(QFile::copy(_data, dir + "/good.dat"));
    const QString imp = dir + "/full.imp";
    const QString common = "DATA: good.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2 x1*x2;\nSEED: 5; BURN: 20;\nNIMPS: 2;\n";
    const QStringList args{imp, "--output", dir + "/full.out", "--traceplot", dir + "/trace"};
    // Both ways allow 512 KB, 524288 bytes. The tmpfs limits the sum of all files in the folder,
    // the data included, while prlimit bounds each single file the engine writes.
    auto run = [&](const QStringList& engineArgs) {
        if (mounted)
            return runZarvo(engineArgs);
        return fixtures::runProgram("prlimit", QStringList{"--fsize=524288", ZARVO_EXECUTABLE} + engineArgs);
    };

    // What the two good runs leave between them: imps.dat comes from the first and the sep files
    // from the second, while the output and trace files of the second replace those of the first.
    const QStringList names{"full.out", "imps.dat", "sep1.dat", "sep2.dat", "trace/labels.dat", "trace/burn1.csv",
                            "trace/burn2.csv"};
    // Earlier runs: a stacked file, then separate files (with a stacked
    // file left from before).
    writeText(imp, common + "ITERATIONS: 40;\nSAVE: imps.dat;\n");
    const Run first = run(args);
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    writeText(imp, common + "ITERATIONS: 40;\nSAVE: sep*.dat;\n");
    const Run second = run(args);
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    QMap<QString, QByteArray> before;
    for (const QString& name : names) {
        QFile f(dir + "/" + name);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
        before[name] = f.readAll();
        // An empty file would make the later comparison prove little, so each one must hold
        // something before the failing runs start.
        QVERIFY(!before[name].isEmpty());
    }
    // Taken after the good runs, as the exact list of files that must still be there, with nothing
    // added, after each failure.
    const QStringList listing = QDir(dir).entryList(QDir::Files) + QDir(dir + "/trace").entryList(QDir::Files);

    // Runs whose files do not fit: the iteration files, then the imputations.
    for (const QString& tail : {QString("ITERATIONS: 5000;\nNIMPS: 2;\nSAVE: sep*.dat;\n"), QString("ITERATIONS: 40;\nNIMPS: 60;\nSAVE: sep*.dat;\n")}) {
        // Cuts the shared text off before NIMPS, so that each tail can give its own number without
        // the command appearing twice.
        writeText(imp, common.left(common.indexOf("NIMPS")) + tail);
        const Run failed = run(args);
        QCOMPARE(failed.exitCode, 1);
        // The message must name the failed write and also state that nothing was replaced; the
        // byte comparison below then checks that the statement is true.
        QVERIFY2(failed.err.contains("cannot write")
                     && failed.err.endsWith("; no file of this run was put in place, the earlier files are as they were.\n"),
                 qPrintable(failed.err));
        for (const QString& name : names) {
            QFile f(dir + "/" + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == before[name], qPrintable(name + " changed"));
        }
        // No temporary is left behind.
        QCOMPARE(QDir(dir).entryList(QDir::Files) + QDir(dir + "/trace").entryList(QDir::Files), listing);
    }
}

void TestEngineCli::readsByteOrderMarksAndWideNumbers()
{
    // Files saved with a UTF-8 byte-order mark, data far from zero (wide
    // numbers in every table) and a THIN without NIMPS.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    fixtures::Truth t;
    // With values near 100 million, the ten significant digits of the data file leave y only one
    // or two decimals.
    t.b0 = 1e8;
    zarvo::Dataset data = fixtures::simulate(31, 300, t, 0.2, 0.1);
    // x3 is shifted after y was generated, so the intercept has to absorb the shift: 1e8 - 0.2 *
    // 1e6 = 99800000. That is why the last check expects a number ending in e+07.
    for (double& v : data.columns[3])
        v += 1e6;
    writeText(dir.filePath("wide.dat"), QString(QChar(0xFEFF)) + dataText(data));
    const QString imp = dir.filePath("wide.imp");
    writeText(imp, QString(QChar(0xFEFF)) + "DATA: wide.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2 x3;\nBURN: 200;\n"
                                            "ITERATIONS: 500;\nTHIN: 10;\n");
    QFile written(imp);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // Reads the raw bytes back, so that the test is known to feed the engine a real byte-order
    // mark and would notice if writing the text dropped it.
    QVERIFY(written.readAll().startsWith("\xEF\xBB\xBF"));
    const Run r = runZarvo({imp, "--output", dir.filePath("wide.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains("  WARNING: THIN spaces imputed data sets, but no NIMPS asks for any: it was ignored.\n"));
    // Every row of the estimates reads as a name and six numbers.
    const QStringList lines = r.out.split('\n');
    const int from = lines.indexOf("OUTCOME MODEL ESTIMATES:");
    int rows = 0;
    // Spans the estimate tables of both y and the incomplete predictor x1, up to the parameter
    // labels.
    for (int k = from; k < lines.indexOf("PARAMETER LABELS:"); ++k) {
        const QString& line = lines[k];
        if (!line.startsWith("  Intercept") && !line.startsWith("  Residual Var.") && !line.startsWith("  x"))
            continue;
        // The first 20 characters are left to the name, so the numbers are counted from there. Two
        // wide numbers running into each other would give fewer than six fields.
        const QStringList fields = line.mid(20).split(' ', Qt::SkipEmptyParts);
        QCOMPARE(fields.size(), 6);
        for (const QString& f : fields) {
            bool ok = false;
            f.toDouble(&ok);
            QVERIFY2(ok, qPrintable(line));
        }
        ++rows;
    }
    QVERIFY(rows >= 12);
    QVERIFY2(r.out.contains(QRegularExpression("\n  Intercept +\\d\\.\\d{3}e\\+07 +\\d")), qPrintable(r.out));
}

void TestEngineCli::examplesRun()
{
    // Every example folder runs cleanly and leaves plot files whose labels
    // all give proper titles.
    const QDir examples(ZARVO_EXAMPLES_DIR);
    const QStringList folders = examples.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (folders.isEmpty())
        QSKIP("no examples yet");
    for (const QString& folder : folders) {
        if (awaitsTheEngine(folder))
            continue;
        const QDir dir(examples.filePath(folder));
        const QStringList files = dir.entryList({"*.imp"}, QDir::Files);
        // A folder without a syntax file is an error, not something to pass over, since the loop
        // below would otherwise check nothing for it.
        QVERIFY2(!files.isEmpty(), qPrintable(folder));
        // Run a copy: examples may save imputations beside themselves.
        QTemporaryDir work;
        for (const QString& name : dir.entryList(QDir::Files))
            QVERIFY(QFile::copy(dir.filePath(name), work.filePath(name)));
        for (const QString& file : files) {
            // All syntax files of a folder run in the same copy, so "out" and "t" are replaced by
            // each run and must be checked before the next one.
            const Run r = runZarvo({work.filePath(file), "--output", work.filePath("out"), "--traceplot", work.filePath("t")});
            QVERIFY2(r.exitCode == 0, qPrintable(folder + "/" + file + ": " + r.err));
            const QStringList lines = readText(work.filePath("t/labels.dat")).split('\n', Qt::SkipEmptyParts);
            QVERIFY(lines.size() > 1);
            // Starts after the first line of labels.dat, which holds no parameter.
            for (int k = 1; k < lines.size(); ++k)
                QVERIFY2(studioTitle(lines[k], k) != "UNEXPECTED", qPrintable(lines[k]));
            QVERIFY(QFile::exists(work.filePath("t/burn1.csv")));
            // The multilevel examples are seeded to converge: no warning, and no parameter
            // the studio would mark as needing more iterations (PSR above 1.05 or N_Eff
            // below 100, the last two columns of a row of the estimates).
            if (!folder.startsWith("Ex6."))
                continue;
            const QString out = readText(work.filePath("out"));
            QVERIFY2(out.contains("No warning messages."), qPrintable(folder));
            // Matches an indented name followed by exactly six numbers at the end of the line. The
            // name is taken as short as possible, so all six land in the captures, with PSR in the
            // fifth and N_Eff in the sixth.
            static const QRegularExpression row(R"(^ +\S.*? +(-?[0-9.]+) +(-?[0-9.]+) +(-?[0-9.]+) +(-?[0-9.]+) +([0-9.]+) +([0-9.]+)$)",
                                                QRegularExpression::MultilineOption);
            int rows = 0;
            for (auto m = row.globalMatch(out); m.hasNext(); ++rows) {
                const QRegularExpressionMatch found = m.next();
                QVERIFY2(found.captured(5).toDouble() <= 1.05 && found.captured(6).toDouble() >= 100.0,
                         qPrintable(folder + ": " + found.captured(0)));
            }
            // Guards the check itself: if the table's layout changed and the pattern stopped
            // matching, the loop would pass without looking at a single parameter.
            QVERIFY2(rows > 3, qPrintable(folder));
        }
    }
}

void TestEngineCli::examplesRunShortSanitized()
{
    // Every example's syntax, data and model kind through the sanitized engine, on runs
    // cut short (the full runs above may use the optimised engine).
    const QDir examples(ZARVO_EXAMPLES_DIR);
    // Finds either command with its number. The replacement keeps the captured word, so "BURN:
    // 5000;" becomes "BURN: 200;" and each phase of the run is set to 200 iterations.
    const QRegularExpression iterations(R"(\b(ITERATIONS|BURN):\s*\d+\s*;)");
    for (const QString& folder : examples.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (awaitsTheEngine(folder))
            continue;
        const QDir dir(examples.filePath(folder));
        QTemporaryDir work;
        for (const QString& name : dir.entryList(QDir::Files))
            QVERIFY(QFile::copy(dir.filePath(name), work.filePath(name)));
        for (const QString& file : dir.entryList({"*.imp"}, QDir::Files)) {
            QString syntax = readText(work.filePath(file));
            // At least one of the two commands must be there to shorten, or the example would run
            // at its full default length.
            QVERIFY2(syntax.contains(iterations), qPrintable(folder + "/" + file));
            syntax.replace(iterations, "\\1: 200;");
            // QFile::copy carries over the file's permissions, so the copy of a read-only example
            // could not be opened for writing. Deleting it first lets the new text go into a fresh
            // file.
            QFile::remove(work.filePath(file));
            writeText(work.filePath(file), syntax);
            // Names the executable directly instead of going through runZarvo(), which may pick
            // the optimised engine depending on how the test was built.
            const Run r = fixtures::runProgram(QStringLiteral(ZARVO_EXECUTABLE),
                                     {work.filePath(file), "--output", work.filePath("out"), "--traceplot", work.filePath("t")});
            QVERIFY2(r.exitCode == 0, qPrintable(folder + "/" + file + ": " + r.err));
            QVERIFY(readText(work.filePath("t/labels.dat")).count('\n') > 1);
            QVERIFY(QFile::exists(work.filePath("t/burn1.csv")));
        }
    }
}

void TestEngineCli::multilevelLabelsGiveTitles()
{
    // The random-slope example: every variance, covariance, standard
    // deviation, correlation and share has the title the studio draws.
    const QDir dir(QString(ZARVO_EXAMPLES_DIR) + "/Ex6.2 - Random slope and cross-level interaction");
    QTemporaryDir work;
    for (const QString& name : dir.entryList(QDir::Files))
        QVERIFY(QFile::copy(dir.filePath(name), work.filePath(name)));
    const Run r = runZarvo({work.filePath("ex6.2.imp"), "--traceplot", work.filePath("t")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList lines = readText(work.filePath("t/labels.dat")).split('\n', Qt::SkipEmptyParts);
    QStringList titles;
    for (int k = 1; k < lines.size(); ++k)
        titles << studioTitle(lines[k], k).section('\n', 0, 0);
    const QStringList expected{"MATH intercept", "MATH regressed on SES", "MATH regressed on CLIMATE",
                               "MATH regressed on SES*CLIMATE", "MATH level-2 intercept variance",
                               "MATH level-2 slope variance of SES", "MATH level-2 covariance between intercept and SES",
                               "MATH residual variance", "MATH level-2 intercept standard deviation",
                               "MATH level-2 slope standard deviation of SES",
                               "MATH level-2 correlation between intercept and SES", "MATH residual standard deviation",
                               "MATH: Proportion of variance explained by fixed slopes",
                               "MATH: Proportion of variance explained by random slopes",
                               "MATH: Proportion of variance explained by L2 intercepts",
                               "MATH: Proportion of variance explained by residuals",
                               "MATH: Proportion of variance explained by L2 clusters ICC"};
    QCOMPARE(titles, expected);
    // One column per label in every iteration file.
    const QStringList first = readText(work.filePath("t/burn1.csv")).section('\n', 0, 0).split(',');
    // The iteration number and 17 parameters make 18 columns, so a label without a column, or a
    // column without a label, is noticed.
    QCOMPARE(first.size(), expected.size() + 1);
}

void TestEngineCli::iterationFilesGrowWhileChainsRun_data()
{
    QTest::addColumn<QString>("example"); // folder of an example whose data file the syntax reads; empty: good.dat
    QTest::addColumn<QString>("syntax");
    // The three rows cover a single-level model and models with two and three levels. Their
    // lengths matter: a run that finishes too fast would not be seen growing often enough for the
    // checks below.
    QTest::newRow("single level") << QString()
                                  << "DATA: good.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2;\nSEED: 3; BURN: 2000; ITERATIONS: 2000;\n";
    QTest::newRow("two levels") << "Ex6.2 - Random slope and cross-level interaction"
                                << "DATA: schools.dat;\nCLUSTERID: school;\nCENTER: groupmean = ses;\n"
                                   "MODEL: math ~ ses climate ses*climate | ses;\nSEED: 6202; BURN: 2000; ITERATIONS: 1000;\n";
    QTest::newRow("three levels, missing values") << "Ex6.4 - Three-level model"
                                                  << "DATA: diary.dat;\nMISSING: -99;\nCLUSTERID: clinic person;\n"
                                                     "MODEL: mood ~ sleep therapy;\nSEED: 6404; BURN: 1000; ITERATIONS: 500;\n"
                                                     "NIMPS: 2; SAVE: live-imps.dat;\n";
}

void TestEngineCli::iterationFilesGrowWhileChainsRun()
{
    // A viewer follows "live/burn<k>.csv" beside "live/labels.dat" while the chains run:
    // the files grow block by block, each state a prefix of the final file, and at the
    // end they take the final names and the live folder is gone. A second run into the
    // same folder does it again and leaves the same files.
    QFETCH(QString, example);
    QFETCH(QString, syntax);
    QTemporaryDir work;
    if (example.isEmpty()) {
        QVERIFY(QFile::copy(_data, work.filePath("good.dat")));
    } else {
        const QDir dir(QString(ZARVO_EXAMPLES_DIR) + "/" + example);
        // Only the data files are copied; the example's own syntax is replaced by the text of the
        // row, which names its data file without a folder.
        for (const QString& name : dir.entryList({"*.dat"}, QDir::Files))
            QVERIFY(QFile::copy(dir.filePath(name), work.filePath(name)));
    }
    const QString imp = work.filePath("live.imp");
    writeText(imp, syntax);
    const QString trace = work.filePath("t");
    const QString live = trace + "/live";

    QStringList finals;
    // The second pass starts with the first one's final files still in the folder, so it also
    // covers replacing earlier results.
    for (int pass = 0; pass < 2; ++pass) {
        QProcess engine;
        // Set up before the process starts, so that even a very early end is recorded.
        QSignalSpy finished(&engine, &QProcess::finished);
        // What the live folder held at each moment it had grown since the last look
        // (contents kept for the first few; each read, like the studio's, may meet a
        // half-written line).
        QList<qint64> sizes;
        QStringList contents;
        QString liveLabels;
        QTimer poll;
        poll.setInterval(5);
        // Fires while the test waits in the event loop below. The lambda writes to variables of
        // this pass by reference; the timer is declared after them and so is destroyed before
        // them.
        connect(&poll, &QTimer::timeout, this, [&] {
            const qint64 size = QFileInfo(live + "/burn1.csv").size();
            // A file that does not exist has size 0, which covers the time before the first block
            // and after the live folder has gone. An unchanged size is no news and is not counted.
            if (size <= 0 || (!sizes.isEmpty() && sizes.last() == size))
                return;
            const QString text = readText(live + "/burn1.csv");
            if (text.isEmpty())
                return; // handed over between the two looks
            sizes << size;
            // The size is noted on each growth, but the text only for the first four, which keeps
            // memory small in long runs.
            if (contents.size() < 4)
                contents << text;
            // Read until something is found and then left alone, so the comparison at the end is
            // made with the labels a viewer would have had during the run.
            if (liveLabels.isEmpty())
                liveLabels = readText(live + "/labels.dat");
        });
        poll.start();
        engine.start(ZARVO_EXECUTABLE, {imp, "--output", work.filePath("live.out"), "--traceplot", trace});
        // Waiting on the spy keeps the event loop turning, which the poll timer needs.
        // QProcess::waitForFinished() would block it, and no growth would be seen.
        QVERIFY(finished.wait(240000));
        poll.stop();
        QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
        QVERIFY2(engine.exitCode() == 0, engine.readAllStandardError().constData());

        const QString final = readText(trace + "/burn1.csv");
        // Three different sizes at least: a file written in one go at the end would show fewer.
        QVERIFY2(sizes.size() >= 3, qPrintable(QString::number(sizes.size())));
        // The first text seen must be shorter than the final one, which proves that it was
        // readable before the run was complete.
        QVERIFY(contents.first().size() < final.size());
        // Rows may only be appended. A live file that was rewritten or reordered on the way would
        // not be a prefix of the final one; a half-written last line still is.
        for (const QString& seen : contents)
            QVERIFY(final.startsWith(seen));
        QCOMPARE(liveLabels, readText(trace + "/labels.dat"));
        QVERIFY(!QFileInfo::exists(live));
        // The complete contents in name order, so neither a temporary nor the live folder may
        // remain beside the four final files.
        QCOMPARE(QDir(trace).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList({"burn1.csv", "burn2.csv", "estimates.csv", "labels.dat"}));
        finals << final + readText(trace + "/burn2.csv") + readText(work.filePath("live.out"));
    }
    // Joins both iteration files and the output of each pass, so a single differing character
    // between the two runs fails.
    QCOMPARE(finals[1], finals[0]);
}

// Needs no display: the tests run under a QCoreApplication, whose event loop also serves the poll
// timer and the child processes.
QTEST_GUILESS_MAIN(TestEngineCli)
#include "tst_enginecli.moc"

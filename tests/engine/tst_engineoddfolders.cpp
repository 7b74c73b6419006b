// Runs whose output files are named by the syntax (BYGROUP's merged imputations,
// RANDOMEFFECT's summary and plausible values, WEIGHT's design-based pooling script), in
// a folder whose name has blanks, quotes and letters beyond ASCII, with file names of
// the same kind written in quotes: every file is written under the name given, and the
// R script names its files as R string literals that R reads back (run by R when it
// and the survey packages are installed).

#include "engine_runner.h"

#include <QtTest>

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

const char* const kFolder = "it's \"quoted\"  (two blanks)/Ünïcødé ølder – ß";

} // namespace

class TestEngineOddFolders : public QObject
{
    Q_OBJECT

private slots:
    void filesAreWrittenUnderTheirNames_data();
    void filesAreWrittenUnderTheirNames();
};

void TestEngineOddFolders::filesAreWrittenUnderTheirNames_data()
{
    QTest::addColumn<QString>("example"); // its data file is copied
    QTest::addColumn<QString>("dataFile");
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QStringList>("files"); // written beside the syntax
    const QString common = "SEED: 5; BURN: 50; ITERATIONS: 200; NIMPS: 2;\nOUTFILE: \"r\xc3\xa9sultat 1.out\";\n";
    QTest::newRow("groups") << "Ex4.12 - Regression fitted by group" << "tracks.dat"
                            << "DATA: tracks.dat;\nMISSING: -99;\nBYGROUP: track;\nMODEL: achieve ~ motivate anxiety;\n"
                                   + common + "SAVE: long = \"imps \xc3\xbc.csv\"; header;\n"
                            << QStringList{"r\xc3\xa9sultat 1.out", "imps \xc3\xbc.csv", "imps \xc3\xbc.names"};
    QTest::newRow("random effects") << "Ex6.8 - Saved random effects of each school" << "schools.dat"
                                    << "DATA: schools.dat;\nMISSING: -99;\nCLUSTERID: school;\nMODEL: math ~ ses | ses;\n"
                                           "RANDOMEFFECT: 'effets \xc3\xa9t\xc3\xa9.csv';\n"
                                           + common + "SAVE: stacked = \"imps \xc3\xbc.dat\"; header;\n"
                                    << QStringList{"r\xc3\xa9sultat 1.out", "effets \xc3\xa9t\xc3\xa9.csv",
                                                   "imps \xc3\xbc.dat", "imps \xc3\xbc.names"};
    QTest::newRow("weights") << "Ex4.9 - Weighted survey imputation pooled in R" << "survey.dat"
                             << "DATA: survey.dat;\nMISSING: -99;\nMODEL: income ~ educ;\nWEIGHT: weight;\n" + common
                                    + "SAVE: separate = \"imp \xc3\xbc *.dat\"; header; rscript = \"pool \xc3\xbc.R\";\n"
                             << QStringList{"r\xc3\xa9sultat 1.out", "imp \xc3\xbc 1.dat", "imp \xc3\xbc 2.dat",
                                            "imp \xc3\xbc .names", "pool \xc3\xbc.R"};
}

void TestEngineOddFolders::filesAreWrittenUnderTheirNames()
{
    QFETCH(QString, example);
    QFETCH(QString, dataFile);
    QFETCH(QString, syntax);
    QFETCH(QStringList, files);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString dir = work.filePath(QString::fromUtf8(kFolder));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::copy(QString(ZARVO_EXAMPLES_DIR) + "/" + example + "/" + dataFile, dir + "/" + dataFile));
    writeText(dir + "/run.imp", syntax);
    const QString trace = dir + "/trace \xc3\xa5";
    const Run r = runZarvo({dir + "/run.imp", "--traceplot", trace}, work.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList expected = files;
    expected << dataFile << "run.imp";
    QStringList written = QDir(dir).entryList(QDir::Files);
    expected.sort();
    written.sort();
    QCOMPARE(written, expected); // nothing under a quoted or mangled name
    QVERIFY(QFile::exists(trace + "/labels.dat") && QFile::exists(trace + "/burn1.csv"));
    const QString out = readText(dir + "/" + files.first());
    QVERIFY2(out.contains("No warning messages.") || out.contains("WARNING MESSAGES:"), qPrintable(out.left(400)));

    if (QString(QTest::currentDataTag()) == "random effects") {
        QVERIFY(readText(dir + "/" + files[1]).startsWith("outcome,effect,level,identifier,cluster,mean,sd,median,"));
        QVERIFY(readText(dir + "/imps \xc3\xbc.names").contains("math.L2.Intercept\nmath.L2.ses\n"));
    }
    if (QString(QTest::currentDataTag()) != "weights")
        return;
    // The script names the imputations and the names file as R strings relative to its folder.
    const QString script = readText(dir + "/pool \xc3\xbc.R");
    QVERIFY2(script.contains("file.path(here, \"imp \xc3\xbc .names\")"), qPrintable(script.left(2000)));
    QVERIFY2(script.contains("\"imp \xc3\xbc *.dat\""), qPrintable(script.left(2000)));
    const QString rscript = QStandardPaths::findExecutable("Rscript");
    if (rscript.isEmpty()
        || QProcess::execute(rscript, {"-e", "quit(status = !(requireNamespace('survey', quietly = TRUE) && "
                                             "requireNamespace('mitools', quietly = TRUE)))"})
               != 0)
        QSKIP("Rscript with the survey and mitools packages is not installed");
    // From another folder and in the C locale: R hands the script its path with "~+~" for blanks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C");
    const Run pooled = fixtures::runProgram(rscript, {dir + "/pool \xc3\xbc.R"}, environment, work.path());
    QVERIFY2(pooled.exitCode == 0, qPrintable(pooled.out + pooled.err));
    QVERIFY2(pooled.out.contains("2 imputed data sets"), qPrintable(pooled.out));
}

QTEST_GUILESS_MAIN(TestEngineOddFolders)
#include "tst_engineoddfolders.moc"

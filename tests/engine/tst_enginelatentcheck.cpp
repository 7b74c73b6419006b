// A latent-variable model's posterior predictive check and its plausible values: the
// check's p-value is near 0.5 for a model that generated the data and near 0 for one
// factor fitted to two-factor data, continuous and ordinal items alike; the drawn factor
// scores are saved with the imputations, their columns named as plausible values in the
// names file, the header and the R pooling script.

#include "engine_runner.h"

#include <QtTest>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// Two correlated factors g1 and g2 (data columns the model never uses), three items
// each; with `ordinal` the items are cut into categories. Two items lose answers.
QString twoFactorPopulation(bool ordinal)
{
    // A residual variance of 1 puts the cut items on the probit scale. The continuous items use
    // 0.5, which ties them more closely to their factor.
    const QString var = ordinal ? "1" : "0.5";
    QString s = "SIMULATE:\n  n = 400;\n  g1 = normal(0, 1);\n  g2 = 0.3*g1 + normal(0, 0.91);\n";
    const char* loadings[] = {"1.0", "0.8", "1.2"};
    // The three loadings repeat for the second factor: j = 4 gives "y5 = 0.8*g2 + normal(0, 0.5);"
    // for continuous items.
    for (int j = 0; j < 6; ++j)
        s += QString("  y%1 = %2*g%3 + normal(0, %4);\n").arg(j + 1).arg(loadings[j % 3]).arg(j < 3 ? 1 : 2).arg(var);
    // The items differ in their number of categories on purpose of coverage: y1, y2, y4 and y6
    // have four, y3 has three and y5 has two.
    if (ordinal)
        s += "  cut y1 at -1 0 1; cut y2 at -1 0 1; cut y3 at -0.5 0.5; cut y4 at -1 0 1; cut y5 at 0; cut y6 at -1 0 1;\n";
    // The missingness of y2 depends on y1, which is itself complete; that of y5 depends on
    // nothing.
    s += "  missing y2 = 0.2 probit(0.5*y1);\n  missing y5 = 0.2 mcar;\n";
    if (ordinal)
        s += "ORDINAL: y1 y2 y3 y4 y5 y6;\n";
    return s;
}

double pValue(const QString& out)
{
    // -1 stands for "not found" and lies outside the range of a p-value, so callers must exclude
    // it when they test for a small one.
    const QRegularExpressionMatch m = QRegularExpression("Posterior predictive p-value\\s+([0-9.]+)\n").match(out);
    return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
}

} // namespace

// The tests share the temporary directory but no files: each command file has its own name, and so
// do the data it simulates or reads.
class TestEngineLatentCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void predictiveCheckTellsFitFromMisfit_data();
    void predictiveCheckTellsFitFromMisfit();
    void plausibleValuesAreSavedAndNamed();
    void aDataVariableNamedLikePlausibleValuesIsAnError();
    void simulateLeavesLatentVariablesOutOfTheData();
    void simulateLatentErrorsNameTheLine_data();
    void simulateLatentErrorsNameTheLine();

private:
    QTemporaryDir _dir;
};

void TestEngineLatentCheck::initTestCase()
{
    QVERIFY(_dir.isValid());
}

void TestEngineLatentCheck::predictiveCheckTellsFitFromMisfit_data()
{
    QTest::addColumn<bool>("ordinal");
    QTest::addColumn<QString>("factors");
    QTest::addColumn<bool>("fits");
    // Both models are fitted to the same two-factor population, so only the one with six items on
    // a single factor is wrong.
    const QString two = "FACTORS: f = y1 y2 y3; g = y4 y5 y6;\n", one = "FACTOR: f = y1 y2 y3 y4 y5 y6;\n";
    QTest::newRow("continuous, two factors") << false << two << true;
    QTest::newRow("continuous, one factor for two") << false << one << false;
    QTest::newRow("ordinal, two factors") << true << two << true;
    QTest::newRow("ordinal, one factor for two") << true << one << false;
}

void TestEngineLatentCheck::predictiveCheckTellsFitFromMisfit()
{
    QFETCH(bool, ordinal);
    QFETCH(QString, factors);
    QFETCH(bool, fits);
    // The row's tag becomes a file name by dropping everything but lowercase letters: "ordinal,
    // two factors" gives "ordinaltwofactors". Tags that differ only in other characters would
    // share their files.
    const QString name = QString(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]"), "");
    const QString imp = _dir.filePath(name + ".imp");
    // SIMULATE generates the data that the rest of the same file analyses, so no data file is
    // written by the test.
    writeText(imp, twoFactorPopulation(ordinal) + "DATA: " + name + ".dat;\n" + factors
                       + "SEED: 2;\nBURN: 500;\nITERATIONS: 1000;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath(name + ".out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath(name + ".out"));
    // Defined and referenced where it is reported.
    QVERIFY(out.contains("Posterior Predictive Check of the Measurement Model\n"));
    QVERIFY(out.contains("Gelman, Meng & Stern\n  (1996, Statistica Sinica 6, 733-807)"));
    QVERIFY(out.contains("Items (the observed variables regressed on a latent variable): y1 y2 y3 y4 y5 y6\n"));
    QVERIFY(out.contains(QRegularExpression("Iterations compared \\(all chains\\)\\s+200\n")));
    // Six items have 6 means and 6 * 7 / 2 = 21 distinct variances and covariances, 27 in all.
    QVERIFY(out.contains(QRegularExpression("Means, variances and covariances compared\\s+27\n")));
    const double p = pValue(out);
    // The lower bound of 0 in the misfit case rejects the -1 of a missing p-value, which would
    // otherwise count as below 0.05.
    QVERIFY2(fits ? p > 0.15 && p < 0.85 : p >= 0.0 && p < 0.05, qPrintable(QString::number(p)));
}

void TestEngineLatentCheck::plausibleValuesAreSavedAndNamed()
{
    const QString imp = _dir.filePath("pv.imp");
    writeText(imp, twoFactorPopulation(false) + "DATA: pv.dat;\nFACTORS: f = y1 y2 y3; g = y4 y5 y6;\n"
                                               "SEED: 3;\nBURN: 200;\nITERATIONS: 300;\nNIMPS: 3;\n"
                                               "SAVE: long = pv.csv; header; csv; rscript = pool.R;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("pv.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList names = readText(_dir.filePath("pv.names")).split('\n', Qt::SkipEmptyParts);
    // g1 and g2 appear because this population does not declare them latent, so they are ordinary
    // data columns. The plausible values come last, in the order the factors are defined, and the
    // column numbers used below depend on this list.
    QCOMPARE(names, QStringList({"imp", "case", "g1", "g2", "y1", "y2", "y3", "y4", "y5", "y6", "f.pv", "g.pv"}));
    const QStringList lines = readText(_dir.filePath("pv.csv")).split('\n', Qt::SkipEmptyParts);
    // One header line, then four blocks of 400 rows: the data as read and the three imputations.
    QCOMPARE(lines.size(), 1 + 4 * 400);
    QCOMPARE(lines.front(), names.join(','));
    // The data as read (imputation 0) has none; each imputation holds that iteration's
    // draws, which differ between imputations and follow the first items' values.
    QVERIFY(lines[1].endsWith(",NA,NA"));
    std::vector<double> f1, f2, y1;
    for (int i = 0; i < 400; ++i) {
        // After the header, rows 401-800 belong to imputation 1 and rows 801-1200 to imputation 2,
        // so the two lines are the same case in two imputations.
        const QStringList first = lines[1 + 400 + i].split(','), second = lines[1 + 800 + i].split(',');
        bool ok1 = false, ok2 = false;
        // Counting from 0, column 10 is f.pv and column 4 is y1. A value that is not a number,
        // such as NA, clears the flag and fails the check.
        f1.push_back(first[10].toDouble(&ok1));
        f2.push_back(second[10].toDouble(&ok2));
        QVERIFY(ok1 && ok2);
        y1.push_back(first[4].toDouble());
    }
    QVERIFY(f1 != f2);
    double sy = 0.0, sf = 0.0, syy = 0.0, sff = 0.0, syf = 0.0;
    for (int i = 0; i < 400; ++i) {
        sy += y1[i];
        sf += f1[i];
        syy += y1[i] * y1[i];
        sff += f1[i] * f1[i];
        syf += y1[i] * f1[i];
    }
    // The Pearson correlation from the accumulated sums. In the population y1 has variance 1 + 0.5
    // and correlates 1 / sqrt(1.5), about 0.82, with its factor, so the limit of 0.5 leaves a wide
    // margin for sampling.
    const double n = 400.0, corr = (syf - sy * sf / n) / std::sqrt((syy - sy * sy / n) * (sff - sf * sf / n));
    QVERIFY2(corr > 0.5, qPrintable(QString::number(corr)));
    const QString out = readText(_dir.filePath("pv.out"));
    QVERIFY(out.contains(" y6 f.pv g.pv\n"));
    // The pooling script regresses the items on the plausible values' columns.
    const QString script = readText(_dir.filePath("pool.R"));
    // A bare `f` would refer to a column that the saved file does not have, so the script must not
    // use it as a predictor.
    QVERIFY2(script.contains("`y2` ~ `f.pv`") && !script.contains("~ `f`"), qPrintable(script));
}

void TestEngineLatentCheck::aDataVariableNamedLikePlausibleValuesIsAnError()
{
    QString rows = "y1 y2 y3 f.pv\n";
    // The rows only need to be valid numbers that vary; i = 4, for instance, gives "4 5 4 4". The
    // fourth column is the one whose name matters.
    for (int i = 0; i < 30; ++i)
        rows += QString("%1 %2 %3 %4\n").arg(i % 5).arg((i * 3) % 7).arg((i * 2) % 5 + i % 3).arg(i);
    writeText(_dir.filePath("clash.dat"), rows);
    const QString imp = _dir.filePath("clash.imp");
    writeText(imp, "DATA: clash.dat;\nFACTOR: f = y1 y2 y3;\nSEED: 1;\nBURN: 20;\nITERATIONS: 20;\nNIMPS: 2;\n"
                   "SAVE: clash_imps.dat;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("clash.out")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("clash.imp:7: SAVE: the variable \"f.pv\" has the name of the column of plausible values "
                            "of the latent variable \"f\""),
             qPrintable(r.err));
    // The refusal must leave no imputation file behind.
    QVERIFY(!QFileInfo::exists(_dir.filePath("clash_imps.dat")));
}

void TestEngineLatentCheck::simulateLeavesLatentVariablesOutOfTheData()
{
    // f drives the items and the missingness of u2, yet is never in the data; the model
    // measures it and recovers the loadings it was generated with.
    const QString imp = _dir.filePath("simlatent.imp");
    // The factor may be called f again in FACTOR because `latent f` keeps the simulated f out of
    // the data; the name of a data column would be refused. The unit residual variances make 1,
    // 0.6 and 1.4 the probit loadings to recover.
    writeText(imp, "SIMULATE:\n  n = 600;\n  f = normal(0, 1);\n  u1 = 1*f + normal(0, 1);\n  u2 = 0.6*f + normal(0, 1);\n"
                   "  u3 = 1.4*f + normal(0, 1);\n  cut u1 at -0.5 0.5; cut u2 at 0; cut u3 at -1 0 1;\n  latent f;\n"
                   "  missing u2 = 0.2 probit(0.8*f);\nDATA: simlatent.dat;\nORDINAL: u1 u2 u3;\nFACTOR: f = u1 u2 u3;\n"
                   "SEED: 4;\nBURN: 500;\nITERATIONS: 1500;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("simlatent.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList data = readText(_dir.filePath("simlatent.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(data.size(), 601);
    QCOMPARE(data.front(), QString("u1 u2 u3"));
    const QString out = readText(_dir.filePath("simlatent.out"));
    QVERIFY(out.contains("    f = 0 + e, var(e) = 1 (latent: not in the data)\n"));
    // The intercept follows from the requested missing rate, so the pattern accepts any number
    // there and fixes only the slope 0.8 on f.
    QVERIFY(out.contains(QRegularExpression("u2: MAR, P\\(missing\\) = Phi\\([-0-9.]+ \\+ 0.8\\*f\\)")));
    const double truth[] = {1.0, 0.6, 1.4};
    for (int j = 0; j < 3; ++j) {
        // From the item's heading this skips as few lines as possible to a "Coefficients:" line
        // directly followed by the row of f, so f must be the first coefficient listed.
        const QRegularExpressionMatch m =
            QRegularExpression(QString("Outcome Variable:  u%1\n(?:.*\n)*?Coefficients:\n  f\\s+(-?[0-9.]+)\\s+([0-9.]+)").arg(j + 1))
                .match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        const double median = m.captured(1).toDouble(), sd = m.captured(2).toDouble();
        QVERIFY2(std::fabs(median - truth[j]) < 4.0 * sd, qPrintable(QString("u%1: %2 (sd %3)").arg(j + 1).arg(median).arg(sd)));
    }
}

void TestEngineLatentCheck::simulateLatentErrorsNameTheLine_data()
{
    QTest::addColumn<QString>("statements");
    QTest::addColumn<QString>("error");
    QTest::newRow("no equation") << "  x = normal(0, 1);\n  latent g;\n" << "x.imp:4: SIMULATE: the latent variable \"g\" has no equation.";
    QTest::newRow("declared twice") << "  x = normal(0, 1);\n  latent x;\n  latent x;\n" << "x.imp:5: SIMULATE: \"x\" is declared latent twice.";
    QTest::newRow("missing values") << "  x = normal(0, 1);\n  latent x;\n  missing x = 0.2 mcar;\n"
                                    << "x.imp:5: SIMULATE: \"x\" is latent, never observed; it cannot have missing values.";
    QTest::newRow("no names") << "  x = normal(0, 1);\n  latent;\n" << "x.imp:4: SIMULATE: name the latent variables";
}

void TestEngineLatentCheck::simulateLatentErrorsNameTheLine()
{
    QFETCH(QString, statements);
    QFETCH(QString, error);
    const QString imp = _dir.filePath("x.imp");
    // The file has no DATA statement and no model, so the error has to come from SIMULATE itself.
    writeText(imp, "SIMULATE:\n  n = 50;\n" + statements);
    const Run r = runZarvo({imp});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestEngineLatentCheck)
#include "tst_enginelatentcheck.moc"

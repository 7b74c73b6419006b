// WEIGHT: the sampling weight enters every equation of the imputation model, is saved with
// the imputations, turns the pooling script design-based, and the output says why the
// engine's own estimates are not; bad weights are errors naming the data line and field.

#include "engine_runner.h"
#include "base/rng.h"

#include <QtTest>

#include <QTemporaryDir>

#include <cmath>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// y = 1 + 0.5 x1 + 0.5 x2 + e; x1 = 0.8 w + noise, so the weight predicts the
// incomplete x1 (missing in every fifth row); w is 1 or 3.
QString dataText(std::uint64_t seed, int n)
{
    zarvo::Rng rng(seed);
    QString text = "y x1 x2 w\n";
    for (int i = 0; i < n; ++i) {
        const double w = i % 2 ? 1.0 : 3.0;
        const double x1 = 0.8 * w + rng.normal(), x2 = rng.normal();
        const double y = 1.0 + 0.5 * x1 + 0.5 * x2 + rng.normal();
        text += QString("%1 %2 %3 %4\n")
                    .arg(y, 0, 'g', 12)
                    .arg(i % 5 == 2 ? QString("-99") : QString::number(x1, 'g', 12))
                    .arg(x2, 0, 'g', 12)
                    .arg(w);
    }
    return text;
}

} // namespace

class TestEngineWeights : public QObject
{
    Q_OBJECT

private slots:
    void weightConditionsTheImputations();
    void errors_data();
    void errors();
};

void TestEngineWeights::weightConditionsTheImputations()
{
    // The automatic model of x1 has the weight as a predictor and recovers its slope
    // (0.8), given x2 and y; the saved imputations hold the weight; the R script is the design-based
    // one; the output's warning says why the model's intervals are not design-based.
    QTemporaryDir work;
    writeText(work.filePath("d.dat"), dataText(49, 800));
    writeText(work.filePath("m.imp"), "DATA: d.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2;\nWEIGHTS: w;\n"
                                      "SEED: 9; BURN: 300; ITERATIONS: 1000;\n"
                                      "NIMPS: 2; SAVE: imps.dat; header; rscript = pool.R;\n");
    const Run r = runZarvo({work.filePath("m.imp"), "--output", work.filePath("m.out"), "--traceplot", work.filePath("t")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString labels = readText(work.filePath("t/labels.dat"));
    QVERIFY2(labels.contains("\"x1\" \"Beta\" \"w\""), qPrintable(labels));
    // The outcome's equation conditions on it too: the imputations of x1 come from p(x1 | y, x2, w).
    QVERIFY(labels.contains("\"y\" \"Beta\" \"w\""));
    // The slope of w in x1's model, from the estimates file (median is the second field).
    const QStringList lines = labels.split('\n', Qt::SkipEmptyParts);
    int column = 0;
    for (int k = 1; k < lines.size(); ++k)
        if (lines[k].startsWith("\"x1\" \"Beta\" \"w\""))
            column = k;
    const QStringList estimates = readText(work.filePath("t/estimates.csv")).split('\n', Qt::SkipEmptyParts);
    QVERIFY(column > 0 && column < estimates.size());
    const double slope = estimates[column].split(',').value(1).toDouble();
    QVERIFY2(std::abs(slope - 0.8) < 0.1, qPrintable(estimates[column]));

    const QStringList saved = readText(work.filePath("imps.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(saved.first(), QString("imp y x1 x2 w"));
    QCOMPARE(saved.size(), 1 + 2 * 800);
    QVERIFY(saved[1].endsWith(" 3") && saved[2].endsWith(" 1"));

    const QString script = readText(work.filePath("pool.R"));
    QVERIFY(script.contains("library(survey)") && script.contains("library(mitools)"));
    QVERIFY(script.contains("weight <- \"w\"") && script.contains("svyglm(e$formula") && script.contains("MIcombine(fits)"));
    QVERIFY(!script.contains("library(mice)"));
    // The analysis as written; the automatic model of x1 keeps the weight.
    QVERIFY2(script.contains("formula = `y` ~ `x1` + `x2`,"), qPrintable(script));
    QVERIFY(script.contains("formula = `x1` ~ `x2` + `w`,"));
    QVERIFY(script.contains("read_set(\"imps.dat\")")); // the data sets read as the model-based script does

    const QString out = readText(work.filePath("m.out"));
    QVERIFY(out.contains("WARNING: WEIGHT: the estimates above are model-based and not weighted"));
    QVERIFY(out.contains("not design-based"));
}

void TestEngineWeights::errors_data()
{
    QTest::addColumn<QString>("data"); // replaces the fifth data line (the fourth row)
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("message");
    const QString plain = "DATA: d.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2;\n";
    QTest::newRow("negative weight") << "1 2 3 -0.5" << plain + "WEIGHT: w;\n"
                                     << "d.dat:5: field 4 (w) holds -0.5, but WEIGHT (line 4 of";
    QTest::newRow("missing weight") << "1 2 3 -99" << plain + "WEIGHT: w;\n" << "d.dat:5: field 4 (w) is missing";
    QTest::newRow("not a variable") << QString() << plain + "WEIGHT: v;\n"
                                    << "m.imp:4: WEIGHT: \"v\" is not a variable of the data.";
    QTest::newRow("two variables") << QString() << plain + "WEIGHT: w x2;\n" << "m.imp:4: WEIGHT takes one value";
    QTest::newRow("the weight modelled") << QString() << "DATA: d.dat;\nMISSING: -99;\nMODEL: w ~ x2;\nWEIGHT: w;\n"
                                         << "m.imp:3: MODEL: \"w\" is the sampling weight (WEIGHT, line 4)";
    QTest::newRow("with clusters") << QString() << plain + "CLUSTERID: x2;\nWEIGHT: w;\n"
                                   << "m.imp:5: WEIGHT: sampling weights are not supported with CLUSTERID";
}

void TestEngineWeights::errors()
{
    QFETCH(QString, data);
    QFETCH(QString, syntax);
    QFETCH(QString, message);
    QTemporaryDir work;
    QStringList lines = dataText(50, 40).split('\n');
    if (!data.isEmpty())
        lines[4] = data;
    writeText(work.filePath("d.dat"), lines.join('\n'));
    writeText(work.filePath("m.imp"), syntax + "SEED: 1; BURN: 20; ITERATIONS: 20;\n");
    const Run r = runZarvo({work.filePath("m.imp")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

QTEST_GUILESS_MAIN(TestEngineWeights)
#include "tst_engineweights.moc"

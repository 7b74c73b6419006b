// Latent variables (LATENT, FACTOR, PHANTOM): a measurement model with missing items is
// recovered, its parameters are labelled for the studio's titles, categorical items
// take their factor's scale from its unit residual variance, and bad models are errors
// naming the file, the line and the field.

#include "engine_runner.h"
#include "base/rng.h"

#include <QtTest>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// Two factors (variances 1 and 0.8, covariance 0.4), three items each with loadings
// 1, 0.8, 1.2 and 1, 0.7, 0.9; the second and third items of each are missing in about
// a fifth of the rows, more often where the first item is high (missing at random).
// `cut` writes items 1-3 as three categories of their latent responses.
QString factorData(std::uint64_t seed, int n, bool cut)
{
    // A fixed seed makes the data reproducible, so a recovery either passes or fails the same way
    // on each run. The number and order of draws matter too: inserting one shifts the values that
    // follow and changes the data set.
    zarvo::Rng rng(seed);
    const double lambda[6] = {1.0, 0.8, 1.2, 1.0, 0.7, 0.9}, nu[6] = {2.0, 1.0, 0.5, 0.0, 1.5, -1.0},
                 theta[6] = {0.5, 0.6, 0.4, 0.5, 0.3, 0.6};
    QString text;
    for (int i = 0; i < n; ++i) {
        // The second factor is built from the first: its variance is 0.4 * 0.4 + 0.64 = 0.8 and
        // its covariance with f1 is 0.4 * 1 = 0.4. These are the truths the factor test looks for.
        const double f1 = rng.normal(), f2 = 0.4 * f1 + std::sqrt(0.64) * rng.normal();
        // With `cut`, the first three items get intercept 0 and residual variance 1, the probit
        // scale, so lambda holds their probit loadings directly. Items 4-6 are generated by the
        // same formula in both modes.
        double y[6];
        for (int j = 0; j < 6; ++j)
            y[j] = (cut && j < 3 ? 0.0 : nu[j]) + lambda[j] * (j < 3 ? f1 : f2) + std::sqrt(cut && j < 3 ? 1.0 : theta[j]) * rng.normal();
        QStringList fields;
        for (int j = 0; j < 6; ++j) {
            // The driver is the first item of the same factor, and j % 3 != 0 keeps that item
            // itself from being missing. Subtracting its mean (2 for uncut y1, otherwise 0) gives
            // a probability of 1 / (1 + exp(1.6)), about 0.17, at the mean and about 0.31 one unit
            // above it. The uniform is drawn only for items that can be missing.
            const double driver = j < 3 ? y[0] : y[3];
            const bool missing = j % 3 != 0 && rng.uniform() < 1.0 / (1.0 + std::exp(1.6 - 0.8 * (driver - (j < 3 && !cut ? 2.0 : 0.0))));
            if (missing)
                fields << "-99";
            else if (cut && j < 3)
                fields << QString::number(y[j] < -0.5 ? 0 : y[j] < 0.6 ? 1 : 2);
            else
                fields << QString::number(y[j], 'g', 12);
        }
        text += fields.join(' ') + "\n";
    }
    return text;
}

// Median and posterior SD of the row `label` of the block that starts with `heading`.
bool estimate(const QString& out, const QString& heading, const QString& label, double& median, double& sd)
{
    // The newline after the heading makes it match to the end of its line, so a heading ending in
    // "y1" cannot match one ending in "y10". On either failure the function returns false and
    // leaves median and sd as the caller set them.
    const qsizetype at = out.indexOf(heading + "\n");
    if (at < 0)
        return false;
    // The label is escaped because callers pass "f*g", "Residual Var." and "L2 Intercept (i)",
    // whose characters have meanings in a pattern. Numbers must follow the label directly, so "f2"
    // does not pick up the row "f2 with f1". Only the median may carry a minus sign.
    const QRegularExpression re("^  " + QRegularExpression::escape(label) + "\\s+(-?[0-9.]+)\\s+([0-9.]+)",
                                QRegularExpression::MultilineOption);
    // The search starts at the heading and takes the first row that fits, which is how the heading
    // chooses among rows with the same label in different blocks.
    const QRegularExpressionMatch m = re.match(out, at);
    if (!m.hasMatch())
        return false;
    median = m.captured(1).toDouble();
    sd = m.captured(2).toDouble();
    return true;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, after initTestCase. The tests
// share only the temporary directory; each writes its own command file there, and those that need
// other data than the two common files write that as well.
class TestEngineLatent : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. If a check in it fails, Qt Test skips the tests, which would
    // otherwise look for data files that were never written.
    void initTestCase();
    void factorModelWithMissingItemsIsRecovered();
    void latentMediatorIsRecovered();
    void latentInteractionIsRecovered();
    void ordinalItemsSetTheScaleByTheFactorVariance();
    void factorWithItemRandomInterceptsIsRecovered();
    // Qt Test pairs this slot with the test of the same name through the "_data" suffix and runs
    // that test once for each row; it is not a test itself.
    void errorsNameFileLineAndField_data();
    void errorsNameFileLineAndField();

private:
    // Removed with its contents when the test object is destroyed, so the outputs of a failed run
    // do not remain for inspection unless autoRemove is switched off.
    QTemporaryDir _dir;
};

void TestEngineLatent::initTestCase()
{
    QVERIFY(_dir.isValid());
    // The command files name their data without a directory, so the data are written beside them.
    // items.dat serves both the factor model and the error cases; ordinal.dat has its own seed and
    // is used by the ordinal test.
    writeText(_dir.filePath("items.dat"), factorData(3401, 800, false));
    writeText(_dir.filePath("ordinal.dat"), factorData(3402, 800, true));
}

void TestEngineLatent::factorModelWithMissingItemsIsRecovered()
{
    const QString imp = _dir.filePath("cfa.imp");
    // There is no MODEL statement: the factor definitions alone must produce the regressions of
    // the items, whose blocks are read below. The second factor continues the FACTORS statement on
    // a new line without repeating the keyword.
    writeText(imp, "DATA: items.dat;\nVARIABLES: y1 y2 y3 y4 y5 y6;\nMISSING: -99;\n"
                   "FACTORS: f1 = y1 y2 y3;\n  f2 = y4 y5 y6;\nSEED: 7;\nBURN: 300;\nITERATIONS: 1000;\n");
    const QString trace = _dir.filePath("cfa");
    const Run r = runZarvo({imp, "--output", _dir.filePath("cfa.out"), "--traceplot", trace});
    // The engine's error text becomes the failure message, so a refused command file explains
    // itself in the test log.
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath("cfa.out"));
    // The heading is needed besides the label because the same label occurs in several blocks:
    // "f1" is a loading under y2 and a variance under the latent variables' heading.
    struct Expected
    {
        const char* heading;
        const char* label;
        double truth;
    };
    // Loadings, a residual variance, the factors' variances and covariance (the truth
    // within four posterior SDs; the marker loadings are fixed at 1).
    const Expected expected[] = {{"Outcome Variable:  y2", "f1", 0.8},       {"Outcome Variable:  y3", "f1", 1.2},
                                 {"Outcome Variable:  y5", "f2", 0.7},       {"Outcome Variable:  y6", "f2", 0.9},
                                 {"Outcome Variable:  y3", "Residual Var.", 0.4},
                                 {"Variances and Covariances of the Latent Variables", "f1", 1.0},
                                 {"Variances and Covariances of the Latent Variables", "f2 with f1", 0.4},
                                 {"Variances and Covariances of the Latent Variables", "f2", 0.8}};
    for (const Expected& e : expected) {
        double median = 0.0, sd = 0.0;
        QVERIFY2(estimate(out, e.heading, e.label, median, sd), qPrintable(QString(e.heading) + " " + e.label));
        // A fixed parameter is printed with SD 0, so sd > 0 also requires that the parameter was
        // estimated. With a truth of 0.8 and an SD of 0.04, for example, medians between 0.64 and
        // 0.96 pass.
        QVERIFY2(sd > 0.0 && std::fabs(median - e.truth) < 4.0 * sd,
                 qPrintable(QString("%1 %2: %3 (sd %4), truth %5").arg(e.heading, e.label).arg(median).arg(sd).arg(e.truth)));
    }
    // sd starts at 1 so that the comparison with 0 below can only succeed on a value read from the
    // output.
    double median = 0.0, sd = 1.0;
    QVERIFY(estimate(out, "Outcome Variable:  y1", "f1", median, sd));
    QCOMPARE(median, 1.0);
    QCOMPARE(sd, 0.0);
    QVERIFY(out.contains("first continuous indicator is fixed at 1"));
    // The "(1)" marks the item whose loading is fixed, and the newline at the end requires that y3
    // is the last item listed for f1.
    QVERIFY(out.contains("    f1               y1 (1) y2 y3\n"));
    // Loadings are regressions of the items on the factor ("Y2 regressed on F1" in the
    // studio); the factors' moments have labels of their own.
    const QString labels = readText(trace + "/labels.dat");
    // A factor's variance is labelled as the covariance of the factor with itself, hence "f2"
    // twice. The space after the closing quote of each label requires another field to follow it
    // on the line.
    QVERIFY2(labels.contains("\"y2\" \"Beta\" \"f1\" ") && labels.contains("\"f2\" \"Covariance\" \"f1\" ")
                 && labels.contains("\"f2\" \"Covariance\" \"f2\" "),
             qPrintable(labels));
}

void TestEngineLatent::latentMediatorIsRecovered()
{
    // x -> m (latent, three items) -> y; a = 0.6, b = 0.5, c' = 0.3.
    zarvo::Rng rng(3403);
    QString text;
    for (int i = 0; i < 700; ++i) {
        // m is generated from x before y uses it, so x reaches y directly (0.3) and through m (0.6
        // * 0.5 = 0.3). Both residuals have variance 1.
        const double x = rng.normal(), m = 0.6 * x + rng.normal(), y = 0.3 * x + 0.5 * m + rng.normal();
        // The columns follow VARIABLES: x y m1 m2 m3. m itself is not written; m1 has loading 1
        // and intercept 1. m2 is missing in one row of five by position, 140 of 700, whatever its
        // value, and -99.0 is formatted as "-99", the code given to MISSING.
        text += QString("%1 %2 %3 %4 %5\n").arg(x).arg(y).arg(1.0 + m + 0.6 * rng.normal())
                    .arg(i % 5 == 1 ? -99.0 : 0.8 * m + 0.6 * rng.normal()).arg(0.9 * m + 0.6 * rng.normal());
    }
    writeText(_dir.filePath("med.dat"), text);
    const QString imp = _dir.filePath("med.imp");
    // Here the measurement equations are written out in MODEL and LATENT only declares m, the
    // alternative to a FACTOR definition. The labels (a) and (b) name the two coefficients so that
    // PARAMETERS can multiply them.
    writeText(imp, "DATA: med.dat;\nVARIABLES: x y m1 m2 m3;\nMISSING: -99;\nLATENT: m;\n"
                   "MODEL: m1 ~ m; m2 ~ m; m3 ~ m;\n  m ~ x (a);\n  y ~ m (b) x;\nPARAMETERS: ind = a*b;\n"
                   "SEED: 8;\nBURN: 300;\nITERATIONS: 1000;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("med.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath("med.out"));
    double median = 0.0, sd = 0.0;
    // A latent variable that is itself regressed on something is reported under "Missing
    // predictor:", not under "Outcome Variable:", so the path from x to m is looked up there.
    for (const auto& [heading, label, truth] : {std::make_tuple("Outcome Variable:  y", "m", 0.5),
                                                std::make_tuple("Outcome Variable:  y", "x", 0.3),
                                                std::make_tuple("Missing predictor:  m", "x", 0.6)}) {
        QVERIFY2(estimate(out, heading, label, median, sd), qPrintable(out));
        QVERIFY2(sd > 0.0 && std::fabs(median - truth) < 4.0 * sd, qPrintable(QString("%1 %2: %3 (%4)").arg(heading, label).arg(median).arg(sd)));
    }
    // The items have intercepts of their own, so the location of m must be fixed for them to be
    // identified. An SD of 0 shows that this intercept was not sampled.
    QVERIFY(estimate(out, "Missing predictor:  m", "Intercept", median, sd));
    QCOMPARE(sd, 0.0); // its mean is 0
}

void TestEngineLatent::latentInteractionIsRecovered()
{
    // y = 0.3 f + 0.3 g + 0.4 f*g + e (sd 0.7); f and g correlated 0.3, three items each,
    // one item of each 20% missing: the product of the drawn latent values.
    zarvo::Rng rng(3404);
    QString text;
    for (int i = 0; i < 800; ++i) {
        // 0.3 * 0.3 + 0.91 = 1, so g has variance 1 like f and its covariance with f, 0.3, is also
        // their correlation.
        const double f = rng.normal(), g = 0.3 * f + std::sqrt(0.91) * rng.normal();
        const double y = 0.3 * f + 0.3 * g + 0.4 * f * g + 0.7 * rng.normal();
        QStringList fields{QString::number(y, 'g', 12)};
        const double loadings[6] = {1.0, 0.8, 1.1, 1.0, 0.9, 0.7};
        for (int j = 0; j < 6; ++j) {
            const double item = loadings[j] * (j < 3 ? f : g) + 0.6 * rng.normal();
            // Only a2 (j = 1) and b3 (j = 5) lose values, independently of anything else in the
            // row. The first item of each factor stays complete. The item is computed before this
            // choice, so its normal draw is used up even when -99 is written.
            fields << ((j == 1 || j == 5) && rng.uniform() < 0.2 ? QString("-99") : QString::number(item, 'g', 12));
        }
        text += fields.join(' ') + "\n";
    }
    writeText(_dir.filePath("int.dat"), text);
    const QString imp = _dir.filePath("int.imp");
    writeText(imp, "DATA: int.dat;\nVARIABLES: y a1 a2 a3 b1 b2 b3;\nMISSING: -99;\nFACTORS: f = a1 a2 a3; g = b1 b2 b3;\n"
                   "MODEL: y ~ f g f*g;\nSEED: 10;\nBURN: 300;\nITERATIONS: 1000;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("int.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath("int.out"));
    // The residual variance is 0.7 * 0.7 = 0.49. "f*g" is both the term in MODEL and the label of
    // its row.
    for (const auto& [label, truth] : {std::make_pair("f", 0.3), std::make_pair("g", 0.3), std::make_pair("f*g", 0.4),
                                       std::make_pair("Residual Var.", 0.49)}) {
        double median = 0.0, sd = 0.0;
        QVERIFY2(estimate(out, "Outcome Variable:  y", label, median, sd), qPrintable(out));
        QVERIFY2(sd > 0.0 && std::fabs(median - truth) < 4.0 * sd, qPrintable(QString("%1: %2 (%3)").arg(label).arg(median).arg(sd)));
    }
}

void TestEngineLatent::ordinalItemsSetTheScaleByTheFactorVariance()
{
    // Items 1-3 are ordinal with probit loadings 1, 0.8, 1.2 on a factor of variance 1;
    // with no continuous item the factor's (residual) variance is fixed at 1.
    const QString imp = _dir.filePath("ord.imp");
    // y4 to y6 are in the file but in no equation. ORDINAL comes with no continuous indicator for
    // f, which is the condition for the unit variance checked below.
    writeText(imp, "DATA: ordinal.dat;\nVARIABLES: u1 u2 u3 y4 y5 y6;\nMISSING: -99;\nORDINAL: u1 u2 u3;\n"
                   "FACTOR: f = u1 u2 u3;\nSEED: 9;\nBURN: 500;\nITERATIONS: 1500;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("ord.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath("ord.out"));
    // The absence of "(1)" after u1 matters as much as the variance: the scale comes from the
    // factor, so no loading is fixed.
    QVERIFY(out.contains("    f                u1 u2 u3; residual variance 1\n"));
    // The first loading is tested like the others, with sd > 0, because here it is estimated; in
    // the continuous model it is fixed at 1 and has SD 0.
    const double truths[] = {1.0, 0.8, 1.2};
    for (int j = 0; j < 3; ++j) {
        double median = 0.0, sd = 0.0;
        QVERIFY(estimate(out, QString("Outcome Variable:  u%1").arg(j + 1), "f", median, sd));
        // The scale moves of the items and the factor let the probit loadings mix as
        // the continuous ones do: the tolerance of the other recoveries.
        QVERIFY2(sd > 0.0 && std::fabs(median - truths[j]) < 4.0 * sd,
                 qPrintable(QString("u%1: %2 (%3)").arg(j + 1).arg(median).arg(sd)));
        // Only the presence of a threshold row is required; its value is not compared with a
        // truth.
        QVERIFY(estimate(out, QString("Outcome Variable:  u%1").arg(j + 1), "Th 1", median, sd));
    }
}

void TestEngineLatent::factorWithItemRandomInterceptsIsRecovered()
{
    // 40 clusters of 20: f ~ N(0, 1) at level 1, y_k = nu_k + u_kj + lambda_k f + e with
    // random intercept variances tau_k; items 2-4 missing in about 15% of the rows.
    zarvo::Rng rng(3473);
    const double lambda[4] = {1.0, 0.8, 1.2, 0.9}, nu[4] = {0.0, 1.0, -0.5, 0.5}, tau[4] = {0.3, 0.2, 0.4, 0.25},
                 theta[4] = {0.5, 0.6, 0.4, 0.5};
    // The header row supplies the names, so the command file needs no VARIABLES statement, and
    // missing items are written as NA without a MISSING statement.
    QString text = "id y1 y2 y3 y4\n";
    for (int j = 0; j < 40; ++j) {
        // Drawn once per cluster, before its rows, so the 20 rows of a cluster share the same four
        // intercept deviations. Moving this into the row loop would turn them into extra residual
        // variance and leave nothing at level 2.
        double u[4];
        for (int k = 0; k < 4; ++k)
            u[k] = std::sqrt(tau[k]) * rng.normal();
        for (int i = 0; i < 20; ++i) {
            // The factor is drawn anew in each row and has no cluster component, so the dependence
            // within clusters comes only from u.
            const double f = rng.normal();
            QStringList fields{QString::number(700 + j)};
            for (int k = 0; k < 4; ++k) {
                const double y = nu[k] + u[k] + lambda[k] * f + std::sqrt(theta[k]) * rng.normal();
                fields << (k > 0 && rng.uniform() < 0.15 ? QString("NA") : QString::number(y, 'g', 12));
            }
            text += fields.join(' ') + "\n";
        }
    }
    writeText(_dir.filePath("cfa2.dat"), text);
    const QString imp = _dir.filePath("cfa2.imp");
    writeText(imp, "DATA: cfa2.dat;\nCLUSTERID: id;\nFACTOR: f = y1 y2 y3 y4;\nSEED: 11;\nBURN: 400;\nITERATIONS: 1000;\n");
    const Run r = runZarvo({imp, "--output", _dir.filePath("cfa2.out")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString out = readText(_dir.filePath("cfa2.out"));
    QVERIFY(out.contains("    f ~ Intercept   (level 1)"));
    QVERIFY(out.contains("With CLUSTERID each latent variable is a factor at level 1"));
    QVERIFY(out.contains("    f                y1 (1) y2 y3 y4\n"));
    double median = 0.0, sd = 0.0;
    // Starts at the second item because the loading of y1 is the fixed one and would fail sd > 0.
    for (int k = 1; k < 4; ++k) {
        QVERIFY(estimate(out, QString("Outcome Variable:  y%1").arg(k + 1), "f", median, sd));
        QVERIFY2(sd > 0.0 && std::fabs(median - lambda[k]) < 4.0 * sd,
                 qPrintable(QString("y%1 loading: %2 (%3)").arg(k + 1).arg(median).arg(sd)));
    }
    // Starts at the first item: fixing the loading of y1 leaves its random intercept variance
    // free, so four variances are checked.
    for (int k = 0; k < 4; ++k) {
        QVERIFY(estimate(out, QString("Outcome Variable:  y%1").arg(k + 1), "L2 Intercept (i)", median, sd));
        QVERIFY2(sd > 0.0 && std::fabs(median - tau[k]) < 4.0 * sd,
                 qPrintable(QString("y%1 intercept variance: %2 (%3)").arg(k + 1).arg(median).arg(sd)));
    }
    // The fixed loading of y1 gives f its scale, so the variance of f is estimated and should come
    // out near the 1 it was generated with.
    QVERIFY(estimate(out, "Missing predictor:  f", "Residual Var.", median, sd));
    QVERIFY2(sd > 0.0 && std::fabs(median - 1.0) < 4.0 * sd, qPrintable(QString("f variance: %1 (%2)").arg(median).arg(sd)));
}

void TestEngineLatent::errorsNameFileLineAndField_data()
{
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QString>("error");
    QTest::newRow("one indicator") << "FACTOR: f = y1;\nMODEL: y2 ~ y3;\n"
                                   << "/bad.imp:4: FACTOR: \"f\" has one indicator;";
    QTest::newRow("one indicator in MODEL") << "LATENT: f;\nMODEL: y1 ~ f;\n"
                                            << "/bad.imp:4: LATENT: \"f\" has one indicator;";
    QTest::newRow("unknown indicator") << "FACTOR: f = y1 y2 y9;\n"
                                       << "/bad.imp:4: FACTOR: the indicator \"y9\" of \"f\" is not a variable of the data.";
    QTest::newRow("latent in the data") << "LATENT: y3;\nMODEL: y1 ~ y3; y2 ~ y3;\n"
                                        << "/bad.imp:4: LATENT: \"y3\" is a variable of the data;";
    QTest::newRow("latent in no equation") << "FACTOR: f = y1 y2 y3;\nPHANTOM: p;\n"
                                           << "/bad.imp:5: PHANTOM: the latent variable \"p\" is in no equation of MODEL;";
    QTest::newRow("indicator that is a factor") << "FACTORS: f = y1 y2;\n  g = y3 f;\n"
                                                << "/bad.imp:5: FACTOR: the indicator \"f\" of \"g\" is a latent variable itself;";
    QTest::newRow("cycle of regressions") << "FACTORS: f = y1 y2; g = y3 y4;\nMODEL: f ~ g; g ~ f;\n"
                                          << "/bad.imp:5: MODEL: the equations form a loop through \"f\";";
    QTest::newRow("declared twice") << "LATENT: f f;\n" << "/bad.imp:4: LATENT: \"f\" is declared as a latent variable twice.";
    QTest::newRow("malformed factor") << "FACTOR: f y1 y2;\n"
                                      << "/bad.imp:4: FACTOR: a factor is written \"f = y1 y2 y3\"";
    // With clusters: level-1 factors of continuous indicators; the rest is refused by name.
    QTest::newRow("clusters, ordinal item") << "CLUSTERID: y4;\nORDINAL: y1;\nFACTOR: f = y1 y2 y3;\n"
                                            << "/bad.imp:6: the categorical or count variable \"y1\" regressed on a "
                                               "latent variable is not supported with CLUSTERID yet";
    // p is in an equation here, so the complaint about a phantom in no equation does not apply and
    // the one about clusters is reached. In the cluster rows y4 is only the cluster identifier,
    // never an item.
    QTest::newRow("clusters, phantom") << "CLUSTERID: y4;\nFACTOR: f = y1 y2 y3;\nPHANTOM: p;\nMODEL: y5 ~ p;\n"
                                       << "/bad.imp:6: PHANTOM: a latent variable without indicators is not supported "
                                          "with CLUSTERID yet";
    QTest::newRow("clusters, latent product") << "CLUSTERID: y4;\nFACTORS: f = y1 y2; g = y3 y5;\nMODEL: y6 ~ f g f*g;\n"
                                              << "/bad.imp:6: MODEL: a product of the latent variable \"f\" is not "
                                                 "supported with CLUSTERID yet";
    QTest::newRow("clusters, unit variance") << "CLUSTERID: y4;\nFACTOR: f = y1 y2 y3; scale = variance;\n"
                                             << "/bad.imp:5: \"scale = variance\" is not supported with CLUSTERID yet";
}

void TestEngineLatent::errorsNameFileLineAndField()
{
    QFETCH(QString, commands);
    QFETCH(QString, error);
    const QString imp = _dir.filePath("bad.imp");
    // Adding or removing a line before the commands shifts the line numbers expected in the data
    // rows.
    writeText(imp, "DATA: items.dat;\nVARIABLES: y1 y2 y3 y4 y5 y6;\nMISSING: -99;\n" + commands + "ITERATIONS: 50;\n");
    const Run r = runZarvo({imp});
    // The exit code must be exactly 1, so a crash with another code fails here even if the right
    // message was printed first.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
}

// Supplies main() with a QCoreApplication, so the test needs no display. The moc file is included
// below because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestEngineLatent)
#include "tst_enginelatent.moc"

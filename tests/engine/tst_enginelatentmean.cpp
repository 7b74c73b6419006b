// Latent group-mean centring (CENTER: latent): the within- and between-cluster effects
// of a predictor with clusters of 5, some of it missing, recovered with a fixed seed
// where the observed cluster means would bias the between effect; its labels for the
// studio's titles; and bad models refused naming the file, the line and the field.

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

// x_ij = xb_j + e_ij, xb_j ~ N(1, 0.3), e ~ N(0, 0.7); y = 0.5 + 0.3 (x - xb) + 0.8 xb
// + u_j + r, u ~ N(0, 0.25), r ~ N(0, 1); J clusters of 5 (identifiers not sorted), x
// missing in about a tenth of the rows, more often where y is high (missing at random).
// The observed cluster means have reliability 0.68, so centring at them gives a between
// slope of about 0.64.
QString clusteredData(std::uint64_t seed, int clusters)
{
    zarvo::Rng rng(seed);
    QString text = "school x y\n";
    for (int j = 0; j < clusters; ++j) {
        const double xb = 1.0 + std::sqrt(0.3) * rng.normal(), u = 0.5 * rng.normal();
        for (int i = 0; i < 5; ++i) {
            const double x = xb + std::sqrt(0.7) * rng.normal();
            const double y = 0.5 + 0.3 * (x - xb) + 0.8 * xb + u + rng.normal();
            const bool missing = rng.uniform() < (y > 1.3 ? 0.15 : 0.05);
            text += QString("%1 %2 %3\n")
                        .arg(7 * ((j * 37) % clusters) + 2)
                        .arg(missing ? QString(".") : QString::number(x, 'g', 12))
                        .arg(y, 0, 'g', 12);
        }
    }
    return text;
}

// estimates.csv of a trace folder: median and SD of each parameter (1-based).
bool readEstimates(const QString& path, QVector<double>& median, QVector<double>& sd)
{
    const QStringList lines = readText(path).split('\n', Qt::SkipEmptyParts);
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const QStringList f = lines[k].split(',');
        if (f.size() < 3)
            return false;
        median << f[1].toDouble();
        sd << f[2].toDouble();
    }
    return !median.isEmpty();
}

} // namespace

class TestEngineLatentMean : public QObject
{
    Q_OBJECT

private slots:
    void recoversWithinAndBetweenEffects();
    void badModelsFail_data();
    void badModelsFail();
};

void TestEngineLatentMean::recoversWithinAndBetweenEffects()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeText(dir.filePath("d.dat"), clusteredData(35, 200));
    writeText(dir.filePath("m.imp"), "DATA: d.dat;\nCLUSTERID: school;\nMODEL: y ~ x;\nCENTER: latent = x;\n"
                                     "SEED: 11; BURN: 500; ITERATIONS: 1000;\nNIMPS: 2; SAVE: imps.dat;\nDEBUG: model;\n");
    const Run r = runZarvo({dir.filePath("m.imp"), "--traceplot", dir.filePath("trace")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains("No warning messages."), qPrintable(r.out.right(2000)));
    // The labels the studio titles: "Y regressed on X - X#1", "Y regressed on X#1",
    // "X#1 intercept" (x's grand mean), "X#1 residual variance" (of the latent means).
    const QStringList labels = readText(dir.filePath("trace/labels.dat")).split('\n', Qt::SkipEmptyParts);
    auto index = [&](const QString& fields) {
        for (qsizetype k = 1; k < labels.size(); ++k)
            if (labels[k].startsWith(fields + " "))
                return static_cast<int>(k) - 1;
        return -1;
    };
    const int within = index("\"y\" \"Beta\" \"x - x#1\""), between = index("\"y\" \"Beta\" \"x#1\""),
              mean = index("\"x#1\" \"Beta\" \"Intercept\""), tau = index("\"x#1\" \"Variance\" \"Residual Var.\""),
              residual = index("\"x\" \"Variance\" \"Residual Var.\"");
    QVERIFY2(within >= 0 && between >= 0 && mean >= 0 && tau >= 0 && residual >= 0, qPrintable(labels.join('\n')));
    QVector<double> median, sd;
    QVERIFY(readEstimates(dir.filePath("trace/estimates.csv"), median, sd));
    const struct
    {
        const char* name;
        int at;
        double truth;
    } checks[] = {{"within", within, 0.3}, {"between", between, 0.8}, {"grand mean", mean, 1.0},
                  {"between variance of x", tau, 0.3}, {"within variance of x", residual, 0.7}};
    for (const auto& c : checks) {
        const double gap = std::fabs(median[c.at] - c.truth) / sd[c.at];
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: median %2, SD %3").arg(c.name).arg(median[c.at]).arg(sd[c.at])));
    }
    // The latent means and their variance have their own step; x's missing values the general one.
    QVERIFY2(r.out.contains("latent cluster means: missing values of \"x#1\"")
                 && r.out.contains("imputation at a variable's level: missing values of \"x\""),
             qPrintable(r.out.left(6000)));
    // The saved imputations hold the data's variables, the imputed x and no latent mean.
    const QStringList names = readText(dir.filePath("imps.names")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(names, (QStringList{"imp", "school", "x", "y"}));
    const QStringList rows = readText(dir.filePath("imps.dat")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2 * 1000);
    for (const QString& row : rows)
        QVERIFY2(!row.contains("NA"), qPrintable(row));
}

void TestEngineLatentMean::badModelsFail_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("message");
    const QString head = "DATA: d.dat;\nCLUSTERID: school;\n";
    QTest::newRow("unknown variable") << head + "MODEL: y ~ x;\nCENTER: latent = z;\n"
                                      << "ERROR: m.imp:4: CENTER: \"z\" is not a variable of the data.";
    QTest::newRow("centred twice") << head + "MODEL: y ~ x;\nCENTER: latent = x; groupmean = x;\n"
                                   << "ERROR: m.imp:4: CENTER: \"x\" is centred twice (latent and groupmean).";
    QTest::newRow("not a predictor") << head + "MODEL: y ~ x;\nCENTER: latent = w;\n"
                                     << "ERROR: m.imp:4: CENTER: \"w\" predicts no outcome of MODEL; latent centring "
                                        "is for a predictor.";
    QTest::newRow("product") << head + "MODEL: y ~ x x*x;\nCENTER: latent = x;\n"
                             << "ERROR: m.imp:4: CENTER: \"x\" is in the product \"x*...\" on line 3; products of a "
                                "latent-centred predictor are not supported.";
    QTest::newRow("random slope") << head + "MODEL: y ~ x | x;\nCENTER: latent = x;\n"
                                  << "ERROR: m.imp:4: CENTER: \"x\" has a random slope in the equation of \"y\" (line 3); "
                                     "a random slope of the deviation from a latent mean is not supported.";
    QTest::newRow("categorical") << head + "ORDINAL: x;\nMODEL: y ~ x;\nCENTER: latent = x;\n"
                                 << "ERROR: m.imp:5: CENTER: \"x\" is categorical or a count; latent centring is for a "
                                    "continuous predictor, whose cluster mean is normal.";
    QTest::newRow("level-2 predictor") << head + "MODEL: y ~ w;\nCENTER: latent = w;\n"
                                       << "ERROR: m.imp:4: CENTER: \"w\" is constant within clusters (a level-2 "
                                          "variable); it has no within-cluster part to separate from its cluster mean.";
    QTest::newRow("own equation") << head + "MODEL: y ~ x; x ~ w;\nCENTER: latent = x;\n"
                                  << "ERROR: m.imp:4: CENTER: \"x\" has an equation of its own in MODEL (line 3); a "
                                     "latent-centred predictor's model is its cluster mean and its deviation from it. "
                                     "Regress \"x\" on nothing, or centre it at the observed cluster means (groupmean).";
    QTest::newRow("without clusters") << "DATA: d.dat;\nMODEL: y ~ x;\nCENTER: latent = x;\n"
                                      << "ERROR: m.imp:3: CENTER: group-mean centring needs clusters; name them with "
                                         "\"CLUSTERID: id;\".";
    // A data error keeps naming the data file, its line and the field.
    QTest::newRow("bad value") << head + "MODEL: y ~ x;\nCENTER: latent = x;\n"
                               << "ERROR: d.dat:3: field 3 (x) holds \"1.2.3\", which is neither a number nor a "
                                  "missing-value code.";
}

void TestEngineLatentMean::badModelsFail()
{
    QFETCH(QString, syntax);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString data = "school w x y\n";
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 3; ++i)
            data += QString("%1 %2 %3 %4\n").arg(10 + j).arg(j % 3).arg((i * 7 + j) % 5).arg(i + j * 0.5);
    if (QString(QTest::currentDataTag()) == "bad value")
        data.replace("\n10 0 2 1\n", "\n10 0 1.2.3 1\n");
    writeText(dir.filePath("d.dat"), data);
    writeText(dir.filePath("m.imp"), syntax);
    const Run r = runZarvo({dir.filePath("m.imp")}, dir.path());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err.trimmed().replace(dir.path() + "/", ""), message);
}

QTEST_GUILESS_MAIN(TestEngineLatentMean)
#include "tst_enginelatentmean.moc"

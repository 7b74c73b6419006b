// Multilevel models: known parameters recovered from simulated clustered
// data with fixed seeds (tolerances in posterior SDs), and clustered data
// that cannot be fitted refused with the file, line and field.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "model/multilevel.h"
#include "reports/report.h"

#include <QtTest>

#include <QRegularExpression>

#include <cmath>
#include <map>

namespace {

// y = 1 + 0.5 x + 0.4 w + 0.2 x w + u0 + u1 x + e, with J clusters of m rows
// (identifiers scattered, rows shuffled by cluster order), x = 0.3 w +
// cluster part + noise, sd(u0) = 0.7, sd(u1) = slopeSd, sd(e) = 1. With
// three levels, J / 5 level-3 clusters add an intercept of sd 0.5.
// Missing at random: x where y is high (pX), w in clusters whose first y
// is high (pW).
struct Sim
{
    // The defaults give 60 * 15 = 900 rows.
    int clusters = 60, size = 15;
    // Zero switches off the random slope, the cross-level product and the third level
    // respectively.
    double slopeSd = 0.0, product = 0.0, level3Sd = 0.0;
    // Base rates, multiplied by 1.5 or 0.5 depending on y: pX = 0.2 becomes 0.3 where y is above 1
    // and 0.1 elsewhere.
    double pX = 0.0, pW = 0.0;
};

// Builds the rows cluster by cluster: w, u0, u1 and xj are drawn once for a cluster, x and the
// noise once for a row. Random numbers are drawn even where their SD or rate is zero, so with the
// same seed and sizes, switching an effect or missingness on leaves the other draws as they were.
zarvo::Dataset simulate(std::uint64_t seed, const Sim& s)
{
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = {"top", "id", "y", "x", "w"};
    d.columns.assign(5, {});
    const double nan = std::nan("");
    // The extra element covers a cluster count that is not a multiple of 5: 62 clusters use
    // indices up to 61 / 5 = 12 and so need 13 elements.
    std::vector<double> u3(static_cast<std::size_t>(s.clusters / 5 + 1));
    for (double& v : u3)
        v = s.level3Sd * rng.normal();
    for (int j = 0; j < s.clusters; ++j) {
        const double w = rng.normal();
        // The variances the checks expect come from here: 0.7 squared = 0.49 for u0 and 0.5
        // squared = 0.25 for the cluster part of x. Separate draws for u0 and u1 make their
        // covariance 0.
        const double u0 = 0.7 * rng.normal(), u1 = s.slopeSd * rng.normal(), xj = 0.5 * rng.normal();
        double firstY = 0.0;
        // Row numbers of this cluster, kept so that w can be blanked in all of them once the
        // cluster is complete.
        std::vector<std::size_t> rows;
        for (int i = 0; i < s.size; ++i) {
            const double x = 0.3 * w + xj + rng.normal();
            const double y = 1.0 + 0.5 * x + 0.4 * w + s.product * x * w + u0 + u1 * x
                             + u3[static_cast<std::size_t>(j / 5)] + rng.normal();
            if (i == 0)
                firstY = y;
            // Five successive clusters share a level-3 identifier, and the identifiers fall as j
            // rises: 1000 for j = 0 to 4, then 999.
            d.columns[0].push_back(1000 - j / 5);
            // Gives 0, 10, 20, 30, 28, 38 for j = 0 to 5: out of order after the fourth, but
            // different for every cluster, as two clusters with one identifier would merge.
            d.columns[1].push_back(7 * j + 3 * (j % 4)); // not sorted by size, not contiguous
            d.columns[2].push_back(y);
            // Missingness of x depends on y, and y is never removed, which is what makes it
            // missing at random. The y above already used the full x.
            d.columns[3].push_back(rng.uniform() < s.pX * (y > 1.0 ? 1.5 : 0.5) ? nan : x);
            d.columns[4].push_back(w);
            rows.push_back(d.columns[4].size() - 1);
        }
        // One draw for the whole cluster, after its rows exist: a level-2 variable has to be
        // missing in all rows of a cluster or in none. With pW = 0.25 the chance is 0.375 or
        // 0.125.
        if (rng.uniform() < s.pW * (firstY > 1.0 ? 1.5 : 0.5))
            for (std::size_t r : rows)
                d.columns[4][r] = nan;
    }
    return d;
}

// Keeps the model next to the draws, because labels and completed data are read from both. When ok
// is false, error holds the reason and the result is not to be used.
struct MlFit
{
    zarvo::Model model;
    zarvo::McmcResult result;
    std::string error;
    bool ok = false;
};

// Takes the syntax through parsing, model building and sampling, and stops at the first step that
// fails with that step's message in error.
MlFit fitMultilevel(const std::string& syntax, const zarvo::Dataset& data)
{
    MlFit f;
    zarvo::SyntaxSpec syntaxSpec;
    // The || stops after a failed parse, so the model is never built from a half-read
    // specification.
    if (!zarvo::parseSyntax(syntax, "test.imp", syntaxSpec, f.error)
        || !zarvo::buildMultilevelModel(syntaxSpec, data, "test.dat", f.model, f.error))
        return f;
    // The run takes its settings from these options, not from the syntax. A setting that is not
    // copied here keeps the default of McmcOptions, whatever the syntax says.
    zarvo::McmcOptions options;
    options.seed = syntaxSpec.seed;
    options.burn = syntaxSpec.burn;
    options.iterations = syntaxSpec.iterations;
    options.chains = syntaxSpec.chains;
    options.nimps = syntaxSpec.nimps;
    f.ok = zarvo::runMcmc(f.model, options, f.result, {}, f.error);
    return f;
}

} // namespace

// The recovery and imputation tests share simulate() and fitMultilevel(). The tests of refusals
// call the parser, reader and builder themselves, because they need to know which step fails and
// go through data text with line numbers.
class TestEngineMultilevel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversKnownParameters_data();
    void recoversKnownParameters();
    void levelsAndImputationsFollowTheClusters();
    void badClusteredDataFails_data();
    void badClusteredDataFails();
    void nonFiniteDrawsStopTheRun_data();
    void nonFiniteDrawsStopTheRun();
};

void TestEngineMultilevel::init()
{
    // The name must match the slot below letter for letter; nothing checks it at compile time.
    ZARVO_SPLIT_LONG_RUNS("recoversKnownParameters");
}

void TestEngineMultilevel::recoversKnownParameters_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<int>("seed");
    QTest::addColumn<double>("slopeSd");
    QTest::addColumn<double>("product");
    QTest::addColumn<double>("level3Sd");
    QTest::addColumn<double>("pX");
    QTest::addColumn<double>("pW");
    QTest::addColumn<QStringList>("checks"); // "outcome|kind|detail|truth"

    // The rows append CLUSTERID and MODEL to these common settings.
    const QString head = "DATA: d.dat;\nSEED: 3;\nBURN: 500;\nITERATIONS: 2500;\n";
    // Holds for every row of the table, as the extra effects are added on top of the same base
    // equation. The intercept variance is 0.49 = 0.7 squared.
    const QStringList fixed{"y|Beta|Intercept|1", "y|Beta|x|0.5", "y|Beta|w|0.4", "y|Variance|L2 Intercept (i)|0.49",
                            "y|Variance|Residual Var.|1"};
    // The values after the syntax follow the column order: seed, slopeSd, product, level3Sd, pX,
    // pW. Five of them are doubles, so swapping two still compiles and runs.
    QTest::newRow("random intercept") << head + "CLUSTERID: id;\nMODEL: y ~ x w;\n" << 11 << 0.0 << 0.0 << 0.0 << 0.0
                                      << 0.0 << fixed;
    // A slope SD of 0.4 gives the variance 0.16, and the covariance with the intercept is 0.
    QTest::newRow("random slope, cross-level product")
        << head + "CLUSTERID: id;\nMODEL: y ~ x w x*w | x;\n" << 12 << 0.4 << 0.2 << 0.0 << 0.0 << 0.0
        << fixed + QStringList{"y|Beta|x*w|0.2", "y|Variance|L2 x|0.16", "y|Variance|L2 (i), x|0"};
    // Incomplete predictors get equations of their own, so these are checked as well: x on w has
    // slope 0.3 and cluster variance 0.25, and w has variance 1.
    QTest::newRow("missing level-1 and level-2 predictors")
        << head + "CLUSTERID: id;\nMODEL: y ~ x w;\n" << 13 << 0.0 << 0.0 << 0.0 << 0.2 << 0.25
        << fixed + QStringList{"x|Beta|w|0.3", "x|Variance|L2 Intercept (i)|0.25", "w|Variance|Residual Var.|1"};
    // The missing predictors enter a product and a random slope as well.
    QTest::newRow("missing predictors in a product and a slope")
        << head + "CLUSTERID: id;\nMODEL: y ~ x w x*w | x;\n" << 15 << 0.4 << 0.2 << 0.0 << 0.2 << 0.25
        << fixed + QStringList{"y|Beta|x*w|0.2", "y|Variance|L2 x|0.16", "x|Beta|w|0.3"};
    // CLUSTERID lists the outer level first. The level-3 variance is 0.5 squared = 0.25.
    QTest::newRow("three levels") << head + "CLUSTERID: top id;\nMODEL: y ~ x w;\n" << 14 << 0.0 << 0.0 << 0.5 << 0.0
                                  << 0.0 << fixed + QStringList{"y|Variance|L3 Intercept (i)|0.25"};
}

void TestEngineMultilevel::recoversKnownParameters()
{
    QFETCH(QString, syntax);
    QFETCH(int, seed);
    QFETCH(double, slopeSd);
    QFETCH(double, product);
    QFETCH(double, level3Sd);
    QFETCH(double, pX);
    QFETCH(double, pW);
    QFETCH(QStringList, checks);
    Sim s;
    // With five clusters to each level-3 unit, 100 clusters give 20 units where 60 would give 12,
    // too few to say much about a level-3 variance.
    s.clusters = level3Sd > 0 ? 100 : 60;
    s.slopeSd = slopeSd;
    s.product = product;
    s.level3Sd = level3Sd;
    s.pX = pX;
    s.pW = pW;
    const MlFit f = fitMultilevel(syntax.toStdString(), simulate(static_cast<std::uint64_t>(seed), s));
    QVERIFY2(f.ok, f.error.c_str());
    const zarvo::Model shell = f.model.saved();
    for (const QString& check : checks) {
        // "y|Beta|x|0.5" splits into outcome, kind, detail and truth. The separator must not occur
        // inside a label.
        const QStringList c = check.split('|');
        const int p = fixtures::parameter(shell, c[0].toStdString(), c[1].toStdString(), c[2].toStdString());
        QVERIFY2(p >= 0, qPrintable(check));
        const zarvo::ParameterSummary ps = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        // Measured in posterior SDs, so the same limit serves a slope and a variance known far
        // less precisely.
        const double gap = std::fabs(ps.mean - c[3].toDouble()) / ps.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, %4 SDs off").arg(check).arg(ps.mean).arg(ps.sd).arg(gap)));
        // Being close to the truth is not enough: chains that have not settled are refused too.
        QVERIFY2(ps.psr < 1.1, qPrintable(QString("%1: PSR %2").arg(check).arg(ps.psr)));
    }
}

void TestEngineMultilevel::levelsAndImputationsFollowTheClusters()
{
    Sim s;
    s.pX = 0.2;
    s.pW = 0.3;
    const zarvo::Dataset data = simulate(21, s);
    const MlFit f = fitMultilevel("DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w;\nCENTER: groupmean = x;\nBURN: 200;\n"
                                  "ITERATIONS: 400;\nNIMPS: 4;\n",
                                  data);
    QVERIFY2(f.ok, f.error.c_str());
    // In column order top, id, y, x, w: 0 for the identifier and for top, which the syntax does
    // not name, 1 for the row-level y and x, and 2 for w.
    QCOMPARE(f.model.level, (std::vector<int>{0, 0, 1, 1, 2}));
    QCOMPARE(f.model.clusters2, std::size_t(60));
    const zarvo::Model shell = f.model.saved();
    for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
        const std::vector<std::vector<double>> set = zarvo::completedData(shell, f.result, j);
        // Maps each cluster identifier to the w of its first row in this imputation. It is made
        // anew for each set, since imputed values differ between sets.
        std::map<double, double> wOf;
        for (std::size_t i = 0; i < data.rows(); ++i) {
            QVERIFY(std::isfinite(set[3][i]) && std::isfinite(set[4][i]));
            // Observed values come back as read (group-mean centring undone).
            if (!std::isnan(data.columns[3][i]))
                QVERIFY(std::fabs(set[3][i] - data.columns[3][i]) < 1e-9);
            // One imputed level-2 value per cluster, identifiers kept.
            QCOMPARE(set[1][i], data.columns[1][i]);
            // emplace keeps an existing entry, so later rows of a cluster get the first row's w
            // back and are compared with it below.
            const auto found = wOf.emplace(set[1][i], set[4][i]);
            QCOMPARE(found.first->second, set[4][i]);
        }
    }
}

void TestEngineMultilevel::badClusteredDataFails_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("message");
    QString rows = "id y x w\n";
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 3; ++i)
            rows += QString("%1 %2 %3 %4\n").arg(10 + j).arg(i + j * 0.5).arg((i * 7 + j) % 5).arg(j % 3);
    const QString model = "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w;\n";
    // The edit works on a copy, leaving rows intact for the other cases. It blanks all three
    // identifiers of the cluster, and the message names the first.
    QTest::newRow("missing identifier") << model << QString(rows).replace("\n12 ", "\n. ")
                                        << "ERROR: d.dat:8: field 1 (id): the cluster identifier is missing; every row "
                                           "needs its cluster.";
    QTest::newRow("text identifier") << model << QString(rows).replace("\n12 ", "\nB12 ")
                                     << "ERROR: d.dat:8: field 1 (id) holds \"B12\", which is neither a number nor a "
                                        "missing-value code.";
    QString varying = rows;
    varying.replace("\n13 1.5 3 0\n", "\n13 1.5 3 2\n");
    QTest::newRow("level-2 variable varying in one cluster")
        << model << varying
        << "ERROR: d.dat:12: field 4 (w): varies within id 13 (1 of 6 clusters) but is constant within the others; a "
           "level-2 variable must be constant within each cluster.";
    QTest::newRow("random slope of a level-2 variable")
        << "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w | w;\n" << rows
        << "ERROR: test.imp:3: MODEL: \"w\" is constant within the level-2 clusters (a level-2 variable), so its slope "
           "cannot vary between them; random slopes are for level-1 predictors of level-1 outcomes.";
    QTest::newRow("classes not nested in schools")
        << "DATA: d.dat;\nCLUSTERID: w id;\nMODEL: y ~ x;\n" << QString(rows).replace("\n11 0.5 1 1\n", "\n11 0.5 1 2\n")
        << "ERROR: d.dat:6: field 1 (id): id 11 is in w 1 here but in w 2 on line 5: the clusters are not nested (give "
           "each id an identifier of its own).";
    QTest::newRow("level-2 outcome on a level-1 predictor")
        << "DATA: d.dat;\nCLUSTERID: id;\nMODEL: w ~ x;\n" << rows
        << "ERROR: test.imp:3: MODEL: \"w\" is a level-2 variable, and \"x\" varies within its clusters; a level-2 "
           "outcome can only have predictors of its level or above.";
    QTest::newRow("loop of equations") // checked as without clusters
        << "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x;\nx ~ y;\n" << rows
        << "ERROR: test.imp:3: MODEL: the equations form a loop through \"y\"; a variable cannot predict itself "
           "through other equations.";
    // The level of a product is judged by its factors, so squaring x does not get round the rule
    // of the case before the loop.
    QTest::newRow("square of a level-1 predictor of a level-2 outcome")
        << "DATA: d.dat;\nCLUSTERID: id;\nMODEL: y ~ x w;\nw ~ x*x;\n" << rows
        << "ERROR: test.imp:4: MODEL: \"w\" is a level-2 variable, and \"x\" varies within its clusters; a level-2 "
           "outcome can only have predictors of its level or above.";
}

void TestEngineMultilevel::badClusteredDataFails()
{
    QFETCH(QString, syntax);
    QFETCH(QString, data);
    QFETCH(QString, message);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    // The syntax of every row has to parse; the refusal must come from reading the data or
    // building the model.
    QVERIFY(zarvo::parseSyntax(syntax.toStdString(), "test.imp", syntaxSpec, error));
    zarvo::Dataset d;
    zarvo::Model model;
    const bool ok = zarvo::readDataText(data.toStdString(), "d.dat", {}, d, error)
                    && zarvo::buildMultilevelModel(syntaxSpec, d, "d.dat", model, error);
    QVERIFY(!ok);
    QCOMPARE(QString::fromStdString(error), message);
}

void TestEngineMultilevel::nonFiniteDrawsStopTheRun_data()
{
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("variable"); // gets the slip 1e155 in its 8th row (line 9)
    // The case adds only clusters and model; the test puts DATA and the run settings in front.
    QTest::newRow("outcome") << "CLUSTERID: id;\nMODEL: y ~ x w;\n" << "y";
    QTest::newRow("incomplete predictor") << "CLUSTERID: id;\nMODEL: y ~ x w;\n" << "x";
    QTest::newRow("random slope") << "CLUSTERID: id;\nMODEL: y ~ x w | x;\n" << "x";
    // Without CLUSTERID the test takes the single-level branch, which has a message of its own.
    QTest::newRow("one level") << "MODEL: y ~ x w;\n" << "y";
}

void TestEngineMultilevel::nonFiniteDrawsStopTheRun()
{
    // A typo of about 1e155 overflows every sum of squares: the run stops with the
    // parameter and the data line, never estimates of "-" with PSR 1 and exit 0.
    QFETCH(QString, syntax);
    QFETCH(QString, variable);
    Sim sim;
    sim.clusters = 20;
    sim.size = 8;
    sim.pX = 0.2;
    const zarvo::Dataset d = simulate(21, sim);
    // Column that gets the slip; the variable names of the table must be among those of
    // simulate().
    const int slip = d.indexOf(variable.toStdString());
    // The data are written out and read back as text, since the message has to name a line of the
    // data file.
    std::string text;
    for (std::size_t v = 0; v < d.names.size(); ++v)
        text += (v ? " " : "") + d.names[v];
    text += "\n";
    for (std::size_t i = 0; i < d.rows(); ++i) {
        for (std::size_t v = 0; v < d.names.size(); ++v) {
            const double x = static_cast<int>(v) == slip && i == 7 ? 1e155 : d.columns[v][i];
            text += (v ? " " : "") + (std::isnan(x) ? std::string("NA") : zarvo::numberText(x));
        }
        text += "\n";
    }
    zarvo::Dataset data;
    std::string error;
    QVERIFY2(zarvo::readDataText(text, "d.dat", {}, data, error), error.c_str());
    zarvo::SyntaxSpec syntaxSpec;
    const std::string full = "DATA: d.dat;\nSEED: 5;\nBURN: 50;\nITERATIONS: 100;\n" + syntax.toStdString();
    QVERIFY2(zarvo::parseSyntax(full, "test.imp", syntaxSpec, error), error.c_str());
    zarvo::McmcOptions options;
    options.burn = syntaxSpec.burn;
    options.iterations = syntaxSpec.iterations;
    zarvo::McmcResult result;
    bool ran = false;
    if (!syntaxSpec.clusterIds.empty()) {
        zarvo::Model model;
        // Building has to succeed, so that the failure checked below can only come from the run.
        QVERIFY2(zarvo::buildMultilevelModel(syntaxSpec, data, "d.dat", model, error), error.c_str());
        ran = zarvo::runMcmc(model, options, result, {}, error);
    } else {
        zarvo::Model model;
        QVERIFY2(zarvo::buildModel(syntaxSpec, data, model, error), error.c_str());
        ran = zarvo::runMcmc(model, options, result, {}, error);
    }
    QVERIFY2(!ran, "the run went on with values that are not numbers");
    const QString message = QString::fromStdString(error);
    if (!syntaxSpec.clusterIds.empty()) {
        // Anchored at the start alone, because the explanation with the data line follows. Which
        // parameter fails first, and in which iteration, is left open.
        QVERIFY2(QRegularExpression("^parameter \\d+, \"[a-z]+ [A-Za-z0-9. ]+\", drew a value that is not a finite "
                                    "number \\((nan|inf|-inf)\\) at iteration \\d+ of chain \\d\\. ")
                     .match(message)
                     .hasMatch(),
                 qPrintable(message));
        QVERIFY2(message.contains("\"" + variable + "\" is 1e+155 in line 9 of \"d.dat\""), qPrintable(message));
    } else {
        QVERIFY2(message.contains("exceed the range of double precision"), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(TestEngineMultilevel)
#include "tst_enginemultilevel.moc"

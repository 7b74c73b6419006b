// SIMULATE's generator against its population model, and Monte Carlo
// studies run by the zarvo program: the same result files and summary
// whichever processes fitted the replications, and a summary whose figures
// are those of the result files.

#include "long_runs.h"
#include "engine_runner.h"

#include "reading/data.h"
#include "model/model.h"
#include "reports/report.h"
#include "chains/sampler.h"
#include "studies/montecarlo.h"
#include "reading/simulate.h"
#include "reading/syntax.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <Eigen/Dense>

#include <sys/resource.h>

#include <cmath>
#include <functional>
#include <map>

namespace {

using fixtures::Run;
using fixtures::runZarvo;
using fixtures::writeText;

// A file that can't be opened gives an empty array, the same as an empty file. Two unreadable
// files would therefore compare equal, so a test that compares result files byte for byte should
// also check that one side has content, as sameSummaryWhateverProcesses does with the first and
// last lines.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A prepared SIMULATE from a syntax text; empty error when it is good.
zarvo::SyntaxSpec prepared(const std::string& syntax, std::string& error)
{
    zarvo::SyntaxSpec syntaxSpec;
    // Preparation runs only on a syntax that parsed, so the error left behind is that of the first
    // step that failed. The cluster variable handed over is the first of CLUSTERID, or an empty
    // name when the syntax has none.
    if (zarvo::parseSyntax(syntax, "sim.imp", syntaxSpec, error))
        zarvo::prepareSimulation(syntaxSpec.simulate, "sim.imp", syntaxSpec.clusterIds.empty() ? "" : syntaxSpec.clusterIds.front(), error);
    return syntaxSpec;
}

// The result refers into the data set and copies nothing, so the data set must outlive it. A
// temporary passed here lives to the end of the full expression, which is enough for
// missingRatesAreMet. The index is used as it comes, so the name must be one of the data set's
// variables.
const std::vector<double>& column(const zarvo::Dataset& d, const char* name)
{
    return d.columns[static_cast<std::size_t>(d.indexOf(name))];
}

// NaN is the mark of a missing value in a column. The column must have at least one row, since an
// empty one would give 0 / 0, which is NaN and fails each comparison made with it.
double missingShare(const std::vector<double>& v)
{
    double k = 0;
    for (double x : v)
        k += std::isnan(x) ? 1 : 0;
    return k / static_cast<double>(v.size());
}

// Least squares of y on an intercept and the columns: coefficients and their standard errors.
void ols(const std::vector<double>& y, const std::vector<const std::vector<double>*>& xs, std::vector<double>& b,
         std::vector<double>& se, double& residualVariance)
{
    // k counts the intercept as well as the predictors, so three columns give k = 4, and b[0] is
    // the intercept with b[j] belonging to xs[j - 1]. The columns must be as long as y and free of
    // NaN, because no row is left out here.
    const Eigen::Index n = static_cast<Eigen::Index>(y.size()), k = static_cast<Eigen::Index>(xs.size()) + 1;
    Eigen::MatrixXd X(n, k);
    Eigen::VectorXd Y(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        X(i, 0) = 1.0;
        for (Eigen::Index j = 1; j < k; ++j)
            X(i, j) = (*xs[static_cast<std::size_t>(j - 1)])[static_cast<std::size_t>(i)];
        Y(i) = y[static_cast<std::size_t>(i)];
    }
    // The inverse exists only when no column is a linear combination of the others. It is kept
    // because it serves twice: for the coefficients, and through its diagonal for their standard
    // errors.
    const Eigen::MatrixXd inv = (X.transpose() * X).inverse();
    const Eigen::VectorXd beta = inv * X.transpose() * Y;
    // Dividing by n - k makes the residual variance unbiased. With 40000 rows and three predictors
    // the divisor is 39996. There must be more rows than coefficients.
    residualVariance = (Y - X * beta).squaredNorm() / static_cast<double>(n - k);
    b.assign(beta.data(), beta.data() + k);
    se.clear();
    for (Eigen::Index j = 0; j < k; ++j)
        se.push_back(std::sqrt(residualVariance * inv(j, j)));
}

// Rows of the summary's estimates: "outcome|kind|detail" -> its eight figures.
std::map<QString, QStringList> summaryRows(const QString& text)
{
    // The text is read line by line with two pieces of memory: the outcome last named and the
    // heading last seen below it. A row gets its key from both, so the order of the checks
    // matters: an outcome line is taken first, then an unindented heading ending in a colon, then
    // an indented row. Nothing counts before the first outcome line.
    std::map<QString, QStringList> rows;
    QString outcome, kind;
    for (const QString& line : text.split('\n')) {
        if (line.startsWith("Outcome:  "))
            outcome = line.mid(10).trimmed();
        else if (!line.startsWith(' ') && line.endsWith(':') && !outcome.isEmpty())
            kind = line.chopped(1);
        else if (line.startsWith("  ") && !outcome.isEmpty() && line.size() > 20) {
            // A row is two blanks, a name padded to 18 characters and then the figures, so the
            // figures start at character 20 and the name is cut from characters 2 to 19. Names may
            // hold blanks, as "Residual Var." does, which is why the line is cut by position and
            // not split from its start. Rows without exactly eight figures are passed over.
            const QStringList f = line.mid(20).split(' ', Qt::SkipEmptyParts);
            if (f.size() == 8)
                rows[outcome + "|" + kind + "|" + line.mid(2, 18).trimmed()] = f;
        }
    }
    return rows;
}

// In this population x2 has mean 1 and variance 0.25 + 0.75 = 1, and its covariance with x1 is
// 0.5. The holes in y depend on x2, which is complete and in the model, so they are missing at
// random. Tests change this text by replacing pieces such as "n = 150", "0.6*x1" and "ITERATIONS:
// 600"; if one is reworded here, its replacement no longer finds anything.
const char* const kStudy = "SIMULATE:\n"
                           "  n = 150;\n"
                           "  x1 = normal(0, 1);\n"
                           "  x2 = 0.5*x1 + normal(1, 0.75);\n"
                           "  y = 2 + 0.6*x1 - 0.4*x2 + normal(0, 1);\n"
                           "  missing y = 0.3 probit(0.9*x2);\n"
                           "  missing x1 = 0.15 mcar;\n"
                           "MODEL: y ~ x1 x2;\n"
                           "SEED: 4242; BURN: 200; ITERATIONS: 600;\n";

// A mediation model with a moderated direct effect: a = 0.5, b = 0.4, cp = 0.2, bxw = 0.25.
const char* const kMediationStudy = "SIMULATE:\n"
                                    "  n = 200;\n"
                                    "  x = normal(0, 1);\n"
                                    "  w = normal(0, 1);\n"
                                    "  m = 0.5*x + normal(0, 1);\n"
                                    "  y = 1 + 0.4*m + 0.2*x + 0.3*w + 0.25*x*w + normal(0, 1);\n"
                                    "  missing m = 0.2 mcar;\n"
                                    "MODEL: m ~ x (a);\n"
                                    "       y ~ 1 (b0) m (b) x (cp) w x*w (bxw);\n"
                                    "PARAMETERS: indirect = a*b;\n"
                                    "            diff = b - 2*cp;\n"
                                    "TEST: b = 0.4; cp = 0.2;\n"
                                    "SIMPLE: x | w;\n"
                                    "        w = 0 2;\n"
                                    "SEED: 99; BURN: 200; ITERATIONS: 400;\n";

// A result file's lines by their first four fields ("generated|diff|Derived|b - 2*cp").
std::map<QString, QStringList> resultLines(const QString& path)
{
    // Parameter and generated lines have 11 fields. The first four form the key and the other
    // seven are kept, so in a kept list index 0 is the mean, 2 the SD, and 3 and 4 the interval
    // limits. A test line has 6 fields and is kept without its first word, under the fixed key
    // "test", with its p-value at index 3. Lines of other shapes are left out.
    std::map<QString, QStringList> lines;
    for (const QString& line : QString::fromUtf8(readBytes(path)).split('\n')) {
        const QStringList f = line.split('\t');
        if (f.size() == 11 && (f[0] == "parameter" || f[0] == "generated"))
            lines[QStringList(f.mid(0, 4)).join('|')] = f.mid(4);
        else if (f.size() == 6 && f[0] == "test")
            lines["test"] = f.mid(1);
    }
    return lines;
}

// The figures of one row of the summary, found by its name at the start of the line.
QStringList rowOf(const QString& summary, const QString& name)
{
    // The two blanks demanded after the name keep "x" from matching the row "x | w = 0". The first
    // matching line wins. When there is none the list is empty, and callers that ask for value(0)
    // then get an empty text, which equals no expected figure.
    for (const QString& line : summary.split('\n'))
        if (line.startsWith("  " + name + "  "))
            return line.mid(2 + name.size()).split(' ', Qt::SkipEmptyParts);
    return {};
}

} // namespace

// The tests work at two levels. Some call the library in this process, through prepared and
// simulateData, and check the generated numbers or the error text. Others run the zarvo program on
// a syntax file in a temporary directory and check its output, exit code and result files. Qt Test
// finds the private slots by itself, and a slot ending in _data supplies the rows for the test of
// the same name.
class TestEngineSimulate : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void generatorMatchesThePopulation();
    void missingRatesAreMet_data();
    void missingRatesAreMet();
    void clustersHaveTheirVariance();
    void levelTwoValuesAreMissingForWholeClusters();
    void badStatementsFail_data();
    void badStatementsFail();
    void referenceSampleHoldsOnlyWhatItNeeds();
    void standardisedSlopesUseEveryRow();
    void singleRunWritesTheDataAndFits();
    void sameSummaryWhateverProcesses();
    void summaryFiguresComeFromTheResultFiles();
    void missingAndStaleResultsAreListed();
    void damagedResultFilesAreListed();
    void generatedQuantitiesOverReplications();
    void generatedSummaryKnowsItsPopulation_data();
    void generatedSummaryKnowsItsPopulation();
    void studyStatementErrorsComeFirst();
};

void TestEngineSimulate::init()
{
    // Qt Test calls init before each test function and again for each data row. The slot is named
    // here as a text, which the compiler can't check, so renaming the test means changing this
    // line too.
    ZARVO_SPLIT_LONG_RUNS("standardisedSlopesUseEveryRow");
}

void TestEngineSimulate::generatorMatchesThePopulation()
{
    std::string error;
    const zarvo::SyntaxSpec syntaxSpec = prepared("SIMULATE: n = 40000;\n"
                                            "  x1 = normal(0, 1);\n"
                                            "  x2 = 0.5*x1 + normal(1, 0.75);\n"
                                            "  y = 2 + 0.6*x1 - 0.4*x2 + 0.3*x1*x2 + normal(0, 2);\n"
                                            "  u = -1 + x1 + normal(0, 1);\n"
                                            "  cut u at 0 1;\n",
                                            error);
    QVERIFY2(error.empty(), error.c_str());
    // The bounds below are four standard errors wide, so a correct generator passes for nearly
    // every seed. The seed is fixed all the same, so the outcome of the test doesn't vary between
    // runs.
    const zarvo::Dataset d = zarvo::simulateData(syntaxSpec.simulate, 99);
    QCOMPARE(d.names, (std::vector<std::string>{"x1", "x2", "y", "u"}));
    QCOMPARE(d.rows(), std::size_t(40000));
    // Moments of x2: mean 1, variance 0.25 + 0.75 = 1 (standard errors 0.005 and 0.007).
    const std::vector<double>& x2 = column(d, "x2");
    double mean = 0, squares = 0;
    for (double v : x2)
        mean += v / 40000.0;
    // The squared deviations need the finished mean, hence a second pass. The divisor is 39999,
    // one less than the number of rows, because the mean was estimated from the same values.
    for (double v : x2)
        squares += (v - mean) * (v - mean) / 39999.0;
    QVERIFY2(std::fabs(mean - 1.0) < 4 * 0.005, qPrintable(QString::number(mean)));
    QVERIFY2(std::fabs(squares - 1.0) < 4 * 0.007, qPrintable(QString::number(squares)));
    // Regression of y: its coefficients within four standard errors, its residual variance too.
    std::vector<double> product(40000);
    // The equation of y has a product term, and the regression must have it too. Without this
    // column its effect would go into the other coefficients and the residual variance.
    for (std::size_t i = 0; i < product.size(); ++i)
        product[i] = column(d, "x1")[i] * x2[i];
    std::vector<double> b, se;
    double residual = 0;
    ols(column(d, "y"), {&column(d, "x1"), &x2, &product}, b, se, residual);
    // The order follows the regression: intercept, x1, x2, then the product. Each estimate is
    // judged by its own standard error, so the test needs no separate tolerance for each
    // coefficient.
    const double truth[] = {2.0, 0.6, -0.4, 0.3};
    for (int k = 0; k < 4; ++k)
        QVERIFY2(std::fabs(b[k] - truth[k]) < 4 * se[k], qPrintable(QString("b%1 = %2").arg(k).arg(b[k])));
    // A variance estimated from n normal residuals has a standard error of about variance * sqrt(2
    // / n). Here that is 2 * sqrt(2 / 40000) = 0.0141, so the estimate may lie about 0.057 from 2.
    QVERIFY2(std::fabs(residual - 2.0) < 4 * 2.0 * std::sqrt(2.0 / 40000), qPrintable(QString::number(residual)));
    // Cut points: u's categories 0, 1, 2 with P(u* <= 0) = Phi(1 / sqrt 2) = 0.760 and P(u* > 1) = 0.079.
    double low = 0, high = 0;
    for (double v : column(d, "u")) {
        QVERIFY(v == 0 || v == 1 || v == 2);
        // Before the cuts u has mean -1 and variance 1 + 1 = 2. A value above 1 therefore lies 2 /
        // sqrt(2) = 1.414 standard deviations above the mean, which has probability 0.0786. The
        // tolerances use the binomial standard errors, for example sqrt(0.76 * 0.24 / 40000) =
        // 0.0021 for the lowest category.
        low += v == 0 ? 1 : 0;
        high += v == 2 ? 1 : 0;
    }
    QVERIFY(std::fabs(low / 40000 - 0.7602) < 4 * 0.0021);
    QVERIFY(std::fabs(high / 40000 - 0.0786) < 4 * 0.0014);
    // The same seed gives the same data; another seed other data.
    const zarvo::Dataset again = zarvo::simulateData(syntaxSpec.simulate, 99);
    // Exact equality is possible because no variable here has missing values. A NaN would differ
    // from itself and make two identical data sets compare unequal.
    QVERIFY(again.columns == d.columns);
    QVERIFY(zarvo::simulateData(syntaxSpec.simulate, 100).columns != d.columns);
}

void TestEngineSimulate::missingRatesAreMet_data()
{
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("intercept"); // NaN: not known in closed form
    // x2 ~ N(1, 1), y ~ N(1.6, 1.6 + 1): probit intercepts in closed form.
    const double nan = std::nan("");
    QTest::newRow("completely at random") << "0.3 mcar" << 0.3 << nan;
    // With x2 ~ N(1, 1), the expected value of Phi(a + 0.9*x2) is Phi((a + 0.9) / sqrt(1 + 0.81)).
    // Setting this to 0.3, whose normal quantile is -0.5244005, gives a = -0.5244005 * 1.3454 -
    // 0.9 = -1.6055.
    QTest::newRow("probit on a predictor") << "0.3 probit(0.9*x2)" << 0.3 << (-0.5244005 * std::sqrt(1 + 0.81) - 0.9);
    QTest::newRow("logit on two variables") << "0.2 logit(x1 - 0.5*x2)" << 0.2 << nan;
    QTest::newRow("on the variable itself") << "0.4 probit(0.5*y + 0.3*x1)" << 0.4 << nan;
    QTest::newRow("a product (reference sample)") << "0.25 probit(0.7*x1*x2)" << 0.25 << nan;
    QTest::newRow("a cut variable (reference sample)") << "0.35 logit(1.5*u)" << 0.35 << nan;
}

void TestEngineSimulate::missingRatesAreMet()
{
    QFETCH(QString, mechanism);
    QFETCH(double, rate);
    QFETCH(double, intercept);
    std::string error;
    const zarvo::SyntaxSpec syntaxSpec = prepared("SIMULATE: n = 20000;\n  x1 = normal(0, 1);\n"
                                            "  x2 = 0.5*x1 + normal(1, 0.75);\n  y = 2 + 0.6*x1 - 0.4*x2 + normal(0, 1);\n"
                                            "  u = x1 + normal(0, 1);\n  cut u at 0.5;\n  missing y = "
                                                + mechanism.toStdString() + ";\n",
                                            error);
    QVERIFY2(error.empty(), error.c_str());
    // The intercept is checked more tightly than the rate, to 1e-6, since it is solved while the
    // statement is prepared and has no sampling error from the data sets. Rows without a closed
    // form carry NaN and are judged by the rate alone.
    if (!std::isnan(intercept))
        QVERIFY2(std::fabs(syntaxSpec.simulate.missing[0].intercept - intercept) < 1e-6,
                 qPrintable(QString::number(syntaxSpec.simulate.missing[0].intercept)));
    // The rate is met in expectation: over five data sets within four standard errors.
    double share = 0;
    // Five data sets of 20000 rows make 100000 draws, the number in the bound below. For a rate of
    // 0.3 the standard error is sqrt(0.21 / 100000) = 0.00145, so the average share may be off by
    // about 0.006.
    for (std::uint64_t seed = 1; seed <= 5; ++seed)
        share += missingShare(column(zarvo::simulateData(syntaxSpec.simulate, seed), "y")) / 5;
    QVERIFY2(std::fabs(share - rate) < 4 * std::sqrt(rate * (1 - rate) / 100000), qPrintable(QString::number(share)));
    // The expected flag is found by looking for the letter y in the mechanism. This works because
    // y is the variable with holes and no keyword or other variable used in the rows contains that
    // letter. A new row must keep to this.
    QCOMPARE(syntaxSpec.simulate.missing[0].selfDependent, mechanism.contains("y"));
}

void TestEngineSimulate::clustersHaveTheirVariance()
{
    std::string error;
    const zarvo::SyntaxSpec syntaxSpec = prepared("CLUSTERID: school;\nSIMULATE: clusters = 400; size = 25;\n"
                                            "  w = cluster(1);\n  x = normal(0, 1) + icc(0.2);\n"
                                            "  y = 1 + 0.5*x + 0.3*w + normal(0, 4) + cluster(1);\n",
                                            error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(syntaxSpec.simulate.clusterId, std::string("school"));
    QVERIFY(syntaxSpec.simulate.equation("w")->levelTwo);
    QVERIFY(!syntaxSpec.simulate.equation("x")->levelTwo);
    // icc(0.2) asks for a between-cluster share of 0.2 of the total. With a residual variance of 1
    // the cluster variance v must satisfy v / (v + 1) = 0.2, so v = 0.2 / 0.8 = 0.25.
    QCOMPARE(syntaxSpec.simulate.equation("x")->clusterVariance, 0.25);
    const zarvo::Dataset d = zarvo::simulateData(syntaxSpec.simulate, 7);
    QCOMPARE(d.names.front(), std::string("school"));
    // Clusters are numbered from 1 and their rows stand together. With 25 rows each, row 24 is the
    // last of cluster 1 and row 25 the first of cluster 2. The loops below rely on this layout
    // when they use c * 25 + i as the row.
    QCOMPARE(d.columns[0][24], 1.0);
    QCOMPARE(d.columns[0][25], 2.0);
    // w is constant within clusters; x's between-cluster variance (ANOVA) is near 0.25.
    double within = 0, between = 0, grand = 0;
    const std::vector<double>& x = column(d, "x");
    const std::vector<double>& w = column(d, "w");
    for (double v : x)
        grand += v / 10000.0;
    // A cluster's mean must be complete before the deviations from it are summed, so each cluster
    // is passed over twice. The divisors are the degrees of freedom: 400 * 24 = 9600 within
    // clusters and 399 between them.
    for (int c = 0; c < 400; ++c) {
        double m = 0;
        for (int i = 0; i < 25; ++i) {
            QCOMPARE(w[static_cast<std::size_t>(c * 25 + i)], w[static_cast<std::size_t>(c * 25)]);
            m += x[static_cast<std::size_t>(c * 25 + i)] / 25;
        }
        for (int i = 0; i < 25; ++i)
            within += std::pow(x[static_cast<std::size_t>(c * 25 + i)] - m, 2) / (400 * 24);
        between += std::pow(m - grand, 2) / 399;
    }
    // The variance of the cluster means also holds sampling noise from the rows: its expected
    // value is 0.25 + 1 / 25 = 0.29. Taking off within / 25 leaves the cluster variance. The
    // standard error of the result is about 0.29 * sqrt(2 / 399) = 0.021, a little under the 0.025
    // used in the bound.
    const double tau = between - within / 25; // E(between) = tau + sigma2 / size
    QVERIFY2(std::fabs(within - 1.0) < 4 * std::sqrt(2.0 / 9600), qPrintable(QString::number(within)));
    QVERIFY2(std::fabs(tau - 0.25) < 4 * 0.025, qPrintable(QString::number(tau)));
}

void TestEngineSimulate::levelTwoValuesAreMissingForWholeClusters()
{
    // An ordinal outcome with a random intercept and holes at random at both levels:
    // a level-2 variable is missing for whole clusters, at the asked share of them and
    // more often where its model says; a level-1 variable's holes fall row by row.
    std::string error;
    const zarvo::SyntaxSpec syntaxSpec = prepared("SIMULATE: clusters = 2000; size = 5;\n"
                                                  "  v = cluster(1);\n  w = 0.6*v + cluster(0.64);\n  cut w at 0;\n"
                                                  "  x = normal(0, 1) + icc(0.2);\n"
                                                  "  y = 0.5*x + 0.4*w + 0.3*v + normal(0, 1) + cluster(0.3);\n"
                                                  "  cut y at -0.5 0.5;\n"
                                                  "  missing w = 0.3 probit(0.8*v);\n  missing x = 0.2 probit(0.6*y);\n",
                                                  error);
    QVERIFY2(error.empty(), error.c_str());
    const zarvo::Dataset d = zarvo::simulateData(syntaxSpec.simulate, 11);
    const std::vector<double>& v = column(d, "v");
    const std::vector<double>& w = column(d, "w");
    const std::vector<double>& x = column(d, "x");
    const std::vector<double>& y = column(d, "y");
    double missingClusters = 0, vMissing = 0, vObserved = 0;
    int partlyMissingX = 0;
    for (std::size_t c = 0; c < 2000; ++c) {
        int holesX = 0;
        for (std::size_t i = c * 5; i < c * 5 + 5; ++i) {
            // Missingness is compared before the values, because NaN is equal to nothing, itself
            // included. Together the two checks say that a cluster's w is either missing in all
            // five rows or the same observed value in all five.
            QCOMPARE(std::isnan(w[i]), std::isnan(w[c * 5]));
            QVERIFY(std::isnan(w[i]) || w[i] == w[c * 5]);
            holesX += std::isnan(x[i]) ? 1 : 0;
        }
        // This counts clusters where x is missing in some rows but not in all. If whole clusters
        // went missing, as for w, the count would be 0. With independent holes at a rate of 0.2 it
        // would be near 2000 * (1 - 0.8^5 - 0.2^5) = 1344. Holes that depend on a shared cluster
        // term come in bunches and lower it, so the floor of 500 asked below is a loose one.
        partlyMissingX += holesX > 0 && holesX < 5 ? 1 : 0;
        const bool missing = std::isnan(w[c * 5]);
        missingClusters += missing ? 1 : 0;
        (missing ? vMissing : vObserved) += v[c * 5];
    }
    // The independent units are the 2000 clusters and not the 10000 rows, because w is missing
    // once per cluster. The standard error is sqrt(0.21 / 2000) = 0.0102, which allows a deviation
    // of about 0.041.
    QVERIFY2(std::fabs(missingClusters / 2000 - 0.3) < 4 * std::sqrt(0.21 / 2000), qPrintable(QString::number(missingClusters)));
    // The coefficient 0.8 on v makes clusters with a high v lose w more often. For a probit with
    // this slope and a rate of 0.3 the two means of v should differ by about 1.03, so asking for
    // 0.5 leaves wide room for chance while a mechanism that ignored v would fail.
    QVERIFY(vMissing / missingClusters > vObserved / (2000 - missingClusters) + 0.5);
    QVERIFY(partlyMissingX > 500);
    // Rows of one cluster share cluster terms in x and y, so their holes are not independent, and
    // the binomial standard error sqrt(0.16 / 10000) = 0.004 is too small. The fixed bound of 0.02
    // allows for that.
    QVERIFY2(std::fabs(missingShare(x) - 0.2) < 0.02, qPrintable(QString::number(missingShare(x))));
    // The outcome's three categories, and x missing more often where y is high.
    double holes[3] = {0, 0, 0}, rows[3] = {0, 0, 0};
    for (std::size_t i = 0; i < y.size(); ++i) {
        // The category serves as an array index in the next two lines, so this check must come
        // first. It also stops the test on a NaN, which has no meaningful conversion to an
        // integer.
        QVERIFY(y[i] == 0.0 || y[i] == 1.0 || y[i] == 2.0);
        rows[static_cast<int>(y[i])] += 1;
        holes[static_cast<int>(y[i])] += std::isnan(x[i]) ? 1 : 0;
    }
    // Besides showing that the cut points leave each category well filled, this keeps the
    // divisions in the next line away from zero.
    QVERIFY(rows[0] > 1000 && rows[1] > 1000 && rows[2] > 1000);
    QVERIFY(holes[2] / rows[2] > holes[0] / rows[0] + 0.1);
    const std::string section = zarvo::simulatedDataSection(syntaxSpec.simulate, d, "");
    QVERIFY2(section.find("    w (whole clusters): MAR, P(missing) = Phi(") != std::string::npos, section.c_str());
    QVERIFY2(section.find("    x: MAR, P(missing) = Phi(") != std::string::npos, section.c_str());
}

void TestEngineSimulate::badStatementsFail_data()
{
    // Each row pairs a syntax with the complete message it must give. The number after "sim.imp:"
    // is the line of the statement at fault, counted from 1 in the text, so adding or removing a
    // line break in a syntax changes the expected message.
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<QString>("message");
    QTest::newRow("used before its equation")
        << "SIMULATE: n = 50;\n  y = 0.5*x + normal(0, 1);\n  x = normal(0, 1);\n"
        << "ERROR: sim.imp:2: SIMULATE: \"x\" is used before its equation; write variables in the order they are "
           "generated.";
    QTest::newRow("rate not a proportion") << "SIMULATE: n = 50;\n  y = normal(0, 1);\n  missing y = 1.3 mcar;\n"
                                           << "ERROR: sim.imp:3: SIMULATE: a missing rate is a proportion above 0 and "
                                              "below 1, found \"1.3\".";
    QTest::newRow("unknown mechanism") << "SIMULATE: n = 50;\n  y = normal(0, 1);\n  missing y = 0.3 mar(x);\n"
                                       << "ERROR: sim.imp:3: SIMULATE: the mechanism after the rate is mcar, "
                                          "probit(...) or logit(...), found \"mar(x)\".";
    QTest::newRow("missingness on an unknown variable")
        << "SIMULATE: n = 50;\n  y = normal(0, 1);\n  missing y = 0.3 probit(z);\n"
        << "ERROR: sim.imp:3: SIMULATE: the missingness model of \"y\" uses \"z\", which has no equation.";
    QTest::newRow("icc without a residual") << "SIMULATE: clusters = 5; size = 4;\n  w = icc(0.2);\n"
                                            << "ERROR: sim.imp:2: SIMULATE: icc(r) in the equation of \"w\" needs a "
                                               "normal(...) residual to be a share of.";
    QTest::newRow("cluster term without clusters") << "SIMULATE: n = 50;\n  y = normal(0, 1) + cluster(1);\n"
                                                   << "ERROR: sim.imp:2: SIMULATE: cluster(...) and icc(...) in the "
                                                      "equation of \"y\" need clusters (\"clusters = 50; size = 20;\").";
    QTest::newRow("no sample size") << "SIMULATE: y = normal(0, 1);\n"
                                    << "ERROR: sim.imp:1: SIMULATE: give the sample size (\"n = 500;\") or clusters "
                                       "and their size.";
    QTest::newRow("a negative variance") << "SIMULATE: n = 50;\n  y = normal(0, -1);\n"
                                         << "ERROR: sim.imp:2: SIMULATE: in the equation of \"y\": \"normal(0, -1)\": "
                                            "write normal(mean, variance) with a variance of at least 0.";
    // The limit is passed through a chain of equations and not by one constant: y is of the order
    // of 1e200, and z multiplies it by 1e200 again, which gives about 1e400 against a largest
    // double of 1.8e308.
    QTest::newRow("products that overflow")
        << "SIMULATE: n = 50;\n  x = normal(0, 1);\n  y = 1e200*x + normal(0, 1);\n  z = 1e200*y*x;\n"
        << "ERROR: sim.imp:4: SIMULATE: the values of \"z\" can pass the range of double precision (about 1.8e308): its "
           "constants, coefficients and variances, multiplied through the variables it is made of, are too large; make "
           "them smaller.";
    QTest::newRow("constants that overflow")
        << "SIMULATE: n = 50;\n  y = 1e308 + 1e308 + normal(0, 1);\n"
        << "ERROR: sim.imp:2: SIMULATE: the values of \"y\" can pass the range of double precision (about 1.8e308): its "
           "constants, coefficients and variances, multiplied through the variables it is made of, are too large; make "
           "them smaller.";
    // The product 1e307*x*x passes 1.8e308 as soon as x*x is above 18, that is for x beyond about
    // 4.2 in either direction, which a normal variable can reach.
    QTest::newRow("a missingness model that overflows")
        << "SIMULATE: n = 50;\n  x = normal(0, 1);\n  y = normal(0, 1);\n  missing y = 0.3 probit(1e307*x*x);\n"
        << "ERROR: sim.imp:4: SIMULATE: the linear predictor of the missingness model of \"y\" can pass the range of "
           "double precision: its coefficients are too large.";
    // The coefficient 1e300 fits in a double, so this case gets past the overflow check and fails
    // later. The probability is in effect a step that goes from 0 to 1 at x = 0. An intercept of
    // ordinary size can't move that step, so half of the rows are missing whatever it is, and 0.3
    // can't be reached.
    QTest::newRow("a rate the missingness model cannot give")
        << "SIMULATE: n = 50;\n  x = normal(0, 1);\n  y = normal(0, 1);\n  missing y = 0.3 probit(1e300*x);\n"
        << "ERROR: sim.imp:4: SIMULATE: the missingness model of \"y\" cannot give the rate 0.3: whatever its intercept, "
           "the expected share missing lies from 0.500 to 0.500; make its coefficients smaller.";
    {
        // 1100 variables behind a product in a missingness model: a reference sample of
        // 400000 rows of them would hold 3.5 GB.
        QString syntax = "SIMULATE: n = 50;\n", sum;
        // The sum is built with " + " before each name, so the equation of s has to open with a
        // constant 0. With s and y the model depends on 1102 variables. At 8 bytes a value, 400000
        // rows of them take about 3526 MB, already above the limit of 3200 MB.
        for (int k = 1; k <= 1100; ++k) {
            syntax += QString("  x%1 = normal(0, 1);\n").arg(k);
            sum += QString(" + x%1").arg(k);
        }
        syntax += "  s = 0" + sum + " + normal(0, 1);\n  y = normal(0, 1);\n  missing y = 0.3 probit(0.001*s*y);\n";
        QTest::newRow("a reference sample too large")
            << syntax
            << "ERROR: sim.imp:1: SIMULATE: the reference sample of 400000 rows that solves the intercepts of its "
               "missingness models with products or cut variables, for 1102 variables, needs 3533 MB; at most 3200 MB. "
               "Let those models depend on fewer variables.";
    }
    {
        // Ten million rows of 8 bytes are 80 MB for each variable, so 40 variables need exactly
        // 3200 MB and 41 need 3280 MB. That makes 41 the smallest number of variables above the
        // limit.
        QString syntax = "SIMULATE: n = 10000000;\n";
        for (int k = 1; k <= 41; ++k)
            syntax += QString("  v%1 = normal(0, 1);\n").arg(k);
        QTest::newRow("a data set too large") << syntax
                                              << "ERROR: sim.imp:1: SIMULATE: the data set of 10000000 rows of 41 variables "
                                                 "needs 3280 MB; at most 3200 MB. Generate fewer rows or variables.";
    }
    // A level-2 value has one missingness decision for its cluster, while x differs between the
    // cluster's rows, so there would be no single probability to draw with.
    QTest::newRow("a level-2 variable missing on a level-1 one")
        << "SIMULATE: clusters = 5; size = 4;\n  w = cluster(1);\n  x = normal(0, 1);\n  missing w = 0.3 probit(x);\n"
        << "ERROR: sim.imp:4: SIMULATE: the missingness model of the level-2 variable \"w\" uses \"x\", which varies "
           "within clusters: a level-2 value is missing for the whole cluster, so its model may use level-2 variables "
           "only.";
    QTest::newRow("decreasing cut points") << "SIMULATE: n = 50;\n  y = normal(0, 1);\n  cut y at 1 0;\n"
                                           << "ERROR: sim.imp:3: SIMULATE: cut points must increase, found \"cut y at "
                                              "1 0\".";
}

void TestEngineSimulate::badStatementsFail()
{
    QFETCH(QString, syntax);
    QFETCH(QString, message);
    std::string error;
    prepared(syntax.toStdString(), error);
    // The whole text is compared, with file name and line number, so any rewording of a message in
    // the program has to be made in the rows above too. The prepared syntax itself is not looked
    // at; a syntax that is wrongly accepted leaves the error empty and fails here.
    QCOMPARE(QString::fromStdString(error), message);
}

void TestEngineSimulate::referenceSampleHoldsOnlyWhatItNeeds()
{
    // The reference sample of a missingness model with a product holds its variables
    // alone: 1000 others (3.2 GB in a sample of all) cost no memory, and the variables it
    // skips still take their draws, so the solved intercept is the one a sample of every
    // variable gives (here: "0*u" makes u one of its variables).
    const QString head = "SIMULATE: n = 100;\n  x1 = normal(0, 1);\n  u = normal(0, 2);\n  x2 = 0.5*x1 + normal(1, 0.75);\n"
                         "  y = x1 + x2 + normal(0, 1);\n";
    QString others;
    for (int k = 1; k <= 1000; ++k)
        others += QString("  o%1 = x1 + normal(0, 1);\n").arg(k);
    std::string error;
    rusage before{};
    // ru_maxrss is the peak memory of the process so far, which never falls, so the difference
    // between the two readings is how far this one call raised the peak. Linux gives it in
    // kilobytes, which makes 500 * 1024 a limit of 500 MB, far below the 3.2 GB that a sample of
    // every variable would take.
    getrusage(RUSAGE_SELF, &before);
    const zarvo::SyntaxSpec wide = prepared((head + others + "  missing y = 0.25 probit(0.7*x1*x2);\n").toStdString(), error);
    QVERIFY2(error.empty(), error.c_str());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 500 * 1024, qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
    // The term 0*u adds nothing to the linear predictor but makes u a variable that the sample has
    // to hold. Since u stands between x1 and x2, skipping it without taking its draws would shift
    // the random numbers of x2 and so the solved intercept. Equal intercepts show that this
    // doesn't happen, and that the 1000 extra variables have no influence either.
    const zarvo::SyntaxSpec withU = prepared((head + "  missing y = 0.25 probit(0.7*x1*x2 + 0*u);\n").toStdString(), error);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(wide.simulate.missing[0].intercept, withU.simulate.missing[0].intercept);
}

void TestEngineSimulate::standardisedSlopesUseEveryRow()
{
    // y missing for half the rows, mostly where x2 is high: the rows where y is observed
    // hold a narrow slice of x2. Standardised slopes and R2 are about the predictors'
    // distribution in every row (observed or imputed), as in the population.
    std::string error;
    const std::string syntax = "SIMULATE: n = 20000;\n  x1 = normal(0, 1);\n  x2 = 0.4*x1 + normal(0, 0.84);\n"
                               "  y = 1 + 0.5*x1 - 0.3*x2 + normal(0, 1);\n  missing y = 0.5 probit(1.5*x2);\n"
                               "  missing x1 = 0.1 mcar;\nMODEL: y ~ x1 x2;\nSEED: 77; BURN: 200; ITERATIONS: 800;\n";
    // The first pass has complete predictors and holes in y alone; the second also has holes in
    // x1, so that imputed predictor values enter the standardisation as well. The population
    // values are the same in both passes.
    for (const bool incompletePredictor : {false, true}) {
        std::string text = syntax;
        // The statement is found by its beginning and removed by the length of its full text, so
        // the literal here must match the one in the syntax character for character, line break
        // included.
        if (!incompletePredictor)
            text.replace(text.find("  missing x1"), std::string("  missing x1 = 0.1 mcar;\n").size(), "");
        const zarvo::SyntaxSpec syntaxSpec = prepared(text, error);
        QVERIFY2(error.empty(), error.c_str());
        const zarvo::Dataset data = zarvo::simulateData(syntaxSpec.simulate, 5);
        zarvo::Model model;
        QVERIFY2(zarvo::buildModel(syntaxSpec, data, model, error), error.c_str());
        zarvo::McmcOptions options = zarvo::mcmcOptionsFrom(syntaxSpec);
        zarvo::McmcResult result;
        QVERIFY2(zarvo::runMcmc(model, options, result, {}, error), error.c_str());
        // var(y) = 0.25 + 0.09 - 2 * 0.5 * 0.3 * 0.4 + 1 = 1.22, var(x1) = var(x2) = 1.
        const struct
        {
            // The population SD of y is sqrt(1.22) = 1.105, so the expected values are 0.453 for
            // x1, -0.272 for x2 and 0.180 for R2. Taking the variance of x2 from the rows with y
            // observed would give too small a value and pull the standardised slope of x2 towards
            // zero.
            const char *kind, *detail;
            double value;
        } truths[] = {{"Standardized Beta", "x1", 0.5 / std::sqrt(1.22)},
                      {"Standardized Beta", "x2", -0.3 / std::sqrt(1.22)},
                      {"R2", "Coefficients", 1 - 1 / 1.22}};
        for (const auto& t : truths) {
            // The parameter is searched by outcome, label and detail, all three, because the same
            // detail occurs under several labels. If nothing matches, p ends at the number of
            // parameters, and the check after the loop stops the test before that index is used.
            std::size_t p = 0;
            while (p < model.parameters.size()
                   && !(model.parameters[p].outcome == "y" && model.parameters[p].label == t.kind
                        && model.parameters[p].detail == t.detail))
                ++p;
            QVERIFY(p < model.parameters.size());
            const zarvo::ParameterSummary s = zarvo::summarize(result, p);
            QVERIFY2(std::fabs(s.mean - t.value) < 4 * s.sd,
                     qPrintable(QString("%1 %2: %3 (SD %4), population %5").arg(t.kind, t.detail).arg(s.mean).arg(s.sd).arg(t.value)));
        }
    }
}

void TestEngineSimulate::singleRunWritesTheDataAndFits()
{
    // Without --replications the data set (replication 1's) is written to
    // DATA's file and MODEL is fitted to it; twice the same.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("one.imp");
    writeText(imp, QString(kStudy) + "DATA: one.dat;\n");
    // The second run meets the data file, the output and the trace plot directory of the first, so
    // this also shows that existing files don't stop a run.
    for (int run = 0; run < 2; ++run) {
        const Run r = runZarvo({imp, "--output", dir.filePath("one.out"), "--traceplot", dir.filePath("t")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY(r.out.contains("SIMULATED DATA SUMMARIES:\n\n  150 rows\n"));
        QVERIFY(r.out.contains("OUTCOME MODEL ESTIMATES:"));
        QVERIFY(QFile::exists(dir.filePath("t/labels.dat")));
    }
    zarvo::Dataset written;
    std::string error;
    QVERIFY2(zarvo::readDataFile(dir.filePath("one.dat").toStdString(), {}, written, error), error.c_str());
    const zarvo::SyntaxSpec syntaxSpec = prepared(kStudy, error);
    // The data seed is not SEED itself but is derived from it and the replication number. Using
    // replication 1 here ties the single run to the study: both start from the same data set.
    const zarvo::Dataset expected = zarvo::simulateData(syntaxSpec.simulate, zarvo::replicationDataSeed(4242, 1));
    QCOMPARE(written.names, expected.names);
    // The values must be equal exactly, not nearly, so the file has to hold enough digits to give
    // back the same double. Missing values are compared by isnan, because NaN == NaN is false.
    for (std::size_t v = 0; v < expected.names.size(); ++v)
        for (std::size_t i = 0; i < expected.rows(); ++i)
            QVERIFY(std::isnan(expected.columns[v][i]) ? std::isnan(written.columns[v][i])
                                                       : written.columns[v][i] == expected.columns[v][i]);

    // Without MODEL it only writes the data.
    writeText(imp, "SIMULATE: n = 20; x = normal(0, 1);\nDATA: only.dat;\n");
    const Run r = runZarvo({imp});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY(r.out.contains("SIMULATED DATA SUMMARIES:"));
    QVERIFY(!r.out.contains("ESTIMATES"));
    // The count is one line of names and 20 rows, each ended by a line break.
    QCOMPARE(readBytes(dir.filePath("only.dat")).count('\n'), 21);
}

void TestEngineSimulate::sameSummaryWhateverProcesses()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("study.imp");
    writeText(imp, kStudy);
    // The run with one process is the yardstick. The run with three processes and the one split
    // into ranges must reproduce both its summary and its files, which holds only if a replication
    // depends on its number and the seed and not on what ran before it.
    const Run one = runZarvo({"--replications", "6", "--processes", "1", "--results", dir.filePath("one"), imp});
    QVERIFY2(one.exitCode == 0, qPrintable(one.err));
    const Run three = runZarvo({"--replications", "6", "--processes", "3", "--results", dir.filePath("three"), "--output",
                                dir.filePath("three.txt"), imp});
    QVERIFY2(three.exitCode == 0, qPrintable(three.err));
    // As array tasks would: two ranges, then the collecting step.
    for (const char* range : {"4-6", "1-3"}) {
        // The upper range runs first, so the results arrive out of order and in separate program
        // runs that share nothing but the directory. Each range prints three lines, one for each
        // of its replications, and no summary.
        const Run part = runZarvo({"--replications", "6", "--reps", range, "--results", dir.filePath("ranges"), imp});
        QVERIFY2(part.exitCode == 0, qPrintable(part.err));
        QCOMPARE(part.out.count("\n"), 3);
    }
    const Run collected =
        runZarvo({"--replications", "6", "--collect", "--results", dir.filePath("ranges"), "--output", dir.filePath("c.txt"), imp});
    QVERIFY2(collected.exitCode == 0, qPrintable(collected.err));

    auto summary = [](const QString& out) { return out.mid(out.indexOf("Zarvo ")); }; // after progress lines
    QVERIFY(one.out.contains("MONTE CARLO SUMMARY:"));
    QCOMPARE(summary(three.out), summary(one.out));
    // A collecting run fits nothing and prints no progress lines, so its whole output is compared,
    // with nothing cut off first. The same text has to go both to standard output and to the file
    // named by --output.
    QCOMPARE(collected.out, summary(one.out));
    QCOMPARE(readBytes(dir.filePath("three.txt")), summary(one.out).toUtf8());
    QCOMPARE(readBytes(dir.filePath("c.txt")), readBytes(dir.filePath("three.txt")));
    for (int r = 1; r <= 6; ++r) {
        const QString name = QString("rep-%1.txt").arg(r, 5, 10, QChar('0'));
        const QByteArray bytes = readBytes(dir.filePath("one/" + name));
        // The first and last lines are checked before the bytes are compared, since readBytes
        // gives an empty array for a file that isn't there and two missing files would otherwise
        // count as equal. Equal bytes also mean that a result file can hold nothing that changes
        // from run to run, such as a time or a process number.
        QVERIFY(bytes.startsWith("zarvo replication result\n") && bytes.endsWith("end\n"));
        QCOMPARE(readBytes(dir.filePath("three/" + name)), bytes);
        QCOMPARE(readBytes(dir.filePath("ranges/" + name)), bytes);
    }
    // No temporary left beside the results.
    QCOMPARE(QDir(dir.filePath("three")).entryList(QDir::Files).size(), 6);
}

void TestEngineSimulate::summaryFiguresComeFromTheResultFiles()
{
    // Twelve replications of n = 400: the summary's figures recomputed from
    // the result files, and the population recovered on average.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("rec.imp");
    writeText(imp, QString(kStudy).replace("n = 150", "n = 400"));
    const Run r = runZarvo({"--replications", "12", "--processes", "2", "--results", dir.filePath("res"), imp});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const std::map<QString, QStringList> rows = summaryRows(r.out);
    QVERIFY2(rows.size() >= 10, qPrintable(r.out));

    struct Truth
    {
        const char *key, *detail;
        double value;
    };
    const Truth truths[] = {{"y|Beta|Intercept", "Intercept", 2.0}, {"y|Beta|x1", "x1", 0.6}, {"y|Beta|x2", "x2", -0.4},
                            {"y|Variance|Residual Var.", "Residual Var.", 1.0}};
    for (const Truth& t : truths) {
        // The figures are read again from the files by code that shares nothing with the program's
        // own reader, so an error there can't cancel out here. The fields used are 4 for the mean,
        // 6 for the SD, and 7 and 8 for the interval limits.
        std::vector<double> means, sds;
        int covered = 0;
        for (int k = 1; k <= 12; ++k) {
            const QStringList lines =
                QString::fromUtf8(readBytes(dir.filePath(QString("res/rep-%1.txt").arg(k, 5, 10, QChar('0'))))).split('\n');
            for (const QString& line : lines) {
                const QStringList f = line.split('\t');
                if (f.size() == 11 && f[0] == "parameter" && f[1] == "y" && f[2] == QString(t.key).section('|', 1, 1)
                    && f[3] == t.detail) {
                    means.push_back(f[4].toDouble());
                    sds.push_back(f[6].toDouble());
                    // An interval covers the true value when it lies between the limits or on one
                    // of them. The share reported later is this count over 12, so it moves in
                    // steps of 0.083.
                    covered += f[7].toDouble() <= t.value && t.value <= f[8].toDouble() ? 1 : 0;
                }
            }
        }
        // Exactly one matching line is expected in each of the 12 files. The loops below index up
        // to 11, so they depend on this check.
        QCOMPARE(means.size(), std::size_t(12));
        double average = 0, sd = 0, empirical = 0;
        for (std::size_t k = 0; k < 12; ++k) {
            average += means[k] / 12;
            sd += sds[k] / 12;
        }
        // The empirical SD is the spread of the replications' means around their average, with
        // divisor 12 - 1 = 11. It needs the finished average and so has a loop of its own.
        for (double m : means)
            empirical += (m - average) * (m - average) / 11;
        empirical = std::sqrt(empirical);
        const QStringList& f = rows.at(t.key);
        // The comparison is between texts with three decimals, as the summary prints them. It
        // therefore needs the recomputed value to round the same way, which it does when both
        // sides work from the same figures in the result files.
        auto same = [](const QString& text, double v) { return text == QString::number(v, 'f', 3); };
        QVERIFY2(same(f[0], t.value), qPrintable(f.join(' ')));
        QVERIFY2(same(f[1], average), qPrintable(f.join(' ')));
        QVERIFY2(same(f[2], average - t.value), qPrintable(f.join(' ')));
        // The relative bias divides by the population value, so a parameter whose true value is 0
        // can't be added to the list with this check as it stands.
        QVERIFY2(same(f[3], (average - t.value) / t.value), qPrintable(f.join(' ')));
        QVERIFY2(same(f[4], empirical), qPrintable(f.join(' ')));
        QVERIFY2(same(f[5], sd), qPrintable(f.join(' ')));
        QVERIFY2(same(f[6], covered / 12.0), qPrintable(f.join(' ')));
        QCOMPARE(f[7], QString("0"));
        // Recovered: the average within four Monte Carlo standard errors.
        QVERIFY2(std::fabs(average - t.value) < 4 * empirical / std::sqrt(12.0), qPrintable(f.join(' ')));
    }
    // Standardised slopes from the population: var(y) = 0.36 + 0.16 - 2 * 0.6 * 0.4 * 0.5 + 1 = 1.28.
    QCOMPARE(rows.at("y|Standardized Beta|x1")[0], QString::number(0.6 / std::sqrt(1.28), 'f', 3));
    QVERIFY(r.out.contains(QRegularExpression("\n  y +0\\.300 +0\\.\\d{3} ")));
}

void TestEngineSimulate::missingAndStaleResultsAreListed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("gap.imp");
    const QString results = dir.filePath("res");
    writeText(imp, kStudy);
    const Run part = runZarvo({"--replications", "4", "--reps", "1-3", "--results", results, imp});
    QVERIFY2(part.exitCode == 0, qPrintable(part.err));
    // Replication 4 never ran; replication 2's file is cut short.
    QFile cut(results + "/rep-00002.txt");
    QVERIFY(cut.open(QIODevice::ReadWrite));
    // Cutting the file in half removes its closing "end" line while its beginning stays valid, as
    // after a write that was interrupted.
    QVERIFY(cut.resize(cut.size() / 2));
    cut.close();
    Run r = runZarvo({"--replications", "4", "--collect", "--results", results, imp});
    // The exit code is 1 although a summary is still printed, from replications 1 and 3. A script
    // can thus tell an incomplete study from a full one without reading the output.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("Replications summarised:           2\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains("MISSING REPLICATIONS:\n\n  2: " + results + "/rep-00002.txt: damaged: not a whole result file"),
             qPrintable(r.out));
    QVERIFY(r.out.contains("\n  4: " + results + "/rep-00004.txt: no result file\n"));
    // The two messages overlap on purpose: the first names each replication without a usable
    // result, here 2 and 4, and the second repeats those whose file exists but is damaged, here 2
    // alone.
    QCOMPARE(r.err, "ERROR: " + imp + ": 2 of 4 replications have no usable result in \"" + results + "\": 2, 4.\n"
                    "ERROR: " + imp + ": damaged result files: rep-00002.txt (replication 2); fit those replications again.\n");

    // After an edit of the syntax file the old results belong to another study.
    writeText(imp, QString(kStudy).replace("0.6*x1", "0.7*x1"));
    r = runZarvo({"--replications", "4", "--collect", "--results", results, imp});
    QCOMPARE(r.exitCode, 1);
    // Replication 1's file is whole and was accepted a moment ago. Changing one coefficient in the
    // syntax is enough for it to be refused, so results of two versions of a study can't be mixed
    // in one summary.
    QVERIFY(r.out.contains("  1: " + results + "/rep-00001.txt: from another study (the syntax file has changed since)\n"));

    // Command-line errors.
    r = runZarvo({"--replications", "4", "--reps", "3-5", "--results", results, imp});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, "ERROR: " + imp + ": --reps 3-5 reaches beyond the 4 replications of the study.\n");
    r = runZarvo({"--replications", "4", "--reps", "3-2", "--results", results, imp});
    QVERIFY(r.err.startsWith("ERROR: --reps needs a range of replications such as 1-10"));
    r = runZarvo({"--collect", "--results", results, imp});
    QVERIFY(r.err.startsWith("ERROR: --collect belongs to a Monte Carlo study; give --replications too.\n"));
    // The syntax file is replaced by one without SIMULATE. Its data file doesn't exist, which
    // doesn't matter, because the expected error is about the missing command.
    writeText(imp, "DATA: d.dat;\nMODEL: y ~ x;\n");
    r = runZarvo({"--replications", "4", imp});
    QCOMPARE(r.err, "ERROR: " + imp + ": --replications needs a SIMULATE command that generates the data sets.\n");
}

void TestEngineSimulate::damagedResultFilesAreListed()
{
    // Each file is read strictly and compared with what the syntax defines for its
    // replication, never with the first file read: a file doubled, one cut to its first
    // and last lines, a damaged number, a renamed parameter and a changed missing rate
    // are listed as damaged, and the intact files are summarised.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("dmg.imp");
    const QString results = dir.filePath("res");
    writeText(imp, QString(kStudy).replace("ITERATIONS: 600", "ITERATIONS: 300"));
    const Run part = runZarvo({"--replications", "7", "--reps", "1-7", "--results", results, imp});
    QVERIFY2(part.exitCode == 0, qPrintable(part.err));
    auto name = [&](int r) { return results + QString("/rep-%1.txt").arg(r, 5, 10, QChar('0')); };
    // The file is read, edited and written back in place. The first check makes sure that the edit
    // found its target, since an unchanged file would be summarised as intact. A QVERIFY that
    // fails in here returns from the lambda only; the test is marked as failed but goes on. The
    // file is closed when f goes out of scope, before the program reads it.
    auto damage = [&](int r, const std::function<QByteArray(const QByteArray&)>& edit) {
        const QByteArray before = readBytes(name(r));
        const QByteArray after = edit(before);
        QVERIFY(after != before);
        QFile f(name(r));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(after);
    };
    damage(1, [](const QByteArray& b) { return b + b; });
    // Both the opening and the closing line are right, so a reader that checked just those two
    // would accept this file with no figures in it.
    damage(2, [](const QByteArray& b) { return b.left(b.indexOf('\n') + 1) + "end\n"; });
    damage(3, [](const QByteArray& b) {
        // The first digit of the first parameter's mean becomes a letter O.
        const int line = b.indexOf("\nparameter\t");
        int field = line;
        for (int k = 0; k < 5; ++k)
            field = b.indexOf('\t', field + 1);
        QByteArray c = b;
        c[field + 1] = 'O';
        return c;
    });
    // The tabs on both sides limit the change to the plain slope: "Standardized Beta" doesn't have
    // a tab directly before "Beta", so its line keeps the name x1.
    damage(4, [](const QByteArray& b) { return QByteArray(b).replace("\tBeta\tx1\t", "\tBeta\tx9\t"); });
    damage(5, [](const QByteArray& b) {
        QByteArray c = b;
        // A rate of 0.5 is a well-formed proportion and the line keeps its shape. Only a
        // comparison with the data set that belongs to replication 5 can show that it is wrong.
        const QRegularExpressionMatch m = QRegularExpression("missing rate\ty\t([0-9.]+)\n").match(QString::fromUtf8(b));
        return c.replace(m.captured(0).toUtf8(), "missing rate\ty\t0.5\n");
    });
    const Run r = runZarvo({"--replications", "7", "--collect", "--results", results, imp});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.out.contains("Replications summarised:           2\n"), qPrintable(r.out));
    const QStringList reasons{"damaged: line ",         "damaged: line 2: expected \"engine\", found \"end\"",
                              "is not a number",        "damaged: its parameter ",
                              "damaged: its missing rates are not those of replication 5's data set"};
    // For each damaged replication the output is cut to the one line that starts with its number,
    // so a reason printed for another replication can't satisfy the check. Lists count from 0 and
    // replications from 1, hence k - 1.
    for (int k = 1; k <= 5; ++k)
        QVERIFY2(r.out.contains(QString("\n  %1: ").arg(k) + name(k) + ": damaged: ")
                     && r.out.section(QString("\n  %1: ").arg(k), 1).section('\n', 0, 0).contains(reasons[k - 1]),
                 qPrintable(QString::number(k) + "\n" + r.out));
    QVERIFY2(r.out.section("\n  1: ", 1).section('\n', 0, 0).endsWith("text after \"end\""), qPrintable(r.out));
    QVERIFY2(r.out.section("\n  3: ", 1).section('\n', 0, 0).contains("\"O."), qPrintable(r.out));
    QVERIFY2(r.out.section("\n  4: ", 1).section('\n', 0, 0).contains("\"y Beta x9\", where the study's model has \"y Beta x1\""),
             qPrintable(r.out));
    QVERIFY(!r.out.contains("\n  6: ") && !r.out.contains("\n  7: "));
    QVERIFY2(r.err.contains("damaged result files: rep-00001.txt (replication 1), rep-00002.txt (replication 2), "
                            "rep-00003.txt (replication 3), rep-00004.txt (replication 4), rep-00005.txt (replication 5)"),
             qPrintable(r.err));
}

void TestEngineSimulate::generatedQuantitiesOverReplications()
{
    // Eight replications: each one's quantities are their expressions on its draws, and
    // the summary's figures (population from the labels' population values, coverage,
    // rejection rate) are those of the result files.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("med.imp");
    writeText(imp, kMediationStudy);
    const int reps = 8;
    const Run r = runZarvo({"--replications", QString::number(reps), "--processes", "2", "--results", dir.filePath("res"), imp});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QString summary = r.out.mid(r.out.indexOf("Zarvo "));

    std::vector<double> means, sds;
    int covered = 0, rejected = 0;
    for (int k = 1; k <= reps; ++k) {
        const auto lines = resultLines(dir.filePath(QString("res/rep-%1.txt").arg(k, 5, 10, QChar('0'))));
        // A key that isn't in the file gives NaN, and a comparison with NaN is false, so a missing
        // line fails the checks below without a separate test for it.
        auto value = [&](const QString& key, int field) {
            const auto it = lines.find(key);
            return it == lines.end() ? std::nan("") : it->second[field].toDouble();
        };
        const double b = value("parameter|y|Beta|m", 0), cp = value("parameter|y|Beta|x", 0);
        const double bxw = value("parameter|y|Beta|x*w", 0);
        // Posterior means of linear quantities are the same combination of the labels' means.
        QVERIFY2(std::fabs(value("generated|diff|Derived|b - 2*cp", 0) - (b - 2 * cp)) < 1e-12, qPrintable(QString::number(k)));
        // The slope of x at a given w is cp + bxw * w, which is linear in the parameters, so its
        // mean can be rebuilt from theirs: at w = 2 it is cp + 2 * bxw, or 0.2 + 0.5 = 0.7 in the
        // population.
        QVERIFY(std::fabs(value("generated|y|Beta|x | w = 2", 0) - (cp + 2 * bxw)) < 1e-12);
        // At w = 0 the slope is cp itself, draw by draw: every figure the same.
        QCOMPARE(lines.at("generated|y|Beta|x | w = 0"), lines.at("parameter|y|Beta|x"));
        // The mean of a*b is in general not the product of the two means, because the draws vary
        // together and the product isn't linear. It is therefore taken from the file and not
        // rebuilt from a and b. Its population value is 0.5 * 0.4 = 0.2.
        const double indirect = value("generated|indirect|Derived|a*b", 0);
        means.push_back(indirect);
        sds.push_back(value("generated|indirect|Derived|a*b", 2));
        covered += value("generated|indirect|Derived|a*b", 3) <= 0.2 && 0.2 <= value("generated|indirect|Derived|a*b", 4);
        QVERIFY(lines.count("test"));
        QCOMPARE(lines.at("test").mid(0, 2), QStringList({"12", "2"}));
        const double p = lines.at("test")[3].toDouble();
        QVERIFY(p > 0 && p <= 1);
        // The p-value has to lie above 0 and at most at 1 before it is counted. With eight
        // replications the rejection rate moves in steps of 0.125.
        rejected += p < 0.05 ? 1 : 0;
    }
    double average = 0, sd = 0, empirical = 0;
    for (int k = 0; k < reps; ++k) {
        average += means[k] / reps;
        sd += sds[k] / reps;
    }
    for (double m : means)
        empirical += (m - average) * (m - average) / (reps - 1);
    auto fixed = [](double v) { return QString::number(v, 'f', 3); };
    const QStringList row = rowOf(summary, "indirect");
    // The eight figures stand in the same order as for a model parameter: population value,
    // average, bias, relative bias, empirical SD, average SD and coverage, followed by a last
    // figure that must be 0.
    QCOMPARE(row, QStringList({fixed(0.2), fixed(average), fixed(average - 0.2), fixed((average - 0.2) / 0.2),
                               fixed(std::sqrt(empirical)), fixed(sd), fixed(covered / double(reps)), "0"}));
    QVERIFY2(summary.contains("  indirect = a*b\n"), qPrintable(summary));
    // The slopes' population values: cp + bxw * w.
    QCOMPARE(rowOf(summary, "x | w = 0").value(0), fixed(0.2));
    QCOMPARE(rowOf(summary, "x | w = 2").value(0), fixed(0.7));
    // The population value of this quantity is 0.4 - 2 * 0.2 = 0. Only the first figure of the row
    // is compared.
    QCOMPARE(rowOf(summary, "diff").value(0), fixed(0.0));
    // Both parts of the hypothesis are true in the generating equations, where b is 0.4 and cp is
    // 0.2, so a rejection is an error and the summary must call the rates type-I error rates.
    QVERIFY2(summary.contains("  H0: b = 0.4 and cp = 0.2\n\n  In the population:                 H0 holds: the rates "
                              "are type-I error rates\n  Replications with a statistic:              8\n"),
             qPrintable(summary));
    QVERIFY2(summary.contains("  Rejected, p < 0.05:                " + QString("%1").arg(fixed(rejected / double(reps)), 10)),
             qPrintable(summary));

    // Collected again from the files alone: the same summary.
    const Run again = runZarvo({"--replications", QString::number(reps), "--collect", "--results", dir.filePath("res"), imp});
    QVERIFY2(again.exitCode == 0, qPrintable(again.err));
    // The collecting run has no progress lines, so its whole output must equal the study's output
    // from the title on. This also shows that the summary needs nothing that isn't in the files.
    QCOMPARE(again.out, summary);

    // Generated and test lines are read as strictly as the model's.
    auto edit = [&](int k, const QByteArray& from, const QByteArray& to) {
        const QString path = dir.filePath(QString("res/rep-%1.txt").arg(k, 5, 10, QChar('0')));
        QByteArray bytes = readBytes(path);
        QVERIFY(bytes.contains(from));
        bytes.replace(from, to);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    edit(2, "generated\tindirect\tDerived\ta*b\t", "generated\tindirect\tDerived\ta*c\t");
    edit(3, "\ntest\t12\t2\t", "\ntest\t12\t3\t");
    const QByteArray four = readBytes(dir.filePath("res/rep-00004.txt"));
    // The position is that of the line break before the test line, and the piece taken ends just
    // before the one after it. The replacement therefore begins with a line break and has none at
    // its end.
    const int at = four.indexOf("\ntest\t");
    // The line keeps its 12 and 2, so it still agrees with the syntax and passes the check that
    // replication 3 fails. The p-value of 2 is what can't be right, as a probability ends at 1.
    edit(4, four.mid(at, four.indexOf('\n', at + 1) - at), "\ntest\t12\t2\t1.5\t2\t0.5");
    const Run damaged = runZarvo({"--replications", QString::number(reps), "--collect", "--results", dir.filePath("res"), imp});
    QCOMPARE(damaged.exitCode, 1);
    QVERIFY2(damaged.out.contains("its generated line 1 is \"generated indirect Derived a*c\", where the study's syntax "
                                  "gives \"generated indirect Derived a*b\""),
             qPrintable(damaged.out));
    // The test line is the fifth because four quantities come before it: indirect, diff and the
    // slopes of x at two values of w.
    QVERIFY2(damaged.out.contains("its generated line 5 is \"test 12 3\", where the study's syntax gives \"test 12 2\""),
             qPrintable(damaged.out));
    QVERIFY2(damaged.out.contains("a test line whose statistic, p-value and share do not fit together"), qPrintable(damaged.out));
    // Three of the eight files were damaged, each in its own way, and the other five are still
    // summarised.
    QVERIFY2(damaged.out.contains("Replications summarised:           5\n"), qPrintable(damaged.out));
}

void TestEngineSimulate::generatedSummaryKnowsItsPopulation_data()
{
    // Each row changes one piece of kMediationStudy, from the first text to the second, and an
    // empty second text removes the piece. In the expected texts an "@" separates a row's name
    // from its population value, and a value of "-" means that the summary must show none.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // Texts of the summary, or "row@population": a row's population value.
    QTest::addColumn<QStringList>("expected");
    // Far from the truth, every replication rejects: a power of 1.
    QTest::newRow("false null") << "TEST: b = 0.4; cp = 0.2;" << "TEST: b = 3;"
                                << QStringList{"In the population:                 H0 does not hold: the rates are the power\n",
                                               "  Rejected, p < 0.05:                     1.000   MC.SE  0.000\n",
                                               "  Average Wald statistic (df 1):  "};
    // Centring x moves the intercept and the slope of x: their quantities and tests have none.
    QTest::newRow("centred") << "TEST: b = 0.4; cp = 0.2;" << "CENTER: x; TEST: b0 = 1;"
                             << QStringList{"In the population:                 unknown (a label has no population value)\n",
                                            "diff@-", "x | w = 2@-"};
    // Slopes at the moderator's mean and SD in each data set have no one population value.
    QTest::newRow("sample values") << "        w = 0 2;\n" << ""
                                   << QStringList{"x | w = mean - 1 SD@-", "x | w = mean@-", "x | w = mean + 1 SD@-",
                                                  "indirect@0.200"};
}

void TestEngineSimulate::generatedSummaryKnowsItsPopulation()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("med.imp");
    QString text = QString(kMediationStudy);
    // Replacing a text that isn't there does nothing and reports nothing, so without this check a
    // reworded study would be run unchanged, and the row would test something other than its name
    // says.
    QVERIFY(text.contains(from));
    writeText(imp, text.replace(from, to).replace("ITERATIONS: 400", "ITERATIONS: 200"));
    const Run r = runZarvo({"--replications", "4", "--processes", "2", "--results", dir.filePath("res"), imp});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    for (const QString& e : expected)
        if (e.contains('@'))
            QVERIFY2(rowOf(r.out, e.section('@', 0, 0)).value(0) == e.section('@', 1), qPrintable(e + "\n" + r.out));
        else
            QVERIFY2(r.out.contains(e), qPrintable(e + "\n" + r.out));
}

void TestEngineSimulate::studyStatementErrorsComeFirst()
{
    // A mistake in labels, PARAMETERS, TEST or SIMPLE is reported once, with its line,
    // before any replication is fitted.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString imp = dir.filePath("bad.imp");
    writeText(imp, QString(kMediationStudy).replace("diff = b - 2*cp;", "diff = b - 2*c;"));
    // Both ways into a study are tried, fitting and collecting. Collecting would otherwise have
    // its own complaint, that there are no results, so the expected text also shows that the
    // syntax is checked first.
    for (const QStringList& mode : {QStringList{"--processes", "2"}, QStringList{"--collect"}}) {
        const Run r = runZarvo(QStringList{"--replications", "3", "--results", dir.filePath("res")} + mode + QStringList{imp});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith("ERROR: " + imp + ":11: PARAMETERS: unknown label \"c\" in \"diff = b - 2*c\""),
                 qPrintable(r.err));
        // The results directory must not even be created. Its absence shows that the program
        // stopped before it started on any replication, and it also leaves the second pass with
        // the same starting point as the first.
        QVERIFY(!QFileInfo::exists(dir.filePath("res")));
    }
}

// This main function sets up a QCoreApplication, so the tests need no display. The include after
// it brings in the code that moc makes for a class with Q_OBJECT declared in a .cpp file; without
// it the program would not link.
QTEST_GUILESS_MAIN(TestEngineSimulate)
#include "tst_enginesimulate.moc"

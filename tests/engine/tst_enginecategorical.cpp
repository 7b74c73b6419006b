// Binary, ordinal and nominal variables: fixed-seed recovery of the values
// that generated the data, for each kind of model, and imputations that are
// always categories.

#include "long_runs.h"
#include "engine_fixtures.h"
#include "reports/report.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

// Simulates data sets from known coefficients, fits each one in this process and checks that the
// estimates land near the generating values. Each table row carries a generator function, a syntax
// text and a list of labelled truths; the test function calls the generator, fits the syntax,
// looks up every label among the model's parameters and then walks the imputed data sets. Seeds
// are fixed in both the simulation and the syntax, so a change of seed, sample size or draw order
// changes the numbers the tolerances are held against. The declaration here lets a generator
// travel as a test table column, so it has to precede the first use of that column type.
Q_DECLARE_METATYPE(std::function<zarvo::Dataset()>)

namespace {

using Truths = QList<QPair<QString, double>>; // "outcome|kind|detail", generating value

// Marks a missing value in a column. NaN compares unequal even to itself, so the tests for it
// below go through std::isnan.
const double nan = std::numeric_limits<double>::quiet_NaN();

// x1, x2 standard normal; the outcome built by `make` from them and
// normal noise; `missing` set to NaN with probability 0.2 + 0.2 [x2 > 0]
// (30% missing at random on an observed predictor).
zarvo::Dataset simulate(std::uint64_t seed, std::size_t n, const std::vector<std::string>& names,
                        const std::function<std::vector<double>(double, double, zarvo::Rng&)>& make, int missing = -1)
{
    // The draws per row come in a fixed order: x1, x2, whatever `make` takes, then the missingness
    // draw. Reordering them gives other data for the same seed.
    zarvo::Rng rng(seed);
    zarvo::Dataset d;
    d.names = names;
    d.columns.assign(names.size(), std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double x1 = rng.normal();
        const double x2 = rng.normal();
        // `make` must return at least one value per name, in the order of `names`, because the
        // copy below indexes the row by column.
        const std::vector<double> row = make(x1, x2, rng);
        for (std::size_t v = 0; v < names.size(); ++v)
            d.columns[v][i] = row[v];
        // The uniform number is drawn only when a column is to lose values, so the same seed gives
        // different later rows with and without `missing`. The rate hangs on x2, which stays
        // observed.
        if (missing >= 0 && rng.uniform() < (x2 > 0 ? 0.4 : 0.2))
            d.columns[static_cast<std::size_t>(missing)][i] = nan;
    }
    return d;
}

int cut(double z, const std::vector<double>& cuts)
{
    int k = 1;
    for (double c : cuts)
        k += z > c ? 1 : 0;
    return k;
}

} // namespace

class TestEngineCategorical : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void recoversGeneratingValues_data();
    void recoversGeneratingValues();
};

void TestEngineCategorical::init()
{
    // The macro returns from init() itself, and the skip then covers the test function about to
    // run. The name must be spelled exactly like the slot, since it is compared with the current
    // function's name.
    ZARVO_SPLIT_LONG_RUNS("recoversGeneratingValues");
}

void TestEngineCategorical::recoversGeneratingValues_data()
{
    QTest::addColumn<std::function<zarvo::Dataset()>>("data");
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<Truths>("truths");

    // Shared by all rows. NIMPS: 4 is what the count of imputed data sets in the test function
    // relies on, so the two change together.
    const QString run = "BURN: 500; ITERATIONS: 2500; CHAINS: 2; SEED: 1818; NIMPS: 4;\n";
    // The same four numbers stand as the true thresholds of the first row. The noise has variance
    // 1 and the generator has no intercept, so the cuts are on the scale of the estimated
    // thresholds.
    const std::vector<double> cuts{-1.0, -0.2, 0.5, 1.3};

    QTest::newRow("ordinal outcome, 5 categories, 30% missing")
        << std::function<zarvo::Dataset()>([cuts] {
               return simulate(21, 2000, {"y", "x1", "x2"}, [cuts](double x1, double x2, zarvo::Rng& rng) {
                   return std::vector<double>{double(cut(0.6 * x1 - 0.4 * x2 + rng.normal(), cuts)), x1, x2};
               }, 0);
           })
        << "DATA: d;\nORDINAL: y;\nMODEL: y ~ x1 x2;\n" + run
        << Truths{{"y|Beta|x1", 0.6},         {"y|Beta|x2", -0.4},        {"y|Threshold|Th 1", -1.0},
                  {"y|Threshold|Th 2", -0.2}, {"y|Threshold|Th 3", 0.5},  {"y|Threshold|Th 4", 1.3}};
    // The intercept moves into the threshold: 0.2 + 0.7 x1 - 0.3 x2 + e > 0 is the same as 0.7 x1
    // - 0.3 x2 + e > -0.2, hence a true threshold of -0.2. The codes 3 and 7 check that categories
    // need not be consecutive.
    QTest::newRow("binary probit outcome, codes 3 and 7")
        << std::function<zarvo::Dataset()>([] {
               return simulate(12, 2000, {"y", "x1", "x2"}, [](double x1, double x2, zarvo::Rng& rng) {
                   return std::vector<double>{0.2 + 0.7 * x1 - 0.3 * x2 + rng.normal() > 0 ? 7.0 : 3.0, x1, x2};
               });
           })
        << "DATA: d;\nORDINAL: y;\nMODEL: y ~ x1 x2;\n" + run
        << Truths{{"y|Beta|x1", 0.7}, {"y|Beta|x2", -0.3}, {"y|Threshold|Th 1", -0.2}};
    QTest::newRow("logistic outcome")
        << std::function<zarvo::Dataset()>([] {
               return simulate(13, 2000, {"y", "x1", "x2"}, [](double x1, double x2, zarvo::Rng& rng) {
                   // The exponent is the negated linear predictor, so the truths carry the
                   // opposite signs: intercept -0.3, slopes 0.8 and -0.5. At x1 = x2 = 0 the
                   // probability is 1 / (1 + exp(0.3)), about 0.43.
                   const double p = 1.0 / (1.0 + std::exp(0.3 - 0.8 * x1 + 0.5 * x2));
                   return std::vector<double>{rng.uniform() < p ? 1.0 : 0.0, x1, x2};
               });
           })
        << "DATA: d;\nLOGISTIC: y;\nMODEL: y ~ x1 x2;\n" + run
        << Truths{{"y|Beta|Intercept", -0.3}, {"y|Beta|x1", 0.8}, {"y|Beta|x2", -0.5}, {"y|Odds Ratio|x1", std::exp(0.8)}};
    QTest::newRow("incomplete ordinal predictor (automatic probit model)")
        << std::function<zarvo::Dataset()>([] {
               return simulate(14, 2000, {"y", "u", "x2"}, [](double, double x2, zarvo::Rng& rng) {
                   // The cuts -0.5, 0.3 and 1.0 are the thresholds of u, which takes codes 1 to 4
                   // and enters y below as a number with slope 0.4.
                   const int u = cut(0.6 * x2 + rng.normal(), {-0.5, 0.3, 1.0});
                   return std::vector<double>{1.0 + 0.4 * u + 0.3 * x2 + rng.normal(), double(u), x2};
               }, 1);
           })
        << "DATA: d;\nORDINAL: u;\nMODEL: y ~ u x2;\n" + run
        << Truths{{"y|Beta|Intercept", 1.0}, {"y|Beta|u", 0.4}, {"y|Beta|x2", 0.3}, {"u|Beta|x2", 0.6},
                  {"u|Threshold|Th 1", -0.5}, {"u|Threshold|Th 3", 1.0}};
    QTest::newRow("incomplete binary predictor (logistic model) in a product")
        << std::function<zarvo::Dataset()>([] {
               return simulate(15, 2000, {"y", "u", "x2"}, [](double, double x2, zarvo::Rng& rng) {
                   const double u = rng.uniform() < 1.0 / (1.0 + std::exp(-0.9 * x2)) ? 1.0 : 0.0;
                   return std::vector<double>{1.0 + 0.5 * u + 0.3 * x2 - 0.4 * u * x2 + rng.normal(), u, x2};
               }, 1);
           })
        << "DATA: d;\nLOGISTIC: u;\nMODEL: y ~ u x2 u*x2;\n" + run
        << Truths{{"y|Beta|u", 0.5}, {"y|Beta|x2", 0.3}, {"y|Beta|u*x2", -0.4}, {"u|Beta|x2", 0.9}};
    QTest::newRow("incomplete nominal predictor, 3 categories")
        << std::function<zarvo::Dataset()>([] {
               return simulate(16, 2000, {"y", "g", "x2"}, [](double, double x2, zarvo::Rng& rng) {
                   const double w2 = -0.2 + 0.8 * x2 + rng.normal();
                   const double w3 = 0.1 - 0.6 * x2 + rng.normal();
                   // Category 1 is the reference with its latent value fixed at 0; the largest of
                   // 0, w2 and w3 decides. For example, w2 = 0.4 and w3 = -0.1 give 2, while two
                   // negative values give 1.
                   const int g = (w2 < 0 && w3 < 0) ? 1 : (w2 > w3 ? 2 : 3);
                   const double y = 1.0 + (g == 2 ? 0.5 : 0.0) + (g == 3 ? -0.4 : 0.0) + 0.3 * x2 + rng.normal();
                   return std::vector<double>{y, double(g), x2};
               }, 1);
           })
        << "DATA: d;\nNOMINAL: g;\nMODEL: y ~ g x2;\n" + run
        << Truths{{"y|Beta|g.2", 0.5}, {"y|Beta|g.3", -0.4}, {"y|Beta|x2", 0.3}, {"g.2|Beta|x2", 0.8},
                  {"g.3|Beta|x2", -0.6}};
    QTest::newRow("nominal outcome, 3 categories")
        << std::function<zarvo::Dataset()>([] {
               return simulate(17, 2000, {"g", "x1", "x2"}, [](double x1, double x2, zarvo::Rng& rng) {
                   // w2 depends on x1 alone and w3 on x2 alone, so the truths of 0.0 for g.2 on x2
                   // and g.3 on x1 check that no effect leaks between the two equations.
                   const double w2 = -0.2 + 0.8 * x1 + rng.normal();
                   const double w3 = 0.1 - 0.6 * x2 + rng.normal();
                   return std::vector<double>{double((w2 < 0 && w3 < 0) ? 1 : (w2 > w3 ? 2 : 3)), x1, x2};
               });
           })
        << "DATA: d;\nNOMINAL: g;\nMODEL: g ~ x1 x2;\n" + run
        << Truths{{"g.2|Beta|Intercept", -0.2}, {"g.2|Beta|x1", 0.8}, {"g.2|Beta|x2", 0.0},
                  {"g.3|Beta|Intercept", 0.1},  {"g.3|Beta|x1", 0.0}, {"g.3|Beta|x2", -0.6}};
}

void TestEngineCategorical::recoversGeneratingValues()
{
    QFETCH(std::function<zarvo::Dataset()>, data);
    QFETCH(QString, syntax);
    QFETCH(Truths, truths);

    // Kept after the fit, because its NaNs tell later which cells of a completed data set were
    // imputed.
    const zarvo::Dataset d = data();
    const fixtures::Fit f = fixtures::fit(syntax.toStdString(), d);
    QVERIFY2(f.ok, f.error.c_str());
    for (const auto& [label, truth] : truths) {
        const QStringList parts = label.split('|');
        const int p = fixtures::parameter(f.model, parts[0].toStdString(), parts[1].toStdString(), parts[2].toStdString());
        QVERIFY2(p >= 0, qPrintable(label));
        const zarvo::ParameterSummary s = zarvo::summarize(f.result, static_cast<std::size_t>(p));
        // Distance from the truth in posterior SDs: a mean of 0.63 with SD 0.03 against 0.6 gives
        // 1.0. A NaN gap fails as well, since it is not below 3.
        const double gap = std::fabs(s.mean - truth) / s.sd;
        QVERIFY2(gap < 3.0, qPrintable(QString("%1: mean %2, SD %3, truth %4 (%5 SDs)")
                                          .arg(label).arg(s.mean).arg(s.sd).arg(truth).arg(gap)));
        QVERIFY2(s.psr < 1.1, qPrintable(QString("%1: PSR %2").arg(label).arg(s.psr)));
    }
    // Every imputed value of a categorical variable is one of its categories.
    QCOMPARE(f.result.imputations.size(), std::size_t(4));
    for (std::size_t j = 0; j < f.result.imputations.size(); ++j) {
        const std::vector<std::vector<double>> set = zarvo::completedData(f.model, f.result, j);
        for (std::size_t v = 0; v < d.names.size(); ++v) {
            // The model's categorical entries are read by data column, in the same order as the
            // names.
            const zarvo::Categorical& c = f.model.categorical[v];
            if (c.kind == zarvo::Categorical::None)
                continue;
            std::size_t imputed = 0;
            for (std::size_t i = 0; i < set[v].size(); ++i) {
                // Runs over observed and imputed cells alike. Exact comparison of doubles works
                // because the codes are whole numbers.
                QVERIFY2(std::find(c.codes.begin(), c.codes.end(), set[v][i]) != c.codes.end(),
                         qPrintable(QString("%1 = %2 in row %3").arg(d.names[v].c_str()).arg(set[v][i]).arg(i)));
                imputed += std::isnan(d.columns[v][i]) ? 1 : 0;
            }
            // A complete column has no draws to judge. In a column with gaps about 600 of the 2000
            // rows are imputed, so each single data set is expected to show every category.
            if (imputed > 0) {
                // The draws move over the categories, not stuck at one.
                std::set<double> seen;
                for (std::size_t i = 0; i < set[v].size(); ++i)
                    if (std::isnan(d.columns[v][i]))
                        seen.insert(set[v][i]);
                QVERIFY2(seen.size() == c.codes.size(), qPrintable(QString("%1: imputations use %2 of %3 categories")
                                                                       .arg(d.names[v].c_str())
                                                                       .arg(seen.size())
                                                                       .arg(c.codes.size())));
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestEngineCategorical)
#include "tst_enginecategorical.moc"

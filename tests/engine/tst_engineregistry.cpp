// The step registry: which kind claims each node of a model, in the walk's order, for
// models with and without clusters. A kind registered in the wrong place (before a
// more special one) or a node left to the wrong kind shows here as a changed plan.

#include "chains/sampler.h"
#include "model/model.h"
#include "model/multilevel.h"
#include "reading/data.h"
#include "reading/syntax.h"
#include "steps/registry.h"

#include <QtTest>

namespace {

// Six clusters of four rows: y in three categories, x continuous with two values
// missing, w constant within each cluster, g in three categories with one missing.
std::string clusteredRows()
{
    // The syntaxes in the test have no VARIABLES command, so this header line supplies the names
    // that the models refer to.
    std::string rows = "id y x w g\n";
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 4; ++i) {
            // x is missing in the third row of cluster 11 and the first row of cluster 14. The one
            // missing g lies in cluster 12, so no row lacks both, and y and w are complete: an
            // imputation step for a variable of the data can only concern x or g.
            const bool missing = (j == 1 && i == 2) || (j == 4 && i == 0);
            // For j = 2, i = 3 the row is "12 2 0.900000 2 1": y = 5 % 3 = 2, x = 1.5 - 0.6 + 6 %
            // 3 = 0.9, w = 2 % 3 = 2 and g = 7 % 3 = 1. w depends on j alone, which keeps it
            // constant within a cluster, while y runs through all of 0, 1 and 2 in every cluster.
            rows += std::to_string(10 + j) + " " + std::to_string((i + j) % 3) + " "
                    + (missing ? std::string(".") : std::to_string(0.5 * i - 0.3 * j + (i * j) % 3)) + " "
                    + std::to_string(j % 3) + " " + (j == 2 && i == 1 ? std::string(".") : std::to_string((i * j + 1) % 3))
                    + "\n";
        }
    return rows;
}

} // namespace

class TestEngineRegistry : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs this slot with the test by the suffix _data, so the two names must change
    // together.
    void kindsClaimTheNodesInOrder_data();
    void kindsClaimTheNodesInOrder();
};

void TestEngineRegistry::kindsClaimTheNodesInOrder_data()
{
    QTest::addColumn<QString>("syntax");
    // One line per step in the order made: the kind that claimed the node, a colon, then the node.
    // The text is compared exactly, so rewording a kind's label fails the rows that hold it just
    // as a changed claim does.
    QTest::addColumn<QStringList>("plan");
    // The test passes the rows on as text and writes no d.dat; the name only completes the syntax.
    const QString head = "DATA: d.dat;\n";
    // Without ORDINAL or NOMINAL the three-valued y is treated as continuous. y is complete and
    // needs coefficients only; x has missing values and so gets a regression of its own and an
    // imputation step. Without clusters, missing values come after the coefficients of all
    // equations.
    QTest::newRow("normal outcome, incomplete predictor")
        << head + "MODEL: y ~ x;\n"
        << QStringList{"regression: coefficients of \"y\"", "regression: coefficients of \"x\"",
                       "normal imputation: missing values of \"x\""};
    // Only y's line differs from the row above: declaring the outcome ordinal must leave the steps
    // of the predictor alone.
    QTest::newRow("ordinal outcome")
        << head + "ORDINAL: y;\nMODEL: y ~ x;\n"
        << QStringList{"latent response: coefficients of \"y\"", "regression: coefficients of \"x\"",
                       "normal imputation: missing values of \"x\""};
    // A factor: its marker loading fixed (the first continuous item), or its residual variance.
    QTest::newRow("factor, first continuous loading fixed")
        << head + "ORDINAL: y;\nFACTOR: f = y x w;\n"
        << QStringList{"latent response: coefficients of \"y\"", "constrained regression: coefficients of \"x\"",
                       "regression: coefficients of \"w\"", "constrained regression: coefficients of \"f\"",
                       "normal imputation: missing values of \"f\""};
    // Same factor, other scaling: x's regression loses its constraint, f takes the unit-variance
    // kind, and f's values go to the scale expansion in place of the normal imputation. In both
    // rows x, though missing twice, gets no imputation step, being only an outcome here.
    QTest::newRow("factor, unit variance")
        << head + "ORDINAL: y;\nFACTOR: f = y x w; scale = variance;\n"
        << QStringList{"latent response: coefficients of \"y\"", "regression: coefficients of \"x\"",
                       "regression: coefficients of \"w\"",
                       "latent variable with unit residual variance: coefficients of \"f\"",
                       "latent variable scale expansion: missing values of \"f\""};
    // The scale move keeps every linear predictor only when a probit item holds the factor
    // alone (its thresholds refer to a fixed shift of that one term).
    QTest::newRow("factor, unit variance, a probit item with a covariate")
        << head + "ORDINAL: y;\nLATENT: f; scale = variance;\nMODEL: y ~ f w; x ~ f; g ~ f;\n"
        << QStringList{"latent response: coefficients of \"y\"", "regression: coefficients of \"x\"",
                       "regression: coefficients of \"g\"",
                       "latent variable with unit residual variance: coefficients of \"f\"",
                       "normal imputation: missing values of \"f\""};
    // The product makes y's mean quadratic in x, so the conditional of a missing x is no longer
    // normal and the Metropolis-Hastings kind has to claim it ahead of the normal one.
    QTest::newRow("square of an incomplete predictor")
        << head + "MODEL: y ~ x x*x;\n"
        << QStringList{"regression: coefficients of \"y\"", "regression: coefficients of \"x\"",
                       "Metropolis-Hastings imputation: missing values of \"x\""};
    // With clusters the imputation of x comes first, then the steps of each equation. y has a
    // random intercept and a slope, hence a full level-2 covariance matrix; x has an intercept
    // only, which the more special overrelaxed kind claims.
    QTest::newRow("clusters, random slope, incomplete predictor")
        << head + "CLUSTERID: id;\nMODEL: y ~ x w | x;\n"
        << QStringList{"imputation at a variable's level: missing values of \"x\"",
                       "fixed effects: coefficients of \"y\"",
                       "level-2 random effects: level-2 random effects of \"y\"",
                       "level-2 covariance matrix: level-2 covariance matrix of \"y\"",
                       "residual variance: residual variance of \"y\"",
                       "fixed effects: coefficients of \"x\"",
                       "level-2 random effects: level-2 random effects of \"x\"",
                       "overrelaxed random-intercept variance: level-2 covariance matrix of \"x\"",
                       "residual variance: residual variance of \"x\""};
    // Two changes from the row above: the square moves x to the Metropolis-Hastings kind, and
    // without the random slope y's level-2 variance also goes to the overrelaxed kind.
    QTest::newRow("clusters, square of an incomplete predictor")
        << head + "CLUSTERID: id;\nMODEL: y ~ x x*x w;\n"
        << QStringList{"Metropolis-Hastings imputation at a variable's level: missing values of \"x\"",
                       "fixed effects: coefficients of \"y\"",
                       "level-2 random effects: level-2 random effects of \"y\"",
                       "overrelaxed random-intercept variance: level-2 covariance matrix of \"y\"",
                       "residual variance: residual variance of \"y\"",
                       "fixed effects: coefficients of \"x\"",
                       "level-2 random effects: level-2 random effects of \"x\"",
                       "overrelaxed random-intercept variance: level-2 covariance matrix of \"x\"",
                       "residual variance: residual variance of \"x\""};
    // w is complete, so the design never changes and the block step can claim y's fixed and random
    // effects together. An ordinal y has no residual variance step.
    QTest::newRow("clusters, ordinal outcome")
        << head + "CLUSTERID: id;\nORDINAL: y;\nMODEL: y ~ w;\n"
        << QStringList{"fixed and random effects in one block: coefficients of \"y\"",
                       "thresholds and latent responses: thresholds of \"y\"",
                       "overrelaxed random-intercept variance: level-2 covariance matrix of \"y\""};
    // Three categories give two equations, y.1 and y.2. The difference scores appear once, under
    // y.1, and the variances stay with the general covariance kind although each equation has only
    // a random intercept.
    QTest::newRow("clusters, nominal outcome")
        << head + "CLUSTERID: id;\nNOMINAL: y;\nMODEL: y ~ w;\n"
        << QStringList{"fixed effects: coefficients of \"y.1\"",
                       "nominal difference scores: latent responses of \"y.1\"",
                       "level-2 random effects: level-2 random effects of \"y.1\"",
                       "level-2 covariance matrix: level-2 covariance matrix of \"y.1\"",
                       "fixed effects: coefficients of \"y.2\"",
                       "level-2 random effects: level-2 random effects of \"y.2\"",
                       "level-2 covariance matrix: level-2 covariance matrix of \"y.2\""};
    // The probit block step assumes a design without imputed values: a nominal
    // predictor's dummy codes change with its imputations, so the separate steps claim.
    QTest::newRow("clusters, ordinal outcome, incomplete nominal predictor")
        << head + "CLUSTERID: id;\nORDINAL: y;\nNOMINAL: g;\nMODEL: y ~ g w;\n"
        << QStringList{"nominal imputation at a variable's level: missing values of \"g\"",
                       "fixed effects: coefficients of \"y\"",
                       "thresholds and latent responses: thresholds of \"y\"",
                       "level-2 random effects: level-2 random effects of \"y\"",
                       "overrelaxed random-intercept variance: level-2 covariance matrix of \"y\"",
                       "fixed effects: coefficients of \"g.1\"",
                       "nominal difference scores: latent responses of \"g.1\"",
                       "level-2 random effects: level-2 random effects of \"g.1\"",
                       "level-2 covariance matrix: level-2 covariance matrix of \"g.1\"",
                       "fixed effects: coefficients of \"g.2\"",
                       "level-2 random effects: level-2 random effects of \"g.2\"",
                       "level-2 covariance matrix: level-2 covariance matrix of \"g.2\""};
}

// Takes a syntax through the stages a plan needs: parse, read the rows, build the model, make the
// steps. No chain is run. QVERIFY2 returns from the function on failure, so a later stage does not
// see the result of a failed one.
void TestEngineRegistry::kindsClaimTheNodesInOrder()
{
    QFETCH(QString, syntax);
    QFETCH(QStringList, plan);
    zarvo::SyntaxSpec syntaxSpec;
    std::string error;
    QVERIFY2(zarvo::parseSyntax(syntax.toStdString(), "test.imp", syntaxSpec, error), error.c_str());
    zarvo::Dataset data;
    QVERIFY2(zarvo::readDataText(clusteredRows(), "d.dat", {}, data, error), error.c_str());
    zarvo::Model model;
    QVERIFY2(zarvo::buildModel(syntaxSpec, data, model, error), error.c_str());
    std::vector<zarvo::EquationData> equationData;
    // One entry per equation, so that the index stays that of model.equations; equations that are
    // not normal, and all equations of a clustered model, get an empty entry.
    for (std::size_t e = 0; e < model.equations.size(); ++e)
        equationData.push_back(model.equations[e].link == zarvo::Equation::Normal && !model.clustered()
                                   ? zarvo::equationData(model, static_cast<int>(e))
                                   : zarvo::EquationData());
    // One scale for each variable of the model's data, all 1, so the plan does not depend on the
    // spread of the rows.
    const std::vector<double> scales(model.data.names.size(), 1.0);
    const zarvo::StepContext context{model, equationData, scales, 0.5, 50};
    std::vector<std::unique_ptr<zarvo::Conditional>> steps;
    std::vector<std::string> made;
    // The last argument collects a line of text for each step made, which is what the plan is
    // compared with.
    QVERIFY2(zarvo::makeSteps(context, steps, error, &made), error.c_str());
    QStringList got;
    for (const std::string& line : made)
        got << QString::fromStdString(line);
    QCOMPARE(got, plan);
    // The lines are only a report: this ties them to the steps themselves, one line for each.
    QCOMPARE(steps.size(), made.size());
}

// Needs no application object, since the test works on strings in memory and uses no event loop.
QTEST_APPLESS_MAIN(TestEngineRegistry)
#include "tst_engineregistry.moc"

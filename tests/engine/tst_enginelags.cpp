// TIMEID and lagged predictors: the lag built within each cluster by the occasion's
// number, missing values of the lagged variable imputed with the equation at the next
// occasion, first occasions and occasions after a gap conditioned on; and the errors
// naming the file, line and field.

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

// 80 persons x 20 days: stress = level + AR(1) (0.4), mood = 2 + 0.3 stress(day
// before) + 0.5 stress + u + e, sd(level) = 0.6, sd(u) = 0.7, sd(e) = 1. With `missing`,
// on about 15% of the days both are missing (more often after a stressful day) and
// about 4% of the days have no row. Rows are written in an order of their own (by day,
// then person), so the lag must come from the day's number. `lagged` adds a column
// holding stress of the day before (-99 where there is none), for the reference run.
struct Diary
{
    QString text;
    QString reference; // rows with a day before: person day mood stress lagged
};

Diary diary(std::uint64_t seed, bool missing)
{
    zarvo::Rng rng(seed);
    const int persons = 80, days = 20;
    QVector<QVector<QString>> rows(days), referenceRows(days);
    for (int j = 0; j < persons; ++j) {
        const double level = 0.6 * rng.normal(), u = 0.7 * rng.normal();
        double s = rng.normal() / std::sqrt(0.84), before = 0.0;
        bool beforeKept = false, beforeObserved = false;
        for (int day = 1; day <= days; ++day) {
            if (day > 1)
                s = 0.4 * s + rng.normal();
            const double stress = level + s;
            const double mood = 2.0 + 0.3 * (day > 1 ? before : 0.0) + 0.5 * stress + u + rng.normal();
            const bool unfilled = missing && rng.uniform() < (day > 1 && before > level ? 0.22 : 0.08);
            const bool absent = missing && day > 1 && !unfilled && rng.uniform() < 0.04;
            const QString person = QString::number(3 * j + 11);
            if (!absent) {
                rows[day - 1] << person + " " + QString::number(day) + " "
                                     + (unfilled ? QString("-99") : QString::number(mood, 'g', 15)) + " "
                                     + (unfilled ? QString("-99") : QString::number(stress, 'g', 15));
                if (day > 1 && beforeKept && beforeObserved && !unfilled)
                    referenceRows[day - 1] << person + " " + QString::number(day) + " " + QString::number(mood, 'g', 15)
                                                  + " " + QString::number(stress, 'g', 15) + " "
                                                  + QString::number(before, 'g', 15);
            }
            before = stress;
            beforeKept = !absent;
            beforeObserved = !unfilled;
        }
    }
    Diary d;
    for (int day = days; day >= 1; --day) { // the last day first
        for (const QString& r : rows[day - 1])
            d.text += r + "\n";
        for (const QString& r : referenceRows[day - 1])
            d.reference += r + "\n";
    }
    return d;
}

// Each parameter's posterior median and SD by its label ("mood Beta stress").
QMap<QString, QPair<double, double>> estimates(const QString& traceDir)
{
    QStringList labels = readText(traceDir + "/labels.dat").split('\n', Qt::SkipEmptyParts);
    labels.removeFirst();
    QStringList rows = readText(traceDir + "/estimates.csv").split('\n', Qt::SkipEmptyParts);
    rows.removeFirst();
    QMap<QString, QPair<double, double>> out;
    for (const QString& row : rows) {
        const QStringList f = row.split(',');
        const QStringList l = labels[f[0].toInt() - 1].split('"', Qt::SkipEmptyParts);
        out[l[0] + " " + l[2] + " " + l[4]] = {f[1].toDouble(), f[2].toDouble()};
    }
    return out;
}

} // namespace

class TestEngineLags : public QObject
{
    Q_OBJECT

private slots:
    void recoversTheLaggedModel();
    void lagFollowsTheOccasions();
    void recoversAnAutoregression();
    void errors_data();
    void errors();
};

void TestEngineLags::recoversTheLaggedModel()
{
    // Missing days and days with no row: the coefficients and variances come back, the
    // output counts the first occasions, the gaps and the imputed lags, and the lag's
    // coefficient is titled by its own name.
    QTemporaryDir work;
    writeText(work.filePath("d.dat"), diary(3601, true).text);
    writeText(work.filePath("m.imp"), "DATA: d.dat;\nVARIABLES: person day mood stress;\nMISSING: -99;\n"
                                      "CLUSTERID: person;\nTIMEID: day;\nMODEL: mood ~ lag1(stress) stress;\n"
                                      "SEED: 36; BURN: 500; ITERATIONS: 1500;\n");
    const Run r = runZarvo({work.filePath("m.imp"), "--output", work.filePath("m.out"), "--traceplot", work.filePath("t")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const auto e = estimates(work.filePath("t"));
    const QList<QPair<QString, double>> truth{{"mood Beta Intercept", 2.0},
                                              {"mood Beta lag1(stress)", 0.3},
                                              {"mood Beta stress", 0.5},
                                              {"mood Variance Residual Var.", 1.0},
                                              {"mood Variance L2 Intercept (i)", 0.49},
                                              {"stress Variance L2 Intercept (i)", 0.36}};
    for (const auto& [label, value] : truth) {
        QVERIFY2(e.contains(label), qPrintable(label));
        // stress's level-2 variance also holds the AR process's person means: a loose check.
        const double tolerance = label.startsWith("stress") ? 0.25 : 4.0 * e[label].second;
        QVERIFY2(std::abs(e[label].first - value) < tolerance,
                 qPrintable(label + ": " + QString::number(e[label].first) + " +- " + QString::number(e[label].second)));
    }
    const QString out = readText(work.filePath("m.out"));
    QVERIFY(out.contains(QRegularExpression("First occasions: +80 ")));
    QVERIFY(out.contains(QRegularExpression("Occasions after a gap: +[1-9][0-9]* ")));
    QVERIFY(out.contains(QRegularExpression("Lagged values imputed: +[1-9][0-9]* ")));
    QVERIFY(out.contains("Missing predictor:   stress lag1(stress)"));
    QVERIFY(out.contains("No warning messages."));
}

void TestEngineLags::lagFollowsTheOccasions()
{
    // Complete diaries written last day first, with gaps: lag1(stress) fits as a column
    // holding the day before's stress does on the rows that have a day before. With the
    // same rows and model the posteriors agree up to Monte Carlo error; lag1c's
    // coefficient is the same slope (a shift by each person's mean moves the intercept).
    QTemporaryDir work;
    const Diary d = diary(3602, true);
    QString complete;
    for (const QString& line : d.text.split('\n', Qt::SkipEmptyParts))
        if (!line.contains("-99"))
            complete += line + "\n";
    writeText(work.filePath("d.dat"), complete);
    writeText(work.filePath("ref.dat"), d.reference);
    const QString tail = "SEED: 37; BURN: 300; ITERATIONS: 2000;\n";
    writeText(work.filePath("lag.imp"), "DATA: d.dat;\nVARIABLES: person day mood stress;\nCLUSTERID: person;\n"
                                        "TIMEID: day;\nMODEL: mood ~ lag1(stress) stress;\n" + tail);
    writeText(work.filePath("ref.imp"), "DATA: ref.dat;\nVARIABLES: person day mood stress before;\nCLUSTERID: person;\n"
                                        "MODEL: mood ~ before stress;\n" + tail);
    for (const QString& name : {QString("lag"), QString("ref")}) {
        const Run r = runZarvo({work.filePath(name + ".imp"), "--output", work.filePath(name + ".out"), "--traceplot",
                                work.filePath(name)});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }
    const auto lag = estimates(work.filePath("lag")), ref = estimates(work.filePath("ref"));
    for (const auto& [ours, theirs] : QList<QPair<QString, QString>>{{"mood Beta lag1(stress)", "mood Beta before"},
                                                                      {"mood Beta stress", "mood Beta stress"},
                                                                      {"mood Beta Intercept", "mood Beta Intercept"},
                                                                      {"mood Variance Residual Var.", "mood Variance Residual Var."}}) {
        QVERIFY2(lag.contains(ours) && ref.contains(theirs), qPrintable(ours));
        const double gap = (lag[ours].first - ref[theirs].first) / ref[theirs].second;
        QVERIFY2(std::abs(gap) < 0.25, qPrintable(ours + ": " + QString::number(gap)));
        QVERIFY2(std::abs(lag[ours].second / ref[theirs].second - 1.0) < 0.12, qPrintable(ours));
    }
    // Rows in the order written, each lag found by its day: the output counts the
    // persons' first days and the gaps (rows without their day before).
    const QString out = readText(work.filePath("lag.out"));
    QVERIFY(out.contains(QRegularExpression("First occasions: +80 ")));
    QVERIFY(out.contains(QRegularExpression("Lagged values imputed: +0 ")));
}

void TestEngineLags::recoversAnAutoregression()
{
    // mood on its own lag, mood missing on 15% of the days after the first: each missing
    // mood is drawn from its equation that day and the next day's, where it is the lag.
    // mood = 1 + 0.4 mood(day before) + 0.5 stress + u + e, 60 persons x 15 days.
    zarvo::Rng rng(3603);
    QString text;
    for (int j = 0; j < 60; ++j) {
        const double u = 0.7 * rng.normal();
        double mood = (1.0 + u) / 0.6 + rng.normal();
        for (int day = 1; day <= 15; ++day) {
            const double stress = rng.normal();
            if (day > 1)
                mood = 1.0 + 0.4 * mood + 0.5 * stress + u + rng.normal();
            const bool missing = day > 1 && rng.uniform() < 0.15;
            text += QString::number(j + 1) + " " + QString::number(day) + " "
                    + (missing ? QString("-99") : QString::number(mood, 'g', 15)) + " " + QString::number(stress, 'g', 15)
                    + "\n";
        }
    }
    QTemporaryDir work;
    writeText(work.filePath("d.dat"), text);
    writeText(work.filePath("m.imp"), "DATA: d.dat;\nVARIABLES: person day mood stress;\nMISSING: -99;\n"
                                      "CLUSTERID: person;\nTIMEID: day;\nMODEL: mood ~ lag1(mood) stress;\n"
                                      "SEED: 38; BURN: 500; ITERATIONS: 1500;\n");
    const Run r = runZarvo({work.filePath("m.imp"), "--output", work.filePath("m.out"), "--traceplot", work.filePath("t")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const auto e = estimates(work.filePath("t"));
    for (const auto& [label, value] : QList<QPair<QString, double>>{{"mood Beta lag1(mood)", 0.4},
                                                                     {"mood Beta stress", 0.5},
                                                                     {"mood Variance Residual Var.", 1.0}}) {
        QVERIFY2(e.contains(label), qPrintable(label));
        QVERIFY2(std::abs(e[label].first - value) < 4.0 * e[label].second,
                 qPrintable(label + ": " + QString::number(e[label].first) + " +- " + QString::number(e[label].second)));
    }
    QVERIFY(readText(work.filePath("m.out")).contains(QRegularExpression("Lagged values imputed: +[1-9][0-9]* ")));
}

void TestEngineLags::errors_data()
{
    QTest::addColumn<QString>("syntax"); // after "DATA: d.dat;\nVARIABLES: person day mood stress school;\n"
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("error"); // the end of "ERROR: file:line: message", file relative to the folder
    const QString good = "1 1 3 0.5 7\n1 2 4 0.1 7\n1 3 2 -0.4 7\n2 1 5 1.5 8\n2 2 3 0.2 8\n2 3 4 0.3 8\n";
    const QString model = "MODEL: mood ~ lag1(stress) stress;\n";
    QTest::newRow("TIMEID without CLUSTERID")
        << "TIMEID: day;\n" + model << good
        << "m.imp:3: TIMEID: occasions are numbered within clusters; name the clusters (persons) with \"CLUSTERID: id;\".";
    QTest::newRow("a lag without TIMEID")
        << "CLUSTERID: person;\n" + model << good
        << "m.imp:4: MODEL: the lagged predictor \"lag1(stress)\" needs the occasions of each cluster; name their "
           "variable with \"TIMEID: t;\" (and the clusters with CLUSTERID).";
    QTest::newRow("TIMEID not a variable")
        << "CLUSTERID: person;\nTIMEID: week;\n" + model << good << "m.imp:4: TIMEID: \"week\" is not a variable of the data.";
    QTest::newRow("an occasion given twice")
        << "CLUSTERID: person;\nTIMEID: day;\n" + model << "1 1 3 0.5 7\n1 2 4 0.1 7\n1 2 2 -0.4 7\n2 1 5 1.5 8\n"
        << "d.dat:3: field 2 (day): occasion 2 of person 1 is given twice (also on line 2); each occasion of a cluster "
           "has one row.";
    QTest::newRow("a fractional occasion")
        << "CLUSTERID: person;\nTIMEID: day;\n" + model << "1 1 3 0.5 7\n1 2.5 4 0.1 7\n2 1 5 1.5 8\n2 2 3 0.2 8\n"
        << "d.dat:2: field 2 (day): 2.5 is not a whole number; occasions (TIMEID) are numbered 1, 2, 3, ... within each "
           "cluster, so that t - 1 is the occasion before.";
    QTest::newRow("a missing occasion")
        << "MISSING: -99;\nCLUSTERID: person;\nTIMEID: day;\n" + model << "1 1 3 0.5 7\n1 2 4 0.1 7\n2 -99 5 1.5 8\n"
        << "d.dat:3: field 2 (day): the occasion is missing; every row needs its occasion (TIMEID), since the lags are "
           "found by it.";
    QTest::newRow("a lag of a level-2 variable")
        << "CLUSTERID: person;\nTIMEID: day;\nMODEL: mood ~ lag1(school) stress;\n" << good
        << "m.imp:5: MODEL: \"lag1(school)\": \"school\" is constant within each cluster (a level-2 variable), so it has "
           "no value of its own at each occasion to lag.";
    QTest::newRow("a lag of the occasions")
        << "CLUSTERID: person;\nTIMEID: day;\nMODEL: mood ~ lag1c(day);\n" << good
        << "m.imp:5: MODEL: \"lag1c(day)\" is a lag of the occasions or of a cluster identifier; lag a variable measured "
           "at the occasions.";
    QTest::newRow("an incomplete categorical variable lagged")
        << "MISSING: -99;\nCLUSTERID: person;\nTIMEID: day;\nORDINAL: stress;\n" + model
        << "1 1 3 1 7\n1 2 4 0 7\n1 3 2 -99 7\n2 1 5 1 8\n2 2 3 0 8\n2 3 4 1 8\n"
        << "m.imp:7: MODEL: \"lag1(stress)\": \"stress\" is categorical with missing values; lags are of continuous "
           "variables (and complete categorical ones) for now: its imputations would have to weigh the equation at the "
           "next occasion, which the categorical and count steps do not.";
    QTest::newRow("an outcome missing on its first day")
        << "MISSING: -99;\nCLUSTERID: person;\nTIMEID: day;\nMODEL: mood ~ lag1(mood);\n"
        << "1 1 3 0.5 7\n1 2 4 0.1 7\n1 3 2 -0.4 7\n2 1 -99 1.5 8\n2 2 3 0.2 8\n2 3 4 0.3 8\n"
        << "d.dat:4: field 3 (mood): the value is missing at an occasion with no occasion before it (day 1), where its "
           "equation with a lagged predictor (line 6 of " /* the syntax file */;
    QTest::newRow("a malformed lag")
        << "CLUSTERID: person;\nTIMEID: day;\nMODEL: mood ~ lag1(stress mood);\n" << good
        << "m.imp:5: MODEL: a lagged predictor is written lag1(x) with one variable x; found \"lag1(stress mood)\".";
}

void TestEngineLags::errors()
{
    QFETCH(QString, syntax);
    QFETCH(QString, data);
    QFETCH(QString, error);
    QTemporaryDir work;
    writeText(work.filePath("d.dat"), data);
    writeText(work.filePath("m.imp"), "DATA: d.dat;\nVARIABLES: person day mood stress school;\n" + syntax
                                          + "BURN: 50; ITERATIONS: 50;\n");
    const Run r = runZarvo({work.filePath("m.imp")});
    QCOMPARE(r.exitCode, 1);
    const QString expected = "ERROR: " + work.path() + "/" + error;
    QVERIFY2(r.err.startsWith(expected), qPrintable(r.err + "\nexpected: " + expected));
}

QTEST_GUILESS_MAIN(TestEngineLags)
#include "tst_enginelags.moc"

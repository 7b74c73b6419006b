#include "dialogscript.h"
#include "graphingengine.h"
#include "runsummary.h"
#include "summarytable.h"
#include "testsupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <cmath>

namespace {

// Engine output in the engine's own layout: one chain (no PSR), the same detail under
// several kinds and outcomes, a detail wider than its column and a value in exponent form.
const char* const kOneChainOutput = R"(OUTCOME MODEL ESTIMATES:

  Summaries based on 50 iterations after burn-in in each of 1 chain; the PSR compares
  the chains over those iterations and N_Eff adds the chains' effective sample sizes.

Outcome Variable:  y

Parameters              Median    StdDev      2.5%     97.5%       PSR     N_Eff
--------------------------------------------------------------------------------
Variances:
  Residual Var.          1.170     0.105     0.978     1.382         -     326.6

Coefficients:
  Intercept              1.004     0.077     0.853     1.169         -      40.0
  a_rather_long_name*x 1.2e+05 3.000e+03     0.343     0.645         -     134.1

Standardized Coefficients:
  a_rather_long_name*x   0.379     0.058     0.264     0.481         -     155.3

Proportion Variance Explained
  by Coefficients        0.380     0.044     0.293     0.458         -     155.7
--------------------------------------------------------------------------------

PREDICTOR MODEL ESTIMATES:

Missing predictor:  x

Parameters              Median    StdDev      2.5%     97.5%       PSR     N_Eff
--------------------------------------------------------------------------------
Variances:
  Residual Var.          1.103     0.108     0.910     1.326         -     297.9

Coefficients:
  Intercept              0.006     0.068    -0.130     0.126         -      99.9

--------------------------------------------------------------------------------

PARAMETER LABELS:

  Parameter   Outcome         Kind                 Detail
          1   y               Beta                 Intercept
          2   y               Beta                 a_rather_long_name*x
          3   y               Variance             Residual Var.
          4   y               Standardized Beta    a_rather_long_name*x
          5   y               R2                   Coefficients
          6   x               Beta                 Intercept
          7   x               Variance             Residual Var.

WARNING MESSAGES:

  No warning messages.
)";

// A file that can't be opened reads as an empty string, the same as an empty file. runExample
// relies on this to report a run that left no output or labels.
QString readText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The posterior summary of a run: read from the engine's output, named like the plots,
// judged, shown, sorted, copied and exported.
class TestRunSummary : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // Runs the real engine on a copy of an example with the given lengths.
    bool runExample(const QString& name, const QString& example, int burn, int iterations, QString& output,
                    QString& labels, QString* estimates = nullptr)
    {
        const QString folder = _dir.filePath(name);
        QDir().mkpath(folder + QStringLiteral("/trace"));
        const QDir examples(QStringLiteral(ZARVO_EXAMPLES_DIR "/") + example);
        QString syntaxName;
        for (const QString& file : examples.entryList(QDir::Files)) {
            if (file.endsWith(QStringLiteral(".imp"))) {
                syntaxName = file;
                continue;
            }
            QFile::remove(folder + QLatin1Char('/') + file);
            if (!QFile::copy(examples.filePath(file), folder + QLatin1Char('/') + file))
                return false;
        }
        QString syntax = readText(examples.filePath(syntaxName));
        syntax.replace(QRegularExpression(QStringLiteral("BURN: \\d+;")), QStringLiteral("BURN: %1;").arg(burn));
        syntax.replace(QRegularExpression(QStringLiteral("ITERATIONS: \\d+;")),
                       QStringLiteral("ITERATIONS: %1;").arg(iterations));
        TestSupport::writeFile(folder, syntaxName, syntax.toUtf8());
        QProcess engine;
        engine.setWorkingDirectory(folder);
        engine.start(QStringLiteral(ZARVO_ENGINE),
                     {folder + QLatin1Char('/') + syntaxName, QStringLiteral("--output"),
                      folder + QStringLiteral("/out.zarvo-out"), QStringLiteral("--traceplot"),
                      folder + QStringLiteral("/trace")});
        if (!engine.waitForFinished(240000) || engine.exitCode() != 0)
            return false;
        output = readText(folder + QStringLiteral("/out.zarvo-out"));
        labels = readText(folder + QStringLiteral("/trace/labels.dat"));
        if (estimates)
            *estimates = readText(folder + QStringLiteral("/trace/estimates.csv"));
        return !output.isEmpty() && !labels.isEmpty();
    }

    static RunSummary oneChain() { return RunSummary::read(QString::fromUtf8(kOneChainOutput), QString()); }

private slots:
    void init() { TestSupport::resetSettings(); }

    // Real runs of examples: every parameter of the label file gets its row with its
    // plot's title and the values the output prints for it (thresholds and odds ratios
    // too); the verdict names exactly the rows that fail the thresholds.
    void realRuns_data()
    {
        QTest::addColumn<QString>("example");
        QTest::addColumn<int>("burn");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<bool>("converged");
        const QString diagnostics = QStringLiteral("Convergence diagnostics");
        QTest::newRow("few iterations") << diagnostics << 20 << 60 << false;
        QTest::newRow("converged") << diagnostics << 1000 << 1000 << true;
        QTest::newRow("ordinal outcome") << QStringLiteral("Ex4.5 - Ordinal outcome") << 1000 << 4000 << true;
        QTest::newRow("logistic outcome") << QStringLiteral("Ex4.6 - Binary outcome with a logistic link") << 500
                                          << 2000 << true;
        // Variances, standard deviations, correlations and shares of a multilevel model.
        const QString slopes = QStringLiteral("Ex6.2 - Random slope and cross-level interaction");
        QTest::newRow("multilevel, few iterations") << slopes << 20 << 60 << false;
        QTest::newRow("multilevel, converged") << slopes << 2000 << 3000 << true;
        // The missingness models' own blocks: the indicator's probit and the averaged regression.
        QTest::newRow("selection model") << QStringLiteral("Ex7.1 - Selection model for dropout") << 2000 << 6000
                                         << true;
        QTest::newRow("pattern mixture") << QStringLiteral("Ex7.2 - Pattern-mixture model for dropout") << 500 << 2000
                                         << true;
        // Generated quantities (named by their first field) and simple slopes after the model's rows.
        QTest::newRow("generated quantities") << QStringLiteral("Ex5.1 - Mediation model") << 500 << 2000 << true;
        QTest::newRow("simple slopes") << QStringLiteral("Ex4.3 - Interaction with a missing predictor") << 1000 << 3000
                                       << true;
        // Latent variables: loadings as regressions, the factors' variances and covariance in a table of their own.
        QTest::newRow("latent variables") << QStringLiteral("Ex5.2 - Factor model with missing items") << 500 << 2000
                                          << true;
        // A joint test: listed under the table, from the output (the engine writes it nowhere else).
        QTest::newRow("joint test") << QStringLiteral("Ex4.8 - Joint Wald test of two slopes") << 500 << 2000 << true;
        // One table per group; the label file names each group's outcome.
        QTest::newRow("groups") << QStringLiteral("Ex4.12 - Regression fitted by group") << 500 << 2000 << true;
        // Each cluster's effects saved beside the run; a weighted survey with its warning.
        QTest::newRow("saved random effects") << QStringLiteral("Ex6.8 - Saved random effects of each school") << 3000
                                              << 5000 << true;
        // A lagged predictor (TIMEID) keeps its name in the table: "lag1(stress)".
        QTest::newRow("lagged predictor") << QStringLiteral("Ex6.9 - Diary study with a lagged predictor") << 500
                                          << 2000 << true;
        QTest::newRow("sampling weights") << QStringLiteral("Ex4.9 - Weighted survey imputation pooled in R") << 500
                                          << 2000 << true;
        // A count outcome's dispersion and rate ratios, with automatic predictor models.
        QTest::newRow("count outcome") << QStringLiteral("Ex4.10 - Count outcome with missing predictors") << 500 << 2000
                                       << true;
    }

    void realRuns()
    {
        QFETCH(QString, example);
        QFETCH(int, burn);
        QFETCH(int, iterations);
        QFETCH(bool, converged);
        QString output, labels, estimates;
        QVERIFY(runExample(QTest::currentDataTag(), example, burn, iterations, output, labels, &estimates));
        RunSummary summary = RunSummary::read(output, labels);
        summary.takeFullPrecision(estimates);

        QStringList labelLines = labels.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        labelLines.removeFirst();
        QCOMPARE(summary.rows().size(), labelLines.size());
        QSet<int> numbers;
        QStringList flagged;
        const QStringList outputLines = output.split(QLatin1Char('\n'));
        int moreDigits = 0; // values the output's rounding changed
        for (const RunSummary::Row& row : summary.rows()) {
            QVERIFY(row.number >= 1 && row.number <= labelLines.size());
            numbers.insert(row.number);
            const QStringList fields = GraphingEngine::labelFields(labelLines.at(row.number - 1));
            QCOMPARE(row.title, GraphingEngine::title(fields, row.number).section(QLatin1Char('\n'), 0, 0));
            // The row's values stand on a line of the output that names the same detail.
            const QString detail = fields.at(1) == u"R2"        ? QStringLiteral("by ") + fields.at(2)
                                   : fields.at(1) == u"Derived" ? fields.at(0)
                                   : fields.at(1) == u"Covariance" && fields.at(0) != fields.at(2)
                                       ? fields.at(0) + QStringLiteral(" with ") + fields.at(2)
                                       : fields.at(1) == u"Covariance" ? fields.at(0)
                                                                       : fields.at(2);
            const QString values = row.texts.join(QStringLiteral("\\s+"));
            const QRegularExpression line(QStringLiteral("^  ") + QRegularExpression::escape(detail)
                                          + QStringLiteral("\\s+") + values + QStringLiteral("$"));
            QVERIFY2(outputLines.indexOf(line) >= 0, qPrintable(row.title + QLatin1Char(' ') + row.texts.join(' ')));
            // A fixed coefficient (a factor's marker loading) has no PSR and no N_Eff.
            if (row.texts.at(4) == u"fixed") {
                QVERIFY(std::isnan(row.psr) && std::isnan(row.ess) && row.sd == 0.0);
            } else {
                QCOMPARE(row.psr, row.texts.at(4).toDouble());
                QCOMPARE(row.ess, row.texts.at(5).toDouble());
            }
            // The run's full-precision values, which round to what the output prints, are
            // what the CSV export writes.
            QCOMPARE(row.full.size(), 6);
            for (int i = 0; i < 6; ++i) {
                const QString& text = row.texts.at(i);
                const QString& full = row.full.at(i);
                if (text == u"-") {
                    QVERIFY(full.isEmpty());
                    continue;
                }
                const int decimals = text.contains(QLatin1Char('e')) ? -1 : int(text.size() - text.indexOf('.') - 1);
                if (decimals < 0)
                    QVERIFY2(std::abs(full.toDouble() - text.toDouble()) <= 1e-3 * std::abs(text.toDouble()),
                             qPrintable(full + " " + text));
                else
                    QCOMPARE(QString::asprintf("%.*f", decimals, full.toDouble()), text);
                if (full.toDouble() != text.toDouble())
                    ++moreDigits;
            }
            QVERIFY(RunSummary::text({row}, RunSummary::Format::Csv).contains(row.full.join(QLatin1Char(','))));
            QCOMPARE(row.needsMore(), row.psr > 1.05 || row.ess < 100);
            if (row.needsMore())
                flagged << row.title;
        }
        QCOMPARE(numbers.size(), labelLines.size());
        QVERIFY(moreDigits > 0);
        if (converged) {
            QVERIFY(flagged.isEmpty());
            QCOMPARE(summary.verdict(), QStringLiteral("All %1 parameters converged").arg(labelLines.size()));
        } else {
            QVERIFY(!flagged.isEmpty());
            // Beyond eight the rest are counted.
            QStringList named = flagged.mid(0, 8);
            if (flagged.size() > 8)
                named << QStringLiteral("and %1 more").arg(flagged.size() - 8);
            QCOMPARE(summary.verdict(),
                     (flagged.size() == 1 ? QStringLiteral("1 parameter needs more iterations: ")
                                          : QStringLiteral("%1 parameters need more iterations: ").arg(flagged.size()))
                         + named.join(QStringLiteral("; ")));
        }

        // The tests, with the values the output gives them.
        WSummaryTable table;
        table.setSummary(summary);
        const QRegularExpression wald(QStringLiteral("\n  Wald statistic\\s+(\\S+)\n  Degrees of freedom\\s+(\\S+)\n"
                                                     "  p-value \\(chi-square\\)\\s+(\\S+)\n"
                                                     "  Posterior probability of the region\\s+(\\S+)\n"
                                                     "  Posterior share beyond the null value\\s+(\\S+)\n"));
        const QRegularExpressionMatch m = wald.match(output);
        QCOMPARE(m.hasMatch(), QByteArray(QTest::currentDataTag()) == "joint test");
        QCOMPARE(table._tests->isHidden(), !m.hasMatch());
        if (!m.hasMatch()) {
            QVERIFY(summary.tests().isEmpty());
            return;
        }
        QCOMPARE(summary.tests(),
                 QStringList{QStringLiteral("Wald test (TEST, line 10), H0: b2 = 0 and b3 = 0: W = %1, df = %2, p = %3, "
                                            "posterior probability of the region = %4, share beyond the null = %5")
                                 .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4), m.captured(5))});
        QCOMPARE(table._tests->text(), summary.tests().first());
        table.clear();
        QVERIFY(table._tests->isHidden());
    }

    // Without a label file the output's own label table names the rows; one chain has no
    // PSR, which marks nothing; a detail that fills its column and exponent values read.
    void outputWithoutLabelFile()
    {
        const RunSummary summary = oneChain();
        QCOMPARE(summary.rows().size(), 7);
        const QList<int> numbers = {3, 1, 2, 4, 5, 7, 6};
        const QStringList titles = {QStringLiteral("Y residual variance"),
                                    QStringLiteral("Y intercept"),
                                    QStringLiteral("Y regressed on A_RATHER_LONG_NAME*X"),
                                    QStringLiteral("Y regressed on (standardized) A_RATHER_LONG_NAME*X"),
                                    QStringLiteral("Y: Proportion of variance explained by Coefficients"),
                                    QStringLiteral("X residual variance"),
                                    QStringLiteral("X intercept")};
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(summary.rows().at(i).number, numbers.at(i));
            QCOMPARE(summary.rows().at(i).title, titles.at(i));
            QVERIFY(std::isnan(summary.rows().at(i).psr));
            QVERIFY(!summary.rows().at(i).psrTooHigh());
        }
        QCOMPARE(summary.rows().at(2).median, 1.2e5);
        QCOMPARE(summary.rows().at(2).sd, 3000.0);
        QCOMPARE(summary.rows().at(6).lower, -0.130);
        QCOMPARE(summary.rows().at(6).ess, 99.9);
        QCOMPARE(summary.verdict(), QStringLiteral("2 parameters need more iterations: Y intercept; X intercept"));

        // A label file, when there is one, names the rows as the plots do.
        const RunSummary named = RunSummary::read(QString::fromUtf8(kOneChainOutput),
                                                  QStringLiteral("header\n\"y\" \"Beta\" \"Intercept\" 1\n"));
        QCOMPARE(named.rows().at(1).number, 1);
        QCOMPARE(named.rows().at(0).number, 0);
        QCOMPARE(named.rows().at(0).title, QStringLiteral("Y residual variance"));

        // Thresholds and odds ratios keep their block, and the two-word kind "Odds Ratio"
        // is read from the output's label table.
        const RunSummary categorical = RunSummary::read(
            QStringLiteral("Outcome Variable:  y\n\nParameters  Median\n----\nThresholds:\n  Th 1   1 2 3 4 1.001 500\n\n"
                           "Odds Ratios:\n  x   1 2 3 4 1.002 600\n----\n\nPARAMETER LABELS:\n\n"
                           "  Parameter   Outcome   Kind   Detail\n          1   y   Threshold   Th 1\n"
                           "          2   y   Odds Ratio   x\n\nWARNING MESSAGES:\n"),
            QString());
        QCOMPARE(categorical.rows().size(), 2);
        QCOMPARE(categorical.rows().at(0).number, 1);
        QCOMPARE(categorical.rows().at(0).title, QStringLiteral("Y threshold 1"));
        QCOMPARE(categorical.rows().at(1).number, 2);
        QCOMPARE(categorical.rows().at(1).title, QStringLiteral("Y regressed on (odds ratio) X"));
        QCOMPARE(categorical.rows().at(1).ess, 600.0);

        // A count outcome's blocks: its dispersion and its rate ratios (a two-word kind too).
        const RunSummary counts = RunSummary::read(
            QStringLiteral("Outcome Variable:  days\n\nParameters  Median\n----\nDispersion:\n  r   1 2 3 4 1.003 480\n\n"
                           "Rate Ratios:\n  x   1 2 3 4 1.001 700\n----\n\nPARAMETER LABELS:\n\n"
                           "  Parameter   Outcome   Kind   Detail\n          1   days   Rate Ratio   x\n"
                           "          2   days   Dispersion   r\n\nWARNING MESSAGES:\n"),
            QString());
        QCOMPARE(counts.rows().size(), 2);
        QCOMPARE(counts.rows().at(0).number, 2);
        QCOMPARE(counts.rows().at(0).title, QStringLiteral("DAYS dispersion"));
        QCOMPARE(counts.rows().at(1).number, 1);
        QCOMPARE(counts.rows().at(1).title, QStringLiteral("DAYS regressed on (rate ratio) X"));
        QCOMPARE(counts.rows().at(1).ess, 700.0);

        // A missingness indicator's equation says what it is in the titles.
        const RunSummary missingness = RunSummary::read(
            QStringLiteral("Outcome Variable:  y.missing\n  probit model of the probability that y is missing\n\n"
                           "Parameters  Median\n----\nCoefficients:\n  Intercept   1 2 3 4 1.001 500\n"
                           "  y   1 2 3 4 1.001 500\n----\n\nOutcome Variable:  y.marginal\n  y's regression averaged "
                           "over its missingness patterns\n\nCoefficients:\n  x1   1 2 3 4 1.001 500\n----\n"),
            QString());
        QCOMPARE(missingness.rows().size(), 3);
        QCOMPARE(missingness.rows().at(0).title, QStringLiteral("Y.MISSING intercept"));
        QCOMPARE(missingness.rows().at(1).title, QStringLiteral("Y.MISSING regressed on Y"));
        QCOMPARE(missingness.rows().at(2).title, QStringLiteral("Y.MARGINAL regressed on X1"));

        // A coefficient fixed in MODEL: "fixed" for its PSR, "-" for its N_Eff; it needs nothing more.
        const RunSummary fixed = RunSummary::read(
            QStringLiteral("Outcome Variable:  y\n\nParameters  Median\n----\nCoefficients:\n  Intercept   1 2 3 4 1.001 500\n"
                           "  x   0.800 0.000 0.800 0.800 fixed -\n----\n"),
            QString());
        QCOMPARE(fixed.rows().size(), 2);
        QCOMPARE(fixed.rows().at(1).texts.at(4), QStringLiteral("fixed"));
        QCOMPARE(fixed.rows().at(1).median, 0.8);
        QVERIFY(std::isnan(fixed.rows().at(1).psr) && std::isnan(fixed.rows().at(1).ess));
        QVERIFY(!fixed.rows().at(1).needsMore());
        QCOMPARE(fixed.verdict(), QStringLiteral("All 2 parameters converged"));

        // Many rows to name: the verdict names the first few and counts the rest.
        QString many = QStringLiteral("Outcome Variable:  y\nCoefficients:\n");
        for (int k = 1; k <= 11; ++k)
            many += QStringLiteral("  x%1  1 2 3 4 1.2 500\n").arg(k);
        QCOMPARE(RunSummary::read(many, QString()).verdict(),
                 QStringLiteral("11 parameters need more iterations: Y regressed on X1; Y regressed on X2; "
                                "Y regressed on X3; Y regressed on X4; Y regressed on X5; Y regressed on X6; "
                                "Y regressed on X7; Y regressed on X8; and 3 more"));

        // Output with no estimate table (a failed model, Mplus) gives no rows.
        const RunSummary none = RunSummary::read(QStringLiteral("ERROR: no model\n"), QString());
        QVERIFY(none.isEmpty());
        QCOMPARE(none.verdict(), QStringLiteral("No parameter estimates in this run's output"));
    }

    // Writes one hand-made row in both export formats. Its title holds a comma and double quotes,
    // the characters that CSV has to quote, and its PSR is missing.
    void textForms()
    {
        RunSummary::Row row;
        row.number = 2;
        row.title = QStringLiteral("Y level-2 covariance between \"A\", B");
        row.texts = QStringList{QStringLiteral("1.000"), QStringLiteral("0.100"), QStringLiteral("0.800"),
                                QStringLiteral("1.200"), QStringLiteral("-"), QStringLiteral("50.0")};
        // The missing PSR is set in both places, "-" in texts and NaN here, as reading the output
        // would leave it. It has to come out as an empty field, and the ESS of 50 gives the "no"
        // at the end.
        row.psr = std::nan("");
        row.ess = 50.0;
        const QString header = QStringLiteral("Parameter,Title,Median,SD,2.5%,97.5%,PSR,ESS,Converged\n");
        // The title is put in quotes as a whole and each quote inside it is doubled, so that its
        // comma doesn't start a new column.
        QCOMPARE(RunSummary::text({row}, RunSummary::Format::Csv),
                 header + QStringLiteral("2,\"Y level-2 covariance between \"\"A\"\", B\",1.000,0.100,0.800,1.200,,50.0,no\n"));
        QString tsv = header;
        tsv.replace(QLatin1Char(','), QLatin1Char('\t'));
        QCOMPARE(RunSummary::text({row}, RunSummary::Format::TabSeparated),
                 tsv + QStringLiteral("2\tY level-2 covariance between \"A\", B\t1.000\t0.100\t0.800\t1.200\t\t50.0\tno\n"));
    }

    // The pane: marks, sorting by every column, a row shows its parameter, copy and
    // export in the order shown, and a table replaced while the export dialog is open.
    void table()
    {
        WSummaryTable table;
        table.show();
        QVERIFY(!table._copy->isEnabled());
        table.setSummary(oneChain());
        QCOMPARE(table._verdict->text(), oneChain().verdict());
        QAbstractItemModel* model = table._view->model();
        QCOMPARE(model->rowCount(), 7);
        for (int r = 0; r < 7; ++r) {
            // With no PSR in this output, the ESS alone decides the mark: the rows with 40.0 and
            // 99.9 are expected to have a background and the other five none.
            const bool marked = model->index(r, MRunSummary::Ess).data().toDouble() < 100;
            QCOMPARE(model->index(r, 0).data(Qt::BackgroundRole).isValid(), marked);
        }
        // Sorted by number at first; then by every column, both ways.
        QCOMPARE(model->index(0, MRunSummary::Number).data().toInt(), 1);
        for (int c = 0; c < MRunSummary::ColumnCount; ++c) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                table._view->sortByColumn(c, order);
                // Neighbours may be equal, so only a step in the wrong direction fails. In the PSR
                // column the sort role has to give something comparable for a missing value, since
                // NaN would fail both <= and >=.
                for (int r = 1; r < model->rowCount(); ++r) {
                    const QVariant a = model->index(r - 1, c).data(MRunSummary::SortRole);
                    const QVariant b = model->index(r, c).data(MRunSummary::SortRole);
                    const bool inOrder = c == MRunSummary::Title
                                             ? (order == Qt::AscendingOrder ? a.toString() <= b.toString()
                                                                            : a.toString() >= b.toString())
                                             : (order == Qt::AscendingOrder ? a.toDouble() <= b.toDouble()
                                                                            : a.toDouble() >= b.toDouble());
                    QVERIFY2(inOrder, qPrintable(QStringLiteral("column %1 row %2").arg(c).arg(r)));
                }
            }
        }
        // The rest of the test counts on this order: ascending ESS puts Y intercept (40.0) first
        // and X intercept (99.9) second.
        table._view->sortByColumn(MRunSummary::Ess, Qt::AscendingOrder);
        QCOMPARE(model->index(0, MRunSummary::Title).data().toString(), QStringLiteral("Y intercept"));

        // The spy is created before the selection, so it catches the signal this causes. The
        // signal carries the parameter number, not the row: view row 1 gives 6.
        QSignalSpy shown(&table, &WSummaryTable::do_showParameter);
        table._view->selectRow(1);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.last().at(0).toInt(), 6); // X intercept, ESS 99.9

        // One row is selected, yet the copy holds the full table: a header and seven rows, in the
        // ESS order.
        table._copy->click();
        const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(copied.size(), 8);
        QVERIFY(copied.at(1).startsWith(QStringLiteral("1\tY intercept\t1.004\t")));
        QVERIFY(copied.at(2).startsWith(QStringLiteral("6\tX intercept\t0.006\t")));

        DialogScript script;
        const QString target = _dir.filePath(QStringLiteral("export/summary.csv"));
        QDir().mkpath(_dir.filePath(QStringLiteral("export")));
        // No file name is chosen here, as when the dialog is cancelled, and no file may appear.
        script.chooseFile(QString());
        table._export->click();
        QVERIFY(!QFile::exists(target));
        // The dialog stays open while the next run replaces the table: the rows asked
        // about are the ones written.
        script.chooseFileLater(
            [&] {
                table.setSummary(RunSummary::read(QStringLiteral("Outcome Variable:  q\nCoefficients:\n"
                                                                 "  Intercept  1 2 3 4 1.5 10\n"),
                                                  QString()));
                QCOMPARE(table._view->model()->rowCount(), 1);
            },
            target);
        table._export->click();
        QCOMPARE(script.last().title, QStringLiteral("Export Summary"));
        QVERIFY(script.last().dir.endsWith(QStringLiteral("/summary.csv")));
        const QStringList written = readText(target).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Eight lines are the header and the seven rows of the first summary; the replacement
        // would have given two. The order is still by ESS, with Y intercept first.
        QCOMPARE(written.size(), 8);
        QCOMPARE(written.at(0), QStringLiteral("Parameter,Title,Median,SD,2.5%,97.5%,PSR,ESS,Converged"));
        QCOMPARE(written.at(1), QStringLiteral("1,Y intercept,1.004,0.077,0.853,1.169,,40.0,no"));
        // The pane itself shows the new run, whose one row fails on both counts, PSR 1.5 and ESS
        // 10.
        QCOMPARE(table._verdict->text(), QStringLiteral("1 parameter needs more iterations: Q intercept"));

        table.clear();
        QCOMPARE(table._view->model()->rowCount(), 0);
        QVERIFY(!table._export->isEnabled());
    }
};

// Q_OBJECT is used in a class declared in this .cpp, so moc's code for it is included below, where
// the class is already complete.
ZARVO_TEST_MAIN(TestRunSummary)
#include "tst_runsummary.moc"

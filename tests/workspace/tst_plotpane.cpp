#include "enginerun.h"
#include "graphviewer.h"
#include "plotpane.h"
#include "plotsettings.h"
#include "summarytable.h"
#include "svgrender.h"
#include "testsupport.h"
#include "ui_plotpane.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

// The plot pane on its own, without a document: given runs of the real engine (their
// folders filled by the engine as a document's run is), it draws, steps, summarises and
// pops out their plots with real gnuplot, and a second run replaces the first.
class TestPlotPane : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    static QString readText(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A run of the engine on Ex4.3's data with this model, short, its files in the run's
    // own folder; the output's text, empty when the engine failed.
    QString runEngine(EngineRun& run, const QString& name, const QString& model)
    {
        const QString folder = _dir.filePath(name);
        QDir().mkpath(folder);
        const QString example = QStringLiteral(ZARVO_EXAMPLES_DIR "/Ex4.3 - Interaction with a missing predictor");
        QFile::copy(example + QStringLiteral("/stress.dat"), folder + QStringLiteral("/stress.dat"));
        TestSupport::writeFile(folder, QStringLiteral("model.imp"),
                               QStringLiteral("DATA: stress.dat;\nMISSING: -99;\nCENTER: stress support;\n"
                                              "MODEL: %1;\nSEED: 4303;\nBURN: 200;\nITERATIONS: 400;\n")
                                   .arg(model)
                                   .toUtf8());
        if (!run.makeFolder())
            return QString();
        QProcess engine;
        engine.setWorkingDirectory(folder);
        engine.start(QStringLiteral(ZARVO_ENGINE),
                     {folder + QStringLiteral("/model.imp"), QStringLiteral("--output"),
                      folder + QStringLiteral("/model.zarvo-out"), QStringLiteral("--traceplot"), run.folderPath()});
        if (!engine.waitForFinished(120000) || engine.exitStatus() != QProcess::NormalExit || engine.exitCode() != 0)
            return QString();
        run._chains = 2;
        return readText(folder + QStringLiteral("/model.zarvo-out"));
    }

    static QString label(const PlotPane& pane) { return pane.ui->lblGraphTitle->text(); }
    static int parameters(const EngineRun& run)
    {
        return int(readText(QDir(run.folderPath()).filePath(QStringLiteral("labels.dat"))).count(QLatin1Char('\n'))) - 1;
    }

private slots:
    void init() { TestSupport::resetSettings(); }

    void showsARunThenTheNext()
    {
        PlotPane pane;
        PlotSettings settings(&pane);
        pane.setPlotSettings(&settings);
        pane.setDocument(_dir.filePath(QStringLiteral("first/model.imp")), QStringLiteral("model.imp"));
        pane.resize(900, 500);

        // The first run: an interaction model.
        auto first = std::make_unique<EngineRun>(nullptr);
        const QString output = runEngine(*first, QStringLiteral("first"), QStringLiteral("depress ~ stress support stress*support"));
        QVERIFY(!output.isEmpty());
        const int n = parameters(*first);
        QVERIFY(n > 5);
        pane.showRun(first.get());
        QCOMPARE(label(pane), QStringLiteral("Plot"));
        QVERIFY(!pane.ui->tb_saveAll_plot->isEnabled());
        pane.runStarted(QDateTime::currentDateTime().addSecs(-5));
        pane.runSucceeded(output, true);
        QVERIFY(pane.plotsAvailable());
        QVERIFY(pane.ui->tb_saveAll_plot->isEnabled());
        QVERIFY(!pane._summary->isHidden());
        QCOMPARE(pane._summary->_view->model()->rowCount(), n);

        pane.drawPlots();
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Plot : 1 of %1").arg(n), 60000);
        QVERIFY(pane.isVisible());
        QVERIFY(!pane.ui->tb_left->isEnabled() && pane.ui->tb_right->isEnabled());
        QCOMPARE(pane._svgRender->folder(), first->folderPath());
        pane.on_tb_right_clicked();
        QCOMPARE(label(pane), QStringLiteral("Plot : 2 of %1").arg(n));
        QCOMPARE(pane.shownParameter(), 2);
        QVERIFY(pane.ui->tb_left->isEnabled());
        // A row of the summary leads to its plot.
        pane._summary->_view->selectRow(n - 1);
        const int chosen = pane._summary->shownRows().at(n - 1).number;
        QTRY_COMPARE(pane.shownParameter(), chosen);

        // Another kind from the selector, drawn for this run.
        pane._plotKindBox->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Density : %1 of %2").arg(chosen).arg(n), 60000);
        pane._plotKindBox->setCurrentIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Plot : %1 of %2").arg(chosen).arg(n), 60000);

        pane.on_tb_popout_clicked();
        QCOMPARE(pane._plotWindows.size(), 1);
        QPointer<GraphViewer> window = pane._plotWindows.first();
        QVERIFY(window && !window->showsEarlierRun());
        QCOMPARE(int(window->svgRender()->_files.size()), n);

        // The second run, with fewer parameters, replaces the first: nothing of the first is
        // shown or offered, the pop-out says it shows the earlier run and keeps its plots.
        auto second = std::make_unique<EngineRun>(nullptr);
        const QString output2 = runEngine(*second, QStringLiteral("second"), QStringLiteral("depress ~ stress"));
        QVERIFY(!output2.isEmpty());
        const int m = parameters(*second);
        QVERIFY(m > 0 && m < n);
        pane.showRun(second.get());
        pane.runStarted(QDateTime::currentDateTime());
        first.reset();
        QCOMPARE(label(pane), QStringLiteral("Plot"));
        QVERIFY(!pane._svgRender);
        QVERIFY(pane._summary->isHidden());
        QVERIFY(!pane.ui->tb_right->isEnabled() && !pane.ui->tb_popout->isEnabled());
        QVERIFY(!pane.plotsAvailable());
        QVERIFY(window && window->showsEarlierRun());
        QVERIFY(window->sourceText().startsWith(QStringLiteral("An earlier run: model.imp")));
        QCOMPARE(int(window->svgRender()->_files.size()), n);

        pane.runSucceeded(output2, true);
        QCOMPARE(pane._summary->_view->model()->rowCount(), m);
        pane.drawPlots();
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Plot : 1 of %1").arg(m), 60000);
        QCOMPARE(pane._svgRender->folder(), second->folderPath());
        pane.on_tb_popout_clicked();
        QCOMPARE(pane._plotWindows.size(), 2);
        QVERIFY(!pane._plotWindows.last()->showsEarlierRun());
        QCOMPARE(int(pane._plotWindows.last()->svgRender()->_files.size()), m);

        // A failed third run hides the pane and offers nothing.
        auto third = std::make_unique<EngineRun>(nullptr);
        pane.showRun(third.get());
        pane.runFailed();
        QVERIFY(pane.isHidden());
        QVERIFY(!pane.ui->tb_saveAll_plot->isEnabled());
        pane.drawPlots();
        QCOMPARE(label(pane), QStringLiteral("Plot"));
    }
};

ZARVO_TEST_MAIN(TestPlotPane)
#include "tst_plotpane.moc"

/*
 * Drives a PlotPane through a fixed order of calls: showRun with an EngineRun, runStarted,
 * runSucceeded with the engine's output text, then drawPlots. runEngine supplies the runs, and the
 * small readers after it take expected values from the files the engine wrote, so that counts and
 * estimates are not hard-coded. Drawing ends later than the call that asks for it, so the tests
 * wait for the pane's title before they touch the plots. The pane gets bare pointers to runs that
 * the tests own, so a run may go only after the pane has been given the next one.
 */
#include "dgoto.h"
#include "dialogscript.h"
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
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>

#include <memory>

// The plot pane on its own, without a document: given runs of the real engine (their
// folders filled by the engine as a document's run is), it draws, steps, summarises and
// pops out their plots with real gnuplot, and a second run replaces the first.
class TestPlotPane : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    // A file that cannot be opened reads as empty text, so callers see a missing file as zero
    // lines rather than as an error.
    static QString readText(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A run of the engine on Ex4.3's data with this model, short, its files in the run's
    // own folder; the output's text, empty when the engine failed.
    QString runEngine(EngineRun& run, const QString& name, const QString& model, const QString& more = QString())
    {
        const QString folder = _dir.filePath(name);
        QDir().mkpath(folder);
        const QString example = QStringLiteral(ZARVO_EXAMPLES_DIR "/Ex4.3 - Interaction with a missing predictor");
        // QFile::copy does not overwrite, so every run needs a name of its own within one test
        // program; the name is also its folder.
        QFile::copy(example + QStringLiteral("/stress.dat"), folder + QStringLiteral("/stress.dat"));
        // The two-argument arg() fills both places in one pass, so a percent sign in the model
        // text is not taken for a place marker. The extra commands go in right before SEED and
        // must bring their own semicolon and line break.
        TestSupport::writeFile(folder, QStringLiteral("model.imp"),
                               QStringLiteral("DATA: stress.dat;\nMISSING: -99;\nCENTER: stress support;\n"
                                              "MODEL: %1;\n%2SEED: 4303;\nBURN: 200;\nITERATIONS: 400;\n")
                                   .arg(model, more)
                                   .toUtf8());
        // The folder has to exist before the engine starts, since its path is handed over as the
        // --traceplot argument.
        if (!run.makeFolder())
            return QString();
        QProcess engine;
        // The DATA command names stress.dat without a path, so the engine is started in the folder
        // that holds the copy.
        engine.setWorkingDirectory(folder);
        engine.start(QStringLiteral(ZARVO_ENGINE),
                     {folder + QStringLiteral("/model.imp"), QStringLiteral("--output"),
                      folder + QStringLiteral("/model.zarvo-out"), QStringLiteral("--traceplot"), run.folderPath()});
        // waitForFinished is false when the engine did not start or took over two minutes. The
        // exit code means something only after a normal exit, so that is tested first.
        if (!engine.waitForFinished(120000) || engine.exitStatus() != QProcess::NormalExit || engine.exitCode() != 0)
            return QString();
        // The model has no CHAINS command and no document reads it here, so the count is set by
        // hand.
        run._chains = 2;
        return readText(folder + QStringLiteral("/model.zarvo-out"));
    }

    // Reads the texts out of the SVG file that the pane is showing now. It needs a renderer with
    // files, so it may be called only once the plots are up.
    static QStringList shownTexts(const PlotPane& pane)
    {
        return TestSupport::svgTexts(QDir(pane._svgRender->folder()).filePath(pane._svgRender->_files.at(pane._svgRender->_index)));
    }
    // The Johnson-Neyman line of a file of conditional effects, as the plot's key says it.
    static QString boundaries(const EngineRun& run, int statement)
    {
        // Takes the second line of the file, drops everything through the first ": " and rounds
        // each number to four significant digits, as in "x: -1.23456 2.5", which becomes "-1.235,
        // 2.5". A missing line leaves the list empty instead of failing, because value(1)
        // tolerates a short file.
        const QStringList lines = readText(QDir(run.folderPath()).filePath(QStringLiteral("conditional%1.csv").arg(statement))).split('\n');
        QStringList values;
        for (const QString& v : lines.value(1).section(QStringLiteral(": "), 1).split(' ', Qt::SkipEmptyParts))
            values << QString::number(v.toDouble(), 'g', 4);
        return QStringLiteral("Johnson-Neyman boundaries: ") + values.join(QStringLiteral(", "));
    }
    // The order counts as well as the names, because the tests choose a kind by its index: 0 is
    // Trace, 1 is Density and 4 is Conditional effects.
    static QStringList kinds(const PlotPane& pane)
    {
        QStringList out;
        for (int i = 0; i < pane._plotKindBox->count(); ++i)
            out << pane._plotKindBox->itemText(i);
        return out;
    }

    static QString label(const PlotPane& pane) { return pane.ui->lblGraphTitle->text(); }
    // labels.dat has one line more than there are parameters, so 8 line ends mean 7. A file that
    // cannot be read gives -1, which the checks on n and m in the first test catch.
    static int parameters(const EngineRun& run)
    {
        return int(readText(QDir(run.folderPath()).filePath(QStringLiteral("labels.dat"))).count(QLatin1Char('\n'))) - 1;
    }

private slots:
    void init() { TestSupport::resetSettings(); }
    // The draws of another kind are read on worker threads: none is left working at exit.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    // Follows one pane through a good run, a smaller good run and a failed one, checking after
    // each change that nothing of the run before is still on offer.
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
        // The steps below need several plots, and the second model must be able to have fewer.
        QVERIFY(n > 5);
        pane.showRun(first.get());
        // Until the run has succeeded the pane has no plots to count, so the title is the bare
        // word and saving is off.
        QCOMPARE(label(pane), QStringLiteral("Plot"));
        QVERIFY(!pane.ui->tb_saveAll_plot->isEnabled());
        pane.runStarted(QDateTime::currentDateTime().addSecs(-5));
        pane.runSucceeded(output, true);
        QVERIFY(pane.plotsAvailable());
        QVERIFY(pane.ui->tb_saveAll_plot->isEnabled());
        QVERIFY(!pane._summary->isHidden());
        // Two sources must agree here: the summary is built from the output text, while n comes
        // from labels.dat.
        QCOMPARE(pane._summary->_view->model()->rowCount(), n);

        pane.drawPlots();
        // The macro keeps the event loop turning while it waits, which lets the drawing finish and
        // the title change.
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Plot : 1 of %1").arg(n), 60000);
        QVERIFY(pane.isVisible());
        QVERIFY(!pane.ui->tb_left->isEnabled() && pane.ui->tb_right->isEnabled());
        QCOMPARE(pane._svgRender->folder(), first->folderPath());
        pane.on_tb_right_clicked();
        // Stepping is compared without a wait because the plots are already drawn; it only moves
        // to another file.
        QCOMPARE(label(pane), QStringLiteral("Plot : 2 of %1").arg(n));
        QCOMPARE(pane.shownParameter(), 2);
        QVERIFY(pane.ui->tb_left->isEnabled());
        // A row of the summary leads to its plot.
        pane._summary->_view->selectRow(n - 1);
        // Rows count from 0, and a row's parameter number is read from the table instead of being
        // assumed equal to its position.
        const int chosen = pane._summary->shownRows().at(n - 1).number;
        QTRY_COMPARE(pane.shownParameter(), chosen);

        // Another kind from the selector, drawn for this run.
        pane._plotKindBox->setCurrentIndex(1);
        // Changing the kind keeps the parameter: the title goes on with the chosen number, not
        // with 1. The way back to Trace keeps it too.
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Density : %1 of %2").arg(chosen).arg(n), 60000);
        pane._plotKindBox->setCurrentIndex(0);
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Plot : %1 of %2").arg(chosen).arg(n), 60000);

        pane.on_tb_popout_clicked();
        QCOMPARE(pane._plotWindows.size(), 1);
        // A QPointer turns null when its window is deleted, so the later checks also prove that
        // the window outlived the change of run.
        QPointer<GraphViewer> window = pane._plotWindows.first();
        QVERIFY(window && !window->showsEarlierRun());
        // The window holds all plots of the run, not just the one that was showing.
        QCOMPARE(int(window->svgRender()->_files.size()), n);

        // The second run, with fewer parameters, replaces the first: nothing of the first is
        // shown or offered, the pop-out says it shows the earlier run and keeps its plots.
        auto second = std::make_unique<EngineRun>(nullptr);
        const QString output2 = runEngine(*second, QStringLiteral("second"), QStringLiteral("depress ~ stress"));
        QVERIFY(!output2.isEmpty());
        const int m = parameters(*second);
        QVERIFY(m > 0 && m < n);
        // The pane moves to the second run before the first is destroyed below. The other order
        // would leave it holding a pointer to a dead object.
        pane.showRun(second.get());
        pane.runStarted(QDateTime::currentDateTime());
        first.reset();
        QCOMPARE(label(pane), QStringLiteral("Plot"));
        // The renderer of the old run is dropped at once, and there is none until drawPlots has
        // worked for the new run.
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
        // The window of the first run stays in the list and the new one is added at the end, which
        // is why last() is the second run's.
        QCOMPARE(pane._plotWindows.size(), 2);
        QVERIFY(!pane._plotWindows.last()->showsEarlierRun());
        QCOMPARE(int(pane._plotWindows.last()->svgRender()->_files.size()), m);

        // A failed third run hides the pane and offers nothing.
        auto third = std::make_unique<EngineRun>(nullptr);
        pane.showRun(third.get());
        pane.runFailed();
        QVERIFY(pane.isHidden());
        QVERIFY(!pane.ui->tb_saveAll_plot->isEnabled());
        // After a failure a request to draw must change nothing: the title keeps its bare form.
        pane.drawPlots();
        QCOMPARE(label(pane), QStringLiteral("Plot"));
    }

    // A run with SIMPLE statements has a kind more: one plot per statement, of the slope
    // across the moderator with its band, the Johnson-Neyman boundaries and the simple
    // slopes, stepped, gone to, saved in every format and popped out like the others; a
    // run without them does not offer it.
    void conditionalEffects()
    {
        PlotPane pane;
        PlotSettings settings(&pane);
        pane.setPlotSettings(&settings);
        pane.setDocument(_dir.filePath(QStringLiteral("simple/model.imp")), QStringLiteral("model.imp"));
        pane.resize(900, 500);
        const QStringList parameterKinds{"Trace", "Density", "Autocorrelation", "Running mean"};
        QCOMPARE(kinds(pane), parameterKinds);

        auto run = std::make_unique<EngineRun>(nullptr);
        // One SIMPLE command with two statements, so two plots are expected: the first has support
        // as the moderator, the second stress.
        const QString output = runEngine(*run, QStringLiteral("simple"), QStringLiteral("depress ~ stress support stress*support"),
                                         QStringLiteral("SIMPLE: stress | support;\n  support | stress;\n"));
        QVERIFY(!output.isEmpty());
        const int n = parameters(*run);
        pane.showRun(run.get());
        pane.runStarted(QDateTime::currentDateTime());
        // The extra kind is not offered when the run starts, only after it has succeeded.
        QCOMPARE(kinds(pane), parameterKinds);
        pane.runSucceeded(output, true);
        QCOMPARE(kinds(pane), parameterKinds + QStringList{"Conditional effects"});
        pane.drawPlots();
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Plot : 1 of %1").arg(n), 60000);
        // Moves off the first parameter, so that the next title, 1 of 2, shows that conditional
        // effects count for themselves and do not take over the parameter's position.
        pane.on_tb_right_clicked();
        QCOMPARE(pane.shownParameter(), 2);

        pane._plotKindBox->setCurrentIndex(4);
        QTRY_COMPARE_WITH_TIMEOUT(label(pane), QStringLiteral("Conditional effects : 1 of 2"), 60000);
        // These plots are drawn into a subfolder of the run's folder, apart from the plots of the
        // parameters.
        QCOMPARE(pane._svgRender->folder(), QDir(run->folderPath()).filePath(QStringLiteral("conditional")));
        // A conditional effect belongs to no single parameter, and 0 says so; parameters count
        // from 1.
        QCOMPARE(pane.shownParameter(), 0);
        QVERIFY(!pane.ui->tb_left->isEnabled() && pane.ui->tb_right->isEnabled());
        QVERIFY(pane.ui->tb_save_plot->isEnabled() && pane.ui->tb_saveAll_plot->isEnabled());
        QStringList texts = shownTexts(pane);
        for (const QString& text : {QStringLiteral("DEPRESS regressed on STRESS | SUPPORT"), QStringLiteral("Conditional effect 1"),
                                    QStringLiteral("SUPPORT"), QStringLiteral("Slope of STRESS"), QStringLiteral("95% band"),
                                    QStringLiteral("Slope"), QStringLiteral("Simple slopes"), boundaries(*run, 1)})
            QVERIFY2(texts.contains(text), qPrintable(text + " not in " + texts.join(" | ")));
        // The simple slopes drawn are the run's estimates at the moderator's chosen values.
        const QString slopes = readText(QDir(pane._svgRender->folder()).filePath(QStringLiteral("data1.dat")));
        // One heading line and three simple slopes.
        QCOMPARE(slopes.count('\n'), 1 + 3);
        // Captures the moderator's value and the parameter number from a label: "stress | support
        // = -1.5" 9 would give -1.5 and 9. The first match is used, to be compared with the first
        // slope in the data file.
        const QRegularExpression slopeLabel(QStringLiteral("\"stress \\| support = (\\S+)\" (\\d+)"));
        const QRegularExpressionMatch m = slopeLabel.match(readText(QDir(run->folderPath()).filePath(QStringLiteral("labels.dat"))));
        QVERIFY(m.hasMatch());
        // The leading line break ties the number to the start of a row, so 9 does not match in 19.
        // The captures are the second, fourth and fifth fields: a row 9,0.4,0.1,0.2,0.6, gives
        // 0.4, 0.2 and 0.6, and the third field is skipped.
        const QRegularExpressionMatch e = QRegularExpression(QStringLiteral("\n%1,([^,]+),[^,]+,([^,]+),([^,]+),").arg(m.captured(2)))
                                              .match(readText(QDir(run->folderPath()).filePath(QStringLiteral("estimates.csv"))));
        QVERIFY(e.hasMatch());
        const QStringList first = slopes.section('\n', 1, 1).split(',');
        QCOMPARE(first.size(), 5);
        QCOMPARE(first.at(0).toDouble(), m.captured(1).toDouble());
        // Field c lines up with capture c because field 0 is the moderator's value and capture 0
        // is the whole match. Comparing as doubles lets the two files write a number differently.
        for (int c = 1; c <= 3; ++c)
            QCOMPARE(first.at(c).toDouble(), e.captured(c).toDouble());
        QCOMPARE(first.at(4), QStringLiteral("1"));

        pane.on_tb_right_clicked();
        QCOMPARE(label(pane), QStringLiteral("Conditional effects : 2 of 2"));
        QVERIFY(pane.ui->tb_left->isEnabled() && !pane.ui->tb_right->isEnabled());
        texts = shownTexts(pane);
        QVERIFY(texts.contains(QStringLiteral("DEPRESS regressed on SUPPORT | STRESS")));
        QVERIFY(texts.contains(boundaries(*run, 2)));
        pane.on_tb_left_clicked();
        QCOMPARE(label(pane), QStringLiteral("Conditional effects : 1 of 2"));

        DialogScript script;
        QString goToLabel;
        QStringList entries;
        // The answer is set up before the action, since the dialog is open while
        // on_actionGo_to_triggered runs. The handler notes what the dialog shows, then picks the
        // second entry (row 1) and accepts.
        script.answerDialog([&](QDialog& dialog) {
            auto& goTo = static_cast<DGoTo&>(dialog);
            goToLabel = goTo._label->text();
            for (int i = 0; i < goTo._list->count(); ++i)
                entries << goTo._list->item(i)->text();
            goTo._list->setCurrentRow(1);
            return int(QDialog::Accepted);
        });
        pane.on_actionGo_to_triggered();
        // The label was read before the choice, so it still names the first effect.
        QCOMPARE(goToLabel, QStringLiteral("Viewing Conditional effect 1 of 2"));
        QCOMPARE(entries, (QStringList{"1  DEPRESS regressed on STRESS | SUPPORT", "2  DEPRESS regressed on SUPPORT | STRESS"}));
        QCOMPARE(label(pane), QStringLiteral("Conditional effects : 2 of 2"));

        // Every format of Save Current, and Save All: one page per statement.
        const QString saved = _dir.filePath(QStringLiteral("saved"));
        QDir().mkpath(saved);
        for (const QString suffix : {"pdf", "png", "jpg", "svg"}) {
            // Each save asks for one file name, so one is queued ahead of each call.
            script.chooseFile(saved + QStringLiteral("/effect.") + suffix);
            pane.on_tb_save_plot_clicked();
            // The size is 0 for a file that does not exist, so this also catches a format that was
            // not written.
            QVERIFY2(QFileInfo(saved + QStringLiteral("/effect.") + suffix).size() > 1000, qPrintable(suffix));
        }
        QCOMPARE(TestSupport::pdfPages(saved + QStringLiteral("/effect.pdf")), 1);
        // The Go to step left the second statement showing, so that is the one saved.
        QVERIFY(TestSupport::svgTexts(saved + QStringLiteral("/effect.svg")).contains(QStringLiteral("DEPRESS regressed on SUPPORT | STRESS")));
        script.chooseFile(saved + QStringLiteral("/all.pdf"));
        pane.on_tb_saveAll_plot_clicked();
        QCOMPARE(TestSupport::pdfPages(saved + QStringLiteral("/all.pdf")), 2);
        QVERIFY(TestSupport::pdfText(saved + QStringLiteral("/all.pdf"), 1).join(' ').contains(QStringLiteral("STRESS | SUPPORT")));
        QVERIFY(TestSupport::pdfText(saved + QStringLiteral("/all.pdf"), 2).join(' ').contains(QStringLiteral("SUPPORT | STRESS")));
        QCOMPARE(script.unanswered(), 0);

        pane.on_tb_popout_clicked();
        QPointer<GraphViewer> window = pane._plotWindows.last();
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("Conditional effect 2 of 2")));
        // The title names the effect on show, while the window holds both.
        QCOMPARE(window->svgRender()->count(), 2);

        // A summary row is a parameter: the pane turns to its trace plot.
        const int row = int(pane._summary->shownRows().size()) - 1;
        const int number = pane._summary->shownRows().at(row).number;
        pane._summary->_view->selectRow(row);
        // The kind box must have turned by the time selectRow returns; the parameter may follow a
        // little later, so that check waits.
        QCOMPARE(pane._plotKindBox->currentText(), QStringLiteral("Trace"));
        QTRY_COMPARE(pane.shownParameter(), number);

        // The next run has no SIMPLE statement: no conditional effects to choose.
        auto next = std::make_unique<EngineRun>(nullptr);
        const QString output2 = runEngine(*next, QStringLiteral("plain"), QStringLiteral("depress ~ stress support"));
        pane.showRun(next.get());
        pane.runSucceeded(output2, true);
        // The kind has to go again with the new run, or the box would offer plots that this run
        // does not have.
        QCOMPARE(kinds(pane), parameterKinds);
        QCOMPARE(pane._plotKindBox->currentText(), QStringLiteral("Trace"));
    }
};

ZARVO_TEST_MAIN(TestPlotPane)
#include "tst_plotpane.moc"

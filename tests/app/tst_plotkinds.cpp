// The plot pane against the real engine and gnuplot: the kinds of plot chosen with the
// selector, the trace plot redrawn while the engine runs, and the files that run leaves.
#include "application.h"
#include "dgoto.h"
#include "dialogscript.h"
#include "enginerun.h"
#include "graphviewer.h"
#include "liveplot.h"
#include "plotsettings.h"
#include "studiotest.h"
#include "summarytable.h"
#include "svgrender.h"
#include "testsupport.h"
#include "plotpane.h"
#include "ui_plotpane.h"
#include "ui_workspace.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QGraphicsScene>
#include <QGraphicsSvgItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QXmlStreamReader>

class TestPlotKinds : public StudioTest::Fixture
{
    Q_OBJECT

    // The convergence example (4 chains, 16 parameters) with the given lengths.
    QString writeExample(const QString& name, int burn, int iterations)
    {
        const QString examples = QStringLiteral(ZARVO_EXAMPLES_DIR "/Convergence diagnostics");
        QFile data(examples + "/diagnostics.dat");
        if (!data.open(QIODevice::ReadOnly))
            return QString();
        write(name + "/diagnostics.dat", data.readAll());
        QFile syntax(examples + "/diagnostics.imp");
        if (!syntax.open(QIODevice::ReadOnly))
            return QString();
        QString text = QString::fromUtf8(syntax.readAll());
        text.replace(QRegularExpression("BURN: \\d+;"), QString("BURN: %1;").arg(burn));
        text.replace(QRegularExpression("ITERATIONS: \\d+;"), QString("ITERATIONS: %1;").arg(iterations));
        return write(name + "/diagnostics.imp", text.toUtf8());
    }

    QString label() { return current()->_plotPane->ui->lblGraphTitle->text(); }
    QComboBox* kindBox() { return current()->findChild<QComboBox*>("cb_plotKind"); }

    static QStringList svgTexts(const QString& path) { return TestSupport::svgTexts(path); }

    static int lines(const QString& path)
    {
        return int(StudioTest::readAll(path).count('\n'));
    }

private slots:
    void init()
    {
        _window = StudioTest::openStudio();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup() { StudioTest::closeStudio(_window); }

    // Each kind is drawn for every parameter when first chosen, keeps the parameter on
    // show, steps, goes to, pops out and saves like the trace plots; a summary row shows
    // its parameter in the chosen kind.
    void everyKindFromTheSelector()
    {
        QTemporaryDir out;
        Controllers::SettingsController.lastSaveFolder(out.path());
        _window->on_open(writeExample("kinds", 200, 600));
        QVERIFY(current());
        Workspace* doc = current();
        QSignalSpy finished(doc, &Workspace::process_finished);
        _window->ui->actionStart->trigger();
        QVERIFY(finished.wait(120000));
        QTRY_COMPARE_WITH_TIMEOUT(label(), QString("Plot : 1 of 16"), 60000);
        QCOMPARE(doc->_run->_burnIn, 200);
        // The trace plot names its chains and marks where burn-in ends.
        const QStringList trace = svgTexts(QDir(doc->_run->folderPath()).filePath("plot1.svg"));
        QVERIFY2(trace.contains("end of burn-in") && trace.contains("Chain 4"), qPrintable(trace.join('|')));

        QComboBox* box = kindBox();
        QVERIFY(box);
        QCOMPARE(box->count(), 4);
        QCOMPARE(box->itemText(3), QString("Running mean"));
        doc->on_tb_right_clicked();
        QCOMPARE(label(), QString("Plot : 2 of 16"));

        const QStringList names{"Density", "Autocorrelation", "Running mean"};
        for (int kind = 1; kind <= 3; ++kind) {
            box->setCurrentIndex(kind);
            const QString name = names.at(kind - 1);
            QTRY_COMPARE_WITH_TIMEOUT(label(), name + " : 2 of 16", 60000);
            QVERIFY(doc->_plotPane->ui->tb_left->isEnabled() && doc->_plotPane->ui->tb_right->isEnabled());
            QVERIFY(doc->ui->actionSave_All_Plots->isEnabled() && doc->ui->actionPlot_Popout->isEnabled());
            doc->on_tb_right_clicked();
            QCOMPARE(label(), name + " : 3 of 16");
            doc->on_tb_left_clicked();

            // Save All: every parameter of this kind, one page each.
            DialogScript script;
            script.chooseFile(out.filePath(QString("all%1.pdf").arg(kind)));
            script.chooseFile(out.filePath(QString("one%1.svg").arg(kind)));
            doc->on_tb_saveAll_plot_clicked();
            QCOMPARE(TestSupport::pdfPages(out.filePath(QString("all%1.pdf").arg(kind))), 16);
            doc->on_tb_save_plot_clicked();
            const QStringList texts = svgTexts(out.filePath(QString("one%1.svg").arg(kind)));
            QVERIFY2(texts.contains(name == "Running mean" ? QString("Running mean") : name), qPrintable(texts.join('|')));
            QVERIFY(texts.contains("Parameter 2"));
        }

        // Go to by name, in the kind on show.
        DialogScript script;
        script.answerDialog([](QDialog& dialog) {
            auto* goTo = qobject_cast<DGoTo*>(&dialog);
            if (!goTo)
                return int(QDialog::Rejected);
            goTo->_search->setText("5");
            return int(QDialog::Accepted);
        });
        doc->on_actionGo_to_triggered();
        QCOMPARE(label(), QString("Running mean : 5 of 16"));
        doc->on_tb_popout_clicked();
        auto* viewer = doc->findChildren<GraphViewer*>().value(0);
        QVERIFY(viewer);
        QVERIFY2(viewer->windowTitle().startsWith("Parameter 5 of 16 \u2014 diagnostics.imp, run at "),
                 qPrintable(viewer->windowTitle()));
        QCOMPARE(viewer->svgRender()->files().value(viewer->svgRender()->position()), QString("plot5.svg"));
        QVERIFY(viewer->svgRender()->folder() != doc->_plotPane->_svgRender->folder());
        QVERIFY(svgTexts(QDir(viewer->svgRender()->folder()).filePath("plot5.svg")).contains("Running mean"));

        // A summary row shows its parameter in the kind chosen.
        doc->_plotPane->_summary->_view->selectRow(6);
        const int number = doc->_plotPane->_summary->shownRows().at(6).number;
        QCOMPARE(label(), QString("Running mean : %1 of 16").arg(number));
        box->setCurrentIndex(0);
        QCOMPARE(label(), QString("Plot : %1 of 16").arg(number));
        box->setCurrentIndex(1);
        QCOMPARE(label(), QString("Density : %1 of 16").arg(number));

        // New plot settings draw the kinds again; the parameter on show is drawn first and
        // stays on show, as for the trace plots.
        doc->_plotSettings->findChild<QLineEdit*>("le_width")->setText("640");
        doc->_plotSettings->findChild<QPushButton*>("pb_OK")->click();
        QTRY_COMPARE_WITH_TIMEOUT(doc->_plotPane->_svgRender->current()->sceneRect().size(), QSizeF(640, 400), 60000);
        QVERIFY2(label().startsWith(QString("Density : %1 of 16").arg(number)), qPrintable(label()));
        QTRY_COMPARE_WITH_TIMEOUT(label(), QString("Density : %1 of 16").arg(number), 60000);
        QCOMPARE(doc->_plotPane->_svgRender->files().value(doc->_plotPane->_svgRender->position()), QString("plot%1.svg").arg(number));
        QCOMPARE(doc->_plotPane->_svgRender->count(), 16);
    }

    // While the engine runs, the current parameter's trace plot is drawn again and again
    // from the files it writes, marked live; at the end the run's own plots take over and
    // the files are what a run leaves without a viewer. Run twice: the second run starts
    // from nothing of the first. A Stop while live plots are drawn ends the run at once.
    void liveTracePlots()
    {
        _window->on_open(writeExample("live", 500, 40000));
        QVERIFY(current());
        Workspace* doc = current();
        doc->_plotPane->_liveRedrawMs = 100;
        for (int round = 1; round <= 2; ++round) {
            QStringList liveLabels;
            QStringList livePictures;
            const auto watch = connect(doc, &Workspace::graphs_done, this, [&] {
                if (doc->_plotPane->_live && label().endsWith(QString::fromUtf8(" \u00b7 live"))) {
                    liveLabels << label();
                    livePictures << doc->_run->folderPath();
                }
            });
            QSignalSpy finished(doc, &Workspace::process_finished);
            _window->ui->actionStart->trigger();
            const QString folder = doc->_run->folderPath();
            QVERIFY(finished.wait(240000));
            disconnect(watch);
            QVERIFY2(liveLabels.size() >= 2, qPrintable(QString::number(liveLabels.size())));
            QCOMPARE(liveLabels.first(), QString::fromUtf8("Plot : 1 of 16 \u00b7 live"));
            // Every live picture came from this run's own folder.
            QCOMPARE(livePictures.count(folder), livePictures.size());
            QTRY_COMPARE_WITH_TIMEOUT(label(), QString("Plot : 1 of 16"), 120000);
            QVERIFY(!doc->_plotPane->_summary->isHidden());
            // The engine's live folder is gone; the final files are whole.
            QVERIFY(!QFileInfo::exists(folder + "/live"));
            for (int c = 1; c <= 4; ++c)
                QCOMPARE(lines(folder + QString("/burn%1.csv").arg(c)), 40500);
            QVERIFY(QDir(folder).entryList({"*.zarvo-*"}, QDir::Files).isEmpty());
        }

        // Stop while the live plot is drawn: the engine ends at once and nothing is drawn after.
        QSignalSpy finished(doc, &Workspace::process_finished);
        QSignalSpy done(doc, &Workspace::graphs_done);
        _window->ui->actionStart->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(doc->_plotPane->_live && doc->_plotPane->_live->redraws() >= 1, 60000);
        QVERIFY(doc->ui->actionStop->isEnabled());
        QElapsedTimer stopping;
        stopping.start();
        _window->ui->actionStop->trigger();
        QVERIFY(finished.wait(10000));
        QVERIFY2(stopping.elapsed() < 5000, qPrintable(QString::number(stopping.elapsed())));
        QVERIFY(!doc->_plotPane->_live);
        // Below the line that names the engine.
        QVERIFY(doc->ui->te_Out->toPlainText().section(QLatin1Char('\n'), 1).startsWith("Stopped by the user"));
        QVERIFY(doc->ui->actionRun->isEnabled());
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestPlotKinds)
#include "tst_plotkinds.moc"

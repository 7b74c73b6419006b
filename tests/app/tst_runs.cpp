#include "application.h"
#include "csettings.h"
#include "dgoto.h"
#include "dialogscript.h"
#include "enginerun.h"
#include "graphingengine.h"
#include "graphviewer.h"
#include "kindplots.h"
#include "mainwindow.h"
#include "studiotest.h"
#include "summarytable.h"
#include "svgrender.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "plotpane.h"
#include "ui_plotpane.h"
#include "ui_workspace.h"
#include "workspace.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QFont>
#include <QMenu>
#include <QSet>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

// Runs as a user makes them, one after the other on the same document, against the
// stand-in engine and the real gnuplot: how each run ends, what the panes show, what is
// left on disk, and what the actions allow while and after a process lives.
class TestRuns : public StudioTest::Fixture
{
    Q_OBJECT

    static bool processLives(Workspace* doc)
    {
        return doc->_processHandler._process->state() != QProcess::NotRunning;
    }

    // Run and Stop, in the document and in the main window, say what the process does.
    void checkActionsFollow(Workspace* doc)
    {
        const bool lives = processLives(doc);
        QCOMPARE(doc->ui->actionStop->isEnabled(), lives);
        QCOMPARE(doc->ui->actionRun->isEnabled(), !lives);
        if (doc == current()) {
            QCOMPARE(_window->ui->actionStop->isEnabled(), lives);
            QCOMPARE(_window->ui->actionStart->isEnabled(), !lives);
        }
    }

    // Starts the current document through the Run action.
    void start() { _window->ui->actionStart->trigger(); }

    // Runs the current document and waits for the engine's end.
    void run()
    {
        Workspace* doc = current();
        QVERIFY(doc);
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        start();
        QVERIFY(finished.wait(20000));
        QCoreApplication::processEvents();
    }

    // Runs and waits until the pane shows the run's plots (or says why it has none).
    void runAndDraw()
    {
        Workspace* doc = current();
        QSignalSpy drawn(doc, &Workspace::graphs_done);
        run();
        QTRY_VERIFY_WITH_TIMEOUT(drawn.count() > 0 && !doc->_plotPane->_spinner, 30000);
    }

    // Replaces the document's text and saves it, as the user does between two runs.
    static void edit(Workspace* doc, const QString& text)
    {
        doc->ui->te_SyntaxEditor->setPlainText(text);
        QVERIFY(doc->on_save(false));
    }

    // Answers the next Go to: records what it offered, lets whileOpen run with the dialog
    // open, then types search and accepts or cancels.
    static void answerGoTo(DialogScript& script, const QString& search, bool accept, QString* label,
                           QStringList* entries, std::function<void()> whileOpen = {})
    {
        script.answerDialog([=](QDialog& dialog) {
            auto* goTo = qobject_cast<DGoTo*>(&dialog);
            if (!goTo)
                return int(QDialog::Rejected);
            if (label)
                *label = goTo->_label->text();
            for (int i = 0; entries && i < goTo->_list->count(); ++i)
                *entries << goTo->_list->item(i)->text();
            if (whileOpen)
                whileOpen();
            goTo->_search->setText(search);
            return int(accept ? QDialog::Accepted : QDialog::Rejected);
        });
    }

    static bool paneVisible(Workspace* doc)
    {
        return doc->ui->actionOutput->isChecked() && doc->ui->dockOut->isVisible();
    }

private slots:
    void init()
    {
        _window = StudioTest::openStudio();
    }

    void cleanup() { StudioTest::closeStudio(_window); }

    void runEndings_data()
    {
        QTest::addColumn<QByteArray>("syntax");
        QTest::addColumn<QString>("how");        // "run", "stop", "kill", "delete"
        QTest::addColumn<QString>("firstLine");  // the pane starts with this
        QTest::addColumn<QString>("contains");   // and the pane holds this
        QTest::addColumn<bool>("crashBox");
        QTest::addColumn<bool>("ownFile");       // the output file is this run's; else the earlier one, untouched

        const QByteArray wait = "#%print started\n#%sync\n#%sleep-ms 20000\n#%no-output-file\n";
        QTest::newRow("error in two pieces, nothing before")
            << QByteArray("#%stderr-pieces ERROR: bad model\n#%no-output-file\n#%exit 1\n") << "run"
            << "Run failed (exit code 1) after " << "\nZarvo Studio:\n\nERROR: bad model\n" << false << false;
        QTest::newRow("error in two pieces after output")
            << QByteArray("#%print streamed\n#%sync\n#%stderr-pieces ERROR: bad model\n#%no-output-file\n#%exit 1\n")
            << "run" << "Run failed (exit code 1) after " << "\nstreamed\n\nZarvo Studio:\n\nERROR: bad model\n" << false
            << false;
        QTest::newRow("exit 1 without an output file")
            << QByteArray("#%print streamed\n#%no-output-file\n#%exit 1\n") << "run" << "Run failed (exit code 1) after "
            << "\nstreamed\n" << false << false;
        QTest::newRow("exit 1 with its own output file")
            << QByteArray("#%print streamed\n#%output RESULT\n#%exit 1\n") << "run" << "ZARVO STAND-IN OUTPUT"
            << "RESULT\nEngine: " << false << true;
        QTest::newRow("crash") << QByteArray("#%print streamed\n#%sync\n#%abort\n") << "run" << "Run crashed (signal 6) after "
                               << "\nstreamed\n" << true << false;
        QTest::newRow("killed from outside") << wait << "kill" << "Run crashed (signal 9) after " << "\nstarted\n" << true
                                             << false;
        QTest::newRow("stopped") << wait << "stop" << "Stopped by the user after " << "\nstarted\n\n\nZarvo stopped by user."
                                 << false << false;
        QTest::newRow("syntax file deleted") << QByteArray("#%print never\n") << "delete" << "Zarvo Studio:\n"
                                             << "Zarvo Studio:\n\nERROR: Syntax File does not exist!" << false << false;
        QTest::newRow("success") << QByteArray("#%print streamed\n#%output RESULT\n") << "run" << "ZARVO STAND-IN OUTPUT"
                                 << "RESULT\n" << false << true;
    }
    void runEndings()
    {
        QFETCH(QByteArray, syntax);
        QFETCH(QString, how);
        QFETCH(QString, firstLine);
        QFETCH(QString, contains);
        QFETCH(bool, crashBox);
        QFETCH(bool, ownFile);

        DialogScript script;
        const QString path = write("end/model.imp", syntax);
        const QString outFile = _dir.filePath("end/model.zarvo-out");
        const QByteArray earlier = "EARLIER COMPLETE RESULT\n";
        write("end/model.zarvo-out", earlier);
        _window->on_open(path);
        Workspace* doc = current();
        QCOMPARE(doc->ui->te_Out->toPlainText(), QString::fromUtf8(earlier));
        // The pane starts hidden, as in a new document.
        doc->ui->actionOutput->setChecked(false);
        if (crashBox)
            script.press(QMessageBox::Ok);

        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        QSignalSpy ended(doc, &Workspace::process_finished);
        if (how == u"delete") {
            QVERIFY(QFile::remove(path));
            start();
            QCOMPARE(ended.count(), 1);
        } else {
            start();
            if (how == u"stop" || how == u"kill") {
                QTRY_VERIFY_WITH_TIMEOUT(doc->ui->te_Out->toPlainText().contains("started"), 20000);
                checkActionsFollow(doc);
                QVERIFY(_window->ui->actionStop->isEnabled());
                if (how == u"stop")
                    _window->ui->actionStop->trigger();
                else
                    ::kill(pid_t(doc->_processHandler._process->processId()), SIGKILL);
                // Killed, but until its finish arrives the process still lives.
                checkActionsFollow(doc);
            }
            QVERIFY(finished.count() > 0 || finished.wait(20000));
            QCoreApplication::processEvents();
        }
        // The first line names the engine that ran; what the run left follows it.
        const QString shown = doc->ui->te_Out->toPlainText();
        QVERIFY2(shown.startsWith(QStringLiteral("Engine: ") + QDir::cleanPath(TestSupport::treeRoot() + "/zarvo")
                                  + QStringLiteral(" (zarvo-standin 0.1.0 ")),
                 qPrintable(shown));
        const QString pane = shown.section(QLatin1Char('\n'), 1);
        QVERIFY2(pane.startsWith(firstLine), qPrintable(pane));
        QVERIFY2(pane.contains(contains), qPrintable(pane));
        QVERIFY2(!pane.contains("EARLIER"), qPrintable(pane));
        QVERIFY(paneVisible(doc));
        if (ownFile)
            QCOMPARE(QString::fromUtf8(readAll(outFile)), pane);
        else
            QCOMPARE(readAll(outFile), earlier);
        checkActionsFollow(doc);
        QTRY_COMPARE(script.seen.size(), crashBox ? 1 : 0);
        QCOMPARE(doc->_plotsAvailable, QByteArray(QTest::currentDataTag()) == "success");

        // A second run of the same document starts from a clean pane and ends the same way.
        if (how == u"run") {
            if (crashBox)
                script.press(QMessageBox::Ok);
            run();
            QVERIFY(doc->ui->te_Out->toPlainText().section(QLatin1Char('\n'), 1).startsWith(firstLine));
            QVERIFY(!doc->ui->te_Out->toPlainText().contains("EARLIER"));
            if (!ownFile)
                QCOMPARE(readAll(outFile), earlier);
            checkActionsFollow(doc);
        }
    }

    void stopFollowsTheProcess()
    {
        _window->on_open(write("stop/model.imp", "#%stderr oops\n#%sync\n#%sleep-ms 20000\n"));
        Workspace* doc = current();
        QVERIFY(!_window->ui->actionStop->isEnabled());
        start();
        checkActionsFollow(doc);
        QTRY_VERIFY_WITH_TIMEOUT(doc->ui->te_Out->toPlainText().contains("oops"), 20000);
        // Error text does not end the run: the process still lives, and Stop with it.
        QVERIFY(processLives(doc));
        checkActionsFollow(doc);
        QVERIFY(paneVisible(doc));
        // Run is refused while it lives: nothing of the live run is touched.
        const QString folder = doc->_run->folderPath();
        doc->on_run();
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(doc->_run->folderPath(), folder);
        QVERIFY(doc->ui->te_Out->toPlainText().contains("oops"));

        // Another document gets the main window's actions while the first runs on.
        _window->on_open(write("stop/other.imp", "#%print x\n"));
        QVERIFY(current() != doc);
        QVERIFY(!_window->ui->actionStop->isEnabled());
        QVERIFY(_window->ui->actionStart->isEnabled());

        // Closing the running document kills its engine; with no document, no Stop.
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        QProcess* process = doc->_processHandler._process;
        const qint64 pid = process->processId();
        QVERIFY(pid > 0);
        _window->ui->centralWidget->subWindowList().at(0)->setFocus();
        _window->ui->centralWidget->setActiveSubWindow(_window->ui->centralWidget->subWindowList().at(0));
        QCOMPARE(current(), doc);
        QVERIFY(_window->ui->actionStop->isEnabled());
        for (Workspace* d : documents()) {
            d->_modified = false;
            d->_stopConfirmed = true;
            d->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(documents().isEmpty());
        QVERIFY(!_window->ui->actionStop->isEnabled());
        QVERIFY(!_window->ui->actionStart->isEnabled());
        QVERIFY(::kill(pid_t(pid), 0) != 0); // the engine is gone, not left running
    }

    void runAgainWhilePlotsAreShown()
    {
        _window->on_open(write("again/model.imp", "#%trace params=3 chains=2 iterations=100\n"));
        Workspace* doc = current();
        runAndDraw();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 3"));
        const QString firstFolder = doc->_run->folderPath();

        edit(doc, "#%trace params=5 chains=2 iterations=100\n#%sync\n#%sleep-ms 500\n");
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        start();
        // The earlier plots are gone from the pane: nothing to save, step through or pop out.
        QVERIFY(!doc->_plotPane->_svgRender);
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot"));
        for (QAction* a : {_window->ui->actionSave_Current_Plot, _window->ui->actionSave_All_Plots,
                           _window->ui->actionPlot_Popout, _window->ui->actionGo_to, _window->ui->actionNext})
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        QVERIFY(!doc->_plotPane->ui->tb_save_plot->isEnabled());
        QVERIFY(!QFileInfo::exists(firstFolder) || firstFolder != doc->_run->folderPath());
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 5"), 30000);
        QVERIFY(_window->ui->actionSave_Current_Plot->isEnabled());
        QCOMPARE(doc->_plotPane->_svgRender->folder(), doc->_run->folderPath());
    }

    // A plot window keeps its run's plots, to be set beside a later run's: once the
    // document runs again it says they are an earlier run's, and its Save All proposes a
    // name that says which run, while the pane and a new window go on with the latest.
    void popOutSaysWhichRunItShows()
    {
        DialogScript script;
        _window->on_open(write("popout/model.imp", "#%trace params=3 chains=2 iterations=100\n"));
        Workspace* doc = current();
        runAndDraw();
        _window->ui->actionPlot_Popout->trigger();
        QList<GraphViewer*> windows = doc->findChildren<GraphViewer*>();
        QCOMPARE(windows.size(), 1);
        QPointer<GraphViewer> first = windows.first();
        QVERIFY(first->isVisible());
        QVERIFY(!first->showsEarlierRun());
        QVERIFY2(first->sourceText().startsWith("model.imp, run at "), qPrintable(first->sourceText()));
        QVERIFY(first->windowTitle().startsWith("Parameter 1 of 3 \u2014 model.imp, run at "));
        QCOMPARE(first->allPlotsName(), QStringLiteral("model-plots.pdf"));
        const QString firstTitle = first->windowTitle();

        edit(doc, "#%trace params=5 chains=2 iterations=100\n");
        runAndDraw();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 5"));
        // Still the first run's plots, and marked as such.
        QVERIFY(first);
        QCOMPARE(first->svgRender()->count(), 3);
        QVERIFY(first->showsEarlierRun());
        QVERIFY(first->sourceLabel()->isVisible());
        QVERIFY2(first->sourceText().startsWith("An earlier run: model.imp, run at "), qPrintable(first->sourceText()));
        QVERIFY(first->windowTitle().endsWith("(an earlier run)"));
        QVERIFY(first->windowTitle().startsWith(firstTitle));
        // Its Save All says which run the file holds.
        const QString target = _dir.filePath("popout/first.pdf");
        script.chooseFile(target);
        first->findChild<QPushButton*>("pb_saveAll_plot")->click();
        QVERIFY2(QFileInfo(script.last().dir).fileName().startsWith("model run "), qPrintable(script.last().dir));
        QVERIFY(script.last().dir.endsWith("-plots.pdf"));
        QCOMPARE(TestSupport::pdfPages(target), 3);

        // A window opened now shows the latest run, unmarked.
        _window->ui->actionPlot_Popout->trigger();
        windows = doc->findChildren<GraphViewer*>();
        QCOMPARE(windows.size(), 2);
        GraphViewer* second = windows.at(0) == first ? windows.at(1) : windows.at(0);
        QCOMPARE(second->svgRender()->count(), 5);
        QVERIFY(!second->showsEarlierRun());
        QVERIFY(second->sourceText().startsWith("model.imp, run at "));
        // The pane's own Save All proposes the document's name.
        script.chooseFile(QString());
        _window->ui->actionSave_All_Plots->trigger();
        QCOMPARE(QFileInfo(script.last().dir).fileName(), QStringLiteral("model-plots.pdf"));
    }

    // Previous and Next are on keys, the Plot menu's entries have a mnemonic each, and the
    // summary marks the row of the plot on show, however the plot was reached and however
    // the table is sorted.
    void stepsByKeyAndTheSummaryMarksTheShownPlot()
    {
        QSet<QChar> letters;
        for (QAction* a : _window->ui->menuPlot->actions()) {
            if (a->isSeparator())
                continue;
            const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
            QVERIFY2(!mnemonic.isEmpty(), qPrintable(a->text()));
            QVERIFY2(!letters.contains(QChar(mnemonic[0].key())), qPrintable(a->text()));
            letters.insert(QChar(mnemonic[0].key()));
        }

        _window->on_open(write("keys/model.imp", "MODEL: y ~ x1 x2;\n#%trace params=4 chains=2 iterations=100\n"
                                                 "#%output Outcome Variable:  y\n#%output Variances:\n"
                                                 "#%output   Residual Var.   0.900 0.050 0.800 1.000 1.002 900.0\n"
                                                 "#%output Coefficients:\n"
                                                 "#%output   Intercept  0.250 0.050 0.150 0.350 1.001 950.0\n"
                                                 "#%output   x1  0.500 0.050 0.400 0.600 1.001 800.0\n"
                                                 "#%output   x2  0.200 0.050 0.100 0.300 1.001 800.0\n"));
        Workspace* doc = current();
        runAndDraw();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 4"));
        WSummaryTable* summary = doc->_plotPane->_summary;
        QCOMPARE(summary->markedParameter(), 1);
        QAbstractItemModel* table = summary->_view->model();
        auto markedRow = [&] {
            const QModelIndex at = summary->_view->selectionModel()->currentIndex();
            return at.isValid() ? table->index(at.row(), MRunSummary::Title).data().toString() : QString();
        };
        QCOMPARE(markedRow(), QStringLiteral("Y intercept"));

        QApplication::setActiveWindow(_window);
        doc->ui->te_SyntaxEditor->setFocus();
        const QString text = doc->ui->te_SyntaxEditor->toPlainText();
        const int cursor = doc->ui->te_SyntaxEditor->textCursor().position();
        QTest::keyClick(doc->ui->te_SyntaxEditor, Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 2 of 4"));
        QTest::keyClick(doc->ui->te_SyntaxEditor, Qt::Key_Right, Qt::AltModifier);
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 3 of 4"));
        QTest::keyClick(doc->ui->te_SyntaxEditor, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 2 of 4"));
        // The keys stepped the plots, not the editor's cursor.
        QCOMPARE(doc->ui->te_SyntaxEditor->toPlainText(), text);
        QCOMPARE(doc->ui->te_SyntaxEditor->textCursor().position(), cursor);
        QCOMPARE(summary->markedParameter(), 2);
        QCOMPARE(markedRow(), QStringLiteral("Y regressed on X1"));
        const QModelIndex number = summary->_view->selectionModel()->currentIndex().siblingAtColumn(MRunSummary::Number);
        QCOMPARE(number.data().toString(), QStringLiteral("\u25b6 2"));
        QVERIFY(number.data(Qt::FontRole).value<QFont>().bold());

        // Sorted otherwise, the mark stays on the parameter; Go to moves it too.
        summary->_view->sortByColumn(MRunSummary::Title, Qt::DescendingOrder);
        QCOMPARE(markedRow(), QStringLiteral("Y regressed on X1"));
        DialogScript script;
        answerGoTo(script, "x2", true, nullptr, nullptr);
        _window->ui->actionGo_to->trigger();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 3 of 4"));
        QCOMPARE(summary->markedParameter(), 3);
        QCOMPARE(markedRow(), QStringLiteral("Y regressed on X2"));
    }

    // The summary belongs to the run: filled when it ends well, emptied when the next one
    // starts, replaced by the next one's, gone after a failure; a row shows its plot.
    void summaryFollowsTheRun()
    {
        const QByteArray model = "MODEL: y ~ x1 x2;\n#%trace params=4 chains=2 iterations=100\n"
                                 "#%output Outcome Variable:  y\n#%output Variances:\n"
                                 "#%output   Residual Var.   0.900 0.050 0.800 1.000 1.002 900.0\n"
                                 "#%output Coefficients:\n";
        _window->on_open(write("summary/model.imp", model
                                                        + "#%output   Intercept  0.250 0.050 0.150 0.350 1.200 50.0\n"
                                                          "#%output   x1  0.500 0.050 0.400 0.600 1.001 800.0\n"
                                                          "#%output   x2  0.200 0.050 0.100 0.300 1.001 800.0\n"));
        Workspace* doc = current();
        QVERIFY(doc->_plotPane->_summary->isHidden());
        run();
        QVERIFY(!doc->_plotPane->_summary->isHidden());
        QCOMPARE(doc->_plotPane->_summary->verdict(), QStringLiteral("1 parameter needs more iterations: Y intercept"));
        QAbstractItemModel* table = doc->_plotPane->_summary->_view->model();
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(table->index(2, MRunSummary::Title).data().toString(), QStringLiteral("Y regressed on X2"));
        QCOMPARE(table->index(2, MRunSummary::Median).data().toString(), QStringLiteral("0.200"));
        QVERIFY(table->index(0, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!table->index(1, 0).data(Qt::BackgroundRole).isValid());

        // A row of a parameter whose plot is not drawn yet draws the plots and shows it.
        QVERIFY(!doc->_plotPane->_svgRender);
        doc->_plotPane->_summary->_view->selectRow(2);
        QTRY_COMPARE_WITH_TIMEOUT(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 3 of 4"), 30000);
        QVERIFY(doc->ui->actionPlot->isChecked());
        doc->_plotPane->_summary->_view->selectRow(3);
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 4 of 4"));
        QVERIFY(!doc->_plotPane->ui->tb_right->isEnabled());

        edit(doc, QString::fromUtf8(model + "#%output   Intercept  0.250 0.050 0.150 0.350 1.001 950.0\n"
                                            "#%output   x1  0.500 0.050 0.400 0.600 1.001 800.0\n"
                                            "#%output   x2  0.200 0.050 0.100 0.300 1.001 800.0\n#%sync\n"
                                            "#%sleep-ms 300\n"));
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        start();
        QVERIFY(doc->_plotPane->_summary->isHidden());
        QCOMPARE(doc->_plotPane->_summary->_view->model()->rowCount(), 0);
        QVERIFY(finished.wait(20000));
        QCoreApplication::processEvents();
        QVERIFY(!doc->_plotPane->_summary->isHidden());
        QCOMPARE(doc->_plotPane->_summary->verdict(), QStringLiteral("All 4 parameters converged"));
        QCOMPARE(table->index(0, MRunSummary::Ess).data().toString(), QStringLiteral("950.0"));

        edit(doc, QString::fromUtf8(model + "#%output   Intercept  0.250 0.050 0.150 0.350 1.001 950.0\n#%exit 1\n"));
        run();
        QVERIFY(doc->_plotPane->_summary->isHidden());
        QCOMPARE(doc->_plotPane->_summary->_view->model()->rowCount(), 0);
    }

    void runAgainWhilePlotsAreDrawn()
    {
        _window->on_open(write("drawing/model.imp", "#%trace params=30 chains=2 iterations=200\n"));
        Workspace* doc = current();
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        start();
        QVERIFY(finished.wait(20000));
        // The finish started the drawing of 30 plots; run again in the middle of it.
        QVERIFY(doc->_plotPane->_spinner);
        QVERIFY(doc->_run->generating());
        QPointer<GraphingEngine> oldGenerator = doc->_run->generator();
        edit(doc, "#%trace params=2 chains=2 iterations=100\n");
        start();
        QTRY_VERIFY(!oldGenerator); // the earlier generation is stopped
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 2"), 30000);
        QVERIFY(!doc->_plotPane->_spinner);
        // Nothing of the earlier generation arrives later to overwrite it.
        QTest::qWait(300);
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 2"));
    }

    // A PLOT command the studio cannot follow stops the run before the engine starts: the
    // error is shown, and the previous run's output stays in the pane and on disk.
    void unknownPlotWordIsAnErrorBeforeTheRun()
    {
        DialogScript script;
        const QString path = write("plotword/model.imp", "#%output first run\n");
        _window->on_open(path);
        Workspace* doc = current();
        run();
        QVERIFY(doc->ui->te_Out->toPlainText().contains(QStringLiteral("first run")));
        const QString earlier = doc->ui->te_Out->toPlainText();

        doc->ui->te_SyntaxEditor->setPlainText(QStringLiteral("#%output second run\nPLOT: traceplot density;\n"));
        QVERIFY(doc->on_save());
        script.press(QStringLiteral("OK"));
        QSignalSpy started(&doc->_processHandler, &ProcessHandling::did_start);
        start();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).title, QStringLiteral("Error!"));
        QVERIFY(script.seen.at(0).text.contains(QStringLiteral("\"density\"")));
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0);
        QCOMPARE(doc->_processHandler._process->state(), QProcess::NotRunning);
        QCOMPARE(doc->ui->te_Out->toPlainText(), earlier);
        QVERIFY(_window->ui->actionStart->isEnabled());

        // Mended, it runs.
        doc->ui->te_SyntaxEditor->setPlainText(QStringLiteral("#%output second run\nPLOT: traceplot;\n"));
        QVERIFY(doc->on_save());
        run();
        QVERIFY(doc->ui->te_Out->toPlainText().contains(QStringLiteral("second run")));
    }

    // The trace plots of a large model take a while: the pane shows the first as soon as it
    // is drawn, draws a chosen one before the rest, steps meanwhile, and keeps the parameter
    // on show when all are there, also when they finish under an open Go to; a second run
    // does it all again, and plots drawn again in the same folder never show the old ones.
    void traceShownWhileTheOthersAreDrawn()
    {
        DialogScript script;
        _window->on_open(write("early/model.imp", "#%trace params=40 chains=4 iterations=4000\n"));
        Workspace* doc = current();
        const QString drawing = QString::fromUtf8(" \u00b7 ");
        const auto label = [doc] { return doc->_plotPane->ui->lblGraphTitle->text(); };
        const auto shownFile = [doc] { return doc->_plotPane->_svgRender->files().value(doc->_plotPane->_svgRender->position()); };
        for (int pass = 1; pass <= 2; ++pass) {
            QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
            start();
            QVERIFY(finished.wait(20000));
            QTRY_VERIFY_WITH_TIMEOUT(label().startsWith("Plot : 1 of 40" + drawing) && !doc->_plotPane->_spinner, 30000);
            QVERIFY(doc->_run->drawingTrace());
            QCOMPARE(shownFile(), QStringLiteral("plot1.svg"));
            QVERIFY(doc->_plotPane->ui->tb_right->isEnabled() && doc->_plotPane->ui->tb_save_plot->isEnabled());
            QVERIFY(!doc->_plotPane->ui->tb_popout->isEnabled() && !doc->_plotPane->ui->tb_saveAll_plot->isEnabled());
            QVERIFY(_window->ui->actionNext->isEnabled() && !_window->ui->actionPlot_Popout->isEnabled());

            // Chosen as the summary table does: drawn next, shown before the rest are there.
            const int chosen = 30 + pass;
            doc->_plotPane->showParameter(chosen);
            QTRY_VERIFY_WITH_TIMEOUT(label().startsWith(QStringLiteral("Plot : %1 of 40").arg(chosen)) && !doc->_plotPane->_spinner,
                                     30000);
            QVERIFY2(label().contains(drawing), qPrintable(label()));
            QCOMPARE(shownFile(), QStringLiteral("plot%1.svg").arg(chosen));
            QVERIFY(TestSupport::svgTexts(doc->_plotPane->_svgRender->folder() + "/" + shownFile())
                        .contains(QStringLiteral("Parameter %1").arg(chosen)));
            QVERIFY2(doc->_run->generator()->drawnCount() < 20, qPrintable(label()));
            _window->ui->actionNext->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(label().startsWith(QStringLiteral("Plot : %1 of 40").arg(chosen + 1))
                                         && !doc->_plotPane->_spinner,
                                     30000);
            // The other kinds, drawn meanwhile, show the same parameter, and so does the trace
            // plot on the way back.
            QComboBox* kinds = doc->findChild<QComboBox*>("cb_plotKind");
            kinds->setCurrentIndex(int(PlotKind::Density));
            QTRY_VERIFY_WITH_TIMEOUT(label().startsWith(QStringLiteral("Density : %1 of 40").arg(chosen + 1))
                                         && !doc->_plotPane->_spinner,
                                     30000);
            QCOMPARE(shownFile(), QStringLiteral("plot%1.svg").arg(chosen + 1));
            QVERIFY(doc->_plotPane->_svgRender->folder().endsWith("/density"));
            QVERIFY(TestSupport::svgTexts(doc->_plotPane->_svgRender->folder() + "/" + shownFile())
                        .contains(QStringLiteral("Parameter %1").arg(chosen + 1)));
            kinds->setCurrentIndex(int(PlotKind::Trace));
            QVERIFY2(label().startsWith(QStringLiteral("Plot : %1 of 40").arg(chosen + 1)), qPrintable(label()));

            // Go to, open until every plot is drawn: the pane stays on the same parameter, and
            // the choice made in the dialog still counts.
            QString asked;
            answerGoTo(script, QStringLiteral("12"), true, &asked, nullptr, [&] {
                QTRY_VERIFY_WITH_TIMEOUT(!doc->_run->generating(), 60000);
                QTRY_COMPARE(label(), QStringLiteral("Plot : %1 of 40").arg(chosen + 1));
            });
            _window->ui->actionGo_to->trigger();
            QCOMPARE(asked, QStringLiteral("Viewing Parameter %1 of 40").arg(chosen + 1));
            QCOMPARE(label(), QStringLiteral("Plot : 12 of 40"));
            QCOMPARE(shownFile(), QStringLiteral("plot12.svg"));
            QVERIFY(doc->_plotPane->ui->tb_popout->isEnabled() && doc->_plotPane->ui->tb_saveAll_plot->isEnabled());
            // The whole set lists the plots in parameter order, whichever was drawn first.
            QStringList inOrder;
            for (int k = 1; k <= 40; ++k)
                inOrder << QStringLiteral("plot%1.svg").arg(k);
            QCOMPARE(doc->_plotPane->_svgRender->files(), inOrder);
            QCOMPARE(SvgRender(nullptr, doc->_plotPane->_svgRender->folder(), true).files(), inOrder);
        }

        // Drawn again over the same folder: an old plot is never shown as a new one.
        doc->plotTraceplots();
        QVERIFY(doc->_run->drawingTrace());
        QVERIFY(doc->_plotPane->_spinner);
        QVERIFY(!doc->_run->traceDrawn(12));
        QTRY_VERIFY_WITH_TIMEOUT(!doc->_plotPane->_spinner, 30000);
        QVERIFY(doc->_run->traceDrawn(12) || !doc->_run->generating());
        QVERIFY2(label().startsWith("Plot : 12 of 40"), qPrintable(label()));
        // Drawn again while being drawn: the first generation's runs end before the second
        // writes the same files, so every file is whole and its own.
        doc->plotTraceplots();
        QTRY_COMPARE_WITH_TIMEOUT(doc->_run->generator()->drawnCount() >= 2, true, 30000);
        doc->plotTraceplots();
        QTRY_VERIFY_WITH_TIMEOUT(!doc->_run->generating(), 60000);
        for (int k = 1; k <= 40; ++k) {
            const QString file = doc->_run->folderPath() + QStringLiteral("/plot%1.svg").arg(k);
            QVERIFY2(readAll(file).trimmed().endsWith("</svg>"), qPrintable(file));
            QVERIFY(TestSupport::svgTexts(file).contains(QStringLiteral("Parameter %1").arg(k)));
        }
        QCOMPARE(script.unanswered(), 0);
    }

    // Another kind is shown while its plots are drawn as well; when its set is complete under
    // an open Go to, the pane keeps the parameter and the choice made in the dialog counts.
    void kindFinishedUnderGoTo()
    {
        DialogScript script;
        _window->on_open(write("kindgoto/model.imp", "#%trace params=200 chains=4 iterations=1000\n"));
        Workspace* doc = current();
        const auto label = [doc] { return doc->_plotPane->ui->lblGraphTitle->text(); };
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        start();
        QVERIFY(finished.wait(20000));
        // Running mean comes last of the other kinds: it is still drawn when first shown.
        doc->findChild<QComboBox*>("cb_plotKind")->setCurrentIndex(int(PlotKind::RunningMean));
        QTRY_VERIFY_WITH_TIMEOUT(label().startsWith("Running mean : 1 of 200") && !doc->_plotPane->_spinner, 30000);
        QVERIFY2(doc->_run->drawingEarly(PlotKind::RunningMean), qPrintable(label()));
        QVERIFY(!doc->_plotPane->ui->tb_popout->isEnabled() && doc->_plotPane->ui->tb_save_plot->isEnabled());
        QString asked;
        answerGoTo(script, QStringLiteral("150"), true, &asked, nullptr, [&] {
            QTRY_VERIFY_WITH_TIMEOUT(!doc->_run->generatingKind(PlotKind::RunningMean), 120000);
            QTRY_COMPARE(label(), QStringLiteral("Running mean : 1 of 200"));
        });
        _window->ui->actionGo_to->trigger();
        QCOMPARE(asked, QStringLiteral("Viewing Parameter 1 of 200"));
        QCOMPARE(label(), QStringLiteral("Running mean : 150 of 200"));
        QCOMPARE(doc->_plotPane->_svgRender->files().value(doc->_plotPane->_svgRender->position()), QStringLiteral("plot150.svg"));
        QVERIFY(doc->_plotPane->_svgRender->folder().endsWith("/runningmean"));
        QVERIFY(doc->_plotPane->ui->tb_popout->isEnabled() && doc->_plotPane->ui->tb_saveAll_plot->isEnabled());
        QCOMPARE(script.unanswered(), 0);
    }

    void saveDialogOpenWhileTheNextRunEnds_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("save current plot") << false;
        QTest::newRow("save all plots") << true;
    }
    void saveDialogOpenWhileTheNextRunEnds()
    {
        QFETCH(bool, all);
        DialogScript script;
        _window->on_open(write("dialog/model.imp", "#%trace params=3 chains=2 iterations=100\n"));
        Workspace* doc = current();
        runAndDraw();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 3"));
        const QByteArray firstPlot = readAll(doc->_plotPane->_svgRender->folder() + "/plot1.svg");
        QVERIFY(firstPlot.startsWith("<?xml"));

        QVariantMap plot = Controllers::SettingsController.plotSettings();
        plot.insert(QStringLiteral("dType"), 3); // SVG: the saved bytes are the plot's own
        Controllers::SettingsController.plotSettings(plot);
        const QString target = _dir.filePath(all ? "dialog/all.pdf" : "dialog/saved.svg");
        bool secondRunDrawn = false;
        // While the dialog is open the user runs the document again, and that run ends
        // and draws its plots before the dialog is answered.
        script.chooseFileLater(
            [&] {
                edit(doc, "#%trace params=4 chains=3 iterations=150\n");
                QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
                doc->on_run();
                QVERIFY(finished.wait(20000));
                QTRY_COMPARE_WITH_TIMEOUT(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 4"), 30000);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                secondRunDrawn = true;
            },
            target);
        if (all)
            _window->ui->actionSave_All_Plots->trigger();
        else
            _window->ui->actionSave_Current_Plot->trigger();
        QVERIFY(secondRunDrawn);
        // The save wrote the plots it was asked for: those of the first run.
        if (all)
            QCOMPARE(TestSupport::pdfPages(target), 3);
        else
            QCOMPARE(readAll(target), firstPlot);
        // And the pane goes on with the second run's plots.
        QCOMPARE(doc->_plotPane->_svgRender->count(), 4);
    }

    // Go to lists the plots by their titles; a search by name shows the one found, and a
    // cancelled search leaves the plot where it was.
    void goToByName()
    {
        DialogScript script;
        _window->on_open(write("gotoname/model.imp", "MODEL: y ~ x1 x2 x3;\n#%trace params=5 chains=2 iterations=100\n"));
        Workspace* doc = current();
        runAndDraw();
        QStringList entries;
        answerGoTo(script, QStringLiteral("residual"), true, nullptr, &entries);
        _window->ui->actionGo_to->trigger();
        QCOMPARE(entries, (QStringList{QStringLiteral("1  Y intercept"), QStringLiteral("2  Y regressed on X1"),
                                       QStringLiteral("3  Y regressed on X2"), QStringLiteral("4  Y regressed on X3"),
                                       QStringLiteral("5  Y residual variance")}));
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 5 of 5"));
        QVERIFY(!doc->_plotPane->ui->tb_right->isEnabled());
        QVERIFY(doc->_plotPane->ui->tb_left->isEnabled());

        answerGoTo(script, QStringLiteral("x2"), false, nullptr, nullptr);
        _window->ui->actionGo_to->trigger();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 5 of 5"));
        QCOMPARE(script.unanswered(), 0);
    }

    void goToDialogOpenWhileTheNextRunEnds()
    {
        DialogScript script;
        _window->on_open(write("goto/model.imp", "#%trace params=3 chains=2 iterations=100\n"));
        Workspace* doc = current();
        runAndDraw();
        QString asked;
        const auto whileOpen = [&] {
            edit(doc, "#%trace params=4 chains=2 iterations=100\n");
            QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
            doc->on_run();
            QVERIFY(finished.wait(20000));
            QTRY_COMPARE_WITH_TIMEOUT(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 4"), 30000);
        };
        answerGoTo(script, QStringLiteral("3"), true, &asked, nullptr, whileOpen);
        _window->ui->actionGo_to->trigger();
        QCOMPARE(asked, QStringLiteral("Viewing Parameter 1 of 3"));
        // The number was asked about the earlier plots: the new ones stay where they are.
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 4"));
        QCOMPARE(doc->_plotPane->_svgRender->position(), 0);
        QVERIFY(!doc->_plotPane->ui->tb_left->isEnabled());
        QVERIFY(doc->_plotPane->ui->tb_right->isEnabled());
    }

    void saveAllWithThePlotPaneTurnedOnDuringGeneration()
    {
        DialogScript script;
        _window->on_open(write("toggle/model.imp", "#%trace params=12 chains=2 iterations=200\n"));
        Workspace* doc = current();
        doc->ui->actionAuto_plot->setChecked(false);
        run();
        QVERIFY(!doc->ui->actionPlot->isChecked());
        QVERIFY(_window->ui->actionSave_All_Plots->isEnabled());
        const QString target = _dir.filePath("toggle/all.pdf");
        script.chooseFile(target);
        _window->ui->actionSave_All_Plots->trigger(); // generates first
        QVERIFY(doc->_run->generating());
        _window->ui->actionPlot->trigger(); // the pane on: draw for the pane too
        QVERIFY(_window->ui->actionPlot->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::pdfPages(target), 12, 30000);
        QCOMPARE(script.seen.size(), 1);
        QTRY_COMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 12"));
    }

    void plotProblemsAreShown_data()
    {
        QTest::addColumn<QByteArray>("syntax");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("actions"); // plot actions enabled afterwards
        QTest::newRow("no parameter to plot") << QByteArray("#%empty-labels\n") << "Plot : nothing to plot" << false;
        QTest::newRow("a name with quotes") << QByteArray("MODEL: 'score' ~ x1;\n#%trace params=3\n")
                                            << "Plot : 1 of 3" << true;
        QTest::newRow("iteration values gnuplot cannot read")
            << QByteArray("MODEL: y ~ x1;\n#%trace params=2\n") << "Plot : 1 of 2\ngnuplot could not draw plot 1: "
            << true;
    }
    void plotProblemsAreShown()
    {
        QFETCH(QByteArray, syntax);
        QFETCH(QString, label);
        QFETCH(bool, actions);
        _window->on_open(write("problem/model.imp", syntax));
        Workspace* doc = current();
        doc->ui->actionAuto_plot->setChecked(false);
        doc->ui->actionPlot->setChecked(false);
        run();
        QVERIFY(doc->_plotsAvailable);
        if (label.contains("could not draw")) {
            // Spoil the first parameter's column, as a broken iteration file would.
            QFile f(doc->_run->folderPath() + "/burn1.csv");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("1,n/a,1\n2,n/a,2\n");
            f.close();
            QFile::remove(doc->_run->folderPath() + "/burn2.csv");
        }
        _window->ui->actionPlot->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!doc->_plotPane->_spinner && !doc->_run->generating() && doc->_plotPane->ui->lblGraphTitle->text() != u"Plot",
                                 30000);
        QVERIFY2(doc->_plotPane->ui->lblGraphTitle->text().startsWith(label), qPrintable(doc->_plotPane->ui->lblGraphTitle->text()));
        // The pane that shows it is open.
        QVERIFY(doc->ui->actionPlot->isChecked());
        QVERIFY(doc->ui->dockGraph->isVisible());
        QCOMPARE(_window->ui->actionSave_Current_Plot->isEnabled(), actions);
        QCOMPARE(_window->ui->actionSave_All_Plots->isEnabled(), actions);
        QCOMPARE(_window->ui->actionPlot_Popout->isEnabled(), actions);
        QCOMPARE(_window->ui->actionGo_to->isEnabled(), actions);
        QVERIFY(!_window->ui->actionNext->isEnabled() || actions);
        if (label == u"Plot : 1 of 3") {
            // The quoted name reached the plot intact.
            QVERIFY(readAll(doc->_plotPane->_svgRender->folder() + "/plot1.svg").contains("'SCORE' intercept"));
        }
    }

    void missingGnuplotOpensThePane()
    {
        const QString gnuplot = GraphingEngine::program();
        QVERIFY(QFile::rename(gnuplot, gnuplot + ".away"));
        const auto restore = qScopeGuard([&] { QFile::rename(gnuplot + ".away", gnuplot); });
        _window->on_open(write("nognuplot/model.imp", "#%trace params=2\n"));
        Workspace* doc = current();
        QVERIFY(doc->ui->actionAuto_plot->isChecked());
        QVERIFY(!doc->ui->actionPlot->isChecked());
        runAndDraw();
        QVERIFY2(doc->_plotPane->ui->lblGraphTitle->text().startsWith("Plot : Unable to start the plotting program"),
                 qPrintable(doc->_plotPane->ui->lblGraphTitle->text()));
        QVERIFY(doc->ui->actionPlot->isChecked());
        QVERIFY(doc->ui->dockGraph->isVisible());
        QVERIFY(!_window->ui->actionSave_Current_Plot->isEnabled());
    }

    void chainsComeFromTheIterationFiles()
    {
        // The text says 2 chains (and "CHAINS : 4" with a blank is not read as a count);
        // the engine wrote 4: all 4 are drawn.
        _window->on_open(write("chains/model.imp", "CHAINS : 4;\n#%trace params=2 chains=4 iterations=50\n"));
        Workspace* doc = current();
        runAndDraw();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 2"));
        QVERIFY(doc->_run->generator());
        QVERIFY2(doc->_run->generator()->scripts().value(0).contains("plot for [i=1:4] "),
                 qPrintable(doc->_run->generator()->scripts().value(0)));
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestRuns)
#include "tst_runs.moc"

#include "application.h"
#include "changelog.h"
#include "csettings.h"
#include "dgoto.h"
#include "dialogscript.h"
#include "enginerun.h"
#include "mainwindow.h"
#include "studiotest.h"
#include "msettings.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "plotpane.h"
#include "ui_plotpane.h"
#include "ui_workspace.h"
#include "vsettings.h"
#include "workspace.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>

// The studio as a user meets it: a real main window and real documents, running the
// stand-in engine as a child process.
class TestMainWindow : public StudioTest::Fixture
{
    Q_OBJECT

    // Runs the current document through the main window's Run action and waits for its end.
    void run()
    {
        // QVERIFY returns from the function it stands in, so a failure here ends only this helper;
        // the test is marked failed, but the caller goes on to its next line.
        Workspace* doc = current();
        QVERIFY(doc);
        // The spy is connected before the trigger, so an engine that ends very quickly cannot
        // finish unnoticed. The events processed after the wait let queued work from the end of
        // the run happen before the caller looks at the document.
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        _window->ui->actionStart->trigger();
        QVERIFY(finished.wait(20000));
        QCoreApplication::processEvents();
    }

private slots:
    // Qt Test calls this before each test function and each data row, and cleanup() after each,
    // even when a check has failed.
    void init()
    {
        _window = StudioTest::openStudio();
    }

    void cleanup() { StudioTest::closeStudio(_window); }

    void openEditSave()
    {
        const QString path = write("a/model.imp", "MODEL: y ~ x;\n");
        _window->on_open(path);
        QCOMPARE(documents().size(), 1);
        Workspace* doc = current();
        QCOMPARE(doc->windowTitle(), QStringLiteral("model.imp"));
        QVERIFY(_window->ui->actionStart->isEnabled());
        // The opened document's editor takes the keyboard: typing goes straight into it.
        QCOMPARE(_window->focusWidget(), doc->ui->te_SyntaxEditor);
        // The file's text ends in a newline, so typing from the end gives a second line, "SEED:
        // 5;", with no newline after it. The bytes compared after the save depend on this
        // position.
        doc->ui->te_SyntaxEditor->moveCursor(QTextCursor::End);
        QTest::keyClicks(_window->focusWidget(), QStringLiteral("SEED: 5;"));
        QCOMPARE(doc->windowTitle(), QStringLiteral("model.imp*"));
        QVERIFY(doc->ui->actionSave->isEnabled());
        _window->ui->actionSave->trigger();
        QCOMPARE(readAll(path), QByteArray("MODEL: y ~ x;\nSEED: 5;"));
        QCOMPARE(doc->windowTitle(), QStringLiteral("model.imp"));

        // Opening it again, or its output file, activates the same document.
        _window->on_open(path);
        // No run has taken place, so this test has written no output file at that path; the name
        // alone leads to the document that is already open. The blank path on the next line must
        // open nothing, which keeps the count at 1.
        _window->on_open(_dir.filePath("a/model.zarvo-out"));
        _window->on_open(QStringLiteral("   "));
        QCOMPARE(documents().size(), 1);
    }

    // The rows vary the exit code and whether the engine leaves an output file. RESULT ends the
    // pane only for exit 0 with a file; after exit 1 the pane ends with the streamed text although
    // a file was written, and no plots are offered.
    void runOutcomes_data()
    {
        QTest::addColumn<QByteArray>("syntax");
        QTest::addColumn<QString>("paneEnd"); // how the output pane ends after the run
        QTest::addColumn<bool>("engineWroteFile");
        QTest::addColumn<QString>("history"); // the iteration history
        QTest::addColumn<bool>("plots");
        QTest::newRow("exit 0 with output file")
            << QByteArray("#%print streamed\n#%output RESULT\n") << "RESULT\n" << true << "\nstreamed\n" << true;
        QTest::newRow("exit 0 without output file")
            << QByteArray("#%print streamed\n#%no-output-file\n") << "\nstreamed\n" << false << "\nstreamed\n" << true;
        QTest::newRow("exit 1 with output file")
            << QByteArray("#%print streamed\n#%output RESULT\n#%exit 1\n") << "\nstreamed\n" << true
            << "\nstreamed\n" << false;
    }
    void runOutcomes()
    {
        QFETCH(QByteArray, syntax);
        QFETCH(QString, paneEnd);
        QFETCH(bool, engineWroteFile);
        QFETCH(QString, history);
        QFETCH(bool, plots);
        DialogScript script;
        const QString path = write("run/model.imp", syntax);
        const QString outFile = _dir.filePath("run/model.zarvo-out");
        // The rows share one test object and the same paths, so without this the output of an
        // earlier row would still be there when the next document is opened.
        QFile::remove(outFile);
        _window->on_open(path);
        run();
        Workspace* doc = current();
        const QString all = doc->ui->te_Out->toPlainText();
        QVERIFY2(all.startsWith(QStringLiteral("Engine: ")), qPrintable(all));
        // What the pane shows is what the output file holds, below the line naming the engine
        // when the engine wrote the file.
        const QString pane = engineWroteFile ? all.section(QLatin1Char('\n'), 1) : all;
        // With a file written by the engine, "Engine: e\nA\nB" is cut after its first newline and
        // "A\nB" is compared with the file. Without one, the whole pane is compared, engine line
        // included, because the studio's saved text then holds that line too.
        QVERIFY2(pane.endsWith(paneEnd), qPrintable(pane));
        QCOMPARE(pane.startsWith(QStringLiteral("ZARVO STAND-IN OUTPUT")), engineWroteFile);
        QCOMPARE(QString::fromUtf8(readAll(outFile)), pane);
        // What streamed, its first line naming the engine.
        history = doc->_run->_engineLine + history;
        QCOMPARE(doc->_iterationHistory, history);
        QCOMPARE(doc->_plotsAvailable, plots);
        // Drawing goes on after the process has ended, so the render, the save button and the end
        // of generation are polled together before any label or action is checked.
        if (plots) {
            // Auto-plot is on by default: the plots are drawn from the run's trace files.
            QTRY_VERIFY_WITH_TIMEOUT(doc->_plotPane->_svgRender && doc->_plotPane->ui->tb_save_plot->isEnabled() && !doc->_run->generating(),
                                     20000);
            QVERIFY(doc->_plotPane->ui->lblGraphTitle->text().startsWith(QStringLiteral("Plot : 1 of ")));
            QVERIFY(doc->_plotPane->ui->tb_saveAll_plot->isEnabled());
            QVERIFY(_window->ui->actionPlot->isEnabled());
            QVERIFY(_window->ui->actionSave_All_Plots->isEnabled());
        } else {
            QVERIFY(!doc->ui->actionPlot->isChecked());
            QVERIFY(doc->ui->dockGraph->isHidden());
            QVERIFY(!doc->_plotPane->ui->tb_saveAll_plot->isEnabled());
        }
        QVERIFY(_window->ui->actionStart->isEnabled());
        QVERIFY(!_window->ui->actionStop->isEnabled());
        // The script was in place before the run, so a count of zero shows that no outcome, exit 1
        // included, opens a dialog. It has to be checked before the history dialog below adds one.
        QCOMPARE(script.seen.size(), 0);

        // The history is shown in its own window.
        QString shown;
        // The answer is queued first because the dialog opens inside trigger(). The text is copied
        // out while the dialog is open, and the comparison right after the trigger relies on the
        // dialog having closed by then.
        script.answerDialog([&shown](QDialog& d) {
            shown = d.findChild<QTextBrowser*>(QStringLiteral("pt_ChangeLog"))->toPlainText();
            return int(QDialog::Accepted);
        });
        _window->ui->actionIterations->trigger();
        QCOMPARE(shown, history);
        QVERIFY(doc->isEnabled());
    }

    void plotPaneEndToEnd()
    {
        DialogScript script;
        _window->on_open(write("plots/model.imp",
                               "PLOT: traceplot;\nCHAINS: 3;\n#%trace params=4 chains=3 iterations=200\n"));
        Workspace* doc = current();
        // With auto-plot off, it is the PLOT line in the syntax that asks for the plots.
        // saveAllPlotsBeforeAnyWasDrawn() has no such line and ends its run with nothing drawn.
        doc->ui->actionAuto_plot->setChecked(false);
        QSignalSpy drawn(doc, &Workspace::graphs_done);
        run();
        // The plots may already have been drawn inside run(). In that case wait() sees no further
        // signal and the count settles it.
        QVERIFY(drawn.wait(30000) || drawn.count() > 0);
        QCOMPARE(doc->_chains, 3);
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 4"));
        // The trace has 4 parameters, so the pane steps through 4 plots. Previous is disabled on
        // the first and Next on the last, which is checked again after the jump to 4.
        QVERIFY(!_window->ui->actionPrevious->isEnabled());
        QVERIFY(_window->ui->actionNext->isEnabled());
        _window->ui->actionNext->trigger();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 2 of 4"));
        _window->ui->actionPrevious->trigger();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 1 of 4"));
        QString asked;
        // Any dialog other than DGoTo is rejected, which leaves the text asked for empty and the
        // title unchanged, so both comparisons after the trigger would fail.
        script.answerDialog([&asked](QDialog& dialog) {
            auto* goTo = qobject_cast<DGoTo*>(&dialog);
            if (!goTo)
                return int(QDialog::Rejected);
            asked = goTo->_label->text();
            goTo->_search->setText(QStringLiteral("4"));
            return int(QDialog::Accepted);
        });
        _window->ui->actionGo_to->trigger();
        QCOMPARE(doc->_plotPane->ui->lblGraphTitle->text(), QStringLiteral("Plot : 4 of 4"));
        QCOMPARE(asked, QStringLiteral("Viewing Parameter 1 of 4"));
        QVERIFY(!_window->ui->actionNext->isEnabled());

        // Save Current Plot in every type: the chosen suffix decides the format.
        const QList<QPair<QString, QByteArray>> types = {
            {"pdf", "%PDF"}, {"png", "\x89PNG"}, {"jpg", "\xff\xd8"}, {"svg", "<?xml"}};
        // The index doubles as the dType setting, so the order of the list matters: 0 is pdf, 1
        // png, 2 jpg and 3 svg. Each entry pairs the suffix with the bytes such a file begins
        // with.
        for (int d = 0; d < types.size(); ++d) {
            // The whole map is read, changed in one key and stored again, so the other plot
            // settings keep their values.
            QVariantMap plot = Controllers::SettingsController.plotSettings();
            plot.insert(QStringLiteral("dType"), d);
            Controllers::SettingsController.plotSettings(plot);
            const QString target = _dir.filePath("saved/plot." + types.at(d).first);
            QDir().mkpath(_dir.filePath("saved"));
            script.chooseFile(target);
            _window->ui->actionSave_Current_Plot->trigger();
            // The suggested name follows the plot on show, number 4 since the jump above, and
            // takes its suffix from dType, as in "plot4.png" for 1.
            QVERIFY(script.last().dir.endsWith("/plot4." + types.at(d).first));
            QVERIFY2(readAll(target).startsWith(types.at(d).second), qPrintable(target));
        }
    }

    void saveAllPlotsBeforeAnyWasDrawn()
    {
        DialogScript script;
        _window->on_open(write("saveall/model.imp", "#%trace params=3 chains=2 iterations=100\n"));
        Workspace* doc = current();
        doc->ui->actionAuto_plot->setChecked(false);
        run();
        QVERIFY(!doc->_plotPane->_svgRender);
        QVERIFY(_window->ui->actionSave_All_Plots->isEnabled());
        const QString target = _dir.filePath("saveall/all.pdf");
        script.chooseFile(target);
        _window->ui->actionSave_All_Plots->trigger();
        // Here the plots have yet to be drawn when the file is chosen, so the PDF appears some
        // time after trigger() returns and has to be polled for.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(target).startsWith("%PDF"), 30000);
        QVERIFY(!doc->_plotPane->_spinner);
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).filter, QStringLiteral("Images ( *.pdf)"));
    }

    void runFromTheKeyboardWithTwoDocuments()
    {
        _window->on_open(write("kbd/first.imp", "#%print one\n"));
        _window->on_open(write("kbd/second.imp", "#%trace params=2 chains=2 iterations=50\n"));
        Workspace* doc = current();
        QCOMPARE(QFileInfo(doc->_fileHandler.getFileName()).fileName(), QStringLiteral("second.imp"));
        QSignalSpy drawn(doc, &Workspace::graphs_done);
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        _window->activateWindow();
        // Keyboard shortcuts are matched only in the active window, so Ctrl+R would not reach Run
        // without this.
        QApplication::setActiveWindow(_window);
        QTest::keyClick(_window, Qt::Key_R, Qt::ControlModifier);
        QVERIFY(finished.wait(20000));
        // Drawing may finish before or after the wait above returns. Polling the count accepts
        // either, where another wait() would miss a signal already received.
        QTRY_VERIFY_WITH_TIMEOUT(drawn.count() > 0, 20000);
        QCOMPARE(current(), doc);
        QVERIFY(doc->ui->actionRun->isEnabled());
        QVERIFY(_window->ui->actionStart->isEnabled());
        QVERIFY(!_window->ui->actionStop->isEnabled());
    }

    void standardErrorJoinsTheOutput()
    {
        const QString path = write("err/model.imp", "#%print before\n#%sync\n#%stderr boom\n#%sync\n#%sleep-ms 300\n#%no-output-file\n");
        _window->on_open(path);
        Workspace* doc = current();
        run();
        // What came before the error stays; the error follows under the studio's heading.
        QVERIFY2(doc->ui->te_Out->toPlainText().endsWith(QStringLiteral("\nbefore\n\nZarvo Studio:\n\nboom\n")),
                 qPrintable(doc->ui->te_Out->toPlainText()));
    }

    void crashShowsTheBox()
    {
        DialogScript script;
        // The box opens as the run ends, so its answer is queued before the run starts. It may
        // come up only after run() has returned, hence the polling below.
        script.press(QMessageBox::Ok);
        _window->on_open(write("crash/model.imp", "#%print x\n#%abort\n"));
        run();
        QTRY_COMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).title, QStringLiteral("Error!"));
        QCOMPARE(script.seen.at(0).text, QStringLiteral("Zarvo had an unexpected crash.\n Please contact Zarvo support."));
        QCOMPARE(script.seen.at(0).buttons, (QStringList{"OK", "Contact Support"}));
        QVERIFY(!current()->_plotsAvailable);
    }

    void stopIsNotACrash()
    {
        DialogScript script;
        _window->on_open(write("stop/model.imp", "#%stdout-lines 1000000\n#%rate 2000\n"));
        Workspace* doc = current();
        // The run is over when its results are in the pane (a long output goes in in slices).
        QSignalSpy finished(doc, &Workspace::process_finished);
        QSignalSpy output(doc, &Workspace::output_receieved);
        _window->ui->actionStart->trigger();
        // Waiting for the first output proves that the engine is streaming, so Stop acts on a live
        // process. The script asks for a very long output to keep the run from ending by itself
        // first.
        QVERIFY(output.wait(10000));
        QVERIFY(_window->ui->actionStop->isEnabled());
        _window->ui->actionStop->trigger();
        QVERIFY(finished.wait(10000));
        // Chunks already in the pipe when the kill lands may still follow the stop line.
        QVERIFY(doc->ui->te_Out->toPlainText().contains(QStringLiteral("\n\nZarvo stopped by user.")));
        QCOMPARE(script.seen.size(), 0);
        // The flag has to be down again once the run is over, so that the next run does not begin
        // as one already stopped.
        QVERIFY(!doc->_stoppedByUser);
    }

    void untitledDocumentHasNoFile()
    {
        _window->ui->actionNew->trigger();
        Workspace* doc = current();
        QVERIFY(doc->windowTitle().startsWith(QStringLiteral("Untitled")));
        QCOMPARE(_window->focusWidget(), doc->ui->te_SyntaxEditor);
        _window->ui->actionStart->trigger();
        // Nothing is waited for: the missing file is reported within the trigger itself, and the
        // run actions are back in their idle state straight after.
        QCOMPARE(doc->ui->te_Out->toPlainText(),
                 doc->_run->_engineLine + QStringLiteral("\nZarvo Studio:\n\nERROR: Syntax File does not exist!"));
        QVERIFY(_window->ui->actionStart->isEnabled());
        QVERIFY(!_window->ui->actionStop->isEnabled());
    }

    void outputFilesOpenTheirSource()
    {
        // The source is written beside the output because opening "model.zarvo-out" opens
        // "model.imp" and shows the output in its pane. The second pair maps "run.out" to
        // "run.inp" and also switches the editor to Mplus highlighting.
        write("o/model.imp", "MODEL: y ~ x;\n");
        const QString out = write("o/model.zarvo-out", "engine results\n");
        _window->on_open(out);
        QCOMPARE(documents().size(), 1);
        QCOMPARE(current()->_fileHandler.getFileName(), _dir.filePath("o/model.imp"));
        QCOMPARE(current()->ui->te_Out->toPlainText(), QStringLiteral("engine results\n"));

        write("o/run.inp", "TITLE: t;\n");
        _window->on_open(write("o/run.out", "mplus results\n"));
        QCOMPARE(documents().size(), 2);
        QCOMPARE(current()->_fileHandler.getFileName(), _dir.filePath("o/run.inp"));
        QCOMPARE(current()->ui->te_Out->toPlainText(), QStringLiteral("mplus results\n"));
        QCOMPARE(current()->ui->te_SyntaxEditor->getSyntaxType(), SyntaxHighlighter::MplusSyntax);
    }

    void sameNameFromThreeFolders()
    {
        const QString a = write("x/model.imp", "A");
        const QString b = write("y/model.imp", "B");
        const QString c = write("z/model.imp", "C");
        _window->on_open(a);
        // The edit makes the first document modified, so its title must keep the star when the
        // name clash changes it from the bare file name to the full path.
        documents().at(0)->ui->te_SyntaxEditor->insertPlainText(QStringLiteral("edit"));
        _window->on_open(b);
        _window->on_open(c);
        const QList<Workspace*> docs = documents();
        QCOMPARE(docs.size(), 3);
        QCOMPARE(docs.at(0)->windowTitle(), a + QLatin1Char('*'));
        QCOMPARE(docs.at(1)->windowTitle(), b);
        QCOMPARE(docs.at(2)->windowTitle(), c);
        const auto tabs = _window->ui->menuGo_to_tab->actions();
        QCOMPARE(tabs.size(), 3);
        QVERIFY(tabs.at(2)->isChecked());
    }

    void quitStopsAtACancelledDocument()
    {
        _window->on_open(write("q/one.imp", "1"));
        _window->on_open(write("q/two.imp", "2"));
        _window->on_open(write("q/three.imp", "3"));
        for (Workspace* doc : documents())
            doc->ui->te_SyntaxEditor->insertPlainText(QStringLiteral("x"));
        DialogScript script;
        // Answers are used in order: "one" is discarded, "two" cancels the quit, and "three" is
        // never asked, which is why two dialogs are seen.
        script.press(QMessageBox::Discard);
        script.press(QMessageBox::Cancel);
        QVERIFY(!_window->close());
        // A document closed with deleteLater() lives until its deferred delete is delivered, so
        // that is forced here before the remaining two are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(documents().size(), 2);
        QCOMPARE(documents().at(0)->windowTitle(), QStringLiteral("two.imp*"));
        QCOMPARE(script.seen.size(), 2);
        // The geometry stays unsaved because the close was refused.
        QVERIFY(Controllers::SettingsController.mainWindowGeometry().isEmpty());
    }

    void runWithoutEngineOpensPreferences()
    {
        Controllers::SettingsController.commandLineToolName(QStringLiteral("/nonexistent/zarvo"));
        DialogScript script;
        script.press(QMessageBox::Ok);
        _window->on_actionStart_triggered(); // even with no document open
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).text,
                 QStringLiteral("Cannot Find Zarvo Computational Engine.\n\nSet the path to the engine in Preferences."));
        QVERIFY(_window->_preferences);
        QVERIFY(_window->_preferences->isVisible());
    }

    void versionChangeResetsOnce()
    {
        // init() has already built a window, and the settings are looked at when one is
        // constructed. The old values are therefore stored between deleting that window and
        // creating another, which goes back into _window so that cleanup() closes it.
        delete _window;
        Controllers::SettingsController.version(QStringLiteral("3.9.0"));
        Controllers::SettingsController.plotSettings(QVariantMap{{"width", 1}});
        Controllers::SettingsController.commandLineToolName(QStringLiteral("/elsewhere/zarvo"));
        _window = new MainWindow;
        QCOMPARE(Controllers::SettingsController.version(), QStringLiteral(" 4.0.0"));
        QCOMPARE(Controllers::SettingsController.plotSettings(QStringLiteral("width")).toInt(), 900);
        QCOMPARE(Controllers::SettingsController.commandLineToolName(),
                 Controllers::SettingsController.commandLineToolDefault());
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its moc output has to be included after
// it.
ZARVO_TEST_MAIN_WITH(Application, TestMainWindow)
#include "tst_mainwindow.moc"

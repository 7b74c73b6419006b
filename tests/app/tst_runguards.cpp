#include "csettings.h"
#include "dialogscript.h"
#include "enginerun.h"
#include "mainwindow.h"
#include "msettings.h"
#include "runstatus.h"
#include "studiotest.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "ui_workspace.h"
#include "updater.h"
#include "workspace.h"

#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>

#include <csignal>

// What stands between the user and a run that would go wrong unseen: closing or quitting
// while the engine runs, a program chosen by a "#!" line, a status bar message outliving
// its run, another installation's engine, a reload or a save before Run, an edited example
// and the quit that installing the examples means. Against the stand-in engine.
class TestRunGuards : public StudioTest::Fixture
{
    Q_OBJECT

    static CSettings& settings() { return Controllers::SettingsController; }

    static bool processLives(Workspace* doc)
    {
        return doc->_processHandler._process->state() != QProcess::NotRunning;
    }

    static void type(Workspace* doc, const QString& text)
    {
        doc->ui->te_SyntaxEditor->moveCursor(QTextCursor::End);
        doc->ui->te_SyntaxEditor->textCursor().insertText(text);
    }

    static QString pane(Workspace* doc) { return doc->ui->te_Out->toPlainText(); }

    // Runs the current document through the Run action and waits for the engine's end.
    void run()
    {
        Workspace* doc = current();
        QVERIFY(doc);
        QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
        _window->ui->actionStart->trigger();
        QVERIFY(finished.wait(20000));
        QCoreApplication::processEvents();
    }

    // Opens a document whose engine prints "started" and then runs on, and starts it.
    Workspace* startLongRun(const QString& name)
    {
        _window->on_open(write(name, "#%print started\n#%sync\n#%sleep-ms 30000\n#%no-output-file\n"));
        Workspace* doc = current();
        if (!doc)
            return nullptr;
        _window->ui->actionStart->trigger();
        if (!QTest::qWaitFor([doc] { return pane(doc).contains(QStringLiteral("started")); }, 20000))
            return nullptr;
        return doc;
    }

    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // This installation's engine as the first line of a run's output names it.
    static QString ownEngineLine()
    {
        return QStringLiteral("Engine: %1 (zarvo-standin 0.1.0 (stand-in for the Zarvo computational engine))")
            .arg(QDir::cleanPath(TestSupport::treeRoot() + QStringLiteral("/zarvo")));
    }

    static QString examples() { return TestSupport::treeRoot() + QStringLiteral("/User Guide Examples"); }

private slots:
    void init() { _window = StudioTest::openStudio(); }
    void cleanup()
    {
        StudioTest::closeStudio(_window);
        QDir(examples()).removeRecursively();
        QDir(QDir::homePath() + QStringLiteral("/Zarvo Examples")).removeRecursively();
    }

    // Every way a running document goes away asks first, naming it and how long it has run;
    // Cancel keeps the run going, the destructive answer ends it with the document.
    void closingWhileTheEngineRuns_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("quits");
        QTest::newRow("Close (Ctrl+W)") << "close" << false;
        QTest::newRow("the tab's close button") << "tab" << false;
        QTest::newRow("Close All") << "closeAll" << false;
        QTest::newRow("Quit (Ctrl+Q)") << "quit" << true;
        QTest::newRow("the window's close") << "window" << true;
        QTest::newRow("quit for an update or Install Examples") << "quitApplication" << true;
    }
    void closingWhileTheEngineRuns()
    {
        QFETCH(QString, how);
        QFETCH(bool, quits);
        Workspace* first = startLongRun(QStringLiteral("a/model.imp"));
        QVERIFY(first);
        // A quit meets two runs at once and names both in one question.
        Workspace* second = quits ? startLongRun(QStringLiteral("b/other.imp")) : nullptr;
        QVERIFY(!quits || second);
        if (quits)
            QCOMPARE(current(), second);
        else
            QCOMPARE(current(), first);
        const qint64 pid = first->_processHandler._process->processId();
        QVERIFY(pid > 0);

        auto act = [&] {
            if (how == u"close")
                _window->ui->actionClose->trigger();
            else if (how == u"tab")
                _window->ui->centralWidget->activeSubWindow()->close();
            else if (how == u"closeAll")
                _window->ui->actionClose_All->trigger();
            else if (how == u"quit")
                _window->ui->actionQuit->trigger();
            else if (how == u"window")
                _window->close();
            else
                _window->quitApplication();
            settle();
        };

        {
            DialogScript script;
            script.press(QMessageBox::Cancel);
            act();
            QCOMPARE(script.seen.size(), 1);
            const QString text = script.seen.at(0).text;
            const QRegularExpression named(QStringLiteral("model\\.imp.*running for \\d+\\.\\d s"));
            QVERIFY2(named.match(text).hasMatch(), qPrintable(text));
            if (quits)
                QVERIFY2(text.contains(QRegularExpression(QStringLiteral("other\\.imp.*running for \\d+\\.\\d s"))),
                         qPrintable(text));
            QVERIFY(script.seen.at(0).sheet);
        }
        QVERIFY(_window->isVisible());
        QCOMPARE(documents().size(), quits ? 2 : 1);
        QVERIFY(processLives(first));
        QVERIFY(first->ui->actionStop->isEnabled());

        {
            DialogScript script;
            script.press(quits ? QStringLiteral("Stop and Quit") : QStringLiteral("Stop and Close"));
            act();
            QCOMPARE(script.seen.size(), 1);
            QCOMPARE(script.pending(), 0);
        }
        QTRY_VERIFY(documents().isEmpty());
        QCOMPARE(_window->isVisible(), !quits);
        QTRY_VERIFY(::kill(pid_t(pid), 0) != 0);
    }

    // The run ends while the close or quit question is open: Cancel still keeps the
    // document and the studio.
    void runEndsUnderTheQuestion_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("Close") << false;
        QTest::newRow("Quit") << true;
    }
    void runEndsUnderTheQuestion()
    {
        QFETCH(bool, quit);
        _window->on_open(write("under/model.imp", "#%print started\n#%sync\n#%sleep-ms 1500\n"));
        Workspace* doc = current();
        _window->ui->actionStart->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(pane(doc).contains(QStringLiteral("started")), 20000);
        // Answers the one question once the run is over and its end has been handled.
        bool endedFirst = false;
        DialogScript script;
        script.pressLater(
            [&] {
                endedFirst = QTest::qWaitFor([doc] { return !processLives(doc) && doc->ui->actionRun->isEnabled(); },
                                             20000);
            },
            QMessageBox::Cancel);
        if (quit)
            _window->ui->actionQuit->trigger();
        else
            _window->ui->actionClose->trigger();
        settle();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(endedFirst);
        QVERIFY(!processLives(doc));
        QCOMPARE(documents().size(), 1);
        QVERIFY(_window->isVisible());
    }

    // A document that has finished its run closes without the question.
    void closingAfterTheRunAsksNothing()
    {
        _window->on_open(write("done/model.imp", "#%print done\n"));
        run();
        DialogScript script;
        _window->ui->actionClose->trigger();
        settle();
        QCOMPARE(script.seen.size(), 0);
        QTRY_VERIFY(documents().isEmpty());
    }

    // A program named on the first line runs only once the user confirmed it, and the
    // answer is kept for that program; the status bar names the program that runs.
    void firstLineProgramIsConfirmedOnce()
    {
        // Another program than the studio's engines, in a folder with a blank.
        const QString program = _dir.filePath(QStringLiteral("my tools/engine"));
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        QVERIFY(QFile::link(QFileInfo(TestSupport::treeRoot() + QStringLiteral("/zarvo")).canonicalFilePath(), program));
        _window->on_open(write("prog/model.imp", ("#!" + program + "\n#%output from the program\n").toUtf8()));
        Workspace* doc = current();
        QSignalSpy started(&doc->_processHandler, &ProcessHandling::did_start);

        {
            DialogScript script;
            script.press(QMessageBox::Cancel);
            _window->ui->actionStart->trigger();
            QCoreApplication::processEvents();
            QCOMPARE(script.seen.size(), 1);
            QVERIFY2(script.seen.at(0).text.contains(QDir::toNativeSeparators(program)), qPrintable(script.seen.at(0).text));
            QCOMPARE(started.count(), 0);
            QVERIFY(!processLives(doc));
            QVERIFY(!doc->_run->folderValid());
            QVERIFY(!pane(doc).contains(QStringLiteral("from the program")));
            QVERIFY(_window->statusBar()->currentMessage().contains(QStringLiteral("Not run")));
            QVERIFY(_window->ui->actionStart->isEnabled());
            QVERIFY(!settings().isProgramConfirmed(program));
        }
        {
            DialogScript script;
            script.press(QStringLiteral("Run This Program"));
            run();
            QCOMPARE(script.seen.size(), 1);
            QCOMPARE(started.count(), 1);
            QVERIFY2(pane(doc).contains(QStringLiteral("from the program")), qPrintable(pane(doc)));
            QVERIFY(settings().isProgramConfirmed(program));
            QVERIFY(_window->statusBar()->currentMessage().isEmpty());
            const QString status = _window->runStatus()->text();
            QVERIFY2(status.contains(QDir::toNativeSeparators(program)), qPrintable(status));
            QVERIFY2(status.contains(QStringLiteral("first line")), qPrintable(status));
        }
        // Confirmed once, remembered: in this document and in a new one naming it.
        {
            DialogScript script;
            run();
            _window->on_open(write("prog/second.imp", ("#!" + program + "\n#%output again\n").toUtf8()));
            run();
            QCOMPARE(script.seen.size(), 0);
            QVERIFY(pane(current()).contains(QStringLiteral("again")));
        }
        // Another program is asked about on its own.
        const QString another = _dir.filePath(QStringLiteral("my tools/another"));
        QVERIFY(QFile::link(QFileInfo(program).canonicalFilePath(), another));
        {
            DialogScript script;
            script.press(QMessageBox::Cancel);
            _window->on_open(write("prog/third.imp", ("#!" + another + "\n#%output third\n").toUtf8()));
            _window->ui->actionStart->trigger();
            QCOMPARE(script.seen.size(), 1);
            QVERIFY(!pane(current()).contains(QStringLiteral("third")));
        }
    }

    // The studio's own engines need no confirmation, whatever names them.
    void firstLineKeywordsAskNothing()
    {
        DialogScript script;
        _window->on_open(write("kw/model.imp", "#!stable\n#%output keyword\n"));
        run();
        QCOMPARE(script.seen.size(), 0);
        QVERIFY(pane(current()).contains(QStringLiteral("keyword")));
    }

    // A run's message in the status bar belongs to its document and ends with its next run.
    void statusMessageBelongsToItsDocument()
    {
        const QString path = _dir.filePath(QStringLiteral("st/model.imp"));
        const QByteArray failing = ("#%print ERROR: " + path + ":2: bad thing\n#%exit 1\n").toUtf8();
        write("st/model.imp", failing);
        _window->on_open(path);
        Workspace* doc = current();
        run();
        QCOMPARE(_window->statusBar()->currentMessage(), QStringLiteral("Run failed: line 2: bad thing"));

        // The same document runs again, well.
        doc->ui->te_SyntaxEditor->setPlainText(QStringLiteral("#%print fine\n"));
        QVERIFY(doc->on_save(false));
        run();
        QVERIFY2(_window->statusBar()->currentMessage().isEmpty(), qPrintable(_window->statusBar()->currentMessage()));

        // It fails again; another document, current now and run well, shows none of it.
        doc->ui->te_SyntaxEditor->setPlainText(QString::fromUtf8(failing));
        QVERIFY(doc->on_save(false));
        run();
        QVERIFY(_window->statusBar()->currentMessage().startsWith(QStringLiteral("Run failed: line 2")));
        _window->on_open(write("st/other.imp", "#%print other\n"));
        QVERIFY(current() != doc);
        QVERIFY2(_window->statusBar()->currentMessage().isEmpty(), qPrintable(_window->statusBar()->currentMessage()));
        run();
        QVERIFY2(_window->statusBar()->currentMessage().isEmpty(), qPrintable(_window->statusBar()->currentMessage()));
        // Back at the failed document, its message is there until it runs again.
        _window->ui->centralWidget->setActiveSubWindow(_window->ui->centralWidget->subWindowList().at(0));
        QCOMPARE(current(), doc);
        QVERIFY(_window->statusBar()->currentMessage().startsWith(QStringLiteral("Run failed: line 2")));
    }

    // The engine beside the studio is this installation's, however an earlier studio stored
    // it; an engine the user chose stays chosen; the output's first line and the status
    // bar's tool tip name the engine that ran.
    void engineBesideTheStudio()
    {
        MSettings& store = Models::SettingsModel;
        // Chosen as this installation's engine, it is stored by its place, not its path.
        settings().commandLineToolName(settings().commandLineToolDefault());
        QCOMPARE(store.value(QStringLiteral("Zarvo/Engine")).toString(), QStringLiteral("beside the studio"));
        QVERIFY(!store.value(QStringLiteral("Zarvo/CommandLineToolName")).toString().contains(QStringLiteral("/../")));

        // A second installation with the same home stored its own engine's path, as the
        // studio used to do by itself.
        const QString other = _dir.filePath(QStringLiteral("other install"));
        const QString otherEngine = write("other install/zarvo", "#!/bin/sh\necho OTHER INSTALLATION\n");
        QVERIFY(QFile::setPermissions(otherEngine, QFile::permissions(otherEngine) | QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(other + QStringLiteral("/studio/Contents/Linux")));
        store.setValue(QStringLiteral("Zarvo/Engine"), QVariant());
        store.setValue(QStringLiteral("Zarvo/CommandLineToolName"),
                       other + QStringLiteral("/studio/Contents/Linux//../../../zarvo"));
        QVERIFY(settings().isCommandLineToolDefault());

        _window->on_open(write("eng/model.imp", "#%output ran\n"));
        run();
        QCOMPARE(pane(current()).section(QLatin1Char('\n'), 0, 0), ownEngineLine());
        QVERIFY(!pane(current()).contains(QStringLiteral("OTHER INSTALLATION")));
        QVERIFY(pane(current()).contains(QStringLiteral("ran")));
        QCOMPARE(_window->runStatus()->toolTip(), ownEngineLine());

        // A file the user chose is kept, and the output says it ran.
        settings().commandLineToolName(otherEngine);
        QCOMPARE(settings().commandLineToolName(), otherEngine);
        QCOMPARE(store.value(QStringLiteral("Zarvo/Engine")).toString(), QStringLiteral("chosen"));
        run();
        const QString line = QStringLiteral("Engine: %1 (OTHER INSTALLATION)").arg(QDir::cleanPath(otherEngine));
        QCOMPARE(pane(current()).section(QLatin1Char('\n'), 0, 0), line);
        QCOMPARE(_window->runStatus()->toolTip(), line);

        // Stored by an earlier studio as a path the user chose, it stays chosen too.
        store.setValue(QStringLiteral("Zarvo/Engine"), QVariant());
        QCOMPARE(settings().commandLineToolName(), otherEngine);
    }

    // A failed run keeps the engine's line first, the line that says how it ended below it.
    void failedRunNamesTheEngineFirst()
    {
        _window->on_open(write("fail/model.imp", "#%print streamed\n#%no-output-file\n#%exit 3\n"));
        run();
        const QStringList lines = pane(current()).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), ownEngineLine());
        QVERIFY2(lines.value(1).startsWith(QStringLiteral("Run failed (exit code 3) after ")), qPrintable(lines.value(1)));
    }

    // Reload chosen at "changed on disk" before a run runs the reloaded text.
    void reloadBeforeRunRunsTheReloadedText()
    {
        const QString path = write("rl/model.imp", "#%output mine\n");
        _window->on_open(path);
        Workspace* doc = current();
        type(doc, QStringLiteral("#%output edited here\n"));
        QVERIFY(doc->_modified);
        // Another program rewrites the file (a different size: the change shows at once).
        write("rl/model.imp", "#%output reloaded from disk\n");

        DialogScript script;
        script.press(QStringLiteral("Reload"));
        run();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(doc->ui->te_SyntaxEditor->toPlainText(), QStringLiteral("#%output reloaded from disk\n"));
        QVERIFY(!doc->_modified);
        QVERIFY2(pane(doc).contains(QStringLiteral("reloaded from disk")), qPrintable(pane(doc)));
        QVERIFY(!pane(doc).contains(QStringLiteral("edited here")));
        QCOMPARE(readAll(path), QByteArray("#%output reloaded from disk\n"));
    }

    // Run saves a modified document first: without a question by default, with one when
    // the user turned that off.
    void runSavesFirst_data()
    {
        QTest::addColumn<bool>("saveWithoutAsking");
        QTest::newRow("saved without a question (default)") << true;
        QTest::newRow("asked first") << false;
    }
    void runSavesFirst()
    {
        QFETCH(bool, saveWithoutAsking);
        if (!saveWithoutAsking)
            settings().saveBeforeRun(false);
        QVERIFY(settings().saveBeforeRun() == saveWithoutAsking);
        const QString path = write("sv/model.imp", "#%output old\n");
        _window->on_open(path);
        Workspace* doc = current();
        QTextCursor all(doc->ui->te_SyntaxEditor->document());
        all.select(QTextCursor::Document);
        all.insertText(QStringLiteral("#%output new text\n"));
        QVERIFY(doc->_modified);
        DialogScript script;
        if (!saveWithoutAsking)
            script.press(QMessageBox::Save);
        run();
        QCOMPARE(script.seen.size(), saveWithoutAsking ? 0 : 1);
        QCOMPARE(readAll(path), QByteArray("#%output new text\n"));
        QVERIFY(!doc->_modified);
        QVERIFY(pane(doc).contains(QStringLiteral("new text")));
    }

    // An edited example is saved into a copy of its whole folder, data included, so that
    // the copy still runs on its data; the example itself stays as installed.
    void editedExampleIsSavedInACopyOfItsFolder()
    {
        const QString folder = examples() + QStringLiteral("/Ex4.1 - One");
        const QString example = TestSupport::writeFile(folder, QStringLiteral("ex.imp"), "DATA: ex.dat;\n");
        TestSupport::writeFile(folder, QStringLiteral("ex.dat"), "1 2\n3 4\n");
        const QString copies = QDir::homePath() + QStringLiteral("/Zarvo Examples");

        for (const QString& name : {QStringLiteral("Ex4.1 - One"), QStringLiteral("Ex4.1 - One (2)")}) {
            _window->on_open(example);
            Workspace* doc = current();
            QCOMPARE(doc->_fileHandler.getFileName(), example);
            type(doc, QStringLiteral("SEED: 7;\n"));
            DialogScript script;
            script.press(QMessageBox::Yes);
            QVERIFY(doc->on_save(false));
            QCOMPARE(script.seen.size(), 1);
            QVERIFY(script.seen.at(0).buttons.contains(QStringLiteral("Copy Folder")));
            const QString copy = copies + QLatin1Char('/') + name;
            QCOMPARE(doc->_fileHandler.getFileName(), copy + QStringLiteral("/ex.imp"));
            QCOMPARE(readAll(copy + QStringLiteral("/ex.imp")), QByteArray("DATA: ex.dat;\nSEED: 7;\n"));
            QCOMPARE(readAll(copy + QStringLiteral("/ex.dat")), QByteArray("1 2\n3 4\n"));
            QCOMPARE(readAll(example), QByteArray("DATA: ex.dat;\n"));
            QVERIFY(!doc->_modified);
            QVERIFY(_window->statusBar()->currentMessage().contains(QDir::toNativeSeparators(copy)));
            // The copy is the user's own: the next save asks nothing.
            type(doc, QStringLiteral("# more\n"));
            QVERIFY(doc->on_save(false));
            QCOMPARE(script.seen.size(), 1);
            doc->close();
            settle();
        }
    }

    // Install Examples says that it quits before anything closes; Cancel keeps the studio.
    void installExamplesSaysItQuits()
    {
        QAction* install = nullptr;
        for (QAction* a : _window->ui->menuExamples->actions())
            if (a->text() == u"Install Examples")
                install = a;
        QVERIFY(install);
        QVERIFY(install->statusTip().contains(QStringLiteral("Quits")));
        _window->on_open(write("inst/model.imp", "MODEL: y ~ x;\n"));
        DialogScript script;
        script.press(QMessageBox::Cancel);
        install->trigger();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY2(script.seen.at(0).text.contains(QStringLiteral("quits Zarvo Studio")), qPrintable(script.seen.at(0).text));
        QVERIFY(_window->isVisible());
        QCOMPARE(documents().size(), 1);
        QVERIFY(!_window->_updater || !_window->_updater->willRunOnExit());
    }
};

ZARVO_TEST_MAIN(TestRunGuards)
#include "tst_runguards.moc"

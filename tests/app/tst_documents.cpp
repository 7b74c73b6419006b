#include "application.h"
#include "csettings.h"
#include "dialogscript.h"
#include "drafts.h"
#include "enginerun.h"
#include "mainwindow.h"
#include "studiotest.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "ui_workspace.h"
#include "updater.h"
#include "syntaxcompleter.h"
#include "workspace.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/stat.h>

// What the user's documents go through in the studio: one file is one document, the
// modified mark tells the truth, every way of quitting asks once, and unsaved text
// survives a crash.
class TestDocuments : public StudioTest::Fixture
{
    Q_OBJECT

    static void type(Workspace* doc, const QString& text)
    {
        // Inserting through a cursor is an ordinary edit that can be undone, whereas
        // setPlainText() would clear the undo history the tests rely on. The text goes at the very
        // end: "MODEL: y ~ x;\n" plus "SEED: 1;" gives a second line without a final newline.
        doc->ui->te_SyntaxEditor->moveCursor(QTextCursor::End);
        doc->ui->te_SyntaxEditor->textCursor().insertText(text);
    }

    // deleteLater() takes effect only when control returns to the event loop, which a running test
    // function does not do by itself. processEvents() would not help, as it leaves deferred
    // deletes of the same loop level waiting.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The folder is read again at each call, so the QTRY macros can poll it while a timer or
    // another process writes. A folder that does not exist yet gives an empty list.
    QStringList draftFiles() const
    {
        return QDir(Drafts::folder()).entryList({QStringLiteral("*.draft")}, QDir::Files);
    }

    // Looks through the menu's own entries only, not its submenus, and returns the first whose
    // text matches exactly. The result is null when none does, so callers check it before
    // triggering.
    QAction* menuAction(QMenu* menu, const QString& text)
    {
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // A draft as a studio that is gone left it: named after a studio that holds no lock.
    QString deadDraft(const QString& studio, int serial, const QString& original, const QString& text)
    {
        const QString path = Drafts::folder() + QStringLiteral("/%1-%2.draft").arg(studio).arg(serial);
        return Drafts::write(path, original, text) ? path : QString();
    }

    // A child process that holds an flock() on the file until it is killed (its shell
    // holds no lock and ends with its input).
    static bool holdLock(QProcess& holder, const QString& lockPath)
    {
        const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
        if (flock.isEmpty())
            return false;
        QDir().mkpath(QFileInfo(lockPath).absolutePath());
        holder.start(flock, {QStringLiteral("-o"), lockPath, QStringLiteral("sh"), QStringLiteral("-c"),
                             QStringLiteral("echo held; read line")});
        return holder.waitForStarted() && holder.waitForReadyRead(10000);
    }

    static ino_t inodeOf(const QString& path)
    {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }

    QToolButton* encodingButton() { return _window->findChild<QToolButton*>(QStringLiteral("encodingStatus")); }

    // Replaces the pointer without deleting the old window, so the caller must have done that
    // first. The wait for activation matters because simulated keys go to the widget that has the
    // focus. A failed QVERIFY returns from this helper, not from the function that called it.
    void newWindow()
    {
        _window = new MainWindow;
        _window->show();
        QVERIFY(QTest::qWaitForWindowActive(_window));
    }

private slots:
    // The order counts: settings and the draft folder are put in their starting state before the
    // window is built, so that it cannot pick up anything an earlier test left behind.
    void init()
    {
        TestSupport::resetSettings();
        Controllers::SettingsController.version(QStringLiteral(" 4.0.0"));
        QDir(Drafts::folder()).removeRecursively();
        newWindow();
    }

    // Runs after failed tests too. A window that a test merely closed is hidden but still
    // allocated, so it is deleted here as well. The modified marks are cleared first because the
    // test's script is gone by now and could answer no question.
    void cleanup()
    {
        if (_window) {
            for (Workspace* doc : documents())
                doc->modified(false);
            delete _window;
            _window = nullptr;
        }
        settle();
    }

    // Each row opens the first path, edits, then opens the second and expects the same single
    // document. "@relative" is a marker that the test replaces by a relative path, not a file
    // name.
    void oneFileIsOneDocument_data()
    {
        QTest::addColumn<QString>("first");  // relative to the test folder
        QTest::addColumn<QString>("second"); // the same file by another name
        QTest::addColumn<QString>("syntax"); // the file the document edits

        QTest::newRow("through ../") << "ex/a/model.imp" << "ex/a/../a/./model.imp" << "ex/a/model.imp";
        QTest::newRow("symbolic link") << "ex/a/model.imp" << "link/model.imp" << "ex/a/model.imp";
        QTest::newRow("linked folder") << "ex/a/model.imp" << "linkdir/model.imp" << "ex/a/model.imp";
        QTest::newRow("relative") << "ex/a/model.imp" << "@relative" << "ex/a/model.imp";
        QTest::newRow("engine output") << "ex/a/model.imp" << "ex/a/model.zarvo-out" << "ex/a/model.imp";
        QTest::newRow("engine output through ../") << "ex/a/model.imp" << "ex/b/../a/model.zarvo-out"
                                                   << "ex/a/model.imp";
        QTest::newRow("Mplus output") << "ex/a/run.inp" << "ex/a/run.out" << "ex/a/run.inp";
        QTest::newRow("Mplus output first") << "ex/a/run.out" << "ex/a/run.inp" << "ex/a/run.inp";
    }
    void oneFileIsOneDocument()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, syntax);
        write("ex/a/model.imp", "MODEL: y ~ x;\n");
        write("ex/a/model.zarvo-out", "results\n");
        write("ex/a/run.inp", "TITLE: t;\n");
        write("ex/a/run.out", "mplus\n");
        // The folder has to exist although nothing is put in it: the system resolves "ex/b/../a"
        // only if it can enter ex/b.
        QDir().mkpath(_dir.filePath("ex/b"));
        QDir().mkpath(_dir.filePath("link"));
        // A file link inside a real folder and a link to a whole folder are separate cases. The
        // parent folder "link" must be there beforehand, while "linkdir" must not exist, since it
        // is itself the link.
        QFile::link(_dir.filePath("ex/a/model.imp"), _dir.filePath("link/model.imp"));
        QFile::link(_dir.filePath("ex/a"), _dir.filePath("linkdir"));

        _window->on_open(_dir.filePath(first));
        QCOMPARE(documents().size(), 1);
        Workspace* doc = current();
        // canonicalFilePath() resolves links and ".." and returns an empty string for a missing
        // file, so the fixture files have to be on disk before this comparison.
        QCOMPARE(doc->_fileHandler.getFileName(), QFileInfo(_dir.filePath(syntax)).canonicalFilePath());
        // The edit is a tracer: if the second open reloaded the file or replaced the document, the
        // star checked at the end would be gone.
        type(doc, QStringLiteral("edit"));

        // The current directory belongs to the whole process, so it is changed only around the
        // call and put back at once. From "ex", the path "a/model.imp" means ex/a/model.imp.
        if (second == u"@relative") {
            const QString previous = QDir::currentPath();
            QDir::setCurrent(_dir.filePath("ex"));
            _window->on_open(QStringLiteral("a/model.imp"));
            QDir::setCurrent(previous);
        } else {
            _window->on_open(_dir.filePath(second));
        }
        settle();
        QCOMPARE(documents().size(), 1);
        // Compares pointers: the existing document must be kept and made current again, not
        // swapped for a new one on the same file.
        QCOMPARE(current(), doc);
        QVERIFY(doc->windowTitle().endsWith(QLatin1Char('*')));
    }

    void examplePathShowsPlainPath()
    {
        // The Examples menu reaches its files through ".../Contents/Linux/../../../".
        const QString plain = write("ex/c/model.imp", "x");
        // The sub folder makes the detour real: from ex/c/sub, two steps up lead to ex, and
        // "c/model.imp" then leads back to the plain path.
        QDir().mkpath(_dir.filePath("ex/c/sub"));
        _window->on_open(_dir.filePath("ex/c/sub/../../c/model.imp"));
        QCOMPARE(current()->_fileHandler.getFileName(), QFileInfo(plain).canonicalFilePath());
    }

    void savedDocumentStaysUnmodified()
    {
        const QString path = write("m/model.imp", "MODEL: y ~ x;\n");
        _window->on_open(path);
        Workspace* doc = current();
        type(doc, QStringLiteral("SEED: 1;"));
        QVERIFY(doc->_modified);
        QVERIFY(doc->on_save(false));
        QVERIFY(!doc->_modified);
        // Preferences Apply, twice: fonts and highlighting are set again, no text changes.
        emit Controllers::SettingsController.do_apply();
        emit Controllers::SettingsController.do_apply();
        QVERIFY(!doc->_modified);
        QCOMPARE(doc->windowTitle(), QStringLiteral("model.imp"));

        // An edit undone back to the saved text is no change; redone it is one again.
        type(doc, QStringLiteral("x"));
        QVERIFY(doc->_modified);
        // The reference is the text last saved, not the text first opened: this undo takes back
        // only the "x" and leaves "SEED: 1;" in place, yet the document counts as unmodified.
        doc->on_undo();
        QVERIFY(!doc->_modified);
        QCOMPARE(doc->windowTitle(), QStringLiteral("model.imp"));
        doc->on_redo();
        QVERIFY(doc->_modified);
        // Leaves the document at its saved text, so the close below must ask nothing. The script
        // has no answers queued and its list of seen dialogs has to stay empty.
        doc->on_undo();

        DialogScript script;
        QVERIFY(_window->close());
        QCOMPARE(script.seen.size(), 0);
        QCOMPARE(readAll(path), QByteArray("MODEL: y ~ x;\nSEED: 1;"));
    }

    void everyQuitAsksOnce_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("Quit action") << "quit";
        QTest::newRow("window close") << "close";
        QTest::newRow("Install Examples") << "install";
        QTest::newRow("accepted update") << "update";
    }
    void everyQuitAsksOnce()
    {
        QFETCH(QString, path);
        const QString file = write("q/model.imp", "MODEL: y ~ x;\n");
        _window->on_open(file);
        _window->ui->actionNew->trigger();
        type(documents().at(0), QStringLiteral("mine"));
        type(documents().at(1), QStringLiteral("untitled text"));

        auto quit = [&] {
            if (path == u"quit") {
                _window->ui->actionQuit->trigger();
            } else if (path == u"close") {
                _window->close();
            } else if (path == u"install") {
                QAction* install = menuAction(_window->ui->menuExamples, QStringLiteral("Install Examples"));
                QVERIFY(install);
                install->trigger();
            } else {
                _window->on_update(false, false);
            }
        };
        // The update's own question comes before the documents' ones.
        auto prepare = [&](DialogScript& script) {
            if (path == u"update")
                script.press(QStringLiteral("Open Updater"));
            else if (path == u"install")
                script.press(QStringLiteral("Quit and Install"));
        };

        // Cancel on the first document: one question, nothing closes, the studio goes on.
        {
            DialogScript script;
            prepare(script);
            script.press(QMessageBox::Cancel);
            quit();
            settle();
            const auto prompt = std::find_if(script.seen.cbegin(), script.seen.cend(), [](const auto& s) {
                return s.text.startsWith(QStringLiteral("The document has been modified."));
            });
            QVERIFY(prompt != script.seen.cend());
            // The save question is the one warning box that carries its icon.
            QVERIFY(prompt->hasIcon);
            QCOMPARE(prompt->buttons, (QStringList{QStringLiteral("Save"), QStringLiteral("Cancel"), QStringLiteral("Discard")}));
            const int prompts = int(std::count_if(script.seen.cbegin(), script.seen.cend(), [](const auto& s) {
                return s.text.startsWith(QStringLiteral("The document has been modified."));
            }));
            QCOMPARE(prompts, 1);
            QCOMPARE(script.pending(), 0);
        }
        QVERIFY(_window->isVisible());
        QCOMPARE(documents().size(), 2);
        QVERIFY(documents().at(0)->ui->te_SyntaxEditor->toPlainText().endsWith(QStringLiteral("mine")));
        QVERIFY(documents().at(0)->_modified);
        QVERIFY(!_window->_updater || !_window->_updater->willRunOnExit());

        // Cancel on the second: the first is closed (discarded), the second stays.
        {
            DialogScript script;
            prepare(script);
            script.press(QMessageBox::Discard);
            script.press(QMessageBox::Cancel);
            quit();
            settle();
            QCOMPARE(script.pending(), 0);
            QCOMPARE(script.seen.size(), path == u"update" || path == u"install" ? 3 : 2);
        }
        QVERIFY(_window->isVisible());
        QCOMPARE(documents().size(), 1);
        QVERIFY(documents().at(0)->_modified);
        QCOMPARE(readAll(file), QByteArray("MODEL: y ~ x;\n"));

        // Discard: the studio quits, asking once more.
        {
            DialogScript script;
            prepare(script);
            script.press(QMessageBox::Discard);
            quit();
            settle();
            QCOMPARE(script.pending(), 0);
        }
        QVERIFY(!_window->isVisible());
        QCOMPARE(documents().size(), 0);
        if (path == u"install" || path == u"update")
            QVERIFY(_window->_updater && _window->_updater->willRunOnExit());
        else
            QVERIFY(!_window->_updater || !_window->_updater->willRunOnExit());
    }

    // A second quit (the desktop logging out, a second Quit) while the first one's question
    // is still open must neither ask again nor close anything behind the user's back.
    void quitWhileTheQuestionIsOpen()
    {
        _window->on_open(write("n/model.imp", "1"));
        type(current(), QStringLiteral("x"));
        bool nestedQuit = true;
        DialogScript nested;
        nested.pressLater(
            [&] {
                nestedQuit = _window->quitApplication();
                QCoreApplication::processEvents();
            },
            QMessageBox::Cancel);
        QVERIFY(!_window->quitApplication());
        QCOMPARE(nested.seen.size(), 1);
        QVERIFY(!nestedQuit);
        settle();
        QCOMPARE(documents().size(), 1);
        QVERIFY(current()->_modified);
        QVERIFY(_window->isVisible());
    }

    void closeAllAsksOncePerDocument()
    {
        _window->on_open(write("c/one.imp", "1"));
        _window->on_open(write("c/two.imp", "2"));
        for (Workspace* doc : documents())
            type(doc, QStringLiteral("x"));
        // One script serves both rounds, so its count adds up: 1 after the cancelled attempt, then
        // 1 + 2 = 3 once each document has been discarded.
        DialogScript script;
        script.press(QMessageBox::Cancel);
        _window->ui->actionClose_All->trigger();
        settle();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(documents().size(), 2);

        script.press(QMessageBox::Discard);
        script.press(QMessageBox::Discard);
        _window->ui->actionClose_All->trigger();
        settle();
        QCOMPARE(script.seen.size(), 3);
        QCOMPARE(documents().size(), 0);
    }

    void tabsStayMaximisedAndCtrlWCloses()
    {
        _window->on_open(write("t/one.imp", "1"));
        _window->on_open(write("t/two.imp", "2"));
        _window->on_open(write("t/three.imp", "3"));
        QCOMPARE(documents().size(), 3);
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));

        for (int round = 0; round < 2; ++round) {
            // The key goes to the focused widget, so the window must be active, which the wait
            // above makes sure of. Two rounds take the three documents to 2 and then to 1.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
            settle();
            QCOMPARE(documents().size(), 2 - round);
            // The tab that takes over, and every other one when the user picks it, fills the area.
            QVERIFY(_window->ui->centralWidget->activeSubWindow()->isMaximized());
            const auto subs = _window->ui->centralWidget->subWindowList();
            for (QMdiSubWindow* sub : subs) {
                // Picking each tab in turn also decides what the next round closes: the last one
                // in the list is left active.
                _window->ui->centralWidget->setActiveSubWindow(sub);
                QVERIFY2(sub->isMaximized(), qPrintable(sub->windowTitle()));
            }
        }
    }

    // The suffix added follows the kind of document: .imp for a new one, .inp for one opened from
    // an .inp file. A name that already has a suffix is kept as it is.
    void saveAsAddsTheSuffix_data()
    {
        QTest::addColumn<QString>("opened"); // empty: a new document
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("new syntax file") << "" << "s/model" << "s/model.imp";
        QTest::newRow("Mplus file") << "s/run.inp" << "s/other" << "s/other.inp";
        QTest::newRow("suffix given") << "" << "s/model.txt" << "s/model.txt";
    }
    void saveAsAddsTheSuffix()
    {
        QFETCH(QString, opened);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        if (opened.isEmpty())
            _window->ui->actionNew->trigger();
        else
            _window->on_open(write(opened, "TITLE: t;\n"));
        Workspace* doc = current();
        type(doc, QStringLiteral("text"));
        // The target folder is made first because saving does not create it; failuresAreReported()
        // depends on that.
        QDir().mkpath(_dir.filePath("s"));
        DialogScript script;
        script.chooseFile(_dir.filePath(chosen));
        _window->ui->actionSave_As->trigger();
        QVERIFY(QFileInfo(_dir.filePath(written)).isFile());
        QCOMPARE(doc->_fileHandler.getFileName(), _dir.filePath(written));
        // No file may be left under the bare name the user typed. Only in the row where the chosen
        // name already has a suffix are the two names the same.
        QVERIFY(!QFileInfo::exists(_dir.filePath(chosen)) || chosen == written);
        QVERIFY(!doc->_modified);
    }

    void completionFollowsSaveAs()
    {
        // Completion reads the DATA file beside the syntax file: after Save As, the new folder's.
        write("first/data.dat", "old1 old2\n1 2\n");
        write("second/data.dat", "new1 new2\n1 2\n");
        _window->on_open(write("first/model.imp", "DATA: data.dat;\n"));
        Workspace* doc = current();
        QVERIFY(doc->ui->te_SyntaxEditor->completer());
        const auto words = [&] {
            return SyntaxCompleter::variableNames(doc->ui->te_SyntaxEditor->toPlainText(),
                                                  doc->ui->te_SyntaxEditor->completer()->folder());
        };
        QCOMPARE(words(), QStringList({QStringLiteral("old1"), QStringLiteral("old2")}));
        DialogScript script;
        script.chooseFile(_dir.filePath("second/model.imp"));
        _window->ui->actionSave_As->trigger();
        QCOMPARE(doc->_fileHandler.getFileName(), _dir.filePath("second/model.imp"));
        QCOMPARE(words(), QStringList({QStringLiteral("new1"), QStringLiteral("new2")}));
    }

    void failuresAreReported()
    {
        // A file handed over by the system that is not there: the Open command's message.
        DialogScript script;
        script.press(QMessageBox::Ok);
        // The cast holds because the test's main function creates an Application and not a plain
        // QApplication.
        emit static_cast<Application*>(qApp)->do_open(_dir.filePath("gone/model.imp"));
        QCOMPARE(documents().size(), 0);
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).title, QStringLiteral("Error!"));
        QVERIFY(script.seen.at(0).text.startsWith(QStringLiteral("Cannot open ") + _dir.filePath("gone/model.imp")));
        QVERIFY(script.seen.at(0).text.contains(QStringLiteral("No such file")));

        // A save that the system refuses says why and that nothing on disk changed.
        _window->ui->actionNew->trigger();
        type(current(), QStringLiteral("precious"));
        script.chooseFile(_dir.filePath("no/such/folder/model.imp"));
        script.press(QMessageBox::Ok);
        QVERIFY(!current()->on_save(true));
        // The file dialog counts as seen too: 1 for the failed open, 2 for the file dialog, 3 for
        // the error box, whose index is therefore 2.
        QCOMPARE(script.seen.size(), 3);
        const QString text = script.seen.at(2).text;
        QVERIFY2(text.startsWith(QStringLiteral("Could not save ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("No such file or directory")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("The file on disk is unchanged.")));
        QVERIFY(current()->_modified);

        // A cancelled dialog is no failure.
        script.chooseFile(QString());
        // An empty name is what a cancelled file dialog returns. The count rises by one for the
        // dialog itself, from 3 to 4, and no error box follows.
        QVERIFY(!current()->on_save(true));
        QCOMPARE(script.seen.size(), 4);
    }

    void changesOnDisk()
    {
        const QString path = write("d/model.imp", "MODEL: y ~ x;\n");
        const QString other = write("d/other.imp", "A\n");
        _window->on_open(path);
        Workspace* doc = current();
        _window->on_open(other);
        Workspace* unmodified = current();

        QTextCursor at = unmodified->ui->te_SyntaxEditor->textCursor();
        // Position 1 lies inside both the old text "A\n" and the new "B changed\n", so the reload
        // can be expected to keep the cursor there.
        at.setPosition(1);
        unmodified->ui->te_SyntaxEditor->setTextCursor(at);
        // Another program writes both files.
        write("d/model.imp", "MODEL: y ~ x + z;\n");
        write("d/other.imp", "B changed\n");
        type(doc, QStringLiteral("SEED: 2;"));

        DialogScript script;
        // One answer is enough for two changed files, as only the document with unsaved edits has
        // anything to ask about.
        script.press(QStringLiteral("Keep Mine"));
        _window->checkDiskChanges();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.seen.at(0).text.contains(QStringLiteral("was changed on disk")));
        // The unmodified document reloaded without a word.
        QCOMPARE(unmodified->ui->te_SyntaxEditor->toPlainText(), QStringLiteral("B changed\n"));
        QVERIFY(!unmodified->_modified);
        QCOMPARE(unmodified->ui->te_SyntaxEditor->textCursor().position(), 1);

        // Asked once: coming back again does not ask again, and saving writes the user's text.
        _window->checkDiskChanges();
        // "Keep Mine" has to be remembered: if the save noticed the same change again, it would
        // open a second box and the count below would not be 1. The other program's "+ z" is
        // overwritten.
        QVERIFY(doc->on_save(false));
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(readAll(path), QByteArray("MODEL: y ~ x;\nSEED: 2;"));

        // A change that arrives just before a save is shown first; Reload takes the disk's text.
        type(doc, QStringLiteral("\nmore"));
        write("d/model.imp", "theirs, longer than before\n");
        script.press(QStringLiteral("Reload"));
        // Reload turns the save into a refusal: the result is false, the user's "more" is dropped
        // and the file keeps what the other program wrote.
        QVERIFY(!doc->on_save(false));
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(doc->ui->te_SyntaxEditor->toPlainText(), QStringLiteral("theirs, longer than before\n"));
        QVERIFY(!doc->_modified);
        QCOMPARE(readAll(path), QByteArray("theirs, longer than before\n"));
    }

    void draftsFollowTheModifiedMark()
    {
        const QString path = write("r/model.imp", "MODEL: y ~ x;\n");
        _window->on_open(path);
        Workspace* doc = current();
        type(doc, QStringLiteral("unsaved"));
        // The draft is written some time after the edit, not by it. Polling keeps the event loop
        // turning, so the write can happen during the wait.
        QTRY_COMPARE_WITH_TIMEOUT(draftFiles().size(), 1, 10000);
        Drafts::Draft draft;
        QVERIFY(Drafts::read(QDir(Drafts::folder()).filePath(draftFiles().at(0)), draft));
        QCOMPARE(draft.original, path);
        QCOMPARE(draft.text, QStringLiteral("MODEL: y ~ x;\nunsaved"));
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther;
        // Masks out the owner's bits and expects nothing to be left: a draft holds the user's
        // text, so no other account may read or write it.
        QCOMPARE(QFile::permissions(draft.draftPath) & others, QFileDevice::Permissions());
        // Drafts of a running studio are not offered.
        QVERIFY(Drafts::orphans().isEmpty());

        QVERIFY(doc->on_save(false));
        QCOMPARE(draftFiles().size(), 0);

        // Discarding at close removes the draft too.
        type(doc, QStringLiteral("again"));
        // Writes the draft at once, so this half of the test need not wait for it to appear.
        doc->writeDraft();
        QCOMPARE(draftFiles().size(), 1);
        DialogScript script;
        script.press(QMessageBox::Discard);
        QVERIFY(_window->close());
        settle();
        QCOMPARE(draftFiles().size(), 0);
    }

    void draftsOfACrashedStudioAreOffered_data()
    {
        QTest::addColumn<bool>("recover");
        QTest::newRow("Recover") << true;
        QTest::newRow("Discard") << false;
    }
    void draftsOfACrashedStudioAreOffered()
    {
        QFETCH(bool, recover);
        const QString path = write("r/model.imp", "MODEL: y ~ x;\n");
        const QString gone = _dir.filePath("r/deleted.imp");
        // Chosen to be easy to damage: a tab, an accented letter, a character that takes two
        // UTF-16 units, and trailing spaces without a final newline.
        const QString text = QStringLiteral("MODEL: y ~ x;\n\tlast line é \U0001F600\n  ");
        // Drafts named after a process that has ended, as a killed studio leaves them.
        QProcess ended;
        ended.start(QStringLiteral("true"));
        QVERIFY(ended.waitForFinished());
        // processId() gives 0 once a process is no longer running, and the fallback number then
        // names the drafts.
        const qint64 pid = ended.processId() > 0 ? ended.processId() : 999999;
        const QString folder = Drafts::folder();
        // Three kinds of draft: one whose file still exists, one that never had a file and so has
        // an empty original, and one whose file has been deleted. The number at the front of the
        // name ties a draft to its process.
        QVERIFY(Drafts::write(folder + QStringLiteral("/%1-1-1.draft").arg(pid), path, text));
        QVERIFY(Drafts::write(folder + QStringLiteral("/%1-1-2.draft").arg(pid), QString(), QStringLiteral("untitled")));
        QVERIFY(Drafts::write(folder + QStringLiteral("/%1-1-3.draft").arg(pid), gone, QStringLiteral("lost file")));

        DialogScript script;
        script.press(recover ? QStringLiteral("Recover") : QStringLiteral("Discard"));
        _window->recoverDrafts();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.seen.at(0).text.contains(path));
        QVERIFY(script.seen.at(0).text.contains(QStringLiteral("(untitled)")));
        if (!recover) {
            QCOMPARE(documents().size(), 0);
            QCOMPARE(draftFiles().size(), 0);
            return;
        }
        QCOMPARE(documents().size(), 3);
        QList<Workspace*> docs = documents();
        // Sorting makes the checks independent of the order of recovery: the empty name comes
        // first, then r/deleted.imp, then r/model.imp.
        std::sort(docs.begin(), docs.end(), [](Workspace* a, Workspace* b) {
            return a->_fileHandler.getFileName() < b->_fileHandler.getFileName();
        });
        QCOMPARE(docs.at(0)->_fileHandler.getFileName(), QString());
        QCOMPARE(docs.at(0)->ui->te_SyntaxEditor->toPlainText(), QStringLiteral("untitled"));
        QCOMPARE(docs.at(1)->_fileHandler.getFileName(), gone);
        QCOMPARE(docs.at(2)->_fileHandler.getFileName(), path);
        QCOMPARE(docs.at(2)->ui->te_SyntaxEditor->toPlainText(), text);
        for (Workspace* doc : docs)
            QVERIFY(doc->_modified);
        // Undo shows the file as it is on disk; the file itself is untouched until saved.
        QCOMPARE(readAll(path), QByteArray("MODEL: y ~ x;\n"));
        // The recovered documents keep drafts of their own; the old ones are gone.
        QCOMPARE(draftFiles().size(), 3);
        // The new drafts belong to this running process, so they must not be offered as left
        // behind.
        QVERIFY(Drafts::orphans().isEmpty());
        // Saving creates the deleted file anew, without a question, as its folder is still there.
        QVERIFY(docs.at(1)->on_save(false));
        QCOMPARE(readAll(gone), QByteArray("lost file"));
        QVERIFY(docs.at(2)->on_save(false));
        QCOMPARE(readAll(path), text.toUtf8());
    }

    // The whole story with the real studio: killed (SIGKILL) in the middle of an unsaved
    // edit, started again, answered by keyboard on its own display as a user would.
    void killedStudioGivesTheEditBack()
    {
        const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfbRun.isEmpty() || xdotool.isEmpty())
            QSKIP("needs xvfb-run and xdotool");
        const QString studio = QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo-studio");
        QVERIFY(QFileInfo(studio).isExecutable());

        // A display of our own, alive as long as its stdin stays open; its clients need
        // the authority file that xvfb-run made for it.
        QProcess server;
        server.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("echo \"$DISPLAY\"; echo \"$XAUTHORITY\"; exec cat >/dev/null")});
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(server.bytesAvailable() && server.peek(4096).count('\n') >= 2, 30000);
        const QString display = QString::fromLocal8Bit(server.readLine()).trimmed();
        const QString authority = QString::fromLocal8Bit(server.readLine()).trimmed();
        QVERIFY(display.startsWith(QLatin1Char(':')));
        auto stopServer = qScopeGuard([&server] {
            server.closeWriteChannel();
            if (!server.waitForFinished(10000))
                server.kill();
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XAUTHORITY"), authority);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        QString xdoError; // what the last failed xdotool said, for the failure message
        auto xdo = [&](const QStringList& args, QString* out = nullptr) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(xdotool, args);
            if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                xdoError = args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                           + QString::fromLocal8Bit(p.readAllStandardError()).simplified();
                return false;
            }
            if (out)
                *out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), 0, 0);
            return true;
        };
        // Waits for a window of the studio to be mapped and gives it the keyboard. xdotool
        // ends at once on an X error: search does when any window on the display goes away
        // while it walks them (a killed studio's being torn down, a starting studio's
        // passing ones), and windowfocus when the window is no longer mapped. Such a failure
        // looks again instead of being taken as the window never coming.
        auto focus = [&](const QString& name) {
            QDeadlineTimer deadline(60000);
            do {
                QString id;
                if (xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--name"), name},
                        &id)
                    && !id.isEmpty() && xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id}))
                    return true;
                QTest::qWait(100);
            } while (!deadline.hasExpired());
            qWarning().noquote() << "no window" << name << "to focus:" << xdoError;
            return false;
        };
        auto keys = [&](const QStringList& names) {
            return xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50")} + names);
        };
        auto type = [&](const QString& text) {
            return xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
        };
        auto start = [&](QProcess& p, const QStringList& args) {
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.setStandardOutputFile(QProcess::nullDevice());
            p.start(studio, args);
            return p.waitForStarted();
        };
        auto crash = [](QProcess& p) {
            p.kill(); // SIGKILL: nothing of the studio runs any more
            return p.waitForFinished(10000) && p.exitStatus() == QProcess::CrashExit;
        };

        const QString path = write("crash/model.imp", "MODEL: y ~ x;\n");
        const QByteArray edited = "SEED: 7;MODEL: y ~ x;\n";
        const QString mainWindow = QStringLiteral("^Zarvo Studio$");
        const QString question = QStringLiteral("^Recover Unsaved Work$");

        // First run: an edit that reaches only the draft.
        {
            QProcess first;
            QVERIFY(start(first, {path}));
            QVERIFY(focus(mainWindow));
            QVERIFY(type(QStringLiteral("SEED: 7;")));
            QTRY_COMPARE_WITH_TIMEOUT(draftFiles().size(), 1, 20000);
            QVERIFY(crash(first));
        }
        QCOMPARE(Drafts::orphans().size(), 1);
        QCOMPARE(Drafts::orphans().at(0).text.toUtf8(), edited);
        QCOMPARE(readAll(path), QByteArray("MODEL: y ~ x;\n"));

        // Second run: Recover (the default button); saving writes the edit byte for byte.
        {
            QProcess second;
            QVERIFY(start(second, {}));
            QVERIFY(focus(question));
            // The question claimed the draft for this studio; recovering rewrites it (a new
            // file in its place). Keys sent before that can reach the main window while the
            // recovery is still to come: the studio may take the answer and the next keys
            // in one go when it is slow.
            QCOMPARE(draftFiles().size(), 1);
            const QString claimed = Drafts::folder() + QLatin1Char('/') + draftFiles().at(0);
            const ino_t unanswered = inodeOf(claimed);
            QVERIFY(unanswered != 0);
            QVERIFY(keys({QStringLiteral("Return")}));
            QTRY_VERIFY_WITH_TIMEOUT(inodeOf(claimed) != 0 && inodeOf(claimed) != unanswered, 20000);
            QVERIFY(focus(mainWindow));
            QVERIFY(keys({QStringLiteral("ctrl+s")}));
            QTRY_COMPARE_WITH_TIMEOUT(readAll(path), edited, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(draftFiles().size(), 0, 20000);
            // Crash again with a new edit for the next round.
            QVERIFY(type(QStringLiteral("lost")));
            QTRY_COMPARE_WITH_TIMEOUT(draftFiles().size(), 1, 20000);
            QVERIFY(crash(second));
        }

        // Third run: Discard removes the draft and leaves the file alone; a clean quit that
        // discards a modified document leaves no draft either.
        {
            QProcess third;
            QVERIFY(start(third, {path}));
            QVERIFY(focus(question));
            QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("space")}));
            QTRY_COMPARE_WITH_TIMEOUT(draftFiles().size(), 0, 20000);
            QCOMPARE(readAll(path), edited);
            QVERIFY(focus(mainWindow));
            QVERIFY(type(QStringLiteral("also lost")));
            QTRY_COMPARE_WITH_TIMEOUT(draftFiles().size(), 1, 20000);
            QVERIFY(keys({QStringLiteral("ctrl+q")}));
            QVERIFY(focus(QStringLiteral("^model.imp")));
            QVERIFY(keys({QStringLiteral("Tab"), QStringLiteral("space")})); // Save, Discard, Cancel
            QVERIFY(third.waitForFinished(30000));
            QCOMPARE(third.exitStatus(), QProcess::NormalExit);
            QCOMPARE(third.exitCode(), 0);
        }
        QCOMPARE(draftFiles().size(), 0);
        QCOMPARE(readAll(path), edited);
    }

    // Two studios on one profile edited the same file and both were killed: each draft
    // comes back as a document of its own, and each draft stays on disk until its text
    // is saved or the user discards it.
    void twoDraftsOfOneFileAreTwoDocuments()
    {
        const QString path = write("two/model.imp", "MODEL: y ~ x;\n");
        QVERIFY(!deadDraft(QStringLiteral("111.first"), 1, path, QStringLiteral("MODEL: y ~ x;\nfirst studio")).isEmpty());
        QVERIFY(!deadDraft(QStringLiteral("222.second"), 1, path, QStringLiteral("MODEL: y ~ x;\nsecond studio")).isEmpty());

        DialogScript script;
        script.press(QStringLiteral("Recover"));
        _window->recoverDrafts();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.seen.at(0).text.contains(QStringLiteral("Another draft of the same file")));
        QCOMPARE(documents().size(), 2);
        QStringList texts;
        for (Workspace* doc : documents()) {
            QVERIFY(doc->_modified);
            texts << doc->ui->te_SyntaxEditor->toPlainText();
        }
        texts.sort();
        QCOMPARE(texts, QStringList({QStringLiteral("MODEL: y ~ x;\nfirst studio"), QStringLiteral("MODEL: y ~ x;\nsecond studio")}));
        // One document is the file's; the other saves only under a name the user gives.
        Workspace* bound = documents().at(0)->_fileHandler.hasFileName() ? documents().at(0) : documents().at(1);
        Workspace* apart = bound == documents().at(0) ? documents().at(1) : documents().at(0);
        QCOMPARE(bound->_fileHandler.getFileName(), path);
        QVERIFY(!apart->_fileHandler.hasFileName());
        QVERIFY(apart->windowTitle().startsWith(QStringLiteral("model.imp (draft of ")));
        // Its own drafts still name the file, should this studio crash too.
        Drafts::Draft again;
        QVERIFY(Drafts::read(apart->_draftPath, again));
        QCOMPARE(again.original, path);
        QCOMPARE(readAll(path), QByteArray("MODEL: y ~ x;\n"));
        // Both drafts are still there, this studio's now: not offered to another.
        QCOMPARE(draftFiles().size(), 2);
        QVERIFY(Drafts::orphans().isEmpty());

        const QByteArray boundText = bound->ui->te_SyntaxEditor->toPlainText().toUtf8();
        QVERIFY(bound->on_save(false));
        QCOMPARE(readAll(path), boundText);
        QCOMPARE(draftFiles().size(), 1);
        script.press(QMessageBox::Discard);
        QVERIFY(apart->close());
        settle();
        QCOMPARE(draftFiles().size(), 0);
    }

    // A process id says nothing once the process is gone: a zombie, or a new process that
    // got the same id, must not hide a crashed studio's draft. What counts is the lock the
    // studio held, which the kernel drops with the process.
    void liveStudiosAreToldByTheirLock()
    {
        const QString path = write("lock/model.imp", "MODEL: y ~ x;\n");
        // Named like a studio of the older kind, after a process that runs now.
        QProcess running;
        running.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(running.waitForStarted());
        auto stop = qScopeGuard([&running] {
            running.kill();
            running.waitForFinished();
        });
        QVERIFY(Drafts::write(Drafts::folder() + QStringLiteral("/%1-1-1.draft").arg(running.processId()), path,
                              QStringLiteral("pid reused")));
        // A studio that still runs: something holds its lock.
        QProcess holder;
        QVERIFY(holdLock(holder, Drafts::folder() + QStringLiteral("/333.alive.x.lock")));
        QVERIFY(!deadDraft(QStringLiteral("333.alive.x"), 1, QString(), QStringLiteral("still edited")).isEmpty());

        DialogScript script;
        script.press(QStringLiteral("Discard"));
        _window->recoverDrafts();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.seen.at(0).text.contains(path));
        QVERIFY(!script.seen.at(0).text.contains(QStringLiteral("(untitled)")));
        QCOMPARE(draftFiles(), QStringList({QStringLiteral("333.alive.x-1.draft")}));

        // That studio is killed: its draft is offered at once.
        holder.kill();
        QVERIFY(holder.waitForFinished());
        script.press(QStringLiteral("Recover"));
        _window->recoverDrafts();
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(documents().size(), 1);
        QCOMPARE(documents().at(0)->ui->te_SyntaxEditor->toPlainText(), QStringLiteral("still edited"));
    }

    // The file was saved again after the draft was made (by the other studio, say):
    // Recover says so and opens both, the file as saved and the draft beside it.
    void recoverKeepsANewerSave_data()
    {
        QTest::addColumn<bool>("recorded"); // the draft knows the file's state it was made from
        QTest::newRow("saved after the draft") << false;
        QTest::newRow("changed since the document read it") << true;
    }
    void recoverKeepsANewerSave()
    {
        QFETCH(bool, recorded);
        const QString path = write("newer/model.imp", "MODEL: y ~ x;\n");
        if (recorded) {
            // A real document's draft, made a dead studio's; the file then changes, though
            // with an older time than the draft's (a copy that kept its time).
            _window->on_open(path);
            Workspace* doc = current();
            type(doc, QStringLiteral("mine"));
            doc->writeDraft();
            QVERIFY(QFile::copy(doc->_draftPath, Drafts::folder() + QStringLiteral("/444.dead-1.draft")));
            doc->modified(false);
            QVERIFY(doc->close());
            settle();
            write("newer/model.imp", "MODEL: y ~ x + z;\nsaved elsewhere\n");
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        } else {
            QVERIFY(!deadDraft(QStringLiteral("444.dead"), 1, path, QStringLiteral("MODEL: y ~ x;\nmine")).isEmpty());
            write("newer/model.imp", "MODEL: y ~ x + z;\nsaved elsewhere\n");
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        const QByteArray saved = readAll(path);

        DialogScript script;
        script.press(QStringLiteral("Recover"));
        _window->recoverDrafts();
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.seen.at(0).text.contains(QStringLiteral("The file changed after this draft")));
        QCOMPARE(documents().size(), 2);
        Workspace* file = documents().at(0);
        Workspace* draft = documents().at(1);
        QCOMPARE(file->_fileHandler.getFileName(), path);
        QCOMPARE(file->ui->te_SyntaxEditor->toPlainText().toUtf8(), saved);
        QVERIFY(!file->_modified);
        QVERIFY(!draft->_fileHandler.hasFileName());
        QCOMPARE(draft->ui->te_SyntaxEditor->toPlainText(), QStringLiteral("MODEL: y ~ x;\nmine"));
        QVERIFY(draft->_modified);
        // Should this studio crash as well, the draft still stays apart from the file.
        Drafts::Draft again;
        QVERIFY(Drafts::read(draft->_draftPath, again));
        QCOMPARE(again.original, path);
        QVERIFY(Drafts::fileChangedSince(again));
        QCOMPARE(readAll(path), saved);
        QCOMPARE(draftFiles().size(), 1);
    }

    // A question closed without an answer discards nothing.
    void unansweredRecoveryKeepsTheDrafts()
    {
        QVERIFY(!deadDraft(QStringLiteral("555.dead"), 1, QString(), QStringLiteral("kept")).isEmpty());
        DialogScript script; // nothing queued: the box is closed unanswered
        _window->recoverDrafts();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(documents().size(), 0);
        QCOMPARE(draftFiles().size(), 1);
    }

    // A leading U+FEFF is the user's text like any other character: the draft keeps it.
    void draftKeepsALeadingByteOrderMark()
    {
        const QString text = QStringLiteral("\uFEFFMODEL: y ~ x;\n");
        const QString path = Drafts::folder() + QStringLiteral("/666.dead-1.draft");
        QVERIFY(Drafts::write(path, QString(), text));
        Drafts::Draft draft;
        QVERIFY(Drafts::read(path, draft));
        QCOMPARE(draft.text, text);
    }

    // A file that is not UTF-8 opens in its own encoding, shows it, saves in it, and is
    // never written with replacement characters; the user may convert it to UTF-8.
    void foreignEncodingsOpenAndSaveAsThey()
    {
        const QByteArray latin1 = "MODEL: y ~ x; # caf\xE9, na\xEFve, \xC5ngstr\xF6m\n";
        const QString path = write("enc/latin.imp", latin1);
        _window->on_open(path);
        Workspace* doc = current();
        QVERIFY(doc);
        QCOMPARE(doc->ui->te_SyntaxEditor->toPlainText(),
                 QStringLiteral("MODEL: y ~ x; # caf\u00E9, na\u00EFve, \u00C5ngstr\u00F6m\n"));
        QVERIFY(encodingButton());
        QCOMPARE(encodingButton()->text(), QStringLiteral("ISO-8859-1"));
        QVERIFY(_window->statusBar()->currentMessage().contains(QStringLiteral("not UTF-8")));

        type(doc, QStringLiteral("SEED: 3; # \u00E9t\u00E9"));
        QVERIFY(doc->on_save(false));
        QCOMPARE(readAll(path), latin1 + "SEED: 3; # \xE9t\xE9");

        // A character ISO-8859-1 has no byte for: the user is asked, and Cancel writes nothing.
        type(doc, QStringLiteral(" \u20AC"));
        DialogScript script;
        script.press(QMessageBox::Cancel);
        QVERIFY(!doc->on_save(false));
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(script.seen.at(0).text.contains(QStringLiteral("U+20AC")));
        QCOMPARE(readAll(path), latin1 + "SEED: 3; # \xE9t\xE9");
        QVERIFY(doc->_modified);
        // Save as UTF-8: the whole file is UTF-8 from now on.
        script.press(QStringLiteral("Save as UTF-8"));
        QVERIFY(doc->on_save(false));
        QCOMPARE(readAll(path), (doc->ui->te_SyntaxEditor->toPlainText()).toUtf8());
        QCOMPARE(encodingButton()->text(), QStringLiteral("UTF-8"));

        // Windows-1252, converted from the status bar's menu.
        const QByteArray cp1252 = "# \x93quoted\x94 \x80 5\n";
        const QString other = write("enc/windows.imp", cp1252);
        _window->on_open(other);
        doc = current();
        QCOMPARE(doc->ui->te_SyntaxEditor->toPlainText(), QStringLiteral("# \u201Cquoted\u201D \u20AC 5\n"));
        QCOMPARE(encodingButton()->text(), QStringLiteral("Windows-1252"));
        QVERIFY(doc->on_save(false));
        QCOMPARE(readAll(other), cp1252);
        QVERIFY(encodingButton()->menu());
        QAction* convert = encodingButton()->menu()->actions().value(0);
        QVERIFY(convert && convert->isEnabled());
        convert->trigger();
        QVERIFY(doc->_modified);
        QVERIFY(doc->on_save(false));
        QCOMPARE(readAll(other), QStringLiteral("# \u201Cquoted\u201D \u20AC 5\n").toUtf8());

        // UTF-8 with a byte order mark keeps it through an edit, a draft and a recovery.
        const QByteArray bom = "\xEF\xBB\xBFMODEL: y ~ x;\n";
        const QString marked = write("enc/bom.imp", bom);
        _window->on_open(marked);
        doc = current();
        QCOMPARE(encodingButton()->text(), QStringLiteral("UTF-8 with BOM"));
        type(doc, QStringLiteral("x"));
        QVERIFY(doc->on_save(false));
        QCOMPARE(readAll(marked), QByteArray("\xEF\xBB\xBFMODEL: y ~ x;\nx"));
        // The draft of a further edit, left as a killed studio leaves it, and recovered.
        type(doc, QStringLiteral("y"));
        doc->writeDraft();
        QVERIFY(QFile::copy(doc->_draftPath, Drafts::folder() + QStringLiteral("/777.dead-1.draft")));
        script.press(QMessageBox::Discard);
        QVERIFY(_window->closeAllDocuments());
        settle();
        QCOMPARE(draftFiles(), QStringList({QStringLiteral("777.dead-1.draft")}));
        script.press(QStringLiteral("Recover"));
        _window->recoverDrafts();
        QCOMPARE(documents().size(), 1);
        doc = documents().at(0);
        QCOMPARE(doc->_fileHandler.getFileName(), marked);
        QVERIFY(doc->on_save(false));
        QCOMPARE(readAll(marked), QByteArray("\xEF\xBB\xBFMODEL: y ~ x;\nxy"));
    }

    // Runs keep their files in a folder of the studio's under the temporary folder; a
    // document that has not run has none, and what a killed studio left is removed when
    // the next one starts.
    void runFoldersOfACrashedStudioGoAtTheNextStart()
    {
        _window->on_open(write("runs/model.imp", "MODEL: y ~ x;\n"));
        QVERIFY(current());
        QCOMPARE(current()->_run->folderPath(), QString());

        const QString studio = QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo-studio");
        QVERIFY(QFileInfo(studio).isExecutable());
        const QString temp = _dir.filePath("tmp");
        const QString dead = temp + QStringLiteral("/zarvo-studio-888.dead.x");
        const QString alive = temp + QStringLiteral("/zarvo-studio-999.alive.x");
        write("tmp/zarvo-studio-888.dead.x/run-abc/burn1.csv", "1 2 3\n");
        write("tmp/zarvo-studio-888.dead.x.lock", "");
        write("tmp/zarvo-studio-999.alive.x/run-def/burn1.csv", "4 5 6\n");
        QProcess holder;
        QVERIFY(holdLock(holder, alive + QStringLiteral(".lock")));
        auto stopHolder = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished();
        });

        QProcess next;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        next.setProcessEnvironment(env);
        next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        next.setStandardOutputFile(QProcess::nullDevice());
        next.start(studio, {});
        QVERIFY(next.waitForStarted());
        auto stopNext = qScopeGuard([&next] {
            next.kill();
            next.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dead), 30000);
        QVERIFY(!QFileInfo::exists(dead + QStringLiteral(".lock")));
        QVERIFY(QFileInfo::exists(alive + QStringLiteral("/run-def/burn1.csv")));
        // A studio that has run nothing made no folder of its own.
        next.kill();
        QVERIFY(next.waitForFinished());
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("zarvo-studio-999.alive.x"), QStringLiteral("zarvo-studio-999.alive.x.lock")}));
    }

    void lastDocumentsReopen()
    {
        const QString a = write("s/a.imp", "A");
        const QString b = write("s/b.imp", "B");
        const QString c = write("s/c.inp", "C");
        _window->on_open(a);
        _window->on_open(b);
        _window->on_open(c);
        _window->ui->actionNew->trigger(); // untitled documents are not reopened
        type(current(), QStringLiteral("x"));
        // Index 1 is b.imp, neither the first nor the last opened, so the check on the current
        // document cannot succeed by accident.
        _window->ui->centralWidget->setActiveSubWindow(_window->ui->centralWidget->subWindowList().at(1));
        DialogScript script;
        script.press(QMessageBox::Discard);
        QVERIFY(_window->close());
        // The first window is completely gone before the second is built, so what reopens can come
        // only from what was stored, not from live objects.
        delete _window;
        settle();

        newWindow();
        _window->reopenLastDocuments();
        QCOMPARE(documents().size(), 3);
        QCOMPARE(documents().at(0)->_fileHandler.getFileName(), a);
        QCOMPARE(documents().at(1)->_fileHandler.getFileName(), b);
        QCOMPARE(documents().at(2)->_fileHandler.getFileName(), c);
        QCOMPARE(current(), documents().at(1));

        // Off in the preferences: nothing reopens.
        QVERIFY(_window->close());
        delete _window;
        settle();
        Controllers::SettingsController.reopenDocuments(false);
        newWindow();
        _window->reopenLastDocuments();
        QCOMPARE(documents().size(), 0);
    }
};

// The main function is given the studio's own application class because failuresAreReported()
// casts qApp to it. The moc include has to follow the class, as a Q_OBJECT class defined in a
// source file needs its generated code there.
ZARVO_TEST_MAIN_WITH(Application, TestDocuments)
#include "tst_documents.moc"

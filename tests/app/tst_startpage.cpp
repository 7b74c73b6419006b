/*
 * Drives a real MainWindow to check the start page shown while no document is open, the recent
 * files that both this page and the menu list, and the keys for menus and redo. Each test gets a
 * new window from init(), built after the settings are reset, and cleanup() closes its documents
 * before deleting it. The example folders are made once for the whole run, and files from write()
 * stay in one temporary directory that the tests share. The recent files menu is never popped up:
 * its aboutToShow signal is emitted by hand before the actions are read.
 */
#include "application.h"
#include "csettings.h"
#include "mainwindow.h"
#include "recentfiles.h"
#include "startpage.h"
#include "studiotest.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "ui_workspace.h"
#include "workspace.h"
#include "wsyntaxeditor.h"

#include <QDir>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

// The ways to begin: the start page over an empty document area and File › Recent Files.
class TestStartPage : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    MainWindow* _window = nullptr;

    // The whole folder is deleted before and after the run, so nothing worth keeping may live in
    // it.
    static QString examples() { return TestSupport::treeRoot() + QStringLiteral("/User Guide Examples"); }
    QString write(const QString& name) { return TestSupport::writeFile(_dir.path(), name, "MODEL: y ~ x;\n"); }
    QList<Workspace*> documents() { return StudioTest::documents(*_window); }
    // Reads the value stored under UserRole, not the label shown: a folder name for examples, a
    // full path for recent files.
    static QStringList texts(const QListWidget* list)
    {
        QStringList result;
        for (int i = 0; i < list->count(); ++i)
            result << list->item(i)->data(Qt::UserRole).toString();
        return result;
    }
    // The menu's file entries (those carrying a path), with whether each is enabled.
    QList<QPair<QString, bool>> menuFiles()
    {
        emit _window->recentFilesMenu()->aboutToShow();
        QList<QPair<QString, bool>> result;
        // Commands such as Clear Recent Files carry no path, so they are skipped and an empty
        // result can still mean a menu with entries.
        for (QAction* a : _window->recentFilesMenu()->actions())
            if (!a->data().toString().isEmpty())
                result.append({a->data().toString(), a->isEnabled()});
        return result;
    }
    // Needs an exact text match and gives null when there is none. It does not emit aboutToShow,
    // so the caller does that first.
    QAction* menuEntry(const QString& text)
    {
        for (QAction* a : _window->recentFilesMenu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    void closeAll()
    {
        for (Workspace* doc : documents()) {
            // With the mark cleared, close() finds no unsaved change to deal with.
            doc->_modified = false;
            doc->close();
        }
        // Objects released with deleteLater() would otherwise live on until an event loop runs,
        // and the next count of documents could still include them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void initTestCase()
    {
        // Leftovers of an interrupted run would break the exact comparison of the examples list.
        QDir(examples()).removeRecursively();
        for (const char* name : {"Ex2.1 - Regression", "Ex3.1 - Logit"}) {
            QDir().mkpath(examples() + QLatin1Char('/') + QLatin1String(name));
            TestSupport::writeFile(examples() + QLatin1Char('/') + QLatin1String(name), QStringLiteral("model.imp"),
                                   "MODEL: y ~ x;\n");
        }
    }
    void cleanupTestCase() { QDir(examples()).removeRecursively(); }

    void init()
    {
        TestSupport::resetSettings();
        Controllers::SettingsController.version(QStringLiteral(" 4.0.0")); // no first-start reset
        _window = new MainWindow;
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    void cleanup()
    {
        closeAll();
        delete _window;
        _window = nullptr;
    }

    // Follows the page through the document counts 0, 1, 0, 1, 2, 1: it is visible only at 0.
    void freshStartShowsTheWayAndGoesWithTheFirstDocument()
    {
        StartPage* page = _window->startPage();
        QVERIFY(page->isVisible());
        QCOMPARE(page->geometry(), _window->ui->centralWidget->rect()); // covers the area
        QCOMPARE(texts(page->examples()), (QStringList{"Ex2.1 - Regression", "Ex3.1 - Logit"}));
        QVERIFY(!page->recent()->isVisible()); // nothing yet: a plain line says so

        page->newButton()->click();
        QCOMPARE(documents().size(), 1);
        QVERIFY(!page->isVisible());
        closeAll();
        QTRY_VERIFY(page->isVisible()); // the last document gone, it is back

        // An example from the page opens its files, like the Examples menu.
        QListWidgetItem* example = page->examples()->item(1);
        // Emitting the signal avoids depending on whether the platform activates items by single
        // or double click. Row 1 is "Ex3.1 - Logit", by the order checked above.
        emit page->examples()->itemActivated(example);
        QCOMPARE(documents().size(), 1);
        QCOMPARE(QFileInfo(documents().first()->_fileHandler.getFileName()).fileName(), QStringLiteral("model.imp"));
        QVERIFY(!page->isVisible());

        // A second document and the close of one of two keep the page away.
        _window->ui->actionNew->trigger();
        documents().first()->_modified = false;
        documents().first()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Gives a page that wrongly comes back the chance to do so before its absence is checked.
        QCoreApplication::processEvents();
        QCOMPARE(documents().size(), 1);
        QVERIFY(!page->isVisible());
    }

    void recentFilesInOrderMissingGreyedAndRemovable()
    {
        const QString first = write(QStringLiteral("a/first.imp"));
        const QString second = write(QStringLiteral("b/second.imp"));
        _window->on_open(first);
        _window->on_open(second);
        _window->on_open(first); // again: moves to the top, listed once
        QCOMPARE(_window->recentFiles()->files(), (QStringList{first, second}));
        QCOMPARE(menuFiles(), (QList<QPair<QString, bool>>{{first, true}, {second, true}}));

        // Activating an entry opens (here: brings forward) its document.
        closeAll();
        emit _window->recentFilesMenu()->aboutToShow();
        // Paths come first in the menu, newest on top, so index 1 is the second file. Opening it
        // turns the order into second, first.
        _window->recentFilesMenu()->actions().at(1)->trigger();
        QCOMPARE(documents().size(), 1);
        QCOMPARE(documents().first()->_fileHandler.getFileName(), second);
        closeAll();

        // Opening from the menu made it the newest. Deleted since, it is greyed out, on the
        // page too, and can be removed.
        QVERIFY(QFile::remove(second));
        QCOMPARE(menuFiles(), (QList<QPair<QString, bool>>{{second, false}, {first, true}}));
        QTRY_VERIFY(_window->startPage()->isVisible());
        QListWidget* list = _window->startPage()->recent();
        QCOMPARE(texts(list), (QStringList{second, first}));
        QCOMPARE(list->item(0)->foreground().color(), list->palette().color(QPalette::Disabled, QPalette::Text));
        QVERIFY(list->item(1)->foreground().color() != list->item(0)->foreground().color());
        emit list->itemActivated(list->item(0)); // a missing file does not open
        QCOMPARE(StudioTest::documents(*_window).size(), 0);
        QAction* prune = menuEntry(QStringLiteral("Remove Missing Files"));
        QVERIFY(prune);
        prune->trigger();
        QCOMPARE(_window->recentFiles()->files(), QStringList{first});
        // The page's list follows the removal at once, while the menu is read again only after
        // another aboutToShow.
        QCOMPARE(texts(list), QStringList{first});
        emit _window->recentFilesMenu()->aboutToShow();
        QVERIFY(!menuEntry(QStringLiteral("Remove Missing Files")));

        // Delete on the page's list removes one entry; Clear empties the menu.
        _window->on_open(write(QStringLiteral("b/second.imp")));
        closeAll();
        QCOMPARE(_window->recentFiles()->files(), (QStringList{second, first}));
        list->setCurrentRow(0);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(_window->recentFiles()->files(), QStringList{first});
        emit _window->recentFilesMenu()->aboutToShow();
        menuEntry(QStringLiteral("Clear Recent Files"))->trigger();
        QVERIFY(_window->recentFiles()->files().isEmpty());
        // menuFiles() also emits aboutToShow, so the next line sees the menu as it is after
        // clearing. Clear stays listed but disabled, unlike Remove Missing Files, which
        // disappears.
        QVERIFY(menuFiles().isEmpty());
        QVERIFY(!menuEntry(QStringLiteral("Clear Recent Files"))->isEnabled());
    }

    void keepsTheLastTenAndOutlivesTheWindow()
    {
        QStringList opened;
        for (int i = 0; i < 12; ++i) {
            // Prepending keeps the expected list newest first, f11 down to f0. With a limit of
            // ten, f11 to f2 remain and f1 and f0 drop out.
            opened.prepend(write(QStringLiteral("many/f%1.imp").arg(i)));
            _window->recentFiles()->add(opened.first());
        }
        QCOMPARE(_window->recentFiles()->files(), opened.mid(0, RecentFiles::MaxFiles));
        // The settings are not reset between the two windows, so the new one must find the list
        // the old one left. It goes into _window for cleanup() to delete.
        delete _window;
        _window = new MainWindow;
        QCOMPARE(menuFiles().size(), RecentFiles::MaxFiles);
        QCOMPARE(menuFiles().first().first, opened.first());
    }

    void keysAndMnemonics()
    {
        // Every menu of the bar has its Alt+letter, and no two share one.
        QSet<QChar> letters;
        for (QAction* menu : _window->ui->menuBar->actions()) {
            const QString title = menu->text();
            const qsizetype amp = title.indexOf(QLatin1Char('&'));
            // A marker at the very end has no letter after it. For "&File" amp is 0 and the letter
            // is f, lowered because Alt+letter ignores case.
            QVERIFY2(amp >= 0 && amp + 1 < title.size(), qPrintable(title));
            const QChar letter = title.at(amp + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(title));
            letters.insert(letter);
        }
        QVERIFY(_window->ui->actionRedo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Y)));
        // shortcut() returns the first of the action's shortcuts, so Ctrl+Shift+Z must stay ahead
        // of Ctrl+Y in the list.
        QCOMPARE(_window->ui->actionRedo->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));

        // Ctrl+Y redoes in the editor as a user types it.
        _window->ui->actionNew->trigger();
        Workspace* doc = documents().first();
        WSyntaxEditor* editor = doc->ui->te_SyntaxEditor;
        editor->setPlainText(QString());
        _window->activateWindow();
        QApplication::setActiveWindow(_window);
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("abc"));
        QCOMPARE(editor->toPlainText(), QStringLiteral("abc"));
        // A single undo has to take back all three letters, so typing them must count as one step.
        _window->ui->actionUndo->trigger();
        QCOMPARE(editor->toPlainText(), QString());
        // Sent to the window, not the editor, so that the redo comes from the window's shortcut.
        QTest::keyClick(_window, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(editor->toPlainText(), QStringLiteral("abc"));
    }
};

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included after it.
ZARVO_TEST_MAIN_WITH(Application, TestStartPage)
#include "tst_startpage.moc"

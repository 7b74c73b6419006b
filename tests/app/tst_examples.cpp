/*
 * Drives the studio's main window in process against example folders made on disk, and checks the
 * Examples menu, the documents it opens, the files a run leaves and the About dialog. init() wipes
 * the examples folder and the settings, so a test first makes the folders it needs and only then
 * constructs MainWindow, whose menu is read straight afterwards. Modal dialogs are answered by a
 * DialogScript that has to be filled before the action is triggered. The last test starts this
 * same program again as an ordinary user when it finds itself running as root, with an environment
 * variable telling the child to skip the preparation and go straight to the shared check.
 */
#include "application.h"
#include "csettings.h"
#include "dialogscript.h"
#include "mainwindow.h"
#include "msettings.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "ui_vabout.h"
#include "ui_workspace.h"
#include "updater.h"
#include "vabout.h"
#include "workspace.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

// The Examples menu built from the folders beside the application tree, and About (Help is
// tested with the syntax reference).
class TestExamples : public QObject
{
    Q_OBJECT

    static QString examples() { return TestSupport::treeRoot() + QStringLiteral("/User Guide Examples"); }

    // Gives every listed file the same one-line model; an empty list makes just the folder. A
    // failing QVERIFY returns from this helper alone, so the calling test carries on with its next
    // statement.
    static void makeExample(const QString& name, const QStringList& files)
    {
        QDir().mkpath(examples() + QLatin1Char('/') + name);
        for (const QString& f : files) {
            QFile file(examples() + QLatin1Char('/') + name + QLatin1Char('/') + f);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("MODEL: y ~ x;\n");
        }
    }

    // Keeps the menu's own order, so comparing the list checks order as well as content. The menu
    // must not be null.
    static QStringList texts(const QMenu* menu)
    {
        QStringList list;
        for (QAction* a : menu->actions())
            list << a->text();
        return list;
    }

    // Passes over an action that has no menu of its own even when its text matches, and returns
    // null when no submenu has exactly this title.
    static QMenu* submenu(MainWindow& w, const QString& title)
    {
        for (QAction* a : w.ui->menuExamples->actions())
            if (a->menu() && a->text() == title)
                return a->menu();
        return nullptr;
    }

    static int documentCount(MainWindow& w)
    {
        return int(w.ui->centralWidget->subWindowList().size());
    }

    // Set in the copy of this test that runs as an unprivileged user.
    static bool asUser() { return qEnvironmentVariableIsSet("ZARVO_EXAMPLE_AS_USER"); }

    // As the user sees it: the example opens from a copy in the home folder, runs, and its
    // output is written there; the installed folder, which the user cannot write, is untouched.
    void openAndRunTheInstalledExample()
    {
        const QString installed = examples() + QStringLiteral("/Ex4.1 - One");
        // Tries to create a file instead of reading permission bits, since root can write whatever
        // the bits say.
        QTemporaryFile probe(installed + QStringLiteral("/probe-XXXXXX"));
        QVERIFY2(!probe.open(), "the installed example must not be writable for this test");
        // init() leaves the settings alone in the child process, so the tool to run is chosen here
        // for both ways into this check.
        Controllers::SettingsController.commandLineToolName(Controllers::SettingsController.commandLineToolDefault());
        const QString copy = QDir::homePath() + QStringLiteral("/Zarvo Examples/Ex4.1 - One");
        // Round 1 opens the example for the first time and saves an edit; round 2 starts with a
        // new window and must find that edit. The window is destroyed between rounds, so the text
        // can only come from disk.
        for (int round = 1; round <= 2; ++round) {
            MainWindow w;
            submenu(w, QStringLiteral("Regression Models"))->actions().at(0)->trigger();
            QCOMPARE(documentCount(w), 1);
            Workspace* doc = w.currentDocument();
            QCOMPARE(doc->_fileHandler.getFileName(), copy + QStringLiteral("/A.imp"));
            QVERIFY2(w.statusBar()->currentMessage().contains(copy), qPrintable(w.statusBar()->currentMessage()));
            if (round == 2) {
                // Later opens use the copy, with what the user changed in it.
                QVERIFY(doc->ui->te_SyntaxEditor->toPlainText().contains(QStringLiteral("second round")));
            }
            // The spy is connected before the start, so even a run that ends at once is counted.
            QSignalSpy finished(&doc->_processHandler, &ProcessHandling::did_finish);
            w.on_actionStart_triggered();
            QVERIFY(finished.wait(20000));
            // Lets events queued around the finish be handled before the output file is read.
            QCoreApplication::processEvents();
            QFile out(copy + QStringLiteral("/A.zarvo-out"));
            QVERIFY(out.open(QIODevice::ReadOnly));
            QVERIFY(out.readAll().contains("hello from the example"));
            QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/A.zarvo-out")));
            // The new text keeps the output line, so round 2 can look for the same output, and
            // adds the marker that round 2 searches for in the editor.
            doc->ui->te_SyntaxEditor->setPlainText(QStringLiteral("#%output hello from the example\n# second round\n"));
            QVERIFY(doc->on_save(false));
            doc->close();
            // Deferred deletions normally wait for the event loop. Sending them here gets rid of
            // closed windows while the main window still exists.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

private slots:
    // Qt Test calls this before each test function. Removing the whole folder also gives
    // missingFolder() its starting state.
    void init()
    {
        if (asUser())
            return; // the tree was made by the privileged part of the test
        QDir(examples()).removeRecursively();
        TestSupport::resetSettings();
        Controllers::SettingsController.version(QStringLiteral(" 4.0.0"));
    }

    void missingFolder()
    {
        MainWindow w;
        QCOMPARE(texts(w.ui->menuExamples), (QStringList{"No Examples", "Install Examples"}));
        QVERIFY(!w.ui->menuExamples->actions().at(0)->isEnabled());
        // "Install Examples" registers the package manager run and ends the event loop.
        QAction* install = w.ui->menuExamples->actions().at(1);
        // It says first that the studio will quit.
        DialogScript script;
        // Two answers are queued, one for each trigger below: the direct one and the one fired
        // inside exec().
        script.press(QStringLiteral("Quit and Install"));
        script.press(QStringLiteral("Quit and Install"));
        install->trigger(); // no event loop runs here, so only the registration is seen
        QCOMPARE(script.seen.size(), 1);
        QVERIFY(w._updater->willRunOnExit());
        // Withdraws the registration just checked before the action is chosen a second time.
        w._updater->cancelExitRun();
        // Chosen while the loop runs, it ends the loop with exit code 0.
        QTimer::singleShot(0, install, &QAction::trigger);
        // A watchdog: if the action fails to end the loop, this ends it after five seconds with
        // 99, so the comparison fails instead of hanging.
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

    // The folders are made out of order on purpose. The expected One, Two, Ten is the order of the
    // numbers 1, 2, 10; sorting the names as plain text would put Ex4.10 before Ex4.2.
    void menuLayoutAndOrder()
    {
        makeExample(QStringLiteral("Ex4.10 - Ten"), {"a.imp"});
        makeExample(QStringLiteral("Ex4.2 - Two"), {"a.imp"});
        makeExample(QStringLiteral("Ex4.1 - One"), {"a.imp"});
        // Without a hyphen the entry reads "x6.1 Nohyphen": a search for the hyphen gives -1, and
        // taking the text from -1 + 2 = 1 drops just the first letter.
        makeExample(QStringLiteral("Ex6.1 Nohyphen"), {"a.imp"});
        // This prefix belongs to no submenu. The lists compared below are exact, so they also show
        // that the folder gets no entry.
        makeExample(QStringLiteral("Ex9.1 - Unknown prefix"), {"a.imp"});
        makeExample(QStringLiteral("Convergence"), {"c.imp"});
        MainWindow w;
        QCOMPARE(texts(w.ui->menuExamples),
                 (QStringList{"Convergence Diagnostics", "Regression Models", "Path Analysis and Latent Variable Models",
                              "Multilevel Models", "Missing Not at Random Processes", "Simulating Data"}));
        QMenu* regression = submenu(w, QStringLiteral("Regression Models"));
        QVERIFY(regression);
        QCOMPARE(texts(regression), (QStringList{"One", "Two", "Ten"}));
        // The entry shows the short title but carries the full folder name as its data.
        QCOMPARE(regression->actions().at(2)->data().toString(), QStringLiteral("Ex4.10 - Ten"));
        QCOMPARE(texts(submenu(w, QStringLiteral("Multilevel Models"))), QStringList{"x6.1 Nohyphen"});
        // These submenus exist even though no folder was made for them.
        for (const QString& title : {QStringLiteral("Path Analysis and Latent Variable Models"),
                                     QStringLiteral("Missing Not at Random Processes"), QStringLiteral("Simulating Data")})
            QVERIFY(texts(submenu(w, title)).isEmpty());
        QCOMPARE(w.ui->menuExamples->actions().at(0)->data().toString(), QStringLiteral("Convergence"));
    }

    void shippedExamplesFillTheirSubmenus()
    {
        // The examples the build installs: every "ExN.M - Title" folder is an entry of its
        // submenu, and the simulation examples open their syntax files.
        const QDir source(QStringLiteral(ZARVO_EXAMPLES_DIR));
        const QMap<QString, QString> submenus{{"Ex4", "Regression Models"},
                                              {"Ex5", "Path Analysis and Latent Variable Models"},
                                              {"Ex6", "Multilevel Models"},
                                              {"Ex7", "Missing Not at Random Processes"},
                                              {"Ex8", "Simulating Data"}};
        QStringList simulating;
        for (const QString& folder : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QDir().mkpath(examples() + QLatin1Char('/') + folder);
            for (const QString& file : QDir(source.filePath(folder)).entryList(QDir::Files))
                QVERIFY(QFile::copy(source.filePath(folder + QLatin1Char('/') + file),
                                    examples() + QLatin1Char('/') + folder + QLatin1Char('/') + file));
            // For "Ex8.1 - Title" the first hyphen is at 6, so the title starts at 8. Later
            // hyphens stay part of the title.
            if (folder.startsWith(QLatin1String("Ex8.")))
                simulating << folder.mid(folder.indexOf(QLatin1Char('-')) + 2);
        }
        // Guards against a source folder with too few simulation examples, where the comparisons
        // below would prove little.
        QVERIFY(simulating.size() >= 2);
        MainWindow w;
        for (const QString& folder : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // "Ex4.1 - One" gives "Ex4". A name without a dot gives the whole name, which is not
            // in the map, and is skipped.
            const QString prefix = folder.section(QLatin1Char('.'), 0, 0);
            if (!submenus.contains(prefix))
                continue;
            QMenu* menu = submenu(w, submenus[prefix]);
            QVERIFY(menu);
            QVERIFY2(texts(menu).contains(folder.mid(folder.indexOf(QLatin1Char('-')) + 2)), qPrintable(folder));
        }
        QMenu* menu = submenu(w, QStringLiteral("Simulating Data"));
        // The expected titles are in entryList()'s name order, while the menu sorts by number. The
        // two agree as long as the numbers after the dot have equally many digits.
        QCOMPARE(texts(menu), simulating);
        // The count must grow by exactly one per entry, so each simulation folder has to yield a
        // single document.
        for (int k = 0; k < simulating.size(); ++k) {
            menu->actions().at(k)->trigger();
            QCOMPARE(documentCount(w), k + 1);
        }
    }

    void openingAnExample()
    {
        // Two syntax files and one data file: the expected count of 2 shows that data.dat is not
        // opened, and A.imp must come first although b.imp was written first.
        makeExample(QStringLiteral("Ex4.1 - One"), {"b.imp", "A.imp", "data.dat"});
        MainWindow w;
        QAction* one = submenu(w, QStringLiteral("Regression Models"))->actions().at(0);
        one->trigger();
        QCOMPARE(documentCount(w), 2);
        const auto subs = w.ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
        QCOMPARE(QFileInfo(qobject_cast<Workspace*>(subs.at(0)->widget())->_fileHandler.getFileName()).fileName(),
                 QStringLiteral("A.imp"));
        // Choosing it again activates the open documents instead of opening them again.
        one->trigger();
        QCOMPARE(documentCount(w), 2);

        // A folder that went away since the menu was built.
        QDir(examples() + QStringLiteral("/Ex4.1 - One")).removeRecursively();
        DialogScript script;
        script.press(QMessageBox::Ok);
        one->trigger();
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.seen.at(0).text,
                 QStringLiteral("Cannot find selected example.\n\n Check that they have been downloaded in the updater."));
        // The failed attempt leaves the documents opened earlier in place.
        QCOMPARE(documentCount(w), 2);
    }

    void aboutShowsVersionAndText()
    {
        MainWindow w;
        VAbout about(&w);
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        QCOMPARE(about.ui->lbl_Version->text(), QCoreApplication::applicationVersion());
        QVERIFY(about.ui->lbl_About->text().contains(QStringLiteral("Zarvo Studio")));
        QCOMPARE(about.ui->lbl_About->font().pointSize(), 12);
        QCOMPARE(about.size(), QSize(600, 375));
        // The text wraps inside the fixed window instead of being cut at its edges.
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QLabel* text = about.ui->lbl_About;
        QVERIFY(text->wordWrap());
        QVERIFY(text->geometry().right() < about.width());
        // Compares the height the wrapped text needs at the label's real width with the height it
        // got. The window has to be shown first, so that the layout has settled these sizes.
        QVERIFY(text->heightForWidth(text->width()) <= text->height());
        about.hide();

        // Shown modally with the document area and toolbar disabled meanwhile.
        DialogScript script;
        // Starts as true, so the check also fails when the dialog never appears and the callback
        // never runs.
        bool areaEnabled = true;
        script.answerDialog([&](QDialog&) {
            // True if either widget is still enabled, so the check after the dialog demands that
            // both were disabled.
            areaEnabled = w.ui->centralWidget->isEnabled() || w.ui->mainToolBar->isEnabled();
            return int(QDialog::Accepted);
        });
        w.ui->actionAbout->trigger();
        QVERIFY(!areaEnabled);
        QVERIFY(w.ui->centralWidget->isEnabled());
        QVERIFY(w.ui->mainToolBar->isEnabled());
    }

    // Runs in up to two processes. The child takes the first branch and uses the tree that its
    // parent, running as root, has prepared.
    void exampleFromATreeTheUserCannotWrite()
    {
        if (asUser()) {
            openAndRunTheInstalledExample();
            return;
        }
        // Makes the folder alone, because A.imp needs content that the run can turn into known
        // output.
        makeExample(QStringLiteral("Ex4.1 - One"), {});
        QFile example(examples() + QStringLiteral("/Ex4.1 - One/A.imp"));
        QVERIFY(example.open(QIODevice::WriteOnly));
        example.write("#%print hello\n#%output hello from the example\n");
        // Closing flushes the text to disk before the studio reads it.
        example.close();
        const QString installed = examples() + QStringLiteral("/Ex4.1 - One");
        if (::geteuid() != 0) {
            // Read and execute without write: the folder can still be entered and listed, but no
            // file can be created in it.
            QVERIFY(QFile::setPermissions(installed, QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                                         | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                         | QFileDevice::ReadOther | QFileDevice::ExeOther));
            openAndRunTheInstalledExample();
            // Restores write access so the folder can be removed later. A failed check inside the
            // helper returns only from the helper, so this line is still reached.
            QFile::setPermissions(installed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            return;
        }
        // Root writes anywhere: the studio runs as an ordinary user, with a home of its own,
        // against the installed tree it can read but not write.
        QTemporaryDir home(QStringLiteral("/tmp/zarvo-user-home-XXXXXX"));
        QVERIFY(home.isValid());
        // The empty suffix stands for the home folder itself. Root created these folders, so their
        // ownership has to change before the child can use them. The data and cache folders named
        // below are not made here.
        for (const QString& sub : {QString(), QStringLiteral("/config"), QStringLiteral("/runtime")}) {
            QDir().mkpath(home.path() + sub);
            QVERIFY(::chown(QFile::encodeName(home.path() + sub).constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(QFile::encodeName(home.path() + sub).constData(), 0700) == 0);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        // Sends the child into the asUser() branch; without it the child would try to prepare the
        // tree itself.
        env.insert(QStringLiteral("ZARVO_EXAMPLE_AS_USER"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setWorkingDirectory(home.path());
        // Changes user and group, drops the supplementary groups, then runs this same executable
        // with one test function named, so no other test runs in the child.
        child.start(QStringLiteral("setpriv"),
                    {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"),
                     QCoreApplication::applicationFilePath(), QStringLiteral("exampleFromATreeTheUserCannotWrite")});
        // Leaves ample room for the child's two rounds, each of which may wait 20 seconds for its
        // run.
        QVERIFY(child.waitForFinished(120000));
        const QByteArray said = child.readAll();
        // An exit code means something only after a normal exit, so both are checked. The child's
        // merged output becomes the failure message.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
        // A skipped test would also exit with 0, so the pass line itself is required.
        QVERIFY2(said.contains("PASS   : TestExamples::exampleFromATreeTheUserCannotWrite"), said.constData());
        // Seen from outside: the output is in the user's copy, not in the installed tree.
        QVERIFY(QFileInfo::exists(home.path() + QStringLiteral("/Zarvo Examples/Ex4.1 - One/A.zarvo-out")));
        QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/A.zarvo-out")));
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestExamples)
#include "tst_examples.moc"

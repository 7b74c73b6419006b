// The plot window on small SVG files: stepping, the page field, saving through the dialog
// seam, and its independence from the folder it was opened on.
#include "graphviewer.h"
#include "plotfixtures.h"
#include "saveallwait.h"
#include "svgrender.h"

#include "csettings.h"
#include "dialogscript.h"
#include "testsupport.h"

#include <QDir>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QLineEdit>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PlotFixtures;

// Drives a GraphViewer the way a user does, by clicking and typing into child widgets found by
// object name, and checks the title, the scene and the files that result. For every test function
// and data row, init() gives fresh settings and a fresh folder of twelve plots, and cleanup()
// empties the shared save folder. Plot settings are stored before the viewer is constructed.
// Answers are queued in a DialogScript before the click that opens a dialog, and the script is
// then asked what it saw. The write-failure cases also change permissions, mounts and process
// limits, and undo them within the test.
class TestGraphViewer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _plots;
    // Lives as long as the test object, so whatever a test saves here stays until cleanup()
    // removes it.
    QTemporaryDir _saveFolder;

    // The object names tie these tests to the window: findChild() returns null for a name that
    // does not exist, and the callers dereference the result at once.
    static QPushButton* button(GraphViewer& v, const char* name) { return v.findChild<QPushButton*>(name); }
    static QLineEdit* page(GraphViewer& v) { return v.findChild<QLineEdit*>("le_page"); }
    static QGraphicsView* view(GraphViewer& v) { return v.findChild<QGraphicsView*>("graphicsView"); }
    static void setPlotSetting(const QString& key, const QVariant& value)
    {
        // The settings are read and stored as one whole map, so the current map is changed and
        // written back; storing a map with just this key would drop the others.
        QVariantMap map = Controllers::SettingsController.plotSettings();
        map[key] = value;
        Controllers::SettingsController.plotSettings(map);
    }

    // Runs one test function of this executable as the unprivileged user "nobody", with a
    // home and settings store of its own.
    static void runAsUser(const QString& function)
    {
        // Declared before the child process so that it is removed last. The child's own temporary
        // folders end up in here too, through TMPDIR below.
        QTemporaryDir home(QStringLiteral("/tmp/zarvo-user-home-XXXXXX"));
        QVERIFY(home.isValid());
        // The empty entry is the home folder itself, which has to exist and change owner along
        // with its two subfolders.
        for (const QString& sub : {QString(), QStringLiteral("/config"), QStringLiteral("/runtime")}) {
            QDir().mkpath(home.path() + sub);
            // The owner has to be the user setpriv switches to below; with mode 0700 any other
            // owner would shut the child out of its own home.
            QCOMPARE(::chown(QFile::encodeName(home.path() + sub).constData(), 65534, 65534), 0);
            QCOMPARE(::chmod(QFile::encodeName(home.path() + sub).constData(), 0700), 0);
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("TMPDIR"), home.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The folder the parent was started in may not be accessible to the other user, so the
        // child starts in one it owns.
        child.setWorkingDirectory(home.path());
        // The executable runs itself again with one argument, a QTest selector of the form
        // "function" or "function:data tag". Clearing the groups matters because the supplementary
        // groups of the superuser could otherwise still grant access.
        child.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                                QStringLiteral("--clear-groups"),
                                                QCoreApplication::applicationFilePath(), function});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray said = child.readAll();
        // QTest's exit code counts the failed tests, so 0 means none failed. The merged output
        // becomes the failure message, which shows the child's reason in the parent's log.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, said.constData());
        // An exit code of 0 would also come from a skipped test, so the PASS line is required as
        // well. The section() call cuts off the data tag: "exportFailuresAreReported:size limit,
        // all plots" becomes "exportFailuresAreReported".
        QVERIFY2(said.contains("PASS   : TestGraphViewer::" + function.section(':', 0, 0).toLatin1()), said.constData());
    }

private slots:
    void init()
    {
        TestSupport::resetSettings();
        // Has to follow the reset, which would otherwise undo it. The save dialogs are expected to
        // propose this folder.
        Controllers::SettingsController.lastSaveFolder(_saveFolder.path());
        _plots = std::make_unique<QTemporaryDir>();
        QVERIFY(writePlotSet(_plots->path(), 12));
    }
    void cleanup()
    {
        for (const QString& f : QDir(_saveFolder.path()).entryList(QDir::Files))
            QFile::remove(_saveFolder.filePath(f));
        // Used by exportFailuresAreReported(). Its scope guards have run by now, so the folder is
        // writable again and no longer a mount point.
        QDir(_saveFolder.filePath("exports")).removeRecursively();
    }

    void opensOnTheGivenPlot()
    {
        QWidget document;
        setPlotSetting("width", 700);
        setPlotSetting("height", 350);
        // The index counts from 0 and the title from 1, so index 4 is "Parameter 5 of 12".
        GraphViewer v(&document, _plots->path(), 4);
        QCOMPARE(v.objectName(), QString("GraphViewer"));
        QCOMPARE(v.windowTitle(), QString("Parameter 5 of 12"));
        QCOMPARE(v.windowType(), Qt::Dialog);
        QCOMPARE(v.parentWidget(), &document);
        QVERIFY(button(v, "pb_left")->isEnabled());
        QVERIFY(button(v, "pb_right")->isEnabled());
        QCOMPARE(button(v, "pb_left")->shortcut(), QKeySequence("Ctrl+Left"));
        QCOMPARE(button(v, "pb_right")->shortcut(), QKeySequence("Ctrl+Right"));
        QCOMPARE(page(v)->placeholderText(), QString("Go to parameter..."));
        // The view has to show the renderer's own scene object, not one that merely looks the
        // same.
        QCOMPARE(view(v)->scene(), v.svgRender()->current());
        QCOMPARE(v.svgRender()->position(), 4);
        QVERIFY(v.svgRender()->folder() != _plots->path()); // its own copies
        QCOMPARE(v._width, 700);
        QCOMPARE(v._height, 350);
        // Sized to the plot: 300 x 200 plus the button row and a margin.
        QCOMPARE(v.width(), 310);
        // 200 for the plot and 10 for the margin leave the button row more than 0 and less than 70
        // pixels, whatever the style makes of it.
        QVERIFY(v.height() > 210 && v.height() < 280);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
    }

    void arrowsAndPageField()
    {
        GraphViewer v(nullptr, _plots->path(), 0);
        v.show();
        QVERIFY(!button(v, "pb_left")->isEnabled());
        QVERIFY(button(v, "pb_right")->isEnabled());
        button(v, "pb_right")->click();
        QCOMPARE(v.windowTitle(), QString("Parameter 2 of 12"));
        QVERIFY(button(v, "pb_left")->isEnabled());

        // No Return key is sent: the change of text alone makes the window jump. "7" leads to
        // position 6.
        page(v)->setText("7");
        QCOMPARE(v.windowTitle(), QString("Parameter 7 of 12"));
        QCOMPARE(v.svgRender()->position(), 6);
        QCOMPARE(page(v)->text(), QString("7")); // stays in the field
        QCOMPARE(view(v)->scene(), v.svgRender()->current());

        // 0 and 13 lie just outside the valid range of 1 to 12. Rejected text has to leave the
        // plot where it is.
        for (const char* ignored : {"0", "13", "-2", "x", ""}) {
            page(v)->setText(ignored);
            QCOMPARE(v.windowTitle(), QString("Parameter 7 of 12"));
        }
        page(v)->setText("12");
        QVERIFY(!button(v, "pb_right")->isEnabled());
        QVERIFY(button(v, "pb_left")->isEnabled());

        button(v, "pb_left")->click();
        QCOMPARE(v.windowTitle(), QString("Parameter 11 of 12"));
        QVERIFY(page(v)->text().isEmpty()); // an arrow clears the field
        QVERIFY(button(v, "pb_right")->isEnabled());
    }

    void aSmallWindowShowsTheWholePlot()
    {
        QTemporaryDir dir;
        QVERIFY(writePlotSet(dir.path(), 2, 900, 400));
        GraphViewer v(nullptr, dir.path(), 0);
        // A width of 521 for a plot 900 wide allows a scale of at most 521/900, about 0.58, which
        // is why the scale is checked against 0.6 below.
        v.resize(521, 300);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QGraphicsView* gv = view(v);
        // Title and axes stay in sight: the plot is scaled into the view, no scroll bars.
        QTRY_VERIFY(gv->viewport()->rect().contains(gv->mapFromScene(gv->sceneRect()).boundingRect()));
        QVERIFY(gv->transform().m11() < 0.6);
        QCOMPARE(gv->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Growing the window lets the plot grow with it.
        const qreal small = gv->transform().m11();
        // Going from about 0.58 just to the plot's natural size is already a factor of 1.7, so the
        // 1.5 below leaves room for margins.
        v.resize(1200, 700);
        QTRY_VERIFY(gv->transform().m11() > small * 1.5);
        QVERIFY(gv->viewport()->rect().contains(gv->mapFromScene(gv->sceneRect()).boundingRect()));
        // Stepping to the next plot keeps it fitted.
        v.on_right();
        QVERIFY(gv->viewport()->rect().contains(gv->mapFromScene(gv->sceneRect()).boundingRect()));
    }

    void keepsWorkingWhenItsFolderIsGone()
    {
        GraphViewer v(nullptr, _plots->path(), 2);
        v.show();
        // Deletes the folder on disk while the window is open. The plot stepped to next has not
        // been shown yet, so it can only come from the viewer's own copies.
        _plots.reset();
        button(v, "pb_right")->click();
        QCOMPARE(v.windowTitle(), QString("Parameter 4 of 12"));
        // The title alone could change without a plot; items with a width show that one was really
        // loaded.
        QVERIFY(v.svgRender()->current()->itemsBoundingRect().width() > 0);
        DialogScript script;
        script.chooseFile(_saveFolder.filePath("kept.svg"));
        button(v, "pb_save")->click();
        QVERIFY(readAll(_saveFolder.filePath("kept.svg")).contains(">plot4</text>"));
    }

    void saveCurrentPlot_data()
    {
        QTest::addColumn<int>("dType");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QByteArray>("written"); // what the file turns out to be, empty: no file
        QTest::addColumn<QString>("savedAs");    // where it is written, when not the name chosen
        // The dType setting picks the suffix of the proposed name and the pattern listed first in
        // the filter: 0 is pdf, 1 png, 2 jpg and 3 svg. The proposal starts with "plot3" because
        // the test opens the viewer at index 2.
        QTest::newRow("pdf") << 0 << "plot3.pdf" << "Images ( *.pdf *.png *.jpg *.svg)" << "a.pdf" << QByteArray("pdf")
                             << "";
        QTest::newRow("png") << 1 << "plot3.png" << "Images ( *.png *.pdf *.jpg *.svg)" << "a.png" << QByteArray("png")
                             << "";
        // The expected value is "jpeg" although the file ends in .jpg, because it is compared with
        // the format name QImageReader reports.
        QTest::newRow("jpg") << 2 << "plot3.jpg" << "Images ( *.jpg *.pdf *.png *.svg)" << "a.jpg"
                             << QByteArray("jpeg") << "";
        QTest::newRow("svg") << 3 << "plot3.svg" << "Images ( *.svg *.pdf *.png *.jpg)" << "a.svg" << QByteArray("svg")
                             << "";
        QTest::newRow("other type than proposed") << 3 << "plot3.svg" << "Images ( *.svg *.pdf *.png *.jpg)" << "a.png"
                                                  << QByteArray("png") << "";
        // The suffix in any letter case: ".PDF" is a PDF (no image writer knows that format).
        QTest::newRow("upper-case PDF") << 0 << "plot3.pdf" << "Images ( *.pdf *.png *.jpg *.svg)" << "a.PDF"
                                        << QByteArray("pdf") << "";
        // A name without a suffix, or with one that names no format, gets the proposed type's.
        QTest::newRow("no suffix") << 1 << "plot3.png" << "Images ( *.png *.pdf *.jpg *.svg)" << "a"
                                   << QByteArray("png") << "a.png";
        QTest::newRow("no format's suffix") << 0 << "plot3.pdf" << "Images ( *.pdf *.png *.jpg *.svg)" << "run.v2"
                                            << QByteArray("pdf") << "run.v2.pdf";
        QTest::newRow("cancelled") << 1 << "plot3.png" << "Images ( *.png *.pdf *.jpg *.svg)" << "" << QByteArray()
                                   << "";
    }
    void saveCurrentPlot()
    {
        QFETCH(int, dType);
        QFETCH(QString, proposed);
        QFETCH(QString, filter);
        QFETCH(QString, chosen);
        QFETCH(QByteArray, written);
        QFETCH(QString, savedAs);
        setPlotSetting("dType", dType);
        GraphViewer v(nullptr, _plots->path(), 2);
        // Differs from the plot's own 300 x 200, so the image size checked below can only come
        // from these two fields.
        v._width = 320;
        v._height = 240;
        DialogScript script;
        script.chooseFile(chosen.isEmpty() ? QString() : _saveFolder.filePath(chosen));
        button(v, "pb_save")->click();

        // Exactly one dialog: neither a question nor an error message may follow the save dialog
        // in these rows.
        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.last().kind, QString("save"));
        QCOMPARE(script.last().title, QString("Save Plot"));
        QCOMPARE(script.last().dir, _saveFolder.path() + "/" + proposed);
        QCOMPARE(script.last().filter, filter);
        QCOMPARE(script.last().parent.data(), &v);

        const QString path = _saveFolder.filePath(savedAs.isEmpty() ? chosen : savedAs);
        if (written.isEmpty()) {
            // With no name chosen, path is the save folder itself, which does exist, so the
            // existence check must not be reached then.
            QVERIFY(chosen.isEmpty() || !QFileInfo::exists(path));
            return;
        }
        if (written == "pdf") {
            QCOMPARE(readAll(path).left(5), QByteArray("%PDF-"));
        } else if (written == "svg") {
            // Saving as SVG has to reproduce the plot's file byte for byte, not render it again.
            QCOMPARE(readAll(path), readAll(_plots->filePath("plot3.svg")));
        } else {
            QImageReader reader(path);
            QCOMPARE(reader.format(), written);
            QCOMPARE(reader.size(), QSize(320, 240)); // the window's image size
        }
        // Only that file, and nothing half-written beside it.
        QCOMPARE(QDir(_saveFolder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
        QCOMPARE(Controllers::SettingsController.lastSaveFolder(), _saveFolder.path()); // unchanged
    }

    void saveAllPlots()
    {
        GraphViewer v(nullptr, _plots->path(), 0);
        v.show();
        DialogScript script;
        script.chooseFile(_saveFolder.filePath("every.pdf"));
        QStringList shown;
        connect(v.svgRender(), &SvgRender::on_imageSave, this, [&] {
            // The progress window is up while the pages are written.
            if (auto* wait = v.findChild<SaveAllWait*>())
                shown << (wait->isVisible() ? "visible" : "hidden");
        });
        // The whole export runs inside this click: the checks below follow without an event loop
        // in between, so the progress window must already be destroyed, not just scheduled for
        // deletion.
        button(v, "pb_saveAll_plot")->click();
        QCOMPARE(script.last().title, QString("Save Plot"));
        QCOMPARE(script.last().dir, _saveFolder.path() + "/plots.pdf");
        QCOMPARE(script.last().filter, QString("Images ( *.pdf)"));
        // One signal for each of the twelve plots, with the progress window visible at every one
        // of them.
        QCOMPARE(shown, QStringList(12, "visible"));
        QVERIFY(!v.findChild<SaveAllWait*>()); // gone again
        QVERIFY(v.isEnabled());
        QVERIFY(readAll(_saveFolder.filePath("every.pdf")).startsWith("%PDF-"));
    }

    // All plots into a name without ".pdf": the suffix is added; a file of that name was
    // not confirmed by the save dialog, so replacing it is asked first.
    void saveAllAddsThePdfSuffix()
    {
        GraphViewer v(nullptr, _plots->path(), 0);
        const QString earlier = _saveFolder.filePath("every.pdf");
        QVERIFY(writeText(earlier, "an earlier export"));
        DialogScript script;
        // Answers are used up in the order they are queued: first the file name, then the button
        // for the question about replacing "every.pdf".
        script.chooseFile(_saveFolder.filePath("every"));
        script.press(QMessageBox::Cancel);
        button(v, "pb_saveAll_plot")->click();
        QCOMPARE(script.last().kind, QString("message"));
        QCOMPARE(script.last().title, QString("Warning!"));
        QVERIFY2(script.last().text.contains(earlier), qPrintable(script.last().text));
        QCOMPARE(readAll(earlier), QByteArray("an earlier export"));

        script.chooseFile(_saveFolder.filePath("every"));
        script.press(QMessageBox::Yes);
        button(v, "pb_saveAll_plot")->click();
        // Nothing left in the queue shows that the question was asked again the second time,
        // rather than the earlier Cancel or the existing file being passed over.
        QCOMPARE(script.pending(), 0);
        QCOMPARE(TestSupport::pdfPages(earlier), 12);
        QVERIFY(!QFileInfo::exists(_saveFolder.filePath("every")));
    }

    // An export that cannot be written says so, with the file and the reason, and leaves an
    // earlier file of that name as it was: a folder the user may not write, a full disk.
    void exportFailuresAreReported_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("reason");
        for (const bool all : {false, true}) {
            const QString what = all ? QStringLiteral(", all plots") : QStringLiteral(", current plot");
            QTest::newRow(qPrintable("read-only folder" + what)) << "read-only" << all << "Permission denied";
            // Writes past a size limit fail as on a full disk (Qt gives no reason for them).
            QTest::newRow(qPrintable("size limit" + what)) << "size limit" << all << "";
            QTest::newRow(qPrintable("full file system" + what)) << "full" << all << "No space left on device";
        }
    }
    void exportFailuresAreReported()
    {
        QFETCH(QString, how);
        QFETCH(bool, all);
        QFETCH(QString, reason);
        if (how == "read-only" && ::geteuid() == 0) {
            // Permission bits do not stop the superuser: the same case as an ordinary user.
            runAsUser(QStringLiteral("exportFailuresAreReported:") + QString::fromLatin1(QTest::currentDataTag()));
            return;
        }
        // A folder of its own can be locked or mounted over without affecting the rest of the save
        // folder.
        const QString folder = _saveFolder.filePath("exports");
        QVERIFY(QDir().mkpath(folder));
        // Set up before mounting so that every way out of the test, including a failed check,
        // releases the mount. Guards run in reverse order of declaration, so the viewer is
        // destroyed and the permissions are restored before this one runs.
        auto unmount = qScopeGuard([&] {
            if (how == "full")
                ::umount(QFile::encodeName(folder).constData());
        });
        if (how == "full") {
            if (::geteuid() != 0)
                QSKIP("only the superuser mounts a small file system");
            // A mount hides what the folder held before, so the earlier export is written only
            // afterwards and lies on the small file system itself.
            QCOMPARE(::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k"), 0);
        }
        const QString target = folder + (all ? "/all.pdf" : "/plot.pdf");
        QVERIFY(writeText(target, "an earlier export"));
        QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        if (how == "full") {
            // Fill the file system up.
            QFile filler(folder + "/filler");
            // Unbuffered, so that write() itself reports the full disk instead of accepting the
            // data into a buffer.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            // Ends at the first write that is short or fails. With 64 KiB in blocks of 4 KiB that
            // takes at most sixteen full writes.
            while (filler.write(block) == block.size()) {
            }
            // Listed again because the filler is now part of the folder and would otherwise count
            // as a leftover file.
            before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        }
        auto unlock = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });
        // Comes after the earlier export is written: mode 0555 stops files from being created,
        // renamed or removed in the folder, which would include that one.
        if (how == "read-only")
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

        GraphViewer v(nullptr, _plots->path(), 2);
        DialogScript script;
        script.chooseFile(target);
        script.press(QMessageBox::Ok);
        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        // Keeps the limits as they were, for restoring them. Only the soft limit is lowered below,
        // because an ordinary process may raise that again up to its hard limit.
        const struct rlimit unlimited = limit;
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error the export can report, so this has to come before the limit is
        // lowered.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        if (how == "size limit") {
            limit.rlim_cur = 1024;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        // The limit applies to every file this process writes, possibly the test log too, so it is
        // in force for the click alone and lifted before any result is checked.
        button(v, all ? "pb_saveAll_plot" : "pb_save")->click();
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        std::signal(SIGXFSZ, handler);

        // Both answers were used, so the message box really appeared after the save dialog.
        QCOMPARE(script.pending(), 0);
        QCOMPARE(script.last().kind, QString("message"));
        QCOMPARE(script.last().title, QString("Error!"));
        QCOMPARE(script.last().parent.data(), &v);
        QVERIFY2(script.last().text.contains(target) && script.last().text.contains(reason),
                 qPrintable(script.last().text));
        QCOMPARE(readAll(target), QByteArray("an earlier export"));
        // No temporary file is left behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
        QVERIFY(!v.findChild<SaveAllWait*>());
        QVERIFY(v.isEnabled());
    }

    void emptyFolderAsksForNothing()
    {
        QTemporaryDir none;
        GraphViewer v(nullptr, none.path(), 0);
        // With no plots the position is still 0, so the title counts from 1 against a total of 0.
        QCOMPARE(v.windowTitle(), QString("Parameter 1 of 0"));
        QVERIFY(!view(v)->scene());
        DialogScript script;
        button(v, "pb_save")->click();
        button(v, "pb_saveAll_plot")->click();
        // The script has no answers queued: both buttons have to return without opening any
        // dialog, not even an error message.
        QCOMPARE(script.seen.size(), 0);
    }

    void openGlSettingFallsBackWhereThereIsNoContext()
    {
        // Offscreen has no OpenGL: showing a GL viewport there would crash.
        QVERIFY(!GraphViewer::openGlAvailable());
        // Stored before the viewer is constructed, so the window is asked for OpenGL and has to
        // decide against it by itself.
        setPlotSetting("openGl", true);
        GraphViewer v(nullptr, _plots->path(), 0);
        QVERIFY(!qobject_cast<QOpenGLWidget*>(view(v)->viewport()));
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
    }
};

// Q_OBJECT in a .cpp file needs the generated .moc included in that same file, after the class
// definition, or the meta-object code is missing at link time.
ZARVO_TEST_MAIN(TestGraphViewer)
#include "tst_graphviewer.moc"

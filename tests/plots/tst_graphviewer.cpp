// The plot window on small SVG files: stepping, the page field, saving through the dialog
// seam, and its independence from the folder it was opened on.
#include "graphviewer.h"
#include "plotfixtures.h"
#include "saveallwait.h"
#include "svgrender.h"

#include "csettings.h"
#include "dialogscript.h"
#include "testsupport.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageReader>
#include <QLineEdit>
#include <QOpenGLWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace PlotFixtures;

// Builds a GraphViewer on a folder of small generated SVG plots, drives it through child widgets
// looked up by object name, and reads back title, scene, position and saved files. Qt Test runs
// init() and cleanup() around each test and each data row, so a test starts with reset settings, a
// new folder of twelve plots and an emptied save folder. Settings a test depends on are stored
// before its viewer is built. The answer to a file dialog is queued in a DialogScript before the
// button that opens the dialog is clicked.
class TestGraphViewer : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _plots;
    // Shared by all tests, unlike _plots, which init() replaces. cleanup() therefore has to empty
    // it, or a file saved by one row could be taken for the output of the next.
    QTemporaryDir _saveFolder;

    // The name must match an object name inside the viewer: findChild() returns null otherwise,
    // and callers dereference the result at once.
    static QPushButton* button(GraphViewer& v, const char* name) { return v.findChild<QPushButton*>(name); }
    static QLineEdit* page(GraphViewer& v) { return v.findChild<QLineEdit*>("le_page"); }
    static QGraphicsView* view(GraphViewer& v) { return v.findChild<QGraphicsView*>("graphicsView"); }
    // Reads the whole map, changes one key and writes the map back, so the other plot settings
    // keep their values.
    static void setPlotSetting(const QString& key, const QVariant& value)
    {
        QVariantMap map = Controllers::SettingsController.plotSettings();
        map[key] = value;
        Controllers::SettingsController.plotSettings(map);
    }

private slots:
    void init()
    {
        // The reset comes first so that it cannot undo the save folder stored on the next line.
        TestSupport::resetSettings();
        Controllers::SettingsController.lastSaveFolder(_saveFolder.path());
        // Assigning a new QTemporaryDir deletes the folder of the previous test. The pointer may
        // also be null here, because keepsWorkingWhenItsFolderIsGone() resets it.
        _plots = std::make_unique<QTemporaryDir>();
        QVERIFY(writePlotSet(_plots->path(), 12));
    }
    void cleanup()
    {
        // entryList() returns bare file names, so each is joined to the folder again before it is
        // removed.
        for (const QString& f : QDir(_saveFolder.path()).entryList(QDir::Files))
            QFile::remove(_saveFolder.filePath(f));
    }

    // The constructor counts plots from 0 while the title counts from 1: index 4 is shown as
    // "Parameter 5 of 12". With neighbours on both sides, both arrows are enabled.
    void opensOnTheGivenPlot()
    {
        QWidget document;
        // The stored 700 x 350 must arrive in _width and _height, the size of saved images, and
        // must not affect the window, which takes its size from the plot.
        setPlotSetting("width", 700);
        setPlotSetting("height", 350);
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
        QCOMPARE(view(v)->scene(), v.svgRender()->current());
        QCOMPARE(v.svgRender()->position(), 4);
        QVERIFY(v.svgRender()->folder() != _plots->path()); // its own copies
        QCOMPARE(v._width, 700);
        QCOMPARE(v._height, 350);
        // Sized to the plot: 300 x 200 plus the button row and a margin.
        QCOMPARE(v.width(), 310);
        // A range, because the height of the button row depends on style and font.
        QVERIFY(v.height() > 210 && v.height() < 280);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
    }

    // Walks through the indexes 0, 1, 6, 11 and 10, so both ends of the set and the way back from
    // the last plot are covered.
    void arrowsAndPageField()
    {
        GraphViewer v(nullptr, _plots->path(), 0);
        v.show();
        QVERIFY(!button(v, "pb_left")->isEnabled());
        QVERIFY(button(v, "pb_right")->isEnabled());
        button(v, "pb_right")->click();
        QCOMPARE(v.windowTitle(), QString("Parameter 2 of 12"));
        QVERIFY(button(v, "pb_left")->isEnabled());

        // setText() emits textChanged() but neither textEdited() nor returnPressed(), so the
        // viewer has to turn the page as soon as the text changes, without Enter.
        page(v)->setText("7");
        QCOMPARE(v.windowTitle(), QString("Parameter 7 of 12"));
        QCOMPARE(v.svgRender()->position(), 6);
        QCOMPARE(page(v)->text(), QString("7")); // stays in the field
        QCOMPARE(view(v)->scene(), v.svgRender()->current());

        // 0 and 13 lie just outside the valid pages 1 to 12. The empty text matters as well:
        // clearing the field is itself a text change and must not move the plot.
        for (const char* ignored : {"0", "13", "-2", "x", ""}) {
            page(v)->setText(ignored);
            QCOMPARE(v.windowTitle(), QString("Parameter 7 of 12"));
        }
        page(v)->setText("12");
        QVERIFY(!button(v, "pb_right")->isEnabled());
        QVERIFY(button(v, "pb_left")->isEnabled());

        // Steps from page 12 to 11. The field still holds "12" at this point, so it has to be
        // emptied or it would contradict the title.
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
        v.resize(521, 300);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        QGraphicsView* gv = view(v);
        // Title and axes stay in sight: the plot is scaled into the view, no scroll bars.
        QTRY_VERIFY(gv->viewport()->rect().contains(gv->mapFromScene(gv->sceneRect()).boundingRect()));
        // The width is the tighter limit: even the full 521 pixels for a plot 900 wide give a
        // scale of about 0.58.
        QVERIFY(gv->transform().m11() < 0.6);
        QCOMPARE(gv->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Growing the window lets the plot grow with it.
        const qreal small = gv->transform().m11();
        // The plot now has room for a scale of up to about 1.33 (1200 / 900). The bound of 1.5
        // times the old scale is at most 0.87, so the check also holds if scaling stops at the
        // natural size.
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
        // Destroying the QTemporaryDir removes the folder from disk while the viewer is open, so
        // the next step and the save can rely on nothing but the viewer's own copies.
        _plots.reset();
        button(v, "pb_right")->click();
        QCOMPARE(v.windowTitle(), QString("Parameter 4 of 12"));
        // A scene without items would have an empty bounding box, so a positive width shows that
        // the plot was loaded.
        QVERIFY(v.svgRender()->current()->itemsBoundingRect().width() > 0);
        DialogScript script;
        script.chooseFile(_saveFolder.filePath("kept.svg"));
        button(v, "pb_save")->click();
        // Index 2 plus one step is index 3, whose file is plot4.
        QVERIFY(readAll(_saveFolder.filePath("kept.svg")).contains(">plot4</text>"));
    }

    void saveCurrentPlot_data()
    {
        QTest::addColumn<int>("dType");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QByteArray>("written"); // what the file turns out to be, empty: no file
        // dType selects the type that leads the filter and ends the proposed name: 0 pdf, 1 png, 2
        // jpg, 3 svg. The other three follow in that same order.
        QTest::newRow("pdf") << 0 << "plot3.pdf" << "Images ( *.pdf *.png *.jpg *.svg)" << "a.pdf" << QByteArray("pdf");
        QTest::newRow("png") << 1 << "plot3.png" << "Images ( *.png *.pdf *.jpg *.svg)" << "a.png" << QByteArray("png");
        QTest::newRow("jpg") << 2 << "plot3.jpg" << "Images ( *.jpg *.pdf *.png *.svg)" << "a.jpg" << QByteArray("jpeg");
        QTest::newRow("svg") << 3 << "plot3.svg" << "Images ( *.svg *.pdf *.png *.jpg)" << "a.svg" << QByteArray("svg");
        // The suffix of the chosen name decides what is written, not dType: svg is proposed here,
        // but a.png yields a PNG.
        QTest::newRow("other type than proposed") << 3 << "plot3.svg" << "Images ( *.svg *.pdf *.png *.jpg)" << "a.png"
                                                  << QByteArray("png");
        // The suffix is compared case-sensitively: ".PDF" goes the image way, and no image
        // writer knows that format.
        QTest::newRow("upper-case PDF") << 0 << "plot3.pdf" << "Images ( *.pdf *.png *.jpg *.svg)" << "a.PDF"
                                        << QByteArray();
        QTest::newRow("cancelled") << 1 << "plot3.png" << "Images ( *.png *.pdf *.jpg *.svg)" << "" << QByteArray();
    }
    void saveCurrentPlot()
    {
        QFETCH(int, dType);
        QFETCH(QString, proposed);
        QFETCH(QString, filter);
        QFETCH(QString, chosen);
        QFETCH(QByteArray, written);
        setPlotSetting("dType", dType);
        GraphViewer v(nullptr, _plots->path(), 2);
        v._width = 320;
        v._height = 240;
        DialogScript script;
        // An empty choice has to stay a null string to act as a cancelled dialog, since
        // filePath("") would return the folder itself.
        script.chooseFile(chosen.isEmpty() ? QString() : _saveFolder.filePath(chosen));
        button(v, "pb_save")->click();

        QCOMPARE(script.seen.size(), 1);
        QCOMPARE(script.last().kind, QString("save"));
        QCOMPARE(script.last().title, QString("Save Plot"));
        QCOMPARE(script.last().dir, _saveFolder.path() + "/" + proposed);
        QCOMPARE(script.last().filter, filter);
        QCOMPARE(script.last().parent.data(), &v);

        const QString path = _saveFolder.filePath(chosen);
        if (written.isEmpty()) {
            // For a cancelled dialog, path is the save folder, which does exist, so the existence
            // check is skipped.
            QVERIFY(chosen.isEmpty() || !QFileInfo::exists(path));
            return;
        }
        if (written == "pdf") {
            QCOMPARE(readAll(path).left(5), QByteArray("%PDF-"));
        } else if (written == "svg") {
            // An SVG is saved as a byte-for-byte copy of the source plot, not drawn anew.
            QCOMPARE(readAll(path), readAll(_plots->filePath("plot3.svg")));
        } else {
            QImageReader reader(path);
            QCOMPARE(reader.format(), written);
            QCOMPARE(reader.size(), QSize(320, 240)); // the window's image size
        }
        QCOMPARE(Controllers::SettingsController.lastSaveFolder(), _saveFolder.path()); // unchanged
    }

    void saveAllPlots()
    {
        GraphViewer v(nullptr, _plots->path(), 0);
        v.show();
        DialogScript script;
        script.chooseFile(_saveFolder.filePath("every.pdf"));
        QStringList shown;
        // An entry is added only if the viewer has a SaveAllWait child at that moment. Twelve
        // entries of "visible" therefore prove both one signal per plot and a window that stayed
        // up throughout.
        connect(v.svgRender(), &SvgRender::on_imageSave, this, [&] {
            // The progress window is up while the pages are written.
            if (auto* wait = v.findChild<SaveAllWait*>())
                shown << (wait->isVisible() ? "visible" : "hidden");
        });
        button(v, "pb_saveAll_plot")->click();
        QCOMPARE(script.last().title, QString("Save Plot"));
        QCOMPARE(script.last().dir, _saveFolder.path() + "/plots.pdf");
        QCOMPARE(script.last().filter, QString("Images ( *.pdf)"));
        QCOMPARE(shown, QStringList(12, "visible"));
        // Hiding the progress window is not enough: it must no longer be a child of the viewer.
        QVERIFY(!v.findChild<SaveAllWait*>()); // gone again
        QVERIFY(v.isEnabled());
        QVERIFY(readAll(_saveFolder.filePath("every.pdf")).startsWith("%PDF-"));
    }

    void emptyFolderAsksForNothing()
    {
        QTemporaryDir none;
        GraphViewer v(nullptr, none.path(), 0);
        // The title is index + 1 of the count, hence 1 of 0 when there are no plots.
        QCOMPARE(v.windowTitle(), QString("Parameter 1 of 0"));
        QVERIFY(!view(v)->scene());
        DialogScript script;
        // No answer is queued, because neither button may open a dialog without a plot to save.
        button(v, "pb_save")->click();
        button(v, "pb_saveAll_plot")->click();
        QCOMPARE(script.seen.size(), 0);
    }

    void openGlSettingFallsBackWhereThereIsNoContext()
    {
        // Offscreen has no OpenGL: showing a GL viewport there would crash.
        QVERIFY(!GraphViewer::openGlAvailable());
        setPlotSetting("openGl", true);
        GraphViewer v(nullptr, _plots->path(), 0);
        // The setting asks for OpenGL, yet the viewport has to be an ordinary widget, as
        // openGlAvailable() returned false.
        QVERIFY(!qobject_cast<QOpenGLWidget*>(view(v)->viewport()));
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
    }
};

// The .moc file has to be included below because the Q_OBJECT class is declared in a .cpp file.
ZARVO_TEST_MAIN(TestGraphViewer)
#include "tst_graphviewer.moc"

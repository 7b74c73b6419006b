// The GPU viewport of the plot window, with a display server (run under xvfb).
#include "graphviewer.h"
#include "plotfixtures.h"
#include "svgrender.h"

#include "csettings.h"
#include "testsupport.h"

#include <QGraphicsView>
#include <QOpenGLWidget>
#include <QScreen>
#include <QTemporaryDir>

using namespace PlotFixtures;

class TestGraphViewerGl : public QObject
{
    Q_OBJECT

    static void setOpenGl(bool on)
    {
        QVariantMap map = Controllers::SettingsController.plotSettings();
        map["openGl"] = on;
        Controllers::SettingsController.plotSettings(map);
    }

private slots:
    void init() { TestSupport::resetSettings(); }

    void viewport_data()
    {
        QTest::addColumn<bool>("openGl");
        QTest::newRow("gpu") << true;
        QTest::newRow("plain") << false;
    }
    void viewport()
    {
        QFETCH(bool, openGl);
        QVERIFY(GraphViewer::openGlAvailable());
        setOpenGl(openGl);
        QTemporaryDir dir;
        QVERIFY(writePlotSet(dir.path(), 3, 400, 300));
        GraphViewer v(nullptr, dir.path(), 1);
        auto* view = v.findChild<QGraphicsView*>("graphicsView");
        auto* gl = qobject_cast<QOpenGLWidget*>(view->viewport());
        QCOMPARE(gl != nullptr, openGl);
        if (gl)
            QCOMPARE(gl->format().samples(), 8);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        // The plot is really drawn: the fixture's red square shows in the view.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // What the display server shows: a GL viewport is composed into the window there.
                const QImage image = v.screen()->grabWindow(v.winId()).toImage();
                for (int y = 0; y < image.height(); y += 4)
                    for (int x = 0; x < image.width(); x += 4) {
                        const QColor c = image.pixelColor(x, y);
                        if (c.red() > 200 && c.green() < 50 && c.blue() < 50)
                            return true;
                    }
                return false;
            }(),
            10000);
    }
};

ZARVO_TEST_MAIN(TestGraphViewerGl)
#include "tst_graphviewer_gl.moc"

// The busy spinner and the save-progress window.
#include "saveallwait.h"
#include "waitingspinnerwidget.h"

#include "testsupport.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTimer>

// Checks the spinner's derived numbers, its start and stop behaviour and its painting, then the
// save-progress window that contains one. Side length follows from line length and inner radius,
// and the timer interval from line count and speed, so the setters are checked through those
// results. Starting shows the widget, places it and may disable the parent; stopping undoes this
// and resets the counter. The window tests then expect the same from the spinner inside
// SaveAllWait.
class TestWaitingSpinner : public QObject
{
    Q_OBJECT

    static void configureAsPlotPane(WaitingSpinnerWidget& s)
    {
        // These settings give a side of 2 * (10 + 10) = 40 and an interval of 1000 / (12 * 2) = 41
        // ms, numbers that the position, painting and window tests build on.
        s.setRoundness(70.0);
        s.setMinimumTrailOpacity(15.0);
        s.setTrailFadePercentage(70.0);
        s.setNumberOfLines(12);
        s.setLineLength(10);
        s.setLineWidth(5);
        s.setInnerRadius(10);
        s.setRevolutionsPerSecond(2.0);
    }

private slots:
    void initialState()
    {
        QWidget parent;
        WaitingSpinnerWidget s(&parent, true, true);
        QCOMPARE(s.color(), QColor(Qt::black));
        QCOMPARE(s.roundness(), 100.0);
        QCOMPARE(s.minimumTrailOpacity(), 3.141592653589793);
        QCOMPARE(s.trailFadePercentage(), 80.0);
        QCOMPARE(s.revolutionsPersSecond(), 1.5707963267948966);
        QCOMPARE(s.numberOfLines(), 20);
        QCOMPARE(s.lineLength(), 10);
        QCOMPARE(s.lineWidth(), 2);
        QCOMPARE(s.innerRadius(), 10);
        // 20 * pi/2 is 31.4 steps a second, cut to 31; 1000 / 31 is then cut to 32 ms.
        QCOMPARE(s.timerInterval(), 32); // 1000 / int(20 * pi/2)
        QCOMPARE(s.size(), QSize(40, 40));
        QVERIFY(!s.isSpinning());
        QVERIFY(s.isHidden());
    }

    void sizeAndInterval_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("interval");
        // The side is twice the sum of length and radius: 2 * (10 + 10) = 40. The interval is 1000
        // / 24, cut from 41.67 to 41.
        QTest::newRow("plot pane") << 12 << 2.0 << 10 << 5 << 10 << 40 << 41;
        QTest::newRow("line width does not count") << 12 << 2.0 << 10 << 30 << 10 << 40 << 41;
        QTest::newRow("longer lines") << 10 << 1.0 << 20 << 2 << 5 << 50 << 100;
        // 7 * 1.5 = 10.5 steps are cut to 10 before the division, which gives 100 ms; dividing by
        // 10.5 would give 95.
        QTest::newRow("fraction of a step dropped") << 7 << 1.5 << 3 << 2 << 4 << 14 << 100; // 1000 / 10
        // Half a step a second would be cut to 0 and divide by zero, so the rate is held at one
        // step or more, which is 1000 ms.
        QTest::newRow("below one step a second") << 1 << 0.5 << 10 << 2 << 10 << 40 << 1000;
        QTest::newRow("no lines") << 0 << 2.0 << 10 << 2 << 10 << 40 << 1000;
    }
    void sizeAndInterval()
    {
        QFETCH(int, lines);
        QFETCH(double, speed);
        QFETCH(int, length);
        QFETCH(int, width);
        QFETCH(int, radius);
        QFETCH(int, side);
        QFETCH(int, interval);
        WaitingSpinnerWidget s(nullptr, false, false);
        s.setNumberOfLines(lines);
        s.setRevolutionsPerSecond(speed);
        s.setLineLength(length);
        s.setLineWidth(width);
        s.setInnerRadius(radius);
        QCOMPARE(s.size(), QSize(side, side));
        // Minimum and maximum equal the size, so a layout can neither stretch nor squeeze the
        // ring.
        QCOMPARE(s.minimumSize(), QSize(side, side));
        QCOMPARE(s.maximumSize(), QSize(side, side));
        QCOMPARE(s.timerInterval(), interval);
    }

    void roundnessIsClamped_data()
    {
        QTest::addColumn<double>("given");
        QTest::addColumn<double>("stored");
        // Roundness is a percentage held within 0 to 100; values outside move to the nearer end.
        QTest::newRow("above") << 150.0 << 100.0;
        QTest::newRow("below") << -5.0 << 0.0;
        QTest::newRow("inside") << 70.0 << 70.0;
    }
    void roundnessIsClamped()
    {
        QFETCH(double, given);
        QFETCH(double, stored);
        WaitingSpinnerWidget s;
        s.setRoundness(given);
        QCOMPARE(s.roundness(), stored);
    }

    void trailOpacity()
    {
        // 12 lines, 70 per cent fade, 15 per cent floor: eight fading bars, three at the floor.
        const QColor black(Qt::black);
        QCOMPARE(WaitingSpinnerWidget::lineOpacity(0, 12, 70.0, 15.0, black), 1.0);
        // Each step back loses 0.85 / 9, about 0.094: the first trailing bar has 0.906 and the
        // eighth 0.244. A ninth step would reach the floor of 0.15 exactly.
        for (int d = 1; d <= 8; ++d)
            QVERIFY(qAbs(WaitingSpinnerWidget::lineOpacity(d, 12, 70.0, 15.0, black) - (1.0 - d * 0.85 / 9.0)) < 1e-6);
        for (int d = 9; d <= 11; ++d)
            QCOMPARE(WaitingSpinnerWidget::lineOpacity(d, 12, 70.0, 15.0, black), 0.15);
        QColor half(Qt::black);
        half.setAlphaF(0.5f);
        // The opacity is multiplied by the colour's own alpha, so even the leading bar stays half
        // transparent. The tolerance covers QColor storing alpha as a rounded integer.
        QVERIFY(qAbs(WaitingSpinnerWidget::lineOpacity(0, 12, 70.0, 15.0, half) - 0.5) < 1e-3);
    }

    void startStopAndTheCounter()
    {
        QWidget parent;
        parent.resize(200, 100);
        // A child widget counts as visible only while its parent is shown, so the isVisible check
        // below needs this.
        parent.show();
        WaitingSpinnerWidget s(&parent, true, true);
        configureAsPlotPane(s);
        s.start();
        QVERIFY(s.isSpinning());
        QVERIFY(s.isVisible());
        QVERIFY(!parent.isEnabled());
        // The parent's centre is (100, 50), and half the spinner's side of 40 is taken off both
        // coordinates.
        QCOMPARE(s.pos(), QPoint(100 - 20, 50 - 20));

        // Keeps the event loop running until the condition holds; without it no timer event would
        // arrive.
        QTRY_VERIFY(s.currentCounter() >= 2); // the timer turns the ring
        // Starting again neither restarts the timer nor resets the counter.
        const int counter = s.currentCounter();
        // No events are processed between reading the counter and comparing it, so the timer
        // cannot change it in between.
        s.start();
        QCOMPARE(s.currentCounter(), counter);

        s.stop();
        QVERIFY(!s.isSpinning());
        QVERIFY(s.isHidden());
        QVERIFY(parent.isEnabled());
        QCOMPARE(s.currentCounter(), 0);
    }

    void rotateWrapsAndSetNumberOfLinesResets()
    {
        WaitingSpinnerWidget s;
        s.setNumberOfLines(3);
        s.rotate();
        s.rotate();
        QCOMPARE(s.currentCounter(), 2);
        // With three lines the counter runs 0, 1, 2 and back to 0, so it stays a valid line index.
        s.rotate();
        QCOMPARE(s.currentCounter(), 0);
        // Moves the counter to 1, so that the reset by setNumberOfLines can be seen.
        s.rotate();
        s.setNumberOfLines(12);
        QCOMPARE(s.currentCounter(), 0);
    }

    void notCenteredSitsAtHalfItsSize()
    {
        QWidget parent;
        parent.resize(300, 300);
        WaitingSpinnerWidget s(&parent, false, false);
        s.setLineLength(6);
        s.setInnerRadius(6); // 24 x 24
        s.start();
        // Half of 24 is 12, whatever the parent's size. Centred in the 300 by 300 parent it would
        // sit at 138.
        QCOMPARE(s.pos(), QPoint(12, 12));
        QVERIFY(parent.isEnabled()); // does not disable its parent
        s.stop();
    }

    void windowSpinnerIsAFramelessTranslucentDialog()
    {
        QWidget parent;
        WaitingSpinnerWidget s(Qt::ApplicationModal, &parent, true, false);
        // It is a window of its own although it has a parent, unlike the spinners built without a
        // modality.
        QVERIFY(s.isWindow());
        QVERIFY(s.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(s.windowType(), Qt::Dialog);
        QVERIFY(s.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(s.windowModality(), Qt::ApplicationModal);
        QCOMPARE(s.size(), QSize(40, 40));
    }

    void paintsTheBrightestBar()
    {
        WaitingSpinnerWidget s;
        configureAsPlotPane(s);
        s.setColor(Qt::blue);
        // Bar 0 points right from the centre; bar 6 of 12 points left. The brightest bar
        // is drawn fully opaque, a bar at the floor at 15 per cent.
        const QImage image = s.grab().toImage();
        // The centre is (20, 20) and a bar covers 10 to 20 units from it, so bar 0 spans x from 30
        // to 40 and this pixel lies inside it.
        const QColor right = image.pixelColor(34, 20);
        // Lies in bar 6, which spans x from 0 to 10. Its opacity is 1 - 6 * 0.85 / 9, about 0.43,
        // so the background adds red to the blue.
        const QColor left = image.pixelColor(5, 20);
        QVERIFY2(right.blue() > 200 && right.red() < 60, qPrintable(right.name()));
        // Bar 6 trails by six steps: mostly background shows through.
        QVERIFY2(left.red() > right.red() + 60, qPrintable(left.name(QColor::HexArgb)));
    }

    void saveAllWaitWindow()
    {
        QWidget parent;
        parent.show();
        SaveAllWait wait(&parent);
        QCOMPARE(wait.objectName(), QString("SaveAllWait"));
        QCOMPARE(wait.size(), QSize(200, 150));
        QVERIFY(wait.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(wait.windowType(), Qt::Dialog);
        QCOMPARE(wait.windowModality(), Qt::WindowModal);
        QVERIFY(wait.isHidden());
        QVERIFY(wait.countText().isEmpty());
        WaitingSpinnerWidget* spinner = wait.spinner();
        QCOMPARE(spinner->numberOfLines(), 12);
        QCOMPARE(spinner->roundness(), 70.0);
        QCOMPARE(spinner->size(), QSize(40, 40));
        QCOMPARE(spinner->timerInterval(), 41);

        wait.start();
        QVERIFY(spinner->isSpinning());
        QVERIFY(!parent.isEnabled());
        // The parent is blocked during the save, but the progress window itself must stay enabled.
        QVERIFY(wait.isEnabled());
        QVERIFY(wait.isVisible());
        // The text has the form that SvgRender's progress signal carries while all plots are
        // saved.
        wait.update("3 of 12");
        QCOMPARE(wait.countText(), QString("3 of 12"));
        wait.stop();
        QVERIFY(!spinner->isSpinning());
        QVERIFY(parent.isEnabled());
        QVERIFY(!wait.isVisible());
    }

    void saveAllWaitSpinnerFollowsTheAppearance_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("spinner");
        QTest::newRow("light") << QColor("#efefef") << QColor(Qt::black);
        QTest::newRow("dark") << QColor("#202020") << QColor("white");
        // The lightness limit lies between these two greys: 127 / 255 is 0.498 and gets a white
        // spinner, 128 / 255 is 0.502 and gets a black one.
        QTest::newRow("just below half") << QColor(127, 127, 127) << QColor("white");
        QTest::newRow("just above half") << QColor(128, 128, 128) << QColor(Qt::black);
    }
    void saveAllWaitSpinnerFollowsTheAppearance()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, spinner);
        const QPalette saved = QApplication::palette();
        QPalette palette = saved;
        palette.setColor(QPalette::Window, window);
        // Set before the window is built, because the spinner's colour is chosen from the palette
        // at construction.
        QApplication::setPalette(palette);
        SaveAllWait wait;
        // Restored before the comparison, since a failing QCOMPARE leaves the function at once and
        // would pass the changed palette on to later tests.
        QApplication::setPalette(saved);
        QCOMPARE(wait.spinner()->color(), spinner);
    }
};

ZARVO_TEST_MAIN(TestWaitingSpinner)
#include "tst_waitingspinner.moc"

#include "application.h"
#include "enginerun.h"
#include "mainwindow.h"
#include "runprogress.h"
#include "runstatus.h"
#include "studiotest.h"
#include "ui_mainwindow.h"
#include "ui_workspace.h"
#include "workspace.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

// Progress you can see: the engine's progress lines become the status bar's progress bar
// and time left, and stay out of the output pane and the output file.
class TestRunProgress : public StudioTest::Fixture
{
    Q_OBJECT

    QProgressBar* bar() { return _window->runStatus()->progressBar(); }

    // What the status bar showed while the current document ran: the bar as the run
    // started, each value it took and the texts shown with each progress report.
    struct Seen
    {
        int startValue = -1;
        bool shownAtStart = true;
        QList<int> values;
        QStringList texts;
        bool barShown = false;
    };
    // Starts the current document and returns once `until` holds after a progress report
    // (the run goes on) or, without `until`, when the run has ended.
    void run(Seen& seen, const std::function<bool(const Seen&)>& until = {})
    {
        Workspace* doc = current();
        QSignalSpy finished(doc, &Workspace::process_finished);
        bool stopHere = false;
        // Connected after the status bar's own: these see what it has just shown.
        const auto start = connect(&doc->_processHandler, &ProcessHandling::did_start, this, [&] {
            seen.startValue = bar()->value();
            seen.shownAtStart = bar()->isVisible();
        });
        const auto values = connect(bar(), &QProgressBar::valueChanged, this, [&](int v) { seen.values << v; });
        const auto reports = connect(doc, &Workspace::did_progress, this, [&] {
            seen.barShown = seen.barShown || bar()->isVisible();
            seen.texts << _window->runStatus()->text();
            if (until && until(seen))
                stopHere = true;
        });
        _window->ui->actionStart->trigger();
        if (until)
            QTRY_VERIFY_WITH_TIMEOUT(stopHere || !finished.isEmpty(), 120000);
        else
            QVERIFY(finished.wait(120000));
        disconnect(start);
        disconnect(values);
        disconnect(reports);
    }

    static bool climbsTo100(const QList<int>& values)
    {
        // Each line's percentage, in the order the bar took them.
        for (int k = 1; k < values.size(); ++k)
            if (values[k] < values[k - 1])
                return false;
        return !values.isEmpty() && values.last() == 100;
    }

private slots:
    void init()
    {
        _window = StudioTest::openStudio();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }
    void cleanup() { StudioTest::closeStudio(_window); }

    void linesComeOutOfTheStream_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<int>>("percents"); // after each chunk
        const QString line = QStringLiteral("Progress:  42% (sampling), 10 of 24 iterations, 1.0 s elapsed, about 2 s left\n");
        QTest::newRow("whole line") << QStringList{QStringLiteral("a\n") + line + QStringLiteral("b\n")}
                                    << QStringLiteral("a\nb\n") << QList<int>{42};
        QTest::newRow("split in the word") << QStringList{QStringLiteral("a\nProg"), line.mid(4) + QStringLiteral("b\n")}
                                           << QStringLiteral("a\nb\n") << QList<int>{-1, 42};
        QTest::newRow("split before its line feed")
            << QStringList{line.left(line.size() - 1), QStringLiteral("\nb\n")} << QStringLiteral("b\n")
            << QList<int>{-1, 42};
        QTest::newRow("two lines, then 100%")
            << QStringList{line + QStringLiteral("Progress: 100% (done), 24 of 24 iterations, 2.0 s elapsed\n")}
            << QString() << QList<int>{100};
        QTest::newRow("a prefix that turns into text")
            << QStringList{QStringLiteral("Pro"), QStringLiteral("blem: none\n")} << QStringLiteral("Problem: none\n")
            << QList<int>{-1, -1};
        QTest::newRow("not at a line start")
            << QStringList{QStringLiteral("x "), QStringLiteral("Progress:  42%\n")} << QStringLiteral("x Progress:  42%\n")
            << QList<int>{-1, -1};
        QTest::newRow("the word without a percentage")
            << QStringList{QStringLiteral("Progress: slow\n")} << QStringLiteral("Progress: slow\n") << QList<int>{-1};
        QTest::newRow("more than 100") << QStringList{QStringLiteral("Progress: 420%\n")}
                                       << QStringLiteral("Progress: 420%\n") << QList<int>{-1};
        QTest::newRow("cut off by the end of the run")
            << QStringList{QStringLiteral("a\nProgress:  4")} << QStringLiteral("a\n") << QList<int>{-1};
        QTest::newRow("a prefix at the end of the run") << QStringList{QStringLiteral("a\nPro")}
                                                        << QStringLiteral("a\nPro") << QList<int>{-1};
    }
    void linesComeOutOfTheStream()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QString, shown);
        QFETCH(QList<int>, percents);
        RunProgress progress;
        QString text;
        QList<int> after;
        for (const QString& chunk : chunks) {
            text += progress.take(chunk);
            after << progress.percent();
        }
        text += progress.finish();
        QCOMPARE(text, shown);
        QCOMPARE(after, percents);
        QCOMPARE(progress.seen(), percents.last() >= 0);
        QCOMPARE(progress.remainingMs() < 0, percents.last() < 0);
    }

    // The real engine, a run long enough for several progress lines; then the same
    // document again, then a Stop while it reports progress.
    void realEngineRunShowsItsProgress()
    {
        write(QStringLiteral("long/d.dat"), [] {
            QByteArray data("y x1 x2\n");
            for (int i = 0; i < 300; ++i) {
                const double x1 = (i % 17) / 8.0 - 1.0, x2 = (i % 11) / 5.0 - 1.0;
                const QByteArray missing = i % 5 == 0 ? "-99" : QByteArray::number(x1, 'g', 6);
                data += QByteArray::number(0.5 + 0.4 * x1 - 0.3 * x2 + 0.2 * ((i * 7919) % 13 - 6) / 6.0, 'g', 6)
                        + ' ' + missing + ' ' + QByteArray::number(x2, 'g', 6) + '\n';
            }
            return data;
        }());
        const QString path = write(QStringLiteral("long/model.imp"),
                                   "DATA: d.dat;\nMISSING: -99;\nMODEL: y ~ x1 x2 x1*x2;\n"
                                   "SEED: 3; BURN: 20000; ITERATIONS: 100000;\n");
        const QString outputFile = _dir.filePath(QStringLiteral("long/model.zarvo-out"));
        _window->on_open(path);
        QVERIFY(current());

        for (int pass = 1; pass <= 2; ++pass) {
            Seen seen;
            run(seen);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(_window->runStatus()->state(current()), RunStatus::Finished);
            // Each run starts from nothing, also after one that reached 100%.
            QCOMPARE(seen.startValue, 0);
            QVERIFY(!seen.shownAtStart);
            // Several lines, the bar climbing to 100% from this run's start.
            QVERIFY2(seen.texts.size() >= 3, qPrintable(seen.texts.join(u'|')));
            QVERIFY2(climbsTo100(seen.values), qPrintable(QString::number(pass)));
            QVERIFY(seen.barShown);
            QVERIFY2(seen.texts.first().contains(QStringLiteral(" left")), qPrintable(seen.texts.first()));
            // Gone with the run; the output, shown and saved, without progress lines.
            QVERIFY(!bar()->isVisible());
            QVERIFY(_window->runStatus()->text().startsWith(QStringLiteral("Finished in ")));
            const QByteArray saved = readAll(outputFile);
            QVERIFY(saved.contains("OUTCOME MODEL ESTIMATES"));
            QVERIFY(!saved.contains("Progress"));
            QVERIFY(!current()->ui->te_Out->toPlainText().contains(QStringLiteral("Progress")));
            QVERIFY(!current()->_iterationHistory.contains(QStringLiteral("Progress")));
            QVERIFY(current()->_iterationHistory.contains(QStringLiteral("BURN-IN POTENTIAL SCALE REDUCTION")));
        }

        // Stop while the engine reports progress: the bar goes, the run is stopped.
        const QByteArray before = readAll(outputFile);
        Seen seen;
        run(seen, [](const Seen& s) { return !s.texts.isEmpty(); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!seen.values.isEmpty() && seen.values.last() < 100);
        QSignalSpy finished(current(), &Workspace::process_finished);
        _window->ui->actionStop->trigger();
        QVERIFY(finished.wait(30000));
        QCOMPARE(_window->runStatus()->state(current()), RunStatus::Stopped);
        QVERIFY(!bar()->isVisible());
        const QString pane = current()->ui->te_Out->toPlainText();
        QVERIFY(pane.contains(QStringLiteral("Zarvo stopped by user.")));
        QVERIFY(!pane.contains(QStringLiteral("Progress")));
        QCOMPARE(readAll(outputFile), before);
    }

    // An engine that writes no progress lines: elapsed time only, no bar.
    void runWithoutProgressShowsTimeOnly()
    {
        const QString path = write(QStringLiteral("quiet/model.imp"),
                                   "#!beta\n#%print first\n#%sync\n#%sleep-ms 1300\n#%print last\n");
        _window->on_open(path);
        QVERIFY(current());
        QStringList texts;
        bool barShown = false;
        QTimer look;
        connect(&look, &QTimer::timeout, this, [&] {
            if (_window->runStatus()->state(current()) == RunStatus::Running)
                texts << _window->runStatus()->text();
            barShown = barShown || bar()->isVisible();
        });
        look.start(100);
        Seen seen;
        run(seen);
        look.stop();
        QVERIFY(seen.texts.isEmpty());
        QVERIFY(!barShown);
        QVERIFY(!texts.isEmpty());
        for (const QString& text : std::as_const(texts)) {
            QVERIFY2(text.startsWith(QStringLiteral("Running ")), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("left")), qPrintable(text));
            QVERIFY2(text.endsWith(QStringLiteral("zarvo-beta")), qPrintable(text));
        }
        QCOMPARE(_window->runStatus()->state(current()), RunStatus::Finished);
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestRunProgress)
#include "tst_runprogress.moc"

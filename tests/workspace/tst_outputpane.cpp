#include "csettings.h"
#include "outputpane.h"
#include "runfolders.h"
#include "testsupport.h"
#include "ui_workspace.h"
#include "workspace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The largest time between two turns of the event loop while it runs. A turn that does not
// come back at all (a window frozen for minutes) ends the test from a second thread, so
// that it fails with a reason instead of at the CTest timeout.
class LoopGaps
{
public:
    explicit LoopGaps(int freezeSeconds)
    {
        _clock.start();
        _tick.setInterval(0);
        QObject::connect(&_tick, &QTimer::timeout, [this] {
            const qint64 now = _clock.elapsed();
            _worst = qMax(_worst, now - _last.load());
            _last = now;
        });
        _tick.start();
        _watchdog = std::thread([this, freezeSeconds] {
            while (!_stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (_clock.elapsed() - _last.load() > freezeSeconds * 1000LL)
                    qFatal("The event loop has not turned for %d s: the window is frozen", freezeSeconds);
            }
        });
    }
    ~LoopGaps()
    {
        _stop = true;
        _watchdog.join();
    }
    qint64 worst() const { return _worst; }

private:
    QElapsedTimer _clock;
    QTimer _tick;
    std::atomic<qint64> _last{0};
    qint64 _worst = 0;
    std::atomic<bool> _stop{false};
    std::thread _watchdog;
};

int lineCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return int(file.readAll().count('\n'));
}

QString lastLine(const QTextDocument* document)
{
    QTextBlock block = document->lastBlock();
    while (block.isValid() && block.text().isEmpty())
        block = block.previous();
    return block.text();
}

} // namespace

// A long engine output in a document's output pane: the window keeps answering while it
// streams in and after the engine's end, the pane holds only its newest lines with a line
// saying where all of it is, and nothing of it is lost on disk.
class TestOutputPane : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString syntax(const QString& name, const QByteArray& directives)
    {
        return TestSupport::writeFile(_dir.path(), name, directives);
    }

    // Runs the document's file to the end of the run (its results in the pane).
    static void run(Workspace& doc)
    {
        QSignalSpy finished(&doc, &Workspace::process_finished);
        doc.on_run();
        QVERIFY(finished.count() > 0 || finished.wait(240000));
    }

private slots:
    void init()
    {
        TestSupport::resetSettings();
        Controllers::SettingsController.commandLineToolName(TestSupport::treeRoot() + QStringLiteral("/zarvo"));
    }

    void longOutputKeepsTheWindowTurning()
    {
        const int lines = 600000;
        const QString file = syntax(QStringLiteral("long/model.imp"),
                                    QByteArray("#%stdout-lines ") + QByteArray::number(lines) + "\n#%no-output-file\n");
        Workspace doc;
        doc.ui->actionAuto_plot->setChecked(false);
        doc.show();
        QVERIFY(doc.on_open(file));
        qint64 worst = 0;
        {
            LoopGaps gaps(20);
            run(doc);
            QCoreApplication::processEvents();
            worst = gaps.worst();
        }
        qInfo("largest event-loop gap: %lld ms", qlonglong(worst));
        // Optimised, the gaps stay under 50 ms (bench_output); the sanitizer build on a
        // loaded machine takes a few times longer for the same slices. A window that froze
        // takes minutes here.
        QVERIFY2(worst < 1000, qPrintable(QStringLiteral("largest gap %1 ms").arg(worst)));

        const QString output = doc.outputFileName();
        QCOMPARE(lineCount(output), lines + 1);
        QVERIFY(doc.ui->te_Out->document()->blockCount() <= OutputPane::kLineLimit + 3);
        QVERIFY(doc._iterationHistory.size() <= OutputPane::kByteLimit);
        const QString end = lastLine(doc.ui->te_Out->document());
        QCOMPARE(end, QStringLiteral("[The whole output is in %1]").arg(output));
        QVERIFY(doc.ui->te_Out->toPlainText().contains(QStringLiteral("[Zarvo Studio: only the newest lines of this output (")));
        // The newest line the engine wrote is in the pane.
        QVERIFY(doc.ui->te_Out->toPlainText().contains(QStringLiteral("\n%1  ").arg(lines, 7)));
    }

    // What streamed, where the whole output ends up, and what the pane's last line names.
    void wholeOutputIsKept_data()
    {
        QTest::addColumn<QByteArray>("directives");
        QTest::addColumn<bool>("streamInFile"); // the output file holds every streamed line
        QTest::addColumn<bool>("nameOutputFile"); // the pane's end line names the output file

        QTest::newRow("exit 0, no output file") << QByteArray("#%no-output-file\n") << true << true;
        QTest::newRow("exit 1 after the output file") << QByteArray("#%output results\n#%exit 1\n") << true << true;
        QTest::newRow("exit 0 with its own file") << QByteArray("#%output results\n") << false << false;
        QTest::newRow("exit 1, no output file") << QByteArray("#%no-output-file\n#%exit 1\n") << false << false;
    }

    void wholeOutputIsKept()
    {
        QFETCH(QByteArray, directives);
        QFETCH(bool, streamInFile);
        QFETCH(bool, nameOutputFile);
        const int lines = 3 * OutputPane::kLineLimit;
        const QString file = syntax(QStringLiteral("%1/model.imp").arg(QTest::currentDataTag()),
                                    "#%stdout-lines " + QByteArray::number(lines) + "\n" + directives);
        Workspace doc;
        doc.ui->actionAuto_plot->setChecked(false);
        QVERIFY(doc.on_open(file));
        run(doc);

        const QString output = doc.outputFileName();
        if (streamInFile)
            QVERIFY(lineCount(output) >= lines);
        else if (QFile::exists(output))
            QVERIFY(lineCount(output) < 100);
        // Only a cut stream names a file: the pane shows what the engine wrote whole when it is short.
        if (nameOutputFile) {
            const QString end = lastLine(doc.ui->te_Out->document());
            QCOMPARE(end, QStringLiteral("[The whole output is in %1]").arg(output));
            // The line naming the engine stands above.
            QVERIFY(doc.ui->te_Out->document()->blockCount() <= OutputPane::kLineLimit + 4);
        }
        // The iteration history is always bounded, and names where all of it is.
        QVERIFY(doc._iterationHistory.size() <= OutputPane::kByteLimit);
        QVERIFY(doc._iterationHistory.contains(QStringLiteral("The whole output is in ")));
        // Whatever the pane shows, a second run starts from an empty pane and a new stream.
        const QString firstStream = doc._outputPane->streamPath();
        // Kept where the next start clears a crashed studio's files.
        if (firstStream != output)
            QVERIFY2(firstStream.startsWith(RunFolders::studioFolder() + QLatin1Char('/')), qPrintable(firstStream));
        QFile::remove(output);
        QFile rewrite(file);
        QVERIFY(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rewrite.write("#%print second run\n");
        rewrite.close();
        QVERIFY(doc.on_open(file));
        run(doc);
        // The first run's stream file is gone, unless it became the output file.
        if (firstStream != output)
            QVERIFY(!QFile::exists(firstStream));
        QVERIFY(!doc.ui->te_Out->toPlainText().contains(QStringLiteral("only the newest lines")));
        QVERIFY(doc._iterationHistory.contains(QStringLiteral("second run")));
    }

    // The pane's limits on their own: the newest lines, within both the line and the byte bound.
    void newestLines()
    {
        QString text;
        for (int i = 1; i <= OutputPane::kLineLimit + 10; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        bool cut = false;
        const QString tail = OutputPane::newestLines(text, cut);
        QVERIFY(cut);
        QCOMPARE(tail.count(QLatin1Char('\n')), OutputPane::kLineLimit);
        QVERIFY(tail.endsWith(QStringLiteral("line %1\n").arg(OutputPane::kLineLimit + 10)));
        QVERIFY(tail.startsWith(QStringLiteral("line 11\n")));

        cut = false;
        QCOMPARE(OutputPane::newestLines(QStringLiteral("a\nb\n"), cut), QStringLiteral("a\nb\n"));
        QVERIFY(!cut);

        // Long lines: the byte bound cuts first, at a line break.
        const QString wide(1000, QLatin1Char('x'));
        QString wideText;
        for (int i = 0; i < 5000; ++i)
            wideText += wide + QLatin1Char('\n');
        cut = false;
        const QString wideTail = OutputPane::newestLines(wideText, cut);
        QVERIFY(cut);
        QVERIFY(wideTail.size() <= OutputPane::kByteLimit);
        QVERIFY(wideTail.startsWith(wide + QLatin1Char('\n')));
    }
};

ZARVO_TEST_MAIN(TestOutputPane)
#include "tst_outputpane.moc"

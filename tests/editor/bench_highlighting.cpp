// Speed of the highlighters on large texts: a 100,000-line engine output loaded into an
// output pane (a QTextEdit with an OutputHighlighter on its document, as the document
// window has it) with and without the highlighter, and a 20,000-line syntax file in the
// syntax editor. Prints lines per second for each; run from an optimised build.

#include "corpus.h"
#include "outputhighlighter.h"
#include "testsupport.h"
#include "wsyntaxeditor.h"

#include <QElapsedTimer>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <ctime>

namespace {

constexpr int OutputLines = 100000;
constexpr int SyntaxLines = 20000;
constexpr int StreamChunk = 200; // lines per write while the engine runs

// Processor time of this thread: the machine is shared, and wall-clock figures swing
// with whatever else runs. Everything measured here runs on this thread.
class CpuTimer
{
public:
    void start() { _start = now(); }
    qint64 nsecsElapsed() const { return now() - _start; }

private:
    static qint64 now()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    qint64 _start = 0;
};

void report(const char* what, int lines, qint64 nsecs)
{
    const double seconds = double(nsecs) / 1e9;
    qInfo("%s: %d lines, %.1f ms CPU, %.0f lines/s", what, lines, seconds * 1e3, lines / seconds);
}

} // namespace

class BenchHighlighting : public QObject
{
    Q_OBJECT

    QString _output;
    QStringList _outputChunks;
    QString _syntax;

private slots:
    void initTestCase()
    {
        _output = Corpus::engineOutput(OutputLines);
        const QStringList lines = _output.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); i += StreamChunk)
            _outputChunks << lines.mid(i, StreamChunk).join(QLatin1Char('\n')) + QLatin1Char('\n');
        _syntax = Corpus::syntaxFile(SyntaxLines);
    }

    void outputPaneLoad_data()
    {
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<bool>("streamed");
        QTest::newRow("whole file, plain") << false << false;
        QTest::newRow("whole file, highlighted") << true << false;
        QTest::newRow("streamed, plain") << false << true;
        QTest::newRow("streamed, highlighted") << true << true;
    }
    void outputPaneLoad()
    {
        QFETCH(bool, highlighted);
        QFETCH(bool, streamed);
        qint64 best = LLONG_MAX;
        QBENCHMARK {
            QTextEdit pane;
            pane.setReadOnly(true);
            pane.setLineWrapMode(QTextEdit::NoWrap);
            pane.resize(800, 600);
            pane.show();
            if (highlighted)
                new OutputHighlighter(pane.document());
            QCoreApplication::processEvents(); // the pane exists before any output arrives
            CpuTimer timer;
            timer.start();
            if (streamed) {
                for (const QString& chunk : std::as_const(_outputChunks)) {
                    pane.moveCursor(QTextCursor::End);
                    pane.insertPlainText(chunk);
                    QCoreApplication::processEvents(); // the event loop runs between reads
                }
            } else {
                pane.setPlainText(_output);
            }
            QCoreApplication::processEvents();
            best = std::min(best, timer.nsecsElapsed());
            QCOMPARE(pane.document()->blockCount(), OutputLines + (streamed ? 1 : 0));
        }
        report(QTest::currentDataTag(), OutputLines, best);
    }

    void outputHighlightingAlone()
    {
        QTextDocument document;
        document.setPlainText(_output);
        OutputHighlighter highlighter(&document);
        qint64 best = LLONG_MAX;
        QBENCHMARK {
            CpuTimer timer;
            timer.start();
            highlighter.rehighlight();
            best = std::min(best, timer.nsecsElapsed());
        }
        report("output rehighlight", OutputLines, best);
    }

    void syntaxEditorLoad()
    {
        qint64 best = LLONG_MAX;
        QBENCHMARK {
            WSyntaxEditor editor;
            editor.resize(800, 600);
            editor.show();
            QCoreApplication::processEvents();
            CpuTimer timer;
            timer.start();
            editor.setPlainText(_syntax);
            QCoreApplication::processEvents();
            best = std::min(best, timer.nsecsElapsed());
        }
        report("syntax editor load", SyntaxLines, best);
    }

    void syntaxHighlightingAlone_data()
    {
        QTest::addColumn<int>("syntaxType");
        QTest::newRow("engine") << int(SyntaxHighlighter::EngineSyntax);
        QTest::newRow("mplus") << int(SyntaxHighlighter::MplusSyntax);
    }
    void syntaxHighlightingAlone()
    {
        QFETCH(int, syntaxType);
        QTextDocument document;
        document.setPlainText(syntaxType == SyntaxHighlighter::MplusSyntax ? Corpus::syntaxFile(SyntaxLines, true)
                                                                            : _syntax);
        SyntaxHighlighter highlighter(&document);
        highlighter.setType(SyntaxHighlighter::type(syntaxType));
        qint64 best = LLONG_MAX;
        QBENCHMARK {
            CpuTimer timer;
            timer.start();
            highlighter.rehighlight();
            best = std::min(best, timer.nsecsElapsed());
        }
        report(syntaxType == SyntaxHighlighter::MplusSyntax ? "mplus rehighlight" : "syntax rehighlight", SyntaxLines,
               best);
    }
};

ZARVO_TEST_MAIN(BenchHighlighting)
#include "bench_highlighting.moc"

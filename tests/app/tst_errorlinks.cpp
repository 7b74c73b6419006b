#include "application.h"
#include "csettings.h"
#include "errorlinks.h"
#include "mainwindow.h"
#include "runstatus.h"
#include "studiotest.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "ui_workspace.h"
#include "workspace.h"
#include "wsyntaxeditor.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>

// Errors that point at the line: the real engine's error lines in the output pane lead
// the editor to the line they name.
class TestErrorLinks : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    MainWindow* _window = nullptr;

    Workspace* current() { return _window->currentDocument(); }
    WSyntaxEditor* editor() { return current()->ui->te_SyntaxEditor; }
    QTextEdit* output() { return current()->ui->te_Out; }

    // Runs the current document; the status bar's run state is read as the run starts.
    QString _whileRunning;
    void run()
    {
        Workspace* doc = current();
        QVERIFY(doc);
        QSignalSpy finished(doc, &Workspace::process_finished);
        _whileRunning.clear();
        const auto started = connect(&doc->_processHandler, &ProcessHandling::did_start, this,
                                     [this] { _whileRunning = _window->runStatus()->text(); });
        _window->ui->actionStart->trigger();
        QVERIFY(finished.wait(60000));
        disconnect(started);
        QCoreApplication::processEvents();
    }
    // The output line that holds text, from 0; -1 when there is none.
    int outputLine(const QString& text)
    {
        for (QTextBlock b = output()->document()->begin(); b.isValid(); b = b.next())
            if (b.text().contains(text))
                return b.blockNumber();
        return -1;
    }
    void click(int line)
    {
        const QTextBlock block = output()->document()->findBlockByNumber(line);
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
        const QPoint at = output()->cursorRect(cursor).center();
        QTest::mouseClick(output()->viewport(), Qt::LeftButton, {}, at);
    }

private slots:
    void init()
    {
        _window = StudioTest::openStudio();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    void cleanup() { StudioTest::closeStudio(_window); }

    void findsTheLinesThatNameTheSyntax_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected"); // the line it names, 0 for no link
        QTest::addColumn<QString>("message");
        QTest::newRow("full path with blank and colon")
            << "ERROR: /data/my runs/a: b.imp:4: MODEL: \"z\" is not a variable of the data." << 4
            << "MODEL: \"z\" is not a variable of the data.";
        QTest::newRow("name alone") << "ERROR: a: b.imp:12: ITERATIONS: not a whole number." << 12
                                    << "ITERATIONS: not a whole number.";
        QTest::newRow("a data file's line") << "ERROR: /data/my runs/d.dat:7: not a number." << 0 << "";
        QTest::newRow("no line") << "ERROR: /data/my runs/a: b.imp: cannot open the syntax file." << 0 << "";
        QTest::newRow("line zero") << "ERROR: /data/my runs/a: b.imp:0: x" << 0 << "";
        QTest::newRow("not an error") << "NOTE: /data/my runs/a: b.imp:4: fine" << 0 << "";
        QTest::newRow("colons in the message") << "ERROR: /data/my runs/a: b.imp:9: x:3: y" << 9 << "x:3: y";
    }
    void findsTheLinesThatNameTheSyntax()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        QFETCH(QString, message);
        const QString text = QStringLiteral("\nZarvo Studio:\n\n") + line + QStringLiteral("\nafter\n");
        const QList<EngineError> errors = ErrorLinks::find(text, QStringLiteral("/data/my runs/a: b.imp"));
        QCOMPARE(errors.size(), expected > 0 ? 1 : 0);
        if (expected > 0) {
            QCOMPARE(errors.first().line, expected);
            QCOMPARE(errors.first().outputLine, 3);
            QCOMPARE(errors.first().message, message);
        }
    }

    // A syntax file whose folder or name holds ":digits: " itself: the link follows the
    // place after the whole name, not the first such place in the line.
    void namesHoldingLineNumbers_data()
    {
        QTest::addColumn<QString>("syntax");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder") << "/data/run:12: b/model.imp" << "ERROR: /data/run:12: b/model.imp:4: MODEL: bad." << 4
                                << "MODEL: bad.";
        QTest::newRow("file name") << "/data/m:3: x.imp" << "ERROR: /data/m:3: x.imp:7: BURN: not a number." << 7
                                   << "BURN: not a number.";
        QTest::newRow("name alone") << "/data/m:3: x.imp" << "ERROR: m:3: x.imp:8: y:2: z" << 8 << "y:2: z";
        QTest::newRow("another file with such a name") << "/data/m:3: x.imp" << "ERROR: /data/m:3: x.dat:5: w" << 0 << "";
        QTest::newRow("no line after the name") << "/data/m:3: x.imp" << "ERROR: /data/m:3: x.imp: cannot open." << 0 << "";
    }
    void namesHoldingLineNumbers()
    {
        QFETCH(QString, syntax);
        QFETCH(QString, line);
        QFETCH(int, expected);
        QFETCH(QString, message);
        const QList<EngineError> errors = ErrorLinks::find(QStringLiteral("\n") + line + QStringLiteral("\n"), syntax);
        QCOMPARE(errors.size(), expected > 0 ? 1 : 0);
        if (expected > 0) {
            QCOMPARE(errors.first().line, expected);
            QCOMPARE(errors.first().outputLine, 1);
            QCOMPARE(errors.first().message, message);
        }
    }

    void failedRunOfTheRealEngineMarksTheLine()
    {
        TestSupport::writeFile(_dir.path(), QStringLiteral("bad/d.dat"), "y x\n1 2\n2 3\n3 5\n4 4\n5 7\n");
        const QString path = TestSupport::writeFile(_dir.path(), QStringLiteral("bad/model.imp"),
                                                    "# a model that names a variable the data lack\n"
                                                    "DATA: d.dat;\n"
                                                    "ITERATIONS: 200;\n"
                                                    "MODEL: y ~ nosuch;\n"
                                                    "SEED: 5;\n");
        _window->on_open(path);
        QVERIFY(current());
        run();
        // Marked without a click, the cursor on it, the status bar naming it.
        QCOMPARE(editor()->markedLine(), 4);
        QCOMPARE(editor()->textCursor().blockNumber(), 3);
        const QString status = _window->statusBar()->currentMessage();
        QVERIFY2(status.startsWith(QStringLiteral("Run failed: line 4: MODEL: ")), qPrintable(status));
        QVERIFY2(status.contains(QStringLiteral("nosuch")), qPrintable(status));
        const int errorLine = outputLine(QStringLiteral("nosuch"));
        QVERIFY(errorLine >= 0);
        QCOMPARE(current()->_errorLinks->errors().size(), 1);
        // The status bar said it was running, and now that it failed, with the engine's name.
        QVERIFY2(_whileRunning.startsWith(QStringLiteral("Running 0.0 s")), qPrintable(_whileRunning));
        QVERIFY2(_whileRunning.endsWith(QStringLiteral("zarvo")), qPrintable(_whileRunning));
        QVERIFY2(_window->runStatus()->text().startsWith(QStringLiteral("Failed after ")),
                 qPrintable(_window->runStatus()->text()));
        QCOMPARE(_window->runStatus()->state(current()), RunStatus::Failed);
        // Shown as a link in the pane, whose text stays the engine's own.
        QVERIFY(output()->extraSelections().size() == 1);
        QVERIFY(output()->extraSelections().first().format.fontUnderline());
        QVERIFY(output()->toPlainText().contains(QStringLiteral("ERROR: ")));

        // An edit clears the mark; a click on the link puts cursor and mark back.
        QTextCursor top(editor()->document());
        editor()->setTextCursor(top);
        top.insertText(QStringLiteral("# "));
        QCOMPARE(editor()->markedLine(), 0);
        click(errorLine);
        QCOMPARE(editor()->textCursor().blockNumber(), 3);
        QCOMPARE(editor()->markedLine(), 4);

        // Enter on the link does the same.
        editor()->setTextCursor(QTextCursor(editor()->document()));
        QTextCursor on(output()->document()->findBlockByNumber(errorLine));
        output()->setTextCursor(on);
        output()->setFocus();
        QTest::keyClick(output(), Qt::Key_Return);
        QCOMPARE(editor()->textCursor().blockNumber(), 3);

        // The second run, fixed: the mark and the links go.
        QTextCursor line4(editor()->document()->findBlockByNumber(3));
        line4.select(QTextCursor::LineUnderCursor);
        line4.insertText(QStringLiteral("MODEL: y ~ x;"));
        _window->ui->actionSave->trigger();
        run();
        QCOMPARE(editor()->markedLine(), 0);
        QCOMPARE(_window->runStatus()->state(current()), RunStatus::Finished);
        QVERIFY(_window->runStatus()->text().startsWith(QStringLiteral("Finished in ")));
        QVERIFY(current()->_errorLinks->errors().isEmpty());
        QVERIFY(output()->extraSelections().isEmpty());
        // The results open at their first section heading, the banner above it scrolled off.
        QVERIFY(output()->verticalScrollBar()->maximum() > 0);
        QCOMPARE(output()->cursorForPosition(QPoint(4, 4)).block().text(), QStringLiteral("ALGORITHMIC OPTIONS SPECIFIED:"));

        // And broken again: marked again, the second time too.
        line4 = QTextCursor(editor()->document()->findBlockByNumber(3));
        line4.select(QTextCursor::LineUnderCursor);
        line4.insertText(QStringLiteral("MODEL: y ~ other;"));
        _window->ui->actionSave->trigger();
        run();
        QCOMPARE(editor()->markedLine(), 4);
        QVERIFY(_window->statusBar()->currentMessage().contains(QStringLiteral("other")));
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestErrorLinks)
#include "tst_errorlinks.moc"

/*
 * Tests the syntax reference through the studio's own window: which topic belongs to a cursor
 * position, what the contents and search show, and how F1, Esc and the Help action open and close
 * it. init() opens a new studio for each test and cleanup() closes it, so the reference starts out
 * absent and reference() is null until something asks for it. Once made, it is hidden and shown
 * again, which the tests check by comparing pointers. Web addresses go to openUrl(), which records
 * them, so no browser is started. Scrolling and network answers arrive through the event loop,
 * hence the retrying checks.
 */
#include "application.h"
#include "localhttpserver.h"
#include "mainwindow.h"
#include "msettings.h"
#include "studiotest.h"
#include "ui_mainwindow.h"
#include "ui_workspace.h"
#include "vhelp.h"
#include "webaddresses.h"
#include "workspace.h"
#include "wsyntaxeditor.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

// Offline help: the syntax reference shipped with the studio, its contents and search, F1
// at the command under the cursor, and Help falling back to it when the online help
// cannot be reached.
class TestHelp : public StudioTest::Fixture
{
    Q_OBJECT

public slots:
    // Registered by name as the handler for http addresses, so it must stay a slot that takes a
    // QUrl. It is a public slot because Qt Test would run a private one as a test.
    void openUrl(const QUrl& url) { _opened << url; }

private:
    // Addresses in the order they were opened; init() empties it for every test and every data
    // row.
    QList<QUrl> _opened;

    // Asks the window each time instead of keeping the pointer, since it changes from null once
    // the reference is first opened.
    VHelp* reference() { return _window->syntaxReference(); }
    // The heading at the top of the reference's view.
    QString headingAtTop()
    {
        QTextBrowser* browser = reference()->browser();
        // A point a few pixels inside the corner picks the first block in view. From there the
        // loop walks down past body text, whose heading level is 0, and gives an empty text if no
        // heading follows.
        QTextBlock block = browser->cursorForPosition(QPoint(4, 4)).block();
        while (block.isValid() && block.blockFormat().headingLevel() == 0)
            block = block.next();
        return block.text();
    }
    // The user data of each entry holds its anchor. The iterator visits nested and hidden entries
    // too, so a search does not shorten this list.
    QStringList topics()
    {
        QStringList list;
        for (QTreeWidgetItemIterator it(reference()->contents()); *it; ++it)
            list << (*it)->data(0, Qt::UserRole).toString();
        return list;
    }

private slots:
    void init()
    {
        _window = StudioTest::openStudio();
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _opened.clear();
    }
    // Runs after a failed test as well, so the handler never outlives the test that set it.
    // Removing it is harmless where none was set.
    void cleanup()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        StudioTest::closeStudio(_window);
    }

    void topicOfTheCommandUnderTheCursor_data()
    {
        QTest::addColumn<QString>("syntax"); // "|" marks the cursor
        QTest::addColumn<QString>("topic");
        QTest::newRow("in a statement") << "DATA: d.dat;\nMODEL: y ~ |x1 x2;\n" << "model";
        QTest::newRow("on the keyword") << "DATA: d.dat;\nMO|DEL: y ~ x1;\n" << "model";
        // A cursor right before the keyword already belongs to that command, not to the one that
        // ended on the line above.
        QTest::newRow("before the keyword") << "DATA: d.dat;\n|MODEL: y ~ x1;\n" << "model";
        // A statement without a keyword of its own still belongs to the command above it.
        QTest::newRow("a later statement of the command") << "MODEL: y ~ x1;\n  x1 ~ |x2;\nSEED: 4;\n" << "model";
        QTest::newRow("two commands on a line") << "SEED: 1; BURN: 5|00; ITERATIONS: 9;" << "burn";
        QTest::newRow("lower case and a second name") << "iter: |100;\n" << "iterations";
        QTest::newRow("a keyword in a comment") << "BURN: 10;\n# CHAINS: 3;\nTHIN: |2;" << "thin";
        // The command named in the comment is ignored, and a blank position after a finished
        // command still belongs to that command.
        QTest::newRow("after a comment naming a command") << "BURN: 10; # SEED: 4;\n |" << "burn";
        QTest::newRow("occasions") << "CLUSTERID: id;\nTIMEID: |t;" << "timeid";
        QTest::newRow("groups") << "BYGROUP: |g;" << "bygroup";
        QTest::newRow("a computed variable") << "COMPUTE: s = mean(a |b);" << "compute";
        // Two different commands can share one section; this one leads to the topic of COMPUTE.
        QTest::newRow("a transformed variable") << "TRANSFORM: x = log(|x);" << "compute";
        QTest::newRow("multilevel clusters") << "DATA: d.dat;\nCLUSTERID: school |class;\n" << "clusterid";
        QTest::newRow("ordinal") << "ORDINAL: gr|ade;\nMODEL: grade ~ x1;" << "ordinal";
        QTest::newRow("logistic, lower case") << "DATA: d.dat;\nlogistic: |passed;" << "logistic";
        QTest::newRow("nominal, a later line") << "NOMINAL: group\n  cla|ss;" << "nominal";
        QTest::newRow("count, a family") << "COUNT: poisson = |days;" << "count";
        QTest::newRow("selection model") << "MODEL: y ~ x;\nDROPOUT: y ~ |x;" << "dropout";
        QTest::newRow("pattern mixture, a shift") << "MISIND: y;\n  intercept = |2;" << "misind";
        QTest::newRow("simulate, a missingness statement") << "SIMULATE: n = 9;\n  missing y = 0.3 m|car;" << "simulate";
        QTest::newRow("a second name of a new command") << "MODEL: y ~ x (a);\nWALDTEST: a = |0;" << "test";
        // Only the first bar is taken as the cursor mark. The second stays in the syntax, so the
        // cursor is at 17 in "SIMPLEEFFECTS: x  |w;".
        QTest::newRow("simple slopes") << "SIMPLEEFFECTS: x | |w;" << "simple";
        QTest::newRow("random effects, the second name") << "CLUSTERID: id;\nRANDEFF: r|e.csv;" << "randomeffect";
        QTest::newRow("weights, the second name") << "weights: |w;" << "weight";
        QTest::newRow("a factor, a second name of LATENT") << "FACTORS: f = |a1 a2 a3;" << "latent";
        // An unrecognised keyword has a topic of its own, unlike a position before any command,
        // which has none.
        QTest::newRow("an unknown command") << "COLOUR: |red;" << "unknown-commands";
        QTest::newRow("a quantity") << "PARAMETER: ind = a|*b;" << "parameters";
        QTest::newRow("a category name in a model") << "NOMINAL: g;\nMODEL: y ~ g.|2;" << "model";
        // This line starts with # but is not treated as an ordinary comment.
        QTest::newRow("the engine line") << "#!be|ta\nDATA: d.dat;" << "engine";
        QTest::newRow("before any command") << "# my model\n|\nDATA: d.dat;" << "";
        QTest::newRow("empty") << "|" << "";
        // The colon after the drive letter must not make C look like a command.
        QTest::newRow("a path with a colon") << "DATA: C:|/data/d.dat;" << "data";
    }
    void topicOfTheCommandUnderTheCursor()
    {
        QFETCH(QString, syntax);
        QFETCH(QString, topic);
        // Taking out the bar turns its index into a cursor position in the clean text. In "SEED:
        // 1; BURN: 5|00; ITERATIONS: 9;" it is 16, between the 5 and the first 0. Every row must
        // contain a bar.
        const int cursor = int(syntax.indexOf(u'|'));
        syntax.remove(cursor, 1);
        QCOMPARE(VHelp::topicAt(syntax, cursor), topic);
    }

    // The reference is a resource of the studio; its contents come from its headings.
    void contentsCoverEveryCommand()
    {
        _window->showSyntaxReference();
        QVERIFY(reference());
        QVERIFY(reference()->isVisible());
        QCOMPARE(reference()->windowTitle(), QStringLiteral("Zarvo Syntax Reference"));
        const QStringList list = topics();
        // A minimum, not the full list: further topics in the reference do not fail the test, but
        // a missing one is named in the message.
        for (const char* command : {"data", "variables", "missing", "model", "fixed", "center", "seed", "burn",
                                    "iterations", "chains", "nimps", "thin", "save", "options", "output", "plot",
                                    "clusterid", "unknown-commands", "regression", "products", "missing-data",
                                    "predictor-models", "engine", "progress", "errors", "ordinal", "logistic",
                                    "nominal", "categorical", "dropout", "misind", "parameters", "test", "simple",
                                    "outfile", "debug", "randomeffect", "weight", "count", "timeid"})
            QVERIFY2(list.contains(QLatin1String(command)), command);
        QVERIFY(list.contains(QLatin1String("simulate")) && list.contains(QLatin1String("monte-carlo")));
        QVERIFY(!list.contains(QString())); // every heading has its anchor
        // Opened without a topic, the reference stands at its beginning.
        QCOMPARE(reference()->currentTopic(), QStringLiteral("top"));

        // Choosing an entry brings its section to the top.
        for (QTreeWidgetItemIterator it(reference()->contents()); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toString() == u"save") {
                // Emits the signal by hand, because which click or key activates an entry depends
                // on the platform's style.
                reference()->contents()->setCurrentItem(*it);
                emit reference()->contents()->itemActivated(*it, 0);
            }
        QTRY_COMPARE(headingAtTop(), QStringLiteral("SAVE"));
    }

    void searchFindsAndNarrowsTheContents()
    {
        _window->showSyntaxReference();
        QLineEdit* search = reference()->searchField();
        QTreeWidget* contents = reference()->contents();
        // Also false when no entry has this topic, so a misspelt name would satisfy a negated
        // check without testing anything.
        auto shown = [&](const QString& topic) {
            for (QTreeWidgetItemIterator it(contents); *it; ++it)
                if ((*it)->data(0, Qt::UserRole).toString() == topic)
                    return !(*it)->isHidden();
            return false;
        };
        // No Enter is pressed: typing alone must select the match and narrow the contents.
        QTest::keyClicks(search, QStringLiteral("rubin"));
        QCOMPARE(reference()->browser()->textCursor().selectedText().toLower(), QStringLiteral("rubin"));
        QVERIFY(shown(QStringLiteral("save")));
        QVERIFY(!shown(QStringLiteral("burn")));
        QVERIFY(reference()->searchState()->text().isEmpty());

        // Enter goes on to the next place, and wraps round to the first.
        search->clear();
        QTest::keyClicks(search, QStringLiteral("psr"));
        const int first = reference()->browser()->textCursor().position();
        QTest::keyClick(search, Qt::Key_Return);
        const int second = reference()->browser()->textCursor().position();
        QVERIFY(second > first);
        QVERIFY(shown(QStringLiteral("burn")) && shown(QStringLiteral("options")) && !shown(QStringLiteral("data")));
        // Steps on from the second match until the search is back at the first. The limit of 50
        // ends the loop if it never wraps, and the comparison after it then fails.
        for (int k = 0; k < 50 && reference()->browser()->textCursor().position() != first; ++k)
            QVERIFY(reference()->findNext());
        QCOMPARE(reference()->browser()->textCursor().position(), first);

        // Sections are kept for words that start with what was typed, not for any part of a word.
        search->clear();
        QTest::keyClicks(search, QStringLiteral("thin"));
        QVERIFY(shown(QStringLiteral("thin")));
        // "nothing" contains "thin" in its middle, so a search for any part of a word would keep
        // this section.
        QVERIFY(!shown(QStringLiteral("missing-data"))); // "predicts nothing"

        search->clear();
        QTest::keyClicks(search, QStringLiteral("zqxj"));
        // With no match the message appears and the entries are hidden, instead of the full
        // contents staying in view.
        QCOMPARE(reference()->searchState()->text(), QStringLiteral("Not found"));
        QVERIFY(!shown(QStringLiteral("model")));
        // Cleared, every entry is back.
        search->clear();
        QVERIFY(shown(QStringLiteral("model")) && shown(QStringLiteral("data")));
    }

    // Esc closes the reference from wherever the focus is in it; F1 brings it back.
    void escapeClosesTheReference()
    {
        _window->showSyntaxReference();
        VHelp* help = reference();
        QVERIFY(help);
        const QList<QWidget*> places{help->browser(), help->searchField(), help->contents()};
        // Each pass opens the reference again, since the pass before closed it, and sends Esc to a
        // different widget inside it.
        for (QWidget* place : places) {
            _window->showSyntaxReference(QStringLiteral("logistic"));
            QVERIFY(help->isVisible());
            QCOMPARE(help->currentTopic(), QStringLiteral("logistic"));
            // With text in the field, Esc must still close the window and not merely clear the
            // search.
            if (place == help->searchField())
                QTest::keyClicks(place, QStringLiteral("burn"));
            QTest::keyClick(place, Qt::Key_Escape);
            QVERIFY2(!help->isVisible(), place->objectName().toUtf8().constData());
        }
        // Closing only hid the window; the same object is still there to be shown again.
        QCOMPARE(reference(), help);
    }

    // F1 in a syntax file opens the reference at the command under the cursor, in one window.
    void f1OpensTheCommandUnderTheCursor()
    {
        const QString path = write(QStringLiteral("f1/model.imp"),
                                   "DATA: d.dat;\nMODEL: y ~ x1;\nBURN: 500;\nCHAINS: 3;\n");
        _window->on_open(path);
        QVERIFY(current());
        WSyntaxEditor* editor = current()->ui->te_SyntaxEditor;
        // Keyboard focus needs an active window. The step is repeated before the second F1 because
        // the reference has been opened in the meantime.
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        editor->setFocus();
        // Blocks count from 0, so 2 is the third line, "BURN: 500;". The cursor is then put behind
        // its semicolon, which still counts as BURN.
        QTextCursor cursor(editor->document()->findBlockByNumber(2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor->setTextCursor(cursor);
        QTest::keyClick(editor, Qt::Key_F1);
        QVERIFY(reference());
        QTRY_VERIFY(reference()->isVisible());
        QCOMPARE(reference()->currentTopic(), QStringLiteral("burn"));
        QTRY_COMPARE(headingAtTop(), QStringLiteral("BURN"));

        // Again, elsewhere: the same window moves to the other command.
        VHelp* window = reference();
        _window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        editor->setFocus();
        // Block 1 with the cursor at its start, right before the MODEL keyword.
        cursor = QTextCursor(editor->document()->findBlockByNumber(1));
        editor->setTextCursor(cursor);
        QTest::keyClick(editor, Qt::Key_F1);
        QCOMPARE(reference(), window);
        QCOMPARE(reference()->currentTopic(), QStringLiteral("model"));
        QTRY_COMPARE(headingAtTop(), QStringLiteral("MODEL"));
    }

    // The online column says whether the address should be opened; every other row must end in the
    // offline reference.
    void helpFallsBackToTheReference_data()
    {
        QTest::addColumn<QString>("address"); // "SERVED" and "MISSING": on the local server
        QTest::addColumn<bool>("online");
        QTest::newRow("reachable") << "SERVED" << true;
        QTest::newRow("not found") << "MISSING" << false;
        QTest::newRow("nobody listening") << "CLOSED" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("nothing opens it") << "zarvo-nothing:help" << false;
    }
    void helpFallsBackToTheReference()
    {
        QFETCH(QString, address);
        QFETCH(bool, online);
        LocalHttpServer server;
        QVERIFY(server.listen());
        // Only this path is served, so the row asking for moved.pdf reaches a server that does not
        // have it.
        server.serve(QStringLiteral("/guide.pdf"), "%PDF-1.4", "application/pdf");
        if (address == u"SERVED")
            address = server.baseUrl() + QStringLiteral("guide.pdf");
        else if (address == u"MISSING")
            address = server.baseUrl() + QStringLiteral("moved.pdf");
        else if (address == u"CLOSED") {
            // The probe is destroyed at the end of this block, which frees the port before Help is
            // triggered.
            QTcpServer probe; // a port nobody listens on once it is closed again
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            address = QStringLiteral("http://127.0.0.1:%1/guide.pdf").arg(probe.serverPort());
        }
        Models::SettingsModel.setValue(QStringLiteral("Web/HelpDocument"), address);
        // Confirms that Help will use this very address. In the empty row it also shows that an
        // empty setting is not replaced by a default.
        QCOMPARE(WebAddresses::helpDocument(), address);
        // Covers http alone, so the row with the unknown scheme never reaches openUrl().
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");

        // Twice: the second time finds the same answer and the same window.
        for (int pass = 0; pass < 2; ++pass) {
            // Without this, a message left from the first pass could satisfy the check in the
            // second.
            _window->statusBar()->clearMessage();
            _window->ui->actionHelp->trigger();
            if (online) {
                // Each pass must add exactly one opened address, and the reference must not even
                // have been created.
                QTRY_COMPARE(_opened.size(), pass + 1);
                QCOMPARE(_opened.last(), QUrl(address));
                QVERIFY(!reference());
            } else {
                QTRY_VERIFY(reference() && reference()->isVisible());
                QVERIFY(_opened.isEmpty());
                QCOMPARE(reference()->currentTopic(), QStringLiteral("top"));
                const QString host = QUrl(address).host();
                if (!address.isEmpty())
                    QVERIFY2(_window->statusBar()->currentMessage().contains(host.isEmpty() ? address : host),
                             qPrintable(_window->statusBar()->currentMessage()));
                // Hidden again so that the second pass has to bring it back itself.
                reference()->hide();
            }
        }
    }
};

ZARVO_TEST_MAIN_WITH(Application, TestHelp)
#include "tst_help.moc"

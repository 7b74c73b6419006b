/*
 * Checks how release notes reach the screen, whether they come from a built-in resource, from an
 * engine's output or from a download. Downloads are served by a local HTTP server shared by all
 * tests, and engines are small scripts steered through environment variables. The recurring
 * question is whether markup is rendered or shown literally, which is judged by comparing the
 * plain text and by looking for bold characters. Tests of downloads wait in the event loop, while
 * the engine windows are inspected right after construction.
 */
#include "changelog.h"
#include "changelogbase.h"
#include "changelogviewer.h"
#include "csettings.h"
#include "localhttpserver.h"
#include "msettings.h"
#include "testsupport.h"
#include "update.h"
#include "update2.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextBrowser>

#include <cerrno>
#include <csignal>

namespace {

// Holds both a tag and an entity, so the two ways of showing it differ in plain text as well:
// literal display keeps "&amp;", rendering turns it into "&".
const QByteArray HtmlNotes = "<h1>Zarvo 1.1</h1>\n<ul><li><b>Faster</b> sampler &amp; fewer warnings</li></ul>\n";

QString fixture(const QString& name)
{
    return TestSupport::sourceDir() + QStringLiteral("/tests/update/fixtures/") + name;
}

// True when some text of the document is drawn bold: the markup was rendered.
bool hasBoldText(const QTextDocument* document)
{
    // Walks each block's fragments, which are runs of equal format, and stops at the first bold
    // one. A rendered h1 heading is enough, as Qt draws headings bold.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
                return true;
    return false;
}

// An address on 127.0.0.1 where nobody listens: the port was free a moment ago.
QString refusedBase()
{
    // The system picks the port, and closing the probe frees it again. The address refuses
    // connections as long as no other process takes that port in the meantime.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

} // namespace

// The release-notes windows: the studio's own, the engine's, and downloaded ones.
class TestChangeLog : public QObject
{
    Q_OBJECT

    LocalHttpServer _server;

private slots:
    void initTestCase()
    {
        // A proxy configured on the machine must not receive the requests meant for 127.0.0.1.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(_server.listen());
        _server.serve(QStringLiteral("/zarvo-changelog.txt"), HtmlNotes, "text/html; charset=utf-8");
        _server.serve(QStringLiteral("/zarvo-studio-changelog.txt"), "4.1.0\n- a < b is fixed\n");
        // The key is the encoded form because the server looks up the raw request path. The name
        // "a b/c" becomes "a%20b%2Fc"; the escaped slash keeps it a single path segment.
        _server.serve(QStringLiteral("/a%20b%2Fc-changelog.txt"), "encoded\n");
    }

    // Runs before each test function and each data row. The base address must be set after the
    // reset, which would otherwise wipe it, and the fixture variables are removed so that one
    // row's output does not leak into the next engine run.
    void init()
    {
        TestSupport::resetSettings();
        Models::SettingsModel.setValue(QStringLiteral("Web/ChangeLogBase"), _server.baseUrl());
        for (const char* name : {"ZARVO_FIXTURE_STDOUT", "ZARVO_FIXTURE_STDERR", "ZARVO_FIXTURE_EXIT"})
            qunsetenv(name);
    }

    void studioReleaseNotes()
    {
        ChangeLog window;
        auto* view = window.findChild<QTextBrowser*>(QStringLiteral("pt_ChangeLog"));
        QVERIFY(view);
        QFile resource(QStringLiteral(":/strings/sChangeLog"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const QString notes = QString::fromUtf8(resource.readAll());
        // Guards the comparison below: an empty resource and an empty view would match as well.
        QVERIFY(notes.startsWith(QLatin1String("Zarvo Studio Release Notes")));
        QCOMPARE(view->toPlainText(), notes);
        QCOMPARE(window.windowTitle(), QStringLiteral("Zarvo Studio Changelog"));
        QCOMPARE(window.objectName(), QStringLiteral("ChangeLog"));
        QCOMPARE(window.size(), QSize(800, 600));
        QCOMPARE(view->font(), Controllers::SettingsController._outLogFont);
        QCOMPARE(view->lineWrapMode(), QTextEdit::NoWrap);
        QCOMPARE(view->wordWrapMode(), QTextOption::NoWrap);
        QCOMPARE(view->textInteractionFlags(), Qt::NoTextInteraction);
    }

    void givenTextIsShownLiterally()
    {
        // The parent is declared first so that the window is destroyed before it; the other way
        // round, the parent would try to delete a child that lives on the stack.
        QWidget parent;
        ChangeLog window(&parent, QString::fromUtf8(HtmlNotes));
        auto* view = window.findChild<QTextBrowser*>(QStringLiteral("pt_ChangeLog"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Iteration History"));
        QCOMPARE(window.parentWidget(), &parent);
        QCOMPARE(view->toPlainText(), QString::fromUtf8(HtmlNotes));
        QVERIFY(!hasBoldText(view->document()));
        QCOMPARE(view->font(), Controllers::SettingsController._outLogFont);
    }

    void viewerShowsDownload_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("rendered");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup is rendered") << "zarvo-changelog.txt" << true
                                            << "Zarvo 1.1\nFaster sampler & fewer warnings";
        // The lone "<" in this text must not be taken for markup, which is why the line "- a < b
        // is fixed" is part of the sample.
        QTest::newRow("plain text stays literal") << "zarvo-studio-changelog.txt" << false
                                                  << "4.1.0\n- a < b is fixed\n";
    }

    void viewerShowsDownload()
    {
        QFETCH(QString, path);
        QFETCH(bool, rendered);
        QFETCH(QString, shown);
        ChangeLogViewer viewer;
        QNetworkAccessManager manager;
        QObject::connect(&manager, &QNetworkAccessManager::finished, &viewer, &ChangeLogViewer::setChangeLog);
        // Created after the viewer's connection. Slots run in the order they were connected, so
        // the viewer has already been filled when the spy records the signal and the wait ends.
        QSignalSpy finished(&manager, &QNetworkAccessManager::finished);
        manager.get(QNetworkRequest(QUrl(_server.baseUrl() + path)));
        QVERIFY(finished.wait(10000));
        QCOMPARE(hasBoldText(viewer.document()), rendered);
        // The rendered list item carries a bullet, not text; compare what reads as text.
        QCOMPARE(viewer.toPlainText().trimmed(), shown.trimmed());
        QCOMPARE(viewer.font(), Controllers::SettingsController._outLogFont);
        QCOMPARE(viewer.wordWrapMode(), QTextOption::NoWrap);
    }

    void failedDownloadShowsError_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("not found") << QString(); // filled in below: the server has no such file
        QTest::newRow("connection refused") << refusedBase() + QStringLiteral("zarvo-changelog.txt");
    }

    void failedDownloadShowsError()
    {
        QFETCH(QString, url);
        if (url.isEmpty())
            url = _server.baseUrl() + QStringLiteral("nothing-changelog.txt");
        ChangeLogViewer viewer;
        // Old content that the error text has to replace, not merely follow.
        viewer.setPlainText(QStringLiteral("before"));
        QNetworkAccessManager manager;
        QString errorText;
        // Connected ahead of the viewer, so the error text is read from the reply before the
        // viewer handles it.
        QObject::connect(&manager, &QNetworkAccessManager::finished, &viewer,
                         [&](QNetworkReply* reply) { errorText = reply->errorString(); });
        QObject::connect(&manager, &QNetworkAccessManager::finished, &viewer, &ChangeLogViewer::setChangeLog);
        QSignalSpy finished(&manager, &QNetworkAccessManager::finished);
        manager.get(QNetworkRequest(QUrl(url)));
        QVERIFY(finished.wait(10000));
        // Without this, an empty error and an empty viewer would pass as equal.
        QVERIFY(!errorText.isEmpty());
        QCOMPARE(viewer.toPlainText(), errorText);
    }

    void singleOfferShowsNotesLiterally_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("shown"); // empty: the download's error text
        QTest::newRow("markup shown as text") << "zarvo" << "GET /zarvo-changelog.txt" << QString::fromUtf8(HtmlNotes);
        QTest::newRow("name is encoded into the address") << "a b/c" << "GET /a%20b%2Fc-changelog.txt"
                                                           << "encoded\n";
        QTest::newRow("failed download") << "unknown" << "GET /unknown-changelog.txt" << QString();
    }

    void singleOfferShowsNotesLiterally()
    {
        QFETCH(QString, name);
        QFETCH(QString, request);
        QFETCH(QString, shown);
        // The server outlives the rows, so requests of earlier ones have to be dropped before the
        // exact list is compared below.
        _server.requests.clear();
        Update dialog(name, QStringLiteral("1.1"));
        auto* notes = dialog.findChild<QPlainTextEdit*>(QStringLiteral("pt_ChangeLog"));
        QVERIFY(notes);
        QVERIFY(notes->isReadOnly());
        QCOMPARE(notes->font(), Controllers::SettingsController._outLogFont);
        QCOMPARE(notes->lineWrapMode(), QPlainTextEdit::NoWrap);
        // The text stays empty until the download ends, either with notes or with an error. The
        // macro runs the event loop between its tries, which is what lets the local server answer.
        QTRY_VERIFY_WITH_TIMEOUT(!notes->toPlainText().isEmpty(), 10000);
        // Exact equality also proves that opening the dialog asks for the notes once and asks for
        // nothing else.
        QCOMPARE(_server.requests, QStringList{request});
        // The full error wording belongs to Qt, so only the server's reason phrase is looked for.
        if (shown.isEmpty())
            QVERIFY2(notes->toPlainText().contains(QLatin1String("Not Found")), qPrintable(notes->toPlainText()));
        else
            QCOMPARE(notes->toPlainText(), shown);
    }

    void doubleOfferFillsOneViewerPerTab()
    {
        // One name is served and the other is not, so a failure in one tab is shown to leave the
        // other tab's notes intact.
        Update2 dialog({"zarvo", "unknown"}, {"1.1", "2.0"});
        auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        auto* first = qobject_cast<ChangeLogViewer*>(tabs->widget(0));
        auto* second = qobject_cast<ChangeLogViewer*>(tabs->widget(1));
        // Must come before the first waiting check: no event loop has run since construction, so
        // no reply can have arrived yet.
        QVERIFY(first && second);
        // Until its download ends, each tab names what it offers.
        QCOMPARE(second->toPlainText(), QStringLiteral("unknown 2.0"));
        // Each tab is awaited on its own because the two downloads may end in either order.
        QTRY_VERIFY_WITH_TIMEOUT(hasBoldText(first->document()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(second->toPlainText().contains(QLatin1String("Not Found")), 10000);
        QVERIFY(first->toPlainText().contains(QLatin1String("Faster sampler")));
    }

    // The out column reaches the script through the environment; the script in the first row is
    // expected to print its own markup whatever out holds. The rows without an engine expect an
    // empty view, not an error text.
    void engineChangeLog_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("shown");
        QTest::newRow("printed with --changelog, shown literally")
            << fixture(QStringLiteral("changelog-engine.sh")) << QByteArray()
            << "<h1>Zarvo 1.1</h1>\n<ul><li><b>Faster</b> sampler & fewer <i>warnings</i></li></ul>\n";
        QTest::newRow("prints nothing") << fixture(QStringLiteral("print-output.sh")) << QByteArray() << QString();
        // The bytes C3 A9 are one character in UTF-8, so the nine bytes printed must appear as
        // seven characters, line end included.
        QTest::newRow("UTF-8 output") << fixture(QStringLiteral("print-output.sh"))
                                      << QByteArray("R\xc3\xa9sum\xc3\xa9\n") << QStringLiteral("R\u00e9sum\u00e9\n");
        QTest::newRow("no engine chosen") << QString() << QByteArray() << QString();
        QTest::newRow("missing engine") << TestSupport::treeRoot() + QStringLiteral("/no-such-engine") << QByteArray()
                                        << QString();
    }

    void engineChangeLog()
    {
        QFETCH(QString, engine);
        QFETCH(QByteArray, out);
        QFETCH(QString, shown);
        // Set before the window is built, because the engine inherits the environment at its
        // start.
        qputenv("ZARVO_FIXTURE_STDOUT", out);
        Controllers::SettingsController.commandLineToolName(engine);
        ChangeLogBase window;
        auto* view = window.findChild<QTextBrowser*>(QStringLiteral("pt_ChangeLog"));
        QVERIFY(view);
        // Compared without waiting: the constructor is expected to return only once the engine's
        // output is in the view.
        QCOMPARE(view->toPlainText(), shown);
        QVERIFY(!hasBoldText(view->document()));
        QCOMPARE(window.windowTitle(), QStringLiteral("Zarvo Changelog"));
        QCOMPARE(window.objectName(), QStringLiteral("ChangeLogBase"));
        QCOMPARE(window.size(), QSize(800, 600));
        QCOMPARE(view->font(), Controllers::SettingsController._outLogFont);
        QCOMPARE(view->wordWrapMode(), QTextOption::NoWrap);
        QCOMPARE(view->textInteractionFlags(), Qt::NoTextInteraction);
    }

    void ourEngineChangeLog()
    {
        const QString engine = TestSupport::treeRoot() + QStringLiteral("/zarvo");
        if (!QFileInfo(engine).isExecutable())
            QSKIP("The engine is not part of this build.");
        // The engine is run here directly to get the expected text, so the test needs no update
        // when the notes change. The check for non-blank output keeps two empty results from
        // matching.
        QProcess direct;
        direct.start(engine, {QStringLiteral("--changelog")});
        QVERIFY(direct.waitForFinished(10000));
        const QString printed = QString::fromUtf8(direct.readAllStandardOutput());
        QVERIFY(!printed.trimmed().isEmpty());

        Controllers::SettingsController.commandLineToolName(engine);
        ChangeLogBase window;
        QCOMPARE(window.findChild<QTextBrowser*>(QStringLiteral("pt_ChangeLog"))->toPlainText(), printed);
    }

    void engineThatDoesNotExit()
    {
        Controllers::SettingsController.commandLineToolName(fixture(QStringLiteral("hang.sh")));
        // A short bound instead of the 30 seconds a user would wait.
        ChangeLogBase window(nullptr, 1000);
        const QString text = window.findChild<QTextBrowser*>(QStringLiteral("pt_ChangeLog"))->toPlainText();
        // What was printed before the bound is shown ...
        QVERIFY2(text.startsWith(QLatin1String("pid ")), qPrintable(text));
        // From "pid 1234" and a line end, the first four characters are cut and the rest trimmed,
        // giving 1234. Text that is no number gives 0, which the next check rejects; kill() would
        // take 0 for the caller's process group.
        const qint64 pid = text.mid(4).trimmed().toLongLong();
        QVERIFY(pid > 0);
        // ... and the engine does not outlive the window's construction.
        QVERIFY(::kill(pid_t(pid), 0) == -1 && errno == ESRCH);
    }
};

// The generated main creates the application and empties the settings before the test object
// exists. The moc output is included below because the Q_OBJECT class is defined in a source file.
ZARVO_TEST_MAIN(TestChangeLog)
#include "tst_changelog.moc"

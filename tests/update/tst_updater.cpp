/*
 * Runs an Updater and a SimpleScheduler under Qt Test, mostly from data rows, with small scripts
 * and a tool started as real child processes. The print-output.sh, hang.sh, stubborn.sh and
 * record-args.sh fixtures are steered by environment variables, so a test sets those before it
 * starts anything, and init() clears them between rows. Checks are asynchronous: a test starts
 * one, spins the event loop until a "done" entry or spy signal arrives, and then compares the
 * updater's state with the row. Exit runs are set off by invoking aboutToQuit directly, which
 * leaves the application object alive for the tests that follow.
 */
#include "simplescheduler.h"
#include "testsupport.h"
#include "updater.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <csignal>

using QtAutoUpdater::AdminAuthoriser;
using QtAutoUpdater::SimpleScheduler;
using QtAutoUpdater::Updater;
using Info = Updater::UpdateInfo;
using Infos = QList<Info>;

namespace {

// Compared byte for byte with errorLog() in the rows built by the invalid helper, so the wording
// is part of the contract.
const QByteArray InvalidFormat = "The found XML-part is not of a valid updates-XML-format";

QString fixture(const QString& name)
{
    return TestSupport::sourceDir() + QStringLiteral("/tests/update/fixtures/") + name;
}

// qputenv changes this process, and children inherit that environment. A variable that a test sets
// has to be listed here too, or its value reaches the rows that run later.
const char* const FixtureVariables[] = {"ZARVO_FIXTURE_STDOUT", "ZARVO_FIXTURE_STDERR", "ZARVO_FIXTURE_EXIT",
                                        "ZARVO_FIXTURE_SIGNAL", "ZARVO_EXIT_RUN_LOG",   "ZARVO_READY_FILE",
                                        "ZARVO_PID_FILE"};

// What print-output.sh prints and how it ends.
void setFixtureOutput(const QByteArray& out, const QByteArray& err = {}, int exitCode = 0,
                      const QByteArray& signal = {})
{
    // All four are written on each call, empty ones included, so one call fully replaces the
    // settings of an earlier one. The child takes its copy of the environment when it starts; a
    // call made after checkForUpdates() comes too late.
    qputenv("ZARVO_FIXTURE_STDOUT", out);
    qputenv("ZARVO_FIXTURE_STDERR", err);
    qputenv("ZARVO_FIXTURE_EXIT", QByteArray::number(exitCode));
    qputenv("ZARVO_FIXTURE_SIGNAL", signal);
}

// Puts the records between the two markers that delimit an update list. Nothing is escaped or
// checked, which lets the rows pass broken XML through it.
QByteArray fragment(const QByteArray& records)
{
    return "<updates>\n" + records + "</updates>\n";
}

// The order in which an updater reports, as text: "info N", "running B", "done U E".
class SignalLog
{
public:
    // The lambdas keep a pointer to this log while their connections live as long as the updater.
    // The log must therefore still exist whenever the updater emits, which is why the tests wait
    // for the "done" entry before they leave.
    explicit SignalLog(Updater& updater)
    {
        QObject::connect(&updater, &Updater::updateInfoChanged, &updater,
                         [this](const Infos& infos) { events << QStringLiteral("info %1").arg(infos.size()); });
        // A bool is formatted as a number, so true gives "running 1" and false "running 0"; the
        // "done" entries work the same way.
        QObject::connect(&updater, &Updater::runningChanged, &updater,
                         [this](bool running) { events << QStringLiteral("running %1").arg(running); });
        QObject::connect(&updater, &Updater::checkUpdatesDone, &updater, [this](bool hasUpdates, bool hasError) {
            events << QStringLiteral("done %1 %2").arg(hasUpdates).arg(hasError);
        });
    }
    // Looks at the last entry alone, so it turns false again once another check logs its start.
    // Tests that run two checks count the "done" entries instead.
    bool finished() const { return !events.isEmpty() && events.last().startsWith(QLatin1String("done")); }
    QStringList events;
};

// Signal 0 delivers nothing and merely asks whether the process exists. Failure with another
// errno, such as EPERM, means it does exist. A child that has ended but has not been reaped still
// has its pid, so true also means that somebody waited for it.
bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// A failed open marks the test as failed, but the QVERIFY2 returns from this helper and not from
// the test that called it. Missing parent folders are created first, and old content is replaced.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

// Records what the updater asks of it; tells the test when it is deleted.
class TestAuthoriser final : public AdminAuthoriser
{
public:
    // Kept outside the authoriser because the updater deletes that object: the test can still read
    // the counts, and the deleted flag, afterwards.
    struct Record
    {
        int calls = 0;
        QString program;
        QStringList arguments;
        bool deleted = false;
    };
    // The record is held by reference and written to from the destructor, so it has to outlive the
    // authoriser.
    TestAuthoriser(Record& record, bool administrator, bool starts)
        : _record(record)
        , _administrator(administrator)
        , _starts(starts)
    {
    }
    ~TestAuthoriser() override { _record.deleted = true; }
    bool isAdministrator() override { return _administrator; }
    // Starts no process. The return value is the one chosen in the constructor, so passing false
    // for starts plays a refused elevation.
    bool runAsAdministrator(const QString& program, const QStringList& arguments) override
    {
        ++_record.calls;
        _record.program = program;
        _record.arguments = arguments;
        return _starts;
    }

private:
    Record& _record;
    bool _administrator;
    bool _starts;
};

// aboutToQuit is a private signal that outside code cannot emit, hence the call by name. With a
// direct connection the directly connected slots have run by the time this returns, so callers can
// check their effects at once.
void quitApplication()
{
    // What the application's quit sequence emits; the exit run hangs on it.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
}

} // namespace

// The update checker against real child processes: the stand-in maintenance tool and
// small scripts printing what a broken tool might print.
class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each data row as well as before each test function, so no row sees
    // the fixture settings of the one before.
    void init()
    {
        for (const char* name : FixtureVariables)
            qunsetenv(name);
    }

    // The values in a row must follow the column order. exitCode is independent of hasError: one
    // row exits with 3 and still has updates, another exits with 1 and simply has none. errorLog
    // is the tool's standard error, or the format message when the list is rejected.
    void checkOutcome_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("hasUpdates");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<Infos>("records");
        QTest::addColumn<QByteArray>("errorLog");
        QTest::addColumn<bool>("readerWarning");

        const QByteArray a = "  <update name=\"a\" version=\"1.2.3\" size=\"10\"/>\n";
        // The trailing text holds a second closing marker and a second list. The list has to end
        // at the first closing marker; reading up to the last one would take in "Done." and a
        // second root, which is not well-formed XML.
        QTest::newRow("one record with text around")
            << QByteArray("Fetching metadata...\n" + fragment(a) + "Done. </updates> <updates></updates>\n")
            << QByteArray() << 0 << true << false << Infos{Info("a", QVersionNumber(1, 2, 3), 10)} << QByteArray()
            << false;
        // 5000000000 is above 4294967295, so a 32-bit size would come out as 705032704. The second
        // record shows that a size of 0 is valid and that a separate closing tag is as good as a
        // self-closing element.
        QTest::newRow("records in document order, size beyond 32 bits")
            << fragment("<update name=\"zarvo\" version=\"2\" size=\"5000000000\"/>"
                        "<update name=\"studio\" version=\"4.0.10\" size=\"0\"></update>")
            << QByteArray() << 0 << true << false
            << Infos{Info("zarvo", QVersionNumber(2), 5000000000ULL), Info("studio", QVersionNumber(4, 0, 10), 0)}
            << QByteArray() << false;
        QTest::newRow("standard error and exit code are kept")
            << fragment(a) << QByteArray("repository slow\n") << 3 << true << false
            << Infos{Info("a", QVersionNumber(1, 2, 3), 10)} << QByteArray("repository slow\n") << false;
        QTest::newRow("no fragment") << QByteArray("There are currently no updates available.\n")
                                     << QByteArray() << 1 << false << false << Infos() << QByteArray() << false;
        // Half a pair of markers counts as no list at all, so this row expects neither updates nor
        // an error, the same outcome as for plain text.
        QTest::newRow("opening marker without closing one")
            << QByteArray("<updates>\n" + a) << QByteArray() << 0 << false << false << Infos() << QByteArray()
            << false;
        // Both markers are present but in the wrong order. The closing one counts only if it
        // follows the opening one.
        QTest::newRow("closing marker only before the opening one")
            << QByteArray("</updates> then <updates>") << QByteArray() << 0 << false << false << Infos()
            << QByteArray() << false;
        QTest::newRow("empty fragment") << QByteArray("<updates></updates>") << QByteArray() << 0 << false << false
                                        << Infos() << QByteArray() << false;
        // Builds a row where the tool itself succeeds with exit code 0 but its list is rejected:
        // no updates, an error, no records and the fixed format message as the log.
        const auto invalid = [&](const char* name, const QByteArray& records, bool warning = false) {
            QTest::newRow(name) << fragment(records) << QByteArray() << 0 << false << true << Infos()
                                << InvalidFormat << warning;
        };
        invalid("size missing", "<update name=\"a\" version=\"1.2\"/>");
        invalid("size not a number", "<update name=\"a\" version=\"1.2\" size=\"ten\"/>");
        // A signed parse stored in the unsigned size would turn -1 into an enormous number, so the
        // row demands rejection instead.
        invalid("size negative", "<update name=\"a\" version=\"1.2\" size=\"-1\"/>");
        invalid("name empty", "<update name=\"\" version=\"1.2\" size=\"1\"/>");
        invalid("name missing", "<update version=\"1.2\" size=\"1\"/>");
        invalid("version unparsable", "<update name=\"a\" version=\"x.y\" size=\"1\"/>");
        invalid("child element inside update", "<update name=\"a\" version=\"1.2\" size=\"1\"><file/></update>");
        // The first record is valid, yet the row expects an empty list: one foreign element
        // rejects the whole fragment and nothing is kept from it.
        invalid("sibling with another name",
                "<update name=\"a\" version=\"1.2\" size=\"1\"/><package name=\"b\" version=\"1\" size=\"1\"/>");
        // The update element is never closed, so the closing updates tag does not match. Here the
        // XML reader itself fails, and that is the one row that expects its warning.
        invalid("not well-formed", "<update name=\"a\" version=\"1.2\" size=\"1\">", true);
    }

    void checkOutcome()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exitCode);
        QFETCH(bool, hasUpdates);
        QFETCH(bool, hasError);
        QFETCH(Infos, records);
        QFETCH(QByteArray, errorLog);
        QFETCH(bool, readerWarning);

        setFixtureOutput(out, err, exitCode);
        Updater updater(fixture(QStringLiteral("print-output.sh")));
        SignalLog log(updater);
        // The expectation must be registered before the check starts. Qt Test fails the test if
        // the message never comes, so this also proves that the warning is written, with some text
        // after the colon.
        if (readerWarning)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^XML-reader-error: \\S")));

        QVERIFY(updater.checkForUpdates());
        // The outcome is never reported from inside the call.
        QCOMPARE(log.events, (QStringList{"info 0", "running 1"}));
        QVERIFY(updater.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(log.finished(), 10000);

        // The old list is cleared at the start, and running goes to false before the new list is
        // announced. Two records with no error give "info 0", "running 1", "running 0", "info 2",
        // "done 1 0"; without records the second info entry is absent.
        QStringList expected{"info 0", "running 1", "running 0"};
        if (!records.isEmpty())
            expected << QStringLiteral("info %1").arg(records.size());
        expected << QStringLiteral("done %1 %2").arg(hasUpdates).arg(hasError);
        QCOMPARE(log.events, expected);
        QCOMPARE(updater.updateInfo(), records);
        QVERIFY(!updater.isRunning());
        // This describes how the process ended, not what it printed, so it holds for rejected
        // lists and for nonzero exit codes too.
        QVERIFY(updater.exitedNormally());
        QCOMPARE(updater.errorCode(), exitCode);
        QCOMPARE(updater.errorLog(), errorLog);
    }

    void crashedToolIsAnError()
    {
        // The script prints a perfectly good list before the signal ends it. The test demands that
        // the list is dropped: output of a crashed tool is not used.
        setFixtureOutput(fragment("<update name=\"a\" version=\"1\" size=\"1\"/>"), {}, 0, "SEGV");
        Updater updater(fixture(QStringLiteral("print-output.sh")));
        SignalLog log(updater);
        QVERIFY(updater.checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(log.finished(), 10000);
        QCOMPARE(log.events, (QStringList{"info 0", "running 1", "running 0", "done 0 1"}));
        QVERIFY(!updater.exitedNormally());
        // After an abnormal end errorCode() holds a QProcess::ProcessError value and not an exit
        // code. Crashed is 1, which an ordinary exit could also return, so exitedNormally() has to
        // be read first.
        QCOMPARE(updater.errorCode(), int(QProcess::Crashed));
        QVERIFY(!updater.errorLog().isEmpty());
        QVERIFY(updater.updateInfo().isEmpty());
    }

    void missingToolIsAnError()
    {
        const QString missing = TestSupport::treeRoot() + QStringLiteral("/no-such-tool");
        Updater updater(missing);
        SignalLog log(updater);
        // Returns true even though there is nothing to run; the failure arrives later through the
        // same signals as the end of any other check.
        QVERIFY(updater.checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(log.finished(), 10000);
        QCOMPARE(log.events, (QStringList{"info 0", "running 1", "running 0", "done 0 1"}));
        QVERIFY(!updater.exitedNormally());
        // FailedToStart has the value 0, the same as a successful exit code. It is
        // exitedNormally() that tells the two apart.
        QCOMPARE(updater.errorCode(), int(QProcess::FailedToStart));

        // The error log is the process's own error text.
        QProcess reference;
        // The wording depends on Qt and the system, so it is taken from a second start that fails
        // in the same way rather than written into the test.
        reference.start(missing, {QStringLiteral("--checkupdates")});
        reference.waitForFinished(5000);
        QVERIFY(!reference.errorString().isEmpty());
        QCOMPARE(QString::fromUtf8(updater.errorLog()), reference.errorString());

        // A failed check leaves the updater ready for the next one.
        QVERIFY(updater.checkForUpdates());
        // Counts entries so that the first check's "done 0 1" cannot satisfy the wait for the
        // second.
        QTRY_VERIFY_WITH_TIMEOUT(log.events.count(QStringLiteral("done 0 1")) == 2, 10000);
    }

    void secondCheckWhileRunningIsRefused()
    {
        Updater updater(fixture(QStringLiteral("hang.sh")));
        SignalLog log(updater);
        QVERIFY(updater.checkForUpdates());
        // The refusal is told by the return value alone. The log must not change, or listeners
        // would take it for a new check.
        QVERIFY(!updater.checkForUpdates());
        QCOMPARE(log.events, (QStringList{"info 0", "running 1"}));
        QVERIFY(updater.isRunning());

        // A terminated check ends through the ordinary path: killed by a signal is a crash.
        updater.abortUpdateCheck(5000, false);
        QTRY_VERIFY_WITH_TIMEOUT(log.finished(), 10000);
        QCOMPARE(log.events, (QStringList{"info 0", "running 1", "running 0", "done 0 1"}));
        QCOMPARE(updater.errorCode(), int(QProcess::Crashed));
        // An aborted check leaves the updater free to start another, and an abort with a delay of
        // 0 ends in the same "done 0 1" as the one before.
        QVERIFY(updater.checkForUpdates());
        updater.abortUpdateCheck(0);
        QTRY_VERIFY_WITH_TIMEOUT(log.events.count(QStringLiteral("done 0 1")) == 2, 10000);
    }

    void abortKillsWhatIgnoresTerminate_data()
    {
        QTest::addColumn<bool>("async");
        QTest::newRow("waiting") << false;
        QTest::newRow("asynchronous") << true;
    }

    void abortKillsWhatIgnoresTerminate()
    {
        QFETCH(bool, async);
        QTemporaryDir dir;
        const QString ready = dir.filePath(QStringLiteral("ready"));
        // The abort must not be sent before the script has reported itself ready. A terminate that
        // reached it during startup could end it straight away, and the kill after the delay would
        // go untested.
        qputenv("ZARVO_READY_FILE", QFile::encodeName(ready));
        Updater updater(fixture(QStringLiteral("stubborn.sh")));
        SignalLog log(updater);
        QVERIFY(updater.checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 10000);

        updater.abortUpdateCheck(200, async);
        // Holds for both rows: even when the abort waited, the updater still counts as running on
        // return, and the end is reported later from the event loop.
        QVERIFY(updater.isRunning());
        // Only the kill after the delay can end it before its 30-second sleep.
        QTRY_VERIFY_WITH_TIMEOUT(log.finished(), 10000);
        QCOMPARE(log.events.last(), QStringLiteral("done 0 1"));
        QCOMPARE(updater.errorCode(), int(QProcess::Crashed));
    }

    void abortWithoutCheckDoesNothing()
    {
        Updater updater(fixture(QStringLiteral("hang.sh")));
        SignalLog log(updater);
        updater.abortUpdateCheck(0);
        updater.abortUpdateCheck(100, true);
        // Gives queued signals a chance to arrive before the log is checked for being empty.
        QCoreApplication::processEvents();
        QVERIFY(log.events.isEmpty());
    }

    void destroyingUpdaterStopsItsCheck()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        qputenv("ZARVO_PID_FILE", QFile::encodeName(pidFile));
        // Allocated on the heap so that the test chooses the moment of destruction, between the
        // two looks at the child's pid.
        auto* updater = new Updater(fixture(QStringLiteral("hang.sh")));
        QVERIFY(updater->checkForUpdates());
        // Waits for content rather than for the file, since it may exist for a moment before the
        // pid has been written into it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qint64 pid = file.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(!processGone(pid));
        delete updater;
        // Checked once, without retrying, so the destructor has to end the child and also wait for
        // it; a child merely sent a signal could still be there.
        QVERIFY(processGone(pid));
    }

    void standInTool_data()
    {
        QTest::addColumn<QByteArray>("installed");
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<Infos>("records");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("errorLogContains");

        // Exercises the manifest reader as well: a comment, a blank line, and an entry with a
        // third field next to one without.
        const QByteArray installed = "# installed\nzarvo-studio 4.0.9\n\nzarvo 1.0.0 123\n";
        QTest::newRow("nothing newer") << installed << QByteArray("zarvo-studio 4.0.9 10\nzarvo 1.0.0 20\n")
                                       << Infos() << 0 << QString();
        // Compared as text, "4.0.10" would sort below "4.0.9" because '1' comes before '9', and
        // the update would be missed.
        QTest::newRow("numeric segments: 4.0.10 is above 4.0.9")
            << installed << QByteArray("zarvo-studio 4.0.10 48234496\nzarvo 1.0.0 20\n")
            << Infos{Info("zarvo-studio", QVersionNumber(4, 0, 10), 48234496)} << 0 << QString();
        // The manifest names the studio first and the offer names it last; the records follow the
        // offer. 1.1 is above 1.0.0 although it has fewer segments.
        QTest::newRow("both, in offered order")
            << installed << QByteArray("# offered\nzarvo 1.1 20\n\nzarvo-studio 4.1.0 30\n")
            << Infos{Info("zarvo", QVersionNumber(1, 1), 20), Info("zarvo-studio", QVersionNumber(4, 1, 0), 30)} << 0
            << QString();
        // 4.0.1 is below the installed 4.0.9, and zarvo-beta has no entry in the manifest, so even
        // version 9.0 is not offered.
        QTest::newRow("older or not installed is no update")
            << installed << QByteArray("zarvo-studio 4.0.1 10\nzarvo-beta 9.0 20\n") << Infos() << 0 << QString();
        // The size field is absent. The tool has to fail with exit code 1 and name the file and
        // the line at fault.
        QTest::newRow("malformed offered line")
            << installed << QByteArray("zarvo-studio 4.1\n") << Infos() << 1 << QStringLiteral("offered.txt:1");
        QTest::newRow("version with a suffix")
            << installed << QByteArray("zarvo-studio 4.1beta 10\n") << Infos() << 1 << QStringLiteral("offered.txt:1");
        // An empty installed value tells standInTool() to leave the manifest out altogether, not
        // to write an empty one.
        QTest::newRow("missing manifest") << QByteArray() << QByteArray("zarvo 2.0 1\n") << Infos() << 1
                                          << QStringLiteral("installed.txt");
    }

    void standInTool()
    {
        QFETCH(QByteArray, installed);
        QFETCH(QByteArray, offered);
        QFETCH(Infos, records);
        QFETCH(int, exitCode);
        QFETCH(QString, errorLogContains);

        const QString updates = TestSupport::treeRoot() + QStringLiteral("/updates/");
        // The tree is shared by the rows, so a manifest left by the previous one would hide the
        // case where it is missing.
        QFile::remove(updates + QStringLiteral("installed.txt"));
        if (!installed.isEmpty())
            writeFile(updates + QStringLiteral("installed.txt"), installed);
        writeFile(updates + QStringLiteral("offered.txt"), offered);

        // Relative to the application's folder, where the studio keeps its companions.
        Updater updater(QStringLiteral("../../../zarvo-updater"));
        SignalLog log(updater);
        QVERIFY(updater.checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(log.finished(), 10000);
        // The error digit is 0 even in the rows where the tool fails with exit code 1. Such a
        // failure is no error to the updater; it shows in the exit code and the error log.
        QCOMPARE(log.events.last(), QStringLiteral("done %1 0").arg(!records.isEmpty()));
        QCOMPARE(updater.updateInfo(), records);
        QCOMPARE(updater.errorCode(), exitCode);
        QVERIFY2(QString::fromUtf8(updater.errorLog()).contains(errorLogContains), updater.errorLog().constData());
    }

    // The known commands just say what they would do and exit with 0. An unknown command, or none,
    // gives the usage text and exit code 2.
    void standInToolCommands_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("updater") << QStringList{"--updater"} << 0 << "would install";
        QTest::newRow("passive updater") << QStringList{"--updater", "skipPrompt=true"} << 0 << "without asking";
        QTest::newRow("silent update") << QStringList{"--silentUpdate"} << 0 << "without a window";
        QTest::newRow("manage packages") << QStringList{"--manage-packages"} << 0 << "add or remove";
        QTest::newRow("unknown") << QStringList{"--install", "x"} << 2 << "usage:";
        QTest::newRow("none") << QStringList() << 2 << "usage:";
    }

    void standInToolCommands()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QProcess tool;
        tool.start(TestSupport::treeRoot() + QStringLiteral("/zarvo-updater"), arguments);
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), exitCode);
        // Both streams are joined, so a row need not say on which of them its text appears.
        const QString output = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
        QVERIFY2(output.contains(says), qPrintable(output));
        // Only the check prints an update list.
        QVERIFY(!output.contains(QLatin1String("<updates>")));
    }

    void toolPathRule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bundle") << "/opt/z/zarvo-updater.app" << "/opt/z/zarvo-updater.app/Contents/MacOS/zarvo-updater";
        // Only the last suffix is removed: "my.tool.app" holds the executable "my.tool", and
        // cutting at the first dot would look for "my".
        QTest::newRow("bundle with dots in its name") << "/opt/z/my.tool.app" << "/opt/z/my.tool.app/Contents/MacOS/my.tool";
        QTest::newRow("relative bundle") << "../../tool.app" << "../../tool.app/Contents/MacOS/tool";
#ifdef Q_OS_MACOS
        QTest::newRow("plain path names a bundle") << "/opt/z/zarvo-updater"
                                                   << "/opt/z/zarvo-updater.app/Contents/MacOS/zarvo-updater";
#else
        QTest::newRow("plain path is the executable") << "/opt/z/zarvo-updater" << "/opt/z/zarvo-updater";
        QTest::newRow("suffix is case-sensitive") << "/opt/z/Tool.APP" << "/opt/z/Tool.APP";
        // The ".app" has to end the path itself; on a parent folder it means nothing. The ".."
        // also stays as given, so the path is not normalised.
        QTest::newRow("dotted folder") << "/opt/z.app/../zarvo-updater" << "/opt/z.app/../zarvo-updater";
#endif
    }

    void toolPathRule()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        Updater updater(path);
        QCOMPARE(updater.maintenanceToolPath(), expected);
        QCOMPARE(updater.property("maintenanceToolPath").toString(), expected);
    }

    void defaultToolPath()
    {
        Updater updater;
#ifndef Q_OS_MACOS
        QCOMPARE(updater.maintenanceToolPath(), QStringLiteral("../../maintenancetool"));
#endif
        QVERIFY(!updater.isRunning());
        // Before the first check the result fields read as if a tool had ended well, with exit
        // code 0, so callers cannot tell from them whether a check has run.
        QVERIFY(updater.exitedNormally());
        QCOMPARE(updater.errorCode(), 0);
        QVERIFY(!updater.willRunOnExit());
    }

    void bundleShapedTreeRunsTheInnerExecutable()
    {
        const QString inner = TestSupport::treeRoot() + QStringLiteral("/bundled/tool.app/Contents/MacOS/tool");
        QDir().mkpath(QFileInfo(inner).absolutePath());
        // QFile::link fails if the name is taken, and a link from an earlier run may still be in
        // the tree.
        QFile::remove(inner);
        QVERIFY(QFile::link(fixture(QStringLiteral("print-output.sh")), inner));
        setFixtureOutput(fragment("<update name=\"a\" version=\"1\" size=\"2\"/>"));

        Updater updater(QStringLiteral("../../../bundled/tool.app"));
        SignalLog log(updater);
        QVERIFY(updater.checkForUpdates());
        QTRY_VERIFY_WITH_TIMEOUT(log.finished(), 10000);
        QCOMPARE(log.events.last(), QStringLiteral("done 1 0"));
    }

    // The timer takes milliseconds in an int, at most 2147483647. 2147483 s is 2147483000 ms and
    // fits; 2147484 s is 2147484000 ms, 353 too many. INT_MAX and INT_MIN would overflow if they
    // were multiplied before being checked.
    void scheduleDelayLimits_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("warning");
        QTest::newRow("2147484 s does not fit the timer") << 2147484 << "delaySeconds to big to be converted to msecs";
        QTest::newRow("largest int") << INT_MAX << "delaySeconds to big to be converted to msecs";
        QTest::newRow("2147483 s fits") << 2147483 << QString();
        QTest::newRow("one second") << 1 << QString();
        QTest::newRow("negative") << -1 << "Cannot schedule update tasks for the past!";
        QTest::newRow("smallest int") << INT_MIN << "Cannot schedule update tasks for the past!";
    }

    void scheduleDelayLimits()
    {
        QFETCH(int, seconds);
        QFETCH(QString, warning);
        Updater updater(fixture(QStringLiteral("hang.sh")));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        const int id = updater.scheduleUpdate(seconds);
        // An id of 0 means the request was refused, and that must go together with a warning.
        QCOMPARE(id != 0, warning.isEmpty());
        // Called with the 0 of a refused request too. Cancelling before the event loop runs again
        // keeps the short delays from starting a check.
        updater.cancelScheduledUpdate(id);
    }

    void scheduleTimePointLimits_data()
    {
        QTest::addColumn<qint64>("offsetMsecs");
        QTest::addColumn<QString>("warning");
        // The messages are matched literally, spelling included.
        const QString tooFar = QStringLiteral("Time interval to big, timepoint to far in the future.");
        const QString past = QStringLiteral("Cannot schedule update tasks for the past!");
        // The limit rows stay a second clear of 2147483648 ms on either side, because some time
        // passes between reading the clock here and in the scheduler.
        QTest::newRow("a second beyond 2147483648 ms") << Q_INT64_C(2147484648) << tooFar;
        QTest::newRow("a hundred years ahead") << Q_INT64_C(3155760000000) << tooFar;
        QTest::newRow("a second within") << Q_INT64_C(2147482648) << QString();
        QTest::newRow("a minute ahead") << Q_INT64_C(60000) << QString();
        QTest::newRow("a second ago") << Q_INT64_C(-1000) << past;
        // Cut down to 32 bits, this offset would become +1040962560 ms, a plausible delay of about
        // twelve days. The difference has to be checked in 64 bits before it is narrowed.
        QTest::newRow("a hundred years ago") << Q_INT64_C(-3155760000000) << past;
    }

    void scheduleTimePointLimits()
    {
        QFETCH(qint64, offsetMsecs);
        QFETCH(QString, warning);
        Updater updater(fixture(QStringLiteral("hang.sh")));
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        const int id = updater.scheduleUpdate(QDateTime::currentDateTime().addMSecs(offsetMsecs));
        QCOMPARE(id != 0, warning.isEmpty());
        updater.cancelScheduledUpdate(id);
    }

    void scheduledChecksRun()
    {
        setFixtureOutput(fragment("<update name=\"a\" version=\"1\" size=\"2\"/>"));
        Updater updater(fixture(QStringLiteral("print-output.sh")));
        QSignalSpy done(&updater, &Updater::checkUpdatesDone);
        // A delay of 0 is valid and still goes through the event loop, so the spy can begin
        // waiting after the call.
        QVERIFY(updater.scheduleUpdate(0) != 0);
        QVERIFY(done.wait(10000));
        // takeFirst() also empties the spy, so the next wait starts from nothing.
        QCOMPARE(done.takeFirst(), (QVariantList{true, false}));
        QVERIFY(updater.scheduleUpdate(QDateTime::currentDateTime().addMSecs(20)) != 0);
        QVERIFY(done.wait(10000));
        QCOMPARE(updater.updateInfo().size(), 1);
    }

    void schedulerRepeatsUntilCancelled()
    {
        SimpleScheduler scheduler;
        QSignalSpy triggered(&scheduler, &SimpleScheduler::scheduleTriggered);
        const int id = scheduler.startSchedule(0, true, QStringLiteral("again"));
        QVERIFY(id != 0);
        QTRY_VERIFY(triggered.count() >= 3);
        scheduler.cancelSchedule(id);
        // Counted after the cancel, with no event loop pass between the two, so it is the final
        // number of "again" entries.
        const qsizetype repeated = triggered.count();
        for (const QVariantList& args : std::as_const(triggered))
            QCOMPARE(args.at(0).toString(), QStringLiteral("again"));

        // A one-shot entry fires once; a cancelled repeating one not at all. Each marker
        // is waited for, and everything due fires before it.
        QVERIFY(scheduler.startSchedule(0, false, QStringLiteral("once")) != 0);
        QTRY_COMPARE(triggered.last().at(0).toString(), QStringLiteral("once"));
        // A little ahead of now: "now" itself is already past when the scheduler reads the clock.
        QVERIFY(scheduler.startSchedule(QDateTime::currentDateTime().addMSecs(50), QStringLiteral("marker")) != 0);
        QTRY_COMPARE(triggered.last().at(0).toString(), QStringLiteral("marker"));
        // One for "once" and one for "marker": with three repeats the total is five. A late
        // "again" or a second "once" would push it higher.
        QCOMPARE(triggered.count(), repeated + 2);
    }

    void updateInfoDebugForm_data()
    {
        QTest::addColumn<Info>("info");
        QTest::addColumn<QString>("text");
        QTest::newRow("record") << Info("zarvo", QVersionNumber(4, 0, 10), 5000000000ULL)
                                << "{Name: \"zarvo\"; Version: 4.0.10; Size: 5000000000}";
        QTest::newRow("default") << Info() << "{Name: \"\"; Version: ; Size: 0}";
    }

    void updateInfoDebugForm()
    {
        QFETCH(Info, info);
        QFETCH(QString, text);
        QString written;
        // The temporary stream ends with this statement, so the text is complete before the
        // comparison. nospace() keeps QDebug from adding blanks of its own.
        QDebug(&written).nospace() << info;
        QCOMPARE(written, text);
    }

    void updateInfoIsAMetaType()
    {
        // fromName() finds registered types only, and by their full names, so this fails if the
        // registration is dropped or the type is moved to another namespace.
        QVERIFY(QMetaType::fromName("QtAutoUpdater::Updater::UpdateInfo").isValid());
        QVERIFY(QMetaType::fromName("QList<QtAutoUpdater::Updater::UpdateInfo>").isValid());
        const Infos infos{Info("a", QVersionNumber(1), 2)};
        QCOMPARE(QVariant::fromValue(infos).value<Infos>(), infos);
        Updater updater(fixture(QStringLiteral("hang.sh")));
        QVERIFY(updater.property("updateInfo").value<Infos>().isEmpty());
        QCOMPARE(updater.property("running").toBool(), false);
    }

    // Calls by name do not see C++ default arguments unless the shorter signatures are known to
    // the meta-object. Each shortened call here would fail if its form were no longer invokable.
    void invokableShortForms()
    {
        Updater updater(fixture(QStringLiteral("hang.sh")));
        int id = 0;
        QVERIFY(QMetaObject::invokeMethod(&updater, "scheduleUpdate", Q_RETURN_ARG(int, id), Q_ARG(int, 60)));
        QVERIFY(id != 0);
        QVERIFY(QMetaObject::invokeMethod(&updater, "cancelScheduledUpdate", Q_ARG(int, id)));
        QVERIFY(QMetaObject::invokeMethod(&updater, "runUpdaterOnExit"));
        QVERIFY(updater.willRunOnExit());
        // The exit run is withdrawn within the test; an updater destroyed with one still
        // registered writes a warning.
        QVERIFY(QMetaObject::invokeMethod(&updater, "cancelExitRun"));
        QVERIFY(!updater.willRunOnExit());
        bool started = false;
        QVERIFY(QMetaObject::invokeMethod(&updater, "checkForUpdates", Q_RETURN_ARG(bool, started)));
        QVERIFY(started);
        QSignalSpy done(&updater, &Updater::checkUpdatesDone);
        QVERIFY(QMetaObject::invokeMethod(&updater, "abortUpdateCheck", Q_ARG(int, 0)));
        QVERIFY(done.wait(10000));
    }

    void exitRun_data()
    {
        QTest::addColumn<bool>("withAuthoriser");
        QTest::addColumn<bool>("administrator");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("startedDirectly");
        QTest::newRow("current user") << false << false << QStringList{"--manage-packages"} << true;
        // An empty list selects the call without arguments, which has to fall back to
        // NormalUpdateArguments.
        QTest::newRow("default arguments") << false << false << QStringList() << true;
        QTest::newRow("elevated through the authoriser") << true << false << QStringList{"--silentUpdate"} << false;
        // An authoriser is given, but it reports administrator rights already, so the tool is
        // started directly and the authoriser is never asked to run it.
        QTest::newRow("already administrator") << true << true << QStringList{"--updater", "skipPrompt=true"} << true;
    }

    void exitRun()
    {
        QFETCH(bool, withAuthoriser);
        QFETCH(bool, administrator);
        QFETCH(QStringList, arguments);
        QFETCH(bool, startedDirectly);

        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("exit-run"));
        qputenv("ZARVO_EXIT_RUN_LOG", QFile::encodeName(logFile));
        const QString tool = fixture(QStringLiteral("record-args.sh"));
        Updater updater(tool);
        TestAuthoriser::Record record;
        // The updater becomes the owner, so the test does not delete it and looks only at the
        // record from here on.
        AdminAuthoriser* authoriser = withAuthoriser ? new TestAuthoriser(record, administrator, true) : nullptr;
        if (arguments.isEmpty())
            updater.runUpdaterOnExit(authoriser);
        else
            updater.runUpdaterOnExit(arguments, authoriser);
        const QStringList expectedArguments = arguments.isEmpty() ? Updater::NormalUpdateArguments : arguments;
        QVERIFY(updater.willRunOnExit());

        quitApplication();
        QVERIFY(!updater.willRunOnExit());
        if (startedDirectly) {
            // The tool runs on independently of the updater, so the script's log file is the sign
            // that it was started.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(logFile), 10000);
            QFile file(logFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The script writes its working folder on the first line and one argument on each line
            // after that. The folder is compared in canonical form because links in the path may
            // have been resolved.
            const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Started in its own folder, with exactly the registered arguments.
            QCOMPARE(lines.value(0), QFileInfo(tool).canonicalPath());
            QCOMPARE(lines.mid(1), expectedArguments);
            QCOMPARE(record.calls, 0);
        } else {
            QCOMPARE(record.calls, 1);
            // The authoriser gets the tool's own path and unchanged arguments; how to elevate them
            // is left to it.
            QCOMPARE(record.program, tool);
            QCOMPARE(record.arguments, expectedArguments);
        }
        // The quit sequence runs once; a second one starts nothing more.
        QFile::remove(logFile);
        quitApplication();
        QCOMPARE(record.calls, startedDirectly ? 0 : 1);
    }

    void exitRunFailureIsLogged_data()
    {
        QTest::addColumn<bool>("withAuthoriser");
        QTest::addColumn<QString>("as");
        QTest::newRow("current user") << false << "current user";
        QTest::newRow("authoriser refuses") << true << "admin/root";
    }

    void exitRunFailureIsLogged()
    {
        QFETCH(bool, withAuthoriser);
        QFETCH(QString, as);
        const QString missing = TestSupport::treeRoot() + QStringLiteral("/no-such-tool");
        Updater updater(missing);
        TestAuthoriser::Record record;
        updater.runUpdaterOnExit({QStringLiteral("--manage-packages")},
                                 withAuthoriser ? new TestAuthoriser(record, false, false) : nullptr);
        // The path is escaped since it may hold characters special to a regular expression. The
        // arguments are matched loosely, without fixing how the list is printed, while the end of
        // the text must name the account that was tried.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Unable to start \"%1\" with arguments .*--manage-packages.* as %2$")
                                                    .arg(QRegularExpression::escape(missing), as)));
        quitApplication();
        // A failed start uses up the registration just as a successful one does, and the
        // authoriser is asked once with no retry.
        QVERIFY(!updater.willRunOnExit());
        QCOMPARE(record.calls, withAuthoriser ? 1 : 0);
    }

    void authoriserIsOwned()
    {
        // Declared outside the inner block because the authorisers write to their records while
        // being deleted, as late as the updater's own destructor.
        TestAuthoriser::Record first;
        TestAuthoriser::Record second;
        {
            Updater updater(fixture(QStringLiteral("record-args.sh")));
            auto* authoriser = new TestAuthoriser(first, false, true);
            updater.runUpdaterOnExit(authoriser);
            // Registering the same authoriser again must not delete it. Dropping the old one
            // without comparing the pointers would leave the updater with a dangling one.
            updater.runUpdaterOnExit({QStringLiteral("--updater")}, authoriser);
            QVERIFY(!first.deleted);
            // A different authoriser replaces the old one, which is deleted at once; cancelling
            // then does the same to the new one.
            updater.runUpdaterOnExit(new TestAuthoriser(second, false, true));
            QVERIFY(first.deleted);
            updater.cancelExitRun();
            QVERIFY(second.deleted);
            QVERIFY(!updater.willRunOnExit());
        }
        TestAuthoriser::Record third;
        {
            Updater updater(fixture(QStringLiteral("record-args.sh")));
            updater.runUpdaterOnExit(new TestAuthoriser(third, false, true));
            // Registered ahead of the closing brace because the warning comes from the updater's
            // destructor. Destruction without a quit drops the exit run: the authoriser is deleted
            // without being called.
            QTest::ignoreMessage(QtWarningMsg,
                                 "Updater destroyed with run on exit active before the application quit");
        }
        QVERIFY(third.deleted);
        QCOMPARE(third.calls, 0);
    }
};

ZARVO_TEST_MAIN(TestUpdater)
#include "tst_updater.moc"

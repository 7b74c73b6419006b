/*
 * Runs real child processes through ProcessHandling and checks their arguments, the signals that
 * come back and that no child is left behind. A test usually writes a syntax file of #% directives
 * for the test engine to act on, attaches a Recorder, starts the run and lets the event loop turn
 * until the finish count is reached. The Recorder must be attached before the start, or early
 * signals would be lost. Settings are global, so they are reset before each test, and the child
 * checks read /proc, which ties them to Linux.
 */
#include "csettings.h"
#include "processhandling.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <unistd.h>

namespace {

// Everything a runner reports, in the order it arrived.
struct Recorder
{
    // One string per signal, with a prefix for its kind, so a single list comparison checks both
    // content and order.
    QStringList events;
    // Kept apart from out, because joining the chunks would hide where one ended and the next
    // began.
    QStringList outChunks;
    QString out;
    // A count rather than a flag: a second run on the same runner can be waited for as 2, and a
    // doubled finish shows.
    int finishes = 0;
    int exitCode = -1;

    // The lambdas hold this, so the Recorder must stay where it is while the runner can still
    // emit. With the runner as context object, the connections end when it does.
    void attach(ProcessHandling& runner)
    {
        QObject::connect(&runner, &ProcessHandling::did_start, &runner, [this] { events << "start"; });
        QObject::connect(&runner, &ProcessHandling::did_sendOut, &runner, [this](const QString& text) {
            events << "out:" + text;
            outChunks << text;
            out += text;
        });
        QObject::connect(&runner, &ProcessHandling::did_sendErr, &runner,
                         [this](const QString& text) { events << "err:" + text; });
        QObject::connect(&runner, &ProcessHandling::did_errorOccur, &runner, [this](QProcess::ProcessError e) {
            events << "error:" + QString::number(int(e));
        });
        QObject::connect(&runner, &ProcessHandling::did_finish, &runner, [this](int code) {
            events << "finish";
            exitCode = code;
            ++finishes;
        });
    }

    // The "arg[i]=value" lines printed by the stand-in's #%echo-args, in order.
    QStringList echoedArguments() const
    {
        // The value starts after the first '=', so "arg[2]=--a=b" gives "--a=b" whole.
        QStringList args;
        for (const QString& line : out.split('\n'))
            if (line.startsWith("arg["))
                args << line.mid(line.indexOf('=') + 1);
        return args;
    }
    // Returns the first match in all output received so far, so with two runs on one Recorder an
    // earlier line would win. An absent key and an empty value both give an empty string.
    QString echoed(const QString& key) const
    {
        for (const QString& line : out.split('\n'))
            if (line.startsWith(key + "="))
                return line.mid(key.size() + 1);
        return QString();
    }
};

// Whether pid is still a child of this process, running or a zombie.
bool stillOurChild(qint64 pid)
{
    // A reaped process has no /proc entry, so a failed open means it is gone; a zombie still has
    // one.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold blanks, so read after its last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // From "42 (my tool) Z 7 1" the cut leaves "Z 7 1": field 0 is the state, field 1 the parent.
    // Comparing the parent keeps a pid reused by an unrelated process from counting as ours.
    return fields.size() > 1 && fields.at(1).toLongLong() == qint64(::getpid());
}

} // namespace

class TestProcessHandling : public QObject
{
    Q_OBJECT

    QTemporaryDir _tmp;
    CSettings& ctl() { return Controllers::SettingsController; }
    QString engine() { return TestSupport::treeRoot() + "/zarvo"; }
    QString mplusTool() { return TestSupport::treeRoot() + "/mplus"; }

    // A syntax file in a folder whose name holds a blank and a quote, so that a
    // command line split or quoted anywhere on the way would show.
    QString syntax(const QString& text, const QString& name = "it's model.imp")
    {
        // Calls with the same name overwrite one file, so two scripts under the default name
        // cannot exist side by side. The QFile closes on return, which puts the text on disk
        // before an engine reads it. A failed open returns an empty path.
        const QString dir = _tmp.path() + "/run folder";
        QDir().mkpath(dir);
        const QString path = dir + "/" + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(text.toUtf8());
        return path;
    }
    QString outputOf(const QString& syntaxPath)
    {
        // Only the last suffix is dropped: "it's model.imp" gives "it's model.zarvo-out", and
        // "a.b.imp" would give "a.b.zarvo-out".
        return QFileInfo(syntaxPath).absolutePath() + "/" + QFileInfo(syntaxPath).completeBaseName() + ".zarvo-out";
    }
    static QString fileText(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    // Runs once before the other tests; a failure here skips them all, instead of letting each one
    // wait for an engine that cannot start.
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        QVERIFY2(QFileInfo(engine()).isExecutable(), "the stand-in engine is missing from the test's tree");
        QVERIFY(QFileInfo(mplusTool()).isExecutable());
    }

    // Qt Test calls this before every test function and every data row, so a keyword or parameter
    // list stored by one row does not reach the next.
    void init() { TestSupport::resetSettings(); }

    // The real paths are not known yet, so the expected lists use SYNTAX, OUTPUT and TRACE as
    // markers that commandLines replaces. An empty stored list or keyword leaves the default
    // setting, and configured selects the overloads that take the engine from the settings.
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("plots");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QStringList>("expected");

        const QStringList none;
        QTest::newRow("default parameters") << none << "" << false << true
                                            << QStringList{"SYNTAX", "--output", "OUTPUT"};
        QTest::newRow("default parameters, plots")
            << none << "" << true << true << QStringList{"SYNTAX", "--output", "OUTPUT", "--traceplot", "TRACE"};
        QTest::newRow("explicit executable") << none << "" << true << false
                                             << QStringList{"SYNTAX", "--output", "OUTPUT", "--traceplot", "TRACE"};
        // The syntax path replaces the keyword where it stands; the output pair is added at the
        // end of the list.
        QTest::newRow("options before the keyword")
            << QStringList{"--threads", "4", "$COMMANDS"} << "" << false << true
            << QStringList{"--threads", "4", "SYNTAX", "--output", "OUTPUT"};
        QTest::newRow("options after the keyword")
            << QStringList{"$COMMANDS", "--nopowershell"} << "" << true << false
            << QStringList{"SYNTAX", "--nopowershell", "--output", "OUTPUT", "--traceplot", "TRACE"};
        // Only the first match is replaced; the second goes to the engine as plain text. The next
        // row shows that a keyword in other case is not replaced at all.
        QTest::newRow("keyword twice") << QStringList{"$COMMANDS", "$COMMANDS"} << "" << false << true
                                       << QStringList{"SYNTAX", "$COMMANDS", "--output", "OUTPUT"};
        QTest::newRow("keyword in lower case") << QStringList{"$commands"} << "" << false << true
                                               << QStringList{"SYNTAX", "$commands", "--output", "OUTPUT"};
        // Once another keyword is set, $COMMANDS has no special meaning and is passed on
        // unchanged.
        QTest::newRow("own keyword") << QStringList{"-v", "@FILE", "$COMMANDS"} << "@FILE" << false << true
                                     << QStringList{"-v", "SYNTAX", "$COMMANDS", "--output", "OUTPUT"};
    }
    void commandLines()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, keyword);
        QFETCH(bool, plots);
        QFETCH(bool, configured);
        QFETCH(QStringList, expected);

        if (!stored.isEmpty())
            ctl().commandLineToolParams(stored);
        if (!keyword.isEmpty())
            ctl().commandsFileKeyword(keyword);
        // When the engine is given explicitly, the stored path points nowhere, so a run that
        // wrongly used the setting could not start.
        ctl().commandLineToolName(configured ? engine() : QStringLiteral("/nonexistent/zarvo"));
        const QString file = syntax("#%echo-args\n");
        const QString output = outputOf(file);
        const QString trace = _tmp.path() + "/trace dir";
        // The rows share this folder. It is emptied so that the file listing at the end shows only
        // what this row's run wrote.
        QDir(trace).removeRecursively();
        QVERIFY(QDir().mkpath(trace));

        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        bool started = false;
        if (configured)
            started = plots ? runner.runWithPlots(file, output, trace) : runner.run(file, output);
        else
            started = plots ? runner.runWithPlots(engine(), file, output, trace) : runner.run(engine(), file, output);
        QVERIFY(started);
        // Turns the event loop until the finish arrives, for at most 30 seconds; a plain
        // comparison here would look before the child had ended.
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 1, 30000);

        // The replacement is case-sensitive, so the marker OUTPUT changes while the option
        // "--output" stays.
        expected.replaceInStrings("SYNTAX", file).replaceInStrings("OUTPUT", output).replaceInStrings("TRACE", trace);
        QCOMPARE(rec.echoedArguments(), expected);
        // The engine's argc leaves out the program name, so it equals the length of the expected
        // list.
        QCOMPARE(rec.echoed("argc"), QString::number(expected.size()));
        // An engine runs where the studio runs.
        QCOMPARE(rec.echoed("cwd"), QDir::currentPath());
        QCOMPARE(rec.events.first(), QStringLiteral("start"));
        QCOMPARE(rec.exitCode, 0);
        // Without a trace directive the stand-in still leaves plots to draw: two chains.
        QCOMPARE(QDir(trace).entryList(QDir::Files),
                 plots ? QStringList({"burn1.csv", "burn2.csv", "labels.dat"}) : QStringList());
    }

    // how names the entry point to call, and ENGINE and MPLUS stand for the tools in the test
    // tree. message is the exact error text, without the "err:" that the Recorder puts in front.
    void refusedStarts_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("syntaxExists");
        QTest::addColumn<QString>("message");

        QTest::newRow("missing engine") << "run" << "/nonexistent/zarvo" << true
                                        << "ERROR: Executable does not exist!\n See '/nonexistent/zarvo'";
        QTest::newRow("missing engine, plots") << "runWithPlots" << "/nonexistent/zarvo" << true
                                               << "ERROR: Executable does not exist!\n See '/nonexistent/zarvo'";
        QTest::newRow("empty engine path") << "run" << "" << true << "ERROR: Executable does not exist!\n See ''";
        QTest::newRow("missing syntax file") << "run" << "ENGINE" << false << "ERROR: Syntax File does not exist!";
        QTest::newRow("missing syntax file, plots")
            << "runWithPlots" << "ENGINE" << false << "ERROR: Syntax File does not exist!";
        // The stored list always gets the keyword, so only an explicit list can lack it.
        QTest::newRow("no keyword in the list") << "startEngine" << "ENGINE" << true
                                                << "Command File Name Keyword has not been defined in the parameters list";
        // Unlike the engine's message, the one for Mplus does not name the path.
        QTest::newRow("missing Mplus") << "mplus" << "/nonexistent/mplus" << true << "ERROR: Executable does not exist!";
        QTest::newRow("empty Mplus path") << "mplus" << "" << true << "ERROR: Executable does not exist!";
        QTest::newRow("Mplus, missing input file") << "mplus" << "MPLUS" << false << "ERROR: Syntax File does not exist!";
    }
    void refusedStarts()
    {
        QFETCH(QString, how);
        QFETCH(QString, executable);
        QFETCH(bool, syntaxExists);
        QFETCH(QString, message);

        executable.replace("ENGINE", engine()).replace("MPLUS", mplusTool());
        const QString file = syntaxExists ? syntax("#%print should not run\n") : _tmp.path() + "/missing.imp";
        const QString output = _tmp.path() + "/refused.zarvo-out";
        // Removes a file left by an earlier row; otherwise the last check could fail for a run
        // that was properly refused.
        QFile::remove(output);
        // mplus() takes no executable argument, so the path has to reach it through the settings.
        ctl().mplusToolName(executable);

        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        // Starts as true so that only a call that really returned false can satisfy the check
        // below.
        bool started = true;
        if (how == "run")
            started = runner.run(executable, file, output);
        else if (how == "runWithPlots")
            started = runner.runWithPlots(executable, file, output, _tmp.path());
        else if (how == "startEngine")
            started = runner.startEngine(executable, {"--fast"}, "$COMMANDS", file, output, false, QString());
        else
            started = runner.mplus(file, output);

        QVERIFY(!started);
        // Reported before the call returned, and nothing else.
        QCOMPARE(rec.events, QStringList{"err:" + message});
        QCOMPARE(runner._process->state(), QProcess::NotRunning);
        QVERIFY(!QFile::exists(output));
    }

    // With each write drained before the next, the order across the two channels is fixed.
    void outputInOrderOnSeparateChannels()
    {
        const QString file = syntax("#%print out-1\n#%sync\n#%stderr err-1\n#%sync\n"
                                    "#%print out-2\n#%sync\n#%stderr err-2\n#%exit 0\n");
        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        QVERIFY(runner.run(engine(), file, outputOf(file)));
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 1, 30000);
        // No sync follows err-2, so this also requires output still in the pipe to be delivered
        // before the finish is reported.
        QCOMPARE(rec.events,
                 (QStringList{"start", "out:out-1\n", "err:err-1\n", "out:out-2\n", "err:err-2\n", "finish"}));
    }

    // Each chunk is decoded on its own: the two halves of "é" become two replacement characters.
    void splitCharacterDecodedPerChunk()
    {
        const QString file = syntax("#%split-utf8\n");
        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        QVERIFY(runner.run(engine(), file, outputOf(file)));
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 1, 30000);
        const QString bad(QChar::ReplacementCharacter);
        // "é" is the two bytes C3 A9 in UTF-8. The first chunk ends with C3 and the second begins
        // with A9, and neither is valid alone. A decoder that kept state between chunks would fail
        // this comparison.
        QCOMPARE(rec.outChunks, (QStringList{"split: caf" + bad, bad + "\n"}));
    }

    // tail lists the events after "start". A nonzero exit code brings no error event; only the
    // abort does, and a finish still follows it.
    void endings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<bool>("zeroExit");

        const QString crashed = "error:" + QString::number(int(QProcess::Crashed));
        QTest::newRow("exit 0") << "#%print done\n" << QStringList{"out:done\n", "finish"} << true;
        QTest::newRow("exit 3") << "#%print done\n#%exit 3\n" << QStringList{"out:done\n", "finish"} << false;
        // The sync drains the printed line before the abort, so its place ahead of the error is
        // certain.
        QTest::newRow("abort") << "#%print done\n#%sync\n#%abort\n" << QStringList{"out:done\n", crashed, "finish"}
                               << false;
    }
    void endings()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tail);
        QFETCH(bool, zeroExit);

        const QString file = syntax(text);
        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        qint64 pid = 0;
        // The pid is taken at the start because QProcess reports 0 once the process has ended.
        connect(&runner, &ProcessHandling::did_start, this, [&] { pid = runner._process->processId(); });
        QVERIFY(runner.run(engine(), file, outputOf(file)));
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 1, 30000);
        QCOMPARE(rec.events.mid(1), tail);
        // Only zero or nonzero is compared, since the rows do not fix the code an aborted child
        // ends with.
        QCOMPARE(rec.exitCode == 0, zeroExit);
        // A finished child is reaped, whatever its end.
        QVERIFY(pid > 0);
        QVERIFY(!stillOurChild(pid));
    }

    // Stop kills the engine: an error, then the finish, and the child is reaped.
    void stopKillsAndReaps()
    {
        // The engine would sleep for two minutes, far beyond the 30 second wait, so a finish in
        // time can only come from stop().
        const QString file = syntax("#%print running\n#%sleep-ms 120000\n");
        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        QVERIFY(runner.run(engine(), file, outputOf(file)));
        // Waiting for the output proves that the engine is up and leaves exactly two events, start
        // and out, which the later mid(2) skips.
        QTRY_COMPARE_WITH_TIMEOUT(rec.out, QStringLiteral("running\n"), 30000);
        const qint64 pid = runner._process->processId();
        QVERIFY(pid > 0);
        QVERIFY(stillOurChild(pid));

        // A second start while the first runs is refused rather than silently dropped.
        QTest::ignoreMessage(QtWarningMsg, "Engine start refused: the previous run is still going");
        // The refusal adds no event of its own; an extra entry would break the comparison after
        // stop().
        QVERIFY(!runner.run(engine(), file, outputOf(file)));

        runner.stop();
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 1, 30000);
        QCOMPARE(rec.events.mid(2), (QStringList{"error:" + QString::number(int(QProcess::Crashed)), "finish"}));
        QVERIFY(rec.exitCode != 0);
        QVERIFY(!stillOurChild(pid));

        runner.stop(); // nothing runs: harmless
        QCOMPARE(rec.finishes, 1);
    }

    // Closing a document while its engine runs: the engine dies with the runner, leaves no
    // zombie, and the runner reports nothing to an owner that is going away.
    void destroyingTheRunnerKillsTheEngine()
    {
        const QString file = syntax("#%print running\n#%sleep-ms 120000\n");
        // Held by pointer so that the test can destroy the runner in the middle of a run and look
        // at the result straight away.
        auto runner = std::make_unique<ProcessHandling>();
        Recorder rec;
        rec.attach(*runner);
        int afterDelete = 0;
        // A receiver apart from the runner, so its connections can still be called while the
        // runner is being torn down.
        QObject watcher;
        connect(runner.get(), &ProcessHandling::did_finish, &watcher, [&afterDelete] { ++afterDelete; });
        connect(runner.get(), &ProcessHandling::did_errorOccur, &watcher, [&afterDelete] { ++afterDelete; });
        QVERIFY(runner->run(engine(), file, outputOf(file)));
        QTRY_COMPARE_WITH_TIMEOUT(rec.out, QStringLiteral("running\n"), 30000);
        const qint64 pid = runner->_process->processId();
        QVERIFY(stillOurChild(pid));

        runner.reset();
        // No event loop turns between the destruction and this check, so the destructor itself has
        // to kill the child and wait for it.
        QVERIFY(!stillOurChild(pid));
        // Stricter than the check above, which would also pass if the engine lived on under
        // another parent.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
        // Gives queued events a chance to arrive, so that a late signal would still be counted.
        QCoreApplication::processEvents();
        QCOMPARE(afterDelete, 0);
    }

    // 200,000 lines of 52 bytes, as fast as the stand-in can write them: every byte
    // arrives, in order.
    void largeOutputArrivesWhole()
    {
        const int lines = 200000;
        const QString file = syntax(QStringLiteral("#%stdout-lines %1\n").arg(lines));
        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        QVERIFY(runner.run(engine(), file, outputOf(file)));
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 1, 120000);
        QCOMPARE(rec.exitCode, 0);

        // 200000 * 52 is 10,400,000 bytes. The text is turned back into UTF-8 because the engine's
        // output is counted in bytes, not in QString characters.
        QCOMPARE(rec.out.toUtf8().size(), qsizetype(lines) * 52);
        // More than one chunk shows that output is passed on while it comes in, not gathered into
        // one piece.
        QVERIFY(rec.outChunks.size() > 1);
        const QStringList got = rec.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(got.size(), lines);
        // The first seven characters of a line hold its number, counted from 1, so index 0 must
        // read 1. The loop stops at the first lost or misplaced line and names it.
        for (int i = 0; i < lines; ++i)
            if (got.at(i).left(7).trimmed().toInt() != i + 1)
                QFAIL(qPrintable(QStringLiteral("line %1 reads \"%2\"").arg(i + 1).arg(got.at(i))));
    }

    // Mplus gets exactly its two arguments and runs in the input file's folder; a later
    // engine run on the same runner is back in the studio's folder.
    void mplusStart()
    {
        ctl().mplusToolName(mplusTool());
        // Mplus comments begin with "!", so the directive is written as !% here and the file
        // remains ordinary Mplus input.
        const QString input = syntax("TITLE: a model;\n!%stdout reading\n", "model one.inp");
        const QString output = outputOf(input);
        QFile::remove(output);

        ProcessHandling runner;
        Recorder rec;
        rec.attach(runner);
        QVERIFY(runner.mplus(input, output));
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 1, 30000);
        QCOMPARE(rec.exitCode, 0);
        QVERIFY(rec.out.startsWith("reading\n"));
        // The Mplus tool reports its arguments in the output file; mid(1, 4) skips the first line
        // and takes the next four. canonicalPath is needed because a process sees its working
        // folder with symbolic links resolved, and the temporary folder may be reached through
        // one.
        const QStringList written = fileText(output).split('\n');
        QCOMPARE(written.mid(1, 4), (QStringList{"argc=2", "arg[1]=" + input, "arg[2]=" + output,
                                                 "cwd=" + QFileInfo(input).canonicalPath()}));

        const QString file = syntax("#%echo-args\n");
        QVERIFY(runner.run(engine(), file, outputOf(file)));
        // The Recorder still holds the Mplus finish, so the end of the second run is a count of 2.
        QTRY_COMPARE_WITH_TIMEOUT(rec.finishes, 2, 30000);
        QCOMPARE(rec.echoed("cwd"), QDir::currentPath());
    }
};

ZARVO_TEST_MAIN(TestProcessHandling)
#include "tst_processhandling.moc"

// A Monte Carlo study submitted to Slurm: the job scripts, the task map, and the zarvo
// program calling sbatch (here our stand-in, on the PATH as "sbatch"). The study on a real
// cluster is checked by tests/slurm/check-slurm-study.sh, which CI runs with the cluster up.

#include "engine_runner.h"

#include "studies/slurm.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using fixtures::readText;
using fixtures::Run;
using fixtures::runProgram;
using fixtures::writeText;

// The argument lists of the stand-in's calls, from its log.
QList<QStringList> sbatchCalls(const QString& log)
{
    // The log holds a line "call" for each run and one "arg=..." line per argument. So "call",
    // "arg=--parsable", "arg=--array=0-1" gives one list of two words. An empty argument survives,
    // because its line "arg=" is not itself empty.
    QList<QStringList> calls;
    for (const QString& line : readText(log).split('\n', Qt::SkipEmptyParts)) {
        // An "arg=" line before the first "call" has no list to go to and is dropped, since last()
        // on an empty list is not allowed.
        if (line == "call")
            calls.append(QStringList());
        else if (line.startsWith("arg=") && !calls.isEmpty())
            calls.last().append(line.mid(4));
    }
    return calls;
}

// A small, quick study.
const char* const kStudy = "SIMULATE:\n"
                           "  n = 60;\n"
                           "  x = normal(0, 1);\n"
                           "  y = 1 + 0.5*x + normal(0, 1);\n"
                           "  missing y = 0.2 mcar;\n"
                           "MODEL: y ~ x (b);\n"
                           "PARAMETERS: half = b/2;\n"
                           "TEST: b = 0.5;\n"
                           "SEED: 77; BURN: 100; ITERATIONS: 200;\n";

} // namespace

// Each slot ending in _data fills the table for the slot of the same name without the suffix,
// which then runs once per row. QtTest calls init() before each of these runs, so no row sees
// files or log entries of another.
class TestEngineSlurm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void splitsReplicationsEvenly_data();
    void splitsReplicationsEvenly();
    void quotedWordsReachTheProgramUnchanged();
    void refusesPathsThatWouldChangeTheScript_data();
    void refusesPathsThatWouldChangeTheScript();
    void taskMapNamesTheTaskOfMissingReplications();
    void submitsArrayThenCollectJob();
    void reportsSbatchProblems_data();
    void reportsSbatchProblems();
    void refusesBadStudies_data();
    void refusesBadStudies();

private:
    // A folder with the stand-in as "sbatch", a syntax file, and the environment that finds them.
    std::unique_ptr<QTemporaryDir> _dir;
    QString _syntax, _log;
    // Tests that need another environment change a copy and leave this one alone.
    QProcessEnvironment _env;
};

void TestEngineSlurm::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which deletes the folder of
    // the test before.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    const QString bin = _dir->filePath("bin");
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(SBATCH_STANDIN, bin + "/sbatch"));
    _log = _dir->filePath("sbatch.log");
    _env = QProcessEnvironment::systemEnvironment();
    _env.insert("PATH", bin + ":" + _env.value("PATH"));
    _env.insert("SBATCH_STANDIN_LOG", _log);
    _env.remove("SBATCH_STANDIN_FAIL");
    _env.remove("SBATCH_STANDIN_NOID");
    _syntax = _dir->filePath("study.imp");
    writeText(_syntax, kStudy);
}

void TestEngineSlurm::splitsReplicationsEvenly_data()
{
    QTest::addColumn<int>("replications");
    QTest::addColumn<int>("tasks");
    QTest::addColumn<QString>("ranges");
    // Ranges are written as task:first-last, with tasks counted from 0 and replications from 1,
    // both ends included.
    QTest::newRow("8 in 4") << 8 << 4 << "0:1-2 1:3-4 2:5-6 3:7-8";
    // 10 / 4 is 2 with 2 left over, so tasks 0 and 1 get three replications and tasks 2 and 3 get
    // two.
    QTest::newRow("10 in 4: the first take one more") << 10 << 4 << "0:1-3 1:4-6 2:7-8 3:9-10";
    QTest::newRow("one each") << 3 << 3 << "0:1-1 1:2-2 2:3-3";
    QTest::newRow("one task") << 5 << 1 << "0:1-5";
    // Tasks that would stay empty get no range at all: five tasks asked for, two returned.
    QTest::newRow("more tasks than replications: one each") << 2 << 5 << "0:1-1 1:2-2";
    QTest::newRow("nothing to split") << 0 << 3 << "";
}

void TestEngineSlurm::splitsReplicationsEvenly()
{
    QFETCH(int, replications);
    QFETCH(int, tasks);
    QFETCH(QString, ranges);
    QStringList got;
    for (const zarvo::TaskRange& r : zarvo::splitReplications(replications, tasks))
        got << QString("%1:%2-%3").arg(r.task).arg(r.first).arg(r.last);
    QCOMPARE(got.join(' '), ranges);
}

// Every word the scripts quote reaches the program as it was, through a real shell.
void TestEngineSlurm::quotedWordsReachTheProgramUnchanged()
{
    // The list covers blanks, quotes, expansions, command separators, a glob, a tilde, a word like
    // an option, an empty word, a line break and letters beyond ASCII.
    const QStringList words = {"plain/path-1.txt", "a b", "it's", "$HOME", "`id`", "a;b|c&d", "\"q\"", "back\\slash",
                               "", "*", "~root", "-n", "x'y'z", "new\nline", "caf\u00e9 \u00e6"};
    // The shell's printf repeats its format for each argument, so every word comes back followed
    // by a NUL. No argument can contain a NUL, while a line break would not do as separator
    // because one of the words contains it.
    QString script = "printf '%s\\0'";
    for (const QString& w : words)
        script += " " + QString::fromStdString(zarvo::shellQuoted(w.toStdString()));
    const Run r = runProgram("/bin/sh", {"-c", script}, QProcessEnvironment::systemEnvironment());
    QCOMPARE(r.exitCode, 0);
    QStringList got = r.out.split(QChar(0));
    // The NUL after the last word leaves one empty piece at the end of the split. It has to come
    // off before the comparison, while the empty word inside the list must stay.
    QCOMPARE(got.takeLast(), QString());
    QCOMPARE(got, words);
    // A word with nothing special in it is returned without quotes, which keeps the printed
    // commands readable.
    QCOMPARE(QString::fromStdString(zarvo::shellQuoted("/plain/word")), QString("/plain/word"));
}

void TestEngineSlurm::refusesPathsThatWouldChangeTheScript_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inDirective");
    // A part of the message that is expected; an empty string means the path is accepted.
    QTest::addColumn<QString>("problem");
    QTest::newRow("blank and quote in the script body") << "/a b/it's $x" << false << "";
    QTest::newRow("blank and quote in an #SBATCH line") << "/a b/it's $x" << true << "";
    // After a line break the rest of the path would be a script line of its own, here an extra
    // #SBATCH directive. That is why it is refused even outside a directive.
    QTest::newRow("line break") << "/a\n#SBATCH --x" << false << "control character";
    // In the file names of sbatch options Slurm replaces %j by the job id, so the output would go
    // to another path. The next row shows that the same path is fine in the body, where the shell
    // gives '%' no such meaning.
    QTest::newRow("percent: a Slurm file-name pattern") << "/a%jb" << true << "'%'";
    QTest::newRow("percent in the body is quoted") << "/a%jb" << false << "";
    QTest::newRow("double quote ends the #SBATCH value") << "/a\"b" << true << "'\"'";
    QTest::newRow("backslash") << "/a\\b" << true << "'\\'";
}

void TestEngineSlurm::refusesPathsThatWouldChangeTheScript()
{
    QFETCH(QString, path);
    QFETCH(bool, inDirective);
    QFETCH(QString, problem);
    const QString got = QString::fromStdString(zarvo::slurmPathProblem(path.toStdString(), inDirective));
    if (problem.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

void TestEngineSlurm::taskMapNamesTheTaskOfMissingReplications()
{
    const std::string results = _dir->filePath("results").toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(results)));
    // Replication 5 is missing here, yet the report is empty: without a task map there is no array
    // task to name.
    QCOMPARE(zarvo::slurmMissingReport(results, {5}), std::string()); // no task map: not a Slurm study

    // The ranges are 1-3, 4-6, 7-8 and 9-10 for tasks 0 to 3; the reports below are worked from
    // them.
    const std::vector<zarvo::TaskRange> ranges = zarvo::splitReplications(10, 4);
    writeText(QString::fromStdString(zarvo::taskMapPath(results)), QString::fromStdString(zarvo::taskMapText(ranges)));
    std::vector<zarvo::TaskRange> read;
    std::string error;
    // What taskMapText() writes, readTaskMap() must give back unchanged, as the map is the only
    // link between the submission and a later report.
    QVERIFY2(zarvo::readTaskMap(results, read, error), error.c_str());
    QCOMPARE(read.size(), ranges.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        QCOMPARE(read[i].task, ranges[i].task);
        QCOMPARE(read[i].first, ranges[i].first);
        QCOMPARE(read[i].last, ranges[i].last);
    }

    const QString study = QString::fromStdString(zarvo::shellQuoted(zarvo::studyScriptPath(results)));
    // The numbers come in falling order and are still reported as the range 7-8. Both belong to
    // task 2, so the text speaks of one task.
    QString report = QString::fromStdString(zarvo::slurmMissingReport(results, {8, 7}));
    QCOMPARE(report, "Slurm array task 2 (replications 7-8) is missing replications 7-8.\n"
                     "Resubmit that task alone, then collect again: sbatch --array=2 "
                         + study + "\n");
    // 1 and 3 are not neighbours and are listed singly under task 0, 10 belongs to task 3, and 12
    // lies beyond the last range. Only the tasks that were found go into --array=0,3.
    report = QString::fromStdString(zarvo::slurmMissingReport(results, {1, 3, 10, 12}));
    QCOMPARE(report, "Slurm array task 0 (replications 1-3) is missing replications 1 3.\n"
                     "Slurm array task 3 (replications 9-10) is missing replication 10.\n"
                     "No Slurm array task of the task map fits 12.\n"
                     "Resubmit those tasks alone, then collect again: sbatch --array=0,3 "
                         + study + "\n");

    writeText(QString::fromStdString(zarvo::taskMapPath(results)), "# header\n0 1 2\n1 three 4\n");
    QVERIFY(!zarvo::readTaskMap(results, read, error));
    QVERIFY2(QString::fromStdString(error).contains("line 3"), error.c_str());
    // A map that exists but cannot be read is different from no map: the report says that the
    // tasks are not known instead of staying empty.
    report = QString::fromStdString(zarvo::slurmMissingReport(results, {3}));
    QVERIFY2(report.startsWith("The Slurm array tasks of the missing replications are not known"), qPrintable(report));
}

void TestEngineSlurm::submitsArrayThenCollectJob()
{
    // A folder whose name a shell would read as code, and a second submission into it.
    const QString folder = _dir->filePath("it's a $(study); `x`");
    // The name holds a quote, a command substitution, a semicolon and backticks, so one place that
    // forgets to quote breaks the scripts or the printed command.
    QVERIFY(QDir().mkpath(folder));
    const QString syntax = folder + "/s.imp";
    QVERIFY(QFile::copy(_syntax, syntax));
    const QString results = folder + "/reps";
    const QString study = results + "/study.sbatch", collect = results + "/collect.sbatch";
    for (int round = 0; round < 2; ++round) {
        // Starting each round without a log makes the two calls counted below the calls of this
        // round alone.
        QFile::remove(_log);
        const Run r = runProgram(ZARVO_EXECUTABLE,
                                 {"--replications", "5", "--slurm", "--tasks", "2", "--results", results, syntax}, _env);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains("Array job: 41\nCollect job: 42\n"), qPrintable(r.out));
        const QList<QStringList> calls = sbatchCalls(_log);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0], QStringList({"--parsable", "--array=0-1", study}));
        // With afterany the collect job starts when the array has ended, whether its tasks
        // succeeded or not, so missing replications still get reported.
        QCOMPARE(calls[1], QStringList({"--parsable", "--dependency=afterany:41", "--kill-on-invalid-dep=yes", collect}));
        const QString quotedStudy = QString::fromStdString(zarvo::shellQuoted(study.toStdString()));
        QVERIFY2(r.out.contains("sbatch --array=K " + quotedStudy), qPrintable(r.out));

        // Five replications in two tasks are 1-3 and 4-5, the same ranges as in the case branches
        // checked below.
        QCOMPARE(readText(results + "/slurm-tasks.txt"),
                 QString::fromStdString(zarvo::taskMapText(zarvo::splitReplications(5, 2))));
        const QString studyText = readText(study);
        // The folder stands here as it is, inside double quotes and without shell quoting, because
        // sbatch reads this line and the shell takes it for a comment. Slurm fills in %A with the
        // array job id and %a with the task number.
        QVERIFY2(studyText.contains("#SBATCH --output=\"" + results + "/slurm-study-%A_%a.out\"\n"), qPrintable(studyText));
        QVERIFY(studyText.contains("0) reps=1-3 ;;\n1) reps=4-5 ;;\n"));
        // The engine the scripts start is this very program, by its absolute path.
        const QString engine = QFileInfo(ZARVO_EXECUTABLE).canonicalFilePath();
        QVERIFY2(studyText.contains("engine=" + QString::fromStdString(zarvo::shellQuoted(engine.toStdString())) + "\n"),
                 qPrintable(studyText));
        for (const QString& s : {study, collect}) {
            // With -n bash only parses the script, so a quoting mistake shows up as a syntax error
            // before anything is run.
            const Run check = runProgram("/bin/bash", {"-n", s}, _env);
            QVERIFY2(check.exitCode == 0, qPrintable(check.err));
        }
    }

    // The scripts as Slurm runs them, without Slurm: each task, then the collect step.
    auto runTask = [&](const QString& task) {
        // Slurm tells a task its number through SLURM_ARRAY_TASK_ID, so setting it in a copy of
        // the environment is enough to play one task.
        QProcessEnvironment taskEnv = _env;
        taskEnv.insert("SLURM_ARRAY_TASK_ID", task);
        return runProgram("/bin/bash", {study}, taskEnv);
    };
    // With two tasks the numbers are 0 and 1, so 2 is the first one out of range.
    const Run outside = runTask("2");
    QCOMPARE(outside.exitCode, 2);
    QVERIFY2(outside.err.contains("array task '2' is not one of 0-1"), qPrintable(outside.err));
    const Run first = runTask("0");
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    QVERIFY2(first.out.contains("array task 0 fits replications 1-3"), qPrintable(first.out));
    // File numbers are padded to five digits, as in rep-00003.txt. After task 0 the files 1 to 3
    // exist and 4 and 5 must not, so a task keeps to its own range.
    for (int rep = 1; rep <= 5; ++rep)
        QCOMPARE(QFile::exists(QString("%1/rep-%2.txt").arg(results).arg(rep, 5, 10, QChar('0'))), rep <= 3);
    Run collected = runProgram("/bin/bash", {collect}, _env);
    QCOMPARE(collected.exitCode, 1); // task 1 has not run
    QVERIFY2(collected.err.contains("4, 5"), qPrintable(collected.err));
    QVERIFY2(collected.err.contains("Slurm array task 1 (replications 4-5) is missing replications 4-5.\n"
                                    "Resubmit that task alone, then collect again: sbatch --array=1 "
                                    + QString::fromStdString(zarvo::shellQuoted(study.toStdString()))),
             qPrintable(collected.err));
    // Running the missing task alone and collecting again is what the message above advises; the
    // files of task 0 are still there and are used.
    QVERIFY(runTask("1").exitCode == 0);
    collected = runProgram("/bin/bash", {collect}, _env);
    QVERIFY2(collected.exitCode == 0, qPrintable(collected.err));
    const QString summary = readText(results + "/summary.txt");
    QVERIFY2(summary.contains("MONTE CARLO SUMMARY"), qPrintable(summary));
    // "half" comes from the PARAMETERS command, and TEST is the eighth line of kStudy. Adding a
    // line above it there changes the number expected here.
    QVERIFY2(summary.contains("\n  half  ") && summary.contains("\nWald Test (TEST, line 8):\n"), qPrintable(summary));

    // The same summary as the study run here.
    const Run local = runProgram(ZARVO_EXECUTABLE,
                                 {"--replications", "5", "--results", _dir->filePath("local"), "--output",
                                  _dir->filePath("local.txt"), syntax},
                                 _env);
    // The local run has its own results folder, so it cannot pick up files of the array tasks. The
    // texts must be equal to the letter: how replications are split over tasks must not change a
    // result.
    QVERIFY2(local.exitCode == 0, qPrintable(local.err));
    QCOMPARE(summary, readText(_dir->filePath("local.txt")));
}

void TestEngineSlurm::reportsSbatchProblems_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no sbatch on the PATH")
        << "PATH" << "/nonexistent"
        << QStringList{"cannot run sbatch (No such file or directory)", "leave out --slurm"};
    QTest::newRow("the array is refused")
        << "SBATCH_STANDIN_FAIL" << "1"
        << QStringList{"sbatch failed submitting the array job", "(exit code 1)", "Invalid partition name specified"};
    // The value picks the call that fails: 1 the array job, 2 the collect job. In the second case
    // a job is already submitted, so the message must give its id and the command to collect by
    // hand.
    QTest::newRow("the collect job is refused")
        << "SBATCH_STANDIN_FAIL" << "2"
        << QStringList{"sbatch failed submitting the collect job", "Invalid partition name specified",
                       "The array job 41 was submitted; when it has ended, collect with:", "--collect --results"};
    QTest::newRow("no job id") << "SBATCH_STANDIN_NOID" << "1"
                               << QStringList{"sbatch printed no job id", "Submitted batch job"};
}

void TestEngineSlurm::reportsSbatchProblems()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QStringList, expected);
    QProcessEnvironment env = _env;
    env.insert(variable, value);
    // There is no --results here, so the scripts go to the default folder, study.replications
    // beside study.imp, which is looked up at the end.
    const Run r = runProgram(ZARVO_EXECUTABLE, {"--replications", "4", "--slurm", "--tasks", "2", _syntax}, env);
    QCOMPARE(r.exitCode, 1);
    // Nothing goes to standard output on failure, also when the array job was accepted before the
    // collect job was refused.
    QCOMPARE(r.out, QString());
    for (const QString& e : expected)
        QVERIFY2(r.err.contains(e), qPrintable(r.err));
    // The scripts are in place for a submission by hand.
    QVERIFY(QFile::exists(_dir->filePath("study.replications/study.sbatch")));
}

void TestEngineSlurm::refusesBadStudies_data()
{
    // SYNTAX and DIR are placeholders. QtTest fills this table before it calls init(), so the
    // folder of the run does not exist yet and its path cannot be written here.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no replications") << QStringList{"--slurm", "SYNTAX"} << "give --replications too";
    QTest::newRow("a range of a study run here")
        << QStringList{"--replications", "3", "--slurm", "--reps", "1-2", "--results", "DIR/r", "SYNTAX"}
        << "--reps belongs to a study run here";
    QTest::newRow("a population model that cannot be simulated")
        << QStringList{"--replications", "3", "--slurm", "DIR/badsim.imp"} << "uses \"z\", which has no equation";
    QTest::newRow("no SIMULATE") << QStringList{"--replications", "3", "--slurm", "DIR/plain.imp"}
                                 << "needs a SIMULATE command";
    // splitReplications() would quietly return three ranges for this; the command line refuses it
    // instead.
    QTest::newRow("more tasks than replications") << QStringList{"--replications", "3", "--slurm", "--tasks", "4", "SYNTAX"}
                                                  << "asks for more array tasks than the 3 replications";
    // With 5000 replications the limit on the tasks is the only rule broken; with fewer than 1001
    // the row above could apply as well.
    QTest::newRow("tasks beyond Slurm's array") << QStringList{"--replications", "5000", "--slurm", "--tasks", "1001", "SYNTAX"}
                                                << "--tasks needs a whole number from 1 to 1000";
    QTest::newRow("tasks without slurm") << QStringList{"--replications", "3", "--tasks", "2", "SYNTAX"} << "it needs --slurm";
    QTest::newRow("percent in the results folder")
        << QStringList{"--replications", "3", "--slurm", "--results", "DIR/a%j", "SYNTAX"} << "the character '%'";
    QTest::newRow("results of another study in the folder")
        << QStringList{"--replications", "3", "--slurm", "--results", "DIR/old", "SYNTAX"} << "already holds result files (\"rep-00002.txt\")";
    QTest::newRow("syntax error") << QStringList{"--replications", "3", "--slurm", "DIR/bad.imp"} << "bad.imp:";
}

void TestEngineSlurm::refusesBadStudies()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    // The files are made for every row, though a row uses one of them at most.
    QVERIFY(QDir().mkpath(_dir->filePath("old")));
    writeText(_dir->filePath("old/rep-00002.txt"), "x\n");
    writeText(_dir->filePath("bad.imp"), "DATA: d.dat;\nMODEL y ~ x;\nBURN: many;\n");
    writeText(_dir->filePath("plain.imp"), "DATA: d.dat;\nMODEL: y ~ x;\n");
    writeText(_dir->filePath("badsim.imp"),
              "SIMULATE: n = 50;\n  x = normal(0, 1);\n  y = normal(0, 1);\n  missing y = 0.3 probit(0.9*z);\nMODEL: y ~ x;\n");
    // Only an argument that is exactly SYNTAX becomes the syntax file. In the others replace()
    // changes DIR in place, so "DIR/old" becomes a path inside the temporary folder.
    for (QString& a : args)
        a = a == "SYNTAX" ? _syntax : a.replace("DIR", _dir->path());
    const Run r = runProgram(ZARVO_EXECUTABLE, args, _env);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(expected), qPrintable(r.err));
    // The log cannot be left over from another row, since init() has made a new folder.
    QVERIFY2(!QFile::exists(_log), "sbatch must not be called");
}

// The main function sets up an application object without a GUI, so the test needs no display. The
// moc file is included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestEngineSlurm)
#include "tst_engineslurm.moc"

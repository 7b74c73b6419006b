#pragma once

// The zarvo program (or a program in front of it) run to its end as a child process,
// and the text files the engine tests read and write.

#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace fixtures {

struct Run
{
    int exitCode = -1; // -2: it crashed; -1: it did not end in time
    QString out, err;
};

// Generous: a sanitised engine on a loaded machine is slow, and CTest's own timeout is longer.
constexpr int kRunTimeoutMs = 300000;

inline Run runProgram(const QString& program, const QStringList& args,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                      const QString& workingDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(environment);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(kRunTimeoutMs))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The engine under test: the sanitized one, or the optimised one for long statistical runs.
inline QString zarvoExecutable()
{
#if defined(ZARVO_LONG_RUNS_ONLY)
    return QStringLiteral(ZARVO_OPT_EXECUTABLE);
#else
    return QStringLiteral(ZARVO_EXECUTABLE);
#endif
}

inline Run runZarvo(const QStringList& args, const QString& workingDir = QString())
{
    return runProgram(zarvoExecutable(), args, QProcessEnvironment::systemEnvironment(), workingDir);
}

// A file that cannot be written fails the running test.
inline void writeText(const QString& path, const QString& text)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QVERIFY2(f.write(text.toUtf8()) >= 0, qPrintable(path));
}

// Empty when the file cannot be read.
inline QString readText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

} // namespace fixtures

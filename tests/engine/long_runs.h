#pragma once

// Long statistical runs (recovery of known parameters, every example run in full) take
// minutes under the sanitizers. A sanitizer build runs them in a twin of the test built
// without sanitizers against the optimised engine (the CTest name ends in "_long"); the
// test itself runs everything else sanitized. Elsewhere one executable runs everything.
// A test lists its long functions in its init(): a function left off the list runs in
// the sanitized test, so none is ever dropped.

#include <QtTest>

#include <QSet>
#include <QString>

namespace fixtures {

// Whether the current test function runs in this executable.
inline bool runsHere(const QSet<QString>& longRuns)
{
    const bool isLong = longRuns.contains(QString::fromLatin1(QTest::currentTestFunction()));
#if defined(ZARVO_LONG_RUNS_ELSEWHERE)
    return !isLong;
#elif defined(ZARVO_LONG_RUNS_ONLY)
    return isLong;
#else
    (void)isLong;
    return true;
#endif
}

} // namespace fixtures

// For a test's init(): skips the current function where it does not run.
#define ZARVO_SPLIT_LONG_RUNS(...)                                                                 \
    do {                                                                                           \
        if (!fixtures::runsHere(QSet<QString>{__VA_ARGS__}))                                       \
            QSKIP("runs in the other executable of this test (long statistical runs apart)");     \
    } while (false)

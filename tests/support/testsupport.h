#pragma once

#include <QApplication>
#include <QThreadPool>
#include <QString>
#include <QtTest>

namespace TestSupport {

// Refuses to run outside the isolated test environment, empties the settings store,
// reads the configuration and runs the first apply cycle, as start-up does.
void startTestProcess();

// Empties the settings store and runs an apply cycle.
void resetSettings();

// The folder that "<executable folder>/../../../" names for this test executable.
QString treeRoot();

// Writes content to dir/name, making the folders on the way; returns the path.
QString writeFile(const QString& dir, const QString& name, const QByteArray& content);

// The number of pages of a PDF file as pdfinfo reads it; -1 when it cannot be read.
int pdfPages(const QString& path);

// The text of one page (from 1) of a PDF file as pdftotext reads it, its lines without
// their surrounding blanks; empty when it cannot be read.
QStringList pdfText(const QString& path, int page);
// The words of one page (from 1) with their boxes in points from the page's top left.
QList<QPair<QString, QRectF>> pdfWords(const QString& path, int page);

// The texts an SVG file shows (its text elements, in order); empty when it cannot be read.
QStringList svgTexts(const QString& path);

// The source and build folders of the project (for fixtures and built helpers).
QString sourceDir();
QString binaryDir();

} // namespace TestSupport

// Tests of the whole studio run under its own application class (ZARVO_TEST_MAIN_WITH).
#define ZARVO_TEST_MAIN(TestObject) ZARVO_TEST_MAIN_WITH(QApplication, TestObject)
#define ZARVO_TEST_MAIN_WITH(ApplicationClass, TestObject)                                                             \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QApplication::setAttribute(Qt::AA_DontShowIconsInMenus, true);                                                 \
        ApplicationClass app(argc, argv);                                                                              \
        TestSupport::startTestProcess();                                                                               \
        TestObject tc;                                                                                                 \
        const int failures = QTest::qExec(&tc, argc, argv);                                                            \
        /* Plot and reading tasks still on the pool's threads, or its idle threads expiring, must not */               \
        /* race the leak checker at exit: it crashes on threads that come and go while it looks. */                   \
        QThreadPool::globalInstance()->waitForDone();                                                                  \
        return failures;                                                                                               \
    }

/*
 * Gives test programs an isolated start and helpers to write fixtures and read back produced
 * files. The start-up step stops the process unless the settings store lies in the test's own
 * folder, and only then lets anything be cleared. PDF content is read by running external
 * command-line tools and parsing their standard output, while SVG text is read directly with an
 * XML reader.
 */
#include "testsupport.h"

#include "csettings.h"
#include "mconfiguration.h"
#include "msettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QXmlStreamReader>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

namespace TestSupport {

// Exits with status 2 instead of failing a test, because no test object exists yet. Both checks
// must stay ahead of resetSettings(), which wipes the store.
void startTestProcess()
{
    // The store was opened before main from XDG_CONFIG_HOME; only the per-test folders
    // that CTest sets up may be written.
    if (qEnvironmentVariableIsEmpty("ZARVO_TEST_ROOT")) {
        std::fprintf(stderr, "Run this test through ctest: it needs its own empty home and settings.\n");
        std::exit(2);
    }
    const QString store = Models::SettingsModel._settings->fileName();
    if (!store.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME"))) {
        std::fprintf(stderr, "Settings store %s is outside the test home.\n", qPrintable(store));
        std::exit(2);
    }
    Models::Configuration.initialize();
    Models::SettingsModel.importDataVisible();
    resetSettings();
}

// The store is emptied and written out before the signal, so whatever the apply cycle reads is
// already the cleared state.
void resetSettings()
{
    Models::SettingsModel._settings->clear();
    Models::SettingsModel._settings->sync();
    emit Controllers::SettingsController.do_apply();
}

QString treeRoot()
{
    // For a program in /b/x/y/z this gives /b. It needs an existing application object.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../../.."));
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& content)
{
    const QString path = QDir(dir).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // An existing file is replaced, never appended to. A file that cannot be opened aborts the
    // whole test program.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the fixture %s", qPrintable(path));
    f.write(content);
    return path;
}

int pdfPages(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral(PDFINFO_EXECUTABLE), {path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    // A line such as "Pages:   3" loses its first six characters and its blanks, leaving 3.
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

namespace {

// What pdftotext writes for one page (from 1) with the options given; empty on failure.
QByteArray pdftotext(const QString& path, int page, const QString& option)
{
    QProcess p;
    const QString number = QString::number(page);
    // First and last page are the same number, so one page is converted; the final "-" sends the
    // result to standard output.
    p.start(QStringLiteral(PDFTOTEXT_EXECUTABLE),
            {QStringLiteral("-f"), number, QStringLiteral("-l"), number, option, path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput();
}

} // namespace

QStringList pdfText(const QString& path, int page)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(pdftotext(path, page, QStringLiteral("-layout"))).split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    return lines;
}

QList<QPair<QString, QRectF>> pdfWords(const QString& path, int page)
{
    QList<QPair<QString, QRectF>> words;
    QXmlStreamReader xml(pdftotext(path, page, QStringLiteral("-bbox")));
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"word")
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QRectF box(QPointF(a.value(QLatin1String("xMin")).toDouble(), a.value(QLatin1String("yMin")).toDouble()),
                         QPointF(a.value(QLatin1String("xMax")).toDouble(), a.value(QLatin1String("yMax")).toDouble()));
        // Reading the element text moves the reader on to the end tag, so the box has to be taken
        // from the attributes first.
        words.append({xml.readElementText(), box});
    }
    return words;
}

QStringList svgTexts(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&f);
    QStringList texts;
    while (!xml.atEnd()) {
        xml.readNext();
        // Text in nested elements such as tspan is joined in; without this option a child element
        // would raise an error and end the loop.
        if (xml.isStartElement() && xml.name() == QLatin1String("text"))
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    return texts;
}

QString sourceDir()
{
    return qEnvironmentVariable("ZARVO_SOURCE_DIR");
}

QString binaryDir()
{
    return qEnvironmentVariable("ZARVO_BINARY_DIR");
}

} // namespace TestSupport

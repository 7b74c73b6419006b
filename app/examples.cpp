// The Examples menu: members of the main window.
#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "dialogs.h"
#include "examplecopy.h"
#include "updater.h"
#include "webaddresses.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QUrl>

namespace {

// One submenu: its title, and the part of a folder's name before the first dot that puts an
// example in it.
struct Submenu
{
    const char* title;
    const char* prefix;
};

// The submenus appear in this order. A prefix must match whole: "Ex4.2 - Title" goes under "Ex4",
// while a folder "Ex40.1" would match none and stay out of the menu.
constexpr Submenu kSubmenus[] = {
    {"Regression Models", "Ex4"},
    {"Path Analysis and Latent Variable Models", "Ex5"},
    {"Multilevel Models", "Ex6"},
    {"Missing Not at Random Processes", "Ex7"},
    {"Simulating Data", "Ex8"},
};

// "Ex4.2 - Title" shows "Title"; a name without a hyphen shows all but its first character.
QString menuText(const QString& name)
{
    // The first hyphen counts, and the space after it is skipped: in "Ex4.2 - Title" the hyphen is
    // at 6 and the text starts at 8. Later hyphens stay in the title.
    const qsizetype hyphen = name.indexOf(QLatin1Char('-'));
    return hyphen < 0 ? name.mid(1) : name.mid(hyphen + 2);
}

// Locale order in which embedded numbers compare by value ("Ex4.2" before "Ex4.10").
// QCollator's numeric mode does this only where Qt has ICU; this works everywhere.
bool naturalLess(const QString& a, const QString& b)
{
    static const QCollator collator;
    qsizetype i = 0;
    qsizetype j = 0;
    // Each round takes one run of digits or of other characters from both names and decides at the
    // first difference. "Ex4.2" and "Ex4.10" agree on "Ex", "4" and "."; then "2" is shorter than
    // "10" and comes first.
    while (i < a.size() && j < b.size()) {
        const bool da = a.at(i).isDigit();
        const bool db = b.at(j).isDigit();
        qsizetype ei = i;
        qsizetype ej = j;
        while (ei < a.size() && a.at(ei).isDigit() == da)
            ++ei;
        while (ej < b.size() && b.at(ej).isDigit() == db)
            ++ej;
        const QStringView ra = QStringView(a).mid(i, ei - i);
        const QStringView rb = QStringView(b).mid(j, ej - j);
        if (da && db) {
            // Without leading zeros the longer number is the larger one, and equal lengths compare
            // digit by digit, so no number is too long to compare. One digit is kept: "00" becomes
            // "0".
            auto stripZeros = [](QStringView v) {
                while (v.size() > 1 && v.front() == u'0')
                    v = v.mid(1);
                return v;
            };
            const QStringView ta = stripZeros(ra);
            const QStringView tb = stripZeros(rb);
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (const int c = ta.compare(tb); c != 0)
                return c < 0;
        } else if (const int c = collator.compare(ra, rb); c != 0) {
            return c < 0;
        }
        i = ei;
        j = ej;
    }
    // One name is used up here: the one with nothing left comes first. Names equal throughout give
    // false both ways, which std::sort requires.
    return (a.size() - i) < (b.size() - j);
}

// Whether files can be made in a folder: tried, since permission bits do not tell of a
// read-only mount or of whom the process runs as.
bool canWriteIn(const QString& folder)
{
    // The X's become a unique name, and the probe file is removed again when the object goes out
    // of scope. A missing folder fails to open as well and counts as not writable.
    QTemporaryFile probe(folder + QStringLiteral("/.zarvo-write-test-XXXXXX"));
    return probe.open();
}

} // namespace

QString MainWindow::examplesCopyFolder()
{
    return ExampleCopy::copiesFolder();
}

// Chooses the folder an example is opened from: the installed one if files can be made there, else
// the user's copy, and the installed one again if the copy cannot be made.
QString MainWindow::writableExample(const QString& name)
{
    const QString installed = examplesFolder() + QStringLiteral("/") + name;
    if (canWriteIn(installed))
        return installed;
    // A run writes its output beside the syntax file, which an installed tree does not
    // allow: the user works on a copy in the home folder, made once and kept.
    const QString copy = examplesCopyFolder() + QStringLiteral("/") + name;
    // A copy that exists is used as it is, so the user's changes and earlier output in it survive.
    if (!QDir(copy).exists()) {
        // The copy gets its final name only when complete. A copy broken off halfway keeps the
        // ".partial" name, so the test above does not take it for a finished one, and the next
        // attempt removes it first.
        const QString partial = copy + QStringLiteral(".partial");
        QDir(partial).removeRecursively();
        if (!ExampleCopy::copyTree(installed, partial) || !QDir().rename(partial, copy)) {
            QDir(partial).removeRecursively();
            statusBar()->showMessage(QStringLiteral("The example could not be copied to %1; it opens where it is "
                                                    "installed, and its runs cannot write their output there.")
                                         .arg(QDir::toNativeSeparators(copy)));
            return installed;
        }
    }
    statusBar()->showMessage(QStringLiteral("The installed examples cannot be changed: working on the copy in %1")
                                 .arg(QDir::toNativeSeparators(copy)));
    return copy;
}

QString MainWindow::examplesFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../../User Guide Examples");
}

void MainWindow::setupExamples()
{
    QMenu* menu = ui->menuExamples;
    const QDir dir(examplesFolder());
    if (!dir.exists()) {
        QAction* none = menu->addAction(QStringLiteral("No Examples"));
        none->setEnabled(false);
        QAction* install = menu->addAction(QStringLiteral("Install Examples"));
        install->setStatusTip(QStringLiteral("Quits Zarvo Studio and opens the maintenance tool to install the examples"));
        connect(install, &QAction::triggered, this, [this] {
            // The user learns before anything closes that the studio will quit.
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Install Examples"),
                            QStringLiteral("Installing the examples quits Zarvo Studio and opens the maintenance tool.\n\n"
                                           "Documents with unsaved changes are asked about first. Start Zarvo Studio "
                                           "again once the examples are installed."),
                            QMessageBox::NoButton, this);
            box.setIcon(QMessageBox::NoIcon);
            box.setWindowFlags(box.windowFlags() | Qt::Sheet);
            QPushButton* quit = box.addButton(QStringLiteral("Quit and Install"), QMessageBox::AcceptRole);
            // Cancel is the default, so a hasty Enter does not quit the studio.
            box.setDefaultButton(box.addButton(QMessageBox::Cancel));
            Dialogs::exec(box);
            if (box.clickedButton() != quit)
                return;
            // Unsaved documents are asked about first; the tool runs only when the
            // studio really quits.
            if (!quitApplication())
                return;
            if (_updater)
                _updater->runUpdaterOnExit({QStringLiteral("--manage-packages")});
            // quitApplication only closes the window; this ends the event loop in main, which then
            // destroys the window.
            QCoreApplication::exit(0);
        });
        qDebug().noquote() << "FAILED";
        return;
    }
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return naturalLess(a, b); });

    // Added before the submenus so that it stands above them. The loop below gives it its folder:
    // the one whose name has no dot.
    QAction* convergence = menu->addAction(QStringLiteral("Convergence Diagnostics"));
    QHash<QString, QMenu*> submenus;
    for (const Submenu& s : kSubmenus)
        submenus.insert(QLatin1String(s.prefix), menu->addMenu(QLatin1String(s.title)));

    for (const QString& name : names) {
        const qsizetype dot = name.indexOf(QLatin1Char('.'));
        if (dot < 0) {
            convergence->setData(name);
            connect(convergence, &QAction::triggered, this, &MainWindow::openExample);
            continue;
        }
        // A prefix that is not in the hash gives a null pointer, and the folder is passed over.
        QMenu* submenu = submenus.value(name.left(dot));
        if (!submenu)
            continue;
        QAction* action = submenu->addAction(menuText(name));
        // The full folder name is kept as data because the shown text has lost the number;
        // openExample reads it back.
        action->setData(name);
        connect(action, &QAction::triggered, this, &MainWindow::openExample);
    }
}

void MainWindow::openExample()
{
    // sender() is the clicked action only while a signal is being handled; in a direct call the
    // cast gives null.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action) {
        qDebug().noquote() << "No Action found.";
        return;
    }
    openExampleNamed(action->data().toString());
}

void MainWindow::openExampleNamed(const QString& name)
{
    // Tested on the installed folder before writableExample runs, which would otherwise try to
    // copy a folder that is not there.
    const QDir folder(examplesFolder() + QStringLiteral("/") + name);
    if (!folder.exists()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"),
                        QStringLiteral("Cannot find selected example.\n\n Check that they have been downloaded in the updater."),
                        QMessageBox::Ok, this);
        Dialogs::exec(box);
        qDebug().noquote() << "No File Found";
        return;
    }
    const QDir working(writableExample(name));
    const QFileInfoList files =
        working.entryInfoList({QStringLiteral("*.imp")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    // Each syntax file takes the ordinary way of opening, so one that is already open is activated
    // instead of opened twice.
    for (const QFileInfo& file : files) {
        on_open(file.filePath());
        qDebug().noquote() << "Opening: " + file.fileName();
    }
}

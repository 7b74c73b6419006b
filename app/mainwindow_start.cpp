// The main window's ways to begin: the start page over an empty document area and the
// File › Recent Files menu.
#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "encodingstatus.h"
#include "recentfiles.h"
#include "runstatus.h"
#include "startpage.h"

#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QProgressBar>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

// Builds the status bar widgets, the recent files list with its menu, and the start page, in an
// order that matters: the list must exist before the menu is filled from it and before the page
// receives a reference to it.
void MainWindow::setupStartPage()
{
    _runStatus = new RunStatus(this);
    statusBar()->addPermanentWidget(_runStatus->progressBar());
    statusBar()->addPermanentWidget(_runStatus);
    _encodingStatus = new EncodingStatus(this);
    statusBar()->addPermanentWidget(_encodingStatus);

    _recentFiles = new RecentFiles(this);

    _recentMenu = new QMenu(QStringLiteral("Recent Files"), this);
    _recentMenu->setObjectName(QStringLiteral("menuRecent_Files"));
    // Qt inserts before a given action, so Open serves first as the anchor and is then moved: New,
    // Open becomes New, Recent Files, Open and finally New, Open, Recent Files.
    ui->menuFile->insertMenu(ui->actionOpen, _recentMenu);
    // Open first, then its recent files, as desktop editors list them.
    ui->menuFile->removeAction(ui->actionOpen);
    ui->menuFile->insertAction(_recentMenu->menuAction(), ui->actionOpen);
    // Rebuilding on each opening notices files deleted from disk meanwhile, which need not change
    // the list itself.
    connect(_recentMenu, &QMenu::aboutToShow, this, &MainWindow::fillRecentFilesMenu);
    connect(_recentFiles, &RecentFiles::did_change, this, &MainWindow::fillRecentFilesMenu);
    fillRecentFilesMenu();

    _startPage = new StartPage(*_recentFiles, ui->centralWidget);
    connect(_startPage, &StartPage::do_new, ui->actionNew, &QAction::trigger);
    connect(_startPage, &StartPage::do_open, ui->actionOpen, &QAction::trigger);
    connect(_startPage, &StartPage::do_openFile, this, qOverload<const QString&>(&MainWindow::on_open));
    connect(_startPage, &StartPage::do_openExample, this, &MainWindow::openExampleNamed);
    _startPage->refresh(examplesFolder());
    updateStartPage();
}

// Does nothing until setupStartPage() has created the page, so it may be called earlier.
void MainWindow::updateStartPage()
{
    if (!_startPage)
        return;
    const bool empty = ui->centralWidget->subWindowList().isEmpty();
    // Refreshed only when about to appear, not on every call while it is already showing.
    if (empty && !_startPage->isVisible())
        _startPage->refresh(examplesFolder());
    _startPage->setVisible(empty);
    if (empty)
        _startPage->raise();
}

void MainWindow::fillRecentFilesMenu()
{
    // Clearing deletes the actions the menu owns, and their connections with them, so repeated
    // rebuilding does not pile up handlers.
    _recentMenu->clear();
    const QStringList files = _recentFiles->files();
    bool missing = false;
    int number = 0;
    for (const QString& path : files) {
        const QFileInfo info(path);
        ++number;
        // The digit is the keyboard mnemonic: files 1 to 9 get their own number, the tenth gets 0,
        // and an eleventh would share 1 with the first.
        QString text = QStringLiteral("&%1 %2").arg(number % 10).arg(info.fileName());
        QAction* action = _recentMenu->addAction(text);
        action->setData(path);
        action->setToolTip(QDir::toNativeSeparators(path));
        action->setStatusTip(QDir::toNativeSeparators(path));
        if (!info.exists()) {
            // A file gone since is shown greyed out until the user removes it.
            action->setEnabled(false);
            missing = true;
            continue;
        }
        // The path is captured by value because the list it comes from is gone when the user
        // clicks.
        connect(action, &QAction::triggered, this, [this, path] { on_open(path); });
    }
    _recentMenu->setToolTipsVisible(true);
    if (files.isEmpty()) {
        _recentMenu->addAction(QStringLiteral("No Recent Files"))->setEnabled(false);
    }
    _recentMenu->addSeparator();
    // Offered only if the loop met a file that no longer exists.
    if (missing) {
        QAction* prune = _recentMenu->addAction(QStringLiteral("Remove Missing Files"));
        connect(prune, &QAction::triggered, _recentFiles, &RecentFiles::removeMissing);
    }
    QAction* clear = _recentMenu->addAction(QStringLiteral("Clear Recent Files"));
    clear->setEnabled(!files.isEmpty());
    connect(clear, &QAction::triggered, _recentFiles, &RecentFiles::clear);
}

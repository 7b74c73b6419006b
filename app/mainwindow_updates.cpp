// The update prompts: members of the main window that start checks and react to them.
#include "mainwindow.h"

#include "updateprompts.h"

#include <QCoreApplication>

bool MainWindow::checkUpdates(bool init)
{
    delete _updater;
    _updater = UpdatePrompts::createUpdater(this);
    connect(_updater, &QtAutoUpdater::Updater::checkUpdatesDone, this,
            init ? &MainWindow::on_updateInit : &MainWindow::on_update);
    return _updater->checkForUpdates();
}

void MainWindow::on_updateInit(bool hasUpdates, bool hasError)
{
    if (_updater && UpdatePrompts::atStartUp(*_updater, hasUpdates, hasError, this) == UpdatePrompts::Outcome::Quit)
        QCoreApplication::exit(0);
}

void MainWindow::on_update(bool hasUpdates, bool hasError)
{
    if (_updater && UpdatePrompts::onRequest(*_updater, hasUpdates, hasError, this) == UpdatePrompts::Outcome::Quit)
        QCoreApplication::exit(0);
}

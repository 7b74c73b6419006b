// The update prompts: members of the main window that start checks and react to them.
#include "mainwindow.h"

#include "updateprompts.h"

#include <QCoreApplication>
#include <QPointer>

bool MainWindow::checkUpdates(bool init)
{
    delete _updater;
    _updater = UpdatePrompts::createUpdater(this);
    connect(_updater, &QtAutoUpdater::Updater::checkUpdatesDone, this,
            init ? &MainWindow::on_updateInit : &MainWindow::on_update);
    return _updater->checkForUpdates();
}

namespace {

// An accepted update quits like Quit does; when the user keeps a document open instead,
// the maintenance tool must not start at some later exit.
void quitForUpdate(MainWindow& window, QtAutoUpdater::Updater* updater)
{
    const QPointer<QtAutoUpdater::Updater> guard(updater);
    if (window.quitApplication()) {
        QCoreApplication::exit(0);
        return;
    }
    if (guard)
        guard->cancelExitRun();
}

} // namespace

void MainWindow::on_updateInit(bool hasUpdates, bool hasError)
{
    if (_updater && UpdatePrompts::atStartUp(*_updater, hasUpdates, hasError, this) == UpdatePrompts::Outcome::Quit)
        quitForUpdate(*this, _updater);
}

void MainWindow::on_update(bool hasUpdates, bool hasError)
{
    if (_updater && UpdatePrompts::onRequest(*_updater, hasUpdates, hasError, this) == UpdatePrompts::Outcome::Quit)
        quitForUpdate(*this, _updater);
}

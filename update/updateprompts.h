#pragma once

#include "updater.h"

#include <QList>
#include <QStringList>

class QObject;
class QWidget;

// What the main window does when an update check ends: the rules that pick the offer
// (with the skip memory at start-up) and the handlers that show the boxes and dialogs.
// The main window keeps its slots and only forwards:
//
//   bool MainWindow::checkUpdates(bool init)
//   {
//       _updater = UpdatePrompts::createUpdater(this);
//       connect(_updater, &QtAutoUpdater::Updater::checkUpdatesDone, this,
//               init ? &MainWindow::on_updateInit : &MainWindow::on_update);
//       return _updater->checkForUpdates();
//   }
//   void MainWindow::on_updateInit(bool hasUpdates, bool hasError)
//   {
//       if (UpdatePrompts::atStartUp(*_updater, hasUpdates, hasError, this) == UpdatePrompts::Outcome::Quit)
//           QCoreApplication::exit(0);
//   }
//   (on_update likewise with UpdatePrompts::onRequest)
namespace UpdatePrompts {

enum class Dialog { None, Update, Update2 };

// The offer to show: which dialog, and the names and versions (dotted text) it gets.
struct Offer
{
    Dialog dialog = Dialog::None;
    QStringList names;
    QStringList versions;
    // True when the start-up rules found the offer in the skip memory.
    bool skipped = false;

    // The offer as the skip memory stores it: name, version, name, version, ...
    QStringList memory() const;
};

enum class Outcome {
    Nothing,    // no box, no dialog (start-up without updates, or a skipped offer)
    ErrorShown, // the check failed and the error box was shown
    UpToDate,   // "Zarvo is up to date!" closed with OK
    Declined,   // an offer was shown and not accepted
    Quit,       // an exit run of the maintenance tool is registered: end the application with code 0
};

// The maintenance tool beside the application tree.
QString toolPath();
// A new updater for that tool, owned by owner.
QtAutoUpdater::Updater* createUpdater(QObject* owner);

// The offer at start-up: two or more records give the two-component dialog for the first
// two unless the skip memory equals that offer; one record gives the single dialog unless
// one of the memory's name/version pairs equals it.
Offer startUpOffer(const QList<QtAutoUpdater::Updater::UpdateInfo>& records, const QStringList& skipMemory);
// The offer on request, where the skip memory does not count: exactly two records give
// the two-component dialog, anything else the single dialog for the first record.
Offer requestedOffer(const QList<QtAutoUpdater::Updater::UpdateInfo>& records);

// The silent start-up check ended (the checkUpdatesDone arguments of the updater).
Outcome atStartUp(QtAutoUpdater::Updater& updater, bool hasUpdates, bool hasError, QWidget* window);
// A check the user asked for ended.
Outcome onRequest(QtAutoUpdater::Updater& updater, bool hasUpdates, bool hasError, QWidget* window);

} // namespace UpdatePrompts

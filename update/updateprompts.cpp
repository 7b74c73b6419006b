/*
 * Turns the end of an update check into a message box or an offer dialog, and the user's answer
 * into an Outcome for the caller. An error is handled first, then the lack of updates; otherwise
 * the updater's records become an Offer, which showOffer() runs. Start-up and request differ in
 * how the offer is picked, and in that only a request reports that nothing is new. Accepting an
 * offer registers the tool with the updater before Quit is returned, so the caller can then end
 * the application.
 */
#include "updateprompts.h"

#include "csettings.h"
#include "dialogs.h"
#include "update.h"
#include "update2.h"
#include "updateaddresses.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace UpdatePrompts {

namespace {

using Records = QList<QtAutoUpdater::Updater::UpdateInfo>;

// The count is an upper limit, and both lists grow together, so a name and its version share an
// index.
Offer offerOf(Dialog dialog, const Records& records, qsizetype count)
{
    Offer offer;
    offer.dialog = dialog;
    for (qsizetype i = 0; i < count && i < records.size(); ++i) {
        offer.names << records.at(i).name;
        offer.versions << records.at(i).version.toString();
    }
    return offer;
}

void logOutcome(bool hasUpdates, bool hasError)
{
    qDebug() << "Has updates:" << hasUpdates << "\nHas errors:" << hasError;
}

void prepareBox(QMessageBox& box)
{
    // Blocks only the parent window; on macOS the box slides out of it as a sheet.
    box.setWindowModality(Qt::WindowModal);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
}

Outcome showError(QWidget* window)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error!"),
                    QStringLiteral("Unable to connect to check for update.\nPlease manually check at ")
                        + UpdateAddresses::productHost(),
                    QMessageBox::Ok, window);
    box.addButton(QStringLiteral("Open URL"), QMessageBox::ActionRole);
    prepareBox(box);
    Dialogs::exec(box);
    if (box.clickedButton() != box.button(QMessageBox::Ok))
        QDesktopServices::openUrl(UpdateAddresses::productPage());
    return Outcome::ErrorShown;
}

Outcome showOffer(const Offer& offer, QtAutoUpdater::Updater& updater, QWidget* window)
{
    int result = QDialog::Rejected;
    if (offer.dialog == Dialog::Update2) {
        Update2 dialog(offer.names, offer.versions, window);
        result = Dialogs::exec(dialog);
    } else if (offer.dialog == Dialog::Update) {
        // value(0) gives an empty string for an empty list, where at(0) would be out of range.
        Update dialog(offer.names.value(0), offer.versions.value(0), window);
        result = Dialogs::exec(dialog);
    } else {
        // Reached for an empty or a skipped offer, whose dialog is None.
        return Outcome::Nothing;
    }
    if (result == QDialog::Accepted) {
        qDebug() << "Yes was clicked";
        updater.runUpdaterOnExit();
        return Outcome::Quit;
    }
    qDebug() << "No was clicked";
    return Outcome::Declined;
}

} // namespace

QStringList Offer::memory() const
{
    QStringList list;
    for (qsizetype i = 0; i < names.size() && i < versions.size(); ++i)
        list << names.at(i) << versions.at(i);
    return list;
}

QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../../zarvo-updater");
}

QtAutoUpdater::Updater* createUpdater(QObject* owner)
{
    return new QtAutoUpdater::Updater(toolPath(), owner);
}

Offer startUpOffer(const Records& records, const QStringList& skipMemory)
{
    if (records.isEmpty())
        return {};
    Offer offer = records.size() >= 2 ? offerOf(Dialog::Update2, records, 2) : offerOf(Dialog::Update, records, 1);
    // A single offer yields exactly two entries here, name and version, so at(0) and at(1) below
    // stay in range.
    const QStringList current = offer.memory();
    qDebug() << "Current Version = " << current;
    qDebug() << "Previous Version = " << skipMemory;

    bool skip = false;
    // A single offer needs just one matching pair: with A, 1.0, B, 2.0 in memory, B 2.0 fails at i
    // = 0, matches at i = 2 and is skipped.
    if (offer.dialog == Dialog::Update2) {
        // The whole list must match: after skipping A 1.0 and B 2.0, an offer of A 1.0 and B 2.1
        // is shown.
        skip = skipMemory == current;
    } else if (skipMemory.size() >= 2) {
        // Read as name/version pairs; an odd last entry is no pair.
        for (qsizetype i = 0; i + 1 < skipMemory.size() && !skip; i += 2)
            skip = skipMemory.at(i) == current.at(0) && skipMemory.at(i + 1) == current.at(1);
    }
    if (skip) {
        qDebug() << "User chose to skip this update!";
        // The names and versions stay in the offer; clearing the dialog is what keeps showOffer()
        // from opening one.
        offer.dialog = Dialog::None;
        offer.skipped = true;
    }
    return offer;
}

Offer requestedOffer(const Records& records)
{
    if (records.isEmpty())
        return {};
    if (records.size() == 2)
        return offerOf(Dialog::Update2, records, 2);
    return offerOf(Dialog::Update, records, 1);
}

Outcome atStartUp(QtAutoUpdater::Updater& updater, bool hasUpdates, bool hasError, QWidget* window)
{
    logOutcome(hasUpdates, hasError);
    if (hasError)
        return showError(window);
    if (!hasUpdates)
        return Outcome::Nothing;
    const Offer offer = startUpOffer(updater.updateInfo(), Controllers::SettingsController.previousVersion());
    return showOffer(offer, updater, window);
}

Outcome onRequest(QtAutoUpdater::Updater& updater, bool hasUpdates, bool hasError, QWidget* window)
{
    logOutcome(hasUpdates, hasError);
    if (hasError)
        return showError(window);
    if (!hasUpdates) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Update Check"), QStringLiteral("Zarvo is up to date!"),
                        QMessageBox::Ok, window);
        box.addButton(QStringLiteral("Open Updater"), QMessageBox::ActionRole);
        prepareBox(box);
        Dialogs::exec(box);
        if (box.clickedButton() == box.button(QMessageBox::Ok))
            return Outcome::UpToDate;
        updater.runUpdaterOnExit();
        return Outcome::Quit;
    }
    return showOffer(requestedOffer(updater.updateInfo()), updater, window);
}

} // namespace UpdatePrompts

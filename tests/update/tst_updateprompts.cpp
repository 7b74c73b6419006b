/*
 * Plays update checks from the tool's report to the user's click and compares the dialog shown,
 * the outcome returned and the skip memory left behind. The tool is steered by text files in the
 * updates folder, written before a check starts. A test waits for checkUpdatesDone, then passes
 * the reported flags to the start-up or on-request prompt while a DialogScript answers whatever
 * opens. The skip memory is a flat list of names and versions in turn, kept in the shared
 * settings, so it carries over from one check to the next until init() resets it.
 */
#include "csettings.h"
#include "dialogscript.h"
#include "msettings.h"
#include "localhttpserver.h"
#include "testsupport.h"
#include "update.h"
#include "update2.h"
#include "updateprompts.h"

#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

using QtAutoUpdater::Updater;
using Outcome = UpdatePrompts::Outcome;
using Infos = QList<Updater::UpdateInfo>;

namespace {

// One check through the stand-in tool and what the user sees and does.
struct Visit
{
    // One component per line, beginning with its name and version. The file is compared with
    // installed.txt, so a line with the installed version offers nothing.
    QByteArray offered;   // the tool's offered.txt
    bool startUp = true;  // silent start-up check, else a check on request
    QString dialog;       // "Update", "Update2" or empty when nothing is shown
    QString label;        // the version label as the dialog opens
    QStringList tabs;     // tab titles of "Update2"
    QString button;       // object name of the button pressed, or "close"
    // The complete expected list, names and versions in turn, and not just what this visit
    // changed.
    QStringList memoryAfter;
    Outcome outcome = Outcome::Nothing;
};

// Fills the struct by position, so the order here has to follow the order of the fields in Visit.
Visit shown(const QByteArray& offered, bool startUp, const QString& dialog, const QString& label,
            const QStringList& tabs, const QString& button, const QStringList& memoryAfter, Outcome outcome)
{
    return {offered, startUp, dialog, label, tabs, button, memoryAfter, outcome};
}

// A start-up check that finds an update but opens no dialog because the memory covers it. The
// empty dialog name is what skipMemory() tests to expect silence.
Visit silent(const QByteArray& offered, const QStringList& memoryAfter)
{
    return {offered, true, QString(), QString(), {}, QString(), memoryAfter, Outcome::Nothing};
}

// A cleared memory is two empty strings, not an empty list; the two differ in size and would not
// compare equal.
const QStringList Cleared{QString(), QString()};

// Returns nothing because QVERIFY2 leaves the function with a plain return. A failure therefore
// marks the test as failed, but the caller carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

// Clicks a button of an update dialog the way the user would (or closes the window) and
// records what the dialog showed.
struct DialogAnswer
{
    // These stay empty when no dialog opens, so a silent visit can be compared with the same
    // checks as a visible one.
    QString className;
    QString title;
    QString label;
    QStringList tabs;

    // Everything is read before the button is pressed, so the record holds the state in which the
    // dialog opened and not what the click made of it.
    int operator()(QDialog& dialog, const QString& button)
    {
        className = QString::fromLatin1(dialog.metaObject()->className());
        title = dialog.windowTitle();
        // The version label has a different object name in each of the two dialogs. A lookup that
        // finds nothing leaves the label as it is, so both names can be tried in turn.
        if (auto* l = dialog.findChild<QLabel*>(QStringLiteral("lbl_Version")))
            label = l->text();
        if (auto* l = dialog.findChild<QLabel*>(QStringLiteral("lb_Version")))
            label = l->text();
        if (auto* t = dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget")))
            for (int i = 0; i < t->count(); ++i)
                tabs << t->tabText(i);
        if (button == QLatin1String("close")) {
            // QDialog turns a close into a rejection only while it is visible; closing it unshown
            // would skip that path.
            dialog.show();
            dialog.close();
        } else {
            auto* b = dialog.findChild<QPushButton*>(button);
            // -1 is neither Rejected (0) nor Accepted (1), so a missing button cannot pass for a
            // user's choice.
            if (!b)
                return -1;
            b->click();
        }
        return dialog.result();
    }
};

} // namespace

// Lets the types travel through QVariant as test data columns. The macro has to stand outside any
// namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(Visit)
Q_DECLARE_METATYPE(UpdatePrompts::Outcome)

// What the user is offered after an update check, and what the skip memory makes of it.
class TestUpdatePrompts : public QObject
{
    Q_OBJECT

    LocalHttpServer _server;
    QStringList _openedUrls;

public slots:
    // Has to be a slot, since QDesktopServices calls it by its name.
    void openUrl(const QUrl& url) { _openedUrls << url.toString(); }

private slots:
    void initTestCase()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(_server.listen());
        _server.serve(QStringLiteral("/a-changelog.txt"), "a notes");
        // Both schemes are caught, so pressing a link button records the address instead of
        // opening a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    }

    void cleanupTestCase()
    {
        // The handlers point to this object and must be gone before it is destroyed.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    // The base address is set after the reset, which empties the store it lives in. With it the
    // dialogs fetch their notes from the local server.
    void init()
    {
        TestSupport::resetSettings();
        Models::SettingsModel.setValue(QStringLiteral("Web/ChangeLogBase"), _server.baseUrl());
        _openedUrls.clear();
    }

    // Each row is a story: its visits run in order, and each starts with the memory the one before
    // it left. The row's own memory applies only to the first visit.
    void skipMemory_data()
    {
        QTest::addColumn<QByteArray>("installed");
        QTest::addColumn<QStringList>("memory");
        QTest::addColumn<QList<Visit>>("visits");

        const QByteArray a12 = "a 1.2 10\n";
        const QStringList skippedA{"a", "1.2"};
        // Skipping stores the pair (a, 1.2), which silences the next start-up check for the same
        // version.
        QTest::newRow("single offer skipped") << QByteArray("a 1.0\n") << Cleared
            << QList<Visit>{shown(a12, true, "Update", "a 1.2", {}, "bt_Skip", skippedA, Outcome::Declined),
                            silent(a12, skippedA),
                            // A manual check always offers; closing the window keeps the memory.
                            shown(a12, false, "Update", "a 1.2", {}, "close", skippedA, Outcome::Declined),
                            silent(a12, skippedA)};

        const QByteArray ab = "a 1.2 1\nb 3.4 2\n";
        const QStringList skippedAB{"a", "1.2", "b", "3.4"};
        // In the second visit a is offered at its installed version 1.0, so b 3.4 is the only
        // update. It matches the second pair in memory and stays silent. Version 3.5 is unknown to
        // the memory and is offered again, and the reminder then clears all four entries at once.
        QTest::newRow("double offer skipped, then the second pair alone") << QByteArray("a 1.0\nb 3.0\n") << Cleared
            << QList<Visit>{shown(ab, true, "Update2", "a 1.2", {"a", "b"}, "bt_Skip", skippedAB, Outcome::Declined),
                            silent("a 1.0 1\nb 3.4 2\n", skippedAB),
                            shown("b 3.5 2\n", true, "Update", "b 3.5", {}, "bt_Remind", Cleared, Outcome::Declined)};
        // The same rule for the other half: a 1.2 alone matches the first of the two stored pairs.
        QTest::newRow("first pair of a skipped double alone") << QByteArray("a 1.0\nb 3.0\n") << skippedAB
            << QList<Visit>{silent(a12, skippedAB)};
        // Two updates are compared with the memory as a whole, so the stored pair (a, 1.2) does
        // not cover them. Closing the window then leaves that pair in place.
        QTest::newRow("a skipped single does not silence a double")
            << QByteArray("a 1.0\nb 3.0\n") << skippedA
            << QList<Visit>{shown(ab, true, "Update2", "a 1.2", {"a", "b"}, "close", skippedA, Outcome::Declined)};
        QTest::newRow("a skipped double is offered on request")
            << QByteArray("a 1.0\nb 3.0\n") << skippedAB
            << QList<Visit>{shown(ab, false, "Update2", "a 1.2", {"a", "b"}, "bt_Remind", Cleared, Outcome::Declined)};

        // Memory of 1.2 does not cover 1.3, so the dialog opens. The reminder clears the memory,
        // which is why the identical offer appears again on the next start.
        QTest::newRow("remind me later, then update") << QByteArray("a 1.0\n") << skippedA
            << QList<Visit>{shown("a 1.3 1\n", true, "Update", "a 1.3", {}, "bt_Remind", Cleared, Outcome::Declined),
                            shown("a 1.3 1\n", true, "Update", "a 1.3", {}, "bt_Update", Cleared, Outcome::Quit)};

        // With three updates the two kinds of check differ: start-up offers the first two in a
        // double dialog, while a check on request offers the first one alone.
        const QByteArray abc = "a 2 1\nb 2 1\nc 2 1\n";
        QTest::newRow("three components at start-up and on request") << QByteArray("a 1\nb 1\nc 1\n") << Cleared
            << QList<Visit>{shown(abc, true, "Update2", "a 2", {"a", "b"}, "close", Cleared, Outcome::Declined),
                            shown(abc, false, "Update", "a 2", {}, "bt_Skip", QStringList{"a", "2"}, Outcome::Declined),
                            // The pair (a, 2) is no answer to a double offer.
                            shown(abc, true, "Update2", "a 2", {"a", "b"}, "bt_Update", Cleared, Outcome::Quit)};
    }

    void skipMemory()
    {
        QFETCH(QByteArray, installed);
        QFETCH(QStringList, memory);
        QFETCH(QList<Visit>, visits);

        const QString updates = TestSupport::treeRoot() + QStringLiteral("/updates/");
        writeFile(updates + QStringLiteral("installed.txt"), installed);
        // Set once, ahead of the loop, so that each visit inherits what the last one wrote.
        Controllers::SettingsController.previousVersion(memory);
        QWidget window;

        for (qsizetype i = 0; i < visits.size(); ++i) {
            const Visit& visit = visits.at(i);
            // Names the failing visit in the messages, since all visits share one data row.
            const QByteArray step = "visit " + QByteArray::number(i + 1);
            writeFile(updates + QStringLiteral("offered.txt"), visit.offered);

            // Owns this round's updater and deletes it at the end of the round, so every visit
            // starts with a fresh one.
            QObject owner;
            Updater* updater = UpdatePrompts::createUpdater(&owner);
            // Set up before the check starts so that even a quick result is recorded. Its two
            // arguments are whether updates were found and whether the check failed.
            QSignalSpy done(updater, &Updater::checkUpdatesDone);
            QVERIFY2(updater->checkForUpdates(), step);
            QVERIFY2(done.wait(10000), step);
            const bool hasUpdates = done.first().at(0).toBool();
            const bool hasError = done.first().at(1).toBool();
            // Each visit in the table offers at least one newer version, so a silent visit still
            // has updates to report. The silence must come from the memory, not from an empty
            // check.
            QVERIFY2(hasUpdates && !hasError, step);

            DialogScript script;
            DialogAnswer answer;
            // A silent visit must print this message: QTest fails a test whose ignored message
            // never arrives. That ties the silence to the skip path.
            if (!visit.dialog.isEmpty())
                script.answerDialog([&](QDialog& d) { return answer(d, visit.button); });
            else
                QTest::ignoreMessage(QtDebugMsg, "User chose to skip this update!");

            const Outcome outcome = visit.startUp ? UpdatePrompts::atStartUp(*updater, hasUpdates, hasError, &window)
                                                  : UpdatePrompts::onRequest(*updater, hasUpdates, hasError, &window);
            QVERIFY2(outcome == visit.outcome, step);
            // A silent visit must not open any dialog, and a visible one must open just one.
            QCOMPARE(script.seen.size(), visit.dialog.isEmpty() ? 0 : 1);
            QCOMPARE(answer.className, visit.dialog);
            QCOMPARE(answer.label, visit.label);
            QCOMPARE(answer.tabs, visit.tabs);
            if (!visit.dialog.isEmpty()) {
                QCOMPARE(answer.title, QStringLiteral("Update"));
                QCOMPARE(script.seen.first().parent.data(), &window);
            }
            QCOMPARE(Controllers::SettingsController.previousVersion(), visit.memoryAfter);
            // Only an accepted offer hands over to the maintenance tool.
            QCOMPARE(updater->willRunOnExit(), visit.outcome == Outcome::Quit);
            // An accepted offer leaves the tool scheduled to start when the program exits.
            // Cancelling it keeps the test from launching it.
            updater->cancelExitRun();
        }
    }

    // Exercises the decision alone, without a tool or a dialog. A single update is silenced by a
    // complete name and version pair anywhere in the memory, while for two or more the first two
    // must equal the whole memory in order.
    void startUpRules_data()
    {
        QTest::addColumn<Infos>("records");
        QTest::addColumn<QStringList>("memory");
        QTest::addColumn<bool>("skipped");

        const Infos one{{"a", QVersionNumber(1, 2), 1}};
        const Infos two{{"a", QVersionNumber(1, 2), 1}, {"b", QVersionNumber(3, 4), 1}};
        QTest::newRow("single, no memory") << one << Cleared << false;
        // The memory is read in steps of two, as (x, 9) and (a, 1.2), and the second pair matches.
        QTest::newRow("single, in the second pair") << one << QStringList{"x", "9", "a", "1.2"} << true;
        QTest::newRow("single, other version") << one << QStringList{"a", "1.3"} << false;
        // The values a and 1.2 are neighbours here, but the pairs are (x, a) and (1.2, y), so
        // neither matches.
        QTest::newRow("single, name and version across pairs") << one << QStringList{"x", "a", "1.2", "y"} << false;
        QTest::newRow("single, one entry only") << one << QStringList{"a"} << false;
        // The last name has no version beside it, so it forms no pair and cannot silence anything.
        QTest::newRow("single, odd last entry ignored") << one << QStringList{"x", "9", "a"} << false;
        QTest::newRow("double, equal") << two << QStringList{"a", "1.2", "b", "3.4"} << true;
        QTest::newRow("double, pairs swapped") << two << QStringList{"b", "3.4", "a", "1.2"} << false;
        // Six entries are compared with the four of the offer. The equal beginning is not enough.
        QTest::newRow("double, memory longer") << two << QStringList{"a", "1.2", "b", "3.4", "c", "1"} << false;
        QTest::newRow("double, first pair only") << two << QStringList{"a", "1.2"} << false;
        // The third record takes no part in the comparison, so an update of c is silenced along
        // with the other two.
        QTest::newRow("three, first two equal") << (two + Infos{{"c", QVersionNumber(5), 1}})
                                                << QStringList{"a", "1.2", "b", "3.4"} << true;
    }

    void startUpRules()
    {
        QFETCH(Infos, records);
        QFETCH(QStringList, memory);
        QFETCH(bool, skipped);
        const UpdatePrompts::Offer offer = UpdatePrompts::startUpOffer(records, memory);
        QCOMPARE(offer.skipped, skipped);
        // The expected dialog follows from the number of records alone: Update2 from two upwards,
        // Update for one.
        const UpdatePrompts::Dialog shownDialog = records.size() >= 2 ? UpdatePrompts::Dialog::Update2
                                                                      : UpdatePrompts::Dialog::Update;
        QVERIFY(offer.dialog == (skipped ? UpdatePrompts::Dialog::None : shownDialog));
        // Three records still give two names, and the names are filled in even when the offer is
        // skipped.
        QCOMPARE(offer.names.size(), qMin<qsizetype>(records.size(), 2));
    }

    void dialogButtonsWriteSkipMemory_data()
    {
        QTest::addColumn<bool>("twoComponents");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("memory");
        QTest::addColumn<int>("result");
        // Differs from both the offer and the cleared memory, so each button's effect is visible:
        // skip writes the offer, remind and update clear, and closing leaves this value untouched.
        const QStringList before{"old", "0.1"};
        for (bool two : {false, true}) {
            const QByteArray kind = two ? "Update2: " : "Update: ";
            const QStringList offer = two ? QStringList{"a", "1.2", "b", "3.4"} : QStringList{"a", "1.2"};
            QTest::newRow(kind + "skip") << two << "bt_Skip" << offer << int(QDialog::Rejected);
            QTest::newRow(kind + "remind") << two << "bt_Remind" << Cleared << int(QDialog::Rejected);
            // Update is the one button that accepts. It clears the memory just as remind does, so
            // the result is what tells those two apart.
            QTest::newRow(kind + "update") << two << "bt_Update" << Cleared << int(QDialog::Accepted);
            QTest::newRow(kind + "close control") << two << "close" << before << int(QDialog::Rejected);
        }
    }

    void dialogButtonsWriteSkipMemory()
    {
        QFETCH(bool, twoComponents);
        QFETCH(QString, button);
        QFETCH(QStringList, memory);
        QFETCH(int, result);
        // Called with a list, previousVersion stores the memory; called without arguments, as
        // below, it returns it.
        Controllers::SettingsController.previousVersion({QStringLiteral("old"), QStringLiteral("0.1")});
        QScopedPointer<QDialog> dialog;
        if (twoComponents)
            dialog.reset(new Update2({"a", "b"}, {"1.2", "3.4"}));
        else
            dialog.reset(new Update(QStringLiteral("a"), QStringLiteral("1.2")));
        DialogScript script;
        DialogAnswer answer;
        // The callback presses the button while the dialog runs, and its return value is what
        // Dialogs::exec is expected to report.
        script.answerDialog([&](QDialog& d) { return answer(d, button); });
        QCOMPARE(Dialogs::exec(*dialog), result);
        QCOMPARE(Controllers::SettingsController.previousVersion(), memory);
    }

    // Goes to the second tab and back, so the label is shown to follow the tab in both directions
    // and not just to change once.
    void doubleOfferLabelFollowsTab()
    {
        Update2 dialog({"zarvo-studio", "zarvo"}, {"4.1.0", "1.1"});
        auto* label = dialog.findChild<QLabel*>(QStringLiteral("lb_Version"));
        auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QVERIFY(label && tabs);
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabPosition(), QTabWidget::South);
        QCOMPARE(label->text(), QStringLiteral("zarvo-studio 4.1.0"));
        tabs->setCurrentIndex(1);
        QCOMPARE(label->text(), QStringLiteral("zarvo 1.1"));
        tabs->setCurrentIndex(0);
        QCOMPARE(label->text(), QStringLiteral("zarvo-studio 4.1.0"));
    }

    void forms()
    {
        Update one(QStringLiteral("a"), QStringLiteral("1.2"));
        Update2 two({"a", "b"}, {"1", "2"});
        QCOMPARE(one.objectName(), QStringLiteral("Update"));
        QCOMPARE(two.objectName(), QStringLiteral("Update2"));
        QCOMPARE(one.size(), QSize(614, 356));
        QCOMPARE(two.size(), QSize(614, 414));
        // The casts give both pointers one type, which the loop's initializer list needs.
        for (QDialog* d : {static_cast<QDialog*>(&one), static_cast<QDialog*>(&two)}) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Update"));
            QCOMPARE(d->windowModality(), Qt::ApplicationModal);
            QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("bt_Skip"))->text(), QStringLiteral("Skip This Version"));
            QCOMPARE(d->findChild<QPushButton*>(QStringLiteral("bt_Remind"))->text(), QStringLiteral("Remind Me Later"));
            auto* update = d->findChild<QPushButton*>(QStringLiteral("bt_Update"));
            QCOMPARE(update->text(), QStringLiteral("Update"));
            // The default button is the one that Enter presses, so Enter accepts the offer.
            QVERIFY(update->isDefault());
            QVERIFY(!d->findChild<QLabel*>(QStringLiteral("lblLogo"))->pixmap().isNull());
        }
    }

    // The site setting shows up twice: its host in the message and the site with "/zarvo" added in
    // the opened address. The last row ends in a slash and must still give a single slash before
    // "zarvo".
    void failedCheckShowsError_data()
    {
        QTest::addColumn<bool>("startUp");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("start-up, OK") << true << "https://www.zarvo.example.org" << "OK" << "www.zarvo.example.org"
                                      << QStringList();
        QTest::newRow("start-up, Open URL") << true << "https://www.zarvo.example.org" << "Open URL"
                                            << "www.zarvo.example.org"
                                            << QStringList{"https://www.zarvo.example.org/zarvo"};
        QTest::newRow("on request, site from the settings")
            << false << "https://downloads.example.net/" << "Open URL" << "downloads.example.net"
            << QStringList{"https://downloads.example.net/zarvo"};
    }

    void failedCheckShowsError()
    {
        QFETCH(bool, startUp);
        QFETCH(QString, site);
        QFETCH(QString, press);
        QFETCH(QString, host);
        QFETCH(QStringList, opened);
        Models::SettingsModel.setValue(QStringLiteral("Web/ProductSite"), site);
        // A memory that the failed check has to leave alone, as compared at the end.
        Controllers::SettingsController.previousVersion({QStringLiteral("a"), QStringLiteral("1")});

        // No tool exists at this path. The check is still expected to start, and the failure
        // arrives later through the signal as (false, true).
        Updater updater(TestSupport::treeRoot() + QStringLiteral("/no-such-tool"));
        QSignalSpy done(&updater, &Updater::checkUpdatesDone);
        QVERIFY(updater.checkForUpdates());
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first(), (QVariantList{false, true}));

        QWidget window;
        DialogScript script;
        // Chosen by its text, because "Open URL" is not one of the standard buttons.
        script.press(press);
        const Outcome outcome = startUp ? UpdatePrompts::atStartUp(updater, false, true, &window)
                                        : UpdatePrompts::onRequest(updater, false, true, &window);
        QVERIFY(outcome == Outcome::ErrorShown);
        QCOMPARE(script.seen.size(), 1);
        const DialogScript::Seen box = script.seen.first();
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.text, QStringLiteral("Unable to connect to check for update.\nPlease manually check at ") + host);
        QCOMPARE(box.buttons, (QStringList{"OK", "Open URL"}));
        QVERIFY(!box.hasIcon);
        QVERIFY(box.sheet);
        QCOMPARE(box.parent.data(), &window);
        // The handler has run by the time the prompt returns, so the list can be compared without
        // waiting. It is empty for the OK row.
        QCOMPARE(_openedUrls, opened);
        QVERIFY(!updater.willRunOnExit());
        QCOMPARE(Controllers::SettingsController.previousVersion(), (QStringList{"a", "1"}));
    }

    // The offered version 1.0 equals the installed one, so the check succeeds without finding an
    // update. At start-up that stays silent; on request the user gets a box.
    void nothingToUpdate_data()
    {
        QTest::addColumn<bool>("startUp");
        QTest::addColumn<QByteArray>("offered"); // empty: no manifest, the tool prints no fragment
        QTest::addColumn<QString>("press");
        QTest::addColumn<int>("outcome");
        QTest::newRow("start-up is silent") << true << QByteArray("a 1.0 1\n") << QString() << int(Outcome::Nothing);
        QTest::newRow("on request, OK closes the box")
            << false << QByteArray("a 1.0 1\n") << "OK" << int(Outcome::UpToDate);
        QTest::newRow("on request, no fragment counts as up to date")
            << false << QByteArray() << "OK" << int(Outcome::UpToDate);
        QTest::newRow("on request, Open Updater hands over")
            << false << QByteArray("a 1.0 1\n") << "Open Updater" << int(Outcome::Quit);
    }

    void nothingToUpdate()
    {
        QFETCH(bool, startUp);
        QFETCH(QByteArray, offered);
        QFETCH(QString, press);
        QFETCH(int, outcome);
        const QString updates = TestSupport::treeRoot() + QStringLiteral("/updates/");
        writeFile(updates + QStringLiteral("installed.txt"), "a 1.0\n");
        // The settings reset does not touch this folder, so a list left by an earlier row or test
        // has to be removed. Without this, the row without a manifest would read the old one.
        QFile::remove(updates + QStringLiteral("offered.txt"));
        if (!offered.isEmpty())
            writeFile(updates + QStringLiteral("offered.txt"), offered);

        QObject owner;
        Updater* updater = UpdatePrompts::createUpdater(&owner);
        QSignalSpy done(updater, &Updater::checkUpdatesDone);
        QVERIFY(updater->checkForUpdates());
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first(), (QVariantList{false, false}));

        QWidget window;
        DialogScript script;
        // The start-up row queues nothing. Should a box open all the same, it would be recorded
        // and fail the count below.
        if (!press.isEmpty())
            script.press(press);
        const Outcome result = startUp ? UpdatePrompts::atStartUp(*updater, false, false, &window)
                                       : UpdatePrompts::onRequest(*updater, false, false, &window);
        QCOMPARE(int(result), outcome);
        QCOMPARE(script.seen.size(), startUp ? 0 : 1);
        if (!startUp) {
            const DialogScript::Seen box = script.seen.first();
            QCOMPARE(box.title, QStringLiteral("Update Check"));
            QCOMPARE(box.text, QStringLiteral("Zarvo is up to date!"));
            QCOMPARE(box.buttons, (QStringList{"OK", "Open Updater"}));
            QVERIFY(!box.hasIcon);
        }
        // Opening the updater from the box schedules the tool for the program's exit, as an
        // accepted offer does. The call that follows withdraws it.
        QCOMPARE(updater->willRunOnExit(), result == Outcome::Quit);
        updater->cancelExitRun();
    }

    void toolBesideTheTree()
    {
        // Both paths are resolved first, so links and ".." parts in either spelling do not matter.
        QCOMPARE(QFileInfo(UpdatePrompts::toolPath()).canonicalFilePath(),
                 QFileInfo(TestSupport::treeRoot() + QStringLiteral("/zarvo-updater")).canonicalFilePath());
        QObject owner;
        QPointer<Updater> updater = UpdatePrompts::createUpdater(&owner);
        // The tests above rely on this ownership: they never delete an updater that
        // createUpdater() returned.
        QCOMPARE(updater->parent(), &owner);
        QCOMPARE(updater->maintenanceToolPath(), UpdatePrompts::toolPath());
    }
};

// Supplies main(), which runs the isolation checks and the settings reset before the test object
// is built.
ZARVO_TEST_MAIN(TestUpdatePrompts)
#include "tst_updateprompts.moc"

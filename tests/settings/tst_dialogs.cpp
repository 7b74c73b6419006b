/*
 * Checks Dialogs::exec and the file and number helpers, with a real modal box and with a
 * DialogScript. In the scripted tests the script object has to exist before the dialog call.
 * Answers are queued on it, the Dialogs calls use them up in order, and its seen list then shows
 * what was asked.
 */
#include "dialogs.h"
#include "dialogscript.h"
#include "testsupport.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

// The seam shows the real dialog when no script is installed, and the script answers
// exactly the box the user would have seen.
class TestDialogs : public QObject
{
    Q_OBJECT

    static QMessageBox* makeBox()
    {
        // The box has no parent, so the caller owns it; the tests hold it in a QScopedPointer.
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Error!"), QStringLiteral("Something failed."),
                                    QMessageBox::Ok);
        box->addButton(QStringLiteral("Contact Support"), QMessageBox::ActionRole);
        return box;
    }

private slots:
    void realBoxIsShownAndAnswered()
    {
        QScopedPointer<QMessageBox> box(makeBox());
        QString seenText;
        // Queued before exec() because exec() blocks: the lambda runs inside the box's own event
        // loop, and its click ends that loop.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(shown);
            seenText = shown->text();
            for (QAbstractButton* b : shown->buttons())
                if (b->text() == QStringLiteral("Contact Support"))
                    b->click();
        });
        Dialogs::exec(*box);
        QCOMPARE(seenText, QStringLiteral("Something failed."));
        QCOMPARE(box->clickedButton()->text(), QStringLiteral("Contact Support"));
    }

    void scriptAnswersTheSameBox()
    {
        DialogScript script;
        script.press(QMessageBox::Ok);
        script.press(QStringLiteral("Contact Support"));
        QScopedPointer<QMessageBox> first(makeBox());
        QCOMPARE(Dialogs::exec(*first), int(QMessageBox::Ok));
        QCOMPARE(first->clickedButton(), first->button(QMessageBox::Ok));
        QScopedPointer<QMessageBox> second(makeBox());
        // The custom button is checked through clickedButton(), since exec() has no standard
        // button value to return for it.
        Dialogs::exec(*second);
        QCOMPARE(second->clickedButton()->text(), QStringLiteral("Contact Support"));
        QCOMPARE(script.seen.size(), 2);
        QCOMPARE(script.seen.at(0).title, QStringLiteral("Error!"));
        QCOMPARE(script.seen.at(0).buttons, (QStringList{"OK", "Contact Support"}));
        QVERIFY(!script.seen.at(0).hasIcon);
        QCOMPARE(script.pending(), 0);
        QCOMPARE(script.unanswered(), 0);
    }

    void scriptAnswersFilesAndNumbers()
    {
        DialogScript script;
        script.chooseFile(QStringLiteral("/tmp/a.imp"));
        // An empty name stands for a cancelled file dialog.
        script.chooseFile(QString());
        // The scripted number still passes through the limits 1 to 12, so 99 comes back as 12. The
        // cancelled one returns the start value 3 and sets ok to false.
        script.enterInt(99);
        script.cancelInt();
        QCOMPARE(Dialogs::getOpenFileName(nullptr, "Open", "/tmp", "Files (*.imp)"), QStringLiteral("/tmp/a.imp"));
        QVERIFY(Dialogs::getSaveFileName(nullptr, "Save", "/tmp/x", "Files (*.imp)").isEmpty());
        bool ok = false;
        QCOMPARE(Dialogs::getInt(nullptr, "Go to...", "label", 3, 1, 12, 1, &ok), 12);
        QVERIFY(ok);
        QCOMPARE(Dialogs::getInt(nullptr, "Go to...", "label", 3, 1, 12, 1, &ok), 3);
        QVERIFY(!ok);
        QCOMPARE(script.seen.at(0).filter, QStringLiteral("Files (*.imp)"));
        QCOMPARE(script.seen.at(1).kind, QStringLiteral("save"));
    }

    void unansweredBoxIsRecordedNotHung()
    {
        DialogScript script;
        QScopedPointer<QMessageBox> box(makeBox());
        // Has to be announced before the call: QTest then swallows the warning, and fails the test
        // if it does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no answer queued"));
        Dialogs::exec(*box);
        QCOMPARE(script.unanswered(), 1);
        QCOMPARE(script.seen.size(), 1);
    }
};

ZARVO_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"

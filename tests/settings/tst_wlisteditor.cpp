/*
 * Drives a WListEditor widget through its public slots, its buttons and simulated input, then
 * compares the rows it returns with the expected lists. A Fixture, built fresh for a test or data
 * row, fills the editor and picks the current row, and the tests reach the inner list and edit
 * button by object name. The edit button's checked state and the list's persistent editor are
 * expected to change together, so the editing tests look at both. Tests that send mouse or key
 * events first show the editor and wait for its window.
 */
#include "testsupport.h"
#include "wlisteditor.h"

#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>

// The engine-parameter list: order matters, so insertion place, numbering and moves are
// checked row by row, and in-place editing must never lose what was typed.
class TestWListEditor : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Must stay the first member: the two lookups below search its children in their
        // initializers, and members are initialized in declaration order.
        WListEditor editor;
        QListWidget* list = editor.findChild<QListWidget*>(QStringLiteral("listWidget"));
        QToolButton* update = editor.findChild<QToolButton*>(QStringLiteral("tbUpdate"));

        Fixture(const QStringList& rows, int current)
        {
            // Rows go in before the current row is set, since an index can only become current
            // once its item exists. Passing -1 leaves no row current.
            editor.values(rows);
            list->setCurrentRow(current);
        }
        QLineEdit* openEditor() const
        {
            // Gives null when no row is current or the current row has no open editor, so a test
            // can check the result with QVERIFY before using it.
            QListWidgetItem* item = list->currentItem();
            return item && list->isPersistentEditorOpen(item) ? qobject_cast<QLineEdit*>(list->itemWidget(item))
                                                               : nullptr;
        }
    };

private slots:
    void formHasItsButtons()
    {
        Fixture f({}, -1);
        QVERIFY(f.list);
        QVERIFY(f.update);
        QVERIFY(f.update->isCheckable());
        // The names are the object names used for the lookup, so renaming a button in the form
        // breaks this test. The buttons must show an icon and no text.
        const QList<QPair<QString, QString>> buttons = {{"tbUp", "Ctrl+Up"},
                                                        {"tbInsert", "Ins"},
                                                        {"tbUpdate", "Return"},
                                                        {"tbDelete", "Del"},
                                                        {"tbDown", "Ctrl+Down"}};
        for (const auto& [name, shortcut] : buttons) {
            auto* button = f.editor.findChild<QToolButton*>(name);
            QVERIFY2(button, qPrintable(name));
            QCOMPARE(button->shortcut(), QKeySequence(shortcut));
            QVERIFY2(button->text().isEmpty(), qPrintable(name));
            QVERIFY2(!button->icon().isNull(), qPrintable(name));
        }
    }

    void valuesRoundTrip()
    {
        // The repeated "--a" shows that duplicates survive and keep their places.
        Fixture f({"--a", "$COMMANDS", "--a"}, -1);
        QCOMPARE(f.editor.values(), (QStringList{"--a", "$COMMANDS", "--a"}));
        // Setting values replaces the old rows instead of appending, and an empty list clears the
        // widget.
        f.editor.values({"x"});
        QCOMPARE(f.editor.values(), QStringList{"x"});
        f.editor.values({});
        QCOMPARE(f.list->count(), 0);
    }

    void insert_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("current");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("expectedCurrent");
        // The number in the new text is the row count after the insertion, not the position. With
        // four rows and row 2 current, "New Item 5" lands at index 2, pushes "c" down and becomes
        // current.
        QTest::newRow("empty list") << QStringList{} << -1 << QStringList{"New Item 1"} << 0;
        QTest::newRow("third of four current")
            << QStringList{"a", "b", "c", "d"} << 2 << QStringList{"a", "b", "New Item 5", "c", "d"} << 2;
        // Without a current row the insertion index is 0, and 2 + 1 rows gives "New Item 3".
        QTest::newRow("no current row goes to the top")
            << QStringList{"a", "b"} << -1 << QStringList{"New Item 3", "a", "b"} << 0;
        QTest::newRow("last row current") << QStringList{"a", "b"} << 1 << QStringList{"a", "New Item 3", "b"} << 1;
    }
    void insert()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, current);
        QFETCH(QStringList, expected);
        QFETCH(int, expectedCurrent);
        Fixture f(rows, current);
        f.editor.on_tbInsert_clicked();
        QCOMPARE(f.editor.values(), expected);
        QCOMPARE(f.list->currentRow(), expectedCurrent);
    }

    void insertTwiceCountsRows()
    {
        Fixture f({}, -1);
        f.editor.on_tbInsert_clicked();
        f.editor.on_tbInsert_clicked();
        // The first insertion leaves row 0 current, so the second goes in above it and the higher
        // number comes first.
        QCOMPARE(f.editor.values(), (QStringList{"New Item 2", "New Item 1"}));
    }

    void move_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("expectedCurrent");
        // Moves at either end change nothing and do not wrap round. Otherwise the current row
        // follows its item: "c" moved up from row 2 ends at row 1.
        QTest::newRow("up on first row") << 0 << true << QStringList{"a", "b", "c"} << 0;
        QTest::newRow("down on last row") << 2 << false << QStringList{"a", "b", "c"} << 2;
        QTest::newRow("up from the last row") << 2 << true << QStringList{"a", "c", "b"} << 1;
        QTest::newRow("down from the first row") << 0 << false << QStringList{"b", "a", "c"} << 1;
        QTest::newRow("no current row") << -1 << false << QStringList{"a", "b", "c"} << -1;
    }
    void move()
    {
        QFETCH(int, current);
        QFETCH(bool, up);
        QFETCH(QStringList, expected);
        QFETCH(int, expectedCurrent);
        Fixture f({"a", "b", "c"}, current);
        if (up)
            f.editor.on_tbUp_clicked();
        else
            f.editor.on_tbDown_clicked();
        QCOMPARE(f.editor.values(), expected);
        QCOMPARE(f.list->currentRow(), expectedCurrent);
    }

    void deleteRemovesTheCurrentRow()
    {
        Fixture f({"a", "b", "c"}, 1);
        f.editor.on_tbDelete_clicked();
        QCOMPARE(f.editor.values(), (QStringList{"a", "c"}));
        // With no current row, takeCurrent() must leave the list as it is.
        f.list->setCurrentRow(-1);
        f.editor.takeCurrent();
        QCOMPARE(f.editor.values(), (QStringList{"a", "c"}));
    }

    void doubleClickEditsAndLeavingTheRowKeepsTheText()
    {
        Fixture f({"--iter", "$COMMANDS", "--quiet"}, 0);
        f.editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.editor));
        // The rectangle is in viewport coordinates, which is why the mouse events go to the
        // viewport and not to the list itself.
        const QRect rect = f.list->visualItemRect(f.list->item(1));
        QTest::mouseClick(f.list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(f.list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(f.list->currentRow(), 1);
        QVERIFY(f.update->isChecked());
        QLineEdit* line = f.openEditor();
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("$COMMANDS"));

        line->setText(QStringLiteral("$FILE"));
        // Read while the editor is still open (as the window's Apply shortcut would).
        QCOMPARE(f.editor.values(), (QStringList{"--iter", "$FILE", "--quiet"}));

        // Changing the current row ends the edit: the button is released, the editor closes and
        // the typed text is stored in the item itself, not just reported by values().
        f.list->setCurrentRow(2);
        QVERIFY(!f.update->isChecked());
        QVERIFY(!f.list->isPersistentEditorOpen(f.list->item(1)));
        QCOMPARE(f.list->item(1)->text(), QStringLiteral("$FILE"));
    }

    void returnKeyFinishesTheEdit()
    {
        Fixture f({"a", "b"}, 0);
        f.editor.show();
        // Key events and shortcuts depend on focus, so the window has to be active here, not
        // merely exposed.
        QVERIFY(QTest::qWaitForWindowActive(&f.editor));
        QTest::keyClick(f.list, Qt::Key_Down); // the list has the keyboard: Down moves, no edit
        QCOMPARE(f.list->currentRow(), 1);
        // A button's shortcut clicks it the way a mouse would, pressed for a moment.
        QTest::keyClick(f.list, Qt::Key_Return);
        // The button changes state only after the simulated press ends, so the check polls instead
        // of reading once.
        QTRY_VERIFY(f.update->isChecked());
        QLineEdit* line = f.openEditor();
        QVERIFY(line);
        QTRY_COMPARE(QApplication::focusWidget(), line);
        // The result is "--seed" and not "b--seed", so typing must replace the old text when the
        // editor opens.
        QTest::keyClicks(line, QStringLiteral("--seed"));
        // Return is also the edit button's shortcut, yet inside the line edit it has to finish the
        // edit and leave the button released.
        QTest::keyClick(line, Qt::Key_Return);
        QTRY_VERIFY(!f.update->isChecked());
        QVERIFY(!f.list->isPersistentEditorOpen(f.list->item(1)));
        QCOMPARE(f.editor.values(), (QStringList{"a", "--seed"}));
        QCOMPARE(f.list->item(1)->text(), QStringLiteral("--seed"));

        // With the edit closed, Ctrl+Up reaches the move button again; row 1 goes to row 0 and
        // stays current.
        QTest::keyClick(f.list, Qt::Key_Up, Qt::ControlModifier);
        QTRY_COMPARE(f.editor.values(), (QStringList{"--seed", "a"}));
        QCOMPARE(f.list->currentRow(), 0);
    }

    void editButtonOpensAndClosesTheEditor()
    {
        Fixture f({"a", "b"}, 1);
        // Setting the checked state directly, without a click, is enough to open the editor, and
        // clearing it stores the text and closes the editor.
        f.update->setChecked(true);
        QLineEdit* line = f.openEditor();
        QVERIFY(line);
        line->setText(QStringLiteral("bb"));
        f.update->setChecked(false);
        QVERIFY(!f.list->isPersistentEditorOpen(f.list->item(1)));
        QCOMPARE(f.editor.values(), (QStringList{"a", "bb"}));
    }

    void editButtonWithoutRowStaysReleased()
    {
        Fixture f({}, -1);
        // The button must release itself within this call, because the next line checks it without
        // waiting.
        f.update->setChecked(true);
        QVERIFY(!f.update->isChecked());
    }

    void movingAnEditedRowKeepsTheText()
    {
        Fixture f({"a", "b", "c"}, 2);
        f.update->setChecked(true);
        QLineEdit* line = f.openEditor();
        QVERIFY(line);
        line->setText(QStringLiteral("cc"));
        // Moving during an edit has to store "cc" first, then carry it to row 1 and close the
        // editor.
        f.editor.on_tbUp_clicked();
        QCOMPARE(f.editor.values(), (QStringList{"a", "cc", "b"}));
        QVERIFY(!f.update->isChecked());
        // The moved row is still current, so this reopens "cc"; deleting with the editor open must
        // remove that row and leave "a" and "b".
        f.update->setChecked(true);
        QVERIFY(f.openEditor());
        f.editor.on_tbDelete_clicked();
        QCOMPARE(f.editor.values(), (QStringList{"a", "b"}));
    }
};

// The class uses Q_OBJECT inside a source file, so the moc output has to be included below, after
// the class definition.
ZARVO_TEST_MAIN(TestWListEditor)
#include "tst_wlisteditor.moc"

/*
 * Tests the find and replace bar against a plain QTextEdit. Fixture puts both into one window; a
 * test fills the two fields, starts a search by key, button or direct call, and then reads the
 * editor's text and selection. The selection carries the state between steps: a search continues
 * from it, and a replacement acts on it before moving on. The signals are counted as well, because
 * they report successful searches and requests to close. The last tests cover a finder that has no
 * editor or has lost it.
 */
#include "testsupport.h"
#include "wtextfinder.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

// A finder attached to an editor, inside one window.
struct Fixture
{
    QWidget window;
    QTextEdit* editor = new QTextEdit(&window);
    WTextFinder* finder = new WTextFinder(&window);

    explicit Fixture(const QString& text)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(editor);
        layout->addWidget(finder);
        editor->setPlainText(text);
        finder->setTextEdit(editor);
    }
    // Looks a field up by its object name, so renaming it in the form breaks the tests. The result
    // is null if there is no such child.
    QLineEdit* field(const char* name) const { return finder->findChild<QLineEdit*>(QLatin1String(name)); }
    QToolButton* button(const char* name) const { return finder->findChild<QToolButton*>(QLatin1String(name)); }
    // Selection as "start-end", or the bare position without one.
    QString selection() const
    {
        const QTextCursor c = editor->textCursor();
        return c.hasSelection() ? QStringLiteral("%1-%2").arg(c.selectionStart()).arg(c.selectionEnd())
                                : QString::number(c.position());
    }
};

class TestWTextFinder : public QObject
{
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not support).*"))); }

    void form()
    {
        Fixture f(QString{});
        QCOMPARE(f.finder->objectName(), QStringLiteral("WTextFinder"));
        QCOMPARE(f.finder->windowTitle(), QStringLiteral("Form"));
        QVERIFY(f.field("leFind")->isClearButtonEnabled());
        QVERIFY(f.field("leReplace")->isClearButtonEnabled());
        // The close button has no shortcut, and its empty string gives an empty QKeySequence,
        // which equals that of a button without one.
        const QList<QPair<const char*, QString>> buttons{{"tbFindPrev", "Shift+F3"}, {"tbFindNext", "F3"},
                                                         {"tbReplacePrev", "Ctrl+Shift+G"}, {"tbReplaceNext", "Ctrl+G"},
                                                         {"toolButton", QString()}};
        for (const auto& [name, shortcut] : buttons) {
            QToolButton* button = f.button(name);
            QVERIFY2(button, name);
            QCOMPARE(button->shortcut(), QKeySequence(shortcut));
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->text().isEmpty());
        }
    }

    void labelledFieldsAndEscapeCloses()
    {
        Fixture f(QStringLiteral("a"));
        const QList<QPair<const char*, const char*>> labels{{"lbFind", "leFind"}, {"lbReplace", "leReplace"}};
        for (const auto& [label, field] : labels) {
            auto* lb = f.finder->findChild<QLabel*>(QLatin1String(label));
            QVERIFY2(lb, label);
            QVERIFY(!lb->text().isEmpty());
            QCOMPARE(lb->buddy(), f.field(field)); // Alt+its letter reaches the field
        }
        // Keyboard focus needs an active window, so being shown is not enough for the focus checks
        // below.
        f.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QSignalSpy close(f.finder, &WTextFinder::do_close);
        // The second field can still take the focus after Escape in the first, so the finder must
        // not hide itself. It only emits do_close with false and leaves the closing to whoever is
        // connected.
        for (const char* field : {"leFind", "leReplace"}) {
            f.field(field)->setFocus();
            QTRY_VERIFY(f.field(field)->hasFocus());
            QTest::keyClick(f.field(field), Qt::Key_Escape);
        }
        QCOMPARE(close.size(), 2);
        QCOMPARE(close.first().first().toBool(), false);
    }

    void replaceAll_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("find");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("count");
        QTest::newRow("every match, any case") << "a x A x a" << "a" << "b" << "b x b x b" << 3;
        // Text that has just been put in must not be searched again. The replacement "abab"
        // contains "ab", so a search starting inside it would go on finding matches; the expected
        // count is 2.
        QTest::newRow("replacement holds the text") << "ab ab" << "ab" << "abab" << "abab abab" << 2;
        QTest::newRow("empty replacement deletes") << "x=1;\nx=2;" << "x=" << "" << "1;\n2;" << 2;
        QTest::newRow("no match") << "a x a" << "zz" << "b" << "a x a" << 0;
        // An empty search text counts as no match and leaves the document untouched.
        QTest::newRow("empty search text") << "a x a" << "" << "b" << "a x a" << 0;
    }
    void replaceAll()
    {
        QFETCH(QString, text);
        QFETCH(QString, find);
        QFETCH(QString, replacement);
        QFETCH(QString, result);
        QFETCH(int, count);
        Fixture f(text);
        f.field("leFind")->setText(find);
        f.field("leReplace")->setText(replacement);
        QCOMPARE(f.finder->replaceAll(), count);
        QCOMPARE(f.editor->toPlainText(), result);
        // Rows without a match are left out because there is nothing to undo. After the undo the
        // button runs on the same text again, so it must give the same result as the direct call.
        if (count > 0) {
            f.editor->undo(); // one step takes all of it back
            QCOMPARE(f.editor->toPlainText(), text);
            f.button("tbReplaceAll")->click();
            QCOMPARE(f.editor->toPlainText(), result);
        }
    }

    void incrementalSearch_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<int>("found");
        QTest::newRow("first match from the top") << "data" << "6-10" << 1;
        QTest::newRow("capitals find lower case") << "DATA" << "6-10" << 1;
        // "data" first selects 6-10. With the colon the search starts from the top again and skips
        // that place, as no colon follows it there, and finds 16-21 on the second line.
        QTest::newRow("grows with each key") << "data:" << "16-21" << 1;
        QTest::newRow("not found: cursor at the start") << "zzz" << "0" << 0;
    }
    // The cursor is put at the end first, where a search going on from the cursor would find
    // nothing. Keys are typed one by one, so a search runs for each of them, and only the last
    // signal is compared. It carries the text as typed, "DATA" for instance, and not the text
    // found. For "zzz" no signal may be sent at all.
    void incrementalSearch()
    {
        QFETCH(QString, typed);
        QFETCH(QString, selection);
        QFETCH(int, found);
        Fixture f(QStringLiteral("model data\nmore data: x\ndata: y"));
        QTextCursor end = f.editor->textCursor();
        end.movePosition(QTextCursor::End);
        f.editor->setTextCursor(end); // every edit starts again from the top
        QSignalSpy spy(f.finder, &WTextFinder::did_find);
        QTest::keyClicks(f.field("leFind"), typed);
        QCOMPARE(f.selection(), selection);
        QCOMPARE(spy.size() > 0, found > 0);
        if (found)
            QCOMPARE(spy.last().first().toString(), typed);
    }

    void findNextAndPreviousDoNotWrap()
    {
        Fixture f(QStringLiteral("a x a x a"));
        QSignalSpy next(f.finder, &WTextFinder::did_findNext);
        QSignalSpy prev(f.finder, &WTextFinder::did_findPrev);
        // Setting the text from code does not start a search, unlike typing: the first findNext
        // lands on 0-1 and not already on 4-5. The capital "A" shows that case is ignored here
        // too.
        f.field("leFind")->setText(QStringLiteral("A"));
        QVERIFY(f.finder->findNext());
        QCOMPARE(f.selection(), QStringLiteral("0-1"));
        f.button("tbFindNext")->click();
        QCOMPARE(f.selection(), QStringLiteral("4-5"));
        QVERIFY(f.finder->findNext());
        QCOMPARE(f.selection(), QStringLiteral("8-9"));
        // A failed step returns false, sends no signal and keeps the selection, so four calls give
        // three signals. Incremental search differs: it moves the cursor to the start when nothing
        // is found.
        QVERIFY(!f.finder->findNext()); // the last match: nothing further, no wrap
        QCOMPARE(f.selection(), QStringLiteral("8-9"));
        QCOMPARE(next.size(), 3);

        f.button("tbFindPrev")->click();
        QCOMPARE(f.selection(), QStringLiteral("4-5"));
        QVERIFY(f.finder->findPrev());
        QCOMPARE(f.selection(), QStringLiteral("0-1"));
        QVERIFY(!f.finder->findPrev());
        QCOMPARE(f.selection(), QStringLiteral("0-1"));
        QCOMPARE(prev.size(), 2);
        QCOMPARE(next.size(), 3);
    }

    void replace_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("before");    // selection before, "start-end" or a position
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selection");
        // Each row starts from "a x a x a", with matches at 0, 4 and 8. A click replaces the
        // selected text and then selects the next or previous match.
        QTest::newRow("replace next") << "tbReplaceNext" << "b" << "4-5" << "a x b x a" << "8-9";
        // Deleting the middle "a" moves the last one from 8 to 7, so the search has to use
        // positions from after the replacement.
        QTest::newRow("replace next, empty field deletes") << "tbReplaceNext" << "" << "4-5" << "a x  x a" << "7-8";
        QTest::newRow("replace previous") << "tbReplacePrev" << "bb" << "4-5" << "a x bb x a" << "0-1";
        // No match follows and the search does not wrap, so the cursor stays behind the inserted
        // "b", at 9.
        QTest::newRow("replace the last match") << "tbReplaceNext" << "b" << "8-9" << "a x a x b" << "9";
        QTest::newRow("no selection: only searches") << "tbReplaceNext" << "b" << "2" << "a x a x a" << "4-5";
        // Whatever is selected gets replaced, without a comparison with the search text: "x"
        // becomes "y" although the search is for "a".
        QTest::newRow("selection that is no match") << "tbReplaceNext" << "y" << "2-3" << "a y a x a" << "4-5";
    }
    void replace()
    {
        QFETCH(QString, button);
        QFETCH(QString, replacement);
        QFETCH(QString, before);
        QFETCH(QString, text);
        QFETCH(QString, selection);
        Fixture f(QStringLiteral("a x a x a"));
        f.field("leFind")->setText(QStringLiteral("a"));
        f.field("leReplace")->setText(replacement);
        // A bare position such as "2" splits into one part, so first and last are the same and the
        // cursor has no selection.
        const QStringList range = before.split(QLatin1Char('-'));
        QTextCursor cursor = f.editor->textCursor();
        cursor.setPosition(range.first().toInt());
        cursor.setPosition(range.last().toInt(), QTextCursor::KeepAnchor);
        f.editor->setTextCursor(cursor);
        f.button(qPrintable(button))->click();
        QCOMPARE(f.editor->toPlainText(), text);
        QCOMPARE(f.selection(), selection);
    }

    void closeButtonAsksToUncheck()
    {
        Fixture f(QString{});
        QSignalSpy spy(f.finder, &WTextFinder::do_close);
        f.button("toolButton")->click();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().first().toBool(), false);
    }

    void showingTheBarFocusesTheSearchField()
    {
        Fixture f(QStringLiteral("text"));
        // A widget hidden explicitly stays hidden when its window is shown. That lets the editor
        // take the focus first, so the later show() has to move it to the search field.
        f.finder->hide();
        f.window.show();
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.editor->setFocus();
        QTRY_VERIFY(f.editor->hasFocus());
        f.finder->show();
        QTRY_VERIFY(f.field("leFind")->hasFocus());
    }

    // No editor was ever set here. The calls must return false and not touch a null pointer.
    void withoutAnEditorNothingHappens()
    {
        WTextFinder finder;
        QSignalSpy spy(&finder, &WTextFinder::did_find);
        QVERIFY(!finder.find(QStringLiteral("x")));
        QVERIFY(!finder.findNext());
        QVERIFY(!finder.findPrev());
        QVERIFY(!finder.replaceSelected());
        QCOMPARE(spy.size(), 0);
    }

    // The editor has no parent and is deleted while the finder still refers to it. The finder must
    // notice this, as a QPointer does, and report null from then on, since a plain pointer would
    // be left dangling.
    void editorDeletedFirst()
    {
        WTextFinder finder;
        auto* editor = new QTextEdit(QStringLiteral("abc"));
        finder.setTextEdit(editor);
        delete editor;
        QVERIFY(!finder.find(QStringLiteral("a")));
        QVERIFY(!finder.textEdit());
    }
};

ZARVO_TEST_MAIN(TestWTextFinder)
#include "tst_wtextfinder.moc"

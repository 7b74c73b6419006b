/*
 * Drives a real WSyntaxEditor through text edits, key presses, settings changes and completion,
 * and compares the outcome with expected text, cursor and selection. Most cases are data rows
 * holding a state before and a state after: setState loads the first into the editor, a command or
 * key acts on it, and state() writes the result back in the same notation for comparison. Settings
 * live in shared models and reach open editors through the controller's do_apply signal, so each
 * test begins from reset settings. Where a test needs a setting in a new editor, it stores the
 * value before constructing that editor. SyntaxCompleter is tested both directly, for finding
 * variable names, and through its popup.
 */
#include "csettings.h"
#include "msettings.h"
#include "syntaxcompleter.h"
#include "testsupport.h"
#include "wsyntaxeditor.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

// Editor states are written as text with markers: "|" is the cursor position and "^",
// when present, the anchor of the selection.
namespace {

// Loads a marked state into the editor. The text must contain "|", and because both marker
// characters are stripped wherever they occur, neither can be part of the text under test. Without
// "^" the anchor index stays -1 and the cursor is placed with no selection.
void setState(WSyntaxEditor& editor, const QString& marked)
{
    QString text = marked;
    int position = int(text.indexOf(QLatin1Char('|')));
    int anchor = int(text.indexOf(QLatin1Char('^')));
    // The indices were taken while both markers were still in the string, so whichever comes
    // second is one too high once the first is removed. In "a^b|c" the raw indices are 1 and 3;
    // the position drops to 2, which is right for "abc".
    if (anchor >= 0 && anchor < position)
        --position;
    else if (anchor > position)
        --anchor;
    text.remove(QLatin1Char('|'));
    text.remove(QLatin1Char('^'));
    // setPlainText also resets the undo history, so a later undo() can go back to this text but
    // not past it.
    editor.setPlainText(text);
    QTextCursor cursor = editor.textCursor();
    // The first call moves the anchor and the position together; the second, with KeepAnchor,
    // moves the position alone. That order lets a selection run backwards when the anchor lies
    // after the position.
    cursor.setPosition(anchor >= 0 ? anchor : position);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

// The inverse of setState: writes the editor's text with markers at the cursor and, if there is a
// selection, at its anchor. An empty selection gets "|" alone, so expected states must not contain
// "^" when nothing is selected.
QString state(const WSyntaxEditor& editor)
{
    QString text = editor.toPlainText();
    const QTextCursor cursor = editor.textCursor();
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    if (anchor == position)
        return text.insert(position, QLatin1Char('|'));
    // The marker with the higher offset goes in first, because an insertion shifts what follows
    // it. With "abcd", anchor 3 and position 1, "^" gives "abc^d" and then "|" gives "a|bc^d"; the
    // other order would put "^" one character too early.
    if (anchor > position)
        return text.insert(anchor, QLatin1Char('^')).insert(position, QLatin1Char('|'));
    return text.insert(position, QLatin1Char('|')).insert(anchor, QLatin1Char('^'));
}

// Changes the selection without setPlainText. An error mark is cleared by an edit, so a test of
// what a mere selection does to it cannot use setState.
void setStateKeepingText(WSyntaxEditor& editor, int anchor, int position)
{
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

} // namespace

// Qt Test runs the private slots as tests. A slot with the suffix _data fills the table for the
// slot of the same name without it, which then runs once per row and reads the columns by name
// with QFETCH.
class TestWSyntaxEditor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so a setting changed in one
    // row does not leak into the next.
    void init()
    {
        TestSupport::resetSettings();
        // The negative lookahead matches any warning that does not begin with the given phrase, so
        // other warnings fail the test while the platform plugin's notice is let through. Qt Test
        // drops such patterns when a test function ends, hence the call belongs here and not in a
        // one-time setup.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^(?!This plugin does not support).*")));
    }

    void form()
    {
        WSyntaxEditor editor;
        QCOMPARE(editor.objectName(), QStringLiteral("WSyntaxEditor"));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Syntax Editor"));
        QCOMPARE(editor.lineWrapMode(), QTextEdit::NoWrap);
        QCOMPARE(editor.wordWrapMode(), QTextOption::NoWrap);
        QVERIFY(!editor.acceptRichText());
        QCOMPARE(editor.cursorWidth(), 2);
        QCOMPARE(editor.getSyntaxType(), SyntaxHighlighter::EngineSyntax);
        QCOMPARE(editor.commentMarker(), QStringLiteral("#"));
    }

    void coloursFollowTheWindowLightness_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("lineHi");
        QTest::newRow("light") << QColor(QStringLiteral("#efefef")) << "#77a8f7" << "#f0f5fa";
        QTest::newRow("dark") << QColor(QStringLiteral("#202020")) << "#444444" << "#333333";
    }
    void coloursFollowTheWindowLightness()
    {
        QFETCH(QColor, window);
        QFETCH(QString, selected);
        QFETCH(QString, lineHi);
        const QPalette saved = QApplication::palette();
        // The editor is constructed while the changed palette is in force, and the old palette is
        // restored before the first check. A failing QCOMPARE returns from the function at once,
        // so restoring it later could leave the altered colours to the tests that follow.
        QPalette pal = saved;
        pal.setColor(QPalette::Window, window);
        QApplication::setPalette(pal);
        WSyntaxEditor editor;
        QApplication::setPalette(saved);

        QCOMPARE(editor.palette().color(QPalette::Active, QPalette::Highlight).name(), selected);
        QCOMPARE(editor.palette().color(QPalette::Inactive, QPalette::Highlight).name(), selected);
        // With no brush set for highlighted text, the selection brings no text colour of its own,
        // only the background checked above.
        QCOMPARE(editor.palette().brush(QPalette::Active, QPalette::HighlightedText).style(), Qt::NoBrush);
        QCOMPARE(editor.lineColor().name(), lineHi);
        // The editor's extra selection tints the current line with that colour.
        QCOMPARE(editor.extraSelections().size(), 1);
        QCOMPARE(editor.extraSelections().first().format.background().color().name(), lineHi);
    }

    void fontAndTabStopsFollowTheSettings()
    {
        WSyntaxEditor editor;
        // The font setting is a list of family and point size, both as strings. The editor already
        // exists here, so this checks that do_apply updates an open editor and that the tab stop
        // is measured again, as four blanks of the new font.
        Models::SettingsModel.syntaxEditorFont({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("17")});
        emit Controllers::SettingsController.do_apply();
        QCOMPARE(editor.font().pointSize(), 17);
        QCOMPARE(editor.font().family(), QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(editor.tabStopDistance(), 4 * QFontMetricsF(editor.font()).horizontalAdvance(QLatin1Char(' ')));
    }

    void lineNumbersFollowLinesFontZoomAndThePreference()
    {
        WSyntaxEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QWidget* area = editor.lineNumberArea();
        QVERIFY(area->isVisible()); // on by default
        const int two = editor.lineNumberAreaWidth();
        QVERIFY(two > 0);
        QCOMPARE(area->width(), two);
        QVERIFY(editor.viewport()->geometry().left() >= area->geometry().right()); // text beside, not under

        // A hundred lines need a third digit; back to a few lines, the margin narrows again.
        editor.setPlainText(QStringLiteral("x\n").repeated(120));
        const int three = editor.lineNumberAreaWidth();
        QVERIFY(three > two);
        QCOMPARE(area->width(), three);
        editor.setPlainText(QStringLiteral("a\nb"));
        QCOMPARE(area->width(), two);

        // Zoom and the font preference both widen the digits.
        editor.zoomIn(6);
        // The margin may follow a zoom only after events have been processed, so the check retries
        // instead of reading the width once. Zooming out by the same six steps must give exactly
        // the starting width.
        QTRY_VERIFY(area->width() > two);
        editor.zoomOut(6);
        QTRY_COMPARE(area->width(), two);
        Models::SettingsModel.syntaxEditorFont({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("24")});
        emit Controllers::SettingsController.do_apply();
        QVERIFY(area->width() > two);

        // The numbers are painted in the band of the first line and nowhere below the last.
        const QImage image = area->grab().toImage();
        // The top left pixel serves as the background colour, so the check relies on no digit
        // being drawn in that corner. inkBetween then looks for a pixel of another colour in rows
        // top up to but not including bottom, clamped to the image.
        const QColor background = image.pixelColor(0, 0);
        auto inkBetween = [&](int top, int bottom) {
            for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y) != background)
                        return true;
            return false;
        };
        // cursorRect is in viewport coordinates but is used here as image rows, which needs the
        // margin and the viewport to begin at the same height and one image pixel per unit. The
        // check below the last line starts four pixels lower to leave some slack.
        const QRect last = editor.cursorRect(QTextCursor(editor.document()->lastBlock()));
        QVERIFY(inkBetween(0, last.bottom()));
        QVERIFY(!inkBetween(last.bottom() + 4, image.height()));

        // Hidden in the preferences: no margin; shown again, it comes back.
        Controllers::SettingsController.showLineNumbers(false);
        emit Controllers::SettingsController.do_apply();
        QCOMPARE(editor.lineNumberAreaWidth(), 0);
        QVERIFY(!area->isVisible());
        QCOMPARE(editor.viewport()->geometry().left(), editor.contentsRect().left());
        Controllers::SettingsController.showLineNumbers(true);
        emit Controllers::SettingsController.do_apply();
        QVERIFY(area->isVisible());
        QVERIFY(editor.lineNumberAreaWidth() > 0);

        // A new editor reads the stored choice.
        Controllers::SettingsController.showLineNumbers(false);
        // There is no do_apply after the last change, so the second editor can only have the value
        // by reading the stored setting as it is constructed.
        WSyntaxEditor second;
        QCOMPARE(second.lineNumberAreaWidth(), 0);
    }

    void errorMarkStaysUntilTheNextEdit()
    {
        WSyntaxEditor editor;
        setState(editor, QStringLiteral("DATA: a;\nMODEL: y ~ z;\n|SEED: 1;"));
        // Collects the marked lines from what the editor really displays, not from markedLine(),
        // by picking the extra selections with a wavy underline. Block numbers start at 0 and
        // markLine counts from 1, hence the + 1.
        auto marks = [&] {
            QList<int> lines;
            for (const QTextEdit::ExtraSelection& s : editor.extraSelections())
                if (s.format.underlineStyle() == QTextCharFormat::WaveUnderline)
                    lines << s.cursor.blockNumber() + 1;
            return lines;
        };
        editor.markLine(2);
        QCOMPARE(editor.markedLine(), 2);
        QCOMPARE(marks(), QList<int>{2});
        QCOMPARE(editor.extraSelections().size(), 2); // the current-line tint stays too
        editor.moveCursor(QTextCursor::Start);
        QCOMPARE(marks(), QList<int>{2}); // moving the cursor keeps it
        setStateKeepingText(editor, 0, 4);
        QCOMPARE(marks(), QList<int>{2}); // and so does a selection
        // The selection set above covers "DATA", so this insertion replaces four characters. The
        // text changes, which is what drops the mark; markedLine() reports 0 when no line is
        // marked.
        editor.textCursor().insertText(QStringLiteral("X"));
        QCOMPARE(editor.markedLine(), 0); // an edit clears it
        QVERIFY(marks().isEmpty());
        editor.markLine(9); // past the end: nothing to mark
        QCOMPARE(editor.markedLine(), 0);
        editor.markLine(3);
        editor.clearMark();
        QVERIFY(marks().isEmpty());
    }

    void currentLineTint()
    {
        WSyntaxEditor editor;
        setState(editor, QStringLiteral("ab\nc|d"));
        QCOMPARE(editor.extraSelections().size(), 1);
        QVERIFY(editor.extraSelections().first().format.property(QTextFormat::FullWidthSelection).toBool());
        QCOMPARE(editor.extraSelections().first().cursor.blockNumber(), 1);
        setState(editor, QStringLiteral("a^b\nc|d"));
        QVERIFY(editor.extraSelections().isEmpty()); // no tint while text is selected
        setState(editor, QStringLiteral("a|b\ncd"));
        QCOMPARE(editor.extraSelections().first().cursor.blockNumber(), 0);
        // In a read-only editor the tint does not follow the cursor: it moves to the end, in block
        // 1, while the tint stays on block 0.
        editor.setReadOnly(true);
        editor.moveCursor(QTextCursor::End);
        QCOMPARE(editor.extraSelections().first().cursor.blockNumber(), 0); // kept as it was
    }

    // The first column holds one or more commands separated by a blank, run in order on the same
    // editor. The rows pin the cursor and selection direction as well as the text, so a command
    // that edits correctly but turns a backwards selection round still fails.
    void editingCommands_data()
    {
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");

        // Indenting puts one tab at the start of each line the selection touches, and positions at
        // a line start move behind that tab. A line where the selection merely ends at column 0 is
        // not touched, as in "^ab\ncd\n|ef"; with no selection, a cursor at column 0 still has its
        // line indented.
        QTest::newRow("indent: line, cursor mid line") << "indent" << "ab\nc|d\nef" << "ab\n\tc|d\nef";
        QTest::newRow("indent: line, cursor at line start") << "indent" << "ab\n|cd" << "ab\n\t|cd";
        QTest::newRow("indent: empty line") << "indent" << "a\n|\nb" << "a\n\t|\nb";
        QTest::newRow("indent: forwards over two lines") << "indent" << "a^b\ncd|e\nf" << "\ta^b\n\tcd|e\nf";
        QTest::newRow("indent: backwards over two lines") << "indent" << "a|b\ncd^e\nf" << "\ta|b\n\tcd^e\nf";
        QTest::newRow("indent: ending at a line start") << "indent" << "^ab\ncd\n|ef" << "\t^ab\n\tcd\n|ef";
        QTest::newRow("indent: last line, end of text") << "indent" << "ab\nc^d|" << "ab\n\tc^d|";
        QTest::newRow("indent: empty line inside") << "indent" << "^a\n\nb|" << "\t^a\n\t\n\tb|";
        QTest::newRow("indent: twice") << "indent indent" << "a^b\nc|d" << "\t\ta^b\n\t\tc|d";

        // Unindenting removes one level: four of six blanks, a blank together with the tab after
        // it, or a leading tab alone while the blanks behind it stay. A cursor or anchor inside
        // the removed blanks lands at the line start, so "  ^  a" becomes "^a".
        QTest::newRow("unindent: six spaces") << "unindent" << "      |x" << "  |x";
        QTest::newRow("unindent: space and tab") << "unindent" << " \tx|" << "x|";
        QTest::newRow("unindent: tab before spaces") << "unindent" << "\t  x|" << "  x|";
        QTest::newRow("unindent: letter first") << "unindent" << "a|b" << "a|b";
        QTest::newRow("unindent: empty line") << "unindent" << "a\n|\nb" << "a\n|\nb";
        QTest::newRow("unindent: forwards from the text start") << "unindent" << "^    a\n\tb\n  c|" << "^a\nb\nc|";
        QTest::newRow("unindent: backwards") << "unindent" << "  a|b\n  c^d" << "a|b\nc^d";
        QTest::newRow("unindent: nothing to remove") << "unindent" << "^ab\nc|d" << "^ab\nc|d";
        QTest::newRow("unindent: start inside the removed blanks") << "unindent" << "  ^  a\n|b" << "^a\n|b";
        QTest::newRow("unindent: ending at a line start") << "unindent" << "^  a\n|  b" << "^a\n|  b";
        QTest::newRow("indent then unindent") << "indent unindent" << "a^b\n c|d" << "a^b\n c|d";

        // The command removes markers only if the lines it covers are all comments; a single plain
        // line among them makes it add a marker to each, existing comments included. Adding writes
        // the marker and a blank after the indentation, and removing takes that blank too if there
        // is one, so "  #x" and "# x" both work.
        QTest::newRow("comment: indented line") << "comment" << "    x = 1|" << "    # x = 1|";
        QTest::newRow("comment: toggled twice") << "comment comment" << "    x = 1|" << "    x = 1|";
        QTest::newRow("comment: indented marker without blank") << "comment" << "  #x|" << "  x|";
        QTest::newRow("comment: tab and marker only") << "comment" << "\t#|" << "\t|";
        QTest::newRow("comment: marker at line start") << "comment" << "#x|" << "x|";
        QTest::newRow("comment: marker and blank at line start") << "comment" << "# x|" << "x|";
        QTest::newRow("comment: plain line") << "comment" << "x|" << "# x|";
        QTest::newRow("comment: empty line") << "comment" << "a\n|\nb" << "a\n# |\nb";
        QTest::newRow("comment: first of three lines") << "comment" << "a|\nb\nc" << "# a|\nb\nc";
        QTest::newRow("comment: last line") << "comment" << "a\nb\n|c" << "a\nb\n# |c";
        QTest::newRow("comment: two of three are comments") << "comment" << "^# a\nb\n# c|" << "# ^# a\n# b\n# # c|";
        QTest::newRow("comment: all are comments") << "comment" << "^# a\n  #b\n#c|" << "^a\n  b\nc|";
        QTest::newRow("comment: selection toggled twice") << "comment comment" << "^a\nb|" << "^a\nb|";
        // The marker goes in at the smallest indentation of the selected lines, so that the
        // markers line up: with 4 and 2 blanks both get it at column 2, and the first line becomes
        // "  #   x". The anchor moves from 0 to 2, the length of marker and blank.
        QTest::newRow("comment: smallest indentation") << "comment" << "^    x\n  y|" << "  ^#   x\n  # y|";
        QTest::newRow("comment: backwards") << "comment" << "x|\ny^" << "# x|\n# y^";
        // An existing comment does not count towards the smallest indentation. "#a" starts at
        // column 0, yet the marker for "    b" goes to column 4.
        QTest::newRow("comment: comment indented less") << "comment" << "^#a\n    b|" << "# ^#a\n    # b|";
        QTest::newRow("comment: empty line inside") << "comment" << "^a\n\nb|" << "# ^a\n# \n# b|";
        // On the last line the marker goes no further right than the cursor: it lands at column 1
        // there, although the first line gets it at column 2.
        QTest::newRow("comment: ending inside the blanks") << "comment" << "^  a\n |  b" << "  ^# a\n # |  b";
        QTest::newRow("comment: ending at a line start") << "comment" << "^a\nb\n|c" << "# ^a\n# b\n|c";
        QTest::newRow("uncomment: backwards, start on the marker") << "comment" << "|# a\n# b^" << "|a\nb^";

        // Without a selection the line is copied below and the cursor goes to the same column of
        // the copy. With one, the copy goes to the end of the line where the selection ends, so
        // "x^ab|y" gives "xaby^ab|", and the copy becomes the selection in the same direction.
        QTest::newRow("duplicate: line keeps the column") << "duplicate" << "ab|c\nd" << "abc\nab|c\nd";
        QTest::newRow("duplicate: last line") << "duplicate" << "a\nb|" << "a\nb\nb|";
        QTest::newRow("duplicate: empty line") << "duplicate" << "a\n|\nb" << "a\n\n|\nb";
        QTest::newRow("duplicate: forwards in a line") << "duplicate" << "x^ab|y" << "xaby^ab|";
        QTest::newRow("duplicate: backwards at the line end") << "duplicate" << "x|ab^\ny" << "xab|ab^\ny";
        QTest::newRow("duplicate: forwards over two lines") << "duplicate" << "^ab\ncd|\ne" << "ab\ncd^ab\ncd|\ne";
        QTest::newRow("duplicate: backwards over two lines") << "duplicate" << "|ab\ncd^\ne" << "ab\ncd|ab\ncd^\ne";

        // The selection grows to whole lines including the final newline, so the cursor ends at
        // the start of the next line, or at the end of the text on the last line. The result
        // always runs forwards in these rows, even from a backwards selection.
        QTest::newRow("select line: no selection") << "selectLine" << "ab\nc|d\nef" << "ab\n^cd\n|ef";
        QTest::newRow("select line: last line") << "selectLine" << "ab\nc|d" << "ab\n^cd|";
        QTest::newRow("select line: empty line") << "selectLine" << "a\n|\nb" << "a\n^\n|b";
        QTest::newRow("select line: forwards selection") << "selectLine" << "a^b\nc|d\nef" << "^ab\ncd\n|ef";
        QTest::newRow("select line: backwards selection") << "selectLine" << "a|b\nc^d\nef" << "^ab\ncd\n|ef";
        QTest::newRow("select line: to the end of the text") << "selectLine" << "ab\n^c|d" << "ab\n^cd|";
        // After the first command the cursor stands at the start of "cd", so the second takes that
        // line in as well. Repeating the command thus extends the selection line by line.
        QTest::newRow("select line: twice") << "selectLine selectLine" << "a|b\ncd\nef" << "^ab\ncd\n|ef";
        // Whole lines are copied as whole lines, never glued onto the line after them.
        QTest::newRow("duplicate after select line") << "selectLine duplicate" << "ab\nc|d\nef" << "ab\ncd\n^cd\n|ef";
        QTest::newRow("duplicate after select line twice")
            << "selectLine selectLine duplicate" << "a|b\ncd\nef" << "ab\ncd\n^ab\ncd\n|ef";
        QTest::newRow("duplicate whole lines backwards") << "duplicate" << "|ab\ncd\n^ef" << "ab\ncd\n|ab\ncd\n^ef";
    }

    // Toggle Comment with markers of any length, taken as text: the same cases for each.
    void toggleCommentWithAnyMarker_data()
    {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("before"); // "M" stands for the marker
        QTest::addColumn<QString>("after");
        // "|" and "^" mark the cursor in the states, so the pattern-like marker avoids them.
        for (const char* marker : {"#", "//", "(a+)+$"}) {
            auto row = [&](const char* name, const char* before, const char* after) {
                QTest::addRow("%s: %s", marker, name) << QString::fromLatin1(marker) << before << after;
            };
            // The row names matter: the test runs the command a second time when the tag ends in
            // "twice", so renaming such a row changes what it tests.
            row("plain line", "x|", "M x|");
            row("plain line twice", "x|", "x|");
            row("indented line", "  x|", "  M x|");
            row("indented comment", "  M x|", "  x|");
            row("indented, no blank", "  Mx|", "  x|");
            row("comment at line start", "M a|", "a|");
            row("comment without blank", "Ma|", "a|");
            row("empty line", "a\n|\nb", "a\nM |\nb");
            row("selection of comments", "^M a\n  Mb\nMc|", "^a\n  b\nc|");
            row("mixed selection", "^M a\nb|", "M ^M a\nM b|");
            row("selection with an empty line", "^a\n\nb|", "M ^a\nM \nM b|");
        }
    }
    void toggleCommentWithAnyMarker()
    {
        QFETCH(QString, marker);
        QFETCH(QString, before);
        QFETCH(QString, after);
        // The marker must be stored before the editor is constructed, since an open editor keeps
        // its old one until its syntax type is set again.
        Models::SettingsModel.syntaxComment(marker);
        emit Controllers::SettingsController.do_apply();
        WSyntaxEditor editor;
        // The marker is put in before the state is parsed, so "|" or "^" in it would be taken for
        // a cursor or an anchor. The letter "M" cannot be used in the rows for anything else.
        setState(editor, before.replace(QLatin1Char('M'), marker));
        editor.comment();
        if (QByteArray(QTest::currentDataTag()).endsWith("twice"))
            editor.comment();
        QCOMPARE(state(editor), after.replace(QLatin1Char('M'), marker));
    }
    void editingCommands()
    {
        QFETCH(QString, commands);
        QFETCH(QString, before);
        QFETCH(QString, after);
        WSyntaxEditor editor;
        setState(editor, before);
        for (const QString& command : commands.split(QLatin1Char(' '))) {
            // Three commands have short names in the rows and are translated here; others, such as
            // "comment" and "selectLine", are passed on as method names. invokeMethod returns
            // false for a name the editor does not expose to the meta-object system, so a misspelt
            // command fails instead of silently doing nothing.
            const bool known = QMetaObject::invokeMethod(&editor, qPrintable(command == QLatin1String("indent")     ? QStringLiteral("addIndent")
                                                                             : command == QLatin1String("unindent") ? QStringLiteral("unIndent")
                                                                             : command == QLatin1String("duplicate") ? QStringLiteral("duplicateSelection")
                                                                                                                     : command));
            QVERIFY2(known, qPrintable(command));
        }
        QCOMPARE(state(editor), after);
    }

    void editsUndoInOneStep_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("indent") << "addIndent";
        QTest::newRow("unindent") << "unIndent";
        QTest::newRow("comment") << "comment";
    }
    void editsUndoInOneStep()
    {
        QFETCH(QString, command);
        WSyntaxEditor editor;
        // The middle line is already a comment and the others are not, so the comment command adds
        // markers instead of removing them. The blanks in front give unindent something to remove
        // on each of the three lines.
        const QString text = QStringLiteral("  a\n  # b\n  c");
        setState(editor, QStringLiteral("^  a\n  # b\n  c|"));
        QVERIFY(QMetaObject::invokeMethod(&editor, qPrintable(command)));
        // Guards the test itself: if the command had changed nothing, the comparison after undo()
        // would prove nothing.
        QVERIFY(editor.toPlainText() != text);
        editor.undo();
        QCOMPARE(editor.toPlainText(), text);
    }

    void commentMarkerFollowsTheSyntax()
    {
        Models::SettingsModel.syntaxComment(QStringLiteral("%"));
        emit Controllers::SettingsController.do_apply();
        WSyntaxEditor editor;
        QCOMPARE(editor.commentMarker(), QStringLiteral("%"));
        setState(editor, QStringLiteral("  x|"));
        editor.comment();
        QCOMPARE(state(editor), QStringLiteral("  % x|"));

        // The Mplus type has its own marker, so the "%" stored above no longer applies. The type
        // is set on the editor and must reach its highlighter too.
        editor.setSyntaxType(SyntaxHighlighter::MplusSyntax);
        QCOMPARE(editor.getSyntaxType(), SyntaxHighlighter::MplusSyntax);
        QCOMPARE(editor.highlighter()->getType(), SyntaxHighlighter::MplusSyntax);
        QCOMPARE(editor.commentMarker(), QStringLiteral("!"));
        setState(editor, QStringLiteral("^! a\n! b|"));
        editor.comment(); // Mplus comment lines are recognised by "!"
        QCOMPARE(state(editor), QStringLiteral("^a\nb|"));

        // A changed setting reaches an editor only when its type is set again.
        Models::SettingsModel.syntaxComment(QStringLiteral("//"));
        emit Controllers::SettingsController.do_apply();
        QCOMPARE(editor.commentMarker(), QStringLiteral("!"));
        editor.setSyntaxType(SyntaxHighlighter::EngineSyntax);
        QCOMPARE(editor.commentMarker(), QStringLiteral("//"));
        setState(editor, QStringLiteral("^a\nb|"));
        editor.comment();
        QCOMPARE(state(editor), QStringLiteral("// ^a\n// b|"));
    }

    void markerThatIsNotAValidPattern_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("indented line") << "  x|" << "  ( x|";
        QTest::newRow("marker at line start") << "( x|" << "x|";
        QTest::newRow("plain line") << "x|" << "( x|";
    }
    void markerThatIsNotAValidPattern()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        // An unclosed parenthesis is an invalid regular expression, so the marker has to be
        // treated as plain text wherever it is searched for. A warning from Qt about a bad pattern
        // would fail the row through the rule set in init().
        Models::SettingsModel.syntaxComment(QStringLiteral("("));
        emit Controllers::SettingsController.do_apply(); // no warning from the highlighter either
        WSyntaxEditor editor;
        setState(editor, before);
        editor.comment();
        QCOMPARE(state(editor), after);
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        const int keypad = Qt::KeypadModifier;

        // Return repeats the leading blanks of the current line, but only those left of the
        // cursor: "\t|\tab" gives one tab on the new line, in front of the one already there. A
        // selection is removed first.
        QTest::newRow("return after two tabs") << int(Qt::Key_Return) << none << "\t\tab|" << "\t\tab\n\t\t|";
        QTest::newRow("return inside the indentation") << int(Qt::Key_Return) << none << "\t|\tab" << "\t\n\t|\tab";
        QTest::newRow("return replaces a selection") << int(Qt::Key_Return) << none << "  a^bc|d" << "  a\n  |d";
        QTest::newRow("return without indentation") << int(Qt::Key_Return) << none << "ab|cd" << "ab\n|cd";
        QTest::newRow("shift return") << int(Qt::Key_Return) << shift << "  x|" << "  x\n  |";
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << keypad << " \tx|" << " \tx\n \t|";
        QTest::newRow("tab") << int(Qt::Key_Tab) << none << "a|b" << "a\t|b";
        // Tab replaces a selection that lies within one line, but indents the lines when the
        // selection crosses a line break, even if it only reaches the start of the next line.
        QTest::newRow("tab over a selection in one line") << int(Qt::Key_Tab) << none << "a^bc|d" << "a\t|d";
        QTest::newRow("tab over three lines") << int(Qt::Key_Tab) << none << "a^b\ncd\ne|f" << "\ta^b\n\tcd\n\te|f";
        QTest::newRow("tab up to the next line start") << int(Qt::Key_Tab) << none << "a^b\n|cd" << "\ta^b\n|cd";
        // Without Shift, Left and Right drop a selection by going to its start or end and move no
        // further. Up and Down go to that end first and then a line on: from "ab^cd|" Up starts at
        // column 2 and arrives at column 2 of the line above.
        QTest::newRow("left collapses to the start") << int(Qt::Key_Left) << none << "a^bc|d" << "a|bcd";
        QTest::newRow("left, backwards selection") << int(Qt::Key_Left) << none << "a|bc^d" << "a|bcd";
        QTest::newRow("right collapses to the end") << int(Qt::Key_Right) << none << "a^bc|d" << "abc|d";
        QTest::newRow("right, backwards selection") << int(Qt::Key_Right) << none << "a|bc^d" << "abc|d";
        QTest::newRow("up: start, then a line up") << int(Qt::Key_Up) << none << "abcd\nab^cd|" << "ab|cd\nabcd";
        QTest::newRow("down: end, then a line down") << int(Qt::Key_Down) << none << "a^b|cd\nabcd" << "abcd\nab|cd";
        // Arrow keys on the keypad carry an extra modifier, so a handler that compares the
        // modifiers with none or with Shift exactly would miss them. These rows and the ones with
        // shift | keypad guard against that.
        QTest::newRow("keypad left collapses too") << int(Qt::Key_Left) << keypad << "a^bc|d" << "a|bcd";
        QTest::newRow("left without selection") << int(Qt::Key_Left) << none << "ab|c" << "a|bc";
        QTest::newRow("down without selection") << int(Qt::Key_Down) << none << "a|b\ncd" << "ab\nc|d";
        QTest::newRow("shift left shrinks") << int(Qt::Key_Left) << shift << "a^bc|d" << "a^b|cd";
        QTest::newRow("shift keypad left shrinks") << int(Qt::Key_Left) << (shift | keypad) << "a^bc|d" << "a^b|cd";
        QTest::newRow("shift right extends") << int(Qt::Key_Right) << shift << "a^b|cd" << "a^bc|d";
        QTest::newRow("shift down extends") << int(Qt::Key_Down) << shift << "a^b|cd\nabcd" << "a^bcd\nab|cd";
        QTest::newRow("shift up, backwards") << int(Qt::Key_Up) << shift << "abcd\nab|c^d" << "ab|cd\nabc^d";
        QTest::newRow("ctrl shift left extends by a word") << int(Qt::Key_Left) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                                           << "ab ^cd ef|" << "ab ^cd |ef";
        QTest::newRow("shift keypad home") << int(Qt::Key_Home) << (shift | keypad) << "ab^c|d" << "|ab^cd";
        QTest::newRow("other keys replace the selection") << int(Qt::Key_X) << none << "a^bc|d" << "ax|d";
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, before);
        QFETCH(QString, after);
        WSyntaxEditor editor;
        editor.resize(400, 200);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        setState(editor, before);
        QTest::keyClick(&editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(state(editor), after);
    }

    // Where the variable names come from: VARIABLES first, else the DATA file's header.
    void variableNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("data"); // d.dat beside the syntax file
        QTest::addColumn<QStringList>("names");
        // The list continues over the line break up to the semicolon, with commas and blanks both
        // separating names, and it wins over the "x y" header in the file.
        QTest::newRow("VARIABLES") << "DATA: d.dat;\nVARIABLES: age, score\n  group;" << QByteArray("x y\n")
                                   << QStringList{"age", "score", "group"};
        QTest::newRow("header of the data") << "DATA: d.dat;\nMODEL: y ~ x;" << QByteArray("pass\tprepare anxiety\n0 1 2\n")
                                            << QStringList{"pass", "prepare", "anxiety"};
        // A first line made up of numbers is data and not a header, so it yields no names.
        QTest::newRow("data without a header") << "DATA: d.dat;" << QByteArray("0 1.5 -2\n") << QStringList();
        QTest::newRow("commented VARIABLES") << "DATA: d.dat;\n# VARIABLES: a b;\n" << QByteArray("p q\n")
                                             << QStringList{"p", "q"};
        QTest::newRow("no data file") << "DATA: missing.dat;" << QByteArray() << QStringList();
    }
    void variableNames()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, names);
        QTemporaryDir dir;
        // An empty data column means that no file is written, which is how the last row gets a
        // data file that does not exist.
        if (!data.isEmpty())
            TestSupport::writeFile(dir.path(), QStringLiteral("d.dat"), data);
        QCOMPARE(SyntaxCompleter::variableNames(text, dir.path()), names);
    }

    // Two letters open the list of keywords and variables; Return takes the one chosen,
    // Esc closes the list and leaves the text as typed.
    void completionWhileTyping()
    {
        QTemporaryDir dir;
        TestSupport::writeFile(dir.path(), QStringLiteral("exam.dat"), "pass prepare anxiety\n0 1 2\n");
        WSyntaxEditor editor;
        // The syntax text names exam.dat without a path, so the completer needs the folder in
        // which to look for it.
        editor.completer()->setFolder(dir.path());
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        setState(editor, QStringLiteral("DATA: exam.dat;\nMODEL: pass ~ |"));
        QAbstractItemView* popup = editor.completer()->completer()->popup();
        QTest::keyClicks(&editor, QStringLiteral("pr"));
        // The list may open only after events have been processed, so the test waits for it. The
        // next keys go to the popup, which has the keyboard while it is open; Return there accepts
        // "prepare" and must not add a line break.
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(editor.completer()->completer()->currentCompletion(), QStringLiteral("prepare"));
        QTest::keyClick(popup, Qt::Key_Return);
        QCOMPARE(state(editor), QStringLiteral("DATA: exam.dat;\nMODEL: pass ~ prepare|"));

        // A command at a line's start: the keyword with its colon.
        QTest::keyClick(&editor, Qt::Key_Semicolon);
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClicks(&editor, QStringLiteral("LOGI"));
        QTRY_VERIFY(popup->isVisible());
        QTest::keyClick(popup, Qt::Key_Return);
        QCOMPARE(state(editor), QStringLiteral("DATA: exam.dat;\nMODEL: pass ~ prepare;\nLOGISTIC:|"));

        QTest::keyClicks(&editor, QStringLiteral(" an"));
        QTRY_VERIFY(popup->isVisible());
        QTest::keyClick(popup, Qt::Key_Escape);
        QVERIFY(!popup->isVisible());
        QCOMPARE(state(editor), QStringLiteral("DATA: exam.dat;\nMODEL: pass ~ prepare;\nLOGISTIC: an|"));
        // Return with the list closed is a new line again.
        QTest::keyClick(&editor, Qt::Key_Return);
        QVERIFY(editor.toPlainText().endsWith(QStringLiteral("LOGISTIC: an\n")));
    }
};

// The class is declared in a source file and not in a header, so the moc output for its Q_OBJECT
// has to be included here, after the class definition.
ZARVO_TEST_MAIN(TestWSyntaxEditor)
#include "tst_wsyntaxeditor.moc"

#include "wsyntaxeditor.h"
#include "ui_wsyntaxeditor.h"

#include "csettings.h"
#include "msettings.h"
#include "syntaxcompleter.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <climits>

namespace {

// How many characters unindenting removes from text at from: spaces one by one, a tab
// ends the removal after taking it, anything else stops it; four at most.
int leadingRemoval(const QString& text, int from)
{
    int count = 0;
    for (int i = from; i < text.size() && count < 4; ++i) {
        const QChar ch = text.at(i);
        if (ch == QLatin1Char(' ')) {
            ++count;
        } else if (ch == QLatin1Char('\t')) {
            ++count;
            break;
        } else {
            break;
        }
    }
    return count;
}

// The comment marker comes from the settings unescaped and may not form a valid
// pattern; such a pattern simply does not match (and is never run, which would warn).
QRegularExpressionMatch matchLine(const QString& pattern, const QString& line)
{
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return {};
    return expression.match(line);
}

bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace

// The margin left of the text: the editor paints it, so that numbers follow the
// editor's own font, zoom and scrolling.
class LineNumberArea final : public QWidget
{
public:
    explicit LineNumberArea(WSyntaxEditor* editor)
        : QWidget(editor)
        , _editor(editor)
    {
        setObjectName(QStringLiteral("lineNumberArea"));
    }
    QSize sizeHint() const override { return {_editor->lineNumberAreaWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* e) override { _editor->paintLineNumbers(e); }

private:
    WSyntaxEditor* _editor;
};

WSyntaxEditor::WSyntaxEditor(QWidget* parent)
    : QTextEdit(parent)
    , ui(std::make_unique<Ui::WSyntaxEditor>())
{
    setWordWrapMode(QTextOption::NoWrap);
    ui->setupUi(this);

    CSettings& settings = Controllers::SettingsController;
    setFont(settings._syntaxEditorFont);
    _highlighter = new SyntaxHighlighter(document());
    _completer = new SyntaxCompleter(this);
    _commentMarker = settings._syntaxComment;
    connect(&settings, &CSettings::did_apply, this, &WSyntaxEditor::applySettings);
    setTabStopDistance(4 * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));

    connect(this, &QTextEdit::cursorPositionChanged, this, &WSyntaxEditor::highlightCurrentLine);
    connect(this, &QTextEdit::selectionChanged, this, &WSyntaxEditor::highlightCurrentLine);

    // Selected text keeps its syntax colours: no highlighted-text brush.
    QPalette pal = palette();
    const QPalette::ColorGroup groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
    for (const QPalette::ColorGroup group : groups)
        pal.setBrush(group, QPalette::HighlightedText, QBrush(Qt::NoBrush));
    QVariantMap colours;
    if (pal.color(QPalette::Window).lightnessF() > 0.5) {
        _highlighter->lightMode();
        colours = Models::SettingsModel.highlightColor();
    } else {
        _highlighter->darkMode();
        colours = Models::SettingsModel.highlightColorDark();
    }
    const QColor selected = Highlighting::colour(colours, QStringLiteral("selected"));
    for (const QPalette::ColorGroup group : groups)
        pal.setBrush(group, QPalette::Highlight, selected);
    _lineColor = Highlighting::colour(colours, QStringLiteral("lineHi"));
    setPalette(pal);

    highlightCurrentLine();
    setCursorWidth(2);
    setAcceptRichText(false);

    _lineNumberArea = new LineNumberArea(this);
    // The margin widens when the count of lines gains a digit, and repaints on every edit
    // (lines move) and cursor move (the current number is drawn stronger).
    connect(document(), &QTextDocument::blockCountChanged, this, &WSyntaxEditor::updateLineNumberMargin);
    connect(document(), &QTextDocument::contentsChanged, _lineNumberArea, qOverload<>(&QWidget::update));
    connect(this, &QTextEdit::cursorPositionChanged, _lineNumberArea, qOverload<>(&QWidget::update));
    _showLineNumbers = settings.showLineNumbers();
    updateLineNumberMargin();
    // The mark points at a line as it was run; any edit may move that line.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        if (removed > 0 || added > 0)
            clearMark();
    });
}

WSyntaxEditor::~WSyntaxEditor() = default;

void WSyntaxEditor::applySettings()
{
    setFont(Controllers::SettingsController._syntaxEditorFont);
    setTabStopDistance(4 * QFontMetricsF(font()).horizontalAdvance(QLatin1Char(' ')));
    _showLineNumbers = Controllers::SettingsController.showLineNumbers();
    updateLineNumberMargin();
}

int WSyntaxEditor::lineNumberAreaWidth() const
{
    if (!_showLineNumbers)
        return 0;
    int digits = 1;
    for (int n = std::max(1, document()->blockCount()); n >= 10; n /= 10)
        ++digits;
    // Never narrower than two digits, so that the text does not shift at line 10.
    digits = std::max(digits, 2);
    const QFontMetrics metrics(document()->defaultFont());
    return 14 + metrics.horizontalAdvance(QLatin1Char('9')) * digits; // room for the error flag
}

void WSyntaxEditor::updateLineNumberMargin()
{
    if (!_lineNumberArea)
        return;
    const int width = lineNumberAreaWidth();
    setViewportMargins(width, 0, 0, 0);
    const QRect contents = contentsRect();
    _lineNumberArea->setGeometry(contents.left(), contents.top(), width, contents.height());
    _lineNumberArea->setVisible(width > 0);
    _lineNumberArea->update();
}

void WSyntaxEditor::paintLineNumbers(QPaintEvent* e)
{
    QPainter painter(_lineNumberArea);
    const QPalette pal = palette();
    painter.fillRect(e->rect(), pal.color(QPalette::Window));
    const QFont base = document()->defaultFont();
    QFont current = base;
    current.setBold(true);
    const QColor dim = pal.color(QPalette::PlaceholderText);
    const QColor strong = pal.color(QPalette::Text);
    const int currentBlock = textCursor().blockNumber();
    const int offset = verticalScrollBar()->value();
    const int top = viewport()->geometry().top() - _lineNumberArea->geometry().top();
    const int right = _lineNumberArea->width() - 4;
    const QAbstractTextDocumentLayout* layout = document()->documentLayout();

    // Start at the first block that reaches the visible area.
    QTextBlock block = cursorForPosition(QPoint(0, 0)).block();
    while (block.isValid()) {
        const QRectF box = layout->blockBoundingRect(block).translated(0, top - offset);
        if (box.top() > e->rect().bottom())
            break;
        if (block.isVisible() && box.bottom() >= e->rect().top()) {
            const bool isCurrent = block.blockNumber() == currentBlock;
            painter.setFont(isCurrent ? current : base);
            painter.setPen(isCurrent ? strong : dim);
            const QTextLayout* lines = block.layout();
            const qreal lineHeight = lines && lines->lineCount() > 0 ? lines->lineAt(0).height()
                                                                     : QFontMetricsF(base).height();
            if (block.blockNumber() + 1 == _markedLine) {
                // A red flag at the margin's left edge, beside the number.
                const qreal size = std::min<qreal>(lineHeight * 0.5, 8);
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0xd0, 0x20, 0x20));
                painter.drawEllipse(QRectF(2, box.top() + (lineHeight - size) / 2, size, size));
                painter.setPen(isCurrent ? strong : dim);
            }
            painter.drawText(QRectF(0, box.top(), right, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        }
        block = block.next();
    }
}

void WSyntaxEditor::resizeEvent(QResizeEvent* e)
{
    QTextEdit::resizeEvent(e);
    updateLineNumberMargin();
}

void WSyntaxEditor::changeEvent(QEvent* e)
{
    QTextEdit::changeEvent(e);
    // Zooming and the font preference both arrive as a font change.
    if (e->type() == QEvent::FontChange)
        updateLineNumberMargin();
}

void WSyntaxEditor::scrollContentsBy(int dx, int dy)
{
    QTextEdit::scrollContentsBy(dx, dy);
    if (dy != 0 && _lineNumberArea)
        _lineNumberArea->update();
}

void WSyntaxEditor::setSyntaxType(const SyntaxHighlighter::type& syntaxType)
{
    _highlighter->setType(syntaxType);
    _commentMarker = syntaxType == SyntaxHighlighter::MplusSyntax ? QStringLiteral("!")
                                                                  : Controllers::SettingsController._syntaxComment;
}

SyntaxHighlighter::type WSyntaxEditor::getSyntaxType() const
{
    return _highlighter->getType();
}

void WSyntaxEditor::highlightCurrentLine()
{
    // The error mark rides along with the current-line tint, after it, so it stays seen.
    QList<QTextEdit::ExtraSelection> mark;
    const QTextBlock marked = document()->findBlockByNumber(_markedLine - 1);
    if (_markedLine > 0 && marked.isValid()) {
        QTextEdit::ExtraSelection selection;
        selection.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        selection.format.setUnderlineColor(QColor(0xd0, 0x20, 0x20));
        selection.cursor = QTextCursor(marked);
        selection.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        mark.append(selection);
    }
    if (textCursor().hasSelection()) {
        setExtraSelections(mark);
        return;
    }
    if (isReadOnly())
        return;
    QTextEdit::ExtraSelection selection;
    selection.format.setBackground(_lineColor);
    selection.format.setProperty(QTextFormat::FullWidthSelection, true);
    selection.cursor = textCursor();
    selection.cursor.clearSelection();
    setExtraSelections(QList<QTextEdit::ExtraSelection>{selection} + mark);
}

void WSyntaxEditor::markLine(int line)
{
    _markedLine = line > 0 && line <= document()->blockCount() ? line : 0;
    highlightCurrentLine();
    if (_lineNumberArea)
        _lineNumberArea->update();
}

void WSyntaxEditor::clearMark()
{
    if (_markedLine == 0)
        return;
    markLine(0);
}

QList<int> WSyntaxEditor::lineStarts(int s0, int end) const
{
    QList<int> starts;
    int pos = s0;
    while (pos < end) {
        starts.append(pos - s0);
        const QTextBlock block = document()->findBlock(pos);
        pos = block.position() + block.length(); // past the line break
    }
    return starts;
}

QString WSyntaxEditor::plainText(int from, int to) const
{
    QTextCursor cursor(document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    return cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

void WSyntaxEditor::replaceRange(int from, int to, const QString& text)
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    cursor.endEditBlock();
}

void WSyntaxEditor::duplicateSelection()
{
    QTextCursor cursor = textCursor();
    const int p = cursor.position();
    const int a = cursor.anchor();
    const bool selection = cursor.hasSelection();
    QString text;
    if (!selection) {
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        text = QLatin1Char('\n') + cursor.selectedText();
    } else {
        text = cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        // The copy goes after the line holding the selection end, whichever way the
        // selection was made, so that a backwards selection is not split by its copy.
        cursor.setPosition(cursor.selectionEnd());
    }
    // Whole lines (Select Line) end with their line break: the copy goes right there, as
    // whole lines, instead of being glued onto the line that follows.
    if (!(selection && text.endsWith(QLatin1Char('\n')) && cursor.atBlockStart()))
        cursor.movePosition(QTextCursor::EndOfBlock);
    const int at = cursor.position();
    cursor.insertText(text);

    const int n = int(text.size());
    if (!selection) {
        cursor.setPosition(p + n); // the same column on the copy
    } else {
        // The copy becomes the selection, in the direction of the original.
        cursor.setPosition(p < a ? at + n : at);
        cursor.setPosition(p < a ? at : at + n, QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void WSyntaxEditor::selectLine()
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    } else {
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        cursor.setPosition(start);
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        if (!cursor.atEnd())
            cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void WSyntaxEditor::addIndent()
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.insertText(QStringLiteral("\t"));
        return;
    }
    const int a = cursor.anchor();
    const int p = cursor.position();
    const int e = cursor.selectionEnd();
    const int s0 = document()->findBlock(cursor.selectionStart()).position();
    const QList<int> starts = lineStarts(s0, e);
    QString text = plainText(s0, e);
    for (auto it = starts.crbegin(); it != starts.crend(); ++it)
        text.insert(*it, QLatin1Char('\t'));
    replaceRange(s0, e, text);

    const int n = int(starts.size());
    if (p < a) {
        cursor.setPosition(a + n);
        cursor.setPosition(p + 1, QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(a + 1);
        cursor.setPosition(p + n, QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void WSyntaxEditor::unIndent()
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        const QTextBlock block = cursor.block();
        const int count = leadingRemoval(block.text(), 0);
        if (count > 0) {
            QTextCursor line(block);
            line.setPosition(block.position() + count, QTextCursor::KeepAnchor);
            line.removeSelectedText();
        }
        return;
    }
    const int a = cursor.anchor();
    const int p = cursor.position();
    const int e = cursor.selectionEnd();
    const int s0 = document()->findBlock(cursor.selectionStart()).position();
    const QList<int> starts = lineStarts(s0, e);
    QString text = plainText(s0, e);
    int removed = 0;
    int removedFirst = 0;
    for (int i = int(starts.size()) - 1; i >= 0; --i) {
        const int count = leadingRemoval(text, starts.at(i));
        text.remove(starts.at(i), count);
        removed += count;
        if (i == 0)
            removedFirst = count;
    }
    if (removed == 0)
        return;
    replaceRange(s0, e, text);

    // An end inside the removed blanks of the first line lands on the line start rather
    // than on the line before.
    if (p < a) {
        cursor.setPosition(a - removed);
        cursor.setPosition(std::max(s0, p - removedFirst), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(std::max(s0, a - removedFirst));
        cursor.setPosition(p - removed, QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void WSyntaxEditor::comment()
{
    if (textCursor().hasSelection())
        commentSelection();
    else
        commentLine();
}

void WSyntaxEditor::commentLine()
{
    const QTextBlock block = textCursor().block();
    const QString line = block.text();
    const int start = block.position();
    const QString& marker = _commentMarker;
    if (marker.isEmpty())
        return;
    const int length = int(marker.size());
    // The marker is text, whatever it holds ("//", "(a|aa)+$"), never a pattern.
    const QString literal = QRegularExpression::escape(marker);
    const QString blanks = QStringLiteral("^[ \t]+");
    QTextCursor cursor(document());

    auto remove = [&](int from, int to) {
        cursor.setPosition(start + from);
        cursor.setPosition(start + to, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    };
    auto insert = [&](int at) {
        cursor.setPosition(start + at);
        cursor.insertText(marker + QLatin1Char(' '));
    };

    QRegularExpressionMatch match = matchLine(blanks + literal + QStringLiteral("(?! )"), line);
    if (match.hasMatch()) {
        const int end = int(match.capturedEnd());
        remove(end - length, end);
        return;
    }
    match = matchLine(QStringLiteral("^([ \t]+)") + literal + QLatin1Char(' '), line);
    if (match.hasMatch()) {
        remove(int(match.capturedEnd(1)), int(match.capturedEnd()));
        return;
    }
    match = matchLine(blanks, line);
    if (match.hasMatch()) {
        insert(int(match.capturedLength()));
        return;
    }
    if (line.startsWith(marker)) {
        remove(0, line.size() > length && line.at(length) == QLatin1Char(' ') ? length + 1 : length);
        return;
    }
    insert(0);
}

void WSyntaxEditor::commentSelection()
{
    QTextCursor cursor = textCursor();
    const int a = cursor.anchor();
    const int p = cursor.position();
    const int e = cursor.selectionEnd();
    const int s0 = document()->findBlock(cursor.selectionStart()).position();

    if (_commentMarker.isEmpty())
        return;
    // A comment line is one that starts, after blanks, with this editor's marker taken
    // literally: the highlighter's fixed "#" would never see a "//" comment.
    const int markerLength = int(_commentMarker.size());
    const QRegularExpression isComment(QStringLiteral("^[ \t]*") + QRegularExpression::escape(_commentMarker));
    const QRegularExpression noComment(_highlighter->noComment());
    const QList<int> starts = lineStarts(s0, e);
    QList<int> markerEnds;  // relative to s0: after the marker, or after the blanks
    QList<int> indents;     // leading blanks of every line
    bool allComments = true;
    int minIndent = INT_MAX;
    for (const int start : starts) {
        const QString line = document()->findBlock(s0 + start).text();
        const int blanks = int(noComment.match(line).capturedLength());
        const QRegularExpressionMatch match = isComment.match(line);
        int length = blanks;
        if (match.hasMatch()) {
            length = int(match.capturedLength());
        } else {
            allComments = false;
            minIndent = std::min(minIndent, blanks);
        }
        markerEnds.append(start + length);
        indents.append(blanks);
    }

    QString text = plainText(s0, e);
    int shift = 0;
    int shiftFirst = 0;
    if (!allComments) {
        const QString insertion = _commentMarker + QLatin1Char(' ');
        for (int i = int(starts.size()) - 1; i >= 0; --i) {
            // A comment line indented less than the others gets its marker at its own
            // indentation, not in the line after it; a line cut by the selection end
            // gets it at that end.
            const int at = std::min(starts.at(i) + std::min(minIndent, indents.at(i)), int(text.size()));
            text.insert(at, insertion);
            shift += int(insertion.size());
            if (i == 0)
                shiftFirst = int(insertion.size());
        }
    } else {
        for (int i = int(starts.size()) - 1; i >= 0; --i) {
            const int marker = markerEnds.at(i) - markerLength;
            if (markerEnds.at(i) > text.size())
                continue; // the selection ends before this line's marker
            int count = markerLength;
            text.remove(marker, markerLength);
            if (marker < text.size() && text.at(marker) == QLatin1Char(' ')) {
                text.remove(marker, 1);
                ++count;
            }
            shift -= count;
            if (i == 0)
                shiftFirst = -count;
        }
    }
    if (shift == 0)
        return;
    replaceRange(s0, e, text);

    if (p < a) {
        cursor.setPosition(a + shift);
        cursor.setPosition(std::max(s0, p + shiftFirst), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(std::max(s0, a + shiftFirst));
        cursor.setPosition(p + shift, QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
}

void WSyntaxEditor::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    const Qt::KeyboardModifiers modifiers = e->modifiers();
    QTextCursor cursor = textCursor();

    // The open completion list takes its keys; Ctrl+Space opens it.
    if (_completer->takesKey(e)) {
        e->ignore();
        return;
    }
    if (key == Qt::Key_Space && modifiers == Qt::ControlModifier) {
        _completer->complete();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        static const QRegularExpression indentation(QStringLiteral("^\\s+"));
        const QString before = cursor.block().text().left(cursor.positionInBlock());
        cursor.insertText(QLatin1Char('\n') + indentation.match(before).captured(0));
        setTextCursor(cursor);
        return;
    }
    if (key == Qt::Key_Tab) {
        if (cursor.hasSelection()) {
            const QTextBlock first = document()->findBlock(cursor.selectionStart());
            if (cursor.selectionEnd() > first.position() + first.length() - 1) {
                addIndent();
                return;
            }
        }
        cursor.insertText(QStringLiteral("\t"));
        setTextCursor(cursor);
        return;
    }
    // Shift with an arrow extends the selection as usual. macOS marks arrow keys with the
    // keypad flag; other platforms do not, so an arrow with Shift held counts too.
    if (modifiers == (Qt::ShiftModifier | Qt::KeypadModifier)
        || (isArrow(key) && modifiers.testFlag(Qt::ShiftModifier))) {
        QTextEdit::keyPressEvent(e);
        return;
    }
    if (isArrow(key) && cursor.hasSelection()) {
        if (key == Qt::Key_Left || key == Qt::Key_Up) {
            cursor.setPosition(cursor.selectionStart());
            if (key == Qt::Key_Up)
                cursor.movePosition(QTextCursor::Up);
        } else {
            cursor.setPosition(cursor.selectionEnd());
            if (key == Qt::Key_Down)
                cursor.movePosition(QTextCursor::Down);
        }
        setTextCursor(cursor);
        return;
    }
    QTextEdit::keyPressEvent(e);
    _completer->keyTyped(e);
}

#pragma once

#include "syntaxhighlighter.h"

#include <QColor>
#include <QTextEdit>

#include <memory>

class SyntaxCompleter;

namespace Ui {
class WSyntaxEditor;
}

// The plain-text editor for syntax files: highlighting, a tinted current line, tab
// indentation, automatic indentation of new lines, comment toggling, line duplication
// and line selection.
class WSyntaxEditor : public QTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WSyntaxEditor)

public:
    explicit WSyntaxEditor(QWidget* parent = nullptr);
    ~WSyntaxEditor() override;

    void setSyntaxType(const SyntaxHighlighter::type& syntaxType);
    SyntaxHighlighter::type getSyntaxType() const;

    SyntaxHighlighter* highlighter() const { return _highlighter; }
    // Keyword and variable-name completion (Ctrl+Space, or two letters typed).
    SyntaxCompleter* completer() const { return _completer; }
    // The margin with the line numbers; hidden (zero width) when the preference is off.
    QWidget* lineNumberArea() const { return _lineNumberArea; }
    int lineNumberAreaWidth() const;

    // A line an error names (counted from 1): underlined and flagged in the margin until
    // the next edit or clearMark(). Out-of-range lines are not marked.
    void markLine(int line);
    void clearMark();
    int markedLine() const { return _markedLine; }
    QString commentMarker() const { return _commentMarker; }
    QColor lineColor() const { return _lineColor; }

public slots:
    void duplicateSelection();
    void selectLine();
    void addIndent();
    void unIndent();
    void comment();
    void applySettings();
    void highlightCurrentLine();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Start (relative to the first line's start s0) of every line from s0 up to, but
    // not including, a line that begins at or after end.
    QList<int> lineStarts(int s0, int end) const;
    QString plainText(int from, int to) const;
    void replaceRange(int from, int to, const QString& text);
    void commentLine();
    void commentSelection();
    friend class LineNumberArea;
    void paintLineNumbers(QPaintEvent* e);
    void updateLineNumberMargin();

    std::unique_ptr<Ui::WSyntaxEditor> ui;
    SyntaxHighlighter* _highlighter = nullptr;
    SyntaxCompleter* _completer = nullptr;
    QColor _lineColor;
    QString _commentMarker;
    QWidget* _lineNumberArea = nullptr;
    bool _showLineNumbers = true;
    int _markedLine = 0;
};

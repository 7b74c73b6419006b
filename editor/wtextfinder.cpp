/*
 * Searches and edits the attached QTextEdit through the editor's own text cursor. A match becomes
 * that cursor's selection, so the next search starts from it and a replace acts on it. The slots
 * pass typing and clicks on to the public methods, which return false or 0 while no editor is set
 * or once it has been destroyed.
 */
#include "wtextfinder.h"
#include "ui_wtextfinder.h"

#include <QShortcut>
#include <QShowEvent>
#include <QTextEdit>

WTextFinder::WTextFinder(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::WTextFinder>())
{
    ui->setupUi(this);
    // Escape anywhere in the bar closes it, as the close button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The focus usually sits in a field of the bar, so the shortcut has to cover the child widgets
    // too.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &WTextFinder::on_toolButton_clicked);
}

WTextFinder::~WTextFinder() = default;

void WTextFinder::setTextEdit(QTextEdit* textEdit)
{
    _textEdit = textEdit;
}

QTextEdit* WTextFinder::textEdit() const
{
    return _textEdit;
}

bool WTextFinder::find(const QString& text)
{
    if (!_textEdit)
        return false;
    // Starting at the top on each keystroke lets a longer text match again at the same place.
    _textEdit->moveCursor(QTextCursor::Start);
    if (!_textEdit->find(text))
        return false;
    emit did_find(text);
    return true;
}

bool WTextFinder::findNext()
{
    if (!_textEdit || !_textEdit->find(ui->leFind->text()))
        return false;
    emit did_findNext();
    return true;
}

bool WTextFinder::findPrev()
{
    if (!_textEdit || !_textEdit->find(ui->leFind->text(), QTextDocument::FindBackward))
        return false;
    emit did_findPrev();
    return true;
}

bool WTextFinder::replaceSelected()
{
    if (!_textEdit)
        return false;
    QTextCursor cursor = _textEdit->textCursor();
    if (!cursor.hasSelection())
        return false;
    cursor.insertText(ui->leReplace->text());
    // textCursor() returns a copy, so the cursor must be set back to stand behind the replacement.
    _textEdit->setTextCursor(cursor);
    return true;
}

int WTextFinder::replaceAll()
{
    const QString text = ui->leFind->text();
    if (!_textEdit || text.isEmpty())
        return 0;
    QTextDocument* document = _textEdit->document();
    const QString replacement = ui->leReplace->text();
    QTextCursor edit(document);
    // The block belongs to the document, so edits made through `match` join it. Replacing "a" by
    // "aa" in "aba" searches on from position 2 and ends with "aabaa" and a count of 2.
    edit.beginEditBlock();
    int count = 0;
    QTextCursor match = document->find(text, 0);
    while (!match.isNull()) {
        match.insertText(replacement);
        ++count;
        // Search on after the replacement, so that a replacement holding the text is not
        // found again.
        match = document->find(text, match.position());
    }
    edit.endEditBlock();
    return count;
}

void WTextFinder::on_tbReplaceAll_clicked()
{
    replaceAll();
}

void WTextFinder::on_leFind_textEdited(const QString& text)
{
    find(text);
}

void WTextFinder::on_tbFindPrev_clicked()
{
    findPrev();
}

void WTextFinder::on_tbFindNext_clicked()
{
    findNext();
}

void WTextFinder::on_tbReplacePrev_clicked()
{
    replaceSelected();
    findPrev();
}

void WTextFinder::on_tbReplaceNext_clicked()
{
    replaceSelected();
    findNext();
}

void WTextFinder::on_toolButton_clicked()
{
    emit do_close(false);
}

void WTextFinder::showEvent(QShowEvent* event)
{
    event->accept();
    ui->leFind->setFocus(Qt::OtherFocusReason);
}

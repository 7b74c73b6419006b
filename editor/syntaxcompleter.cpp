/*
 * Offers completions for the word before the cursor of a QTextEdit. Once a key has gone into the
 * text, keyTyped() decides whether the list shows; show() then rebuilds the model from the
 * settings' keywords and the names variableNames() finds, and QCompleter filters it by prefix.
 * Picking an entry emits activated, which runs insert(). The editor has to ask takesKey() before
 * handling a key itself, or Return and Tab would change the text under an open list.
 */
#include "syntaxcompleter.h"

#include "csettings.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

namespace {

constexpr int kTypedLetters = 2;

bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'.'; }

// The value of the first command with this keyword, comments left out; null when absent.
QString commandValue(const QString& text, const QString& keyword)
{
    QString plain = text;
    static const QRegularExpression comment(QStringLiteral("#[^\n]*"));
    // Comments go first, so that a semicolon or keyword inside one neither ends nor starts a
    // command.
    plain.replace(comment, QString());
    // Without the multiline option ^ matches only at the start of the text, so a command comes
    // first or follows a semicolon. The keyword goes in unescaped and must hold no pattern
    // characters. In "DATA: a.csv; VARIABLES: x y" the value of VARIABLES is " x y".
    const QRegularExpression command(QStringLiteral("(?:^|;)\\s*") + keyword + QStringLiteral("\\s*:([^;]*)"),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = command.match(plain);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

SyntaxCompleter::SyntaxCompleter(QTextEdit* editor)
    : QObject(editor)
    , _editor(editor)
{
    _model = new QStringListModel(this);
    _completer = new QCompleter(_model, this);
    _completer->setWidget(editor);
    _completer->setCompletionMode(QCompleter::PopupCompletion);
    _completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Lets QCompleter search by bisection, which finds entries only while show() sorts the words
    // without regard to case.
    _completer->setModelSorting(QCompleter::CaseInsensitivelySortedModel);
    _completer->popup()->setObjectName(QStringLiteral("syntaxCompletions"));
    connect(_completer, qOverload<const QString&>(&QCompleter::activated), this, &SyntaxCompleter::insert);
}

QStringList SyntaxCompleter::variableNames(const QString& text, const QString& folder)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QStringList names = commandValue(text, QStringLiteral("VARIABLES")).split(separators, Qt::SkipEmptyParts);
    if (!names.isEmpty())
        return names;
    const QString data = commandValue(text, QStringLiteral("DATA")).trimmed();
    if (data.isEmpty())
        return {};
    QFile file(QDir(folder).absoluteFilePath(data));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 64 KiB are read, so a longer header is cut there.
    const QStringList header = QString::fromUtf8(file.readLine(64 * 1024)).split(separators, Qt::SkipEmptyParts);
    // A first line of numbers is data, not names.
    for (const QString& word : header) {
        // One word that is not a number makes the whole line a header: "1 2 x" gives all three
        // words, "1 2 3" none.
        bool number = false;
        word.toDouble(&number);
        if (!number)
            return header;
    }
    return {};
}

bool SyntaxCompleter::takesKey(const QKeyEvent* event) const
{
    if (!_completer->popup()->isVisible())
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        return true;
    default:
        return false;
    }
}

void SyntaxCompleter::keyTyped(const QKeyEvent* event)
{
    const QString typed = event->text();
    const QString prefix = wordBeforeCursor();
    const bool wordKey = !typed.isEmpty() && isWordChar(typed.back());
    // Typing "v" opens nothing and "va" opens the list; deleting back to "v" keeps it open, and an
    // empty prefix closes it.
    if ((wordKey && prefix.size() >= kTypedLetters) || (_completer->popup()->isVisible() && !prefix.isEmpty()))
        show(prefix);
    else
        _completer->popup()->hide();
}

void SyntaxCompleter::complete() { show(wordBeforeCursor()); }

QString SyntaxCompleter::wordBeforeCursor() const
{
    const QTextCursor cursor = _editor->textCursor();
    const QString line = cursor.block().text().left(cursor.positionInBlock());
    qsizetype start = line.size();
    while (start > 0 && isWordChar(line.at(start - 1)))
        --start;
    return line.mid(start);
}

void SyntaxCompleter::show(const QString& prefix)
{
    // Keywords with their colon, as a command starts; then the file's variables.
    QStringList words;
    for (const QString& keyword : Controllers::SettingsController._syntaxKeywords)
        words << keyword + QLatin1Char(':');
    words << variableNames(_editor->toPlainText(), _folder);
    words.removeDuplicates();
    words.sort(Qt::CaseInsensitive);
    _model->setStringList(words);
    _completer->setCompletionPrefix(prefix);
    // A lone match equal to the prefix has nothing to add. Keywords carry a colon, so a fully
    // typed "DATA" still offers "DATA:".
    if (_completer->completionCount() == 0
        || (_completer->completionCount() == 1 && _completer->currentCompletion().compare(prefix, Qt::CaseInsensitive) == 0)) {
        _completer->popup()->hide();
        return;
    }
    _completer->popup()->setCurrentIndex(_completer->completionModel()->index(0, 0));
    QRect rect = _editor->cursorRect();
    // complete() takes the popup's width from this rectangle, and the cursor's own is too narrow.
    rect.setWidth(_completer->popup()->sizeHintForColumn(0) + _completer->popup()->verticalScrollBar()->sizeHint().width());
    _completer->complete(rect);
}

void SyntaxCompleter::insert(const QString& word)
{
    QTextCursor cursor = _editor->textCursor();
    // Selecting the prefix makes insertText() replace it, so "va" becomes "VARIABLES:" in the
    // entry's own case.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, int(wordBeforeCursor().size()));
    cursor.insertText(word);
    _editor->setTextCursor(cursor);
}

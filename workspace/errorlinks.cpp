#include "errorlinks.h"

#include "wsyntaxeditor.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>

ErrorLinks::ErrorLinks(QTextEdit* output, WSyntaxEditor* editor, QObject* parent)
    : QObject(parent)
    , _output(output)
    , _editor(editor)
{
    _viewport = _output->viewport();
    // Both objects are watched because key presses reach the text edit itself, while mouse events
    // go to its viewport.
    _output->installEventFilter(this);
    _viewport->installEventFilter(this);
    // Without tracking, move events come only while a button is held, and the pointer would not
    // change on hovering.
    _viewport->setMouseTracking(true);
}

QList<EngineError> ErrorLinks::find(const QString& text, const QString& syntaxFile)
{
    // The engine's form. A file name may itself hold ":digits: " (a folder "run:2: a"),
    // so each such place after "ERROR: " is tried in turn, and the first whose text before
    // it names the syntax file ends the name.
    static const QRegularExpression start(QStringLiteral("^\\s*ERROR: "));
    static const QRegularExpression place(QStringLiteral(":(\\d+): "));
    const QFileInfo syntax(syntaxFile);
    auto namesSyntax = [&](const QString& file) {
        const QFileInfo named(file);
        return !syntaxFile.isEmpty()
               && (named.absoluteFilePath() == syntax.absoluteFilePath()
                   || (named.isRelative() && named.fileName() == syntax.fileName() && !file.contains(QLatin1Char('/')))
                   || (named.exists() && syntax.exists() && named.canonicalFilePath() == syntax.canonicalFilePath()));
    };
    QList<EngineError> errors;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString& text = lines.at(i);
        const QRegularExpressionMatch head = start.match(text);
        if (!head.hasMatch())
            continue;
        const qsizetype nameStart = head.capturedEnd();
        for (auto it = place.globalMatch(text, nameStart + 1); it.hasNext();) {
            const QRegularExpressionMatch at = it.next();
            const QString file = text.mid(nameStart, at.capturedStart() - nameStart);
            if (!namesSyntax(file))
                continue;
            bool ok = false;
            const int line = at.captured(1).toInt(&ok);
            if (ok && line > 0)
                errors.append({i, file, line, text.mid(at.capturedEnd()).trimmed()});
            break;
        }
    }
    return errors;
}

void ErrorLinks::refresh()
{
    _errors = find(_output->toPlainText(), _syntaxFile);
    showLinks();
}

void ErrorLinks::clear()
{
    _errors.clear();
    showLinks();
    _editor->clearMark();
}

// The pointer leads into _errors and holds only until that list is next changed.
const EngineError* ErrorLinks::errorAt(int outputLine) const
{
    for (const EngineError& error : _errors)
        if (error.outputLine == outputLine)
            return &error;
    return nullptr;
}

bool ErrorLinks::activate(int outputLine)
{
    const EngineError* error = errorAt(outputLine);
    if (!error)
        return false;
    // Slots of did_activate may call refresh() or clear(), which would leave the pointer dangling;
    // the copy outlives that.
    const EngineError copy = *error;
    const QTextBlock block = _editor->document()->findBlockByNumber(copy.line - 1);
    if (block.isValid()) {
        QTextCursor cursor(block);
        _editor->setTextCursor(cursor);
        _editor->ensureCursorVisible();
    }
    _editor->markLine(copy.line);
    emit did_activate(copy);
    _editor->setFocus(Qt::OtherFocusReason);
    return true;
}

void ErrorLinks::showLinks()
{
    // Links are drawn over the highlighter's colours, so that the pane's text and the
    // saved output stay exactly what the engine wrote.
    QList<QTextEdit::ExtraSelection> links;
    for (const EngineError& error : _errors) {
        const QTextBlock block = _output->document()->findBlockByNumber(error.outputLine);
        if (!block.isValid())
            continue;
        QTextEdit::ExtraSelection link;
        link.format.setFontUnderline(true);
        link.format.setForeground(_output->palette().color(QPalette::Link));
        link.cursor = QTextCursor(block);
        link.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        links.append(link);
    }
    // This replaces the whole previous set, so an empty list removes the old links.
    _output->setExtraSelections(links);
}

bool ErrorLinks::eventFilter(QObject* watched, QEvent* event)
{
    // Only input events: the pane sends others while it is being torn down, when it can no
    // longer be asked anything.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonRelease && type != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    if (_errors.isEmpty())
        return QObject::eventFilter(watched, event);
    if (watched == _viewport) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const int line = _output->cursorForPosition(mouse->position().toPoint()).blockNumber();
        if (type == QEvent::MouseMove) {
            _viewport->setCursor(errorAt(line) ? Qt::PointingHandCursor : Qt::IBeamCursor);
        } else if (mouse->button() == Qt::LeftButton && !_output->textCursor().hasSelection()) {
            // A drag that selected text is a selection, not a click on the link.
            activate(line);
        }
    } else if (watched == _output && type == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter is swallowed only when a link was followed; otherwise the pane handles it as
        // usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && activate(_output->textCursor().blockNumber()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

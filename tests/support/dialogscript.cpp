/*
 * Plays the user's part in tests by answering dialogs from a queue filled beforehand. While a
 * script is installed through Dialogs::setScript, the overrides for message boxes, dialogs, file
 * names and numbers each describe the request in seen and take the front answer if its kind fits.
 * Answers therefore have to be queued in the order the dialogs will open. A request that finds no
 * fitting answer logs a warning and ends as if dismissed, so a test goes on instead of waiting for
 * input.
 */
#include "dialogscript.h"

#include <QAbstractButton>
#include <QDialog>
#include <QtTest>

DialogScript::DialogScript()
    : _previous(Dialogs::script())
{
    // _previous has already been saved by the initialiser list; after this call Dialogs::script()
    // would no longer give the earlier script.
    Dialogs::setScript(this);
}

DialogScript::~DialogScript()
{
    // Nested scripts must be destroyed in reverse order of construction, or a stale one is put
    // back.
    Dialogs::setScript(_previous);
}

void DialogScript::press(QMessageBox::StandardButton button)
{
    Answer a(Answer::Button);
    a.button = button;
    _answers.enqueue(a);
}

// whileOpen runs when the box is requested, not here, so whatever it captures must live until
// then.
void DialogScript::pressLater(std::function<void()> whileOpen, QMessageBox::StandardButton button)
{
    Answer a(Answer::Button);
    a.button = button;
    a.whileOpen = std::move(whileOpen);
    _answers.enqueue(a);
}

void DialogScript::press(const QString& buttonText)
{
    Answer a(Answer::ButtonText);
    a.text = buttonText;
    _answers.enqueue(a);
}

void DialogScript::chooseFile(const QString& path)
{
    Answer a(Answer::File);
    a.text = path;
    _answers.enqueue(a);
}

void DialogScript::chooseFileLater(std::function<void()> whileOpen, const QString& path)
{
    Answer a(Answer::File);
    a.text = path;
    a.whileOpen = std::move(whileOpen);
    _answers.enqueue(a);
}

void DialogScript::enterIntLater(std::function<void()> whileOpen, int value)
{
    Answer a(Answer::Int);
    a.value = value;
    a.whileOpen = std::move(whileOpen);
    _answers.enqueue(a);
}

void DialogScript::enterInt(int value)
{
    Answer a(Answer::Int);
    a.value = value;
    _answers.enqueue(a);
}

void DialogScript::cancelInt()
{
    _answers.enqueue(Answer(Answer::IntCancel));
}

void DialogScript::answerDialog(std::function<int(QDialog&)> answer)
{
    Answer a(Answer::Dialog);
    a.dialog = std::move(answer);
    _answers.enqueue(a);
}

// Counts requests, not leftover answers: a message box whose queued answer named a missing button
// counts too, although that answer was used up.
int DialogScript::unanswered() const
{
    int n = 0;
    for (const Seen& s : seen)
        n += s.answered ? 0 : 1;
    return n;
}

bool DialogScript::take(Answer::Kind a, Answer::Kind b, Answer& out)
{
    // Only the front is examined. With a file answer ahead of a button answer, a message box gets
    // nothing and both stay queued.
    if (_answers.isEmpty() || (_answers.head().kind != a && _answers.head().kind != b))
        return false;
    out = _answers.dequeue();
    return true;
}

int DialogScript::messageBox(QMessageBox& box)
{
    Seen s;
    s.kind = QStringLiteral("message");
    s.title = box.windowTitle();
    s.text = box.text();
    // Mnemonic markers are dropped, so "&Save" is recorded as "Save"; text answers are matched the
    // same way below.
    for (QAbstractButton* b : box.buttons())
        s.buttons << b->text().remove(QLatin1Char('&'));
    s.parent = box.parentWidget();
    s.sheet = box.windowFlags().testFlag(Qt::Sheet);
    s.hasIcon = box.icon() != QMessageBox::NoIcon;

    Answer a(Answer::Button);
    QAbstractButton* chosen = nullptr;
    const bool queued = take(Answer::Button, Answer::ButtonText, a);
    if (queued) {
        // Runs before the button is looked up and before seen grows, so a dialog opened from here
        // is recorded ahead of this box.
        if (a.whileOpen)
            a.whileOpen();
        if (a.kind == Answer::Button) {
            chosen = box.button(a.button);
        } else {
            for (QAbstractButton* b : box.buttons())
                if (b->text().remove(QLatin1Char('&')) == a.text)
                    chosen = b;
        }
        if (!chosen)
            qWarning("DialogScript: the queued answer names a button the box \"%s\" does not have",
                     qPrintable(s.text));
    } else {
        qWarning("DialogScript: no answer queued for the message box \"%s\"", qPrintable(s.text));
        // May be null when the box has no escape button; the caller then gets NoButton.
        chosen = box.escapeButton();
    }
    s.answered = queued && chosen != nullptr;
    seen.append(s);
    if (!chosen)
        return QMessageBox::NoButton;
    chosen->click();
    return box.result();
}

int DialogScript::dialog(QDialog& dialog)
{
    Seen s;
    s.kind = QStringLiteral("dialog");
    s.title = dialog.windowTitle();
    s.parent = dialog.parentWidget();
    Answer a(Answer::Dialog);
    if (!take(Answer::Dialog, Answer::Dialog, a)) {
        qWarning("DialogScript: no answer queued for the dialog \"%s\"", qPrintable(s.title));
        seen.append(s);
        dialog.reject();
        return QDialog::Rejected;
    }
    s.answered = true;
    seen.append(s);
    // The record is already in seen, so the callback can inspect it. Its return value becomes the
    // dialog's result code.
    const int result = a.dialog(dialog);
    dialog.setResult(result);
    return result;
}

QString DialogScript::fileAnswer(const QString& kind, QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter)
{
    Seen s;
    s.kind = kind;
    s.title = caption;
    s.parent = parent;
    s.dir = dir;
    s.filter = filter;
    Answer a(Answer::File);
    if (!take(Answer::File, Answer::File, a)) {
        qWarning("DialogScript: no file answer queued for \"%s\"", qPrintable(caption));
        seen.append(s);
        // A null string is also what QFileDialog gives on cancel.
        return QString();
    }
    s.answered = true;
    seen.append(s);
    if (a.whileOpen)
        a.whileOpen();
    return a.text;
}

QString DialogScript::openFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return fileAnswer(QStringLiteral("open"), parent, caption, dir, filter);
}

QString DialogScript::saveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    return fileAnswer(QStringLiteral("save"), parent, caption, dir, filter);
}

int DialogScript::getInt(QWidget* parent, const QString& title, const QString& label, int value, int min, int max,
                         int /*step*/, bool* ok)
{
    Seen s;
    s.kind = QStringLiteral("int");
    s.title = title;
    s.text = label;
    s.parent = parent;
    s.value = value;
    s.min = min;
    s.max = max;
    Answer a(Answer::Int);
    const bool have = take(Answer::Int, Answer::IntCancel, a);
    if (!have)
        qWarning("DialogScript: no answer queued for the number dialog \"%s\"", qPrintable(title));
    s.answered = have;
    seen.append(s);
    if (have && a.whileOpen)
        a.whileOpen();
    // A queued cancel counts as answered but not accepted. With range 1 to 10 and value 5, a
    // queued 50 returns 10, while a cancel returns 5.
    const bool accepted = have && a.kind == Answer::Int;
    if (ok)
        *ok = accepted;
    // The real dialog keeps the number within its range.
    return accepted ? qBound(min, a.value, max) : value;
}

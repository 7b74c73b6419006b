// A document's runs as the user meets them around the engine: closing while it runs, a
// program chosen by the syntax file's first line, the status-bar message of the last run,
// and saving an edited example into a copy of its folder.
#include "workspace.h"

#include "ui_workspace.h"

#include "csettings.h"
#include "dialogs.h"
#include "enginerun.h"
#include "examplecopy.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {
CSettings& settings()
{
    return Controllers::SettingsController;
}
} // namespace

// A process that is still starting counts as running, since only NotRunning is excluded. With no
// process object the answer is false.
bool Workspace::isRunning() const
{
    return _processHandler._process && _processHandler._process->state() != QProcess::NotRunning;
}

// Below a minute the time keeps one decimal, so 42.34 gives "42.3 s". From 60 on the fraction is
// cut and the seconds are padded to two digits: 125.7 becomes 125, then "2:05". Minutes do not
// roll over into hours, so 3725 gives "62:05". Without a run the result is "0.0 s".
QString Workspace::runningFor() const
{
    const double seconds = _run ? _run->seconds() : 0.0;
    if (seconds < 60.0)
        return QStringLiteral("%1 s").arg(QString::number(seconds, 'f', 1));
    const qint64 whole = qint64(seconds);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void Workspace::setStatusMessage(const QString& message)
{
    // status_changed is emitted only for a new text, so setting the same message twice notifies
    // listeners once.
    if (message == _statusMessage)
        return;
    _statusMessage = message;
    emit status_changed(this);
}

// True means closing may go on. Nothing is stopped here: the caller has to act on the answer. An
// idle document, or one whose stop is already confirmed, gets no question.
bool Workspace::confirmStopOnClose()
{
    if (!isRunning() || _stopConfirmed)
        return true;
    // Title and duration go into one arg() call, which fills both places in a single pass; a "%2"
    // inside the title would not be taken for a placeholder.
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("%1 has been running for %2.\n\nClosing it stops the run; its results are lost.")
                        .arg(windowTitle(), runningFor()),
                    QMessageBox::NoButton, this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    QPushButton* stop = box.addButton(QStringLiteral("Stop and Close"), QMessageBox::DestructiveRole);
    // Enter must not throw a long run away.
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    Dialogs::exec(box);
    // Comparing with the button itself makes Cancel, Escape and closing the box all count as
    // keeping the run.
    return box.clickedButton() == stop;
}

// True lets the run go ahead, with or without a question; false means the user declined.
bool Workspace::confirmFirstLineProgram()
{
    const QString program = _commandLineTool;
    // A path that is no file is reported by the runner; the studio's own engines need no
    // confirmation.
    if (!QFileInfo(program).isFile() || program == settings().commandLineToolName()
        || program == settings().commandLineToolDefault() || program == settings().commandLineToolPreview()
        || settings().isProgramConfirmed(program))
        return true;
    const QString path = QDir::toNativeSeparators(QFileInfo(program).absoluteFilePath());
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The first line of %1 asks to run this program instead of the Zarvo engine:\n\n%2\n\n"
                                   "A program started this way can do anything you can do. Run it only if you know it."
                                   "\nYour answer is remembered for this program.")
                        .arg(windowTitle(), path),
                    QMessageBox::NoButton, this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    QPushButton* run = box.addButton(QStringLiteral("Run This Program"), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    Dialogs::exec(box);
    if (box.clickedButton() != run)
        return false;
    // Stored under the same string that isProgramConfirmed() is asked about above, not under the
    // absolute path shown in the box.
    settings().confirmProgram(program);
    return true;
}

// The result and handled are read together. True with handled false: go on with the normal save.
// False with handled false: the user cancelled. With handled true the save was already attempted
// in a copy, and the result tells whether it succeeded.
bool Workspace::askAboutExample(bool& saveAs, bool& handled)
{
    handled = false;
    if (!_fileHandler.isExample() || saveAs || !_askExampleSave)
        return true;
    // Cleared before the box opens, so the question is not repeated until the flag is set again,
    // whichever button is chosen.
    _askExampleSave = false;
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The script appears to be a User Guide Example.\n\n"
                                   "Copy the example's folder, its data included, and save your changes in the copy?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Copy Folder"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Save Here"));
    box.setDefaultButton(QMessageBox::Yes);
    const int answer = Dialogs::exec(box);
    if (answer == QMessageBox::No)
        return true;
    if (answer != QMessageBox::Yes)
        return false;
    handled = true;
    return saveInExampleCopy(ui->te_SyntaxEditor->toPlainText());
}

// Makes the copy first, then points the file handler at it and saves there. If either step fails,
// its error ends up in the one message box below and the result is false.
bool Workspace::saveInExampleCopy(const QString& text)
{
    // Taken before the handler is redirected, because the original folder and file name are still
    // needed afterwards.
    const QFileInfo file = _fileHandler.getFileInfo();
    QString error;
    const QString copy = ExampleCopy::copyToNewFolder(file.absolutePath(), error);
    if (!copy.isEmpty()) {
        const QString previous = _fileHandler.getFileName();
        // save() receives only the text, so the handler's name and folder must already point into
        // the copy, or the example itself would be the target.
        _fileHandler._fileName = copy + QLatin1Char('/') + file.fileName();
        _fileHandler._folder = copy;
        _fileHandler._valid = true;
        if (_fileHandler.save(text)) {
            modified(false);
            setStatusMessage(QStringLiteral("Saved in a copy of the example: %1").arg(QDir::toNativeSeparators(copy)));
            return true;
        }
        // The save failed: its error replaces the empty one from the copy step, and name and
        // folder go back to the example so that the document does not stay tied to the copy.
        error = _fileHandler._error;
        _fileHandler._fileName = previous;
        _fileHandler._folder = file.absolutePath();
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"),
                    QStringLiteral("%1\n\nThe example is unchanged; your text is still here.").arg(error),
                    QMessageBox::Ok, this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    Dialogs::exec(box);
    return false;
}

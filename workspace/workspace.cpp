#include "workspace.h"

#include "ui_workspace.h"

#include "csettings.h"
#include "dialogs.h"
#include "drafts.h"
#include "graphingengine.h"
#include "graphviewer.h"
#include "plotexport.h"
#include "outputhighlighter.h"
#include "plotsettings.h"
#include "saveallwait.h"
#include "svgrender.h"
#include "syntaxhighlighter.h"
#include "waitingspinnerwidget.h"
#include "webaddresses.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

int Workspace::_InstanceCount = 0;
int Workspace::_UntitledCount = 0;

namespace {

CSettings& settings()
{
    return Controllers::SettingsController;
}

// How long streamed output may wait before it is appended: long enough to merge the many
// small chunks of a fast engine into one edit, short enough to look live.
constexpr int kOutputBatchMs = 30;
constexpr qsizetype kMaxOutputSlice = 32 * 1024;

const char* const kSyntaxPatterns = "*.imp *.txt *.zarvo-out *.inp *.out";

// A draft is written this long after the last edit: often enough that a crash loses
// little, seldom enough that typing never waits for the disk.
constexpr int kDraftDelayMs = 2000;

} // namespace

Workspace::Workspace(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::Workspace)
    , _verticalLayout(settings().verticalLayout())
{
    ++_InstanceCount;
    ui->setupUi(this);

    ui->te_SyntaxEditor->setTabChangesFocus(false);
    // Focusing the document (activating its window, opening a file) lands in the editor, so
    // the user can type at once.
    setFocusProxy(ui->te_SyntaxEditor);

    _outputHighlighter = new OutputHighlighter(ui->te_Out->document());
    if (palette().color(QPalette::Window).lightnessF() > 0.5)
        _outputHighlighter->lightMode();
    else
        _outputHighlighter->darkMode();

    _tracePlotDir = new QTemporaryDir;
    ui->te_Out->setWordWrapMode(QTextOption::NoWrap);
    ui->te_Out->setFont(settings()._outLogFont);
    ui->te_Out->document()->setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Output"));

    ui->actionOutput->setChecked(false);
    ui->actionPlot->setChecked(false);
    ui->actionStop->setEnabled(false);
    ui->actionNext->setEnabled(false);
    ui->actionPrevious->setEnabled(false);
    ui->actionPlot_Popout->setEnabled(false);
    ui->actionSave_Cur_Plot->setEnabled(false);
    ui->actionSave_All_Plots->setEnabled(false);
    ui->actionGo_to->setEnabled(false);
    ui->tb_left->setEnabled(false);
    ui->tb_right->setEnabled(false);
    ui->tb_popout->setEnabled(false);
    ui->tb_save_plot->setEnabled(false);
    ui->tb_saveAll_plot->setEnabled(false);

    connect(&_processHandler, &ProcessHandling::did_start, this, &Workspace::processStarted);
    connect(&_processHandler, &ProcessHandling::did_sendOut, this, &Workspace::processSendOut);
    connect(&_processHandler, &ProcessHandling::did_sendErr, this, &Workspace::processSendErr);
    connect(&_processHandler, &ProcessHandling::did_finish, this, &Workspace::processFinished);
    connect(&_processHandler, &ProcessHandling::did_errorOccur, this, &Workspace::processErrorOccured);

    _fileHandler._openCaption = QStringLiteral("Select Syntax File to Open");
    _fileHandler._patterns = QLatin1String(kSyntaxPatterns);
    connect(&_fileHandler, &FileHandling::did_open, this, &Workspace::did_open);
    connect(&_fileHandler, &FileHandling::did_read, this, &Workspace::did_read);
    connect(&_fileHandler, &FileHandling::did_save, this, &Workspace::did_save);

    ui->wFind->hide();
    ui->wFind->setTextEdit(ui->te_SyntaxEditor);
    connect(ui->wFind, &WTextFinder::do_close, ui->actionFind_Replace, &QAction::setChecked);

    setOutLogFont();
    connect(&settings(), &CSettings::did_apply, this, &Workspace::setOutLogFont);

    _plotSettings = new PlotSettings(this);
    _plotSettings->setWindowFlags(_plotSettings->windowFlags() | Qt::Sheet);
    connect(_plotSettings, &PlotSettings::needs_Render, this, &Workspace::plotTraceplots);

    applyOrientation(_verticalLayout, true);
    connect(&settings(), &CSettings::did_apply, this, &Workspace::update_orientation);

    // Only the document's own state says whether there are unsaved changes: re-highlighting
    // or a new font (every apply cycle) changes no text, and undoing back to the saved
    // text is no change at all.
    connect(ui->te_SyntaxEditor->document(), &QTextDocument::modificationChanged, this,
            &Workspace::documentWasModified);
    _draftTimer = new QTimer(this);
    _draftTimer->setSingleShot(true);
    _draftTimer->setInterval(kDraftDelayMs);
    connect(_draftTimer, &QTimer::timeout, this, &Workspace::writeDraft);
    connect(ui->te_SyntaxEditor, &QTextEdit::textChanged, this, [this] {
        if (_modified)
            _draftTimer->start();
    });
    // The plot keeps its proportions and fills the view whatever the pane's size.
    PlotView::keepFitted(ui->graphicsView);
}

void Workspace::fitPlot()
{
    PlotView::fit(ui->graphicsView);
}

// A document destroyed without being closed (no question was asked) keeps its draft:
// the next start offers it back.
Workspace::~Workspace()
{
    --_InstanceCount;
    delete _tracePlotDir;
    delete ui;
}

bool Workspace::isMplus() const
{
    return ui->te_SyntaxEditor->getSyntaxType() == SyntaxHighlighter::MplusSyntax;
}

// --- layout ---------------------------------------------------------------------------

void Workspace::applyOrientation(bool vertical, bool fromConstruction)
{
    const int w = width();
    const int h = height();
    if (vertical) {
        ui->splitter->setOrientation(Qt::Horizontal);
        ui->splitter->setSizes({w / 2, w / 2});
        ui->splitter_2->setOrientation(Qt::Vertical);
        ui->splitter_2->setSizes({h / 2, h / 2});
        // The form already is the vertical arrangement.
        if (fromConstruction)
            return;
    } else {
        ui->splitter->setOrientation(Qt::Vertical);
        ui->splitter->setSizes({h / 2, h / 2});
        ui->splitter_2->setOrientation(Qt::Horizontal);
        ui->splitter_2->setSizes({4 * w / 10, 6 * w / 10});
    }
    const QSizePolicy policy = ui->splitter->sizePolicy();
    ui->splitter->setSizePolicy(ui->splitter_2->sizePolicy());
    ui->splitter_2->setSizePolicy(policy);
    ui->lblOutTitle->setVisible(vertical);
    qDebug().noquote() << (vertical ? "Vertical" : "Horizontal");
}

void Workspace::update_orientation()
{
    const bool vertical = settings().verticalLayout();
    if (vertical == _verticalLayout)
        return;
    applyOrientation(vertical, false);
    _verticalLayout = vertical;
}

void Workspace::setOutLogFont()
{
    ui->actionAuto_plot->setChecked(settings().plotSettings(QStringLiteral("autoPlot")).toBool());
    ui->te_Out->setFont(settings()._outLogFont);
}

// --- documents --------------------------------------------------------------------------

void Workspace::on_new()
{
    const QString missing = settings()._importMissingAsDefault ? QString::number(settings()._importMissingValue)
                                                                : QString();
    on_new(QString(), QString(), missing);
}

void Workspace::on_new(const QString& dataFile, const QString& variables, const QString& missing)
{
    _fileHandler.clear();
    _importDataFile = dataFile;
    _importVariables = variables;
    QString text = settings()._defaultCommandSet;
    setSyntaxCommandValue(text, settings()._importMissingCommand, missing);
    setSyntaxCommandValue(text, settings()._importDataCommand, _importDataFile);
    setSyntaxCommandValue(text, settings()._importVariablesCommand, _importVariables);
    setEditorText(text);
    _untitledNumber = ++_UntitledCount;
    modified(false);
    showMaximized();
}

void Workspace::setSyntaxCommandValue(QString& text, const QString& command, const QString& value)
{
    if (command.trimmed().isEmpty() || value.trimmed().isEmpty())
        return;
    QRegularExpression pattern(QStringLiteral("(") + command + QStringLiteral(")\\s*:\\s*;"));
    if (!settings()._syntaxCasesensitive)
        pattern.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
    if (!pattern.isValid())
        return;
    // The replacement is literal text: a value holding "\1" or "$" stays as typed.
    const QString replacement = (command + QStringLiteral(": %1;")).arg(value);
    QString result;
    qsizetype last = 0;
    auto it = pattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result += QStringView(text).mid(last, m.capturedStart() - last);
        result += replacement;
        last = m.capturedEnd();
    }
    result += QStringView(text).mid(last);
    text = result;
}

void Workspace::setEditorText(const QString& text)
{
    QTextDocument* document = ui->te_SyntaxEditor->document();
    disconnect(document, &QTextDocument::modificationChanged, this, &Workspace::documentWasModified);
    ui->te_SyntaxEditor->setPlainText(text);
    connect(document, &QTextDocument::modificationChanged, this, &Workspace::documentWasModified);
}

void Workspace::loadContent(const QString& text)
{
    setEditorText(text);
}

bool Workspace::on_open(const QString& path)
{
    const QString trimmed = path.trimmed();
    bool ok = false;
    if (!trimmed.isEmpty())
        ok = _fileHandler.open(trimmed);
    else
        _fileHandler.open(ok);
    QString content;
    if (ok)
        content = _fileHandler.read(ok);
    const QFileInfo info = _fileHandler.hasFileName() ? _fileHandler.getFileInfo() : QFileInfo(trimmed);

    if (ok) {
        const QString suffix = info.suffix();
        const QString base = info.absoluteDir().filePath(info.completeBaseName());
        if (suffix == settings().outputExtension()) {
            if (!on_open(base + QStringLiteral(".imp")))
                on_new();
            return true;
        }
        if (suffix == u"out") {
            if (!on_open(base + QStringLiteral(".inp")))
                on_new();
            return true;
        }
        ui->te_SyntaxEditor->setSyntaxType(suffix == u"inp" ? SyntaxHighlighter::MplusSyntax
                                                              : SyntaxHighlighter::EngineSyntax);
        loadContent(content);
        modified(false);
        showMaximized();
    }

    qDebug().noquote() << "OUTPUT:\n";
    const QString outputSuffix = ui->te_SyntaxEditor->getSyntaxType() != SyntaxHighlighter::EngineSyntax
                                     ? QStringLiteral("out")
                                     : settings().outputExtension();
    const QString outputPath = info.absoluteDir().filePath(info.completeBaseName()) + QLatin1Char('.') + outputSuffix;
    FileHandling output;
    if (output.open(outputPath)) {
        bool read = false;
        const QString text = output.read(read);
        if (read) {
            ui->te_Out->setPlainText(text);
            ui->te_Out->setFont(settings()._outLogFont);
            ui->actionOutput->setChecked(true);
            emit output_receieved(this);
        }
    }
    return ok;
}

void Workspace::modified(bool m)
{
    const QString path = _fileHandler.getFileName().trimmed();
    QString title;
    if (!path.isEmpty())
        title = _showFileNameOnly ? QFileInfo(path).fileName().trimmed() : path;
    else
        title = QStringLiteral("Untitled") + QString::number(_untitledNumber);
    _modified = m;
    // The editor's document keeps the same state, so that an undo back to this text
    // clears the mark and nothing but an edit sets it again.
    if (ui->te_SyntaxEditor->document()->isModified() != m)
        ui->te_SyntaxEditor->document()->setModified(m);
    setWindowTitle(m ? title + QLatin1Char('*') : title);
    ui->actionSaveAs->setEnabled(!path.isEmpty());
    ui->actionSave->setEnabled(_modified);
    if (!m && _draftTimer) {
        _draftTimer->stop();
        removeDraft();
    }
}

bool Workspace::on_save()
{
    return on_save(false);
}

bool Workspace::on_save(bool saveAs)
{
    if (_fileHandler.isExample() && !saveAs && _askExampleSave) {
        _askExampleSave = false;
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("The script appears to be a User Guide Example.\n\nWould you like to save to a new file?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        box.setDefaultButton(QMessageBox::Yes);
        const int answer = Dialogs::exec(box);
        if (answer == QMessageBox::Cancel)
            return false;
        saveAs = answer == QMessageBox::Yes;
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return false;
    }
    const QString text = ui->te_SyntaxEditor->toPlainText();
    auto failed = [this] {
        // A cancelled dialog leaves no reason; a refused write does.
        if (_fileHandler._error.isEmpty())
            return false;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"),
                        QStringLiteral("Could not save %1:\n%2\n\nThe file on disk is unchanged.")
                            .arg(QDir::toNativeSeparators(_fileHandler.getFileName()), _fileHandler._error),
                        QMessageBox::Ok, this);
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowFlags(box.windowFlags() | Qt::Sheet);
        Dialogs::exec(box);
        return false;
    };
    _fileHandler._error.clear();
    if (!saveAs && _fileHandler.hasFileName()) {
        // Never overwrite a change made by another program that the user has not seen.
        if (!checkDiskChange())
            return false;
        if (!_fileHandler.save(text))
            return failed();
        modified(false);
        return true;
    }
    if (saveAs && ui->te_Out->hasFocus()) {
        FileHandling output;
        return output.saveDialogText(QStringLiteral("output") + QString::number(_InstanceCount) + QStringLiteral(".txt"),
                                     ui->te_Out->toPlainText());
    }
    _fileHandler._defaultSuffix = isMplus() ? QStringLiteral("inp") : QStringLiteral("imp");
    const bool saved = _fileHandler.getFileName().trimmed().isEmpty()
                           ? _fileHandler.saveDialog(text, QStringLiteral("Untitled") + QString::number(_untitledNumber))
                           : _fileHandler.saveDialog(text, QString());
    if (!saved)
        return failed();
    modified(false);
    return true;
}

bool Workspace::maybeSave(bool allowDiscard)
{
    if (!_modified)
        return false;
    QMessageBox::StandardButtons buttons = QMessageBox::Save | QMessageBox::Cancel;
    if (allowDiscard)
        buttons |= QMessageBox::Discard;
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The document has been modified.\nDo you want to save your changes?"), buttons, this);
    box.setDefaultButton(QMessageBox::NoButton);
    const int answer = Dialogs::exec(box);
    if (answer == QMessageBox::Save)
        return !on_save(false);
    if (answer == QMessageBox::Discard)
        return false;
    return true;
}

bool Workspace::on_close()
{
    return close();
}

void Workspace::closeEvent(QCloseEvent* event)
{
    if (maybeSave(true)) {
        event->ignore();
        return;
    }
    event->accept();
    _draftTimer->stop();
    removeDraft();
    if (parentWidget())
        parentWidget()->deleteLater();
    deleteLater();
}

void Workspace::writeDraft()
{
    if (!_modified)
        return;
    if (_draftPath.isEmpty())
        _draftPath = Drafts::newPath();
    if (!Drafts::write(_draftPath, _fileHandler.getFileName(), ui->te_SyntaxEditor->toPlainText()))
        qDebug().noquote() << "Draft not written:" << _draftPath;
}

void Workspace::removeDraft()
{
    Drafts::remove(_draftPath);
    _draftPath.clear();
}

void Workspace::recoverDraft(const QString& original, const QString& text)
{
    if (!original.isEmpty() && _fileHandler.getFileName().isEmpty()) {
        // The file is gone or was never written: saving creates it again.
        _fileHandler._valid = true;
        _fileHandler._fileName = original;
        _fileHandler._folder = QFileInfo(original).absolutePath();
    }
    // One undoable edit, so that Undo shows the file as it is on disk.
    QTextCursor cursor(ui->te_SyntaxEditor->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    modified(true);
    writeDraft();
}

bool Workspace::reloadFromDisk()
{
    bool ok = false;
    const QString text = _fileHandler.read(ok);
    if (!ok)
        return false;
    // The cursor stays where it was, as far as the new text reaches.
    const int position = ui->te_SyntaxEditor->textCursor().position();
    setEditorText(text);
    QTextCursor cursor = ui->te_SyntaxEditor->textCursor();
    cursor.setPosition(std::min(position, int(text.size())));
    ui->te_SyntaxEditor->setTextCursor(cursor);
    modified(false);
    return true;
}

bool Workspace::checkDiskChange()
{
    if (_askingDiskChange || !_fileHandler.changedOnDisk())
        return true;
    if (!_modified)
        return !reloadFromDisk();
    _askingDiskChange = true;
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("The file %1 was changed on disk by another program.\n\n"
                                   "Reload it and lose your changes here, or keep your version?")
                        .arg(QDir::toNativeSeparators(_fileHandler.getFileName())),
                    QMessageBox::NoButton, this);
    box.setIcon(QMessageBox::NoIcon);
    QPushButton* reload = box.addButton(QStringLiteral("Reload"), QMessageBox::DestructiveRole);
    // Enter must not throw the user's edits away.
    box.setDefaultButton(box.addButton(QStringLiteral("Keep Mine"), QMessageBox::RejectRole));
    Dialogs::exec(box);
    const bool reloadChosen = box.clickedButton() == reload;
    _askingDiskChange = false;
    if (reloadChosen && reloadFromDisk())
        return false;
    // Keep mine: the change has been shown; the next save writes the user's text.
    _fileHandler.markSeen();
    return true;
}

void Workspace::documentWasModified()
{
    modified(ui->te_SyntaxEditor->document()->isModified());
}

// --- editing forwards -------------------------------------------------------------------

void Workspace::on_selectAll()
{
    if (ui->te_Out->hasFocus())
        ui->te_Out->selectAll();
    else
        ui->te_SyntaxEditor->selectAll();
}

void Workspace::on_copy()
{
    if (ui->te_Out->hasFocus())
        ui->te_Out->copy();
    else
        ui->te_SyntaxEditor->copy();
}

void Workspace::on_zoom_in()
{
    if (ui->te_Out->hasFocus())
        ui->te_Out->zoomIn();
    else
        ui->te_SyntaxEditor->zoomIn();
}

void Workspace::on_zoom_out()
{
    if (ui->te_Out->hasFocus())
        ui->te_Out->zoomOut();
    else
        ui->te_SyntaxEditor->zoomOut();
}

void Workspace::on_cut() { ui->te_SyntaxEditor->cut(); }
void Workspace::on_paste() { ui->te_SyntaxEditor->paste(); }
void Workspace::on_undo() { ui->te_SyntaxEditor->undo(); }
void Workspace::on_redo() { ui->te_SyntaxEditor->redo(); }

void Workspace::on_clear()
{
    QTextCursor cursor(ui->te_SyntaxEditor->document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
}

void Workspace::on_selectLine() { ui->te_SyntaxEditor->selectLine(); }
void Workspace::on_indent() { ui->te_SyntaxEditor->addIndent(); }
void Workspace::on_unindent() { ui->te_SyntaxEditor->unIndent(); }
void Workspace::on_comment() { ui->te_SyntaxEditor->comment(); }
void Workspace::on_duplicate() { ui->te_SyntaxEditor->duplicateSelection(); }
void Workspace::on_output(bool checked) { ui->actionOutput->setChecked(checked); }
void Workspace::on_find(bool checked) { ui->actionFind_Replace->setChecked(checked); }
void Workspace::on_auto_plot(bool checked) { ui->actionAuto_plot->setChecked(checked); }

void Workspace::on_actionFind_Replace_triggered(bool checked)
{
    if (!checked)
        ui->te_SyntaxEditor->setFocus(Qt::OtherFocusReason);
}

void Workspace::on_actionNew_triggered()
{
    if (!maybeSave(true))
        on_new();
}

void Workspace::on_actionOpen_triggered()
{
    if (!maybeSave(true))
        on_open(QString());
}

void Workspace::on_actionSave_triggered() { on_save(false); }
void Workspace::on_actionSaveAs_triggered() { on_save(true); }
void Workspace::on_actionClose_triggered() { close(); }
void Workspace::on_actionSelect_All_triggered() { on_selectAll(); }
void Workspace::on_actionCut_triggered() { on_cut(); }
void Workspace::on_actionCopy_triggered() { on_copy(); }
void Workspace::on_actionPaste_triggered() { on_paste(); }
void Workspace::on_actionUndo_triggered() { on_undo(); }
void Workspace::on_actionRedo_triggered() { on_redo(); }
void Workspace::on_actionClear_triggered() { on_clear(); }

bool Workspace::isCommandLineToolDefault() const
{
    if (isMplus())
        return false;
    if (_commandLineTool.isEmpty())
        return settings().isCommandLineToolDefault();
    return _commandLineTool == settings().commandLineToolDefault();
}

// --- plot requests ----------------------------------------------------------------------

void Workspace::parseSyntax()
{
    QString text = ui->te_SyntaxEditor->toPlainText();
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char(':'), QStringLiteral(": "));

    _commandLineTool = settings().commandLineToolForRun(text);

    static const QRegularExpression comment(QStringLiteral("#.+\n"));
    text.replace(comment, QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QStringList commands = text.split(QLatin1Char(';'));

    _plotRequested = ui->actionAuto_plot->isChecked();
    _chains = 2;
    bool bygroupSeen = false;
    bool chainsGiven = false;

    auto box = [this](const QString& title, const QString& message, QMessageBox::StandardButtons buttons) {
        QMessageBox msg(QMessageBox::NoIcon, title, message, buttons, this);
        msg.setWindowFlags(msg.windowFlags() | Qt::Sheet);
        return Dialogs::exec(msg);
    };

    for (const QString& command : commands) {
        const QStringList words = command.simplified().split(QLatin1Char(' '));
        const QString first = words.first().toLower();
        if (first == u"plots:" || first == u"plot:") {
            if (bygroupSeen) {
                box(QStringLiteral("Error!"), QStringLiteral("The PLOT command is unavaiable with the BYGROUP command."),
                    QMessageBox::Ok);
                return;
            }
            for (const QString& word : words) {
                const QString w = word.toLower();
                if (w == u"plots:" || w == u"plot:")
                    continue;
                if (w == u"traceplot" || w == u"traceplots") {
                    _plotRequested = true;
                    continue;
                }
                box(QStringLiteral("Error!"),
                    QStringLiteral("Plot keyword not recognized.\nOffending specification: \"") + word
                        + QStringLiteral("\""),
                    QMessageBox::Ok);
                return;
            }
        } else if (first == u"chains:" || first == u"chain:") {
            if (words.size() < 2) {
                qDebug().noquote() << "Cannot parse chains - setting to 1";
                _chains = 1;
            } else {
                bool ok = false;
                const int n = words.at(1).toInt(&ok, 10);
                _chains = ok ? n : 0;
            }
            chainsGiven = true;
        } else if (first == u"bygroup:") {
            if (_plotRequested) {
                const int answer = box(QStringLiteral("Warning!"),
                                       QStringLiteral("The PLOT command is unavaiable with the BYGROUP command.\n"
                                                      "Continue without plotting?"),
                                       QMessageBox::Ok | QMessageBox::Cancel);
                if (answer == QMessageBox::Cancel)
                    return;
                _plotRequested = false;
            }
            bygroupSeen = true;
        } else if (first == u"options:") {
            for (qsizetype i = 1; i < words.size(); ++i)
                if (words.at(i).toLower() == u"psr" && !chainsGiven)
                    _chains = 2;
        }
    }
}

// --- run pipeline -----------------------------------------------------------------------

QString Workspace::outputFileName() const
{
    const QFileInfo info = _fileHandler.getFileInfo();
    return info.absoluteDir().filePath(info.completeBaseName()) + QLatin1Char('.') + settings().outputExtension();
}

void Workspace::on_run()
{
    // The engine reads the file: an unmodified document first takes up a change another
    // program made to it, so that what runs is what the editor shows.
    if (!_modified)
        checkDiskChange();
    if (maybeSave(false))
        return;
    clearBeforeRun();
    if (isMplus()) {
        _processHandler.mplus(_fileHandler.getFileName(), outputFileName());
        return;
    }
    delete _tracePlotDir;
    _tracePlotDir = new QTemporaryDir;
    parseSyntax();
    if (_tracePlotDir->isValid())
        _processHandler.runWithPlots(_commandLineTool, _fileHandler.getFileName(), outputFileName(),
                                     _tracePlotDir->path());
    else
        _processHandler.run(_commandLineTool, _fileHandler.getFileName(), outputFileName());
}

void Workspace::clearBeforeRun()
{
    _pendingOutput.clear();
    ui->te_Out->setPlainText(QStringLiteral("\n"));
    ui->te_Out->setFont(settings()._outLogFont);
}

void Workspace::on_stop()
{
    _stoppedByUser = true;
    _processHandler.stop();
    flushPendingOutput(true);
    QTextCursor cursor(ui->te_Out->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("\n\nZarvo stopped by user."));
}

void Workspace::processStarted()
{
    qDebug().noquote() << "Started";
    ui->actionRun->setEnabled(false);
    ui->actionStop->setEnabled(true);
    delete _runSpinner;
    _runSpinner = new WaitingSpinnerWidget(ui->te_Out, false, false);
    _runSpinner->setRoundness(70.0);
    _runSpinner->setMinimumTrailOpacity(15.0);
    _runSpinner->setTrailFadePercentage(70.0);
    _runSpinner->setNumberOfLines(12);
    _runSpinner->setLineLength(5);
    _runSpinner->setLineWidth(2);
    _runSpinner->setInnerRadius(3);
    _runSpinner->setRevolutionsPerSecond(1.5);
    if (palette().color(QPalette::Window).lightnessF() <= 0.5)
        _runSpinner->setColor(QColor(QStringLiteral("white")));
    _runSpinner->start();
}

void Workspace::processSendOut(const QString& text)
{
    if (!ui->actionOutput->isChecked())
        ui->actionOutput->setChecked(true);
    emit output_receieved(this);
    _pendingOutput += text;
    if (!_flushScheduled) {
        _flushScheduled = true;
        QTimer::singleShot(kOutputBatchMs, this, qOverload<>(&Workspace::flushPendingOutput));
    }
}

void Workspace::flushPendingOutput()
{
    flushPendingOutput(false);
}

void Workspace::flushPendingOutput(bool all)
{
    _flushScheduled = false;
    if (_pendingOutput.isEmpty())
        return;
    // Each turn of the event loop takes at most one slice, ending at a line break where
    // it can, so a fast engine never holds the studio up for long.
    qsizetype take = _pendingOutput.size();
    if (!all && take > kMaxOutputSlice) {
        const qsizetype newline = _pendingOutput.lastIndexOf(QLatin1Char('\n'), kMaxOutputSlice - 1);
        take = newline >= 0 ? newline + 1 : kMaxOutputSlice;
    }
    QScrollBar* bar = ui->te_Out->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum() - 4;
    QTextCursor cursor(ui->te_Out->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(_pendingOutput.left(take));
    _pendingOutput.remove(0, take);
    // Follow the output only when the reader has not scrolled up to read something.
    if (atBottom)
        bar->setValue(bar->maximum());
    if (!_pendingOutput.isEmpty()) {
        _flushScheduled = true;
        QTimer::singleShot(0, this, qOverload<>(&Workspace::flushPendingOutput));
    }
}

void Workspace::processSendErr(const QString& text)
{
    qDebug().noquote() << text;
    _pendingOutput.clear();
    ui->te_Out->setPlainText(QStringLiteral("\nZarvo Studio:\n\n") + text);
    ui->actionRun->setEnabled(true);
    ui->actionStop->setEnabled(false);
    emit process_finished(this);
}

void Workspace::processFinished(int exitCode)
{
    ui->actionRun->setEnabled(true);
    ui->actionStop->setEnabled(false);
    qDebug().noquote() << QStringLiteral("Finished(%1)").arg(exitCode);
    if (_runSpinner) {
        _runSpinner->stop();
        delete _runSpinner;
        _runSpinner = nullptr;
    }
    // Output still waiting for the pane belongs to the history; it is only drawn when
    // the pane keeps the streamed text.
    _iterationHistory = ui->te_Out->toPlainText() + _pendingOutput;

    FileHandling output;
    if (output.open(outputFileName())) {
        bool read = false;
        const QString text = output.read(read);
        if (!read)
            flushPendingOutput(true);
        if (read) {
            _pendingOutput.clear();
            ui->te_Out->setPlainText(text);
            ui->actionOutput->setChecked(true);
            if (exitCode != 0) {
                QTextCursor cursor(ui->te_Out->document());
                cursor.movePosition(QTextCursor::End);
                cursor.insertText(_iterationHistory);
                saveOutputDefault();
            }
        }
    } else {
        flushPendingOutput(true);
        saveOutputDefault();
    }

    if (exitCode == 0) {
        if (_tracePlotDir->isValid()) {
            _plotsAvailable = true;
            ui->tb_saveAll_plot->setEnabled(true);
        }
        if (_plotRequested || ui->actionPlot->isChecked())
            plotTraceplots();
    } else {
        _plotsAvailable = false;
        setPlotGroupEnabled(false);
        ui->dockGraph->hide();
        ui->actionPlot->setChecked(false);
        emit disable_plot(this);
    }
    emit process_finished(this);
}

bool Workspace::saveOutputDefault()
{
    // An untitled document has no file, so there is no output file to write beside it.
    if (!_fileHandler.hasFileName())
        return false;
    QFile file(outputFileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate))
        return false;
    QTextStream stream(&file);
    stream << ui->te_Out->toPlainText();
    stream.flush();
    file.close();
    qDebug().noquote() << " ~ Saved output ~ ";
    return true;
}

void Workspace::processErrorOccured(QProcess::ProcessError error)
{
    // A process that never started reports no finish: leave the running state here.
    if (error == QProcess::FailedToStart) {
        ui->actionRun->setEnabled(true);
        ui->actionStop->setEnabled(false);
        if (_runSpinner) {
            _runSpinner->stop();
            delete _runSpinner;
            _runSpinner = nullptr;
        }
        emit process_finished(this);
    }
    if (_stoppedByUser) {
        _stoppedByUser = false;
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error!"),
                    QStringLiteral("Zarvo had an unexpected crash.\n Please contact Zarvo support."), QMessageBox::Ok,
                    this);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    box.addButton(QStringLiteral("Contact Support"), QMessageBox::ActionRole);
    Dialogs::exec(box);
    if (box.clickedButton() != box.button(QMessageBox::Ok))
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + WebAddresses::supportEmail()));
}

// --- plot pane --------------------------------------------------------------------------

void Workspace::setPlotGroupEnabled(bool enabled)
{
    ui->tb_left->setEnabled(enabled);
    ui->tb_right->setEnabled(enabled);
    ui->actionPrevious->setEnabled(enabled);
    ui->actionNext->setEnabled(enabled);
    ui->tb_popout->setEnabled(enabled);
    ui->actionPlot_Popout->setEnabled(enabled);
    ui->tb_save_plot->setEnabled(enabled);
    ui->actionSave_Cur_Plot->setEnabled(enabled);
    ui->tb_saveAll_plot->setEnabled(enabled);
    ui->actionSave_All_Plots->setEnabled(enabled);
    ui->actionGo_to->setEnabled(enabled);
}

void Workspace::showPlotPosition()
{
    ui->lblGraphTitle->setText(QStringLiteral("Plot : %1 of %2")
                                   .arg(_svgRender->_index + 1)
                                   .arg(_svgRender->_files.size()));
}

void Workspace::plotTraceplots()
{
    _plotRequested = true;
    if (!_tracePlotDir->isValid())
        return;
    setPlotGroupEnabled(false);
    emit disable_plot(this);
    if (_spinner) {
        _spinner->stop();
        delete _spinner;
    }
    _spinner = new WaitingSpinnerWidget(ui->graphicsView, true, true);
    _spinner->setPlotStyle();
    _spinner->start();
    startGeneration(false);
}

void Workspace::startGeneration(bool forSaveAll)
{
    if (_generator)
        _generator->deleteLater();
    _generator = new GraphingEngine(this, _tracePlotDir->path());
    if (forSaveAll)
        connect(_generator, &GraphingEngine::did_finish, this, &Workspace::on_tb_saveAll_plot_clicked);
    else
        connect(_generator, &GraphingEngine::did_finish, this, &Workspace::graphs_finished);
    connect(_generator, &GraphingEngine::did_sendErr, this, &Workspace::generationFailed);
    _generator->runTraceplots(QStringLiteral("burn"), _chains, _plotSettings);
}

// A refused or failed generation must not leave the pane spinning: stop, say why, and
// keep whatever can still be saved.
void Workspace::generationFailed(const QString& message)
{
    if (_spinner) {
        _spinner->stop();
        delete _spinner;
        _spinner = nullptr;
    }
    ui->lblGraphTitle->setText(QStringLiteral("Plot : ") + message);
    if (_svgRender && !_svgRender->_files.isEmpty()) {
        setPlotGroupEnabled(true);
        ui->tb_left->setEnabled(_svgRender->leftEnabled());
        ui->actionPrevious->setEnabled(_svgRender->leftEnabled());
        ui->tb_right->setEnabled(_svgRender->rightEnabled());
        ui->actionNext->setEnabled(_svgRender->rightEnabled());
    } else if (_plotsAvailable) {
        ui->tb_saveAll_plot->setEnabled(true);
    }
    emit graphs_done(this);
}

void Workspace::graphs_finished()
{
    if (!_tracePlotDir->isValid()) {
        qDebug().noquote() << "Tempoary Directory couldn't be created!";
        return;
    }
    if (_spinner) {
        _spinner->stop();
        delete _spinner;
        _spinner = nullptr;
    }
    delete _svgRender;
    _svgRender = new SvgRender(this, _tracePlotDir->path(), false);
    ui->graphicsView->setScene(_svgRender->current());
    fitPlot();
    ui->graphicsView->setViewport(GraphViewer::newViewport());
    ui->graphicsView->viewport()->update();

    ui->tb_left->setEnabled(false);
    ui->actionPrevious->setEnabled(false);
    ui->tb_right->setEnabled(_svgRender->rightEnabled());
    ui->actionNext->setEnabled(_svgRender->rightEnabled());
    ui->tb_popout->setEnabled(true);
    ui->actionGo_to->setEnabled(true);
    ui->actionPlot_Popout->setEnabled(true);
    ui->tb_save_plot->setEnabled(true);
    ui->actionSave_Cur_Plot->setEnabled(true);
    ui->tb_saveAll_plot->setEnabled(true);
    ui->actionSave_All_Plots->setEnabled(true);
    if (!ui->actionPlot->isChecked())
        ui->actionPlot->setChecked(true);
    showPlotPosition();
    emit graphs_done(this);
}

// Steps to another plot: the arrows are off while the view changes, then follow the
// new position.
void Workspace::showStep(QGraphicsScene* scene)
{
    ui->graphicsView->setScene(scene);
    fitPlot();
    ui->tb_left->setEnabled(_svgRender->leftEnabled());
    ui->actionPrevious->setEnabled(_svgRender->leftEnabled());
    ui->tb_right->setEnabled(_svgRender->rightEnabled());
    ui->actionNext->setEnabled(_svgRender->rightEnabled());
    showPlotPosition();
}

void Workspace::disableArrows()
{
    ui->tb_left->setEnabled(false);
    ui->tb_right->setEnabled(false);
    ui->actionPrevious->setEnabled(false);
    ui->actionNext->setEnabled(false);
}

void Workspace::on_tb_left_clicked()
{
    if (!_svgRender)
        return;
    disableArrows();
    showStep(_svgRender->left());
    emit graphs_done(this);
}

void Workspace::on_tb_right_clicked()
{
    if (!_svgRender)
        return;
    disableArrows();
    showStep(_svgRender->right());
    emit graphs_done(this);
}

void Workspace::on_actionGo_to_triggered()
{
    if (!_svgRender)
        return;
    const int n = int(_svgRender->_files.size());
    const int current = _svgRender->_index + 1;
    bool ok = false;
    const int value = Dialogs::getInt(this, QStringLiteral("Go to..."),
                                      QStringLiteral("Viewing Parameter %1 of %2").arg(current).arg(n), current, 1, n,
                                      1, &ok, Qt::Sheet);
    if (!ok)
        return;
    disableArrows();
    showStep(_svgRender->index(value - 1));
}

void Workspace::on_tb_save_plot_clicked()
{
    if (!_svgRender)
        return;
    PlotExport::saveCurrent(this, _svgRender, _plotSettings->plotWidth(), _plotSettings->plotHeight());
}

void Workspace::on_tb_saveAll_plot_clicked()
{
    if (!_svgRender) {
        _svgRender = new SvgRender(this, _tracePlotDir->path(), false);
        startGeneration(true);
        return;
    }
    if (_svgRender->_files.isEmpty()) {
        delete _svgRender;
        _svgRender = new SvgRender(this, _tracePlotDir->path(), false);
    }
    if (_svgRender->_files.isEmpty()) {
        ui->lblGraphTitle->setText(QStringLiteral("Plot : no plots to save"));
        return;
    }
    PlotExport::saveAll(this, _svgRender);
}

void Workspace::on_tb_popout_clicked()
{
    auto* viewer = new GraphViewer(this, _tracePlotDir->path(), _svgRender ? _svgRender->_index : 0);
    viewer->_width = _plotSettings->plotWidth();
    viewer->_height = _plotSettings->plotHeight();
    viewer->show();
}

void Workspace::on_tb_settings_plot_clicked()
{
    _plotSettings->show();
    _plotSettings->raise();
}

void Workspace::on_plot(bool checked)
{
    ui->actionPlot->setChecked(checked);
    if (checked && !_plotRequested)
        plotTraceplots();
}

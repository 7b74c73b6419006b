#include "workspace.h"

#include "ui_workspace.h"

#include "csettings.h"
#include "enginerun.h"
#include "errorlinks.h"
#include "dialogs.h"
#include "drafts.h"
#include "engineversion.h"
#include "outputhighlighter.h"
#include "outputpane.h"
#include "plotpane.h"
#include "plotsettings.h"
#include "runsummary.h"
#include "summarytable.h"
#include "syntaxcompleter.h"
#include "syntaxhighlighter.h"
#include "waitingspinnerwidget.h"
#include "webaddresses.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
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
    _outputPane = new OutputPane(ui->te_Out, this);

    _plotSettings = new PlotSettings(this);
    _plotSettings->setWindowFlags(_plotSettings->windowFlags() | Qt::Sheet);
    connect(_plotSettings, &PlotSettings::needs_Render, this, &Workspace::plotTraceplots);
    _plotPane = ui->dockGraph;
    _plotPane->setActions({ui->actionPrevious, ui->actionNext, ui->actionGo_to, ui->actionSave_Cur_Plot,
                           ui->actionSave_All_Plots, ui->actionPlot_Popout, ui->actionPlot});
    _plotPane->setPlotSettings(_plotSettings);
    connect(_plotPane, &PlotPane::graphs_done, this, [this] { emit graphs_done(this); });
    connect(_plotPane, &PlotPane::plots_shown, this, [this] { emit plots_shown(this); });
    connect(_plotPane, &PlotPane::disable_plot, this, [this] { emit disable_plot(this); });
    connect(_plotPane, &PlotPane::do_plotTraceplots, this, &Workspace::plotTraceplots);

    replaceRun();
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
    // After Save As, a DATA file named without a folder is the new folder's.
    connect(&_fileHandler, &FileHandling::did_save, this, [this] {
        if (_fileHandler.hasFileName())
            ui->te_SyntaxEditor->completer()->setFolder(QFileInfo(_fileHandler.getFileName()).absolutePath());
    });

    ui->wFind->hide();
    ui->wFind->setTextEdit(ui->te_SyntaxEditor);
    connect(ui->wFind, &WTextFinder::do_close, ui->actionFind_Replace, &QAction::setChecked);

    setOutLogFont();
    connect(&settings(), &CSettings::did_apply, this, &Workspace::setOutLogFont);

    applyOrientation(_verticalLayout, true);
    connect(&settings(), &CSettings::did_apply, this, &Workspace::update_orientation);
    // Where the user puts the panes is where the next document window puts them.
    connect(ui->splitter, &QSplitter::splitterMoved, this, &Workspace::storeSplitters);
    connect(ui->splitter_2, &QSplitter::splitterMoved, this, &Workspace::storeSplitters);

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

    _errorLinks = new ErrorLinks(ui->te_Out, ui->te_SyntaxEditor, this);
    connect(_errorLinks, &ErrorLinks::did_activate, this, &Workspace::bringForward);
    connect(this, &Workspace::process_finished, this, &Workspace::showRunErrors);
    // The pane's summary stands beside it in the splitter, so that the user's splitter puts
    // it where it was; it appears when a run has filled it.
    ui->splitter->insertWidget(ui->splitter->indexOf(ui->dockGraph) + 1, _plotPane->_summary);
    // Now that the splitter holds all of its panes.
    restoreSplitters(_verticalLayout);
}

// A document destroyed without being closed (no question was asked) keeps its draft:
// the next start offers it back.
Workspace::~Workspace()
{
    --_InstanceCount;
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
    // The plots get the larger share by default: they are read closely, the output mostly
    // skimmed. Where the user has put the splitters since, they go there again.
    if (vertical) {
        ui->splitter->setOrientation(Qt::Horizontal);
        ui->splitter->setSizes({35 * w / 100, 65 * w / 100});
        ui->splitter_2->setOrientation(Qt::Vertical);
        ui->splitter_2->setSizes({4 * h / 10, 6 * h / 10});
    } else {
        ui->splitter->setOrientation(Qt::Vertical);
        ui->splitter->setSizes({35 * h / 100, 65 * h / 100});
        ui->splitter_2->setOrientation(Qt::Horizontal);
        ui->splitter_2->setSizes({4 * w / 10, 6 * w / 10});
    }
    restoreSplitters(vertical);
    // The form already is the vertical arrangement.
    if (vertical && fromConstruction)
        return;
    const QSizePolicy policy = ui->splitter->sizePolicy();
    ui->splitter->setSizePolicy(ui->splitter_2->sizePolicy());
    ui->splitter_2->setSizePolicy(policy);
    ui->lblOutTitle->setVisible(vertical);
    qDebug().noquote() << (vertical ? "Vertical" : "Horizontal");
}

void Workspace::restoreSplitters(bool vertical)
{
    const QList<QByteArray> states = settings().documentSplitters(vertical);
    if (states.size() != 2)
        return;
    // Restoring would also restore the orientation stored with the state: only the sizes
    // are taken, and only from a state of this arrangement.
    const Qt::Orientation inner = ui->splitter->orientation();
    const Qt::Orientation outer = ui->splitter_2->orientation();
    ui->splitter->restoreState(states.at(0));
    ui->splitter_2->restoreState(states.at(1));
    ui->splitter->setOrientation(inner);
    ui->splitter_2->setOrientation(outer);
}

void Workspace::storeSplitters()
{
    settings().documentSplitters(_verticalLayout, {ui->splitter->saveState(), ui->splitter_2->saveState()});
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
        ui->te_SyntaxEditor->completer()->setFolder(info.absolutePath());
        loadContent(content);
        modified(false);
        showMaximized();
    }

    qDebug().noquote() << "OUTPUT:\n";
    const QString outputSuffix = ui->te_SyntaxEditor->getSyntaxType() != SyntaxHighlighter::EngineSyntax
                                     ? QStringLiteral("out")
                                     : settings().outputExtension();
    const QString outputPath = info.absoluteDir().filePath(info.completeBaseName()) + QLatin1Char('.') + outputSuffix;
    if (QFileInfo::exists(outputPath)) {
        bool read = false;
        const QString text = readOutputFile(outputPath, read);
        if (read) {
            _outputPane->show(text);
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
    _plotPane->setDocument(_fileHandler._fileName, documentName());
    if (path.isEmpty() && !_draftTitle.isEmpty())
        setWindowTitle(m ? _draftTitle + QLatin1Char('*') : _draftTitle);
    ui->actionSaveAs->setEnabled(!path.isEmpty());
    ui->actionSave->setEnabled(_modified);
    if (_fileHandler._encoding != _shownEncoding) {
        _shownEncoding = _fileHandler._encoding;
        emit did_changeEncoding(this);
    }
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
    bool savedInCopy = false;
    if (!askAboutExample(saveAs, savedInCopy))
        return false;
    if (savedInCopy)
        return true;
    const QString text = ui->te_SyntaxEditor->toPlainText();
    if (!(saveAs && ui->te_Out->hasFocus()) && !encodingHoldsText(text))
        return false;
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
    const QString untitled = _draftOf.isEmpty() ? QStringLiteral("Untitled") + QString::number(_untitledNumber)
                                                : QFileInfo(_draftOf).fileName();
    const bool saved = _fileHandler.getFileName().trimmed().isEmpty() ? _fileHandler.saveDialog(text, untitled)
                                                                      : _fileHandler.saveDialog(text, QString());
    if (!saved)
        return failed();
    _draftOf.clear();
    _draftTitle.clear();
    _draftBase.clear();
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
    const bool stopAllowed = confirmStopOnClose();
    // One answer per close: a quit that asked about every running document sets it anew.
    _stopConfirmed = false;
    if (!stopAllowed || maybeSave(true)) {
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
    // The file's state as this document knows it: a recovery can tell whether the file
    // was saved again after this draft.
    const bool bound = _fileHandler.hasFileName();
    const QString base = bound ? _fileHandler.seenStamp() : _draftBase;
    const QString original = bound ? _fileHandler.getFileName() : _draftOf;
    if (!Drafts::write(_draftPath, original, ui->te_SyntaxEditor->toPlainText(), TextEncoding::key(_fileHandler._encoding),
                       original.isEmpty() ? nullptr : &base))
        qDebug().noquote() << "Draft not written:" << _draftPath;
}

void Workspace::removeDraft()
{
    Drafts::remove(_draftPath);
    _draftPath.clear();
}

void Workspace::recoverDraft(const Drafts::Draft& draft, bool bindToFile)
{
    const QString& original = draft.original;
    if (!original.isEmpty() && bindToFile && _fileHandler.getFileName().isEmpty()) {
        // The file is gone or was never written: saving creates it again.
        _fileHandler._valid = true;
        _fileHandler._fileName = original;
        _fileHandler._folder = QFileInfo(original).absolutePath();
    }
    if (!original.isEmpty() && !bindToFile) {
        _draftOf = original;
        // A file changed since the draft keeps looking changed to the next recovery.
        _draftBase = Drafts::fileChangedSince(draft) ? QStringLiteral("changed")
                     : draft.knowsBase               ? draft.base
                                                     : FileHandling::stampOf(original);
        _draftTitle = QStringLiteral("%1 (draft of %2)")
                          .arg(QFileInfo(original).fileName(),
                               draft.written.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        _fileHandler._folder = QFileInfo(original).absolutePath();
        if (original.endsWith(QStringLiteral(".inp")))
            ui->te_SyntaxEditor->setSyntaxType(SyntaxHighlighter::MplusSyntax);
    }
    if (!draft.encoding.isEmpty())
        _fileHandler._encoding = TextEncoding::fromKey(draft.encoding, _fileHandler._encoding);
    // One undoable edit, so that Undo shows the file as it is on disk.
    QTextCursor cursor(ui->te_SyntaxEditor->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(draft.text);
    // The claimed draft stays this document's until it is saved or discarded.
    _draftPath = draft.draftPath;
    modified(true);
    writeDraft();
}

void Workspace::convertToUtf8()
{
    if (_fileHandler._encoding == TextEncoding::Kind::Utf8)
        return;
    _fileHandler._encoding = TextEncoding::Kind::Utf8;
    // A change the file does not have yet: Save writes it, Undo cannot take it back.
    modified(true);
    writeDraft();
}

bool Workspace::encodingHoldsText(const QString& text)
{
    QByteArray bytes;
    qsizetype bad = 0;
    const TextEncoding::Kind kind = _fileHandler._encoding;
    if (kind == TextEncoding::Kind::Utf8 || kind == TextEncoding::Kind::Utf8Bom
        || TextEncoding::encode(text, kind, bytes, &bad))
        return true;
    const QStringView before = QStringView(text).left(bad);
    const qsizetype line = before.count(QLatin1Char('\n')) + 1;
    const char32_t code = text.at(bad).isHighSurrogate() && bad + 1 < text.size()
                              ? QChar::surrogateToUcs4(text.at(bad), text.at(bad + 1))
                              : char32_t(text.at(bad).unicode());
    QMessageBox box(QMessageBox::Warning, windowTitle(),
                    QStringLiteral("This document is saved in %1, which cannot hold the character %2 (U+%3) "
                                   "on line %4.\n\nSave it in UTF-8 instead?")
                        .arg(TextEncoding::name(kind), QString::fromUcs4(&code, 1))
                        .arg(QStringLiteral("%1").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper())
                        .arg(line),
                    QMessageBox::NoButton, this);
    box.setIcon(QMessageBox::NoIcon);
    QPushButton* convert = box.addButton(QStringLiteral("Save as UTF-8"), QMessageBox::AcceptRole);
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    Dialogs::exec(box);
    if (box.clickedButton() != convert)
        return false;
    _fileHandler._encoding = TextEncoding::Kind::Utf8;
    return true;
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

bool Workspace::parseSyntax()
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
                return false;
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
                return false;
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
                    return false;
                _plotRequested = false;
            }
            bygroupSeen = true;
        } else if (first == u"options:") {
            for (qsizetype i = 1; i < words.size(); ++i)
                if (words.at(i).toLower() == u"psr" && !chainsGiven)
                    _chains = 2;
        }
    }
    return true;
}

// --- run pipeline -----------------------------------------------------------------------

QString Workspace::outputFileName() const
{
    const QFileInfo info = _fileHandler.getFileInfo();
    return info.absoluteDir().filePath(info.completeBaseName()) + QLatin1Char('.') + settings().outputExtension();
}

bool Workspace::processLives() const
{
    return _processHandler._process->state() != QProcess::NotRunning;
}

// Everything of the earlier run goes: its generation stops, and the pane shows the new
// run (which has nothing to show yet).
void Workspace::replaceRun()
{
    _plotPane->stopLivePlot();
    EngineRun* old = _run;
    _run = new EngineRun(this);
    _plotsAvailable = false;
    _plotPane->showRun(_run);
    if (old) {
        old->stopGeneration();
        old->disconnect(this);
        old->deleteLater();
    }
}

void Workspace::on_run()
{
    // A live run keeps its folder and its pane: Run waits until the process is gone and
    // its results are in the pane.
    if (processLives() || _outputPane->busy())
        return;
    // The engine reads the file: a change another program made to it is settled first
    // (reloaded, or the user keeps the text here), so that what runs is what the editor
    // shows afterwards.
    checkDiskChange();
    if (_modified) {
        // Saved at once when the user wants it so (the default); otherwise asked.
        if (settings().saveBeforeRun() ? !on_save(false) : maybeSave(false))
            return;
    }
    // A PLOT command the studio cannot follow is an error before the run: the engine does
    // not start, and the previous run's output and plots stay.
    if (!isMplus()) {
        const QString tool = _commandLineTool;
        const bool requested = _plotRequested;
        const int chains = _chains;
        const bool parsed = parseSyntax();
        // A program named on the first line runs only once the user has confirmed it; a
        // refused one leaves the previous run's output and plots, like a PLOT error.
        const bool confirmed = parsed && confirmFirstLineProgram();
        if (parsed && !confirmed)
            setStatusMessage(QStringLiteral("Not run: the program on the first line was not confirmed (%1).")
                                 .arg(QDir::toNativeSeparators(_commandLineTool)));
        if (!confirmed) {
            _commandLineTool = tool;
            _plotRequested = requested;
            _chains = chains;
            return;
        }
    }
    setStatusMessage(QString());
    // The output opens with the engine that runs, in place of its first, empty line.
    const QString engineLine = isMplus() ? QString() : EngineVersion::line(_commandLineTool);
    clearBeforeRun(engineLine.isEmpty() ? QStringLiteral("\n") : engineLine + QLatin1Char('\n'));
    // A Stop that met a process already ending must not hide the next run's crash.
    _stoppedByUser = false;
    // The parameter on show is the one followed while the next run goes.
    const int parameter = std::max(1, _plotPane->followedParameter());
    replaceRun();
    _plotPane->runStarted(QDateTime::currentDateTime());
    _run->_chains = _chains;
    _run->rememberOutputFile(_fileHandler.hasFileName() ? outputFileName() : QString());
    _run->_engine = _commandLineTool;
    _run->_engineLine = engineLine;
    _run->_engineFromFirstLine = !isMplus() && CSettings::namesProgram(ui->te_SyntaxEditor->toPlainText());
    // The run's time starts with its engine, not with the questions before it.
    _run->startClock();
    bool started = false;
    if (isMplus()) {
        started = _processHandler.mplus(_fileHandler.getFileName(), outputFileName());
    } else {
        _run->makeFolder();
        if (_run->folderValid())
            started = _processHandler.runWithPlots(_commandLineTool, _fileHandler.getFileName(), outputFileName(),
                                                   _run->folderPath());
        else
            started = _processHandler.run(_commandLineTool, _fileHandler.getFileName(), outputFileName());
    }
    // From here until the process is gone, Stop is the only way out.
    if (started && processLives()) {
        ui->actionRun->setEnabled(false);
        ui->actionStop->setEnabled(true);
        startLivePlot(parameter);
    }
}

void Workspace::clearBeforeRun(const QString& opening)
{
    _errorLinks->clear();
    _outputPane->begin(opening);
    ui->te_Out->setFont(settings()._outLogFont);
}

void Workspace::on_stop()
{
    if (!processLives())
        return;
    _stoppedByUser = true;
    _run->_stoppedByUser = true;
    _processHandler.stop();
    _outputPane->append(_run->_progress.finish());
    _outputPane->append(QStringLiteral("\n\nZarvo stopped by user."), true);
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
    // The output's first line names the engine: the spinner keeps clear of it.
    _runSpinner->setTopRight(true);
    if (palette().color(QPalette::Window).lightnessF() <= 0.5)
        _runSpinner->setColor(QColor(QStringLiteral("white")));
    _runSpinner->start();
}

void Workspace::showOutputPane()
{
    if (!ui->actionOutput->isChecked())
        ui->actionOutput->setChecked(true);
    emit output_receieved(this);
}

void Workspace::processSendOut(const QString& text)
{
    showOutputPane();
    if (isMplus()) {
        _outputPane->append(text);
    } else {
        // Progress lines feed the status bar and stay out of the pane and the output file.
        const int before = _run->_progress.percent();
        _outputPane->append(_run->_progress.take(text));
        if (_run->_progress.percent() != before)
            emit did_progress(this);
    }
}

// Error text joins what the run has shown so far, in the order it came: an engine may
// write a message and its line feed in two pieces, and both must stay.
void Workspace::processSendErr(const QString& text)
{
    qDebug().noquote() << text;
    const QString heading = QStringLiteral("\nZarvo Studio:\n\n");
    if (!_run->_sawErrorText) {
        _run->_sawErrorText = true;
        if (_outputPane->untouched())
            _outputPane->replaceStream(_run->_engineLine + heading + text);
        else
            _outputPane->append(heading + text, true);
    } else {
        _outputPane->append(text, true);
    }
    showOutputPane();
    // Without a process this is a start the runner refused: the run is over.
    if (!processLives()) {
        ui->actionRun->setEnabled(true);
        ui->actionStop->setEnabled(false);
        emit process_finished(this);
    }
}

QString Workspace::endingLine(int exitCode, bool crashed) const
{
    const QString seconds = QString::number(_run->seconds(), 'f', 1);
    if (_run->_stoppedByUser)
        return QStringLiteral("Stopped by the user after %1 s").arg(seconds);
    // For a process that did not exit normally the code is the signal that ended it.
    if (crashed)
        return QStringLiteral("Run crashed (signal %1) after %2 s").arg(exitCode).arg(seconds);
    return QStringLiteral("Run failed (exit code %1) after %2 s").arg(exitCode).arg(seconds);
}

void Workspace::processFinished(int exitCode)
{
    _plotPane->stopLivePlot();
    ui->actionRun->setEnabled(true);
    ui->actionStop->setEnabled(false);
    qDebug().noquote() << QStringLiteral("Finished(%1)").arg(exitCode);
    if (_runSpinner) {
        _runSpinner->stop();
        delete _runSpinner;
        _runSpinner = nullptr;
    }
    _outputPane->append(_run->_progress.finish());

    const bool crashed = _processHandler._process->exitStatus() != QProcess::NormalExit;
    const bool succeeded = !crashed && exitCode == 0;
    // The pane shows the results in slices, so what streamed is taken from the run's
    // stream file, never from the pane: it may hold only the newest lines.
    QString shown;
    // Only a file this run wrote is shown or rewritten: an earlier run's results are
    // never passed off as this run's, nor mixed with them on disk.
    bool shownOwnFile = false;
    if (_fileHandler.hasFileName() && _run->wroteOutputFile() && QFileInfo::exists(outputFileName())) {
        bool read = false;
        // A failed run's file is saved with what streamed after it.
        if (!succeeded) {
            QFile file(outputFileName());
            read = file.open(QIODevice::ReadOnly);
            file.close();
            if (read && file.open(QIODevice::WriteOnly | QIODevice::Append))
                _outputPane->copyStream(file);
        }
        if (succeeded || read) {
            shown = readOutputFile(outputFileName(), read);
            shownOwnFile = read;
            // The engine's line stays the first of the pane.
            if (shownOwnFile && !_run->_engineLine.isEmpty())
                shown.prepend(_run->_engineLine + QLatin1Char('\n'));
        }
        if (shownOwnFile)
            ui->actionOutput->setChecked(true);
    }
    QString whole = _outputPane->streamPath();
    if (!shownOwnFile) {
        if (succeeded && saveStreamAsOutput())
            whole = outputFileName();
        shown = _outputPane->streamTail(whole);
        if (!succeeded) {
            // Below the line that names the engine, which stays the first, and a blank line
            // after it, as where the first line is empty.
            const QString head = _run->_engineLine.isEmpty() ? QString() : _run->_engineLine + QLatin1Char('\n');
            if (!head.isEmpty() && shown.startsWith(head))
                shown.insert(head.size(), endingLine(exitCode, crashed) + QStringLiteral("\n\n"));
            else
                shown.prepend(endingLine(exitCode, crashed) + QLatin1Char('\n'));
        }
        _iterationHistory = succeeded ? shown : _outputPane->streamTail(whole);
    } else {
        _iterationHistory = _outputPane->streamTail(whole);
    }
    _outputPane->show(shown, [this, succeeded, shownOwnFile] {
        if (!shownOwnFile && !succeeded)
            ui->te_Out->verticalScrollBar()->setValue(0);
        finishShown(succeeded);
    });
}

void Workspace::finishShown(bool succeeded)
{
    if (!succeeded || _run->_sawErrorText)
        showOutputPane();

    if (succeeded) {
        // Mplus writes no trace files: nothing of an engine run is left to draw.
        _plotPane->runSucceeded(ui->te_Out->toPlainText(), !isMplus());
        _plotsAvailable = _plotPane->plotsAvailable();
        if (_plotRequested || ui->actionPlot->isChecked())
            plotTraceplots();
    } else {
        _plotsAvailable = false;
        _plotPane->runFailed();
    }
    emit process_finished(this);
}

QString Workspace::readOutputFile(const QString& path, bool& read) const
{
    read = false;
    if (QFileInfo(path).size() > OutputPane::kByteLimit)
        return OutputPane::fileTail(path, read);
    FileHandling output;
    if (!output.open(path))
        return QString();
    return output.read(read);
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

bool Workspace::saveStreamAsOutput()
{
    if (!_fileHandler.hasFileName())
        return false;
    if (!_outputPane->saveStreamAs(outputFileName()))
        return false;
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
        _outputPane->append(QStringLiteral("\nZarvo Studio:\n\nThe engine could not be started: ")
                                + _processHandler._process->errorString(),
                            true);
        showOutputPane();
        emit process_finished(this);
    }
    if (_stoppedByUser) {
        _stoppedByUser = false;
        return;
    }
    // On the next turn of the event loop: the process is still inside its own signal
    // here, and its finish must be handled before a modal box runs the loop.
    QTimer::singleShot(0, this, &Workspace::showCrashBox);
}

void Workspace::showCrashBox()
{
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

void Workspace::plotTraceplots()
{
    _plotRequested = true;
    _plotPane->drawPlots();
}

void Workspace::graphs_finished() { _plotPane->graphs_finished(); }
void Workspace::on_tb_left_clicked() { _plotPane->on_tb_left_clicked(); }
void Workspace::on_tb_right_clicked() { _plotPane->on_tb_right_clicked(); }
void Workspace::on_actionGo_to_triggered() { _plotPane->on_actionGo_to_triggered(); }
void Workspace::on_tb_save_plot_clicked() { _plotPane->on_tb_save_plot_clicked(); }
void Workspace::on_tb_saveAll_plot_clicked() { _plotPane->on_tb_saveAll_plot_clicked(); }
void Workspace::on_tb_popout_clicked() { _plotPane->on_tb_popout_clicked(); }
void Workspace::on_tb_settings_plot_clicked() { _plotPane->on_tb_settings_plot_clicked(); }

void Workspace::startLivePlot(int parameter)
{
    _plotPane->stopLivePlot();
    if (isMplus() || !_run->folderValid() || !(_plotRequested || ui->actionPlot->isChecked()))
        return;
    // The burn-in line is among the output's first lines, which a long output pushes out
    // of the pane: they are kept apart.
    _plotPane->startLivePlot(parameter, [this] { return RunSummary::burnIn(_outputPane->head()); });
}

QString Workspace::documentName() const
{
    if (_fileHandler.hasFileName())
        return QFileInfo(_fileHandler._fileName).fileName();
    return QStringLiteral("Untitled%1").arg(_untitledNumber);
}

void Workspace::on_plot(bool checked)
{
    ui->actionPlot->setChecked(checked);
    if (checked && !_plotRequested)
        plotTraceplots();
}

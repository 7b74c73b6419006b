/*
 * Runs the main window: it opens, activates, saves and closes documents in the MDI area and keeps
 * the window's actions in step with the current one. Open requests meet in on_open(path), which
 * finds or creates a document and hands its sub-window to on_subWindowActivated; that sets
 * _currentDocument, which the action slots and status displays work on. Documents report back by
 * signals, and reports from background documents are ignored. Quitting goes through closeEvent,
 * which asks about runs, then unsaved documents, and stores the session that reopenLastDocuments
 * reads at the next start.
 */
#include "mainwindow.h"

#include "ui_mainwindow.h"
#include "ui_plotpane.h"
#include "ui_workspace.h"

#include "application.h"
#include "changelog.h"
#include "changelogbase.h"
#include "csettings.h"
#include "dialogs.h"
#include "drafts.h"
#include "encodingstatus.h"
#include "textencoding.h"
#include "fileHandling.h"
#include "updater.h"
#include "recentfiles.h"
#include "plotpane.h"
#include "runstatus.h"
#include "vabout.h"
#include "vsettings.h"
#include "workspace.h"

#include <QCloseEvent>
#include <QCollator>
#include <QDebug>
#include <QDir>
#include <QHash>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QStatusBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

namespace {
CSettings& settings()
{
    return Controllers::SettingsController;
}

// The area's documents in creation order.
QList<Workspace*> documentsOf(QMdiArea* area)
{
    // A sub-window whose widget is not a Workspace is left out. The list holds plain pointers, so
    // a caller that lets documents close while it holds the list must guard them itself.
    QList<Workspace*> documents;
    const QList<QMdiSubWindow*> subs = area->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* sub : subs)
        if (auto* document = qobject_cast<Workspace*>(sub->widget()))
            documents << document;
    return documents;
}
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // Besides building the form, setupUi connects slots by name: on_actionSave_triggered belongs
    // to actionSave. Renaming an action or its slot on one side only breaks the link without a
    // compile error.
    ui->setupUi(this);

    if (auto* app = qobject_cast<Application*>(qApp))
        connect(app, &Application::do_open, this, qOverload<const QString&>(&MainWindow::on_open));

    ui->actionAbout->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Exclam));
    ui->actionHelp->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Question));
    // Linux desktops redo with Ctrl+Y as well; the first key stays the one the menu shows.
    ui->actionRedo->setShortcuts({ui->actionRedo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y)});

    connect(ui->centralWidget, &QMdiArea::subWindowActivated, this, &MainWindow::on_subWindowActivated);
    // Close All takes the same path as quitting: one question per document, and Cancel
    // stops it (the area's own closeAllSubWindows would ask again afterwards).
    disconnect(ui->actionClose_All, &QAction::triggered, ui->centralWidget, &QMdiArea::closeAllSubWindows);
    // Logging out asks about unsaved documents like Quit; Cancel keeps the session.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) {
                // A question may be shown only if the session manager allows it, and release lets
                // other programs ask theirs. The connection is direct because the manager needs
                // its answer before the signal returns.
                if (manager.allowsInteraction()) {
                    const bool quit = quitApplication();
                    manager.release();
                    if (!quit)
                        manager.cancel();
                }
            },
            Qt::DirectConnection);

    checkUpdates(true);

    ui->mainToolBar->setContextMenuPolicy(Qt::PreventContextMenu);

    // Each arg call fills the lowest marker left, which gives " 4.0.0" with a leading space. The
    // stored version is compared as a whole string, so the space is part of it.
    const QString running = QStringLiteral(" %1.%2.%3").arg(4).arg(0).arg(0);
    // The first start of another version puts plot settings, command set and engine path settings
    // back to their defaults. Storing the version makes this happen once and not at each start.
    if (running != settings().version()) {
        settings().version(running);
        settings().plotSettings(settings().plotSettingsDefault());
        settings().resetCommandSet();
        settings().resetCommandLineTool();
        emit settings().do_apply();
    }

    // Read after the version check above, so that plot settings just reset already count here. The
    // unified title bar is used only while OpenGL plots are off.
    setUnifiedTitleAndToolBarOnMac(!settings().plotSettings(QStringLiteral("openGl")).toBool());

    // Empty until a window has been closed once; the form's own size then stands. Restored after
    // setupUi, which would otherwise set its size over the stored one.
    const QByteArray geometry = settings().mainWindowGeometry();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);

    setupExamples();
    setupStartPage();
    setupImport();
    setupHelp();
}

MainWindow::~MainWindow()
{
    // The area reports activations while it is torn down, after the form is gone.
    disconnect(ui->centralWidget, nullptr, this, nullptr);
    // The preferences window has no parent, so Qt does not delete it with this window. After a
    // normal close closeEvent has already deleted it and left a null pointer, for which delete
    // does nothing.
    delete _preferences;
    delete _updater;
    delete ui;
}

Workspace* MainWindow::currentDocument() const
{
    // Null when no sub-window is active or the active one is not a document, so callers must test
    // it.
    return _currentDocument;
}

bool MainWindow::isWorkspace(QWidget* widget)
{
    // Compares the exact class name: a null widget gives false, and so would a class derived from
    // Workspace. Callers rely on a true result before they static_cast the widget.
    return widget && QLatin1String(widget->metaObject()->className()) == QLatin1String("Workspace");
}

// Puts an empty document into the area, connects it and returns it, with its sub-window in *sub.
// The caller must still fill it with on_new or on_open.
Workspace* MainWindow::newDocument(QMdiSubWindow** sub)
{
    // Made without a parent: addSubWindow wraps it in a sub-window, which takes ownership.
    auto* document = new Workspace(nullptr);
    *sub = ui->centralWidget->addSubWindow(document);
    updateStartPage();
    if (_runStatus)
        _runStatus->watch(document);
    connect(document, &Workspace::status_changed, this, &MainWindow::showDocumentStatus);
    // The last document gone, the start page comes back.
    connect(*sub, &QObject::destroyed, this, &MainWindow::updateStartPage, Qt::QueuedConnection);
    // The sub-window's own menu binds the platform's Close key (Ctrl+W) too, so that
    // neither it nor File > Close would fire; the menu entry keeps its text.
    if (QMenu* menu = (*sub)->systemMenu()) {
        // Only the key that File > Close uses is taken out, and only entries that had it are
        // changed; their other keys stay.
        for (QAction* action : menu->actions()) {
            QList<QKeySequence> keys = action->shortcuts();
            if (keys.removeAll(ui->actionClose->shortcut()) > 0)
                action->setShortcuts(keys);
        }
    }
    return document;
}

// --- opening ----------------------------------------------------------------------------

void MainWindow::on_open()
{
    // This handler serves only to pick a path. The document that opens it has a file handler of
    // its own.
    FileHandling handler;
    if (_currentDocument) {
        handler._folder = QFileInfo(_currentDocument->_fileHandler.getFileName()).absolutePath();
    } else {
        // With no document to start from, the dialog begins on the desktop, or in the folder used
        // last if there is no desktop folder.
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        handler._folder = QDir(desktop).exists() ? desktop : settings().lastOpenFolder();
    }
    handler._patterns = QStringLiteral("*.imp *.txt *.zarvo-out *.inp *.out");
    bool ok = false;
    handler.open(ok);
    if (ok)
        on_open(handler._fileName);
}

// Opens a path from the dialog, the system, the examples, the last session or a draft. A file that
// is already open is brought to the front; otherwise a new document reads it, and is closed again
// if that fails.
void MainWindow::on_open(const QString& path)
{
    const QString t = path.trimmed();
    if (t.isEmpty())
        return;
    const QFileInfo info(t);
    // An output file stands for its syntax file; two names of one file (a symbolic link,
    // "..", a relative path) are one document.
    QString key = t;
    // The key is what open documents are compared by. "run.out" gives "run.inp" in the same
    // folder, and completeBaseName drops only the last suffix, so "a.b.out" gives "a.b.inp". The
    // comparison is case-sensitive.
    if (info.suffix() == settings().outputExtension())
        key = info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".imp"));
    else if (info.suffix() == u"out")
        key = info.absoluteDir().filePath(info.completeBaseName() + QStringLiteral(".inp"));
    key = FileHandling::identity(key);
    if (key.isEmpty())
        return;

    bool clash = false;
    const QList<QMdiSubWindow*> subs = ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* sub : subs) {
        if (!isWorkspace(sub->widget()))
            continue;
        auto* document = static_cast<Workspace*>(sub->widget());
        const QString documentPath = document->_fileHandler.getFileName();
        // Untitled documents have no path and cannot match.
        if (!documentPath.isEmpty() && FileHandling::identity(documentPath) == key) {
            ui->centralWidget->setActiveSubWindow(sub);
            // Called directly because the area emits no activation for a sub-window that is
            // already active. A second run after the signal does no harm.
            on_subWindowActivated(sub);
            _recentFiles->add(documentPath);
            return;
        }
        // Two files of one name from different folders, such as a/model.imp and b/model.imp,
        // cannot be told apart by name alone, so both documents give up showing only that. The
        // search goes on, since the wanted file itself may be open further down the list.
        if (QFileInfo(documentPath).fileName() == info.fileName()) {
            document->_showFileNameOnly = false;
            document->modified(document->_modified);
            clash = true;
        }
    }

    QMdiSubWindow* sub = nullptr;
    Workspace* document = newDocument(&sub);
    if (!document->on_open(path)) {
        // Copied before the sub-window closes, because closing it sets the deletion of the
        // document that holds the text in motion.
        const QString reason = document->_fileHandler._error;
        sub->close();
        reportOpenFailure(t, reason);
        return;
    }
    // The other half of the name clash: the new document shows more than its file name too. It has
    // just been read, so it counts as unmodified.
    if (clash) {
        document->_showFileNameOnly = false;
        document->modified(false);
    }
    // Makes the new document current at once instead of waiting for the area's signal.
    // recoverDrafts reads _currentDocument straight after this method returns.
    on_subWindowActivated(sub);
    // Reached only after a successful open, so a path that failed does not enter the recent files.
    _recentFiles->add(document->_fileHandler.getFileName());
    const TextEncoding::Kind encoding = document->_fileHandler._encoding;
    // UTF-8 with a byte order mark brings no message here, though the encoding button still shows
    // it in bold.
    if (encoding != TextEncoding::Kind::Utf8 && encoding != TextEncoding::Kind::Utf8Bom)
        statusBar()->showMessage(QStringLiteral("%1 is not UTF-8: read as %2, and saved in it unless converted to UTF-8.")
                                     .arg(info.fileName(), TextEncoding::name(encoding)));
    // Files other than .imp get the icon the desktop has for their type.
    if (info.suffix() != u"imp")
        sub->setWindowIcon(QFileIconProvider().icon(info));
    document->setFocus(Qt::OtherFocusReason);
}

// --- state synchronisation --------------------------------------------------------------

void MainWindow::on_subWindowActivated(QMdiSubWindow* sub)
{
    // The actions that need a document. Stop and Plot are missing on purpose: they depend on a
    // live process and on existing plots, and synchronise sets them from the document.
    const QList<QAction*> documentActions = {
        ui->actionUndo,         ui->actionRedo,          ui->actionCut,
        ui->actionCopy,         ui->actionPaste,         ui->actionStart,
        ui->actionZoom_In,      ui->actionZoom_Out,      ui->actionOutput,
        ui->actionSave,         ui->actionSave_As,       ui->actionSave_All,
        ui->actionClose,        ui->actionClose_All,     ui->actionDuplicate,
        ui->actionSelect_All,   ui->actionSelect_Line,   ui->actionIndent,
        ui->actionUnindent,     ui->actionToggle_Comment, ui->actionFind_and_Replace,
        ui->actionAuto_Plot,    ui->actionPrevious,      ui->actionNext,
        ui->actionGo_to,        ui->actionSave_Current_Plot, ui->actionSave_All_Plots,
        ui->actionPlot_Popout,  ui->actionPlot_Settings, ui->actionIterations};
    // Enabling and disabling in bulk happens only when the last document goes or the first one
    // comes. A change from one document to another skips both branches, and synchronise further
    // down sets what differs.
    if (!sub) {
        for (QAction* a : documentActions)
            a->setEnabled(false);
        ui->actionPlot->setChecked(false);
        ui->actionOutput->setChecked(false);
        ui->actionPlot->setEnabled(false);
        // No document, no process of one to stop: closing a document kills its engine.
        ui->actionStop->setEnabled(false);
        ui->menuGo_to_tab->setEnabled(false);
    } else if (!_currentDocument) {
        // _currentDocument still has its value from before this activation: null here means that
        // no document was current until now. It must therefore not be updated before this test.
        for (QAction* a : documentActions)
            a->setEnabled(true);
        ui->menuGo_to_tab->setEnabled(true);
        ui->actionPlot->setEnabled(false);
    }

    // Rebuilt from scratch at each activation, which brings in new and closed tabs, changed titles
    // and the tick on the active one.
    ui->menuGo_to_tab->clear();
    const QList<QMdiSubWindow*> subs = ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* s : subs) {
        QAction* tab = ui->menuGo_to_tab->addAction(s->windowTitle());
        tab->setCheckable(true);
        tab->setChecked(sub && s == sub);
        // The entry can outlive its sub-window until the next rebuild; the guarded pointer is then
        // null and the click does nothing.
        connect(tab, &QAction::triggered, this, [this, target = QPointer<QMdiSubWindow>(s)] {
            if (target)
                ui->centralWidget->setActiveSubWindow(target);
        });
    }

    // The tab that takes over from a closed one must not come up as a small floating
    // window: tabs are always maximised.
    if (sub && !sub->isMaximized() && sub->widget() && sub->widget()->isVisible())
        sub->showMaximized();

    if (sub && isWorkspace(sub->widget())) {
        auto* document = static_cast<Workspace*>(sub->widget());
        _currentDocument = document;
        synchronise(document);
        // This runs each time the document is activated; without UniqueConnection its signals
        // would call the slots once more after every visit. The connections stay when another tab
        // takes over, so the slots test which document is current.
        connect(document, &Workspace::graphs_done, this, &MainWindow::updateButtons, Qt::UniqueConnection);
        connect(document, &Workspace::plots_shown, this, &MainWindow::updateButtons, Qt::UniqueConnection);
        connect(document, &Workspace::process_finished, this, &MainWindow::updateButtons, Qt::UniqueConnection);
        connect(document, &Workspace::disable_plot, this, &MainWindow::disablePlotButtons, Qt::UniqueConnection);
        connect(document, &Workspace::output_receieved, this, &MainWindow::checkOutput, Qt::UniqueConnection);
    } else {
        _currentDocument = nullptr;
    }
    // A null document is passed on as well, so that the displays stop showing one that is gone.
    // The display objects themselves may not exist yet, hence the tests.
    if (_runStatus)
        _runStatus->setCurrent(_currentDocument);
    if (_encodingStatus)
        _encodingStatus->setCurrent(_currentDocument);
    showDocumentStatus(_currentDocument);
}

void MainWindow::showDocumentStatus(Workspace* document)
{
    // Documents in the background report their status too; only the current one may write to the
    // bar.
    if (document != _currentDocument)
        return;
    const QString message = document ? document->_statusMessage : QString();
    // A message is cleared only if it is the one shown here last. If document A showed "X" and B
    // has no message, "X" goes; if something else has written to the bar since, that text stays.
    if (!message.isEmpty())
        statusBar()->showMessage(message);
    else if (!_shownDocumentMessage.isEmpty() && statusBar()->currentMessage() == _shownDocumentMessage)
        statusBar()->clearMessage();
    _shownDocumentMessage = message;
}

// Copies the state of the document's own actions and plot buttons to the window's actions, in this
// direction only. setChecked does not emit triggered, so the slots that forward a click to the
// document are not called back.
void MainWindow::synchronise(Workspace* d)
{
    Ui::Workspace* f = d->ui;
    Ui::PlotPane* pane = d->_plotPane->ui.get();
    ui->actionAuto_Plot->setChecked(f->actionAuto_plot->isChecked());
    ui->actionPlot->setChecked(f->actionPlot->isChecked());
    ui->actionOutput->setChecked(f->actionOutput->isChecked());
    ui->actionFind_and_Replace->setChecked(f->actionFind_Replace->isChecked());
    ui->actionStop->setEnabled(f->actionStop->isEnabled());
    ui->actionStart->setEnabled(f->actionRun->isEnabled());
    ui->actionPlot_Popout->setEnabled(pane->tb_popout->isEnabled());
    ui->actionPlot->setEnabled(d->_plotsAvailable);
    ui->actionSave_Current_Plot->setEnabled(pane->tb_save_plot->isEnabled());
    ui->actionSave_All_Plots->setEnabled(pane->tb_saveAll_plot->isEnabled());
    ui->actionPrevious->setEnabled(pane->tb_left->isEnabled());
    ui->actionNext->setEnabled(pane->tb_right->isEnabled());
    ui->actionGo_to->setEnabled(f->actionGo_to->isEnabled());
}

void MainWindow::updateButtons(Workspace* document)
{
    // A run that ends in a background tab must not change the buttons of the document in front.
    if (document && document == _currentDocument)
        synchronise(document);
}

void MainWindow::disablePlotButtons(Workspace* document)
{
    if (!document || document != _currentDocument)
        return;
    // Only the window's actions change here. The next synchronise sets them again from the
    // document's own buttons.
    ui->actionPlot_Popout->setEnabled(false);
    ui->actionSave_Current_Plot->setEnabled(false);
    ui->actionSave_All_Plots->setEnabled(false);
    ui->actionGo_to->setEnabled(false);
}

void MainWindow::checkOutput(Workspace* document)
{
    // Only the tick follows the document, which has received output: setChecked does not emit
    // triggered, so on_output is not called from here.
    if (document && document == _currentDocument && !ui->actionOutput->isChecked())
        ui->actionOutput->setChecked(true);
}

// --- saving and closing -----------------------------------------------------------------

void MainWindow::on_saveAll()
{
    const QList<QMdiSubWindow*> subs = ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* sub : subs) {
        if (!isWorkspace(sub->widget()))
            continue;
        auto* document = static_cast<Workspace*>(sub->widget());
        document->setFocus(Qt::OtherFocusReason);
        // The first document that is not saved ends the whole round, so a cancelled save is not
        // followed by more questions. Documents saved before it stay saved.
        if (!document->on_save(false))
            return;
    }
}

// Closes the sub-windows in creation order and returns false as soon as a document refuses. Those
// closed before it stay closed.
bool MainWindow::closeAllDocuments()
{
    const QList<QMdiSubWindow*> subs = ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
    for (const QPointer<QMdiSubWindow> sub : subs) {
        // A sub-window may be gone already: closed while a question was open.
        if (!sub)
            continue;
        const bool isDocument = isWorkspace(sub->widget());
        // The user sees the document a question is about.
        if (isDocument && static_cast<Workspace*>(sub->widget())->_modified)
            ui->centralWidget->setActiveSubWindow(sub);
        // Only a document can stop the round; another kind of sub-window that stays open does not.
        if (!sub->close() && isDocument)
            return false;
    }
    return true;
}

// Asks once about all running documents and returns true if none runs or the user agrees. It stops
// nothing itself: _stopConfirmed marks the documents as already asked about, and closeEvent takes
// the mark back from those that stay open.
bool MainWindow::confirmStopRuns()
{
    // Guarded pointers, since a document may go away while the question is open; the loop after it
    // passes over those.
    QList<QPointer<Workspace>> running;
    QStringList lines;
    for (Workspace* document : documentsOf(ui->centralWidget)) {
        if (!document->isRunning())
            continue;
        running << document;
        lines << QStringLiteral("%1 (running for %2)").arg(document->windowTitle(), document->runningFor());
    }
    if (running.isEmpty())
        return true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quit Zarvo Studio"),
                    (running.size() == 1 ? QStringLiteral("A run has not finished:\n\n")
                                         : QStringLiteral("Runs have not finished:\n\n"))
                        + lines.join(QLatin1Char('\n'))
                        + (running.size() == 1 ? QStringLiteral("\n\nQuitting stops it; its results are lost.")
                                               : QStringLiteral("\n\nQuitting stops them; their results are lost.")),
                    QMessageBox::NoButton, this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    QPushButton* stop = box.addButton(QStringLiteral("Stop and Quit"), QMessageBox::DestructiveRole);
    // Cancel is the default, so Enter keeps the runs going. The test below looks for the stop
    // button alone, so Escape counts as a refusal too.
    box.setDefaultButton(box.addButton(QMessageBox::Cancel));
    Dialogs::exec(box);
    if (box.clickedButton() != stop)
        return false;
    for (const QPointer<Workspace>& document : running)
        if (document)
            document->_stopConfirmed = true;
    return true;
}

// Returns true only if the window really closed, which logging out and installing the examples
// depend on before they go on. While a quit is still asking, a second one is refused.
bool MainWindow::quitApplication()
{
    if (_closing)
        return false;
    return close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A second request while the first is still asking (a log-out under the save
    // question) waits for the first one's answer.
    if (_closing) {
        event->ignore();
        return;
    }
    // Stands while the questions below are open, because their dialogs let other events in: a
    // second quit is refused and checkDiskChanges stays quiet.
    _closing = true;
    // The session is collected before anything closes, as the paths go with the documents.
    QStringList session;
    int current = -1;
    const QList<QMdiSubWindow*> subs = ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* sub : subs) {
        if (!isWorkspace(sub->widget()))
            continue;
        const QString path = static_cast<Workspace*>(sub->widget())->_fileHandler.getFileName();
        if (path.isEmpty())
            continue;
        // The index counts only documents with a path. With an untitled tab, a.imp and an active
        // b.imp, the session is a.imp, b.imp and current is 1; with the untitled tab active it
        // stays -1.
        if (sub == ui->centralWidget->activeSubWindow())
            current = int(session.size());
        session << path;
    }
    // Runs come first: if the user keeps them, no document has been closed yet. Only after that
    // does each document ask about its changes.
    const bool closed = confirmStopRuns() && closeAllDocuments();
    // A document that stayed (its save question was cancelled) asks again next time.
    for (Workspace* document : documentsOf(ui->centralWidget))
        document->_stopConfirmed = false;
    // Cleared on both outcomes. Left set after a Cancel, it would turn down each later attempt to
    // quit.
    _closing = false;
    if (!closed) {
        event->ignore();
        return;
    }
    // Stored only once the quit is certain; a cancelled one leaves the session stored earlier as
    // it was.
    settings().lastDocuments(session);
    settings().lastCurrentDocument(current);
    settings().mainWindowGeometry(saveGeometry());
    // The preferences window has no parent and would stay on screen after this one. The pointer is
    // nulled because the destructor deletes it again.
    delete _preferences;
    _preferences = nullptr;
    event->accept();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Coming back from another program: look for files it changed. Queued, so that the
    // question is not asked inside the activation itself.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        QTimer::singleShot(0, this, &MainWindow::checkDiskChanges);
}

void MainWindow::checkDiskChanges()
{
    // A dialog that opens or closes changes the activation too, so this can be called while a
    // question is still open. It then does nothing, and the next return to the window checks
    // again.
    if (_closing || QApplication::activeModalWidget())
        return;
    const QList<QMdiSubWindow*> subs = ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
    for (const QPointer<QMdiSubWindow> sub : subs)
        if (sub && isWorkspace(sub->widget()))
            static_cast<Workspace*>(sub->widget())->checkDiskChange();
}

void MainWindow::reportOpenFailure(const QString& path, const QString& reason)
{
    // Both values go into one arg call, so a path that itself contains "%2" is not mistaken for a
    // marker.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"),
                    QStringLiteral("Cannot open %1:\n%2").arg(QDir::toNativeSeparators(path), reason),
                    QMessageBox::Ok, this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    Dialogs::exec(box);
}

void MainWindow::reopenLastDocuments()
{
    if (!settings().reopenDocuments())
        return;
    const QStringList paths = settings().lastDocuments();
    // An index into the stored list, not into the documents that open. The loop therefore counts
    // missing files too: with a, b, c stored, current 1 and a gone, b is still the one picked.
    const int current = settings().lastCurrentDocument();
    QPointer<QMdiSubWindow> make;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // A file gone since is simply not reopened: the user did not ask for it now.
        if (!QFileInfo(paths.at(i)).isFile())
            continue;
        on_open(paths.at(i));
        // on_open leaves the file it opened active, so the active sub-window is the one to come
        // back to after the rest have opened.
        if (i == current)
            make = ui->centralWidget->activeSubWindow();
    }
    // Null if the file that was in front is gone; the document opened last then stays in front.
    if (make) {
        ui->centralWidget->setActiveSubWindow(make);
        on_subWindowActivated(make);
    }
}

// Offers the drafts that no running studio owns: claims them, works out where each text belongs,
// asks once for all, and then opens the documents. It runs after reopenLastDocuments, so files of
// the last session may be open already.
void MainWindow::recoverDrafts()
{
    // Claimed first: a studio starting beside this one does not offer them too, and a
    // crash under the question leaves them for the next start.
    QList<Drafts::Draft> drafts;
    // A draft that cannot be claimed is left out of the question and of the recovery.
    for (Drafts::Draft draft : Drafts::orphans())
        if (Drafts::claim(draft))
            drafts.append(draft);
    if (drafts.isEmpty())
        return;

    // The first draft of a file goes into that file's document, unless the file was saved
    // after it; every other draft, and one whose file is open with changes here, becomes
    // a document of its own, so that no text replaces another unseen.
    struct Recovery
    {
        // A claimed draft and its destination. With bind the text goes to the document of its own
        // file; fileChanged says that the file was saved later than the draft, so both are opened
        // side by side. An untitled draft keeps these defaults.
        Drafts::Draft draft;
        bool bind = true;
        bool fileChanged = false;
    };
    QList<Recovery> recoveries;
    QHash<QString, int> draftsOfFile;
    QStringList lines;
    for (const Drafts::Draft& draft : drafts) {
        Recovery r{draft};
        QString line = QStringLiteral("(untitled)");
        if (!draft.original.isEmpty()) {
            const QString identity = FileHandling::identity(draft.original);
            // A new entry starts at 0 and the old count is returned: the first draft of a file
            // gets 0, the second 1. Counting by identity makes two spellings of one path the same
            // file.
            const int earlier = draftsOfFile[identity]++;
            r.fileChanged = Drafts::fileChangedSince(draft);
            bool openWithChanges = false;
            // Looks through all documents of the window, not only the current one. One with
            // unsaved changes to this file keeps the draft from being put over them.
            for (Workspace* doc : findChildren<Workspace*>())
                if (doc->_modified && FileHandling::identity(doc->_fileHandler.getFileName()) == identity)
                    openWithChanges = true;
            // The draft takes the file's place only if it is the first one for it, the file has
            // not changed since, and no open document holds other changes to it.
            r.bind = earlier == 0 && !r.fileChanged && !openWithChanges;
            line = QDir::toNativeSeparators(draft.original);
            if (draft.written.isValid())
                line += QStringLiteral(" (draft of %1)").arg(draft.written.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            if (r.fileChanged)
                line += QStringLiteral("\n    The file changed after this draft: both open, the draft as a document of its own.");
            else if (earlier > 0)
                line += QStringLiteral("\n    Another draft of the same file: it opens as a document of its own.");
        }
        lines << line;
        recoveries.append(r);
    }

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Recover Unsaved Work"),
                    QStringLiteral("Zarvo Studio did not end cleanly. Unsaved changes of these documents were kept:\n\n")
                        + lines.join(QLatin1Char('\n'))
                        + QStringLiteral("\n\nRecover them, or discard them for good?"),
                    QMessageBox::NoButton, this);
    box.setIcon(QMessageBox::NoIcon);
    QPushButton* recover = box.addButton(QStringLiteral("Recover"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box.setDefaultButton(recover);
    Dialogs::exec(box);
    if (box.clickedButton() == discard) {
        // The one place here where drafts are deleted, and only after an explicit Discard.
        for (const Recovery& r : recoveries)
            Drafts::remove(r.draft.draftPath);
        return;
    }
    // A question closed without an answer keeps the drafts for the next start.
    if (box.clickedButton() != recover)
        return;

    for (const Recovery& r : recoveries) {
        const QString& original = r.draft.original;
        Workspace* document = nullptr;
        // A file saved after the draft opens as it is on disk, beside the draft.
        if (!original.isEmpty() && QFileInfo(original).isFile() && (r.bind || r.fileChanged)) {
            // Skipped for a further draft of an unchanged file, which needs only a document of its
            // own.
            on_open(original);
            // The open may have failed and left another document current. The draft goes in only
            // if the current document is this very file and has no changes.
            if (r.bind && _currentDocument && !_currentDocument->_modified
                && FileHandling::identity(_currentDocument->_fileHandler.getFileName())
                       == FileHandling::identity(original))
                document = _currentDocument;
        }
        // The draft keeps its tie to the file if the file's document was found, if it had no file,
        // or if the file is gone. If the file exists but could not be opened, the tie is dropped
        // and the text becomes a separate document.
        const bool bind = r.bind && (document || original.isEmpty() || !QFileInfo(original).isFile());
        if (!document) {
            QMdiSubWindow* sub = nullptr;
            // No document took the draft, so it gets a new one, made current by hand as in
            // on_open.
            document = newDocument(&sub);
            document->on_new();
            on_subWindowActivated(sub);
        }
        // The document keeps the claimed draft until its text is saved or discarded.
        document->recoverDraft(r.draft, bind);
    }
}

// --- dialogs ----------------------------------------------------------------------------

void MainWindow::runModal(QDialog& dialog)
{
    // Flips the enabled state of the document, the area and the toolbar. It must run exactly
    // twice, before and after the dialog: a single call would leave the window locked.
    auto invert = [this] {
        if (_currentDocument)
            _currentDocument->setEnabled(!_currentDocument->isEnabled());
        ui->centralWidget->setEnabled(!ui->centralWidget->isEnabled());
        ui->mainToolBar->setEnabled(!ui->mainToolBar->isEnabled());
    };
    invert();
    Dialogs::exec(dialog);
    invert();
}

void MainWindow::on_about()
{
    VAbout about(this);
    runModal(about);
}

void MainWindow::on_changelog()
{
    ChangeLog log(this);
    runModal(log);
}

void MainWindow::on_changelogBase()
{
    ChangeLogBase log(this);
    runModal(log);
}

void MainWindow::on_settings()
{
    // There is one preferences window, which is not modal and stays until quitting. A second
    // request brings it back, even from minimised.
    if (_preferences) {
        _preferences->showNormal();
        _preferences->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Without a parent it is a window of its own, so closeEvent and the destructor must delete it.
    _preferences = new VSettings(nullptr);
    _preferences->showNormal();
    connect(_preferences, &VSettings::openGLOff, this, &QMainWindow::setUnifiedTitleAndToolBarOnMac);
}

// --- actions ----------------------------------------------------------------------------

void MainWindow::on_actionNew_triggered()
{
    qDebug().noquote() << "Documents before New:" << Workspace::_InstanceCount;
    QMdiSubWindow* sub = nullptr;
    Workspace* document = newDocument(&sub);
    document->on_new();
    document->setFocus(Qt::OtherFocusReason);
    qDebug().noquote() << "Documents after New:" << Workspace::_InstanceCount;
}

void MainWindow::on_actionOpen_triggered()
{
    qDebug().noquote() << "Documents before Open:" << Workspace::_InstanceCount;
    on_open();
    qDebug().noquote() << "Documents after Open:" << Workspace::_InstanceCount;
}

void MainWindow::on_actionSave_All_triggered() { on_saveAll(); }
void MainWindow::on_actionAbout_triggered() { on_about(); }
void MainWindow::on_actionChangelog_triggered() { on_changelog(); }
void MainWindow::on_actionBase_Changelog_triggered() { on_changelogBase(); }
void MainWindow::on_actionHelp_triggered() { on_help(); }
void MainWindow::on_actionSettings_triggered() { on_settings(); }
void MainWindow::on_actionCheckUpdate_triggered() { checkUpdates(false); }

void MainWindow::on_actionClose_All_triggered()
{
    // The result is not needed: after a Cancel the remaining documents stay open, and so does the
    // window.
    closeAllDocuments();
}

void MainWindow::on_actionStart_triggered()
{
    if (settings().isCommandLineToolExists()) {
        if (!_currentDocument)
            return;
        _currentDocument->on_run();
        ui->actionOutput->setChecked(true);
        // Run and Stop follow the document, whose actions follow its process: a start
        // the runner refused leaves Run on, a live process leaves Stop on.
        if (_currentDocument)
            synchronise(_currentDocument);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"),
                    QStringLiteral("Cannot Find Zarvo Computational Engine.\n\nSet the path to the engine in Preferences."),
                    QMessageBox::Ok, this);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    // OK is the only button, so Escape counts as OK too. on_settings makes sure that _preferences
    // exists before the next line uses it.
    if (Dialogs::exec(box) == QMessageBox::Ok) {
        on_settings();
        _preferences->on_notifyZarvoCheckFailed();
    }
}

void MainWindow::on_actionStop_triggered()
{
    if (!_currentDocument)
        return;
    // The process is killed, but it lives until its finish arrives, and with it Stop.
    _currentDocument->on_stop();
    if (_currentDocument)
        synchronise(_currentDocument);
}

// Runs one of the document's plot steps, given as a pointer to a member function. Previous and
// Next are off meanwhile, so a second click cannot start another step, and then take their state
// from the plot pane, which knows whether there is more on either side.
void MainWindow::stepPlots(void (Workspace::*step)())
{
    if (!_currentDocument)
        return;
    ui->actionPrevious->setEnabled(false);
    ui->actionNext->setEnabled(false);
    (_currentDocument->*step)();
    // Tested again because the current document may have changed or gone during the step.
    if (!_currentDocument)
        return;
    ui->actionPrevious->setEnabled(_currentDocument->_plotPane->ui->tb_left->isEnabled());
    ui->actionNext->setEnabled(_currentDocument->_plotPane->ui->tb_right->isEnabled());
}

void MainWindow::on_actionPrevious_triggered() { stepPlots(&Workspace::on_tb_left_clicked); }
void MainWindow::on_actionNext_triggered() { stepPlots(&Workspace::on_tb_right_clicked); }
void MainWindow::on_actionGo_to_triggered() { stepPlots(&Workspace::on_actionGo_to_triggered); }

void MainWindow::on_actionIterations_triggered()
{
    if (!_currentDocument)
        return;
    // A copy, so the text shown does not change if the document goes on while the dialog is open.
    QString history = _currentDocument->_iterationHistory;
    if (history.isEmpty())
        history = QStringLiteral("No Iteration History");
    ChangeLog log(this, history);
    runModal(log);
}

// Defines a slot that passes the action on to the current document and does nothing without one.
// The call is given with its arguments, as in on_save(false); the slot must still be declared in
// the class.
#define ZARVO_FORWARD(slot, call)                                                                                      \
    void MainWindow::slot()                                                                                            \
    {                                                                                                                  \
        if (_currentDocument)                                                                                          \
            _currentDocument->call;                                                                                    \
    }
// For actions with a tick: only the method's name is given, and the new state of the tick is
// passed to it.
#define ZARVO_FORWARD_BOOL(slot, call)                                                                                 \
    void MainWindow::slot(bool checked)                                                                                \
    {                                                                                                                  \
        if (_currentDocument)                                                                                          \
            _currentDocument->call(checked);                                                                           \
    }

// Save and Save As share one method; true asks for a new name. The slot names must match the
// actions in the form, since setupUi connects them by name.
ZARVO_FORWARD(on_actionSave_triggered, on_save(false))
ZARVO_FORWARD(on_actionSave_As_triggered, on_save(true))
ZARVO_FORWARD(on_actionClose_triggered, on_close())
ZARVO_FORWARD(on_actionUndo_triggered, on_undo())
ZARVO_FORWARD(on_actionRedo_triggered, on_redo())
ZARVO_FORWARD(on_actionCut_triggered, on_cut())
ZARVO_FORWARD(on_actionCopy_triggered, on_copy())
ZARVO_FORWARD(on_actionPaste_triggered, on_paste())
ZARVO_FORWARD(on_actionSelect_All_triggered, on_selectAll())
ZARVO_FORWARD(on_actionSelect_Line_triggered, on_selectLine())
ZARVO_FORWARD(on_actionIndent_triggered, on_indent())
ZARVO_FORWARD(on_actionUnindent_triggered, on_unindent())
ZARVO_FORWARD(on_actionToggle_Comment_triggered, on_comment())
ZARVO_FORWARD(on_actionDuplicate_triggered, on_duplicate())
ZARVO_FORWARD(on_actionPlot_Popout_triggered, on_tb_popout_clicked())
ZARVO_FORWARD(on_actionPlot_Settings_triggered, on_tb_settings_plot_clicked())
ZARVO_FORWARD(on_actionSave_Current_Plot_triggered, on_tb_save_plot_clicked())
ZARVO_FORWARD(on_actionSave_All_Plots_triggered, on_tb_saveAll_plot_clicked())
ZARVO_FORWARD(on_actionZoom_In_triggered, on_zoom_in())
ZARVO_FORWARD(on_actionZoom_Out_triggered, on_zoom_out())
ZARVO_FORWARD_BOOL(on_actionFind_and_Replace_triggered, on_find)
ZARVO_FORWARD_BOOL(on_actionOutput_triggered, on_output)
ZARVO_FORWARD_BOOL(on_actionPlot_triggered, on_plot)
ZARVO_FORWARD_BOOL(on_actionAuto_Plot_triggered, on_auto_plot)

// File › Import Data...: from a data file to the engine's data file and the commands that
// describe it.
#include "mainwindow.h"

#include "ui_mainwindow.h"
#include "ui_workspace.h"

#include "cimportdata.h"
#include "csettings.h"
#include "dialogs.h"
#include "startpage.h"
#include "imputations.h"
#include "vdataview.h"
#include "vimportdata.h"
#include "workspace.h"
#include "wsyntaxeditor.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>

// Puts the import, data view and imputation actions into the menus and ties each to its slot. It
// must run after setupStartPage(): _recentMenu is dereferenced here without a check, while a null
// _startPage merely leaves out the start page's connection.
void MainWindow::setupImport()
{
    _importAction = new QAction(QStringLiteral("Import Data..."), this);
    _importAction->setObjectName(QStringLiteral("actionImport_Data"));
    _importAction->setStatusTip(QStringLiteral("Read a CSV, SPSS, Stata or SAS file and write the commands for it"));
    // After Open and its recent files, before Preferences.
    QAction* before = nullptr;
    // With Open, Recent Files, Preferences in the menu, the match at index 1 makes Preferences the
    // anchor. If Recent Files is the last entry the anchor stays null, and insertAction() then
    // appends to the end of the menu.
    const QList<QAction*> actions = ui->menuFile->actions();
    for (int i = 0; i < actions.size(); ++i)
        if (actions[i] == _recentMenu->menuAction() && i + 1 < actions.size())
            before = actions[i + 1];
    ui->menuFile->insertAction(before, _importAction);
    connect(_importAction, &QAction::triggered, this, &MainWindow::on_importData);
    // The start page triggers the action instead of calling the slot, so both ways in follow one
    // route and disabling the action would stop both.
    if (_startPage)
        connect(_startPage, &StartPage::do_importData, _importAction, &QAction::trigger);

    _dataViewAction = new QAction(QStringLiteral("Data View..."), this);
    _dataViewAction->setObjectName(QStringLiteral("actionData_View"));
    _dataViewAction->setStatusTip(QStringLiteral("The variables, missing values and patterns of the document's data"));
    // Data View and Imputations are both inserted before the same action, so the order of the two
    // insertions is their order in the menu.
    ui->menuView->insertAction(ui->actionIterations, _dataViewAction);
    connect(_dataViewAction, &QAction::triggered, this, &MainWindow::on_dataView);
    _imputationViewAction = new QAction(QStringLiteral("Imputations..."), this);
    _imputationViewAction->setObjectName(QStringLiteral("actionImputations"));
    _imputationViewAction->setStatusTip(QStringLiteral("Observed against imputed values of the saved imputations"));
    ui->menuView->insertAction(ui->actionIterations, _imputationViewAction);
    connect(_imputationViewAction, &QAction::triggered, this, &MainWindow::on_imputationView);
}

// Shared first step of both views: parses the current document's text into description and sets
// the folder handed to the parser. With no document it returns false silently; when the syntax
// cannot be used it has already shown the error, so callers just return. A true result also means
// that currentDocument() was not null, which both callers rely on when they read its editor
// afterwards.
bool MainWindow::documentData(DataDescription& description, QString& folder)
{
    Workspace* current = currentDocument();
    if (!current)
        return false;
    const QString syntaxPath = current->_fileHandler.getFileName();
    // A document saved as /work/m.imp gives /work; one without a file yet falls back to the
    // process's current directory.
    folder = syntaxPath.isEmpty() ? QDir::currentPath() : QFileInfo(syntaxPath).absolutePath();
    QString error;
    if (!DataDescription::fromSyntax(current->ui->te_SyntaxEditor->toPlainText(), folder, description, error)) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"), error, QMessageBox::Ok, this);
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowFlags(box.windowFlags() | Qt::Sheet);
        Dialogs::exec(box);
        return false;
    }
    return true;
}

// Needs two things from the syntax: the data description from documentData() and the saved
// imputations, parsed from the same text with the same folder. Only when both are there and the
// imputations could be read does a window open.
void MainWindow::on_imputationView()
{
    DataDescription description;
    QString folder;
    if (!documentData(description, folder))
        return;
    SavedImputations saved;
    QString error;
    // Held by a shared pointer because the view outlives this slot, which returns as soon as the
    // window is shown.
    auto data = std::make_shared<ImputationData>();
    if (!SavedImputations::fromSyntax(currentDocument()->ui->te_SyntaxEditor->toPlainText(), folder, saved))
        error = QStringLiteral("The syntax saves no imputations (SAVE: stacked = imps.dat;).");
    else
        ImputationData::read(description, saved, *data, error);
    // Both failures, no saved imputations in the syntax and a failed read, arrive here as text. An
    // empty error is what counts as success.
    if (!error.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"), error, QMessageBox::Ok, this);
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowFlags(box.windowFlags() | Qt::Sheet);
        Dialogs::exec(box);
        return;
    }
    auto* view = new VImputationView(data, description, this);
    // The main window is the parent, but without this attribute a closed view would stay in memory
    // until the main window is destroyed.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
}

void MainWindow::on_dataView()
{
    DataDescription description;
    QString folder;
    if (!documentData(description, folder))
        return;
    // A window of its own, beside the document, closed and deleted like any other.
    auto* view = new VDataView(description, this, currentDocument()->ui->te_SyntaxEditor->toPlainText(), folder);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
}

namespace {

// Accepts null and answers false for it, so a true result also tells the caller that the pointer
// can be used.
bool isEngineDocument(const Workspace* document)
{
    return document
           && document->ui->te_SyntaxEditor->getSyntaxType() == SyntaxHighlighter::EngineSyntax;
}

// The data file named in the syntax: its name alone beside the syntax file, a relative
// path below it, otherwise the absolute path.
QString reference(const QString& dataPath, const QString& syntaxPath)
{
    if (syntaxPath.trimmed().isEmpty())
        return QDir::cleanPath(QFileInfo(dataPath).absoluteFilePath());
    // For /p/m.imp, data in /p/m.dat gives m.dat and /p/d/x.dat gives d/x.dat. Data in /q/x.dat
    // would give ../q/x.dat, so the absolute path is returned instead.
    const QString relative = QFileInfo(syntaxPath).absoluteDir().relativeFilePath(dataPath);
    if (relative.startsWith(QLatin1String("..")))
        return QDir::cleanPath(QFileInfo(dataPath).absoluteFilePath());
    return relative;
}

} // namespace

// Runs in stages: choose a file, open it, settle the options in the dialog, then insert the
// commands. Cancelling or failing at any of the first three returns before a document is created
// or edited.
void MainWindow::on_importData()
{
    Workspace* current = currentDocument();
    // False both without a document and with one in another syntax. In either case the commands go
    // into a new document, and the current file's folder plays no part in the paths below.
    const bool usable = isEngineDocument(current);
    const QString syntaxPath = usable ? current->_fileHandler.getFileName() : QString();
    QString folder = syntaxPath.isEmpty() ? Controllers::SettingsController.lastOpenFolder()
                                          : QFileInfo(syntaxPath).absolutePath();
    const QString path = Dialogs::getOpenFileName(
        this, QStringLiteral("Import Data"), folder,
        QStringLiteral("Data files (*.csv *.tsv *.txt *.dat *.sav *.zsav *.por *.dta *.sas7bdat *.xpt);;"
                       "All files (*)"));
    if (path.isEmpty())
        return;
    auto fail = [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Error!"), text, QMessageBox::Ok, this);
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowFlags(box.windowFlags() | Qt::Sheet);
        Dialogs::exec(box);
    };
    CImportData controller;
    QString error;
    if (!controller.open(path, error)) {
        fail(error);
        return;
    }
    // The data file goes beside the syntax file, or beside the file read while there is none.
    const QFileInfo source(path);
    const QDir dir = syntaxPath.isEmpty() ? source.absoluteDir() : QFileInfo(syntaxPath).absoluteDir();
    // Only the last suffix is replaced: survey.2020.csv proposes survey.2020.dat.
    QString dataPath = dir.filePath(source.completeBaseName() + QStringLiteral(".dat"));
    // Importing survey.dat from the target folder would propose the source itself as the output,
    // so the proposal becomes survey-imported.dat.
    if (QFileInfo(dataPath).absoluteFilePath() == source.absoluteFilePath())
        dataPath = dir.filePath(source.completeBaseName() + QStringLiteral("-imported.dat"));

    VImportData dialog(controller, dataPath, usable, this);
    if (Dialogs::exec(dialog) != QDialog::Accepted)
        return;

    Workspace* target = current;
    if (!usable || dialog.intoNewDocument()) {
        QMdiSubWindow* sub = nullptr;
        target = newDocument(&sub);
        target->on_new();
        on_subWindowActivated(sub);
    }
    // The path is taken back from the dialog, not from the proposal above, so the commands and the
    // message name the file the dialog settled on.
    const QString written = dialog.dataPath();
    // The reference is built from the target's own file name, not from syntaxPath, since the
    // target may be a new document. While that name is empty, the commands carry the absolute data
    // path.
    CImportData::insertCommands(target->ui->te_SyntaxEditor->document(),
                                controller.commands(reference(written, target->_fileHandler.getFileName())),
                                Controllers::SettingsController._syntaxCasesensitive);
    target->setFocus(Qt::OtherFocusReason);
    // Counts only the variables kept for import: 10 read with 3 left out reports 7.
    int variables = 0;
    for (const ImportVariable& v : controller.variables()->variables())
        variables += v.include ? 1 : 0;
    // The two texts go through one arg() call, which fills %3 and %4 in a single pass; chained
    // calls would also replace a "%4" occurring inside the path.
    statusBar()->showMessage(QStringLiteral("Imported %1 rows and %2 variables into %3 (codebook %4).")
                                 .arg(controller.table().rows)
                                 .arg(variables)
                                 .arg(QDir::toNativeSeparators(written),
                                      QFileInfo(CImportData::codebookPath(written)).fileName()),
                             10000);
}

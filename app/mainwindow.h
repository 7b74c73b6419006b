#pragma once

#include <QMainWindow>
#include <QPointer>

namespace Ui {
class MainWindow;
}
namespace QtAutoUpdater {
class Updater;
}

struct DataDescription;
class QMdiSubWindow;
class QMenu;
class RecentFiles;
class RunStatus;
class StartPage;
class VHelp;
class QDialog;
class EncodingStatus;
class VSettings;
class Workspace;

// The studio's one top-level window: the tabbed document area, the menus and toolbar,
// which forward to the current document, and the application-wide dialogs.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    bool isWorkspace(QWidget* widget);
    void setupExamples();
    bool checkUpdates(bool init);
    Workspace* currentDocument() const;
    static QString examplesFolder();
    // Where examples from a tree the user cannot write are copied to ("Zarvo Examples" in
    // the home folder), and the folder an example opens from: the installed one when it
    // can be written, else that copy, made on first use.
    static QString examplesCopyFolder();
    QString writableExample(const QString& name);

    // The one way the studio quits (Quit, the window's close, Install Examples, an
    // accepted update, the desktop's log-out): every modified document is asked about
    // once; false when the user cancelled and the studio goes on.
    bool quitApplication();
    // Closes the documents in creation order; stops at the first that refuses.
    bool closeAllDocuments();
    // Start-up: offers the drafts left by a studio that did not end cleanly.
    void recoverDrafts();
    // Start-up: reopens the documents open at the last clean quit.
    void reopenLastDocuments();
    // Asks each document about changes another program made to its file.
    void checkDiskChanges();

    // The start page shows while no document is open; File › Recent Files.
    void updateStartPage();
    void openExampleNamed(const QString& name);
    RecentFiles* recentFiles() const { return _recentFiles; }
    StartPage* startPage() const { return _startPage; }
    QMenu* recentFilesMenu() const { return _recentMenu; }
    RunStatus* runStatus() const { return _runStatus; }
    EncodingStatus* encodingStatus() const { return _encodingStatus; }

    // File › Import Data... (and the start page): a data file read, checked with the user,
    // written as the engine's data file with its codebook, and described by commands put
    // into the current or a new document as one undoable edit.
    void on_importData();
    QAction* importDataAction() const { return _importAction; }
    // View › Data View...: the current document's DATA file, summarised in its own window.
    void on_dataView();
    QAction* dataViewAction() const { return _dataViewAction; }
    // View › Imputations...: observed against imputed values of the document's saved imputations.
    void on_imputationView();
    QAction* imputationViewAction() const { return _imputationViewAction; }

    // The syntax reference shipped with the studio, at a section (Help › Syntax Reference,
    // F1 at the command under the cursor, Help when the online help cannot be reached).
    void showSyntaxReference(const QString& topic = QString());
    VHelp* syntaxReference() const;

    Ui::MainWindow* ui = nullptr;
    VSettings* _preferences = nullptr;
    QtAutoUpdater::Updater* _updater = nullptr;

public slots:
    void on_open();
    void on_open(const QString& path);
    void on_subWindowActivated(QMdiSubWindow* sub = nullptr);
    void updateButtons(Workspace* document);
    void disablePlotButtons(Workspace* document);
    void checkOutput(Workspace* document);
    void on_saveAll();
    void on_settings();
    void on_about();
    void on_changelog();
    void on_changelogBase();
    void on_help();
    void openExample();
    void on_updateInit(bool hasUpdates, bool hasError);
    void on_update(bool hasUpdates, bool hasError);

    void on_actionNew_triggered();
    void on_actionOpen_triggered();
    void on_actionSave_All_triggered();
    void on_actionAbout_triggered();
    void on_actionChangelog_triggered();
    void on_actionBase_Changelog_triggered();
    void on_actionHelp_triggered();
    void on_actionSettings_triggered();
    void on_actionCheckUpdate_triggered();
    void on_actionClose_All_triggered();
    void on_actionStart_triggered();
    void on_actionStop_triggered();
    void on_actionPrevious_triggered();
    void on_actionNext_triggered();
    void on_actionGo_to_triggered();
    void on_actionIterations_triggered();
    void on_actionSave_triggered();
    void on_actionSave_As_triggered();
    void on_actionClose_triggered();
    void on_actionUndo_triggered();
    void on_actionRedo_triggered();
    void on_actionCut_triggered();
    void on_actionCopy_triggered();
    void on_actionPaste_triggered();
    void on_actionSelect_All_triggered();
    void on_actionSelect_Line_triggered();
    void on_actionFind_and_Replace_triggered(bool checked);
    void on_actionIndent_triggered();
    void on_actionUnindent_triggered();
    void on_actionToggle_Comment_triggered();
    void on_actionDuplicate_triggered();
    void on_actionPlot_Popout_triggered();
    void on_actionPlot_Settings_triggered();
    void on_actionSave_Current_Plot_triggered();
    void on_actionSave_All_Plots_triggered();
    void on_actionZoom_In_triggered();
    void on_actionZoom_Out_triggered();
    void on_actionOutput_triggered(bool checked);
    void on_actionPlot_triggered(bool checked);
    void on_actionAuto_Plot_triggered(bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Workspace* newDocument(QMdiSubWindow** sub);
    void synchronise(Workspace* document);
    void runModal(QDialog& dialog);
    void stepPlots(void (Workspace::*step)());

    QPointer<Workspace> _currentDocument;
    bool _closing = false;
    void reportOpenFailure(const QString& path, const QString& reason);
    // The status bar shows the current document's own message; a message of another
    // document, or of one that has run since, does not stay.
    void showDocumentStatus(Workspace* document);
    QString _shownDocumentMessage;
    // Before quitting: one question naming every running document and how long it has run;
    // false when the user keeps them running.
    bool confirmStopRuns();
    void setupStartPage();
    void fillRecentFilesMenu();
    void setupHelp();
    void syntaxReferenceHere();
    void onlineHelpUnreachable(const QString& address);

    RecentFiles* _recentFiles = nullptr;
    StartPage* _startPage = nullptr;
    QMenu* _recentMenu = nullptr;
    RunStatus* _runStatus = nullptr;
    EncodingStatus* _encodingStatus = nullptr;
    QPointer<VHelp> _help;
    QAction* _importAction = nullptr;
    QAction* _dataViewAction = nullptr;
    QAction* _imputationViewAction = nullptr;
    bool documentData(DataDescription& description, QString& folder);
    void setupImport();
};

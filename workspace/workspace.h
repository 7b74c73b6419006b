#pragma once

#include "drafts.h"
#include "fileHandling.h"
#include "processhandling.h"

#include <QMainWindow>
#include <QProcess>

namespace Ui {
class Workspace;
}

class EngineRun;
class ErrorLinks;
class OutputHighlighter;
class OutputPane;
class PlotPane;
class PlotSettings;
class QTimer;
class WaitingSpinnerWidget;

// One document window: a syntax editor, the output pane and the plot pane of one file.
class Workspace : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Workspace)

public:
    explicit Workspace(QWidget* parent = nullptr);
    ~Workspace() override;

    static int _InstanceCount;
    static int _UntitledCount;

    int _untitledNumber = 0;
    Ui::Workspace* ui = nullptr;
    QString _importDataFile;
    QString _importVariables;
    QString _iterationHistory;
    QString _commandLineTool;
    OutputHighlighter* _outputHighlighter = nullptr;
    // What the output pane shows of a run, in slices and within its limits.
    OutputPane* _outputPane = nullptr;
    ProcessHandling _processHandler;
    FileHandling _fileHandler;
    bool _showFileNameOnly = true;
    bool _modified = false;
    bool _stoppedByUser = false;
    bool _verticalLayout = false;
    bool _askExampleSave = true;
    // The current run: its trace folder, plot generation and plots. Replaced by every run.
    EngineRun* _run = nullptr;
    // The plot pane (the form's dockGraph), showing the current run.
    PlotPane* _plotPane = nullptr;
    int _chains = 1;
    bool _plotRequested = false;
    bool _plotsAvailable = false;
    PlotSettings* _plotSettings = nullptr;
    WaitingSpinnerWidget* _runSpinner = nullptr;
    // The output pane's error lines as links to the syntax.
    ErrorLinks* _errorLinks = nullptr;
    // The document as a plot window names it: its file's name, or its untitled name.
    QString documentName() const;

    void on_new(const QString& dataFile, const QString& variables, const QString& missing);
    bool maybeSave(bool allowDiscard);
    void modified(bool m);
    void loadContent(const QString& text);
    void setSyntaxCommandValue(QString& text, const QString& command, const QString& value);
    void on_zoom_in();
    void on_zoom_out();
    bool isCommandLineToolDefault() const;
    // The plot-request pass over the editor's text; false when the text cannot run as it
    // is (a PLOT command the studio cannot follow), after telling the user why.
    bool parseSyntax();
    // Empties the output pane for a run; its first line is `opening` (the engine's line).
    void clearBeforeRun(const QString& opening = QStringLiteral("\n"));
    bool saveOutputDefault();
    // Saves the run's whole stream as its output file (the pane may show only its end).
    bool saveStreamAsOutput();
    QString outputFileName() const;
    void on_auto_plot(bool checked);
    void plotTraceplots();
    // The plot pane's operations, as the main window reaches them. Plain functions: the
    // pane's buttons are connected to the pane itself, not to these.
    void on_tb_save_plot_clicked();
    void on_tb_saveAll_plot_clicked();
    void on_tb_left_clicked();
    void on_tb_right_clicked();
    void on_tb_popout_clicked();
    void on_tb_settings_plot_clicked();
    // Asks about a change made to the file on disk by another program (an unmodified
    // document reloads without asking); returns false when the document was reloaded.
    bool checkDiskChange();
    // Takes over a recovered draft (already this studio's own): its text and encoding,
    // marked modified. Bound to its file, or, when that would replace another version of
    // the file (a newer save, another draft), a document of its own that saves under a
    // name the user chooses.
    void recoverDraft(const Drafts::Draft& draft, bool bindToFile);
    void writeDraft();
    QString _draftPath;
    // The file a recovered draft came from, for a document not bound to it; and its title.
    QString _draftOf;
    QString _draftTitle;
    // The state of that file the draft was made from, written with the document's drafts,
    // so that a second crash still keeps the draft apart from a file saved since.
    QString _draftBase;
    // The next save writes UTF-8 (without a byte order mark) whatever the file was in.
    void convertToUtf8();

    // Whether the engine of this document runs, and for how long it has ("1:05", "12.3 s").
    bool isRunning() const;
    QString runningFor() const;
    // Closing while the engine runs asks first; a quit that has asked about every running
    // document already sets this, so that the document does not ask again.
    bool _stopConfirmed = false;
    // The message the status bar shows while this document is current; a run clears it.
    QString _statusMessage;

signals:
    void did_open();
    void did_read();
    void did_save();
    void graphs_done(Workspace*);
    // The pane shows a trace plot while the others are still drawn: the plot controls changed.
    void plots_shown(Workspace*);
    void disable_plot(Workspace*);
    void process_finished(Workspace*);
    // The engine reported how far its run has come (the run's _progress).
    void did_progress(Workspace*);
    void output_receieved(Workspace*);
    // The encoding the document is saved in has changed (opened, reloaded, converted).
    void did_changeEncoding(Workspace*);
    // The document's status-bar message (_statusMessage) changed.
    void status_changed(Workspace*);

public slots:
    void on_new();
    bool on_open(const QString& path);
    bool on_save(bool saveAs);
    bool on_save();
    bool on_close();
    void on_selectAll();
    void on_cut();
    void on_copy();
    void on_paste();
    void on_undo();
    void on_redo();
    void on_clear();
    void graphs_finished();
    void on_selectLine();
    void on_indent();
    void on_unindent();
    void on_comment();
    void on_duplicate();
    void on_stop();
    void on_run();
    void on_output(bool checked);
    void on_plot(bool checked);
    void on_find(bool checked);
    void on_actionGo_to_triggered();
    void documentWasModified();
    void processStarted();
    void processSendOut(const QString& text);
    void processSendErr(const QString& text);
    void processFinished(int exitCode);
    void processErrorOccured(QProcess::ProcessError error);
    void setOutLogFont();
    void update_orientation();
    void on_actionNew_triggered();
    void on_actionOpen_triggered();
    void on_actionSave_triggered();
    void on_actionSaveAs_triggered();
    void on_actionClose_triggered();
    void on_actionSelect_All_triggered();
    void on_actionCut_triggered();
    void on_actionCopy_triggered();
    void on_actionPaste_triggered();
    void on_actionUndo_triggered();
    void on_actionRedo_triggered();
    void on_actionClear_triggered();
    void on_actionFind_Replace_triggered(bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyOrientation(bool vertical, bool fromConstruction);
    void restoreSplitters(bool vertical);
    void storeSplitters();
    bool processLives() const;
    void replaceRun();
    void showOutputPane();
    QString endingLine(int exitCode, bool crashed) const;
    void showCrashBox();
    void setEditorText(const QString& text);
    // What is left of processFinished once the pane shows the run's results.
    void finishShown(bool succeeded);
    // An output file's text for the pane: its newest lines when it is too long to show whole.
    QString readOutputFile(const QString& path, bool& read) const;
    bool isMplus() const;
    // The live trace plot of the parameter on show, when plots are wanted.
    void startLivePlot(int parameter);

    QTimer* _draftTimer = nullptr;
    TextEncoding::Kind _shownEncoding = TextEncoding::Kind::Utf8;
    // Before a save: text that the file's encoding cannot hold is saved as UTF-8 if the
    // user agrees; false when the save must not happen.
    bool encodingHoldsText(const QString& text);
    bool _askingDiskChange = false;
    void removeDraft();
    bool reloadFromDisk();
    // After a run: links its error lines, marks the first and names it in the status bar.
    void showRunErrors();
    void showFirstHeading();
    void bringForward();

    // Runs (workspace_runs.cpp).
    void setStatusMessage(const QString& message);
    // Asks before a close stops the running engine; true when the close may go on.
    bool confirmStopOnClose();
    // A "#!" first line naming a program of its own: true when it may run (the user has
    // confirmed that program, now or before).
    bool confirmFirstLineProgram();
    // The edited-example question of a save: false when the save is cancelled; sets
    // `handled` when the text was saved into a copy of the example's folder.
    bool askAboutExample(bool& saveAs, bool& handled);
    bool saveInExampleCopy(const QString& text);
};

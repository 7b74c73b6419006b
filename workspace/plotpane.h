#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

struct LivePicture;
namespace Ui {
class PlotPane;
}

class EngineRun;
class GraphViewer;
class LivePlot;
class PlotSettings;
class QAction;
class QComboBox;
class QGraphicsScene;
class SvgRender;
class WaitingSpinnerWidget;
class WSummaryTable;
enum class PlotKind;

// A document's plot pane: the plots of the run it is given (trace plots and the other
// kinds, drawn when first shown), stepped through, gone to, saved and popped out; the live
// trace plot while that run goes; and the run's posterior summary, whose rows lead to
// their plots. The document owns the run and says when it starts, succeeds or fails; the
// pane keeps everything else about showing it.
class PlotPane final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlotPane)

public:
    explicit PlotPane(QWidget* parent = nullptr);
    ~PlotPane() override;

    // The document's actions with the roles of the pane's buttons (their states follow the
    // buttons'), and the one that shows and hides the pane.
    struct Actions
    {
        QAction* previous = nullptr;
        QAction* next = nullptr;
        QAction* goTo = nullptr;
        QAction* saveCurrent = nullptr;
        QAction* saveAll = nullptr;
        QAction* popout = nullptr;
        QAction* show = nullptr;
    };
    void setActions(const Actions& actions);
    // The document's plot settings sheet: sizes, iterations and chains of the plots.
    void setPlotSettings(PlotSettings* settings) { _plotSettings = settings; }
    // The document as saved names and plot windows name it: its file (empty when untitled)
    // and its name.
    void setDocument(const QString& file, const QString& name);

    // The run to show, in place of the one before: everything of that one goes (its live
    // plot, its plots, its summary), and the controls wait for this run's plots.
    void showRun(EngineRun* run);
    EngineRun* run() const { return _run; }
    // The run has started at `started`: the plot windows of earlier runs say they are.
    void runStarted(const QDateTime& started);
    // The run has ended successfully with this output: its summary, and its plots may be
    // drawn (when it left a trace folder).
    void runSucceeded(const QString& output, bool hasTraceFiles);
    // The run failed: nothing of it to plot; the pane hides.
    void runFailed();
    bool plotsAvailable() const { return _plotsAvailable; }

    // Draws the run's plots: trace plots first, the other kinds after them.
    void drawPlots();
    // The trace plot of that parameter, redrawn while the run goes; `burnIn` says how many
    // iterations to mark as burn-in once the output says so.
    void startLivePlot(int parameter, std::function<int()> burnIn);
    void stopLivePlot();

    // Shows the plot of the parameter with this number (as in the plot titles) in the kind
    // on show, drawing the plots first when they are not drawn yet.
    void showParameter(int number);
    // The parameter on show (0 for none, or for a plot that is not a parameter's).
    int shownParameter() const;
    // The parameter the user follows: the one on show, or the one shown before the pane
    // turned to a kind without one (0 for none).
    int followedParameter() const;
    // The number of the plot on show in its kind (the parameter's for the parameters' kinds).
    int shownPlot() const;

    std::unique_ptr<Ui::PlotPane> ui;
    PlotSettings* _plotSettings = nullptr;
    // The plots on show, always of the current run; shared with open save dialogs.
    std::shared_ptr<SvgRender> _svgRender;
    WaitingSpinnerWidget* _spinner = nullptr;
    // The run's posterior summary: empty and hidden until the run ends successfully. The
    // document places it beside the pane, where the user's splitter puts it.
    WSummaryTable* _summary = nullptr;
    // While a run with plots goes: its trace plot, redrawn this often (in ms).
    int _liveRedrawMs = 2000;
    QPointer<LivePlot> _live;
    // The kind selector (Trace, Density, Autocorrelation, Running mean, and Conditional
    // effects for a run that has them).
    QComboBox* _plotKindBox = nullptr;
    PlotKind _plotKind{};
    // When the current run started (invalid before the first run), and the plot windows
    // opened on this pane's runs: each says which run it shows.
    QDateTime _runStarted;
    QList<QPointer<GraphViewer>> _plotWindows;

signals:
    // New plots are on show, or the pane stepped to another: the plot controls changed.
    void graphs_done();
    // The pane shows a plot while the others are still drawn: the plot controls changed.
    void plots_shown();
    // The plot controls are off (a generation starts, a run is replaced or failed).
    void disable_plot();
    // The pane needs the run's plots drawn (the document notes that plots were asked for).
    void do_plotTraceplots();

public slots:
    void graphs_finished();
    void on_tb_save_plot_clicked();
    void on_tb_saveAll_plot_clicked();
    void on_tb_left_clicked();
    void on_tb_right_clicked();
    void on_tb_popout_clicked();
    void on_tb_settings_plot_clicked();

public:
    // Asks for a plot to go to (the document's Go to action). Not a slot: the pane has no
    // action of that name to connect it to.
    void on_actionGo_to_triggered();

private:
    void setPlotGroupEnabled(bool enabled);
    // The pane's plot buttons and their actions: stepping, Go to, saving the plot on show,
    // and what takes the whole set (pop-out, Save All).
    void setPlotControls(bool left, bool right, bool goTo, bool current, bool whole);
    void showPlotPosition();
    void plotsDrawn(EngineRun* run);
    void plotsFailed(EngineRun* run, const QString& message);
    void stopPlotSpinner();
    void startPlotSpinner();
    void showPane();
    void fitPlot();
    void showStep(QGraphicsScene* scene);
    void disableArrows();
    void fillSummary(const QString& output);
    // A parameter chosen in the summary before its plot was drawn.
    int _pendingParameter = 0;
    // While the plots of the kind on show are drawn: the parameter the pane shows or waits for.
    int _waitingPlot = 0;
    void showWhileDrawing(int number);
    void earlyPlotDrawn(EngineRun* run, PlotKind kind, int k);
    // A generation of that kind has ended: the plots it drew one by one are not stepped
    // through any more.
    void forgetEarlyPlots(PlotKind kind);
    // The pane shows the plots of a generation of the kind on show still drawing (or just ended).
    bool showingEarlyPlots() const;
    // "Plot : k of n · m drawn", while the plots of the kind on show are drawn.
    QString drawingLabel() const;
    // The set of the kind on show is complete: the parameter shown, or waited for, while it
    // was drawn is the one to show from it.
    void keepWaitingParameter();

    // The plot kinds: the selector, and the plots of the chosen kind, drawn when first shown.
    void setUpPlotKinds();
    void presentPlots(const std::shared_ptr<SvgRender>& plots);
    void showPlotKind();
    // Shows the chosen kind's plots first when they are not on show: true when it did.
    bool showKindFirst(int number);
    void saveAllOfKind();
    void kindDrawn(EngineRun* run, PlotKind kind);
    QString plotLabel() const;
    QString plotProblem() const;
    // The selector lists these kinds (the parameters' kinds when empty).
    void offerKinds(const QList<PlotKind>& kinds);
    void turnToKind(PlotKind kind);
    // A parameter chosen in the summary: shown in the kind on show, or in trace plots when
    // that kind's plots are not the parameters'.
    void showChosenParameter(int number);
    // The kind the user chose last: chosen again when a later run has it.
    PlotKind _chosenKind{};
    bool _offeringKinds = false;
    // The parameter shown before the user turned to a kind without one.
    int _parameterBeforeOther = 0;

    // The live trace plot.
    void showLivePlot(const QString& svgPath, int parameter);
    void presentLivePicture(const LivePicture& picture, int parameter);
    QPointer<QGraphicsScene> _liveScene;

    EngineRun* _run = nullptr;
    Actions _actions;
    bool _plotsAvailable = false;
    QString _documentFile;
    QString _documentName;
};

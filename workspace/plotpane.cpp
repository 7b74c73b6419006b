#include "plotpane.h"

#include "ui_plotpane.h"

#include "dgoto.h"
#include "dialogs.h"
#include "enginerun.h"
#include "graphingengine.h"
#include "graphviewer.h"
#include "kindplots.h"
#include "liveplot.h"
#include "plotexport.h"
#include "plotsettings.h"
#include "runsummary.h"
#include "summarytable.h"
#include "svgrender.h"
#include "svgthin.h"
#include "waitingspinnerwidget.h"

#include <QAction>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QPromise>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

PlotPane::PlotPane(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::PlotPane>())
{
    ui->setupUi(this);
    // Until the document gives its own, the pane's controls have actions of their own to
    // keep in step, so that a pane on its own works the same.
    for (QAction** action : {&_actions.previous, &_actions.next, &_actions.goTo, &_actions.saveCurrent,
                             &_actions.saveAll, &_actions.popout, &_actions.show})
        *action = new QAction(this);
    _actions.show->setCheckable(true);
    connect(_actions.show, &QAction::toggled, this, &QWidget::setVisible);
    // The plot keeps its proportions and fills the view whatever the pane's size.
    PlotView::keepFitted(ui->graphicsView);
    setUpPlotKinds();
    _summary = new WSummaryTable(this);
    _summary->hide();
    connect(_summary, &WSummaryTable::do_showParameter, this, &PlotPane::showChosenParameter);
    setPlotGroupEnabled(false);
}

PlotPane::~PlotPane() = default;

void PlotPane::setActions(const Actions& actions)
{
    _actions = actions;
}

void PlotPane::setDocument(const QString& file, const QString& name)
{
    _documentFile = file;
    _documentName = name;
}

void PlotPane::fitPlot()
{
    PlotView::fit(ui->graphicsView);
}

void PlotPane::showPane()
{
    if (!_actions.show->isChecked())
        _actions.show->setChecked(true);
}

void PlotPane::startPlotSpinner()
{
    _spinner = new WaitingSpinnerWidget(ui->graphicsView, true, true);
    _spinner->setPlotStyle();
    _spinner->start();
}

// Everything of the earlier run goes: the pane lets go of its plots (a save dialog still
// holding them keeps their files until it is done), and the plot controls wait for this
// run's plots.
void PlotPane::showRun(EngineRun* run)
{
    stopLivePlot();
    if (_run)
        _run->disconnect(this);
    _run = run;
    connect(_run, &EngineRun::did_drawPlots, this, &PlotPane::plotsDrawn);
    connect(_run, &EngineRun::did_failPlots, this, &PlotPane::plotsFailed);
    connect(_run, &EngineRun::did_drawKind, this, &PlotPane::kindDrawn);
    connect(_run, &EngineRun::did_drawEarly, this, &PlotPane::earlyPlotDrawn);

    stopPlotSpinner();
    ui->graphicsView->setScene(nullptr);
    _svgRender.reset();
    _pendingParameter = 0;
    _waitingPlot = 0;
    _summary->clear();
    _summary->hide();
    _plotsAvailable = false;
    _parameterBeforeOther = 0;
    // What else the run has plots of is known when it has ended.
    offerKinds({});
    setPlotGroupEnabled(false);
    ui->lblGraphTitle->setText(QStringLiteral("Plot"));
    emit disable_plot();
}

void PlotPane::runStarted(const QDateTime& started)
{
    // The plot windows keep their run's plots: they say now that those are an earlier run's.
    _runStarted = started;
    for (const QPointer<GraphViewer>& window : std::as_const(_plotWindows))
        if (window)
            window->markEarlierRun(_runStarted);
}

void PlotPane::runSucceeded(const QString& output, bool hasTraceFiles)
{
    // Before the plots are available: a kind chosen again draws nothing yet.
    if (hasTraceFiles)
        offerKinds(_run->offeredKinds());
    if (hasTraceFiles) {
        fillSummary(output);
        _run->_burnIn = RunSummary::burnIn(output);
    }
    // Without a trace folder there is nothing of the run to draw.
    if (hasTraceFiles && _run->folderValid()) {
        _plotsAvailable = true;
        ui->tb_saveAll_plot->setEnabled(true);
    }
}

void PlotPane::runFailed()
{
    _plotsAvailable = false;
    setPlotGroupEnabled(false);
    hide();
    _actions.show->setChecked(false);
    emit disable_plot();
}

// --- plots ----------------------------------------------------------------------------------

void PlotPane::setPlotGroupEnabled(bool enabled)
{
    setPlotControls(enabled, enabled, enabled, enabled, enabled);
}

void PlotPane::setPlotControls(bool left, bool right, bool goTo, bool current, bool whole)
{
    ui->tb_left->setEnabled(left);
    _actions.previous->setEnabled(left);
    ui->tb_right->setEnabled(right);
    _actions.next->setEnabled(right);
    _actions.goTo->setEnabled(goTo);
    ui->tb_save_plot->setEnabled(current);
    _actions.saveCurrent->setEnabled(current);
    ui->tb_popout->setEnabled(whole);
    _actions.popout->setEnabled(whole);
    ui->tb_saveAll_plot->setEnabled(whole);
    _actions.saveAll->setEnabled(whole);
}

void PlotPane::showPlotPosition()
{
    const QString problem = plotProblem();
    QString text = plotLabel() + QStringLiteral(" : %1 of %2").arg(_svgRender->_index + 1).arg(_svgRender->_files.size());
    if (showingEarlyPlots() && _run->drawingEarly(_plotKind))
        text = drawingLabel();
    if (!problem.isEmpty())
        text += QLatin1Char('\n') + problem;
    ui->lblGraphTitle->setText(text);
    _summary->markParameter(shownParameter());
}

void PlotPane::stopPlotSpinner()
{
    if (_spinner) {
        _spinner->stop();
        delete _spinner;
        _spinner = nullptr;
    }
}

void PlotPane::drawPlots()
{
    // Plots come from a finished, successful run; a run still going draws them when it ends.
    if (!_run || !_run->folderValid() || !_plotsAvailable)
        return;
    setPlotGroupEnabled(false);
    emit disable_plot();
    stopPlotSpinner();
    startPlotSpinner();
    _run->_showWhenDrawn = true;
    _run->clearKinds();
    // A Save All waiting for a generation still gets its plots from this one.
    _run->startGeneration(_plotSettings, _run->_chains);
    // The parameter asked for is drawn first, and shown as soon as it is.
    _waitingPlot = _pendingParameter > 0                      ? _pendingParameter
                   : PlotKinds::perParameter(_plotKind) ? std::max(1, shownParameter())
                                                        : std::max(1, _parameterBeforeOther);
    _pendingParameter = 0;
    if (_run->drawingTrace() && _plotKind == PlotKind::Trace)
        showWhileDrawing(_waitingPlot);
    // The other kinds draw it first too.
    _run->want(_waitingPlot);
    _run->drawKindsSoon(_plotSettings);
}

// Every kind of plot is drawn for all parameters at a time, which for a large model takes
// seconds: the pane shows the one wanted as soon as it is there, draws a wanted one before
// the rest, and lets the user step, go to and save single plots meanwhile. The pop-out and
// Save All wait for the whole set.
void PlotPane::showWhileDrawing(int number)
{
    const std::shared_ptr<SvgRender> early = _run->earlyPlots(_plotKind);
    if (!_run->drawingEarly(_plotKind) || number < 1 || number > early->count())
        return;
    _waitingPlot = number;
    const bool drawn = _run->earlyDrawn(_plotKind, number);
    if (!drawn) {
        _run->drawFirst(_plotKind, number);
        if (!_spinner)
            startPlotSpinner();
    }
    // Until the first wanted plot is there, there is nothing to step through or save.
    if (!drawn && _svgRender != early) {
        setPlotGroupEnabled(false);
        ui->lblGraphTitle->setText(drawingLabel());
        emit plots_shown();
        return;
    }
    _svgRender = early;
    if (drawn) {
        stopPlotSpinner();
        ui->graphicsView->setScene(early->index(number - 1));
        fitPlot();
        showPane();
    }
    setPlotControls(number > 1, number < early->count(), true, drawn, false);
    showPlotPosition();
    emit plots_shown();
}

bool PlotPane::showingEarlyPlots() const
{
    return _svgRender && _svgRender == _run->earlyPlots(_plotKind);
}

QString PlotPane::drawingLabel() const
{
    return plotLabel()
           + QStringLiteral(" : %1 of %2 \u00b7 %3 drawn")
                 .arg(_waitingPlot)
                 .arg(_run->earlyPlots(_plotKind)->count())
                 .arg(_run->drawnCount(_plotKind));
}

void PlotPane::keepWaitingParameter()
{
    if (_waitingPlot > 0 && _pendingParameter == 0 && (showingEarlyPlots() || _spinner))
        _pendingParameter = _waitingPlot;
}

void PlotPane::forgetEarlyPlots(PlotKind kind)
{
    if (kind != _plotKind)
        return;
    _waitingPlot = 0;
    if (!showingEarlyPlots())
        return;
    _svgRender.reset();
    ui->graphicsView->setScene(nullptr);
    setPlotGroupEnabled(false);
}

void PlotPane::earlyPlotDrawn(EngineRun* run, PlotKind kind, int k)
{
    if (run != _run || kind != _plotKind || !run->drawingEarly(kind))
        return;
    // Trace plots drawn only for a Save All are not shown; another kind shows what the pane
    // waits for.
    const bool shown = kind == PlotKind::Trace ? run->_showWhenDrawn : _spinner || showingEarlyPlots();
    if (!shown)
        return;
    if (k == _waitingPlot)
        showWhileDrawing(k);
    else if (showingEarlyPlots())
        showPlotPosition();
    else
        ui->lblGraphTitle->setText(drawingLabel());
}

void PlotPane::plotsDrawn(EngineRun* run)
{
    if (run != _run)
        return;
    auto plots = std::make_shared<SvgRender>(nullptr, run->folderPath(), false);
    plots->keepAlive(run->folder());
    run->_plots = plots;
    const QStringList failures = run->generator() ? run->generator()->failures() : QStringList();
    run->_plotProblem = failures.isEmpty() ? QString()
                                           : QStringLiteral("gnuplot could not draw ") + failures.join(QLatin1Char('\n'));
    const bool save = run->_saveAllWhenDrawn;
    run->_saveAllWhenDrawn = false;
    if (run->_showWhenDrawn || !failures.isEmpty()) {
        run->_showWhenDrawn = false;
        graphs_finished();
    }
    forgetEarlyPlots(PlotKind::Trace);
    // The save dialog runs the event loop, in which a new run may replace this one: it is
    // opened from the document's own turn of the loop, with nothing of the run on the stack.
    if (save)
        QTimer::singleShot(0, this, [this, run = QPointer<EngineRun>(run)] {
            if (run && run == _run)
                on_tb_saveAll_plot_clicked();
        });
}

// A generation that could not run (no gnuplot, no iteration file) must not leave the pane
// spinning: stop, say why, and open the pane that says it.
void PlotPane::plotsFailed(EngineRun* run, const QString& message)
{
    if (run != _run)
        return;
    run->_showWhenDrawn = false;
    run->_saveAllWhenDrawn = false;
    forgetEarlyPlots(PlotKind::Trace);
    stopPlotSpinner();
    ui->lblGraphTitle->setText(QStringLiteral("Plot : ") + message);
    if (_plotsAvailable)
        ui->tb_saveAll_plot->setEnabled(true);
    showPane();
    emit graphs_done();
}

void PlotPane::graphs_finished()
{
    if (!_run->folderValid()) {
        qDebug().noquote() << "Tempoary Directory couldn't be created!";
        return;
    }
    if (!_run->_plots) {
        _run->_plots = std::make_shared<SvgRender>(nullptr, _run->folderPath(), false);
        _run->_plots->keepAlive(_run->folder());
    }
    // Another kind chosen: the trace plots wait for it, the pane shows that kind.
    if (_plotKind != PlotKind::Trace) {
        showPlotKind();
        return;
    }
    keepWaitingParameter();
    stopPlotSpinner();
    presentPlots(_run->_plots);
}

void PlotPane::presentPlots(const std::shared_ptr<SvgRender>& plots)
{
    _svgRender = plots;
    ui->graphicsView->setScene(_svgRender->current());
    fitPlot();
    ui->graphicsView->setViewport(GraphViewer::newViewport());
    ui->graphicsView->viewport()->update();
    showPane();

    if (_svgRender->_files.isEmpty()) {
        // Nothing was drawn: say so, and offer nothing to step through or save.
        setPlotGroupEnabled(false);
        QString text = plotLabel() + QStringLiteral(" : nothing to plot");
        if (!plotProblem().isEmpty())
            text += QLatin1Char('\n') + plotProblem();
        ui->lblGraphTitle->setText(text);
        emit graphs_done();
        return;
    }
    setPlotControls(false, _svgRender->rightEnabled(), true, true, true);
    showPlotPosition();
    emit graphs_done();
    if (_pendingParameter > 0) {
        const int number = _pendingParameter;
        _pendingParameter = 0;
        showParameter(number);
    }
}

// Steps to another plot: the arrows are off while the view changes, then follow the
// new position.
void PlotPane::showStep(QGraphicsScene* scene)
{
    ui->graphicsView->setScene(scene);
    fitPlot();
    ui->tb_left->setEnabled(_svgRender->leftEnabled());
    _actions.previous->setEnabled(_svgRender->leftEnabled());
    ui->tb_right->setEnabled(_svgRender->rightEnabled());
    _actions.next->setEnabled(_svgRender->rightEnabled());
    showPlotPosition();
}

void PlotPane::disableArrows()
{
    ui->tb_left->setEnabled(false);
    ui->tb_right->setEnabled(false);
    _actions.previous->setEnabled(false);
    _actions.next->setEnabled(false);
}

void PlotPane::on_tb_left_clicked()
{
    if (showingEarlyPlots()) {
        showWhileDrawing(_waitingPlot - 1);
        return;
    }
    if (!_svgRender || _svgRender->_files.isEmpty())
        return;
    disableArrows();
    showStep(_svgRender->left());
    emit graphs_done();
}

void PlotPane::on_tb_right_clicked()
{
    if (showingEarlyPlots()) {
        showWhileDrawing(_waitingPlot + 1);
        return;
    }
    if (!_svgRender || _svgRender->_files.isEmpty())
        return;
    disableArrows();
    showStep(_svgRender->right());
    emit graphs_done();
}

void PlotPane::on_actionGo_to_triggered()
{
    if (!_svgRender || _svgRender->_files.isEmpty())
        return;
    // The set asked about: a run that ends while the dialog is open replaces the pane's.
    const std::shared_ptr<SvgRender> asked = _svgRender;
    const int n = int(asked->_files.size());
    const std::shared_ptr<SvgRender> early = _run->earlyPlots(_plotKind);
    const int current = asked == early ? _waitingPlot : asked->_index + 1;
    DGoTo dialog(this, QStringLiteral("Viewing %1 %2 of %3").arg(PlotKinds::plotNoun(_plotKind)).arg(current).arg(n),
                 DGoTo::entries(asked->folder(), asked->_files), current - 1);
    dialog.setWindowFlags(dialog.windowFlags() | Qt::Sheet);
    if (Dialogs::exec(dialog) != QDialog::Accepted)
        return;
    const int position = dialog.chosen();
    if (position < 0 || position >= n)
        return;
    // Plots that finished drawing while the dialog was open are the same plots; a new run
    // draws into a folder of its own.
    const bool samePlots = _svgRender && _svgRender->folder() == asked->folder();
    if (!samePlots)
        return;
    if (asked == _svgRender && asked != early) {
        disableArrows();
        showStep(_svgRender->index(position));
        return;
    }
    static const QRegularExpression name(QStringLiteral("^plot(\\d+)\\.svg$"));
    if (const QRegularExpressionMatch m = name.match(asked->_files.at(position)); m.hasMatch())
        showParameter(m.captured(1).toInt());
}

void PlotPane::fillSummary(const QString& output)
{
    QString labels;
    if (_run->folderValid()) {
        QFile file(QDir(_run->folderPath()).filePath(QStringLiteral("labels.dat")));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            labels = QString::fromUtf8(file.readAll());
    }
    RunSummary summary = RunSummary::read(output, labels);
    if (_run->folderValid()) {
        QFile file(QDir(_run->folderPath()).filePath(QStringLiteral("estimates.csv")));
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            summary.takeFullPrecision(QString::fromUtf8(file.readAll()));
    }
    _summary->setSummary(summary);
    _summary->setVisible(!summary.isEmpty());
}

void PlotPane::showParameter(int number)
{
    if (number < 1)
        return;
    // The other kinds, still drawn, draw it next, so that turning to them needs no wait.
    if (PlotKinds::perParameter(_plotKind))
        _run->want(number);
    if (_plotKind != PlotKind::Trace && showKindFirst(number))
        return;
    if (_plotKind == PlotKind::Trace && _run->drawingTrace()) {
        _run->_showWhenDrawn = true;
        showWhileDrawing(number);
        return;
    }
    // Plots drawn for a Save All but not shown yet: show them now.
    if (!_svgRender && _run->_plots)
        graphs_finished();
    const int at = _svgRender ? int(_svgRender->_files.indexOf(QStringLiteral("plot%1.svg").arg(number))) : -1;
    if (at < 0) {
        // Not drawn yet: draw this run's plots and show the parameter once they are there.
        if (_plotKind != PlotKind::Trace || _run->_plots || !_plotsAvailable)
            return;
        _pendingParameter = number;
        if (!_run->generating())
            emit do_plotTraceplots();
        else
            _run->_showWhenDrawn = true;
        return;
    }
    showPane();
    disableArrows();
    showStep(_svgRender->index(at));
    emit graphs_done();
}

void PlotPane::on_tb_save_plot_clicked()
{
    if (!_svgRender)
        return;
    PlotExport::saveCurrent(this, _svgRender, _plotSettings->plotWidth(), _plotSettings->plotHeight());
}

void PlotPane::on_tb_saveAll_plot_clicked()
{
    if (_plotKind != PlotKind::Trace) {
        saveAllOfKind();
        return;
    }
    // The plots of this run, drawn for the pane or for an earlier Save All.
    const std::shared_ptr<SvgRender> plots = _run->_plots;
    if (plots && !plots->_files.isEmpty()) {
        PlotExport::saveAll(this, plots, PlotExport::allPlotsName(_documentFile));
        return;
    }
    if (_run->generating()) {
        // The generation under way serves this save too.
        _run->_saveAllWhenDrawn = true;
        return;
    }
    if (!_plotsAvailable || !_run->folderValid() || plots) {
        ui->lblGraphTitle->setText(QStringLiteral("Plot : no plots to save"));
        return;
    }
    _run->_saveAllWhenDrawn = true;
    _run->startGeneration(_plotSettings, _run->_chains);
}

void PlotPane::on_tb_popout_clicked()
{
    // The window copies the whole set: it waits until every plot is drawn.
    if (!_svgRender || _svgRender->_files.isEmpty() || showingEarlyPlots())
        return;
    auto* viewer = new GraphViewer(this, _svgRender->folder(), _svgRender->_index);
    viewer->setPlotNoun(PlotKinds::plotNoun(_plotKind));
    viewer->_width = _plotSettings->plotWidth();
    viewer->_height = _plotSettings->plotHeight();
    viewer->setSource(_documentFile, _documentName, _runStarted);
    _plotWindows.removeAll(nullptr);
    _plotWindows.append(viewer);
    viewer->show();
}

void PlotPane::on_tb_settings_plot_clicked()
{
    _plotSettings->show();
    _plotSettings->raise();
}


// --- plot kinds ---------------------------------------------------------------------------

void PlotPane::setUpPlotKinds()
{
    _plotKindBox = new QComboBox(this);
    _plotKindBox->setObjectName(QStringLiteral("cb_plotKind"));
    _plotKindBox->setToolTip(QStringLiteral("Kind of plot"));
    // Wide enough for a kind a later run adds.
    _plotKindBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ui->gridLayout->addWidget(_plotKindBox, 1, 8);
    offerKinds({});
    connect(_plotKindBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || _offeringKinds)
            return;
        _chosenKind = PlotKind(_plotKindBox->itemData(index).toInt());
        turnToKind(_chosenKind);
    });
}

void PlotPane::turnToKind(PlotKind kind)
{
    if (kind == _plotKind)
        return;
    // The parameter shown stays shown in the new kind; a kind whose plots are not the
    // parameters' keeps it for the return to a kind that has it.
    int number = shownParameter();
    if (!PlotKinds::perParameter(_plotKind))
        number = _parameterBeforeOther;
    else if (!PlotKinds::perParameter(kind))
        _parameterBeforeOther = number > 0 ? number : _pendingParameter;
    _plotKind = kind;
    if (!PlotKinds::perParameter(kind))
        _pendingParameter = 0;
    else if (number > 0)
        _pendingParameter = number;
    showPlotKind();
}

void PlotPane::offerKinds(const QList<PlotKind>& offered)
{
    QList<PlotKind> kinds = offered;
    if (kinds.isEmpty())
        for (int k = 0; k < PlotKinds::kParameterKinds; ++k)
            kinds << PlotKind(k);
    QList<PlotKind> listed;
    for (int i = 0; i < _plotKindBox->count(); ++i)
        listed << PlotKind(_plotKindBox->itemData(i).toInt());
    // The kind the user chose is shown again by a run that has it.
    const PlotKind shown = kinds.contains(_chosenKind) ? _chosenKind : PlotKind::Trace;
    _offeringKinds = true;
    if (listed != kinds) {
        _plotKindBox->clear();
        for (PlotKind kind : kinds)
            _plotKindBox->addItem(PlotKinds::name(kind), int(kind));
    }
    _plotKindBox->setCurrentIndex(_plotKindBox->findData(int(shown)));
    _offeringKinds = false;
    turnToKind(shown);
}

void PlotPane::showChosenParameter(int number)
{
    // A summary row is a parameter: its plot is in a kind that has one per parameter.
    if (!PlotKinds::perParameter(_plotKind)) {
        _parameterBeforeOther = number;
        _plotKindBox->setCurrentIndex(_plotKindBox->findData(int(PlotKind::Trace)));
        return;
    }
    showParameter(number);
}

QString PlotPane::plotLabel() const
{
    return _plotKind == PlotKind::Trace ? QStringLiteral("Plot") : PlotKinds::name(_plotKind);
}

QString PlotPane::plotProblem() const
{
    return _plotKind == PlotKind::Trace ? _run->_plotProblem : _run->kindProblem(_plotKind);
}

int PlotPane::shownParameter() const
{
    return PlotKinds::perParameter(_plotKind) ? shownPlot() : 0;
}

int PlotPane::followedParameter() const
{
    return PlotKinds::perParameter(_plotKind) ? shownPlot() : _parameterBeforeOther;
}

int PlotPane::shownPlot() const
{
    if (!_svgRender || _svgRender->_files.isEmpty())
        return 0;
    if (showingEarlyPlots())
        return _waitingPlot;
    static const QRegularExpression name(QStringLiteral("^plot(\\d+)\\.svg$"));
    const QRegularExpressionMatch m = name.match(_svgRender->_files.value(_svgRender->_index));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

void PlotPane::showPlotKind()
{
    int number = _pendingParameter > 0 ? _pendingParameter : std::max(1, _waitingPlot);
    // Plots that are not the parameters' are counted on their own.
    if (!PlotKinds::perParameter(_plotKind) && number > _run->conditionalCount())
        number = 1;
    if (_plotKind == PlotKind::Trace) {
        if (_run->drawingTrace()) {
            _run->_showWhenDrawn = true;
            _pendingParameter = 0;
            showWhileDrawing(number);
        } else if (_run->_plots) {
            stopPlotSpinner();
            presentPlots(_run->_plots);
        } else if (_plotsAvailable && !_run->generating()) {
            emit do_plotTraceplots();
        }
        return;
    }
    if (const std::shared_ptr<SvgRender> plots = _run->kindPlots(_plotKind)) {
        stopPlotSpinner();
        presentPlots(plots);
        return;
    }
    // Plots come from a finished, successful run, as the trace plots do.
    if (!_plotsAvailable)
        return;
    // Drawing already (since the trace plots began), or drawn now: either way the parameter
    // wanted is drawn first and shown as soon as it is there.
    if (!_run->generatingKind(_plotKind)) {
        if (PlotKinds::perParameter(_plotKind))
            _run->want(number);
        if (!_run->startKind(_plotKind, _plotSettings)) {
            stopPlotSpinner();
            setPlotGroupEnabled(false);
            ui->lblGraphTitle->setText(plotLabel() + QStringLiteral(" : ") + plotProblem());
            if (_plotsAvailable)
                ui->tb_saveAll_plot->setEnabled(true);
            emit graphs_done();
            return;
        }
    }
    _pendingParameter = 0;
    emit disable_plot();
    showWhileDrawing(number);
}

bool PlotPane::showKindFirst(int number)
{
    const std::shared_ptr<SvgRender> plots = _run->kindPlots(_plotKind);
    if (plots && _svgRender == plots)
        return false;
    // Not on show yet (or not drawn): the parameter is shown once they are.
    _pendingParameter = number;
    showPlotKind();
    return true;
}

void PlotPane::saveAllOfKind()
{
    const PlotKind kind = _plotKind;
    const std::shared_ptr<SvgRender> plots = _run->kindPlots(kind);
    if (plots && !plots->_files.isEmpty()) {
        PlotExport::saveAll(this, plots, PlotExport::allPlotsName(_documentFile, PlotKinds::name(kind).toLower()));
        return;
    }
    if (!_plotsAvailable || !_run->folderValid() || plots) {
        ui->lblGraphTitle->setText(plotLabel() + QStringLiteral(" : no plots to save"));
        return;
    }
    // Drawn first, without a spinner, and saved when they are there.
    _run->_saveKindWhenDrawn[int(kind)] = true;
    if (!_run->generatingKind(kind) && !_run->startKind(kind, _plotSettings)) {
        _run->_saveKindWhenDrawn[int(kind)] = false;
        ui->lblGraphTitle->setText(plotLabel() + QStringLiteral(" : ") + _run->kindProblem(kind));
    }
}

void PlotPane::kindDrawn(EngineRun* run, PlotKind kind)
{
    if (run != _run)
        return;
    const bool save = run->_saveKindWhenDrawn[int(kind)];
    run->_saveKindWhenDrawn[int(kind)] = false;
    if (kind == _plotKind && (_spinner || _svgRender)) {
        keepWaitingParameter();
        showPlotKind();
    }
    // As for the trace plots: the save dialog opens from the document's own turn of the
    // event loop, and only while this run is still the document's.
    if (save)
        QTimer::singleShot(0, this, [this, run = QPointer<EngineRun>(run), kind] {
            if (!run || run != _run)
                return;
            if (const std::shared_ptr<SvgRender> plots = run->kindPlots(kind); plots && !plots->_files.isEmpty())
                PlotExport::saveAll(this, plots,
                                    PlotExport::allPlotsName(_documentFile, PlotKinds::name(kind).toLower()));
        });
}

// --- live plot ----------------------------------------------------------------------------

void PlotPane::startLivePlot(int parameter, std::function<int()> burnIn)
{
    stopLivePlot();
    if (!_run || !_run->folderValid())
        return;
    _live = new LivePlot(_run, _run->folderPath(), parameter, _plotSettings->plotWidth(), _plotSettings->plotHeight());
    _live->setBurnInSource(std::move(burnIn));
    connect(_live, &LivePlot::did_draw, this, &PlotPane::showLivePlot);
    _live->start(_liveRedrawMs);
}

void PlotPane::stopLivePlot()
{
    if (!_live)
        return;
    delete _live;
    _live = nullptr;
    // The last picture stays until the run's own plots replace it, but it is live no more.
    const QString mark = QString::fromUtf8(" \u00b7 live");
    if (ui->lblGraphTitle->text().endsWith(mark))
        ui->lblGraphTitle->setText(ui->lblGraphTitle->text().chopped(mark.size()));
}

// A live plot drawn as pixels for a view of `pixels`, scaled evenly (an uneven scale
// strokes long lines slowly); `scale` is image pixels per plot unit.
struct LivePicture
{
    QImage image;
    double scale = 1.0;
    QSizeF size;
};

namespace {

LivePicture drawLivePicture(const QByteArray& svg, QSize pixels)
{
    LivePicture picture;
    QSvgRenderer renderer(SvgThin::separate(svg));
    picture.size = renderer.viewBoxF().size();
    if (!renderer.isValid() || picture.size.isEmpty())
        return picture;
    picture.scale = pixels.isEmpty() ? 1.0
                                     : std::min(pixels.width() / picture.size.width(),
                                                pixels.height() / picture.size.height());
    const QSize image = QSizeF(picture.size * picture.scale).toSize().expandedTo(QSize(1, 1));
    picture.image = QImage(image, QImage::Format_ARGB32_Premultiplied);
    picture.image.fill(Qt::white);
    QPainter painter(&picture.image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.scale(picture.scale, picture.scale);
    renderer.render(&painter, QRectF(QPointF(0, 0), picture.size));
    return picture;
}

} // namespace

// The new picture is drawn on a worker thread, so that the window goes on answering while
// it is; the view then only shows its pixels.
void PlotPane::showLivePlot(const QString& svgPath, int parameter)
{
    // A picture that arrives after the run ended is of no use: the run's own plots follow.
    if (!_live)
        return;
    QFile file(svgPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray svg = file.readAll();
    const QSize pixels = ui->graphicsView->viewport()->size() * ui->graphicsView->devicePixelRatioF();
    auto promise = std::make_shared<QPromise<LivePicture>>();
    // A child of the live plot: a run that ends first takes the answer with it.
    auto* watcher = new QFutureWatcher<LivePicture>(_live);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, parameter] {
        watcher->deleteLater();
        if (watcher->future().resultCount() > 0)
            presentLivePicture(watcher->future().result(), parameter);
    });
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, svg, pixels] {
        promise->start();
        promise->addResult(drawLivePicture(svg, pixels));
        promise->finish();
    });
}

void PlotPane::presentLivePicture(const LivePicture& picture, int parameter)
{
    if (!_live || picture.image.isNull())
        return;
    auto* scene = new QGraphicsScene(_run);
    QGraphicsPixmapItem* item = scene->addPixmap(QPixmap::fromImage(picture.image));
    item->setTransformationMode(Qt::SmoothTransformation);
    item->setScale(1.0 / picture.scale); // the plot's own units, as the finished plots have
    scene->setSceneRect(QRectF(QPointF(0, 0), picture.size));
    ui->graphicsView->setScene(scene);
    fitPlot();
    delete _liveScene;
    _liveScene = scene;
    showPane();
    ui->lblGraphTitle->setText(QStringLiteral("Plot : %1 of %2 \u00b7 live").arg(parameter).arg(_live->titles().size()));
    emit graphs_done();
}

// The plot pane's kinds: trace plots as before, and density, autocorrelation and
// running-mean plots of the same parameters, drawn for all parameters after the trace plots
// (or when first shown) and then stepped through, saved and popped out like the trace plots.
#include "workspace.h"

#include "ui_workspace.h"

#include "enginerun.h"
#include "kindplots.h"
#include "plotexport.h"
#include "svgrender.h"
#include "waitingspinnerwidget.h"

#include <QComboBox>
#include <QGridLayout>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

void Workspace::setUpPlotKinds()
{
    _plotKindBox = new QComboBox(ui->dockGraph);
    _plotKindBox->setObjectName(QStringLiteral("cb_plotKind"));
    _plotKindBox->setToolTip(QStringLiteral("Kind of plot"));
    for (int k = 0; k < PlotKinds::kCount; ++k)
        _plotKindBox->addItem(PlotKinds::name(PlotKind(k)));
    ui->gridLayout->addWidget(_plotKindBox, 1, 8);
    connect(_plotKindBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= PlotKinds::kCount || PlotKind(index) == _plotKind)
            return;
        // The parameter shown stays shown in the new kind.
        if (const int number = shownParameter(); number > 0)
            _pendingParameter = number;
        _plotKind = PlotKind(index);
        showPlotKind();
    });
}

QString Workspace::plotLabel() const
{
    return _plotKind == PlotKind::Trace ? QStringLiteral("Plot") : PlotKinds::name(_plotKind);
}

QString Workspace::plotProblem() const
{
    return _plotKind == PlotKind::Trace ? _run->_plotProblem : _run->kindProblem(_plotKind);
}

int Workspace::shownParameter() const
{
    if (!_svgRender || _svgRender->_files.isEmpty())
        return 0;
    if (showingEarlyPlots())
        return _waitingPlot;
    static const QRegularExpression name(QStringLiteral("^plot(\\d+)\\.svg$"));
    const QRegularExpressionMatch m = name.match(_svgRender->_files.value(_svgRender->_index));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

void Workspace::showPlotKind()
{
    const int number = _pendingParameter > 0 ? _pendingParameter : std::max(1, _waitingPlot);
    if (_plotKind == PlotKind::Trace) {
        if (_run->drawingTrace()) {
            _run->_showWhenDrawn = true;
            _pendingParameter = 0;
            showWhileDrawing(number);
        } else if (_run->_plots) {
            stopPlotSpinner();
            presentPlots(_run->_plots);
        } else if (_plotsAvailable && !_run->generating()) {
            plotTraceplots();
        }
        return;
    }
    if (const std::shared_ptr<SvgRender> plots = _run->kindPlots(_plotKind)) {
        stopPlotSpinner();
        presentPlots(plots);
        return;
    }
    // Plots come from a finished, successful run, as the trace plots do.
    if (!_plotsAvailable || processLives())
        return;
    // Drawing already (since the trace plots began), or drawn now: either way the parameter
    // wanted is drawn first and shown as soon as it is there.
    if (!_run->generatingKind(_plotKind)) {
        _run->want(number);
        if (!_run->startKind(_plotKind, _plotSettings)) {
            stopPlotSpinner();
            setPlotGroupEnabled(false);
            ui->lblGraphTitle->setText(plotLabel() + QStringLiteral(" : ") + plotProblem());
            if (_plotsAvailable)
                ui->tb_saveAll_plot->setEnabled(true);
            emit graphs_done(this);
            return;
        }
    }
    _pendingParameter = 0;
    emit disable_plot(this);
    showWhileDrawing(number);
}

bool Workspace::showKindFirst(int number)
{
    const std::shared_ptr<SvgRender> plots = _run->kindPlots(_plotKind);
    if (plots && _svgRender == plots)
        return false;
    // Not on show yet (or not drawn): the parameter is shown once they are.
    _pendingParameter = number;
    showPlotKind();
    return true;
}

void Workspace::saveAllOfKind()
{
    const PlotKind kind = _plotKind;
    const std::shared_ptr<SvgRender> plots = _run->kindPlots(kind);
    if (plots && !plots->_files.isEmpty()) {
        PlotExport::saveAll(this, plots, PlotExport::allPlotsName(_fileHandler._fileName, PlotKinds::name(kind).toLower()));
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

void Workspace::kindDrawn(EngineRun* run, PlotKind kind)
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
                                    PlotExport::allPlotsName(_fileHandler._fileName, PlotKinds::name(kind).toLower()));
        });
}

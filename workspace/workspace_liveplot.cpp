// The trace plot of the current parameter while the engine runs: drawn again every few
// seconds from the iteration files the engine writes as it goes, marked "live", until the
// run ends and its finished plots take the pane over.
#include "workspace.h"

#include "ui_workspace.h"

#include "enginerun.h"
#include "liveplot.h"
#include "plotsettings.h"
#include "runsummary.h"

#include <QGraphicsScene>
#include <QGraphicsSvgItem>
#include <QTextBlock>

void Workspace::startLivePlot(int parameter)
{
    stopLivePlot();
    if (isMplus() || !_run->folderValid() || !(_plotRequested || ui->actionPlot->isChecked()))
        return;
    _live = new LivePlot(_run, _run->folderPath(), parameter, _plotSettings->plotWidth(), _plotSettings->plotHeight());
    // The burn-in line is among the output's first lines: only those are read.
    _live->setBurnInSource([this] {
        QString head;
        QTextBlock block = ui->te_Out->document()->firstBlock();
        for (int n = 0; block.isValid() && n < 200; block = block.next(), ++n)
            head += block.text() + QLatin1Char('\n');
        return RunSummary::burnIn(head);
    });
    connect(_live, &LivePlot::did_draw, this, &Workspace::showLivePlot);
    _live->start(_liveRedrawMs);
}

void Workspace::stopLivePlot()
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

void Workspace::showLivePlot(const QString& svgPath, int parameter)
{
    // A picture that arrives after the run ended is of no use: the run's own plots follow.
    if (!_live || !processLives())
        return;
    auto* scene = new QGraphicsScene(_run);
    auto* item = new QGraphicsSvgItem(svgPath);
    // Drawn once into the view's pixels: repaints until the next picture cost nothing.
    item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    scene->addItem(item);
    ui->graphicsView->setScene(scene);
    fitPlot();
    delete _liveScene;
    _liveScene = scene;
    if (!ui->actionPlot->isChecked())
        ui->actionPlot->setChecked(true);
    ui->lblGraphTitle->setText(QStringLiteral("Plot : %1 of %2 \u00b7 live").arg(parameter).arg(_live->titles().size()));
    emit graphs_done(this);
}

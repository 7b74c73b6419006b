// The trace plot of the current parameter while the engine runs: drawn again every few
// seconds from the iteration files the engine writes as it goes, marked "live", until the
// run ends and its finished plots take the pane over.
#include "workspace.h"

#include "ui_workspace.h"

#include "enginerun.h"
#include "liveplot.h"
#include "outputpane.h"
#include "plotsettings.h"
#include "runsummary.h"
#include "svgthin.h"

#include <QFile>
#include <QGraphicsScene>
#include <QFutureWatcher>
#include <QGraphicsPixmapItem>
#include <QPainter>
#include <QPromise>
#include <QThreadPool>
#include <QSvgRenderer>
#include <QTextBlock>

#include <algorithm>

void Workspace::startLivePlot(int parameter)
{
    stopLivePlot();
    if (isMplus() || !_run->folderValid() || !(_plotRequested || ui->actionPlot->isChecked()))
        return;
    _live = new LivePlot(_run, _run->folderPath(), parameter, _plotSettings->plotWidth(), _plotSettings->plotHeight());
    // The burn-in line is among the output's first lines: only those are read.
    // The burn-in line is among the output's first lines, which a long output pushes out
    // of the pane: they are kept apart.
    _live->setBurnInSource([this] { return RunSummary::burnIn(_outputPane->head()); });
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
void Workspace::showLivePlot(const QString& svgPath, int parameter)
{
    // A picture that arrives after the run ended is of no use: the run's own plots follow.
    if (!_live || !processLives())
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

void Workspace::presentLivePicture(const LivePicture& picture, int parameter)
{
    if (!_live || !processLives() || picture.image.isNull())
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
    if (!ui->actionPlot->isChecked())
        ui->actionPlot->setChecked(true);
    ui->lblGraphTitle->setText(QStringLiteral("Plot : %1 of %2 \u00b7 live").arg(parameter).arg(_live->titles().size()));
    emit graphs_done(this);
}

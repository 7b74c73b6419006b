/*
 * Shows the SVG plots of one run in a window, one at a time, and lets the user step, jump by
 * number or save them. The window and the SvgRender it holds share one position: each move changes
 * the position first, then puts that plot's scene in the view, refits it and rebuilds the title.
 * The run's start time decides what the source label, the title and the proposed save name say.
 * Two helper groups also live here, one fitting plots to their view, the other turning a save type
 * number into file extensions.
 */
#include "graphviewer.h"
#include "ui_graphviewer.h"

#include "csettings.h"
#include "dialogs.h"
#include "plotexport.h"
#include "saveallwait.h"
#include "svgrender.h"

#include <QEvent>
#include <QFileInfo>
#include <QGraphicsView>
#include <QGraphicsScene>
#include <QLabel>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QSurfaceFormat>

namespace PlotSaveTypes {

// The order gives the type numbers their meaning, so moving an entry changes which format a stored
// number selects.
QStringList extensions()
{
    return {QStringLiteral(".pdf"), QStringLiteral(".png"), QStringLiteral(".jpg"), QStringLiteral(".svg")};
}

// A type outside the list falls back to entry 0, ".pdf", so -1 or 4 both give ".pdf".
QString extension(int type)
{
    const QStringList all = extensions();
    return all.value(type >= 0 && type < all.size() ? type : 0);
}

QString filter(int type)
{
    const QString first = extension(type);
    QString text = QStringLiteral("Images ( *") + first;
    for (const QString& ext : extensions())
        if (ext != first)
            text += QStringLiteral(" *") + ext;
    return text + QLatin1Char(')');
}

} // namespace PlotSaveTypes

namespace PlotView {

namespace {

// Lives as a child of the view it watches, so it is deleted with it, and a queued fit is dropped
// once the Fitter is gone.
class Fitter final : public QObject
{
public:
    explicit Fitter(QGraphicsView* view)
        : QObject(view)
        , _view(view)
    {
        // keepFitted() finds an installed Fitter by this name; the two strings must stay equal, or
        // each call would add another filter.
        setObjectName(QStringLiteral("plotViewFitter"));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The view lays out its viewport only after the filters have seen the event: fit
        // once that is done.
        if (watched == _view && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            QMetaObject::invokeMethod(this, [this] { fit(_view); }, Qt::QueuedConnection);
        // The event is passed on, so the view still does its own resizing and showing.
        return QObject::eventFilter(watched, event);
    }

private:
    QGraphicsView* _view;
};

} // namespace

void keepFitted(QGraphicsView* view)
{
    if (view->findChild<QObject*>(QStringLiteral("plotViewFitter"), Qt::FindDirectChildrenOnly))
        return;
    // With automatic scroll bars, a fit could show or hide a bar, which resizes the viewport and
    // calls for yet another fit.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setRenderHint(QPainter::Antialiasing, true);
    view->installEventFilter(new Fitter(view));
    fit(view);
}

void fit(QGraphicsView* view)
{
    QGraphicsScene* scene = view->scene();
    // Without a scene or with an empty one there is nothing to scale to, and the view keeps its
    // present transform.
    if (!scene || scene->sceneRect().isEmpty())
        return;
    view->fitInView(scene->sceneRect(), Qt::KeepAspectRatio);
}

} // namespace PlotView

namespace {
QString clockTime(const QDateTime& when)
{
    return when.toString(QStringLiteral("HH:mm:ss"));
}
} // namespace

GraphViewer::GraphViewer(QWidget* parent, QString path, int position)
    : QWidget(parent)
    , ui(std::make_unique<Ui::GraphViewer>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::Dialog);
    connect(ui->pb_left, &QPushButton::pressed, this, &GraphViewer::on_left);
    connect(ui->pb_right, &QPushButton::pressed, this, &GraphViewer::on_right);

    // Which run the plots are of: filled by the opener, hidden until then.
    _source = new QLabel(this);
    _source->setObjectName(QStringLiteral("lblSource"));
    _source->setWordWrap(true);
    _source->setContentsMargins(6, 3, 6, 3);
    _source->hide();
    ui->verticalLayout->insertWidget(ui->verticalLayout->indexOf(ui->graphicsView), _source);

    // The filter sits on the view, not on its viewport, so it survives the setViewport() call
    // below.
    PlotView::keepFitted(ui->graphicsView);
    _svgRender = std::make_shared<SvgRender>(nullptr, path, true);
    // Positions count from 0 here, while the title and the page field count from 1.
    _svgRender->index(position);
    updateArrows();
    showCurrent();

    ui->graphicsView->setViewport(newViewport());
    ui->graphicsView->update();

    // The window opens at the plot's own size plus the button row and a small margin; without a
    // current plot it keeps its default size.
    if (QGraphicsScene* scene = _svgRender->current()) {
        const QRectF r = scene->sceneRect();
        resize(int(r.width()) + 10, int(r.height()) + ui->buttonRow->sizeHint().height() + 10);
    }
    _width = Controllers::SettingsController.plotSettings(QStringLiteral("width")).toInt();
    _height = Controllers::SettingsController.plotSettings(QStringLiteral("height")).toInt();
}

// Defined here because unique_ptr needs the complete Ui::GraphViewer to delete it, and the header
// only declares that type.
GraphViewer::~GraphViewer() = default;

bool GraphViewer::openGlAvailable()
{
    // Showing a GL widget where no context can be made brings the process down.
    static const bool available = [] {
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

QWidget* GraphViewer::newViewport()
{
    // The setting is tested first, so no trial context is made while it is off.
    if (Controllers::SettingsController.plotSettings(QStringLiteral("openGl")).toBool() && openGlAvailable()) {
        auto* gl = new QOpenGLWidget();
        QSurfaceFormat format;
        format.setSamples(8);
        // The format must be set before the widget is first shown, since its context is created
        // from it.
        gl->setFormat(format);
        return gl;
    }
    return new QWidget();
}

void GraphViewer::showCurrent()
{
    ui->graphicsView->setScene(_svgRender->current());
    PlotView::fit(ui->graphicsView);
    updateTitle();
}

void GraphViewer::updateTitle()
{
    QString title = _plotNoun + QLatin1Char(' ') + QString::number(_svgRender->position() + 1) + QStringLiteral(" of ")
                    + QString::number(_svgRender->count());
    // Several windows may be open on several runs: each title says which.
    if (_runStarted.isValid())
        title += QStringLiteral(" \u2014 ") + _documentName + QStringLiteral(", run at ") + clockTime(_runStarted)
                 + (showsEarlierRun() ? QStringLiteral(" (an earlier run)") : QString());
    setWindowTitle(title);
}

void GraphViewer::updateArrows()
{
    ui->pb_left->setEnabled(_svgRender->leftEnabled());
    ui->pb_right->setEnabled(_svgRender->rightEnabled());
}

void GraphViewer::on_left()
{
    ui->pb_left->setEnabled(false);
    ui->pb_right->setEnabled(false);
    _svgRender->left();
    showCurrent();
    // Clearing the field calls on_le_page_textChanged() again, where the empty text fails to parse
    // and leaves the new position alone.
    ui->le_page->clear();
    updateArrows();
}

void GraphViewer::on_right()
{
    ui->pb_left->setEnabled(false);
    ui->pb_right->setEnabled(false);
    _svgRender->right();
    showCurrent();
    ui->le_page->clear();
    updateArrows();
}

// Runs on every keystroke: with 20 plots, typing "12" shows plot 1 first and then plot 12 through
// index(11). Text that is no number, or one outside 1 to count(), leaves the current plot in
// place.
void GraphViewer::on_le_page_textChanged()
{
    bool ok = false;
    const int v = ui->le_page->displayText().toInt(&ok, 10);
    if (!ok || v < 1 || v > _svgRender->count())
        return;
    ui->pb_left->setEnabled(false);
    ui->pb_right->setEnabled(false);
    _svgRender->index(v - 1);
    showCurrent();
    updateArrows();
}

void GraphViewer::on_pb_save_clicked()
{
    PlotExport::saveCurrent(this, _svgRender, _width, _height);
}

void GraphViewer::on_pb_saveAll_plot_clicked()
{
    PlotExport::saveAll(this, _svgRender, allPlotsName());
}


void GraphViewer::setSource(const QString& documentPath, const QString& documentName, const QDateTime& runStarted)
{
    _documentPath = documentPath;
    _documentName = documentName;
    _runStarted = runStarted;
    // Forgets any earlier-run mark, so markEarlierRun() has to come after setSource().
    _latestRun = QDateTime();
    showSource();
}

void GraphViewer::markEarlierRun(const QDateTime& latestRun)
{
    // The mark needs a known run and a different valid time; being told of its own run again
    // changes nothing.
    if (!_runStarted.isValid() || !latestRun.isValid() || latestRun == _runStarted)
        return;
    _latestRun = latestRun;
    showSource();
}

void GraphViewer::setPlotNoun(const QString& noun)
{
    _plotNoun = noun;
    ui->le_page->setPlaceholderText(QStringLiteral("Go to %1...").arg(noun.toLower()));
    updateTitle();
}

QString GraphViewer::sourceText() const
{
    return _source->text();
}

void GraphViewer::showSource()
{
    if (!_runStarted.isValid()) {
        _source->hide();
        updateTitle();
        return;
    }
    QString text = _documentName + QStringLiteral(", run at ") + clockTime(_runStarted);
    if (showsEarlierRun()) {
        text = QStringLiteral("An earlier run: ") + text + QStringLiteral(". The document was run again at ")
               + clockTime(_latestRun) + QStringLiteral("; these plots are not of that run.");
        // As the summary marks what needs attention: a pale red on a light palette.
        const bool light = palette().color(QPalette::Window).lightnessF() > 0.5;
        _source->setStyleSheet(light ? QStringLiteral("background: #f8d0d0; color: black; font-weight: bold;")
                                     : QStringLiteral("background: #702020; color: white; font-weight: bold;"));
    } else {
        // Removes the warning colours that a former mark may have left on the label.
        _source->setStyleSheet(QString());
    }
    _source->setText(text);
    _source->setToolTip(_documentPath);
    _source->show();
    updateTitle();
}

QString GraphViewer::allPlotsName() const
{
    // Without a run time the name rests on the document path alone. An earlier run started at
    // 14:05:09 adds the detail "run 140509", with no colons, which some file systems refuse in
    // names.
    if (!_runStarted.isValid())
        return PlotExport::allPlotsName(_documentPath);
    // An earlier run's plots are named by their run, so that they are not taken for the latest.
    const QString detail = showsEarlierRun()
                               ? QStringLiteral("run ") + _runStarted.toString(QStringLiteral("HHmmss"))
                               : QString();
    return PlotExport::allPlotsName(_documentPath, detail);
}

#include "enginerun.h"

#include "conditionaleffects.h"
#include "graphingengine.h"
#include "plotdata.h"
#include "plotsettings.h"
#include "runfolders.h"
#include "svgrender.h"

#include <QDir>

#include <QFileInfo>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>

namespace {

// Every plot a generation draws into the folder, named in parameter order before it is drawn.
std::shared_ptr<SvgRender> earlySet(const QString& folder, int count, std::shared_ptr<const void> owner)
{
    auto early = std::make_shared<SvgRender>(nullptr, folder, false);
    early->_files.clear();
    for (int k = 1; k <= count; ++k)
        early->_files << QStringLiteral("plot%1.svg").arg(k);
    early->keepAlive(std::move(owner));
    return early;
}

} // namespace

EngineRun::EngineRun(QObject* parent)
    : QObject(parent)
{
}

bool EngineRun::makeFolder()
{
    if (!_folder)
        _folder = RunFolders::make();
    return folderValid();
}

EngineRun::~EngineRun()
{
    // A run replaced while its draws are read: the reading stops.
    _cancelReading->store(true);
    stopGeneration();
    for (Kind& k : _kinds)
        delete k.generator;
}

bool EngineRun::folderValid() const
{
    return _folder && _folder->isValid();
}

QString EngineRun::folderPath() const
{
    return _folder ? _folder->path() : QString();
}

EngineRun::FileStamp EngineRun::stamp(const QString& path)
{
    FileStamp s;
    const QFileInfo info(path);
    s.exists = info.exists();
    if (s.exists) {
        s.size = info.size();
        s.modified = info.fileTime(QFileDevice::FileModificationTime);
        s.changed = info.fileTime(QFileDevice::FileMetadataChangeTime);
    }
    return s;
}

void EngineRun::rememberOutputFile(const QString& path)
{
    _outputFile = path;
    _outputBefore = stamp(path);
}

bool EngineRun::wroteOutputFile() const
{
    if (_outputFile.isEmpty())
        return false;
    const FileStamp now = stamp(_outputFile);
    if (!now.exists)
        return false;
    if (!_outputBefore.exists)
        return true;
    return now.size != _outputBefore.size || now.modified != _outputBefore.modified
           || now.changed != _outputBefore.changed;
}

GraphingEngine* EngineRun::startGeneration(const PlotSettings* settings, int chains)
{
    stopGeneration();
    auto* generator = new GraphingEngine(this, folderPath());
    _generator = generator;
    _generationDone = false;
    // Queued: the document may open a save dialog when the plots are done, and the
    // generator must not be on the stack while the event loop runs under that dialog.
    connect(
        generator, &GraphingEngine::did_finish, this,
        [this, generator](int) {
            if (generator != _generator)
                return;
            _generationDone = true;
            emit did_drawPlots(this);
        },
        Qt::QueuedConnection);
    connect(
        generator, &GraphingEngine::did_sendErr, this,
        [this, generator](const QString& message) {
            if (generator != _generator)
                return;
            _generationDone = true;
            emit did_failPlots(this, message);
        },
        Qt::QueuedConnection);
    connect(
        generator, &GraphingEngine::did_drawPlot, this,
        [this, generator](int k) {
            if (generator != _generator || _generationDone)
                return;
            if (k == _wanted)
                want(k);
            emit did_drawEarly(this, PlotKind::Trace, k);
        },
        Qt::QueuedConnection);
    // The plots of an earlier generation are being drawn over: none of them is this run's
    // to show or save any more.
    _plots.reset();
    _early.reset();
    generator->setBurnIn(_burnIn);
    if (generator->runTraceplots(QStringLiteral("burn"), chains, settings) && generator->isBusy())
        _early = earlySet(folderPath(), int(generator->titles().size()), _folder);
    return generator;
}

void EngineRun::stopGeneration()
{
    if (!_generator)
        return;
    GraphingEngine* old = _generator;
    _generator = nullptr;
    old->disconnect(this);
    // Its gnuplot runs end now, before a new generation writes the same files; the
    // generator itself goes later, because it may be the one whose signal brought us here.
    old->stop();
    old->deleteLater();
}

bool EngineRun::generating() const
{
    return _generator && !_generationDone;
}

void EngineRun::prefetchData()
{
    if (_data || _reading.valid() || !folderValid())
        return;
    // The folder is held by the task, so it stays on disk until the reading is done.
    auto promise = std::make_shared<std::promise<std::shared_ptr<const PlotData>>>();
    _reading = promise->get_future().share();
    QThreadPool::globalInstance()->start([promise, folder = _folder, cancelled = _cancelReading] {
        auto data = std::make_shared<PlotData>();
        const bool read = data->read(QDir(folder->path()).filePath(QStringLiteral("burn")), cancelled.get());
        promise->set_value(read ? std::shared_ptr<const PlotData>(std::move(data)) : nullptr);
    });
}

std::shared_ptr<const PlotData> EngineRun::data()
{
    if (!_data && _reading.valid()) {
        _data = _reading.get();
        _reading = {};
    }
    if (!_data && folderValid()) {
        auto data = std::make_shared<PlotData>();
        if (data->read(QDir(folderPath()).filePath(QStringLiteral("burn"))))
            _data = std::move(data);
    }
    return _data;
}

std::shared_ptr<SvgRender> EngineRun::kindPlots(PlotKind kind) const
{
    return kind == PlotKind::Trace ? _plots : _kinds[int(kind)].plots;
}

bool EngineRun::generatingKind(PlotKind kind) const
{
    return kind == PlotKind::Trace ? generating() : bool(_kinds[int(kind)].generator);
}

void EngineRun::drawKindsSoon(const PlotSettings* settings)
{
    // The draws are held in memory as numbers, about as large as their files: a very long
    // run's are read only when the user turns to another kind.
    constexpr qint64 kMostBytes = 400LL * 1024 * 1024;
    qint64 bytes = 0;
    const QString base = QDir(folderPath()).filePath(QStringLiteral("burn"));
    for (int c = 1; QFileInfo::exists(base + QString::number(c) + QStringLiteral(".csv")); ++c)
        bytes += QFileInfo(base + QString::number(c) + QStringLiteral(".csv")).size();
    if (bytes > kMostBytes)
        return;
    _kindSettings = settings;
    prefetchData();
    drawKinds();
}

void EngineRun::drawKinds()
{
    if (!_kindSettings)
        return;
    // Not read yet: asked again shortly, so that the window never waits for the reading.
    if (!_data && _reading.valid() && _reading.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        QTimer::singleShot(20, this, &EngineRun::drawKinds);
        return;
    }
    // All begin at once, so that each can draw a parameter the user chooses at once; their
    // other plots are drawn one kind after another, at a low priority.
    for (int kind = 1; kind < PlotKinds::kParameterKinds; ++kind) {
        const Kind& k = _kinds[kind];
        if (!k.generator && !k.plots && k.problem.isEmpty())
            startKind(PlotKind(kind), _kindSettings, false);
    }
    _kindSettings = nullptr;
    drawNextKind();
    // A parameter chosen before they began: drawn by each kind, not only by the first.
    want(_wanted);
}

void EngineRun::drawNextKind()
{
    for (const Kind& k : _kinds)
        if (k.generator && k.generator->drawingOthers())
            return; // its end asks again
    for (const Kind& k : _kinds)
        if (k.generator) {
            k.generator->drawOthers();
            return;
        }
}

void EngineRun::clearKinds()
{
    for (Kind& k : _kinds) {
        delete k.generator;
        k.generator = nullptr;
        ++k.serial;
        k.plots.reset();
        k.early.reset();
        k.problem.clear();
    }
}

std::shared_ptr<SvgRender> EngineRun::earlyPlots(PlotKind kind) const
{
    return kind == PlotKind::Trace ? _early : _kinds[int(kind)].early;
}

bool EngineRun::drawingEarly(PlotKind kind) const
{
    return kind == PlotKind::Trace ? generating() && _early : _kinds[int(kind)].generator && _kinds[int(kind)].early;
}

bool EngineRun::earlyDrawn(PlotKind kind, int k) const
{
    if (!drawingEarly(kind))
        return false;
    return kind == PlotKind::Trace ? _generator->isDrawn(k) : _kinds[int(kind)].generator->isDrawn(k);
}

int EngineRun::drawnCount(PlotKind kind) const
{
    if (!drawingEarly(kind))
        return 0;
    return kind == PlotKind::Trace ? _generator->drawnCount() : _kinds[int(kind)].generator->drawnCount();
}

void EngineRun::drawFirst(PlotKind kind, int k)
{
    if (!drawingEarly(kind))
        return;
    if (kind == PlotKind::Trace)
        _generator->drawFirst(k);
    else
        _kinds[int(kind)].generator->drawFirst(k);
}

void EngineRun::want(int k)
{
    if (k < 1)
        return;
    _wanted = k;
    // The trace plot, which the user sees first, is drawn first: the other kinds draw it once
    // it is there.
    if (drawingTrace() && !_generator->isDrawn(k)) {
        _generator->drawFirst(k);
        return;
    }
    for (int kind = 1; kind < PlotKinds::kParameterKinds; ++kind)
        drawFirst(PlotKind(kind), k);
}

int EngineRun::conditionalCount() const
{
    return folderValid() ? ConditionalEffect::count(folderPath()) : 0;
}

QList<PlotKind> EngineRun::offeredKinds() const
{
    QList<PlotKind> kinds;
    for (int kind = 0; kind < PlotKinds::kParameterKinds; ++kind)
        kinds << PlotKind(kind);
    if (conditionalCount() > 0)
        kinds << PlotKind::Conditional;
    return kinds;
}

bool EngineRun::startKind(PlotKind kind, const PlotSettings* settings, bool background)
{
    if (kind == PlotKind::Trace || generatingKind(kind))
        return false;
    Kind& k = _kinds[int(kind)];
    // The conditional effects are drawn from the engine's files of them, the other kinds
    // from the draws.
    const bool conditional = kind == PlotKind::Conditional;
    const QList<ConditionalEffect> effects = conditional ? ConditionalEffect::read(folderPath()) : QList<ConditionalEffect>();
    const std::shared_ptr<const PlotData> draws = conditional ? nullptr : data();
    if (conditional && effects.isEmpty()) {
        k.problem = QStringLiteral("no conditional effects to draw");
        return false;
    }
    if (!conditional && !draws) {
        k.problem = QStringLiteral("no iteration file to draw from");
        return false;
    }
    auto* generator = new KindPlots(this, folderPath(), kind);
    k.generator = generator;
    const int serial = ++k.serial;
    k.problem.clear();
    // Queued, for the same reason as the trace plots: a save dialog may follow.
    connect(
        generator, &KindPlots::did_finish, this,
        [this, generator, kind, serial](bool ok, const QString& message) {
            Kind& done = _kinds[int(kind)];
            if (serial != done.serial || !done.generator)
                return;
            done.generator = nullptr;
            generator->deleteLater();
            auto plots = std::make_shared<SvgRender>(nullptr, generator->folder(), false);
            // Parameter order, whatever order gnuplot closed the files in.
            plots->_files = SvgRender::numberOrder(plots->_files);
            plots->loadFile(0);
            plots->keepAlive(_folder);
            done.plots = plots;
            done.problem = ok ? QString() : message;
            emit did_drawKind(this, kind);
            drawNextKind();
        },
        Qt::QueuedConnection);
    connect(
        generator, &KindPlots::did_drawPlot, this,
        [this, generator, kind, serial](int plot) {
            const Kind& drawing = _kinds[int(kind)];
            if (serial == drawing.serial && drawing.generator == generator)
                emit did_drawEarly(this, kind, plot);
        },
        Qt::QueuedConnection);
    PlotRange range;
    range.start = settings->startIterations();
    range.stop = settings->stopIterations();
    range.chains = settings->numberOfChains();
    range.burnIn = _burnIn;
    const bool started = conditional ? generator->startConditional(effects, settings->plotWidth(), settings->plotHeight())
                                     : generator->start(draws, GraphingEngine::readTitles(folderPath()), range,
                                                        settings->plotWidth(), settings->plotHeight(), _wanted, background);
    if (!started) {
        k.generator = nullptr;
        delete generator;
        k.problem = QStringLiteral("nothing to draw");
        return false;
    }
    k.early = earlySet(generator->folder(), generator->count(), _folder);
    return true;
}

#include "enginerun.h"

#include "graphingengine.h"
#include "svgrender.h"

#include <QFileInfo>
#include <QTemporaryDir>

EngineRun::EngineRun(QObject* parent)
    : QObject(parent)
    , _folder(std::make_shared<QTemporaryDir>())
{
}

EngineRun::~EngineRun()
{
    stopGeneration();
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
    generator->runTraceplots(QStringLiteral("burn"), chains, settings);
    return generator;
}

void EngineRun::stopGeneration()
{
    if (!_generator)
        return;
    GraphingEngine* old = _generator;
    _generator = nullptr;
    old->disconnect(this);
    // Its destructor kills a gnuplot still drawing; later, because the generator may be
    // the one whose signal brought us here.
    old->deleteLater();
}

bool EngineRun::generating() const
{
    return _generator && !_generationDone;
}

#include "svgrender.h"

#include "svgtext.h"
#include "svgthin.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGraphicsSvgItem>
#include <QImage>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

namespace {

const QStringList kSvgFilter{QStringLiteral("*.svg")};

// Columns one unit (a point on the page) wide: no wider than the plots' thinnest line, so
// what is left out lies under the stroke that is drawn.
constexpr double kPdfColumn = 1.0;

// Every export is written to a temporary file beside the target and renamed into place
// only when all of it was written: a full disk or a failed write never leaves a truncated
// file, nor replaces an earlier one of that name.
bool commit(QSaveFile& file, QString& error)
{
    // A write that fails only when the last buffered bytes go out is not seen by commit():
    // they are written out here, where a failure is seen.
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

// A PDF whose pages are the size of the given scene rectangle; `pages` paints them.
bool writePdf(const QString& path, const QRectF& rect, const std::function<void(QPainter&, QPdfWriter&)>& pages,
              QString& error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    {
        QPdfWriter writer(&file);
        // As a high-resolution printer: the thinning of long lines is measured in its units.
        writer.setResolution(1200);
        writer.setPageSize(QPageSize(rect.size(), QPageSize::Point, QString(), QPageSize::FuzzyMatch));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&writer)) {
            error = file.error() != QFileDevice::NoError ? file.errorString()
                                                          : QStringLiteral("the PDF could not be started");
            file.cancelWriting();
            return false;
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        pages(painter, writer);
        painter.end();
    }
    return commit(file, error);
}

// One plot as a page: long lines thinned to what the page can show (writing and
// compressing every point of every chain was most of a page's time), the labels written as
// text in an embedded font rather than as the outlines of their glyphs (two thirds of what
// was left), and everything else drawn by the SVG renderer as on screen. The scene maps
// the plot onto the page as the plot set's own scenes do.
void drawPage(QPainter& painter, QSvgRenderer& renderer, const QString& path)
{
    QFile file(path);
    std::vector<SvgText::Label> labels;
    renderer.load(file.open(QIODevice::ReadOnly) ? SvgText::take(SvgThin::thin(file.readAll(), kPdfColumn), labels)
                                                 : QByteArray());
    QGraphicsScene scene;
    auto* item = new QGraphicsSvgItem();
    item->setSharedRenderer(&renderer);
    scene.addItem(item);
    scene.render(&painter, QRectF(), QRectF(), Qt::KeepAspectRatio);
    if (!renderer.isValid() || labels.empty())
        return;
    // The same mapping for the labels: the scene's onto the page, then the item's from the
    // SVG's view box onto its bounds.
    const QRectF source = scene.sceneRect();
    const QRectF box = renderer.viewBoxF();
    const QRectF bounds = item->boundingRect();
    if (source.isEmpty() || box.isEmpty())
        return;
    const double ratio = std::min(painter.device()->width() / source.width(), painter.device()->height() / source.height());
    painter.save();
    painter.scale(ratio, ratio);
    painter.translate(-source.topLeft());
    painter.translate(bounds.topLeft());
    painter.scale(bounds.width() / box.width(), bounds.height() / box.height());
    painter.translate(-box.topLeft());
    SvgText::draw(painter, labels);
    painter.restore();
}

// Names compared with runs of digits taken as numbers: "plot2" before "plot10".
bool naturalLess(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            int ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            // Without leading zeros, the longer run is the larger number.
            const QStringView na = QStringView(a).mid(i, ei - i), nb = QStringView(b).mid(j, ej - j);
            int za = 0, zb = 0;
            while (za < na.size() - 1 && na.at(za) == QLatin1Char('0'))
                ++za;
            while (zb < nb.size() - 1 && nb.at(zb) == QLatin1Char('0'))
                ++zb;
            const QStringView ta = na.mid(za), tb = nb.mid(zb);
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (const int c = ta.compare(tb); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace

SvgRender::SvgRender(QObject* parent, QString path, bool copy)
    : QObject(parent)
{
    if (!copy) {
        _dir = QDir(path);
    } else {
        _tempDir = new QTemporaryDir();
        _dir = QDir(_tempDir->path());
        const QDir source(path);
        const QStringList names = source.entryList(kSvgFilter, QDir::Files);
        for (const QString& name : names) {
            const QString from = source.filePath(name);
            const QString to = _dir.filePath(name);
            if (!QFile::copy(from, to))
                continue;
            // Keep the writing times: they give the display order.
            QFile copied(to);
            if (copied.open(QIODevice::ReadWrite)) {
                copied.setFileTime(QFileInfo(from).lastModified(), QFileDevice::FileModificationTime);
                copied.close();
            }
        }
    }
    _files = displayOrder(_dir);
    _renderer = new QSvgRenderer(this);
    loadFile(0);
}

SvgRender::~SvgRender()
{
    delete _tempDir;
}

QStringList SvgRender::displayOrder(const QDir& dir)
{
    QFileInfoList infos = dir.entryInfoList(kSvgFilter, QDir::Files, QDir::Unsorted);
    std::stable_sort(infos.begin(), infos.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const qint64 ta = a.lastModified().toMSecsSinceEpoch();
        const qint64 tb = b.lastModified().toMSecsSinceEpoch();
        if (ta != tb)
            return ta < tb;
        return naturalLess(a.fileName(), b.fileName());
    });
    QStringList names;
    for (const QFileInfo& info : infos)
        names << info.fileName();
    return names;
}

QStringList SvgRender::numberOrder(QStringList names)
{
    std::stable_sort(names.begin(), names.end(), naturalLess);
    return names;
}

void SvgRender::stampDisplayOrder(const QDir& dir, const QStringList& names)
{
    // A millisecond apart, ending now: displayOrder() compares milliseconds.
    const QDateTime now = QDateTime::currentDateTime();
    for (qsizetype i = 0; i < names.size(); ++i) {
        QFile file(dir.filePath(names.at(i)));
        if (file.open(QIODevice::ReadWrite))
            file.setFileTime(now.addMSecs(i - names.size() + 1), QFileDevice::FileModificationTime);
    }
}

void SvgRender::loadFile(int i)
{
    if (i < 0 || i >= _files.size())
        return;
    // Shown with its long lines as separate segments, which a screen paints in
    // milliseconds instead of seconds at most sizes of the view; the exports read the file
    // as it is.
    QFile file(_dir.filePath(_files.at(i)));
    _renderer->load(file.open(QIODevice::ReadOnly) ? SvgThin::separate(file.readAll()) : QByteArray());
    auto* item = new QGraphicsSvgItem();
    item->setSharedRenderer(_renderer);
    auto* scene = new QGraphicsScene(this);
    scene->addItem(item);
    _scene = scene;
    _index = i;
}

QGraphicsScene* SvgRender::left()
{
    loadFile(_index - 1);
    return _scene;
}

QGraphicsScene* SvgRender::right()
{
    loadFile(_index + 1);
    return _scene;
}

QGraphicsScene* SvgRender::index(int const& i)
{
    loadFile(i);
    return _scene;
}

bool SvgRender::leftEnabled() const
{
    return _index != 0;
}

bool SvgRender::rightEnabled() const
{
    return _index != _files.size() - 1;
}

bool SvgRender::saveImage(QString const& path, int width, int height) const
{
    _error.clear();
    if (!_scene) {
        _error = QStringLiteral("there is no plot to save");
        return false;
    }
    if (width < 1 || height < 1) {
        _error = QStringLiteral("the picture size %1 x %2 is not a size").arg(width).arg(height);
        return false;
    }
    // The format follows the suffix, in any letter case.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) {
        _error = format.isEmpty() ? QStringLiteral("the name has no suffix to tell the picture format")
                                  : QStringLiteral("no picture format is known by the suffix \"%1\"")
                                        .arg(QFileInfo(path).suffix());
        return false;
    }
    QSvgRenderer renderer(_dir.filePath(_files.at(_index)));
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter);
    painter.end();

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        _error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, format);
    if (!writer.write(image) && file.error() == QFileDevice::NoError) {
        _error = writer.errorString();
        file.cancelWriting();
        return false;
    }
    return commit(file, _error);
}

bool SvgRender::savePdf(QString const& path) const
{
    _error.clear();
    if (!_scene) {
        _error = QStringLiteral("there is no plot to save");
        return false;
    }
    const QString source = _dir.filePath(_files.at(_index));
    return writePdf(
        path, _scene->sceneRect(),
        [&](QPainter& painter, QPdfWriter&) {
            // A renderer of our own: the plot on show stays as it is.
            QSvgRenderer renderer;
            drawPage(painter, renderer, source);
        },
        _error);
}

bool SvgRender::saveAllPdf(QString const& path)
{
    _error.clear();
    if (!_scene || _files.isEmpty()) {
        _error = QStringLiteral("there is no plot to save");
        return false;
    }
    // The pages are read from the files of the set as it is now.
    const QStringList files = _files;
    const QDir dir = _dir;
    return writePdf(
        path, _scene->sceneRect(),
        [&](QPainter& painter, QPdfWriter& writer) {
            // A renderer of our own: the current plot stays as it is.
            QSvgRenderer renderer;
            const int n = int(files.size());
            for (int k = 1; k <= n; ++k) {
                emit on_imageSave(QString::number(k) + QStringLiteral(" of ") + QString::number(n));
                QCoreApplication::processEvents();
                drawPage(painter, renderer, dir.filePath(files.at(k - 1)));
                if (k < n)
                    writer.newPage();
            }
        },
        _error);
}

bool SvgRender::saveSvg(QString const& path) const
{
    _error.clear();
    if (!_scene) {
        _error = QStringLiteral("there is no plot to save");
        return false;
    }
    const QString source = _dir.filePath(_files.at(_index));
    const QFileInfo target(path);
    if (target.exists() && target.canonicalFilePath() == QFileInfo(source).canonicalFilePath())
        return true;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        _error = QStringLiteral("the plot's file could not be read: ") + in.errorString();
        return false;
    }
    const QByteArray bytes = in.readAll();
    // The save dialog has already asked whether to replace the file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        _error = file.errorString();
        return false;
    }
    file.write(bytes);
    return commit(file, _error);
}

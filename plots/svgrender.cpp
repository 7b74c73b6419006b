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
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const QStringList kSvgFilter{QStringLiteral("*.svg")};

// Columns one unit (a point on the page) wide: no wider than the plots' thinnest line, so
// what is left out lies under the stroke that is drawn.
constexpr double kPdfColumn = 1.0;

// A printer writing a PDF whose pages are the size of the given scene rectangle.
void setUpPrinter(QPrinter& printer, const QString& path, const QRectF& rect)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setFullPage(true);
    const QPageSize size(rect.size(), QPageSize::Point, QString(), QPageSize::FuzzyMatch);
    printer.setPageSize(size);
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
    if (!_scene || width < 1 || height < 1)
        return false;
    QSvgRenderer renderer(_dir.filePath(_files.at(_index)));
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&painter);
    painter.end();
    return image.save(path);
}

bool SvgRender::savePdf(QString const& path) const
{
    if (!_scene)
        return false;
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, path, _scene->sceneRect());
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A renderer of our own: the plot on show stays as it is.
    QSvgRenderer renderer;
    drawPage(painter, renderer, _dir.filePath(_files.at(_index)));
    return painter.end();
}

bool SvgRender::saveAllPdf(QString const& path)
{
    if (!_scene || _files.isEmpty())
        return false;
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, path, _scene->sceneRect());
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    painter.setRenderHint(QPainter::Antialiasing, true);

    // A renderer of our own: the current plot stays as it is.
    QSvgRenderer renderer;
    const int n = int(_files.size());
    for (int k = 1; k <= n; ++k) {
        emit on_imageSave(QString::number(k) + QStringLiteral(" of ") + QString::number(n));
        QCoreApplication::processEvents();
        drawPage(painter, renderer, _dir.filePath(_files.at(k - 1)));
        if (k < n)
            printer.newPage();
    }
    return painter.end();
}

bool SvgRender::saveSvg(QString const& path) const
{
    if (!_scene)
        return false;
    const QString source = _dir.filePath(_files.at(_index));
    const QFileInfo target(path);
    if (target.exists() && target.canonicalFilePath() == QFileInfo(source).canonicalFilePath())
        return true;
    // The save dialog has already asked whether to replace the file.
    if (target.exists() && !QFile::remove(path))
        return false;
    return QFile::copy(source, path);
}

/*
 * Asks the user for a file name and writes the plot on show, or a render's plots as one PDF,
 * through SvgRender. Both ways take the same steps: the save dialog, a suffix added when the name
 * has none that fits, a second question if the changed name exists, the writing, and a message on
 * failure. The dialogs run the event loop, so the parent window may vanish meanwhile; a QPointer
 * to it then turns null, while the shared pointer keeps the render alive.
 */
#include "plotexport.h"

#include "csettings.h"
#include "dialogs.h"
#include "graphviewer.h"
#include "saveallwait.h"
#include "svgrender.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QMessageBox>
#include <QPointer>

namespace PlotExport {

namespace {

// The save dialog confirmed replacing the name it returned, not one with a suffix added.
bool mayReplace(QWidget* parent, const QString& chosen, const QString& path)
{
    // Choosing "plot" when "plot.pdf" exists is the kind of case that gets past this test to the
    // question.
    if (path == chosen || !QFileInfo::exists(path))
        return true;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Warning!"),
                    QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QDir::toNativeSeparators(path)),
                    QMessageBox::Yes | QMessageBox::Cancel, parent);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    // Enter cancels, so that a file is not replaced by a stray key.
    box.setDefaultButton(QMessageBox::Cancel);
    return Dialogs::exec(box) == QMessageBox::Yes;
}

void reportFailure(QWidget* parent, const QString& what, const QString& path, const QString& reason)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error!"),
                    QStringLiteral("%1 could not be saved as %2:\n%3")
                        .arg(what, QDir::toNativeSeparators(path),
                             reason.isEmpty() ? QStringLiteral("the file could not be written") : reason),
                    QMessageBox::Ok, parent);
    box.setWindowFlags(box.windowFlags() | Qt::Sheet);
    Dialogs::exec(box);
}

// The names pdf and svg are added by hand because saveCurrent() has branches of its own for them;
// the rest is what Qt's image plugins can write. Lower case matches the comparison in
// withSuffix().
QStringList currentPlotSuffixes()
{
    QStringList suffixes{QStringLiteral("pdf"), QStringLiteral("svg")};
    for (const QByteArray& format : QImageWriter::supportedImageFormats())
        suffixes << QString::fromLatin1(format).toLower();
    return suffixes;
}

} // namespace

// An unknown suffix counts as part of the name: with pdf accepted and ".pdf" as the extension,
// "run.v2" becomes "run.v2.pdf", while "run.PDF" is kept as it is.
QString withSuffix(const QString& name, const QStringList& suffixes, const QString& extension)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (!suffix.isEmpty() && suffixes.contains(suffix))
        return name;
    return name + extension;
}

// Only the last suffix of the document goes: "study.v2.txt" with the detail "density" gives
// "study.v2 density-plots.pdf".
QString allPlotsName(const QString& documentPath, const QString& detail)
{
    QString base = documentPath.isEmpty() ? QString() : QFileInfo(documentPath).completeBaseName();
    if (!detail.isEmpty())
        base += (base.isEmpty() ? QString() : QStringLiteral(" ")) + detail;
    return base.isEmpty() ? QStringLiteral("plots.pdf") : base + QStringLiteral("-plots.pdf");
}

void saveCurrent(QWidget* parent, std::shared_ptr<SvgRender> render, int width, int height)
{
    if (!render || !render->current())
        return;
    CSettings& settings = Controllers::SettingsController;
    const int d = settings.plotSettings(QStringLiteral("dType")).toInt();
    const QString filter = PlotSaveTypes::filter(d);
    const QString start = settings.lastSaveFolder() + QStringLiteral("/plot") + QString::number(render->_index + 1)
                          + PlotSaveTypes::extension(d);
    const QPointer<QWidget> guard(parent);
    const QString chosen = Dialogs::getSaveFileName(parent, QStringLiteral("Save Plot"), start, filter);
    if (chosen.isEmpty())
        return;
    const QString name = withSuffix(chosen, currentPlotSuffixes(), PlotSaveTypes::extension(d));
    if (!mayReplace(guard, chosen, name))
        return;
    // The suffix of the final name picks the writer, not the stored type, so a typed .svg gives an
    // SVG whatever the setting. Width and height matter only to the image branch.
    const QString suffix = QFileInfo(name).suffix().toLower();
    bool saved = false;
    if (suffix == u"pdf")
        saved = render->savePdf(name);
    else if (suffix == u"svg")
        saved = render->saveSvg(name);
    else
        saved = render->saveImage(name, width, height);
    if (!saved)
        reportFailure(guard, QStringLiteral("The plot"), name, render->errorString());
}

void saveAll(QWidget* parent, std::shared_ptr<SvgRender> render, const QString& proposedName)
{
    // Nothing to write: do not ask for a file that would stay empty.
    if (!render || !render->current())
        return;
    CSettings& settings = Controllers::SettingsController;
    const QPointer<QWidget> guard(parent);
    const QString proposed = proposedName.isEmpty() ? QStringLiteral("plots.pdf") : proposedName;
    const QString chosen = Dialogs::getSaveFileName(parent, QStringLiteral("Save Plot"),
                                                    settings.lastSaveFolder() + QLatin1Char('/') + proposed,
                                                    QStringLiteral("Images ( *.pdf)"));
    if (chosen.isEmpty())
        return;
    // Only pdf is accepted here, so "plots.svg" becomes "plots.svg.pdf".
    const QString name = withSuffix(chosen, {QStringLiteral("pdf")}, QStringLiteral(".pdf"));
    if (!mayReplace(guard, chosen, name))
        return;
    // The dialog ran the event loop: the window that asked may be gone by now.
    // The pages let events through, so the window may also go while the file is written.
    const QPointer<SaveAllWait> wait = new SaveAllWait(guard);
    // With the wait window as receiver, the connection ends when that window is deleted; qOverload
    // picks the update() that takes a string.
    QObject::connect(render.get(), &SvgRender::on_imageSave, wait, qOverload<QString const&>(&SaveAllWait::update));
    wait->start();
    const bool saved = render->saveAllPdf(name);
    // Null if the wait window was destroyed during the writing, and then there is nothing left to
    // stop or delete.
    if (wait) {
        wait->stop();
        delete wait;
    }
    if (!saved)
        reportFailure(guard, QStringLiteral("The plots"), name, render->errorString());
}

} // namespace PlotExport

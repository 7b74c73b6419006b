#include "plotexport.h"

#include "csettings.h"
#include "dialogs.h"
#include "graphviewer.h"
#include "saveallwait.h"
#include "svgrender.h"

#include <QFileInfo>
#include <QPointer>

namespace PlotExport {

void saveCurrent(QWidget* parent, std::shared_ptr<SvgRender> render, int width, int height)
{
    if (!render || !render->current())
        return;
    CSettings& settings = Controllers::SettingsController;
    const int d = settings.plotSettings(QStringLiteral("dType")).toInt();
    const QString filter = PlotSaveTypes::filter(d);
    const QString start = settings.lastSaveFolder() + QStringLiteral("/plot") + QString::number(render->_index + 1)
                          + PlotSaveTypes::extension(d);
    const QString name = Dialogs::getSaveFileName(parent, QStringLiteral("Save Plot"), start, filter);
    if (name.isEmpty())
        return;
    const QString suffix = QFileInfo(name).suffix();
    if (suffix == u"pdf")
        render->savePdf(name);
    else if (suffix == u"svg")
        render->saveSvg(name);
    else
        render->saveImage(name, width, height);
}

void saveAll(QWidget* parent, std::shared_ptr<SvgRender> render)
{
    // Nothing to write: do not ask for a file that would stay empty.
    if (!render || !render->current())
        return;
    CSettings& settings = Controllers::SettingsController;
    const QPointer<QWidget> guard(parent);
    const QString name = Dialogs::getSaveFileName(parent, QStringLiteral("Save Plot"),
                                                  settings.lastSaveFolder() + QStringLiteral("/plots.pdf"),
                                                  QStringLiteral("Images ( *.pdf)"));
    if (name.isEmpty())
        return;
    // The dialog ran the event loop: the window that asked may be gone by now.
    // The pages let events through, so the window may also go while the file is written.
    const QPointer<SaveAllWait> wait = new SaveAllWait(guard);
    QObject::connect(render.get(), &SvgRender::on_imageSave, wait, qOverload<QString const&>(&SaveAllWait::update));
    wait->start();
    render->saveAllPdf(name);
    if (wait) {
        wait->stop();
        delete wait;
    }
}

} // namespace PlotExport

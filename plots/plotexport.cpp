#include "plotexport.h"

#include "csettings.h"
#include "dialogs.h"
#include "saveallwait.h"
#include "svgrender.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QStringList>

namespace PlotExport {

namespace {
const QStringList kSaveTypes = {QStringLiteral(".pdf"), QStringLiteral(".png"), QStringLiteral(".jpg"),
                                QStringLiteral(".svg")};
}

void saveCurrent(QWidget* parent, SvgRender* render, int width, int height)
{
    if (!render)
        return;
    CSettings& settings = Controllers::SettingsController;
    int d = settings.plotSettings(QStringLiteral("dType")).toInt();
    if (d < 0 || d >= kSaveTypes.size())
        d = 0;
    QString filter = QStringLiteral("Images ( *") + kSaveTypes.at(d);
    for (int i = 0; i < kSaveTypes.size(); ++i)
        if (i != d)
            filter += QStringLiteral(" *") + kSaveTypes.at(i);
    filter += QStringLiteral(")");
    const QString start = settings.lastSaveFolder() + QStringLiteral("/plot") + QString::number(render->_index + 1)
                          + kSaveTypes.at(d);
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

void saveAll(QWidget* parent, SvgRender* render)
{
    if (!render)
        return;
    CSettings& settings = Controllers::SettingsController;
    const QString name = Dialogs::getSaveFileName(parent, QStringLiteral("Save Plot"),
                                                  settings.lastSaveFolder() + QStringLiteral("/plots.pdf"),
                                                  QStringLiteral("Images ( *.pdf)"));
    if (name.isEmpty())
        return;
    auto* wait = new SaveAllWait(parent);
    QObject::connect(render, &SvgRender::on_imageSave, wait, &SaveAllWait::update);
    wait->start();
    render->saveAllPdf(name);
    wait->stop();
    delete wait;
}

bool openGlAvailable()
{
    if (QGuiApplication::platformName() == u"offscreen" || QGuiApplication::platformName() == u"minimal")
        return false;
    QOpenGLContext context;
    return context.create();
}

} // namespace PlotExport

#include "application.h"
#include "csettings.h"
#include "mainwindow.h"
#include "mconfiguration.h"
#include "msettings.h"

#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_DontShowIconsInMenus, true);
    Application app(argc, argv);
    Models::Configuration.initialize();
    Models::SettingsModel.importDataVisible();
    int result = 0;
    {
        MainWindow window;
        emit Controllers::SettingsController.do_apply();
        emit Controllers::SettingsController.do_checkCommandLineTool();
        window.show();
        // Documents handed over on the command line arrive like file-open events,
        // once the event loop runs and the window is up.
        const QStringList documents = Application::documentArguments(QCoreApplication::arguments());
        QTimer::singleShot(0, &app, [&app, documents] {
            for (const QString& file : documents)
                emit app.do_open(file);
        });
        result = app.exec();
    }
    return result;
}

#include "application.h"
#include "csettings.h"
#include "dialogs.h"
#include "mainwindow.h"
#include "mconfiguration.h"
#include "msettings.h"
#include "runfolders.h"

#include <QMessageBox>
#include <QThreadPool>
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
        QTimer::singleShot(0, &app, [&app, &window, documents] {
            // What runs of a crashed studio left in the temporary folder.
            RunFolders::removeLeftovers();
            const QString problem = Models::SettingsModel.storeProblem();
            if (!problem.isEmpty()) {
                QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning!"),
                                QStringLiteral("The settings file %1 is not a regular file and cannot be read.\n\n"
                                               "Zarvo Studio starts with its default settings and will not "
                                               "change that file.")
                                    .arg(problem),
                                QMessageBox::Ok, &window);
                box.setIcon(QMessageBox::NoIcon);
                Dialogs::exec(box);
            }
            window.reopenLastDocuments();
            window.recoverDrafts();
            for (const QString& file : documents)
                emit app.do_open(file);
        });
        result = app.exec();
    }
    // A plot still being rendered or a run folder still being read finishes before the
    // application's objects go away.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}

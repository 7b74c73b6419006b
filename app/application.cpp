#include "application.h"

#include <QFileInfo>
#include <QFileOpenEvent>

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool Application::event(QEvent* e)
{
    if (e->type() == QEvent::FileOpen)
        emit do_open(static_cast<QFileOpenEvent*>(e)->file());
    return QApplication::event(e);
}

QStringList Application::documentArguments(const QStringList& arguments)
{
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // A file that does not exist is still handed over: opening it tells the user why
        // nothing opened. Folders are not documents.
        const QFileInfo info(arguments.at(i));
        if (!arguments.at(i).isEmpty() && !info.isDir())
            files << info.absoluteFilePath();
    }
    return files;
}

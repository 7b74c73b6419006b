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
        const QFileInfo info(arguments.at(i));
        if (info.isFile())
            files << info.absoluteFilePath();
    }
    return files;
}

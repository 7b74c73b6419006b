#pragma once

#include <QApplication>

// The application object: turns the system's requests to open a document into do_open.
class Application : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)

public:
    Application(int& argc, char** argv);

    bool event(QEvent* e) override;

    // Documents named on the command line (a desktop entry's %F): the Linux form of the
    // file-open event. Returns the arguments after the program name that do not name folders.
    static QStringList documentArguments(const QStringList& arguments);

signals:
    void do_open(const QString& fileName);
};

#pragma once

#include "csettings.h"
#include "mainwindow.h"
#include "testsupport.h"
#include "ui_mainwindow.h"
#include "workspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QObject>
#include <QTemporaryDir>

// Small helpers shared by the tests that drive a whole main window.
namespace StudioTest {

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The window's documents in creation order.
inline QList<Workspace*> documents(const MainWindow& window)
{
    QList<Workspace*> list;
    const auto subs = window.ui->centralWidget->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* sub : subs)
        if (auto* w = qobject_cast<Workspace*>(sub->widget()))
            list << w;
    return list;
}

// A shown main window on an empty settings store with the default engine chosen and the
// current version stored, so that no first-start reset runs.
inline MainWindow* openStudio()
{
    TestSupport::resetSettings();
    Controllers::SettingsController.commandLineToolName(Controllers::SettingsController.commandLineToolDefault());
    Controllers::SettingsController.version(QStringLiteral(" 4.0.0"));
    auto* window = new MainWindow;
    window->show();
    return window;
}

// Closes every document without a question (a running engine is stopped), then the window, and lets deferred deletes run.
inline void closeStudio(MainWindow*& window)
{
    for (Workspace* doc : documents(*window)) {
        doc->_modified = false;
        doc->_stopConfirmed = true;
        doc->close();
    }
    delete window;
    window = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What every test of a whole main window holds: a folder of its own for fixture files and
// the window under test.
class Fixture : public QObject
{
protected:
    QTemporaryDir _dir;
    MainWindow* _window = nullptr;

    QString write(const QString& name, const QByteArray& content)
    {
        return TestSupport::writeFile(_dir.path(), name, content);
    }

    static QByteArray readAll(const QString& path) { return StudioTest::readAll(path); }
    QList<Workspace*> documents() { return StudioTest::documents(*_window); }
    Workspace* current() { return _window->currentDocument(); }
};

} // namespace StudioTest

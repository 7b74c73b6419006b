#pragma once

#include "mainwindow.h"
#include "ui_mainwindow.h"
#include "workspace.h"

#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>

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

} // namespace StudioTest

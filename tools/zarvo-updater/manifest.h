#pragma once

#include <QList>
#include <QString>
#include <QVersionNumber>

// One line of a manifest file: "name version [size]".
struct Component
{
    QString name;
    QVersionNumber version;
    quint64 size = 0;
};

// Reads a manifest; on failure returns false and sets error to a line the user can act on.
// Blank lines and lines starting with '#' are ignored. The size is required when sizeRequired.
bool readManifest(const QString& path, bool sizeRequired, QList<Component>& out, QString& error);

// The offered components that are installed in a lower version, in offered order.
QList<Component> pendingUpdates(const QList<Component>& installed, const QList<Component>& offered);

// The "<updates>" fragment the studio reads after "--checkupdates".
QString updatesFragment(const QList<Component>& updates);

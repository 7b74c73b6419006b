#pragma once

#include <QString>
#include <QStringList>

namespace QtAutoUpdater {

// Starts the maintenance tool with elevated rights for the exit run. The studio ships no
// implementation; whoever adds one decides how elevation is obtained.
class AdminAuthoriser
{
public:
    virtual ~AdminAuthoriser() = default;
    // The process already runs with administrator rights.
    virtual bool isAdministrator() = 0;
    // Starts the program elevated; true when it was started.
    virtual bool runAsAdministrator(const QString& program, const QStringList& arguments) = 0;
};

} // namespace QtAutoUpdater

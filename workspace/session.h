#pragma once

#include <QString>

// What tells a running studio from one that is gone. A process id can be reused (by a
// zombie, or after a reboot), so each studio instead takes a name of its own for its
// life and keeps a lock on a file under that name; the kernel drops the lock when the
// process ends, however it ends. A lock that can be taken belongs to a studio that is gone.
namespace Session {

// This process's name: its id, its start time and a random part, never seen twice.
// Contains neither '-' nor '/'.
QString id();

// Creates the file if needed and locks it until this process ends; true when it holds
// the lock (also when it already did).
bool hold(const QString& lockPath);
// Lets go of a lock taken by hold() and removes its file.
void release(const QString& lockPath);
// Whether a running process (this one included) holds a lock on the file.
bool held(const QString& lockPath);

} // namespace Session

#pragma once

#include <QString>

#include <memory>

class QTemporaryDir;

// Where runs keep their files (the engine's iteration files, the plots): one folder per
// run inside one folder of this studio's under the system's temporary folder, named after
// the studio (Session::id) and locked for its life. A studio that crashed leaves its
// folder behind; the next start removes it.
namespace RunFolders {

// "<temporary folder>/zarvo-studio-<session>"; made by the first run.
QString studioFolder();
// This studio's folder, made and locked on first use: a place for passing files of its
// own (a run's streamed output) that a crash cannot leave behind. Empty when it cannot be
// made.
QString ownFolder();
// A new, empty folder for one run, removed when the last owner lets go of it (invalid
// when none could be made).
std::shared_ptr<QTemporaryDir> make();
// Removes the folders of studios that no longer run; returns how many were removed.
int removeLeftovers();

} // namespace RunFolders

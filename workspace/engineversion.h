#pragma once

#include <QString>

// What an engine says of itself when asked "--version", asked once per executable file: a
// file rebuilt or replaced since is asked again. Empty when it reports nothing in time.
namespace EngineVersion {

QString of(const QString& executable);

// The line that opens a run's output: the engine's path and its version.
QString line(const QString& executable);

} // namespace EngineVersion

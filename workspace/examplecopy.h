#pragma once

#include <QString>

// Copies of the user-guide examples that the user works on: a whole example folder, its
// data files included, so that a copied syntax file still finds its data.
namespace ExampleCopy {

// Where the copies go: "Zarvo Examples" in the home folder.
QString copiesFolder();

// Copies a folder and everything below it; false at the first failure.
bool copyTree(const QString& from, const QString& to);

// Copies the example folder into the copies folder under its own name, or the first free
// "name (2)", "name (3)"...; the copy's path, or empty with the reason in `error`.
QString copyToNewFolder(const QString& exampleFolder, QString& error);

} // namespace ExampleCopy

#pragma once

#include "importtable.h"

#include <QString>

// SPSS (.sav, .zsav, .por), Stata (.dta) and SAS (.sas7bdat, .xpt) files, read through
// ReadStat: values, system-missing and extended missing cells, value labels, the
// user-missing codes and the measurement level the file declares.
namespace StatFile {

// The format that reads files of this suffix ("SPSS", "Stata", "SAS"), or an empty string.
QString formatOf(const QString& path);

// False, with a message for the user, when the file cannot be read as its suffix says.
bool read(const QString& path, ImportTable& table, QString& error);

} // namespace StatFile

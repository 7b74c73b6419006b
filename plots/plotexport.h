#pragma once

#include <QString>

#include <memory>

class QWidget;
class SvgRender;

// The save operations shared by the document's plot pane and the plot window: both ask
// for a name the same way and export from their own plot set. A name without a known
// suffix gets the one of the format chosen; every failure is reported in a box that says
// which file and why.
namespace PlotExport {

// Save Current Plot: proposes "plot<k>" with the default save type's extension in the
// last save folder; the chosen suffix decides the format (pdf, svg, else a raster image
// of width x height).
// The set is held for the whole call: a later run that replaces the caller's set while
// the save dialog is open leaves this one, and its files, alive until the save is done.
void saveCurrent(QWidget* parent, std::shared_ptr<SvgRender> render, int width, int height);

// Save All Plots: one multi-page PDF, with a progress window over the parent. The name
// proposed is `proposedName` (a file name without folder) in the last save folder.
void saveAll(QWidget* parent, std::shared_ptr<SvgRender> render, const QString& proposedName = QString());

// The name Save All proposes for a document's plots: "<document>-plots.pdf" for a saved
// document (an empty name for one that has no file), with `detail` ("density", "run 2")
// after the document's name when given.
QString allPlotsName(const QString& documentPath, const QString& detail = QString());

// What a chosen name becomes: itself when its suffix (in any letter case) is one of
// `suffixes`, else the name with `extension` added.
QString withSuffix(const QString& name, const QStringList& suffixes, const QString& extension);

} // namespace PlotExport

#pragma once

#include <memory>

class QWidget;
class SvgRender;

// The save operations shared by the document's plot pane and the plot window: both ask
// for a name the same way and export from their own plot set.
namespace PlotExport {

// Save Current Plot: proposes "plot<k>" with the default save type's extension in the
// last save folder; the chosen suffix decides the format (pdf, svg, else a raster image
// of width x height).
// The set is held for the whole call: a later run that replaces the caller's set while
// the save dialog is open leaves this one, and its files, alive until the save is done.
void saveCurrent(QWidget* parent, std::shared_ptr<SvgRender> render, int width, int height);

// Save All Plots: one multi-page PDF, with a progress window over the parent.
void saveAll(QWidget* parent, std::shared_ptr<SvgRender> render);

} // namespace PlotExport

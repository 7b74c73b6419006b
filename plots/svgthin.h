#pragma once

#include <QByteArray>
#include <QPointF>

#include <vector>

// Long lines of a plot made lighter for a PDF page without changing what the page shows:
// along a line, the points that fall into one narrow column of the picture are reduced to
// the first, the lowest, the highest and the last of them, in their order. Every peak and
// trough stays; what goes lies on the vertical stroke the column draws anyway. A trace
// plot of 10,000 iterations per chain on a 900-point page keeps about a quarter of its
// points, and a page is written and compressed that much faster.
namespace SvgThin {

// The SVG text with every path of more than `threshold` points that is made of absolute
// moves and lines ("M x,y L x,y ...", as gnuplot writes them) thinned to columns
// `column` units wide; every other element is left as it is.
QByteArray thin(const QByteArray& svg, double column = 1.0, int threshold = 4000);

// The points of one line thinned to columns `column` units wide.
std::vector<QPointF> columns(const std::vector<QPointF>& points, double column);

} // namespace SvgThin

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

// The SVG text with every path of more than `threshold` points (absolute moves and lines,
// as above) written as separate segments: "M a L b M b L c ...". A screen painter strokes
// a long zig-zag line with joins between its segments in time that grows far faster than
// the line (about a second for a trace plot of 40,000 points at most zoom factors); the
// same segments without joins take a few milliseconds and look the same, as the joins of
// lines one or two pixels wide are smaller than a pixel.
QByteArray separate(const QByteArray& svg, int threshold = 200);

// The points of one line thinned to columns `column` units wide.
std::vector<QPointF> columns(const std::vector<QPointF>& points, double column);

} // namespace SvgThin

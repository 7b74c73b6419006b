#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QTransform>

#include <vector>

class QPainter;

// The labels of a gnuplot SVG plot drawn as text on a PDF page. Qt's SVG renderer hands
// every glyph to the PDF writer as an outline (a filled and a stroked path per glyph): two
// thirds of a trace plot's page and of the time spent writing it. Drawn by the painter
// instead, the same words in the same font at the same places become text with the font
// embedded once per file.
namespace SvgText {

// One label as gnuplot writes it: a group that places it ("translate(x,y)", perhaps
// "rotate(a)") and gives its fill, font and anchor, holding one text element with plain
// text or a single tspan that only names the font.
struct Label
{
    QTransform place; // from the label's own coordinates (baseline at y = 0) to the SVG's
    QString text;
    QString family;
    double size = 12.0;
    QColor color;
    Qt::Alignment anchor = Qt::AlignLeft; // AlignLeft, AlignHCenter or AlignRight
};

// The SVG without the labels it takes out; those are appended to `labels`. A text element
// of any other shape stays in the SVG, to be drawn by the SVG renderer as before.
QByteArray take(const QByteArray& svg, std::vector<Label>& labels);

// Draws the labels in the painter's current coordinates, which must be the SVG's own.
void draw(QPainter& painter, const std::vector<Label>& labels);

} // namespace SvgText

/*
 * Moves text labels out of an SVG so that they can be painted as real text. take() scans the SVG
 * bytes, cuts out the text elements it fully understands and returns the rest; draw() later paints
 * the collected labels. The readers in between are strict: whatever they do not recognise makes
 * them return false, and the element then stays in the SVG for its renderer. draw() expects a
 * painter that already maps the SVG's view box onto the target.
 */
#include "svgtext.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>

namespace SvgText {

namespace {

// Looks at the bytes in [from, to); an empty range counts as blank.
bool isBlank(const QByteArray& svg, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        const char c = svg.at(i);
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
            return false;
    }
    return true;
}

// XML character data with its five named entities and numeric references; false for
// anything else (markup, an unknown entity).
bool decode(const QByteArray& raw, QString& text)
{
    QByteArray out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c == '<' || c == '>')
            return false;
        if (c != '&') {
            out += c;
            continue;
        }
        // Without a closing ';' the reference is malformed and the whole label is refused.
        const qsizetype end = raw.indexOf(';', i);
        if (end < 0)
            return false;
        const QByteArray name = raw.mid(i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.startsWith('#')) {
            bool ok = false;
            // Both "&#x41;" (base 16) and "&#65;" (base 10) give "A".
            const uint code = name.startsWith("#x") ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // 0x10FFFF is the last Unicode code point.
            if (!ok || code == 0 || code > 0x10FFFF)
                return false;
            const char32_t ch = code;
            out += QString::fromUcs4(&ch, 1).toUtf8();
        } else {
            return false;
        }
        // Continues at the ';', which the loop's ++i then steps over: in "a&lt;b" i goes from 1 to
        // 4, and "b" at 5 is read next.
        i = end;
    }
    // Whitespace as an SVG reader treats it by default: runs become one space, the ends go.
    text = QString::fromUtf8(out).simplified();
    return true;
}

// Tries the "rgb(r, g, b)" form first, then leaves names and "#rrggbb" to QColor. A component
// above 255, as in "rgb(300,0,0)", gives an invalid colour and so false.
bool parseColor(const QString& value, QColor& color)
{
    static const QRegularExpression rgb(QStringLiteral("^rgb\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\)$"));
    const QRegularExpressionMatch m = rgb.match(value);
    if (m.hasMatch()) {
        color = QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        return color.isValid();
    }
    color = QColor::fromString(value);
    return color.isValid();
}

// Accepts a translate with two numbers, optionally followed by a rotate about the label's own
// origin; other transforms are refused.
bool parseTransform(const QString& value, QTransform& place)
{
    static const QRegularExpression form(QStringLiteral(
        "^translate\\(\\s*([-+0-9.eE]+)\\s*,\\s*([-+0-9.eE]+)\\s*\\)(?:\\s*rotate\\(\\s*([-+0-9.eE]+)\\s*\\))?$"));
    const QRegularExpressionMatch m = form.match(value.trimmed());
    if (!m.hasMatch())
        return false;
    // okA starts true because the rotation may be missing. The pattern lets through texts such as
    // "1e", so the conversions are checked as well.
    bool okX = false, okY = false, okA = true;
    const double x = m.captured(1).toDouble(&okX);
    const double y = m.captured(2).toDouble(&okY);
    const double angle = m.hasCaptured(3) ? m.captured(3).toDouble(&okA) : 0.0;
    if (!okX || !okY || !okA)
        return false;
    place = QTransform();
    place.translate(x, y);
    // Called after translate(), the rotation turns the text about its anchor point: with
    // "translate(100,20) rotate(-90)" the origin stays at (100,20) and the text runs upwards.
    place.rotate(angle);
    return true;
}

// The label a group's opening tag and its text element describe; false when either holds
// anything this reader does not know for certain how to draw.
bool readLabel(const QByteArray& groupTag, const QByteArray& textElement, Label& label)
{
    static const QRegularExpression attribute(QStringLiteral("([a-z-]+)\\s*=\\s*\"([^\"]*)\""));
    bool haveFill = false, haveFamily = false, haveSize = false, havePlace = false;
    QRegularExpressionMatchIterator it = attribute.globalMatch(QString::fromUtf8(groupTag));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1), value = m.captured(2);
        if (name == u"transform") {
            havePlace = parseTransform(value, label.place);
            if (!havePlace)
                return false;
        } else if (name == u"stroke") {
            // draw() only fills glyphs, so a label with an outline stays in the SVG.
            if (value != u"none")
                return false;
        } else if (name == u"fill") {
            haveFill = parseColor(value, label.color);
            if (!haveFill)
                return false;
        } else if (name == u"font-family") {
            label.family = value;
            haveFamily = !value.isEmpty();
        } else if (name == u"font-size") {
            bool ok = false;
            label.size = value.toDouble(&ok);
            haveSize = ok && label.size > 0;
            if (!haveSize)
                return false;
        } else if (name == u"text-anchor") {
            if (value == u"start")
                label.anchor = Qt::AlignLeft;
            else if (value == u"middle")
                label.anchor = Qt::AlignHCenter;
            else if (value == u"end")
                label.anchor = Qt::AlignRight;
            else
                return false;
        } else {
            return false; // weight, style, opacity, ...: left to the SVG renderer
        }
    }
    // These four have no fallback here; stroke and text-anchor may be absent.
    if (!(haveFill && haveFamily && haveSize && havePlace))
        return false;

    // "<text>...</text>" with plain text, or with one tspan that names the same font.
    QByteArray inner = textElement.mid(6, textElement.size() - 6 - 7);
    static const QByteArray open = "<tspan font-family=\"";
    if (inner.startsWith(open)) {
        const qsizetype quote = inner.indexOf('"', open.size());
        const qsizetype close = inner.indexOf('>', open.size());
        // The tspan may carry nothing but its font family and has to reach to the end of the text.
        if (quote < 0 || close < 0 || !isBlank(inner, quote + 1, close) || !inner.endsWith("</tspan>"))
            return false;
        // A label has one font, so a tspan naming another family cannot be represented.
        if (QString::fromUtf8(inner.mid(open.size(), quote - open.size())) != label.family)
            return false;
        // 8 is the length of "</tspan>". For a tspan in "Arial" around "Hi", close is 26 and the
        // size 37, so the 2 bytes from 27 on remain.
        inner = inner.mid(close + 1, inner.size() - close - 1 - 8);
    }
    // Markup still left inside, such as a second tspan, is refused here by its '<'.
    return decode(inner, label.text);
}

} // namespace

QByteArray take(const QByteArray& svg, std::vector<Label>& labels)
{
    QByteArray out;
    out.reserve(svg.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype start = svg.indexOf("<text>", from);
        if (start < 0)
            break;
        // An element that never closes ends the scan; the bytes from there on are copied unchanged
        // below.
        const qsizetype stop = svg.indexOf("</text>", start);
        if (stop < 0)
            break;
        const qsizetype end = stop + 7;
        // The group that places it opens right before it and closes right after it.
        const qsizetype groupStart = svg.lastIndexOf("<g ", start);
        const qsizetype groupEnd = groupStart < 0 ? -1 : svg.indexOf('>', groupStart);
        const qsizetype groupClose = svg.indexOf("</g>", end);
        // A new label each round, since readLabel() may fill in some fields before it returns
        // false.
        Label label;
        if (groupEnd > groupStart && groupEnd < start && isBlank(svg, groupEnd + 1, start) && groupClose >= 0
            && isBlank(svg, end, groupClose)
            && readLabel(svg.mid(groupStart, groupEnd + 1 - groupStart), svg.mid(start, end - start), label)) {
            // Only the text element is dropped. Its group tags are copied, so the SVG stays well
            // formed with an empty group in its place.
            out += svg.mid(from, start - from);
            if (!label.text.isEmpty())
                labels.push_back(label);
        } else {
            // Not understood: the element is copied as it stands and the SVG renderer draws it.
            out += svg.mid(from, end - from);
        }
        from = end;
    }
    // Whatever follows the last text element, or the whole SVG if it has none.
    out += svg.mid(from);
    return out;
}

void draw(QPainter& painter, const std::vector<Label>& labels)
{
    // Laid out at 100 pixels and scaled down, as the SVG renderer does, so that small text
    // keeps the widths of its large outlines.
    constexpr double kLayoutPixels = 100.0;
    for (const Label& label : labels) {
        QFont font;
        font.setFamilies({label.family});
        font.setPixelSize(int(kLayoutPixels));
        const QFontMetricsF metrics(font);
        double x = 0.0;
        // Measured in layout pixels, as the shift is applied inside the scaling: a centred label
        // 250 wide starts at -125, which at size 12 becomes -15.
        const double width = metrics.horizontalAdvance(label.text);
        if (label.anchor == Qt::AlignHCenter)
            x = -width / 2.0;
        else if (label.anchor == Qt::AlignRight)
            x = -width;
        painter.save();
        // Combined with the painter's present transform; replacing it would lose the caller's
        // mapping onto the page.
        painter.setTransform(label.place, true);
        painter.scale(label.size / kLayoutPixels, label.size / kLayoutPixels);
        painter.setFont(font);
        painter.setPen(label.color);
        // The point is the left end of the baseline, as in SVG, not the top of the text.
        painter.drawText(QPointF(x, 0.0), label.text);
        // Undoes this label's placement and scaling, so that the next one starts from the caller's
        // mapping.
        painter.restore();
    }
}

} // namespace SvgText

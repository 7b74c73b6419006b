#include "svgthin.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace SvgThin {

namespace {

// The lines of path data made only of absolute moves and lines (each move begins one);
// false for anything else.
bool parseLines(const char* p, const char* end, std::vector<std::vector<QPointF>>& lines)
{
    lines.clear();
    while (p < end) {
        const char c = *p;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++p;
            continue;
        }
        if (c != 'M' && c != 'L')
            return false;
        if (c == 'M')
            lines.emplace_back();
        else if (lines.empty())
            return false;
        ++p;
        double x = 0, y = 0;
        auto r = std::from_chars(p, end, x);
        if (r.ec != std::errc() || r.ptr >= end || *r.ptr != ',')
            return false;
        r = std::from_chars(r.ptr + 1, end, y);
        if (r.ec != std::errc())
            return false;
        lines.back().emplace_back(x, y);
        p = r.ptr;
    }
    return !lines.empty();
}

void putPoint(QByteArray& out, char command, const QPointF& point)
{
    out += command;
    out += QByteArray::number(point.x(), 'f', 2);
    out += ',';
    out += QByteArray::number(point.y(), 'f', 2);
    out += ' ';
}

} // namespace

std::vector<QPointF> columns(const std::vector<QPointF>& points, double column)
{
    std::vector<QPointF> out;
    out.reserve(points.size());
    std::size_t i = 0;
    while (i < points.size()) {
        // A run of consecutive points in one column.
        const double at = std::floor(points[i].x() / column);
        std::size_t j = i, low = i, high = i;
        while (j < points.size() && std::floor(points[j].x() / column) == at) {
            if (points[j].y() < points[low].y())
                low = j;
            if (points[j].y() > points[high].y())
                high = j;
            ++j;
        }
        std::size_t keep[] = {i, low, high, j - 1};
        std::sort(std::begin(keep), std::end(keep));
        for (std::size_t k = 0; k < 4; ++k)
            if (k == 0 || keep[k] != keep[k - 1])
                out.push_back(points[keep[k]]);
        i = j;
    }
    return out;
}

namespace {

// The SVG text with the data of every "d" attribute offered to `rewrite(out, from, at,
// start, stop)`: the attribute (" d=") stands at `at`, its data from `start` to `stop`,
// and what was copied last ended at `from`. Data that `rewrite` does not write (it
// returns false) are copied as they are.
template<typename Rewrite>
QByteArray rewritePathData(const QByteArray& svg, qsizetype reserve, Rewrite rewrite)
{
    QByteArray out;
    out.reserve(reserve);
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = svg.indexOf(" d=", from);
        if (at < 0 || at + 4 >= svg.size())
            break;
        const char quote = svg.at(at + 3);
        const qsizetype start = at + 4;
        const qsizetype stop = (quote == '\'' || quote == '"') ? svg.indexOf(quote, start) : -1;
        out += svg.mid(from, start - from);
        if (stop < 0) {
            from = start;
            continue;
        }
        if (!rewrite(out, from, at, start, stop))
            out += svg.mid(start, stop - start);
        from = stop;
    }
    out += svg.mid(from);
    return out;
}

} // namespace

namespace {

constexpr qsizetype kSegmentsPerPath = 10000;

// The path data as separate segments, copying the coordinates as they are written; false
// (and nothing written) unless the data are only absolute moves and lines.
bool separateData(const char* p, const char* end, QByteArray& out, const QByteArray& nextElement)
{
    qsizetype segments = 0;
    const qsizetype mark = out.size();
    const char* previous = nullptr; // the coordinates of the point before, as written
    qsizetype previousLength = 0;
    bool lineStarted = false; // a line has been drawn from the last move
    while (p < end) {
        const char c = *p;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++p;
            continue;
        }
        if ((c != 'M' && c != 'L') || (c == 'L' && !previous)) {
            out.truncate(mark);
            return false;
        }
        const char* coordinates = ++p;
        while (p < end && *p != ' ' && *p != '\n' && *p != '\t' && *p != '\r')
            ++p;
        const qsizetype length = p - coordinates;
        const char* comma = static_cast<const char*>(std::memchr(coordinates, ',', std::size_t(length)));
        if (length < 3 || !comma || comma == coordinates || comma == p - 1) {
            out.truncate(mark);
            return false;
        }
        // Qt's SVG reader keeps no more than 32,767 points of one path: a new element of
        // the same kind every so many segments.
        if (c == 'L' && ++segments % kSegmentsPerPath == 0 && !nextElement.isEmpty()) {
            out += nextElement;
            out += 'M';
            out.append(previous, previousLength);
            out += ' ';
            lineStarted = false;
        }
        if (c == 'L' && lineStarted) {
            out += 'M';
            out.append(previous, previousLength);
            out += ' ';
        }
        out += c;
        out.append(coordinates, length);
        out += ' ';
        lineStarted = c == 'L';
        previous = coordinates;
        previousLength = length;
    }
    return true;
}

} // namespace

QByteArray separate(const QByteArray& svg, int threshold)
{
    const char* data = svg.constData();
    return rewritePathData(svg, svg.size() * 2, [&](QByteArray& out, qsizetype from, qsizetype at, qsizetype start,
                                                      qsizetype stop) {
        // Many points: at least one "L" every so many characters.
        qsizetype points = 0;
        if (stop - start > qsizetype(threshold) * 8)
            for (qsizetype i = start; i < stop; ++i)
                points += data[i] == 'L' || data[i] == 'M';
        if (points <= threshold)
            return false;
        // What closes this element and opens the next one like it, when the element is a
        // path with nothing after its data: "'/>" and "<path ... d='".
        const qsizetype element = svg.lastIndexOf("<path", at);
        const qsizetype close = svg.indexOf("/>", stop);
        QByteArray next;
        if (element >= from && close > stop && svg.mid(stop + 1, close - stop - 1).trimmed().isEmpty())
            next = svg.mid(stop, close + 2 - stop) + '\n' + svg.mid(element, start - element);
        if (next.isEmpty() && points > kSegmentsPerPath)
            return false;
        return separateData(data + start, data + stop, out, next);
    });
}

QByteArray thin(const QByteArray& svg, double column, int threshold)
{
    const char* data = svg.constData();
    std::vector<std::vector<QPointF>> lines;
    return rewritePathData(svg, svg.size() / 2, [&](QByteArray& out, qsizetype, qsizetype, qsizetype start,
                                                      qsizetype stop) {
        std::size_t points = 0;
        if (stop - start > qsizetype(threshold) * 8 && parseLines(data + start, data + stop, lines))
            for (const auto& line : lines)
                points += line.size();
        if (points <= std::size_t(threshold))
            return false;
        for (const auto& line : lines) {
            const std::vector<QPointF> kept = line.size() > std::size_t(threshold) ? columns(line, column) : line;
            for (std::size_t k = 0; k < kept.size(); ++k)
                putPoint(out, k == 0 ? 'M' : 'L', kept[k]);
        }
        return true;
    });
}

} // namespace SvgThin

/*
 * Turns the bytes of a delimited text file into columns of numbers and text codes. load reads the
 * bytes and turns away other formats, detect guesses the layout from a sample, and parse reads the
 * whole text with a given layout. Both detect and parse cut records with nextRecord, whose fields
 * are views into the text or a scratch store and last until its next call. For large texts parse
 * makes chunks at record ends, has parseChunk fill each on a thread, and joins the pieces column
 * by column in text order.
 */
#include "csvreader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace {

// Fills the number column where a cell is missing or text. It compares unequal to itself, so test
// for it with std::isnan.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One cell as a view, not a copy: text points into the file's bytes, or into scratch when doubled
// quotes had to be undone. quoted lets callers tell a quoted empty cell from a blank line.
struct Field
{
    std::string_view text;
    bool quoted = false;
};

// Splits one record starting at p; p ends after its line end. Returns false when a quoted
// field runs past end (the record is cut). Escaped quotes ("") are undone into scratch.
bool nextRecord(const char*& p, const char* end, const CsvOptions& o, std::vector<Field>& fields,
                std::deque<std::string>& scratch)
{
    fields.clear();
    scratch.clear();
    const char d = o.delimiter;
    const char q = o.quote;
    const bool blanks = d == ' ';
    // In blank-separated text, leading blanks are indentation; without this skip they would yield
    // an empty first field.
    if (blanks)
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
    for (;;) {
        Field f;
        // A quote opens a quoted field only as its first character. Inside an unquoted field, as
        // in 5" pipe, it is plain text.
        if (q && p < end && *p == q) {
            f.quoted = true;
            const char* start = ++p;
            std::string* own = nullptr;
            for (;;) {
                const char* hit = static_cast<const char*>(std::memchr(p, q, std::size_t(end - p)));
                if (!hit) {
                    p = end;
                    return false;
                }
                // A doubled quote stands for one quote character. For "a""b" the first append
                // takes a and one quote, reading goes on at b, and the field becomes a"b.
                if (hit + 1 < end && hit[1] == q) {
                    if (!own) {
                        // scratch is a deque because adding to its end leaves earlier strings in
                        // place. In a vector, growth could move them and break the views already
                        // stored in fields.
                        scratch.emplace_back();
                        own = &scratch.back();
                    }
                    own->append(start, hit + 1);
                    p = start = hit + 2;
                    continue;
                }
                if (own) {
                    own->append(start, hit);
                    f.text = *own;
                } else {
                    f.text = std::string_view(start, std::size_t(hit - start));
                }
                p = hit + 1;
                break;
            }
            // Anything between the closing quote and the delimiter is dropped.
            while (p < end && *p != d && *p != '\n' && !(blanks && *p == '\t'))
                ++p;
        } else {
            const char* start = p;
            if (blanks) {
                while (p < end && *p != ' ' && *p != '\t' && *p != '\n')
                    ++p;
            } else {
                while (p < end && *p != d && *p != '\n')
                    ++p;
            }
            const char* e = p;
            // Takes off the carriage return of a CRLF line end, but only at the end of the record;
            // one in the middle of a field stays part of it.
            if (e > start && e[-1] == '\r' && (p >= end || *p == '\n'))
                --e;
            f.text = std::string_view(start, std::size_t(e - start));
        }
        fields.push_back(f);
        if (blanks) {
            // A run of blanks is one separator, and blanks before the line end open no further
            // field.
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
                ++p;
            if (p >= end || *p == '\n')
                break;
            continue;
        }
        // After a delimiter the loop always reads one more field, so "a," gives two fields, the
        // second one empty.
        if (p < end && *p == d) {
            ++p;
            continue;
        }
        break;
    }
    if (p < end && *p == '\n')
        ++p;
    return true;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Expects a trimmed cell. The match is exact, so "na" is text, while a quoted "NA" is missing too
// because the callers pass the text without its quotes.
bool isMissingWord(std::string_view s)
{
    return s.empty() || s == "NA" || s == ".";
}

// A whole field read as a number with the given decimal mark.
bool number(std::string_view s, char decimal, double& value)
{
    // The length limit also keeps the copy into buffer below within its 72 bytes.
    if (s.empty() || s.size() > 64)
        return false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-')
        i = 1;
    // No words ("inf", "nan") and no bare signs.
    if (i >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == decimal))
        return false;
    char buffer[72];
    const char* b = s.data();
    std::size_t n = s.size();
    // std::from_chars accepts a leading minus but no plus, so the plus is stepped over here.
    if (s[0] == '+') {
        ++b;
        --n;
    }
    // std::from_chars knows only the point, so commas are swapped in a copy: "3,14" is read as
    // 3.14. A point in such a field makes it text, so "1.234,5" is no number.
    if (decimal == ',') {
        std::memcpy(buffer, b, n);
        for (std::size_t k = 0; k < n; ++k) {
            if (buffer[k] == '.')
                return false;
            if (buffer[k] == ',')
                buffer[k] = '.';
        }
        b = buffer;
    }
    // The number must use up the whole field: "12kg" stops at k and "1,2,3" with decimal commas
    // stops at the second mark, so both are text. A value outside the range of double fails as
    // well.
    const auto r = std::from_chars(b, b + n, value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == b + n;
}

// Tries UTF-8 first and falls back to Latin-1, which has a character for each byte and so cannot
// fail. The choice is made for each string by itself, not for the file.
QString decodeText(std::string_view s)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(QByteArrayView(s.data(), qsizetype(s.size())));
    if (utf8.hasError())
        return QString::fromLatin1(s.data(), qsizetype(s.size())); // an older, single-byte export
    return text;
}

// One column of one chunk. numbers has an entry per row. codes stays empty until the column meets
// its first text cell; from then on it has an entry per row too, -1 where the cell is no text.
// Other codes are positions in texts, which index looks up.
struct ChunkColumn
{
    std::vector<double> numbers;
    std::vector<int> codes;
    std::vector<std::string> texts;
    std::unordered_map<std::string, int> index;
};

// The share of the text one thread reads, from begin up to but not including end. A thread writes
// to its own chunk alone, so no locking is needed. errorAt stays null unless reading stopped
// early.
struct Chunk
{
    const char* begin = nullptr;
    const char* end = nullptr;
    std::vector<ChunkColumn> columns;
    qint64 rows = 0;
    const char* errorAt = nullptr;
    QString error; // without the line, added once the line is known
    bool crossed = false; // a quoted field ran past the chunk's end
};

// Reads records until the chunk ends or one of them is faulty. A record is checked as a whole
// before its cells are stored, so the columns stay equally long even after an error.
void parseChunk(Chunk& c, const CsvOptions& o, std::size_t width)
{
    c.columns.assign(width, {});
    // Guesses the row count from about six bytes a cell, to spare regrowing: 1,000,000 bytes and
    // 10 columns reserve 1000000 / 61 + 16 = 16409 rows. A wrong guess costs only time or memory.
    const std::size_t guess = std::size_t(c.end - c.begin) / (width * 6 + 1) + 16;
    for (ChunkColumn& col : c.columns)
        col.numbers.reserve(guess);
    std::vector<Field> fields;
    std::deque<std::string> scratch;
    const char* p = c.begin;
    while (p < c.end) {
        const char* start = p;
        if (!nextRecord(p, c.end, o, fields, scratch)) {
            c.crossed = true;
            c.errorAt = start;
            c.error = QStringLiteral("a quoted field is not closed");
            return;
        }
        // In a one-column file an empty line is therefore skipped, not read as a missing cell; a
        // quoted empty cell does count as a row.
        if (fields.size() == 1 && trimmed(fields[0].text).empty() && !fields[0].quoted)
            continue; // a blank line
        if (fields.size() != width) {
            c.errorAt = start;
            c.error = QStringLiteral("has %1 %2, expected %3 (one per column of the first row)")
                          .arg(fields.size())
                          .arg(fields.size() == 1 ? QStringLiteral("field") : QStringLiteral("fields"))
                          .arg(width);
            return;
        }
        for (std::size_t k = 0; k < width; ++k) {
            ChunkColumn& col = c.columns[k];
            const std::string_view s = trimmed(fields[k].text);
            double v;
            if (isMissingWord(s)) {
                col.numbers.push_back(NaN);
            } else if (number(s, o.decimal, v)) {
                col.numbers.push_back(v);
            } else {
                col.numbers.push_back(NaN);
                // The first text of the column: the rows before it get -1. c.rows does not yet
                // count the current row, so with text first in the third row this adds two entries
                // and the push below adds the third.
                if (col.codes.empty())
                    col.codes.assign(std::size_t(c.rows), -1);
                auto it = col.index.find(std::string(s));
                int code;
                if (it == col.index.end()) {
                    code = int(col.texts.size());
                    col.texts.emplace_back(s);
                    col.index.emplace(std::string(s), code);
                } else {
                    code = it->second;
                }
                col.codes.push_back(code);
                // The code is already stored; going on to the push of -1 below would give this row
                // two entries.
                continue;
            }
            // Keeps codes as long as numbers once the column has text.
            if (!col.codes.empty())
                col.codes.push_back(-1);
        }
        ++c.rows;
    }
}

// Counts from 1 and includes line breaks inside quoted fields, so the result matches what an
// editor shows. It scans all the text before the place, which is fine for an error message.
qint64 lineAt(const char* data, const char* at)
{
    return qint64(std::count(data, at, '\n')) + 1;
}

} // namespace

namespace Csv {

// Works on at most 64 KiB. The steps build on each other: the quote is needed to split records,
// the delimiter to find the decimal mark, and the mark to tell whether the first row holds
// numbers.
CsvOptions detect(const char* data, qsizetype size)
{
    CsvOptions o;
    qsizetype n = std::min<qsizetype>(size, 64 * 1024);
    if (n < size) {
        // Whole lines only.
        const char* last = static_cast<const char*>(memrchr(data, '\n', std::size_t(n)));
        if (last)
            n = qsizetype(last - data);
    }
    const char* end = data + n;
    // A double quote anywhere in the sample keeps the default. Otherwise a single quote must stand
    // at the start or right after a separator or line end, so the apostrophe in "don't" does not
    // count.
    if (!std::memchr(data, '"', std::size_t(n))) {
        // Single quotes quote only when they open fields.
        bool single = n > 0 && data[0] == '\'';
        for (const char* p = data; !single && p + 1 < end; ++p)
            single = (*p == ',' || *p == ';' || *p == '\t' || *p == '\n') && p[1] == '\'';
        o.quote = single ? '\'' : '"';
    }
    std::vector<Field> fields;
    std::deque<std::string> scratch;
    // The number of fields in each of the first 50 non-blank records when split at d. An unclosed
    // quote ends the count without an error, since the sample may stop inside a quoted field.
    auto counts = [&](char d) {
        CsvOptions t = o;
        t.delimiter = d;
        std::vector<std::size_t> result;
        const char* p = data;
        while (p < end && result.size() < 50) {
            if (!nextRecord(p, end, t, fields, scratch))
                break;
            if (fields.size() == 1 && trimmed(fields[0].text).empty())
                continue;
            result.push_back(fields.size());
        }
        return result;
    };
    o.delimiter = 0;
    // The order is the priority, and the first delimiter that gives all sampled records the same
    // count above one wins. Rows like "1,5;2,5" split evenly at ';' (2 fields) and at ',' (3
    // fields); trying ';' first keeps the decimal commas whole.
    for (char d : {'\t', ';', ',', '|', ' '}) {
        const std::vector<std::size_t> c = counts(d);
        if (!c.empty() && c[0] > 1 && std::all_of(c.begin(), c.end(), [&](std::size_t k) { return k == c[0]; })) {
            o.delimiter = d;
            break;
        }
    }
    // Reached by a single column or by rows of unequal length.
    if (!o.delimiter)
        o.delimiter = ',';

    // Decimal commas: numbers with a comma and none with a point.
    CsvOptions t = o;
    const char* p = data;
    int commas = 0, points = 0, rows = 0;
    bool firstNumeric = false;
    while (p < end && rows < 50) {
        if (!nextRecord(p, end, t, fields, scratch))
            break;
        for (const Field& f : fields) {
            const std::string_view s = trimmed(f.text);
            double v;
            if (o.delimiter != ',' && s.find(',') != std::string_view::npos && number(s, ',', v))
                ++commas;
            else if (s.find('.') != std::string_view::npos && number(s, '.', v))
                ++points;
        }
        ++rows;
    }
    if (commas > 0 && points == 0)
        o.decimal = ',';

    // A header: a first row without a single number.
    p = data;
    if (nextRecord(p, end, o, fields, scratch)) {
        for (const Field& f : fields) {
            double v;
            const std::string_view s = trimmed(f.text);
            // Quoted numbers do not count, so a first row of "2019","2020" is still taken for
            // names.
            if (!f.quoted && number(s, o.decimal, v))
                firstNumeric = true;
        }
    }
    o.header = !firstNumeric;
    return o;
}

// Fixes the width from the first record, reads the rest in chunks, then merges them. On failure
// error is set and the table is left without columns.
bool parse(const char* data, qsizetype size, const CsvOptions& o, ImportTable& table, QString& error, int threads)
{
    // Line numbers in messages are counted from the true start of the text, ahead of any byte
    // order mark.
    const char* const origin = data;
    // Left in place, the UTF-8 byte order mark would become part of the first cell.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        data += 3;
        size -= 3;
    }
    const char* const end = data + size;
    table.columns.clear();
    table.rows = 0;
    std::vector<Field> fields;
    std::deque<std::string> scratch;
    const char* p = data;
    // The first non-blank record fixes the number of columns (and may name them).
    const char* first = nullptr;
    while (p < end) {
        first = p;
        if (!nextRecord(p, end, o, fields, scratch)) {
            error = QStringLiteral("Line %1: a quoted field is not closed.").arg(lineAt(origin, first));
            return false;
        }
        if (!(fields.size() == 1 && trimmed(fields[0].text).empty() && !fields[0].quoted))
            break;
        // Emptied so that a text of blank lines alone ends in the "no data" message below.
        fields.clear();
        first = nullptr;
    }
    if (!first || fields.empty()) {
        error = QStringLiteral("The file holds no data.");
        return false;
    }
    const std::size_t width = fields.size();
    table.columns.resize(width);
    for (std::size_t k = 0; k < width; ++k)
        table.columns[k].name = o.header ? decodeText(trimmed(fields[k].text)) : QStringLiteral("V%1").arg(k + 1);
    // Without a header the first record is data as well, so reading starts over at it.
    const char* body = o.header ? p : first;
    if (body >= end) {
        error = QStringLiteral("The file names its columns but holds no data rows.");
        table.columns.clear();
        return false;
    }

    // Chunks of whole records, parsed side by side. Their starts are found at line ends
    // outside quotes (the parity of the quotes before them); if a quote fooled that, a
    // record crosses a chunk's end and the text is read again in one piece.
    const std::size_t bytes = std::size_t(end - body);
    // hardware_concurrency may return 0, hence the lower bound of one.
    int n = threads > 0 ? threads : int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    // At most one chunk for each MiB begun: 300 KB stay on one thread, 2.5 MiB use up to three.
    n = int(std::min<std::size_t>(std::size_t(n), bytes / (1 << 20) + 1));
    std::vector<Chunk> chunks;
    auto split = [&](int parts) {
        // Drops the results of an earlier split, so a second call starts clean.
        chunks.assign(std::size_t(parts), {});
        std::vector<const char*> starts{body};
        const bool quoting = o.quote && std::memchr(body, o.quote, bytes);
        std::vector<std::size_t> quotes(std::size_t(parts), 0);
        if (quoting && parts > 1) {
            std::vector<std::thread> counters;
            for (int i = 0; i < parts; ++i)
                counters.emplace_back([&, i] {
                    const char* b = body + bytes * std::size_t(i) / std::size_t(parts);
                    const char* e = body + bytes * std::size_t(i + 1) / std::size_t(parts);
                    quotes[std::size_t(i)] = std::size_t(std::count(b, e, o.quote));
                });
            for (std::thread& t : counters)
                t.join();
        }
        std::size_t before = 0;
        for (int i = 1; i < parts; ++i) {
            before += quotes[std::size_t(i - 1)];
            const char* t = body + bytes * std::size_t(i) / std::size_t(parts);
            // An odd number of quotes before this point means it lies inside a quoted field.
            // Doubled quotes come in pairs and leave the parity as it was.
            bool inside = before % 2 == 1;
            while (t < end && (inside || *t != '\n')) {
                if (quoting && *t == o.quote)
                    inside = !inside;
                ++t;
            }
            if (t < end)
                ++t;
            // A record longer than a slice can bring two starts to the same line end; the chunk
            // between them is then empty and adds no rows.
            starts.push_back(std::max(t, starts.back()));
        }
        starts.push_back(end);
        for (int i = 0; i < parts; ++i) {
            chunks[std::size_t(i)].begin = starts[std::size_t(i)];
            chunks[std::size_t(i)].end = starts[std::size_t(i + 1)];
        }
        std::vector<std::thread> workers;
        // The calling thread reads the first chunk itself, so one part needs no extra thread.
        for (int i = 1; i < parts; ++i)
            workers.emplace_back([&, i] { parseChunk(chunks[std::size_t(i)], o, width); });
        parseChunk(chunks[0], o, width);
        for (std::thread& t : workers)
            t.join();
    };
    split(n);
    // A lone quote in an unquoted field, as in 5" pipe, upsets the parity. The last chunk is not
    // asked, because a quote still open there is open at the end of the text, which is a real
    // error.
    if (n > 1 && std::any_of(chunks.begin(), chunks.end() - 1, [](const Chunk& c) { return c.crossed; }))
        split(1);
    // Going through the chunks in text order reports the earliest error.
    for (const Chunk& c : chunks) {
        if (c.errorAt) {
            error = QStringLiteral("Line %1 %2.").arg(lineAt(origin, c.errorAt)).arg(c.error);
            table.columns.clear();
            return false;
        }
        table.rows += c.rows;
    }
    if (table.rows == 0) {
        error = QStringLiteral("The file names its columns but holds no data rows.");
        table.columns.clear();
        return false;
    }

    // One column from the chunks' pieces; text codes renumbered in first-seen order.
    auto gather = [&](std::size_t k) {
        ImportColumn& col = table.columns[k];
        col.numbers.reserve(std::size_t(table.rows));
        bool text = false;
        for (const Chunk& c : chunks)
            text = text || !c.columns[k].codes.empty();
        if (text)
            col.textCodes.reserve(std::size_t(table.rows));
        std::unordered_map<std::string, int> global;
        std::vector<std::string> globalTexts;
        for (const Chunk& c : chunks) {
            const ChunkColumn& part = c.columns[k];
            col.numbers.insert(col.numbers.end(), part.numbers.begin(), part.numbers.end());
            if (!text)
                continue;
            // This chunk met no text here, but others did; the filler keeps textCodes in step with
            // numbers.
            if (part.codes.empty()) {
                col.textCodes.insert(col.textCodes.end(), std::size_t(c.rows), -1);
                continue;
            }
            // Translates the chunk's codes into those of the whole column. If the first chunk saw
            // a, b and the second b, c, the second one's map is 1, 2.
            std::vector<int> map(part.texts.size());
            for (std::size_t t = 0; t < part.texts.size(); ++t) {
                auto [it, inserted] = global.emplace(part.texts[t], int(globalTexts.size()));
                if (inserted)
                    globalTexts.push_back(part.texts[t]);
                map[t] = it->second;
            }
            for (int code : part.codes)
                col.textCodes.push_back(code < 0 ? -1 : map[std::size_t(code)]);
        }
        // Decoding comes last and once per distinct text, not once per cell.
        for (const std::string& s : globalTexts)
            col.texts << decodeText(s);
    };
    if (chunks.size() > 1 && width > 1) {
        std::vector<std::thread> workers;
        const std::size_t parts = chunks.size();
        for (std::size_t w = 0; w < parts; ++w)
            workers.emplace_back([&, w] {
                // Each worker takes every parts-th column: with 3 parts and 8 columns, the first
                // one gets columns 0, 3 and 6.
                for (std::size_t k = w; k < width; k += parts)
                    gather(k);
            });
        for (std::thread& t : workers)
            t.join();
    } else {
        for (std::size_t k = 0; k < width; ++k)
            gather(k);
    }
    return true;
}

bool load(const QString& path, QByteArray& bytes, QString& error)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1 cannot be read: %2.").arg(name, file.errorString());
        return false;
    }
    bytes = file.readAll();
    // readAll does not report a failure itself, so a file read only in part shows up here.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("%1 cannot be read: %2.").arg(name, file.errorString());
        return false;
    }
    if (bytes.trimmed().isEmpty()) {
        error = QStringLiteral("%1 is empty.").arg(name);
        return false;
    }
    // Comes before the test for zero bytes so that a known format gets the more helpful message.
    const QString kind = sniff(bytes.left(512));
    if (!kind.isEmpty()) {
        error = QStringLiteral("%1 is not a text file: it looks like a %2 data file. Give it the suffix of that "
                               "format and import it again.")
                    .arg(name, kind);
        return false;
    }
    // UTF-8 and single-byte text hold no zero bytes. UTF-16 text in Latin letters does, and is
    // turned away too.
    if (std::memchr(bytes.constData(), '\0', std::size_t(std::min<qsizetype>(bytes.size(), 1 << 16)))) {
        error = QStringLiteral("%1 is not a text file.").arg(name);
        return false;
    }
    return true;
}

// Compares signatures at fixed places, except for one that may stand anywhere in head. Sizes are
// checked before single bytes are read, so a short head gives an empty string.
QString sniff(const QByteArray& head)
{
    if (head.startsWith("$FL2") || head.startsWith("$FL3") || head.contains("SPSSPORT"))
        return QStringLiteral("SPSS");
    // The values 0x71 to 0x73 are also the letters q, r and s; the three bytes after them are what
    // keeps ordinary text from matching.
    if (head.startsWith("<stata_dta>")
        || (head.size() > 4 && uchar(head[0]) >= 0x71 && uchar(head[0]) <= 0x73 && (head[1] == 1 || head[1] == 2)
            && head[2] == 1 && head[3] == 0))
        return QStringLiteral("Stata");
    if ((head.size() >= 16 && head.mid(12, 4) == QByteArray("\xC2\xEA\x81\x60", 4))
        || head.startsWith("HEADER RECORD*******LIBRARY HEADER RECORD"))
        return QStringLiteral("SAS");
    return {};
}

} // namespace Csv

#include "outputpane.h"

#include "runfolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

namespace {

// How long streamed output may wait before it goes in: long enough to merge the many small
// chunks of a fast engine into one edit, short enough to look live.
constexpr int kBatchMs = 30;
// Text this short is shown in one go: it takes less than a slice.
constexpr qsizetype kAtOnce = 64 * 1024;
constexpr qsizetype kMinSlice = 2 * 1024;
constexpr qsizetype kMaxSlice = 64 * 1024;
// A slice should take about this long (in ms), so that input and painting come between.
constexpr qint64 kSliceFastMs = 3;
constexpr qint64 kSliceSlowMs = 8;
constexpr qsizetype kHeadChars = 64 * 1024;
constexpr int kHeadLines = 200;

QString streamFolder()
{
    // Beside the studio's run folders, which the next start removes after a crash; not in
    // a folder of the user's.
    QString folder = RunFolders::ownFolder();
    if (!folder.isEmpty())
        return folder;
    folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        folder = QDir::tempPath();
    return folder;
}

QString readUtf8Tail(QFile& file, qint64 size)
{
    const qint64 from = qMax<qint64>(0, size - OutputPane::kByteLimit);
    if (!file.seek(from))
        return QString();
    QByteArray bytes = file.read(size - from);
    // The tail starts at a line's beginning, never inside a line or a character.
    if (from > 0) {
        const qsizetype newline = bytes.indexOf('\n');
        bytes.remove(0, newline < 0 ? bytes.size() : newline + 1);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

OutputPane::OutputPane(QTextEdit* pane, QObject* parent)
    : QObject(parent)
    , _pane(pane)
{
}

OutputPane::~OutputPane() = default;

void OutputPane::begin(const QString& initial)
{
    ++_generation;
    _scheduled = false;
    _showing = false;
    _done = {};
    _pending.clear();
    _pendingLines = 0;
    // Older lines leave the pane's top as new ones arrive.
    _pane->document()->setMaximumBlockCount(kLineLimit);
    _pane->setPlainText(initial);

    _movedTo.clear();
    _stream = std::make_unique<QTemporaryFile>(streamFolder() + QStringLiteral("/zarvo-output-XXXXXX.txt"));
    if (!_stream->open())
        _stream.reset();
    else
        _stream->write(initial.toUtf8());
    _head = initial.left(kHeadChars);
    _streamLines = initial.count(QLatin1Char('\n'));
    _untouched = true;
}

void OutputPane::append(const QString& text, bool now)
{
    if (text.isEmpty())
        return;
    _untouched = false;
    const qsizetype lines = text.count(QLatin1Char('\n'));
    if (_stream)
        _stream->write(text.toUtf8());
    _streamLines += lines;
    if (_head.size() < kHeadChars)
        _head += text.left(kHeadChars - _head.size());

    _pending += text;
    _pendingLines += lines;
    // An engine faster than the pane: what waits beyond twice the pane's size would be
    // pushed out of it before anyone saw it, so only the newest lines wait, and the pane
    // starts again from them (quicker than pushing its old lines out one slice at a time).
    if (_pendingLines > 2 * kLineLimit || _pending.size() > 2 * kByteLimit) {
        bool cut = false;
        _pending = newestLines(_pending, cut);
        _pendingLines = _pending.count(QLatin1Char('\n'));
        _pane->clear();
    }
    if (now && _pending.size() <= kAtOnce) {
        insertText(_pending);
        _pending.clear();
        _pendingLines = 0;
        return;
    }
    schedule(kBatchMs);
}

void OutputPane::replaceStream(const QString& text)
{
    begin(text);
    _untouched = text.isEmpty();
}

QString OutputPane::head() const
{
    qsizetype end = -1;
    for (int n = 0; n < kHeadLines; ++n) {
        end = _head.indexOf(QLatin1Char('\n'), end + 1);
        if (end < 0)
            return _head;
    }
    return _head.left(end + 1);
}

QString OutputPane::streamPath() const
{
    if (!_movedTo.isEmpty())
        return _movedTo;
    return _stream ? _stream->fileName() : QString();
}

qint64 OutputPane::streamBytes() const
{
    if (!_stream)
        return 0;
    if (!_movedTo.isEmpty())
        return QFileInfo(_movedTo).size();
    _stream->flush();
    return _stream->size();
}

QString OutputPane::streamTail(const QString& whole) const
{
    if (!_stream)
        return QString();
    if (_movedTo.isEmpty())
        _stream->flush();
    QFile file(streamPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = file.size();
    bool cut = size > kByteLimit || _streamLines > kLineLimit;
    QString text = readUtf8Tail(file, size);
    if (!cut)
        return text;
    text = newestLines(text, cut);
    return text + QLatin1Char('\n') + cutLine(whole, size);
}

bool OutputPane::copyStream(QIODevice& device) const
{
    if (!_stream)
        return false;
    if (_movedTo.isEmpty())
        _stream->flush();
    QFile file(streamPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray block;
    while (!(block = file.read(1024 * 1024)).isEmpty())
        if (device.write(block) != block.size())
            return false;
    return true;
}

bool OutputPane::saveStreamAs(const QString& path)
{
    if (!_stream || !_movedTo.isEmpty())
        return false;
    _stream->flush();
    const QString from = _stream->fileName();
    // A move keeps the file's bytes as they are; the stream file is no longer removed
    // when the next run begins, since it is the output file now.
    _stream->close();
    _stream->setAutoRemove(false);
    QFile::remove(path);
    if (QFile::rename(from, path)) {
        _movedTo = path;
        return true;
    }
    _stream->setAutoRemove(true);
    if (!_stream->open())
        return false;
    _stream->seek(_stream->size());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool copied = copyStream(file);
    file.close();
    return copied && file.error() == QFile::NoError;
}

void OutputPane::show(const QString& text, const std::function<void()>& done)
{
    ++_generation;
    _scheduled = false;
    _pending.clear();
    _pendingLines = 0;
    _pane->document()->setMaximumBlockCount(0);
    if (text.size() <= kAtOnce) {
        _showing = false;
        _done = {};
        _pane->setPlainText(text);
        if (done)
            done();
        return;
    }
    // The first slice replaces what was there; the rest follows turn by turn.
    qsizetype first = qMin(_slice, text.size());
    const qsizetype newline = text.lastIndexOf(QLatin1Char('\n'), first - 1);
    if (newline > 0)
        first = newline + 1;
    _pane->setPlainText(text.left(first));
    _pending = text.mid(first);
    _pendingLines = _pending.count(QLatin1Char('\n'));
    _showing = true;
    _done = done;
    schedule(0);
}

void OutputPane::schedule(int ms)
{
    if (_scheduled)
        return;
    _scheduled = true;
    const int generation = _generation;
    QTimer::singleShot(ms, this, [this, generation] {
        if (generation != _generation)
            return;
        _scheduled = false;
        insertSlice();
    });
}

void OutputPane::insertSlice()
{
    if (_pending.isEmpty()) {
        if (_showing)
            settle();
        return;
    }
    qsizetype take = _pending.size();
    if (take > _slice) {
        const qsizetype newline = _pending.lastIndexOf(QLatin1Char('\n'), _slice - 1);
        take = newline >= _slice / 2 ? newline + 1 : _slice;
    }
    QElapsedTimer clock;
    clock.start();
    const QString slice = _pending.left(take);
    _pending.remove(0, take);
    _pendingLines -= slice.count(QLatin1Char('\n'));
    insertText(slice);
    const qint64 ms = clock.elapsed();
    if (ms < kSliceFastMs && _slice < kMaxSlice)
        _slice *= 2;
    else if (ms > kSliceSlowMs && _slice > kMinSlice)
        _slice /= 2;
    if (!_pending.isEmpty())
        schedule(0);
    else if (_showing)
        settle();
}

void OutputPane::insertText(const QString& text)
{
    QScrollBar* bar = _pane->verticalScrollBar();
    // Follow the output only when the reader has not scrolled up to read something; the
    // results being shown stay where they start.
    const bool atBottom = !_showing && bar->value() >= bar->maximum() - 4;
    QTextCursor cursor(_pane->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    if (atBottom)
        bar->setValue(bar->maximum());
}

void OutputPane::settle()
{
    _showing = false;
    const std::function<void()> done = std::move(_done);
    _done = {};
    if (done)
        done();
}

QString OutputPane::fileTail(const QString& path, bool& read)
{
    QFile file(path);
    read = file.open(QIODevice::ReadOnly);
    if (!read)
        return QString();
    const qint64 size = file.size();
    QString text = readUtf8Tail(file, size);
    bool cut = size > kByteLimit;
    text = newestLines(text, cut);
    if (!cut)
        return text;
    return text + QLatin1Char('\n') + cutLine(path, size);
}

QString OutputPane::cutLine(const QString& whole, qint64 bytes)
{
    // Two short lines, so that the place of the whole output can be read in a narrow pane.
    const QString size = QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
    const QString shown = QStringLiteral("[Zarvo Studio: only the newest lines of this output (%1 MB) are shown here.]").arg(size);
    if (whole.isEmpty())
        return shown;
    return shown + QStringLiteral("\n[The whole output is in %1]").arg(QDir::toNativeSeparators(whole));
}

QString OutputPane::newestLines(const QString& text, bool& cut)
{
    qsizetype kept = text.size();
    qsizetype at = text.size() - 1;
    if (at >= 0 && text.at(at) == QLatin1Char('\n'))
        --at;
    for (int lines = 0; at >= 0;) {
        const qsizetype newline = text.lastIndexOf(QLatin1Char('\n'), at);
        const qsizetype lineStart = newline + 1;
        if (text.size() - lineStart > kByteLimit)
            break;
        kept = lineStart;
        if (++lines >= kLineLimit || newline < 0)
            break;
        at = newline - 1;
    }
    // A last line longer than the pane's bound keeps its end.
    if (kept == text.size() && !text.isEmpty())
        kept = qMax<qsizetype>(0, text.size() - kByteLimit);
    cut = cut || kept > 0;
    return kept > 0 ? text.mid(kept) : text;
}

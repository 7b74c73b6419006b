#include "runprogress.h"

#include <QRegularExpression>

#include <cmath>

namespace {
const QString kPrefix = QStringLiteral("Progress:");

// Could `text`, the start of a line, still turn out to be a progress line?
bool mayBecomeProgress(QStringView text)
{
    return text.size() < kPrefix.size() ? kPrefix.startsWith(text) : text.startsWith(kPrefix);
}
} // namespace

int RunProgress::progressPercent(QStringView line)
{
    static const QRegularExpression form(QStringLiteral("^Progress: +(\\d{1,3})%"));
    const QRegularExpressionMatch m = form.match(line.toString());
    if (!m.hasMatch())
        return -1;
    const int percent = m.capturedView(1).toInt();
    return percent <= 100 ? percent : -1;
}

QString RunProgress::take(const QString& chunk)
{
    QString text = _held + chunk;
    _held.clear();
    QString shown;
    shown.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
        if (end < 0) {
            // The line goes on in a later chunk.
            const QStringView rest = QStringView(text).mid(pos);
            if (_atLineStart && mayBecomeProgress(rest)) {
                _held = rest.toString();
            } else {
                shown += rest;
                _atLineStart = false;
            }
            break;
        }
        const QStringView line = QStringView(text).mid(pos, end - pos);
        const int percent = _atLineStart ? progressPercent(line) : -1;
        if (percent >= 0)
            note(percent);
        else
            shown += QStringView(text).mid(pos, end + 1 - pos);
        _atLineStart = true;
        pos = end + 1;
    }
    return shown;
}

QString RunProgress::finish()
{
    QString rest;
    rest.swap(_held);
    // A progress line cut off by the end of the run is noise like the whole ones.
    if (rest.startsWith(kPrefix))
        return QString();
    return rest;
}

void RunProgress::note(int percent)
{
    const qint64 now = _clock.elapsed();
    if (_firstPercent < 0) {
        _firstPercent = percent;
        _firstAt = now;
    }
    _percent = percent;
    _lastAt = now;
}

qint64 RunProgress::remainingMs() const
{
    if (_percent < 0)
        return -1;
    if (_percent >= 100)
        return 0;
    // The pace between two lines leaves out the engine's start (reading the data);
    // with one line only, the time since the run began is all there is.
    double perPercent = 0.0;
    if (_percent > _firstPercent)
        perPercent = double(_lastAt - _firstAt) / (_percent - _firstPercent);
    else if (_percent > 0)
        perPercent = double(_lastAt) / _percent;
    else
        return -1;
    const double left = perPercent * (100 - _percent) - double(_clock.elapsed() - _lastAt);
    return std::max<qint64>(0, qint64(std::llround(left)));
}

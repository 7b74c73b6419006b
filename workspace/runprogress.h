#pragma once

#include <QElapsedTimer>
#include <QString>

// The engine's progress lines ("Progress:  42% (sampling), …", engine/README.md) taken
// out of its standard output as it streams: what is left is what the pane shows and the
// output file keeps, and the last percentage drives the status bar. A line may arrive in
// pieces: text that could still become a progress line is held until its line ends.
class RunProgress
{
public:
    RunProgress() { _clock.start(); }

    // The part of `chunk` to show (everything but whole progress lines).
    QString take(const QString& chunk);
    // At the end of the run: what is still held, unless it is the start of a progress line.
    QString finish();

    // Whole percent of the last progress line, or -1 before the first.
    int percent() const { return _percent; }
    bool seen() const { return _percent >= 0; }
    // Time left in milliseconds at the pace between the first and the last line (or
    // since the run began when there was one line), counted down since the last; -1
    // while unknown.
    qint64 remainingMs() const;

    // A whole line (without its line feed) that is a progress line: its percentage, else -1.
    static int progressPercent(QStringView line);

private:
    void note(int percent);

    QString _held;
    bool _atLineStart = true;
    int _percent = -1;
    int _firstPercent = -1;
    qint64 _firstAt = 0;
    qint64 _lastAt = 0;
    QElapsedTimer _clock;
};

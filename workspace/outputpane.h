#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class QTemporaryFile;
class QTextEdit;

// What a document's output pane shows of a run, kept to a size the window can afford
// however long the engine's output: text goes into the pane in slices of a few
// milliseconds each, the pane holds the newest lines only, and everything that streamed
// is kept in a file on disk, from which it is saved and read back.
class OutputPane final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputPane)

public:
    // Most lines, and most bytes, the pane shows; what is older is only in the files.
    static constexpr int kLineLimit = 20000;
    static constexpr qint64 kByteLimit = 2 * 1024 * 1024;

    explicit OutputPane(QTextEdit* pane, QObject* parent = nullptr);
    ~OutputPane() override;

    // A new run: the pane shows `initial`, which also starts the new stream.
    void begin(const QString& initial);
    // Text the run produced, in the order it came. `now`: shown before this returns, when
    // what waits is little (the studio's own messages).
    void append(const QString& text, bool now = false);
    // Nothing but the opening text was appended.
    bool untouched() const { return _untouched; }
    // The stream's text so far is replaced by `text` (an error that arrives first).
    void replaceStream(const QString& text);

    // The first lines of the stream (at most 200), where the engine states its settings.
    QString head() const;
    // Where the whole stream is (a temporary file, kept until the next run) and its size.
    QString streamPath() const;
    qint64 streamBytes() const;
    qint64 streamLines() const { return _streamLines; }
    // The stream when it fits the pane, else its newest lines and a line naming `whole`.
    QString streamTail(const QString& whole) const;
    // Appends the whole stream to `device`.
    bool copyStream(QIODevice& device) const;
    // The stream becomes the file at `path` (replacing it): moved when it can be, which
    // takes no time whatever its size, else copied. The stream stays readable there.
    bool saveStreamAs(const QString& path);

    // Replaces the pane by `text`; long text goes in slices and `done` runs when the last
    // is in (at once for short text).
    void show(const QString& text, const std::function<void()>& done = {});
    // Slices are still going into the pane.
    bool busy() const { return !_pending.isEmpty() || _showing; }

    // The file's text when it fits the pane, else its newest lines and a line naming it.
    // `read` is false when it cannot be read.
    static QString fileTail(const QString& path, bool& read);
    // The lines that end a cut output: that the pane shows only its end, and where it all is.
    static QString cutLine(const QString& whole, qint64 bytes);
    // The newest lines of `text` (within both limits), after a line break.
    static QString newestLines(const QString& text, bool& cut);

private:
    void schedule(int ms);
    void insertSlice();
    void insertText(const QString& text);
    void settle();

    QTextEdit* _pane;
    std::unique_ptr<QTemporaryFile> _stream;
    // Where the stream went when it was moved to be an output file.
    QString _movedTo;
    QString _head;
    qint64 _streamLines = 0;
    bool _untouched = true;
    // Text on its way into the pane, at most the pane's limits: older lines would be
    // pushed out before anyone saw them.
    QString _pending;
    qsizetype _pendingLines = 0;
    // Characters inserted at one turn of the event loop: grows while slices are quick and
    // shrinks when one took long, so that a turn stays short on any machine.
    qsizetype _slice = 16 * 1024;
    bool _scheduled = false;
    bool _showing = false;
    std::function<void()> _done;
    // Each show or run has its number: a slice timer of an earlier one does nothing.
    int _generation = 0;
};

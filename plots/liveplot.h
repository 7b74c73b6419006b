#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;
class QTimer;

// The trace plot of one parameter drawn again every few seconds while the engine runs,
// from the iteration files it writes as it goes ("live/burn<k>.csv" beside "live/labels.dat"
// in the run's folder). gnuplot draws in its own process and reads the files itself, so
// the window never waits for it; a redraw starts only when the last one is done and the
// files have grown. The pictures alternate between two files, so the one on show is
// never overwritten.
class LivePlot final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LivePlot)

public:
    LivePlot(QObject* parent, const QString& runFolder, int parameter, int width, int height);
    ~LivePlot() override;

    void start(int intervalMs);
    void setParameter(int parameter) { _parameter = parameter; }
    int parameter() const { return _parameter; }
    // Asked at each redraw until it answers more than 0: the burn-in to mark.
    void setBurnInSource(std::function<int()> source) { _burnInSource = std::move(source); }
    int redraws() const { return _redraws; }
    QStringList titles() const { return _titles; }
    // The script of the next redraw for iteration files of about `rows` rows.
    QString script(int chains, int rows, const QString& output) const;

    // Most points drawn per chain: a live picture must be quick to draw and to show.
    static constexpr int kMaxPoints = 1000;

signals:
    // A new picture of the parameter (1-based) is in svgPath.
    void did_draw(const QString& svgPath, int parameter);

private:
    void tick();

    QString _live;
    int _parameter = 1;
    int _width = 900;
    int _height = 400;
    int _burnIn = 0;
    std::function<int()> _burnInSource;
    QStringList _titles;
    QTimer* _timer = nullptr;
    QProcess* _process = nullptr;
    qint64 _lastSize = -1;
    int _lastParameter = 0;
    int _redraws = 0;
    QString _drawing;
};

#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// A ring of rounded bars whose brightness runs around the ring: shown over a view while
// work goes on in the background.
class WaitingSpinnerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit WaitingSpinnerWidget(QWidget* parent = nullptr, bool centerOnParent = true,
                                  bool disableParentWhenSpinning = true);
    // A frameless, translucent window of its own with the given modality.
    WaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent = nullptr, bool centerOnParent = true,
                         bool disableParentWhenSpinning = true);

    // The large spinner shown while plots are drawn or saved.
    void setPlotStyle();
    // Stands in the parent's top right corner, clear of a scroll bar, instead of its top left
    // (where the first line of a text pane begins).
    void setTopRight(bool topRight) { _topRight = topRight; }

    void setColor(QColor color);
    void setRoundness(double roundness);
    void setMinimumTrailOpacity(double minimumTrailOpacity);
    void setTrailFadePercentage(double trail);
    void setRevolutionsPerSecond(double revolutionsPerSecond);
    void setNumberOfLines(int lines);
    void setLineLength(int length);
    void setLineWidth(int width);
    void setInnerRadius(int radius);

    QColor color() const { return _color; }
    double roundness() const { return _roundness; }
    double minimumTrailOpacity() const { return _minimumTrailOpacity; }
    double trailFadePercentage() const { return _trailFadePercentage; }
    double revolutionsPersSecond() const { return _revolutionsPerSecond; }
    int numberOfLines() const { return _numberOfLines; }
    int lineLength() const { return _lineLength; }
    int lineWidth() const { return _lineWidth; }
    int innerRadius() const { return _innerRadius; }
    bool isSpinning() const { return _isSpinning; }

    // The bar drawn brightest and the timer's period, for those who watch the animation.
    int currentCounter() const { return _currentCounter; }
    int timerInterval() const;

    // Opacity (0..1) of a bar that trails the brightest one by the given number of steps.
    static double lineOpacity(int distance, int lines, double trailFadePerc, double minOpacity, QColor color);

public slots:
    void start();
    void stop();
    void rotate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void initialize();
    void updateSize();
    void updateTimer();
    void updatePosition();

    QColor _color = Qt::black;
    double _roundness = 100.0;
    double _minimumTrailOpacity = 3.141592653589793;
    double _trailFadePercentage = 80.0;
    double _revolutionsPerSecond = 1.5707963267948966;
    int _numberOfLines = 20;
    int _lineLength = 10;
    int _lineWidth = 2;
    int _innerRadius = 10;
    QTimer* _timer = nullptr;
    bool _centerOnParent = true;
    bool _topRight = false;
    bool _disableParentWhenSpinning = true;
    int _currentCounter = 0;
    bool _isSpinning = false;
};

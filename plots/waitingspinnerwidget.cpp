/*
 * Draws a ring of bars that fade behind one brightest bar, and moves that bar on with a timer.
 * Each timeout calls rotate, which advances _currentCounter and asks for a repaint; paintEvent
 * then derives a bar's opacity from its distance to that counter. The setters for geometry and
 * speed also refresh the fixed widget size or the timer interval. start and stop switch timer,
 * visibility and, if so configured, the parent's enabled state together.
 */
#include "waitingspinnerwidget.h"

#include <QPainter>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>

WaitingSpinnerWidget::WaitingSpinnerWidget(QWidget* parent, bool centerOnParent, bool disableParentWhenSpinning)
    : QWidget(parent)
    , _centerOnParent(centerOnParent)
    , _disableParentWhenSpinning(disableParentWhenSpinning)
{
    initialize();
}

WaitingSpinnerWidget::WaitingSpinnerWidget(Qt::WindowModality modality, QWidget* parent, bool centerOnParent,
                                           bool disableParentWhenSpinning)
    : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , _centerOnParent(centerOnParent)
    , _disableParentWhenSpinning(disableParentWhenSpinning)
{
    initialize();
    // initialize has left the widget hidden, so the modality is in place before the first show; Qt
    // does not apply a change of it to a window already visible.
    setWindowModality(modality);
    setAttribute(Qt::WA_TranslucentBackground);
}

void WaitingSpinnerWidget::initialize()
{
    // The timer must exist before updateTimer sets its interval; as a child of the widget it is
    // deleted with it.
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, &WaitingSpinnerWidget::rotate);
    updateSize();
    updateTimer();
    hide();
}

void WaitingSpinnerWidget::paintEvent(QPaintEvent*)
{
    // Placing the widget again at each paint lets it follow a parent that is resized while the
    // spinner runs.
    updatePosition();
    QPainter painter(this);
    painter.fillRect(rect(), Qt::transparent);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    if (_currentCounter >= _numberOfLines)
        _currentCounter = 0;

    for (int i = 0; i < _numberOfLines; ++i) {
        painter.save();
        // The origin goes to the centre, turns to the bar's angle and then moves out to the inner
        // edge: of 12 bars, bar 3 stands at 90 degrees.
        painter.translate(_innerRadius + _lineLength, _innerRadius + _lineLength);
        painter.rotate(double(i * 360) / double(_numberOfLines));
        painter.translate(_innerRadius, 0);
        // Steps since this bar was the brightest, wrapped round the ring: with 12 bars and the
        // counter at 2, bar 5 gives -3 and so 9.
        int distance = _currentCounter - i;
        if (distance < 0)
            distance += _numberOfLines;
        QColor c = _color;
        c.setAlphaF(float(lineOpacity(distance, _numberOfLines, _trailFadePercentage, _minimumTrailOpacity, _color)));
        painter.setBrush(c);
        painter.drawRoundedRect(QRect(0, -(_lineWidth / 2), _lineLength, _lineWidth), _roundness, _roundness,
                                Qt::RelativeSize);
        painter.restore();
    }
}

void WaitingSpinnerWidget::start()
{
    updatePosition();
    _isSpinning = true;
    show();
    if (parentWidget() && _disableParentWhenSpinning)
        parentWidget()->setEnabled(false);
    // A second start while the animation runs leaves the counter alone, so the ring does not jump.
    if (!_timer->isActive()) {
        _timer->start();
        _currentCounter = 0;
    }
}

void WaitingSpinnerWidget::stop()
{
    _isSpinning = false;
    hide();
    if (parentWidget() && _disableParentWhenSpinning)
        parentWidget()->setEnabled(true);
    if (_timer->isActive()) {
        _timer->stop();
        _currentCounter = 0;
    }
}

void WaitingSpinnerWidget::rotate()
{
    ++_currentCounter;
    if (_currentCounter >= _numberOfLines)
        _currentCounter = 0;
    update();
}

void WaitingSpinnerWidget::setNumberOfLines(int lines)
{
    _numberOfLines = lines;
    _currentCounter = 0;
    updateTimer();
}

void WaitingSpinnerWidget::setLineLength(int length)
{
    _lineLength = length;
    updateSize();
}

void WaitingSpinnerWidget::setLineWidth(int width)
{
    _lineWidth = width;
    updateSize();
}

void WaitingSpinnerWidget::setInnerRadius(int radius)
{
    _innerRadius = radius;
    updateSize();
}

void WaitingSpinnerWidget::setColor(QColor color)
{
    _color = color;
}

void WaitingSpinnerWidget::setRoundness(double roundness)
{
    _roundness = std::max(0.0, std::min(100.0, roundness));
}

void WaitingSpinnerWidget::setMinimumTrailOpacity(double minimumTrailOpacity)
{
    _minimumTrailOpacity = minimumTrailOpacity;
}

void WaitingSpinnerWidget::setTrailFadePercentage(double trail)
{
    _trailFadePercentage = trail;
}

void WaitingSpinnerWidget::setRevolutionsPerSecond(double revolutionsPerSecond)
{
    _revolutionsPerSecond = revolutionsPerSecond;
    updateTimer();
}

void WaitingSpinnerWidget::updateSize()
{
    const int size = (_innerRadius + _lineLength) * 2;
    setFixedSize(size, size);
}

int WaitingSpinnerWidget::timerInterval() const
{
    return _timer->interval();
}

void WaitingSpinnerWidget::updateTimer()
{
    // Fewer than one step per second (or a nonsense setting) would divide by zero:
    // such a spinner steps once a second.
    const double steps = double(_numberOfLines) * _revolutionsPerSecond;
    // The limits are tested before the cast, as a double outside int's range has no defined
    // conversion. The cap of 1000 keeps the interval at 1 ms or more. 12 bars at 2 turns give 24
    // steps and 1000 / 24 = 41 ms.
    const int perSecond = steps >= 1.0 && steps < 1000.0 ? int(steps) : (steps >= 1000.0 ? 1000 : 1);
    _timer->setInterval(1000 / perSecond);
}

void WaitingSpinnerWidget::updatePosition()
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    if (_centerOnParent)
        move(parent->width() / 2 - width() / 2, parent->height() / 2 - height() / 2);
    else if (_topRight)
        move(parent->width() - width() - width() / 2 - parent->style()->pixelMetric(QStyle::PM_ScrollBarExtent),
             height() / 2);
    else
        move(width() / 2, height() / 2);
}

// Opacity falls in equal steps up to a threshold and stays at the minimum beyond it. With 12 bars,
// a fade of 70, a minimum of 15 and an opaque colour, the threshold is ceil(7.7) = 8 and a step is
// 0.85 / 9, so distance 1 gives about 0.91, distance 8 about 0.24 and distance 9 gives 0.15.
double WaitingSpinnerWidget::lineOpacity(int distance, int lines, double trailFadePerc, double minOpacity,
                                         QColor color)
{
    if (distance == 0)
        return color.alphaF();
    const double minAlphaF = minOpacity / 100.0;
    const int distanceThreshold = int(std::ceil((lines - 1) * trailFadePerc / 100.0));
    if (distance > distanceThreshold)
        return minAlphaF;
    const double alphaDiff = color.alphaF() - minAlphaF;
    const double gradient = alphaDiff / double(distanceThreshold + 1);
    const double result = color.alphaF() - gradient * distance;
    return std::min(1.0, std::max(0.0, result));
}

void WaitingSpinnerWidget::setPlotStyle()
{
    setRoundness(70.0);
    setMinimumTrailOpacity(15.0);
    setTrailFadePercentage(70.0);
    setNumberOfLines(12);
    setLineLength(10);
    setLineWidth(5);
    setInnerRadius(10);
    setRevolutionsPerSecond(2.0);
}

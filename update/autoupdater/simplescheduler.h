#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QVariant>

namespace QtAutoUpdater {

// Timed tasks of second accuracy: each timer fires scheduleTriggered with the parameter it
// was started with, once or repeatedly.
class SimpleScheduler final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SimpleScheduler)

public:
    explicit SimpleScheduler(QObject* parent = nullptr);

public slots:
    // The timer id, or 0 when refused (negative delay).
    int startSchedule(int msecs, bool repeated = false, const QVariant& parameter = QVariant());
    // The timer id, or 0 when the time point is in the past or too far ahead for a timer.
    int startSchedule(const QDateTime& when, const QVariant& parameter = QVariant());
    void cancelSchedule(int id);

signals:
    void scheduleTriggered(const QVariant& parameter);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QHash<int, QPair<bool, QVariant>> _timerHash;
};

} // namespace QtAutoUpdater

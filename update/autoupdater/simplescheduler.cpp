/*
 * Runs delayed tasks on Qt's own object timers. An accepted startSchedule call stores its repeat
 * flag and parameter in _timerHash under the timer id, and timerEvent looks them up there when the
 * timer fires. cancelSchedule drops the timer and its entry together.
 */
#include "simplescheduler.h"

#include "updater_p.h"

#include <QTimerEvent>

#include <limits>

namespace QtAutoUpdater {

SimpleScheduler::SimpleScheduler(QObject* parent)
    : QObject(parent)
{
}

int SimpleScheduler::startSchedule(int msecs, bool repeated, const QVariant& parameter)
{
    if (msecs < 0) {
        qCWarning(logQtAutoUpdater) << "Cannot schedule update tasks for the past!";
        return 0;
    }
    // Update checks need no precision; a coarse timer lets the system batch wake-ups.
    const int id = startTimer(msecs, Qt::VeryCoarseTimer);
    if (id != 0)
        _timerHash.insert(id, {repeated, parameter});
    return id;
}

int SimpleScheduler::startSchedule(const QDateTime& when, const QVariant& parameter)
{
    const qint64 delta = QDateTime::currentDateTime().msecsTo(when);
    // An int of milliseconds reaches about 24.8 days ahead.
    if (delta > std::numeric_limits<int>::max()) {
        qCWarning(logQtAutoUpdater) << "Time interval to big, timepoint to far in the future.";
        return 0;
    }
    // A time point far in the past would not fit an int either; refuse it here.
    if (delta < 0) {
        qCWarning(logQtAutoUpdater) << "Cannot schedule update tasks for the past!";
        return 0;
    }
    return startSchedule(int(delta), false, parameter);
}

void SimpleScheduler::cancelSchedule(int id)
{
    // 0 is the refusal value of startSchedule, so its result can be passed here unchecked.
    if (id == 0)
        return;
    killTimer(id);
    _timerHash.remove(id);
}

void SimpleScheduler::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    const auto it = _timerHash.constFind(id);
    if (it == _timerHash.constEnd()) {
        QObject::timerEvent(event);
        return;
    }
    // Copied first, because removing the entry below invalidates the iterator. A one-shot task is
    // removed before the signal, so a slot that starts another one finds no trace of it.
    const QVariant parameter = it->second;
    if (!it->first) {
        _timerHash.remove(id);
        killTimer(id);
    }
    emit scheduleTriggered(parameter);
    event->accept();
}

} // namespace QtAutoUpdater

#pragma once
// The monotonic clock in nanoseconds, as QDeadlineTimer counts it: the link's waits read it once
// and work out every time they need from that reading.
#include <QDeadlineTimer>

inline qint64 MonotonicNs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
}

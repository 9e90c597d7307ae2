#include "ReplyTimer.h"

#include <algorithm>
#include <cmath>

void TReplyTimer::Sample(qint64 latencyMs)
{
    // The gains of the usual retransmission timer: an eighth for the time, a quarter for the spread.
    const double r = double(latencyMs);
    if (!FSampled) {
        FSmoothedMs = r;
        FSpreadMs = r / 2;
        FSampled = true;
    } else {
        FSpreadMs += (std::abs(FSmoothedMs - r) - FSpreadMs) / 4;
        FSmoothedMs += (r - FSmoothedMs) / 8;
    }
    FBackoffMs = 0;
    FLongestMs = std::max(FLongestMs, latencyMs);
}

void TReplyTimer::Repeated(qint64 sinceFirstMs)
{
    FBackoffMs = std::max(FBackoffMs, sinceFirstMs);
    FLongestMs = std::max(FLongestMs, sinceFirstMs);
}

int TReplyTimer::WaitMs(int configuredMs) const
{
    // A margin of a quarter of the configured wait at least: a line whose replies always come
    // after the same time still varies by the load of the machine at either end.
    const qint64 margin = configuredMs / 4;
    qint64 wait = FBackoffMs > 0 ? FBackoffMs + margin : 0;
    if (FSampled)
        wait = std::max(wait, qint64(std::ceil(FSmoothedMs + std::max(4 * FSpreadMs, double(margin)))));
    return int(std::max<qint64>(wait, configuredMs));
}

qint64 TReplyTimer::ExpectedMs(int configuredMs) const
{
    // A smaller margin than an attempt's: a reply missed here costs a resync, not a repeat.
    const double margin = configuredMs / 8.0;
    if (!FSampled && FBackoffMs == 0)
        return configuredMs;
    // A reply after a repeat tells only how long it took at most: once clean replies have shown
    // the device's time, a lost reply must not cost a whole attempt wait more before the resync.
    if (FSampled)
        return qint64(std::ceil(FSmoothedMs + std::max(4 * FSpreadMs, margin)));
    return FBackoffMs + qint64(margin);
}

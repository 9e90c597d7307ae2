#pragma once
// How long to wait for the device's reply, from the replies it has given: a smoothed reply time
// and its spread, sampled only from exchanges answered on their first attempt (a reply after a
// repeat may belong to either attempt), as retransmission timers do. The wait never drops
// below the configured one, so a device that answers in time sees exactly that wait.
#include <QtGlobal>

class TReplyTimer {
public:
    // A reply that came latencyMs after the only attempt of its request.
    void Sample(qint64 latencyMs);
    // A reply that came only after a repeat, sinceFirstMs after the first attempt: the device
    // took at most that long. Until a clean sample says more, the next requests wait that long.
    void Repeated(qint64 sinceFirstMs);
    // The wait for one attempt, given the configured one.
    int WaitMs(int configuredMs) const;
    // How long after a request the device's reply is due, as far as its replies have shown: the
    // smoothed time and its spread once clean replies have shown it, else what a reply after a
    // repeat took; the configured wait when nothing is known. Unlike WaitMs it may lie below the configured wait.
    qint64 ExpectedMs(int configuredMs) const;
    // The longest reply time the line has shown; 0 before any reply.
    qint64 LongestMs() const { return FLongestMs; }
    // Another conversation: another device, perhaps, and nothing known about it.
    void Reset() { *this = {}; }

private:
    bool FSampled = false;
    double FSmoothedMs = 0;
    double FSpreadMs = 0;
    qint64 FBackoffMs = 0;
    qint64 FLongestMs = 0;
};

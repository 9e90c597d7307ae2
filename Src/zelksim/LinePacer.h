#pragma once
// Time on a serial line at a given baud rate, 10 bits a byte (start, eight data, stop), in
// nanoseconds of the monotonic clock. Each direction keeps its own clock: a byte cannot
// start before the one in front of it has finished. Rate 0 is a line without time.
#include <QtGlobal>

class TLinePacer {
public:
    explicit TLinePacer(int baud);

    bool Paced() const { return FByteNs > 0; }
    // Bytes that came in by `now`: the moment the last of them has come in over the line.
    qint64 Received(qint64 now, qsizetype bytes);
    // Bytes to send, not before notBefore: the moment the last of them is out on the line.
    qint64 Sent(qint64 notBefore, qsizetype bytes);
    // How many bytes to hand over at once: about a millisecond's worth, at least one.
    qsizetype Chunk() const { return FChunk; }

private:
    qint64 FByteNs;
    qsizetype FChunk;
    qint64 FRxFree = 0;
    qint64 FTxFree = 0;
};

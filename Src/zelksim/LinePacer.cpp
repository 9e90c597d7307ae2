#include "LinePacer.h"

#include <algorithm>

TLinePacer::TLinePacer(int baud)
    // Rounded up, so that the line never runs faster than its rate.
    : FByteNs(baud > 0 ? (10'000'000'000LL + baud - 1) / baud : 0),
      FChunk(baud > 0 ? std::max<qsizetype>(1, baud / 10 / 1000) : 1)
{
}

qint64 TLinePacer::Received(qint64 now, qsizetype bytes)
{
    FRxFree = std::max(FRxFree, now) + bytes * FByteNs;
    return FRxFree;
}

qint64 TLinePacer::Sent(qint64 notBefore, qsizetype bytes)
{
    FTxFree = std::max(FTxFree, notBefore) + bytes * FByteNs;
    return FTxFree;
}

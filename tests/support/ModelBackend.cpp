/*
 * Writes go straight into the device model, and its answers wait in single-shot timers before they
 * join the receive buffer that Read drains. The open flag guards both ways: a closed line refuses
 * writes and drops answers that fall due.
 */
#include "ModelBackend.h"

#include <QTimer>

#include <algorithm>

TModelBackend::TModelBackend(const TDeviceOptions& options)
    : Model(options)
{
}

bool TModelBackend::Open(const TComSettings&, int&)
{
    FOpen = !Model.Unplugged();
    return FOpen;
}

void TModelBackend::Close()
{
    FOpen = false;
    FRx.clear();
}

qint64 TModelBackend::Write(const char* data, qint64 count)
{
    if (!FOpen)
        return -1;
    Written << QByteArray(data, count);
    // An answer never overtakes the one sent before it.
    int due = 0;
    for (const TDeviceOutput& out : Model.Feed(QByteArrayView(data, count))) {
        // Delays of 5, 2 and 8 ms within one write are scheduled at 5, 5 and 8.
        due = std::max(due, out.DelayMs);
        QTimer::singleShot(due, &FTimers, [this, out] {
            // Close stops no timers, so one may still fire on a closed line.
            if (!FOpen)
                return;
            if (out.Unplug) {
                if (LineLost)
                    LineLost();
                return;
            }
            FRx += out.Bytes;
            if (DataArrived)
                DataArrived();
        });
    }
    return count;
}

qint64 TModelBackend::Read(char* data, qint64 count)
{
    const qint64 n = std::min<qint64>(count, FRx.size());
    std::copy_n(FRx.constData(), n, data);
    FRx.remove(0, n);
    return n;
}

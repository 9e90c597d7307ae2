#include "FakeComBackend.h"

#include "crc16.h"

#include <QTimer>

void TFakeComBackend::Deliver(const QByteArray& bytes, int delayMs)
{
    QTimer::singleShot(delayMs, &FTimers, [this, bytes] {
        if (!FOpen)
            return;
        FRx += bytes;
        if (DataArrived)
            DataArrived();
    });
}

void TFakeComBackend::Unplug()
{
    if (FOpen && LineLost)
        LineLost();
}

bool TFakeComBackend::Open(const TComSettings& settings, int& osError)
{
    LastSettings = settings;
    if (FailOpen) {
        osError = 2;
        return false;
    }
    ++Opens;
    FOpen = true;
    return true;
}

void TFakeComBackend::Close()
{
    FOpen = false;
    FRx.clear();
}

qint64 TFakeComBackend::Write(const char* data, qint64 count)
{
    if (FailWrite)
        return -1;
    Written << QByteArray(data, count);
    if (OnWrite)
        OnWrite(Written.last());
    return count;
}

qint64 TFakeComBackend::Read(char* data, qint64 count)
{
    const qint64 n = std::min<qint64>(count, FRx.size());
    std::copy_n(FRx.constData(), n, data);
    FRx.remove(0, n);
    return n;
}

QByteArray ReplyFrame(char code, const QByteArray& data)
{
    QByteArray f;
    f += char(0xCB);
    f += char(data.size() + 1);
    f += char(Crc8(reinterpret_cast<const std::uint8_t*>(f.constData()), 2));
    QByteArray body = code + data;
    f += body;
    f += char(Crc8(reinterpret_cast<const std::uint8_t*>(body.constData()), static_cast<int>(body.size())));
    return f;
}

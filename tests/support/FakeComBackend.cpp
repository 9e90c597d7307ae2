/*
 * Plays the device side of a serial line from memory. Bytes passed to Deliver wait in a queue with
 * their due times, a single timer runs for the front entry, and HandOver moves what is due into
 * the buffer that Read drains. Nothing arrives until the thread's event loop runs, and closing the
 * line empties both queue and buffer.
 */
#include "FakeComBackend.h"

#include "crc16.h"


TFakeComBackend::TFakeComBackend()
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { HandOver(); });
    FClock.start();
}

void TFakeComBackend::Deliver(const QByteArray& bytes, int delayMs)
{
    // Bytes on one line come in the order they were sent: none overtakes an earlier one.
    qint64 due = FClock.nsecsElapsed() + qint64(delayMs) * 1'000'000;
    if (!FPending.empty())
        due = std::max(due, FPending.back().DueNs);
    FPending.push_back({due, bytes});
    // Later entries are never due before the front one, so they need no timer of their own;
    // HandOver starts it again for them.
    if (FPending.size() == 1)
        Schedule();
}

void TFakeComBackend::Schedule()
{
    if (FPending.empty())
        return;
    const qint64 wait = std::max<qint64>(0, FPending.front().DueNs - FClock.nsecsElapsed());
    // Rounded up, so the timer is not set short of the due time: 1,200,000 ns left gives 2 ms,
    // nothing left gives 0.
    FTimer.start(int((wait + 999'999) / 1'000'000));
}

void TFakeComBackend::HandOver()
{
    while (!FPending.empty() && FPending.front().DueNs <= FClock.nsecsElapsed()) {
        // The entry leaves the queue before the callback runs, because Deliver or Close called
        // from there changes the queue.
        const QByteArray bytes = std::move(FPending.front().Bytes);
        FPending.pop_front();
        if (!FOpen)
            continue;
        FRx += bytes;
        // The link may write, and so deliver, from here.
        if (DataArrived)
            DataArrived();
    }
    if (!FTimer.isActive())
        Schedule();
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
    // Bytes on their way to a closed port are lost, as on a real line.
    FPending.clear();
    FTimer.stop();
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
    // The length counts the code and the data: three data bytes give 4.
    f += char(data.size() + 1);
    f += char(Crc8(reinterpret_cast<const std::uint8_t*>(f.constData()), 2));
    QByteArray body = code + data;
    f += body;
    f += char(Crc8(reinterpret_cast<const std::uint8_t*>(body.constData()), static_cast<int>(body.size())));
    return f;
}

QByteArray FalseHeader()
{
    QByteArray h("\xCB\x05", 2);
    h += char(Crc8(reinterpret_cast<const std::uint8_t*>(h.constData()), 2));
    return h;
}

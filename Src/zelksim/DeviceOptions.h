#pragma once
// How a virtual device is built: its memory, its password and the faults it plays.
#include "DeviceProtocol.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

struct TFaultOptions {
    std::uint64_t Seed = 1;
    double Drop = 0;          // a reply is lost on the line
    double Corrupt = 0;       // one bit of a reply is flipped
    double Noise = 0;         // bytes that start no frame come in front of a reply
    double FalseStart = 0;    // a false reply start (0xCB, a length in range, a good header check)
                              // comes in front of a reply, hiding it from a scan until it is passed
    double Doubled = 0;       // a reply goes out twice, the copy right behind it
    double Foreign = 0;       // a whole frame of a code no request uses comes right behind a reply
    // Faults of the requests on their way to the device.
    double DoubleRequest = 0;  // a request arrives twice, the copy right behind the next request
    double HoldReply = 0;      // a reply goes out only when the next request has arrived
    double LoseRequestBytes = 0;  // 1 to 3 bytes inside a request are lost
    double DamageRequest = 0;  // two bytes of a request change so that its CRC-8 still matches
    double LieWrite = 0;      // a write is acknowledged but not programmed
    double PartialWrite = 0;  // only the first part of a write's data is programmed
    int DelayMs = 0;          // every reply waits this long
    double Late = 0;          // a reply waits LateMs instead
    int LateMs = 1200;
    int JitterMs = 0;         // a delayed or late reply waits up to this much longer, evenly spread
    int SlowEvery = 0;        // of every SlowEvery requests heard, the last SlowFor are answered
    int SlowFor = 0;          // SlowMs later than the others: a line whose pace changes during a job
    int SlowMs = 0;
    bool Silent = false;      // requests are heard and logged, nothing is done or sent
    int UnplugAfter = -1;     // the line dies when request UnplugAfter + 1 arrives; -1 never
    qint64 ShortReadAt = -1;  // a read reaching this address stops in front of it; -1 never
};

struct TDeviceOptions {
    int MemorySize = ZelkDevice::DefaultMemorySize;
    QByteArray Image;                    // loaded from address 0, at most MemorySize bytes
    QString Password = QStringLiteral("5831");
    bool Chatter = false;                // a text line after each erase
    TFaultOptions Faults;
};

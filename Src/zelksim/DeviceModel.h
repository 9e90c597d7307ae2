#pragma once
// The virtual device: a byte-level model of a Zelk device behind its serial line. It finds
// request frames in whatever bytes arrive, checks each request against the rules of the
// protocol, acts on its flash memory as the device does (erased bytes 0xFF, programming only
// clears bits, erasing works on whole 4096-byte sectors) and answers with one reply frame.
//
// Pure and synchronous: no clock, no thread, no I/O. The zelksim program hosts it on a
// pseudo-terminal; tests host it in-process behind a fake port.
#include "DeviceOptions.h"
#include "DevicePassword.h"
#include "FaultInjector.h"
#include "FrameScanner.h"
#include "RequestLog.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

struct TDeviceOutput {
    QByteArray Bytes;     // a text line ending in CR LF, or one reply frame with any noise in front
    int DelayMs = 0;      // latency before Bytes go out, counted from the arrival of the request
    bool Unplug = false;  // the line dies here (Bytes is then empty); nothing follows
};

// The clock as the host last set it: the seven bytes of the set-clock payload.
struct TDeviceClock {
    std::uint8_t Second = 0, Minute = 0, Hour = 0, WeekDay = 0, Day = 0, Month = 0, Year = 0;
    bool Set = false;
};

class TDeviceModel {
public:
    // The options must be sound: memory of 1 to 0x1000000 bytes, an image that fits,
    // a password of decimal digits.
    explicit TDeviceModel(const TDeviceOptions& options);

    // Takes the bytes that came from the host, any split of the stream, and returns in order
    // what the device sends back: per whole request, its text lines and its reply as separate
    // outputs. Bytes of an incomplete frame wait for the next call. Once the line is unplugged
    // nothing more is heard or sent.
    std::vector<TDeviceOutput> Feed(QByteArrayView fromHost);

    // Whether the host's line still carries replies of the device's, as its host knows: a request
    // other than the one before that comes meanwhile is counted (TRequestLog::Overlapping).
    void SetRepliesPending(bool pending) { FRepliesPending = pending; }

    QByteArray& Memory() { return FMemory; }
    const QByteArray& Memory() const { return FMemory; }
    const TRequestLog& Log() const { return FLog; }
    const TFaultCounts& Faults() const { return FFaults.Counts(); }
    QString FaultSummary() const { return FFaults.Summary(); }
    bool Authenticated() const { return FAuthenticated; }
    const TDeviceClock& Clock() const { return FClock; }
    bool Unplugged() const { return FUnplugged; }

private:
    struct TAnswer {
        std::uint8_t Code = 0;
        QByteArray Data;
        QByteArray TextBefore, TextAfter;
        QString Violation;
    };

    static TAnswer Reply(std::uint8_t code, const QByteArray& data = {});
    // An error reply; a broken rule that the program itself never breaks is named in violation.
    static TAnswer Error(std::uint8_t code, const QString& violation = {});
    void Answer(const TFrame& request, std::vector<TDeviceOutput>& out);
    TAnswer Execute(const TFrame& request, TRequestRecord& record);
    TAnswer Authenticate(const QByteArray& payload);
    TAnswer SetClock(const QByteArray& payload);
    TAnswer Read(const QByteArray& payload, const TRequestRecord& record);
    TAnswer Write(const QByteArray& payload, const TRequestRecord& record);
    TAnswer Erase(const QByteArray& payload, const TRequestRecord& record);
    TAnswer BlockCrc(const QByteArray& payload, const TRequestRecord& record);
    TAnswer Restart(const QByteArray& payload);
    bool Reaches(std::uint32_t address, qint64 length) const;

    TDeviceOptions FOptions;
    TPasswordBytes FPassword;
    QByteArray FMemory;
    TFrameScanner FLineScanner;  // the host's request frames as the line carries them
    TFrameScanner FScanner;      // what the device makes of what reaches it
    QByteArray FHeldReply;       // a reply held until the next request arrives
    QByteArray FLastRequest;     // the command and payload of the request heard before
    bool FRepliesPending = false;
    TRequestLog FLog;
    TFaultInjector FFaults;
    TDeviceClock FClock;
    bool FAuthenticated = false;
    bool FUnplugged = false;
};

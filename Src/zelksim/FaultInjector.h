#pragma once
// The faults a test asks the virtual device to play, drawn from seeded generators of its own
// (one per kind of fault, so enabling one kind leaves the draws of another unchanged), and the
// count of each fault played.
#include "DeviceOptions.h"
#include "Random.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct TFaultCounts {
    qint64 Dropped = 0;
    qint64 Corrupted = 0;
    qint64 Noised = 0;
    qint64 FalseStarts = 0;
    qint64 Delayed = 0;
    qint64 Late = 0;
    qint64 ShortReads = 0;
    qint64 LyingWrites = 0;
    qint64 PartialWrites = 0;
    qint64 Unanswered = 0; // requests heard while silent
    qint64 Unplugged = 0;  // 1 once the line has been pulled
    qint64 Doubled = 0;
    qint64 Foreign = 0;
    qint64 Slowed = 0;
    qint64 DoubledRequests = 0;
    qint64 HeldReplies = 0;
    qint64 LostRequestBytes = 0;  // requests that lost bytes
    qint64 DamagedRequests = 0;

    struct TField {
        const char* Name;
        qint64 TFaultCounts::*Count;
    };
    // The counts by name, in the order of the summary and of the stats file.
    static const std::vector<TField>& Fields();
    bool operator==(const TFaultCounts&) const = default;
};

class TFaultInjector {
public:
    explicit TFaultInjector(const TFaultOptions& options);

    // What reaches the line for one reply frame: nothing when it is dropped, else the frame,
    // perhaps with a flipped bit and with noise and a false reply start in front. delayMs gets
    // the reply's latency.
    QByteArray SendReply(const QByteArray& frame, int& delayMs);
    // What reaches the device of one whole request frame from the host: the frame, perhaps with
    // bytes lost or damaged past its checks, and behind it the copy of the request before it
    // when that one was doubled.
    QByteArray ReceiveRequest(const QByteArray& frame);
    // Whether the reply to the request just heard waits for the next request.
    bool HoldReply();
    // How many of a write's data bytes get programmed.
    int ProgrammedLength(int dataLength);
    // How many bytes a read from address delivers of the length it would give.
    int ReadLength(std::uint32_t address, int length);
    // Whether the cable comes out now, when requestsHeard requests have come before this one.
    bool PullCable(qint64 requestsHeard);
    // How much later than its own latency the reply to request index (from 0) goes out.
    int SlowDelay(qint64 index);
    bool Silent() const { return FOptions.Silent; }
    void CountUnanswered() { ++FCounts.Unanswered; }

    const TFaultCounts& Counts() const { return FCounts; }
    // One line: the seed and the count of every fault.
    QString Summary() const;

private:
    QByteArray FalseStart(const QByteArray& frame);
    // A whole frame with a good body check starts at bytes[at] (its header is known good).
    static bool IsFrameAt(const QByteArray& bytes, int at);

    TFaultOptions FOptions;
    // The frame with two bytes of its body changed and its body check still good.
    QByteArray Damaged(const QByteArray& frame);

    TRandom FDrop, FCorrupt, FNoise, FLie, FPartial, FLate, FFalseStart, FDouble, FForeign;
    TRandom FDoubleRequest, FHold, FLoseBytes, FDamage;
    QByteArray FDoubledCopy;  // a request's copy, due behind the next request
    TFaultCounts FCounts;
};

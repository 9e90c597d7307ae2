#include "FaultInjector.h"

#include "DeviceProtocol.h"
#include "crc16.h"

#include <QStringList>

#include <utility>

namespace {
std::uint64_t StreamSeed(std::uint64_t seed, int stream)
{
    return seed + std::uint64_t(stream) * 0x632BE59BD9B4E019ull;
}

constexpr int MaxNoise = 16;

// A whole, well-formed reply frame with a code that answers no command: 'F', two data bytes.
const QByteArray ForeignFrame = [] {
    const std::uint8_t body[3] = {'F', 0x46, 0x46};
    QByteArray f(1, char(ZelkDevice::ReplyStart));
    f += char(sizeof body);
    f += char(Crc8(reinterpret_cast<const std::uint8_t*>(f.constData()), 2));
    f += QByteArray(reinterpret_cast<const char*>(body), sizeof body);
    f += char(Crc8(body, sizeof body));
    return f;
}();

std::uint8_t NoStart(std::uint64_t b)
{
    return std::uint8_t(b) == ZelkDevice::ReplyStart ? std::uint8_t(b ^ 1) : std::uint8_t(b);
}
} // namespace

const std::vector<TFaultCounts::TField>& TFaultCounts::Fields()
{
    static const std::vector<TField> fields = {
        {"dropped", &TFaultCounts::Dropped},
        {"corrupted", &TFaultCounts::Corrupted},
        {"noise", &TFaultCounts::Noised},
        {"false-starts", &TFaultCounts::FalseStarts},
        {"delayed", &TFaultCounts::Delayed},
        {"late", &TFaultCounts::Late},
        {"short-reads", &TFaultCounts::ShortReads},
        {"lying-writes", &TFaultCounts::LyingWrites},
        {"partial-writes", &TFaultCounts::PartialWrites},
        {"unanswered", &TFaultCounts::Unanswered},
        {"unplugged", &TFaultCounts::Unplugged},
        {"doubled", &TFaultCounts::Doubled},
        {"foreign", &TFaultCounts::Foreign},
        {"slowed", &TFaultCounts::Slowed},
        {"doubled-requests", &TFaultCounts::DoubledRequests},
        {"held-replies", &TFaultCounts::HeldReplies},
        {"lost-request-bytes", &TFaultCounts::LostRequestBytes},
        {"damaged-requests", &TFaultCounts::DamagedRequests},
    };
    return fields;
}

TFaultInjector::TFaultInjector(const TFaultOptions& options)
    : FOptions(options),
      FDrop(StreamSeed(options.Seed, 1)),
      FCorrupt(StreamSeed(options.Seed, 2)),
      FNoise(StreamSeed(options.Seed, 3)),
      FLie(StreamSeed(options.Seed, 4)),
      FPartial(StreamSeed(options.Seed, 5)),
      FLate(StreamSeed(options.Seed, 6)),
      FFalseStart(StreamSeed(options.Seed, 7)),
      FDouble(StreamSeed(options.Seed, 8)),
      FForeign(StreamSeed(options.Seed, 9)),
      FDoubleRequest(StreamSeed(options.Seed, 10)),
      FHold(StreamSeed(options.Seed, 11)),
      FLoseBytes(StreamSeed(options.Seed, 12)),
      FDamage(StreamSeed(options.Seed, 13))
{
}

QByteArray TFaultInjector::ReceiveRequest(const QByteArray& frame)
{
    const bool doubled = FDoubleRequest.Chance(FOptions.DoubleRequest);
    const bool lose = FLoseBytes.Chance(FOptions.LoseRequestBytes);
    const bool damage = FDamage.Chance(FOptions.DamageRequest);
    QByteArray heard = frame;
    if (damage && frame.size() > 5) {
        heard = Damaged(frame);
        ++FCounts.DamagedRequests;
    }
    if (lose) {
        for (int n = int(1 + FLoseBytes.Below(3)); n > 0 && heard.size() > 1; --n)
            heard.remove(qsizetype(1 + FLoseBytes.Below(std::uint64_t(heard.size() - 1))), 1);
        ++FCounts.LostRequestBytes;
    }
    // The copy of the request before comes right behind this one.
    heard += std::exchange(FDoubledCopy, QByteArray());
    if (doubled) {
        FDoubledCopy = frame;
        ++FCounts.DoubledRequests;
    }
    return heard;
}

QByteArray TFaultInjector::Damaged(const QByteArray& frame)
{
    // The body check is linear in the body: one byte changed anywhere in it, and another byte
    // set to the one value of 256 that gives the old check again. Command and payload both may
    // change: a write to another address, an erase of another sector.
    const int n = std::uint8_t(frame[1]);
    const auto* b = reinterpret_cast<const std::uint8_t*>(frame.constData());
    const std::uint8_t check = b[3 + n];
    QByteArray damaged = frame;
    const int first = int(3 + FDamage.Below(std::uint64_t(n)));
    int second = int(3 + FDamage.Below(std::uint64_t(n)));
    if (second == first)
        second = first + 1 < 3 + n ? first + 1 : 3;
    damaged[first] = char(damaged[first] ^ std::uint8_t(1 + FDamage.Below(255)));
    auto* d = reinterpret_cast<std::uint8_t*>(damaged.data());
    for (int v = 0; v < 256; ++v) {
        d[second] = std::uint8_t(v);
        if (Crc8(d + 3, n) == check)
            break;
    }
    return damaged;
}

bool TFaultInjector::HoldReply()
{
    if (!FHold.Chance(FOptions.HoldReply))
        return false;
    ++FCounts.HeldReplies;
    return true;
}

QByteArray TFaultInjector::SendReply(const QByteArray& frame, int& delayMs)
{
    // Every generator draws for every reply, whatever the others decide.
    const bool drop = FDrop.Chance(FOptions.Drop);
    const bool corrupt = FCorrupt.Chance(FOptions.Corrupt);
    const std::uint64_t bit = FCorrupt.Below(std::uint64_t(frame.size()) * 8);
    QByteArray noise;
    if (FNoise.Chance(FOptions.Noise)) {
        noise.resize(int(1 + FNoise.Below(MaxNoise)));
        for (char& c : noise) {
            // A start byte could hide the reply behind a false frame start; leave it out.
            std::uint8_t b;
            do
                b = std::uint8_t(FNoise.Next());
            while (b == ZelkDevice::ReplyStart);
            c = char(b);
        }
    }
    const bool late = FLate.Chance(FOptions.Late);
    const int jitter = int(FLate.Below(std::uint64_t(FOptions.JitterMs) + 1));
    const bool falseStart = FFalseStart.Chance(FOptions.FalseStart);
    const QByteArray start = FalseStart(frame);
    const bool doubled = FDouble.Chance(FOptions.Doubled);
    const bool foreign = FForeign.Chance(FOptions.Foreign);
    delayMs = 0;
    if (drop) {
        ++FCounts.Dropped;
        return {};
    }
    QByteArray sent = frame;
    if (corrupt) {
        sent[qsizetype(bit / 8)] = char(sent[qsizetype(bit / 8)] ^ (1 << (bit % 8)));
        ++FCounts.Corrupted;
    }
    if (falseStart) {
        sent.prepend(start);
        ++FCounts.FalseStarts;
    }
    if (!noise.isEmpty()) {
        sent.prepend(noise);
        ++FCounts.Noised;
    }
    // Behind the reply and its faults: a copy of all of it, as an adapter that repeats a
    // buffer sends it, and a frame no request asked for.
    if (doubled) {
        sent += sent;
        ++FCounts.Doubled;
    }
    if (foreign) {
        sent += ForeignFrame;
        ++FCounts.Foreign;
    }
    if (late) {
        delayMs = FOptions.LateMs + jitter;
        ++FCounts.Late;
    } else if (FOptions.DelayMs > 0) {
        delayMs = FOptions.DelayMs + jitter;
        ++FCounts.Delayed;
    }
    return sent;
}

QByteArray TFaultInjector::FalseStart(const QByteArray& frame)
{
    // A start byte, a length in range and the header check that goes with them, then a code that
    // no reply carries and a few more bytes. Where its body would end inside the reply, its body
    // check fails; where it reaches past the reply, the scan has to give up on it.
    using namespace ZelkDevice;
    QByteArray start;
    do {
        start = QByteArray(1, char(ReplyStart));
        start += char(1 + FFalseStart.Below(MaxReplyBody));
        start += char(Crc8(reinterpret_cast<const std::uint8_t*>(start.constData()), 2));
        // No second start byte in it: the one false start is all it hides the reply behind.
        start += char(NoStart(0x80 | FFalseStart.Below(0x80)));
        for (int extra = int(FFalseStart.Below(MaxNoise)); extra > 0; --extra)
            start += char(NoStart(FFalseStart.Next()));
    } while (IsFrameAt(start + frame, 0));
    return start;
}

bool TFaultInjector::IsFrameAt(const QByteArray& bytes, int at)
{
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at;
    const int n = b[1];
    return bytes.size() >= at + n + 4 && b[3 + n] == Crc8(b + 3, n);
}

int TFaultInjector::ProgrammedLength(int dataLength)
{
    const bool lie = FLie.Chance(FOptions.LieWrite);
    const bool partial = FPartial.Chance(FOptions.PartialWrite);
    const int part = dataLength > 1 ? int(1 + FPartial.Below(std::uint64_t(dataLength - 1))) : 0;
    if (lie) {
        ++FCounts.LyingWrites;
        return 0;
    }
    if (partial) {
        ++FCounts.PartialWrites;
        return part;
    }
    return dataLength;
}

int TFaultInjector::ReadLength(std::uint32_t address, int length)
{
    const qint64 stop = FOptions.ShortReadAt;
    if (stop >= address && stop < qint64(address) + length) {
        ++FCounts.ShortReads;
        return int(stop - address);
    }
    return length;
}

int TFaultInjector::SlowDelay(qint64 index)
{
    if (FOptions.SlowEvery <= 0 || index % FOptions.SlowEvery < FOptions.SlowEvery - FOptions.SlowFor)
        return 0;
    ++FCounts.Slowed;
    return FOptions.SlowMs;
}

bool TFaultInjector::PullCable(qint64 requestsHeard)
{
    if (FOptions.UnplugAfter < 0 || requestsHeard < FOptions.UnplugAfter || FCounts.Unplugged)
        return false;
    FCounts.Unplugged = 1;
    return true;
}

QString TFaultInjector::Summary() const
{
    QStringList parts;
    for (const auto& field : TFaultCounts::Fields())
        parts << QStringLiteral("%1 %2").arg(QLatin1String(field.Name)).arg(FCounts.*field.Count);
    return QStringLiteral("zelksim faults (seed %1): %2").arg(FOptions.Seed).arg(parts.join(QStringLiteral(", ")));
}

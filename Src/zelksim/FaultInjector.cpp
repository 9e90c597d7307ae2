#include "FaultInjector.h"

#include "DeviceProtocol.h"

#include <QStringList>

namespace {
std::uint64_t StreamSeed(std::uint64_t seed, int stream)
{
    return seed + std::uint64_t(stream) * 0x632BE59BD9B4E019ull;
}

constexpr int MaxNoise = 16;
} // namespace

const std::vector<TFaultCounts::TField>& TFaultCounts::Fields()
{
    static const std::vector<TField> fields = {
        {"dropped", &TFaultCounts::Dropped},
        {"corrupted", &TFaultCounts::Corrupted},
        {"noise", &TFaultCounts::Noised},
        {"delayed", &TFaultCounts::Delayed},
        {"short-reads", &TFaultCounts::ShortReads},
        {"lying-writes", &TFaultCounts::LyingWrites},
        {"partial-writes", &TFaultCounts::PartialWrites},
        {"unanswered", &TFaultCounts::Unanswered},
        {"unplugged", &TFaultCounts::Unplugged},
    };
    return fields;
}

TFaultInjector::TFaultInjector(const TFaultOptions& options)
    : FOptions(options),
      FDrop(StreamSeed(options.Seed, 1)),
      FCorrupt(StreamSeed(options.Seed, 2)),
      FNoise(StreamSeed(options.Seed, 3)),
      FLie(StreamSeed(options.Seed, 4)),
      FPartial(StreamSeed(options.Seed, 5))
{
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
    if (!noise.isEmpty()) {
        sent.prepend(noise);
        ++FCounts.Noised;
    }
    if (FOptions.DelayMs > 0) {
        delayMs = FOptions.DelayMs;
        ++FCounts.Delayed;
    }
    return sent;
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

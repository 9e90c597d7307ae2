/*
 * Drives a whole write in a fixed order: ranges checked, outcome reset, clock set, optional guard
 * taken, pieces programmed, guard checked, device restarted. A failing step throws and skips the
 * rest, so the outcome keeps what was reached by then. Command, writer and reader objects share
 * one link, one result code and one image.
 */
#include "ZelkProgrammer.h"

#include "Errors.h"
#include "crc16.h"

#include <algorithm>

TZelkProgrammer::TZelkProgrammer(TZelk& link, int& lastResult, QByteArray& image, IProgrammerView& view)
    : FCommands(link, lastResult), FGuard(FCommands), FWriter(FCommands, FGuard, image, view), FReader(FCommands, image, view),
      FImage(image), WriteStats(FWriter.Stats), WriteOutcome(FWriter.Outcome)
{
    // Passes each answered request on to the writer, whose progress moves within a piece this way.
    FCommands.SetRequestDone([this] { FWriter.RequestDone(); });
}

void TZelkProgrammer::CheckRange(int start, int size)
{
    ZELK_ASSERT(start >= 0 && size >= 0);
    // Added in 64 bits, as start + size could overflow an int and slip under the limit.
    const qint64 end = qint64(start) + size;
    if (end > AddressSpace)
        throw EZelkError(QStringLiteral("Диапазон адресов 0x%1..0x%2 выходит за пределы адресного пространства "
                                        "устройства 0x000000..0xFFFFFF")
                             .arg(HexDigits(start, 6), HexDigits(end - 1, 6)));
}

void TZelkProgrammer::WriteImage(int start, int size)
{
    CheckRange(start, size);
    ZELK_ASSERT(size <= FImage.size());
    WriteRanges(start, {{start, start + size}});
}

void TZelkProgrammer::WriteRanges(int start, const std::vector<TAddressRange>& ranges)
{
    WriteRangesFrom(start, ranges, start);
}

void TZelkProgrammer::WriteRangesFrom(int start, const std::vector<TAddressRange>& ranges, int from)
{
    // Starting at start and moving to each range's end, this enforces address order without
    // overlap. All ranges are checked before the first request is sent.
    int previousEnd = start;
    for (const TAddressRange& range : ranges) {
        CheckRange(range.From, range.To - range.From);
        ZELK_ASSERT(range.From >= previousEnd && qint64(range.To) - start <= FImage.size());
        previousEnd = range.To;
    }
    ZELK_ASSERT(from >= start && from <= previousEnd);
    FWriter.BeginWrite(start);
    // Must follow BeginWrite, which starts the outcome afresh.
    WriteOutcome.VerifiedUpTo = from;
    FCommands.SetDeviceClock();
    TMemoryGuard guard(FCommands);
    if (FGuarded)
        guard.TakeBefore(ranges);
    for (const TAddressRange& range : ranges)
        FWriter.ProgramRange(std::max(range.From, from), range.To);
    if (FGuarded)
        guard.CheckAfter();
    FCommands.RestartDevice();
    // Reached only after the acknowledgement, since RestartDevice throws without one.
    WriteOutcome.Restarted = true;
}

int TZelkProgrammer::ConfirmedUpTo(int start, const std::vector<TAddressRange>& ranges, int upTo)
{
    ZELK_ASSERT(start >= 0 && upTo >= start && qint64(upTo) - start <= FImage.size());
    const auto* image = reinterpret_cast<const std::uint8_t*>(FImage.constData());
    int confirmed = upTo;
    for (const TAddressRange& range : ranges)
        ForEachPiece(range.From, std::min(range.To, upTo), [&](int address, int count) {
            // ForEachPiece cannot be stopped early, so the pieces after the first difference are
            // passed over here without a request.
            if (confirmed < upTo)
                return;
            const int localCrc = Crc16(image + (address - start), count);
            if (FCommands.DeviceCrc(address, count) != localCrc)
                confirmed = address;
        });
    return confirmed;
}

void TZelkProgrammer::ConfirmBlocks(int address, int length, const std::uint8_t* data)
{
    // Nothing needs redoing between tries, as a verify changes nothing on the device; hence the
    // empty second step.
    FCommands.RepeatOnLineFault(
        address, FCommands.Link().Stats.BlocksReread, [&] { FCommands.VerifyBlocks(address, length, data); }, [] {});
}

void TZelkProgrammer::ReadImage(int start, int size)
{
    CheckRange(start, size);
    FReader.ReadImage(start, size);
}

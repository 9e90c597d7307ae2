#include "RangeReader.h"

#include "Errors.h"

#include <algorithm>
#include <cstring>

namespace {
// Replies one behind found within one stretch before its read is given up (-4): on a line that
// faults one frame in a hundred a stretch meets one or two.
constexpr int MaxSettlesPerStretch = 8;
} // namespace

TRangeReader::TRangeReader(TZelkCommands& commands, QByteArray& image, IProgrammerView& view)
    : FCommands(commands), FImage(image), FView(view)
{
}

void TRangeReader::ReadImage(int start, int size)
{
    FImage.resize(size);
    auto* image = reinterpret_cast<std::uint8_t*>(FImage.data());
    FShorterNext = false;
    FShown = start;
    // Stretches are counted from the start address, each confirmed by one CRC request.
    for (int offset = 0; offset < size;) {
        const int length = std::min(size - offset, TZelkCommands::CrcBlockSize);
        const int got = ReadStretch(start + offset, length, image + offset, true);
        // What a shortfall leaves is confirmed too: no byte is saved that no CRC has checked.
        if (got > 0)
            ConfirmStretch(start + offset, got, image + offset);
        offset += got;
        if (got < length) {
            FView.ShowShortfall(QStringLiteral("Запрошено байт: 0x%1\r\nПрочитано байт: 0x%2")
                                    .arg(HexDigits(size, 0), HexDigits(offset, 0)));
            FImage.resize(offset);
            FView.SetSizeText(HexDigits(offset, 6));
            return;
        }
    }
}

int TRangeReader::ReadStretch(int address, int length, std::uint8_t* data, bool progress)
{
    int done = 0;
    int previous = 0;     // where the chunk taken last begins
    int sinceSettle = -1; // chunks taken since the line was settled here; -1: not settled
    int settles = 0;
    while (done < length) {
        const bool watched = FCommands.LineShowedFaults();
        const int asked = std::min(length - done, NextAsk(watched));
        std::uint8_t reply[TZelkCommands::ChunkSize];
        const quint64 unowed = FCommands.Link().UnowedReplies();
        const int got = FCommands.ReadChunk(address + done, asked, reply);
        // A reply nobody owed dropped meanwhile may have been the one the last chunk was owed,
        // and that chunk got a copy of another: it is read again too. (Replies owed by a
        // repeat are no such sign: each of them answers the same request.)
        const bool doubted = FCommands.Link().UnowedReplies() != unowed && done > 0;
        // Right after the line was settled (or on a line that has shown nothing), a reply of
        // another length is the device's own: of a longer one the bytes asked for are taken, a
        // shorter one when its CRC agrees (it delivered less than asked).
        const bool inStep = !watched || (sinceSettle >= 0 && sinceSettle <= 1);
        bool taken = !doubted && (got == asked || (got > asked && inStep));
        if (!doubted && got < asked)
            taken = inStep && FCommands.ShortReplyConfirmed(address + done, reply, got);
        if (!taken) {
            // Another request's reply: the one before it may be too (a request doubled shows
            // only one reply later). The line is brought back in step and the stretch read on
            // from the chunk before.
            if (++settles > MaxSettlesPerStretch)
                FCommands.FailShortRead(address + done);
            ++FCommands.Link().Stats.BlocksReread;
            FCommands.SettleLine(address + done);
            done = previous;
            sinceSettle = 0;
            continue;
        }
        const int kept = std::min(got, asked);
        std::memcpy(data + done, reply, kept);
        previous = done;
        done += kept;
        if (sinceSettle >= 0)
            ++sinceSettle;
        if (progress && address + done > FShown) {
            FShown = address + done;
            FView.ShowProgress(FShown);
        }
        if (kept < asked)
            break;
    }
    return done;
}

int TRangeReader::NextAsk(bool watched)
{
    if (!watched)
        return TZelkCommands::ChunkSize;
    FShorterNext = !FShorterNext;
    return FShorterNext ? TZelkCommands::ChunkSize - 2 : TZelkCommands::ChunkSize;
}

void TRangeReader::ConfirmStretch(int address, int length, std::uint8_t* data)
{
    // The user's own next step, done for them: the block read again once the line is back in
    // step, and checked again.
    FCommands.RepeatOnLineFault(
        address, FCommands.Link().Stats.BlocksReread, [&] { FCommands.VerifyBlocks(address, length, data); },
        [&] {
            if (ReadStretch(address, length, data, false) < length)
                FCommands.FailShortRead(address);
        });
}

#include "RangeReader.h"

#include "Errors.h"

#include <algorithm>

TRangeReader::TRangeReader(TZelkCommands& commands, QByteArray& image, IProgrammerView& view)
    : FCommands(commands), FImage(image), FView(view)
{
}

void TRangeReader::ReadImage(int start, int size)
{
    constexpr int ChunkSize = TZelkCommands::ChunkSize;
    int offset = 0;
    int address = start;
    int verifiedUpTo = start;
    int remaining = size;
    FImage.resize(size);
    auto* image = reinterpret_cast<std::uint8_t*>(FImage.data());
    while (remaining > 0) {
        const int got = FCommands.ReadBlock(address, std::min(remaining, ChunkSize), image + offset);
        address += got;
        offset += got;
        remaining -= got;
        const bool shortfall = got < ChunkSize && offset != FImage.size();
        // What a shortfall leaves is confirmed too: no byte is saved that no CRC has checked.
        if (address - verifiedUpTo >= TZelkCommands::CrcBlockSize || offset >= FImage.size()
            || (shortfall && address > verifiedUpTo)) {
            ConfirmStretch(verifiedUpTo, address - verifiedUpTo, image + offset - (address - verifiedUpTo));
            verifiedUpTo = address;
        }
        FView.ShowProgress(address);
        if (shortfall) {
            FView.ShowShortfall(QStringLiteral("Запрошено байт: 0x%1\r\nПрочитано байт: 0x%2")
                                    .arg(HexDigits(FImage.size(), 0), HexDigits(offset, 0)));
            FImage.resize(offset);
            FView.SetSizeText(HexDigits(offset, 6));
            break;
        }
    }
}

void TRangeReader::ConfirmStretch(int address, int length, std::uint8_t* data)
{
    // The user's own next step, done for them: the block read again once the line is back in
    // step, and checked again.
    FCommands.RepeatOnLineFault(
        address, FCommands.Link().Stats.BlocksReread, [&] { FCommands.VerifyBlocks(address, length, data); },
        [&] { FCommands.ReadExact(address, length, data); });
}

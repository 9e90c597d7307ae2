#include "RangeReader.h"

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
        if (address - verifiedUpTo >= TZelkCommands::CrcBlockSize || offset >= FImage.size()) {
            FCommands.VerifyBlocks(verifiedUpTo, address - verifiedUpTo, image + offset - (address - verifiedUpTo));
            verifiedUpTo = address;
        }
        FView.ShowProgress(address);
        if (got < ChunkSize && offset != FImage.size()) {
            FView.ShowShortfall(QStringLiteral("Запрошено байт: 0x%1\r\nПрочитано байт: 0x%2")
                                    .arg(HexDigits(FImage.size(), 0), HexDigits(offset, 0)));
            FImage.resize(offset);
            FView.SetSizeText(HexDigits(offset, 6));
            break;
        }
    }
}

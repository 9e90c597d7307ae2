/*
 * Reads S-record text into regions and writes regions back as S-records. In both directions a
 * record is handled as bytes laid out as count, address, data and checksum, with the type kept
 * outside them as a character. The parser checks each record's type, length and checksum before
 * using its address, then collects data and takes the regions once the walk is over. The writer
 * picks one address width for the whole text, and that choice also fixes the data and end record
 * types.
 */
#include "SRecordImage.h"

#include <algorithm>
#include <cstdint>

namespace {

// Bytes of the address field for each record type S0..S9; 0 for the reserved S4.
constexpr int AddressWidths[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// The ones' complement of the low byte of the sum of count, address and data.
std::uint8_t Checksum(QByteArrayView bytes)
{
    return static_cast<std::uint8_t>(~ByteSum(bytes));
}

void AppendRecord(QByteArray& text, int type, int width, qint64 address, QByteArrayView data)
{
    QByteArray record;
    // The count covers address, data and checksum but not itself: 16 data bytes with a 2-byte
    // address give 19, written as 13. It has to fit in one byte.
    record.append(static_cast<char>(width + data.size() + 1));
    // The address goes out high byte first: width 3 and 0x012345 give 01 23 45.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        record.append(static_cast<char>(address >> shift));
    record.append(data);
    // Computed while record holds everything but the checksum. An S9 record holds 03 00 00, whose
    // sum 0x03 inverts to 0xFC, so the line is S9030000FC.
    record.append(static_cast<char>(Checksum(record)));
    text.append('S');
    text.append(static_cast<char>('0' + type));
    AppendHexBytes(text, record);
    text.append('\n');
}

} // namespace

TImageRegions ParseSRecordImage(const QByteArray& text)
{
    TRegionCollector collector;
    qint64 dataRecords = 0;
    ForEachRecord(text, 'S', QStringLiteral("S7, S8 or S9, or a count S5 or S6 last"), [&](int number, QByteArrayView line) {
        if (line.front() != 'S')
            throw TRecordFault{QStringLiteral("not a record: a record starts with 'S' and its type")};
        // A missing or non-digit type becomes -1, which the next test catches before it could
        // index AddressWidths.
        const int type = line.size() > 1 && line[1] >= '0' && line[1] <= '9' ? line[1] - '0' : -1;
        if (type < 0 || AddressWidths[type] == 0)
            throw TRecordFault{QStringLiteral("unknown record type S%1")
                                   .arg(line.size() > 1 ? QString::fromLatin1(line.sliced(1, 1)) : QString())};
        const QByteArray bytes = RecordBytes(line, 2);
        const int width = AddressWidths[type];
        if (bytes.isEmpty())
            throw TRecordFault{QStringLiteral("the record ends after its type, without count, address and checksum")};
        if (bytes.size() != ByteAt(bytes, 0) + 1)
            throw TRecordFault{QStringLiteral("the record's count says %1 bytes follow it, the line holds %2")
                                   .arg(ByteAt(bytes, 0)).arg(bytes.size() - 1)};
        // Needed even when the count is right: the smallest record is a count byte, the address
        // and a checksum. Without this test the address loop could read past the end and the data
        // length below could be negative.
        if (bytes.size() < width + 2)
            throw TRecordFault{QStringLiteral("the record is too short for the %1-byte address of type S%2 "
                                              "and the checksum").arg(width).arg(type)};
        RequireChecksum(bytes, Checksum(QByteArrayView(bytes).first(bytes.size() - 1)));
        qint64 address = 0;
        for (int i = 1; i <= width; ++i)
            address = address << 8 | ByteAt(bytes, i);
        // What is left between address and checksum: a 20-byte S1 record has 20 - 2 - 2 = 16 data
        // bytes, starting at index 3.
        const QByteArrayView data = QByteArrayView(bytes).sliced(1 + width, bytes.size() - width - 2);
        switch (type) {
        case 0:  // a header: a name or a comment, of no use to the memory
            break;
        case 1:
        case 2:
        case 3:
            collector.Add(number, address, data);
            ++dataRecords;
            break;
        case 5:
        case 6:
            if (!data.isEmpty())
                throw TRecordFault{QStringLiteral("a count record holds no data, this one %1 bytes").arg(data.size())};
            // For count records the address field carries the number of S1, S2 and S3 records seen
            // so far; headers are not counted.
            if (address != dataRecords)
                throw TRecordFault{QStringLiteral("the count record says %1 data records, %2 came before it")
                                       .arg(address).arg(dataRecords)};
            // Converters write an end record only for a start address; the count closes the text.
            return TRecordEnd::MayEnd;
        // The start address in the record has passed the length and checksum tests but is
        // otherwise ignored.
        default:  // 7, 8, 9
            if (!data.isEmpty())
                throw TRecordFault{QStringLiteral("an end record holds no data, this one %1 bytes").arg(data.size())};
            return TRecordEnd::Ends;
        }
        return TRecordEnd::No;
    });
    return collector.Take();
}

QByteArray SRecordImageText(const TImageRegions& regions, int bytesPerLine)
{
    ZELK_ASSERT(bytesPerLine == 16 || bytesPerLine == 32);
    // The last byte's address, not the end, sets the width: an image ending at 0x10000 has its
    // last byte at 0xFFFF and still fits S1 and S9, while one more byte moves it to S2 and S8.
    // This relies on the regions being in address order.
    const qint64 last = regions.empty() ? 0 : regions.back().End() - 1;
    const int width = last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
    const int dataType = width - 1;  // S1, S2, S3
    const int endType = 11 - width;  // S9, S8, S7
    QByteArray text;
    text.reserve(RegionBytes(regions) * 2 + RegionBytes(regions) / bytesPerLine * 14 + 64);
    AppendRecord(text, 0, 2, 0, {});
    qint64 records = 0;
    for (const TImageRegion& region : regions) {
        for (qsizetype done = 0; done < region.Data.size(); done += bytesPerLine) {
            // Lines are counted from the region's start, and its last one may be short: 20 bytes
            // at 16 a line give 16 and 4.
            const qsizetype count = std::min(qsizetype(bytesPerLine), region.Data.size() - done);
            AppendRecord(text, dataType, width, region.Address + done, QByteArrayView(region.Data).sliced(done, count));
            ++records;
        }
    }
    // S5 has a 2-byte field, so from 65536 records on the count needs the 3-byte field of S6.
    if (records <= 0xFFFF)
        AppendRecord(text, 5, 2, records, {});
    else
        AppendRecord(text, 6, 3, records, {});
    AppendRecord(text, endType, width, 0, {});
    return text;
}

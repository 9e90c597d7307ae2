/*
 * Turns Intel HEX text into address regions and regions back into text. Parsing handles one line
 * at a time: the record's length and checksum are checked before its type is acted on. Address
 * records set a base that holds for the data records after them, so the order of lines matters,
 * and data goes to the collector under its full address. Writing runs the other way and gives an
 * upper address only when it changes. Both directions use the same checksum function.
 */
#include "HexImage.h"

#include <algorithm>
#include <cstdint>

namespace {

enum : int {
    DataRecord = 0x00,
    EndRecord = 0x01,
    SegmentAddressRecord = 0x02,
    StartSegmentRecord = 0x03,
    LinearAddressRecord = 0x04,
    StartLinearRecord = 0x05,
};

// Offsets inside a record: count, address (2 bytes), type, data, checksum.
constexpr int RecordOverhead = 5;
constexpr qint64 SegmentSize = 0x10000;

// The checksum that makes the record's bytes add up to zero.
std::uint8_t Checksum(QByteArrayView bytes)
{
    // Negation cut to 8 bits: the end record's 00 00 00 01 adds up to 1 and gives FF.
    return static_cast<std::uint8_t>(-ByteSum(bytes));
}

QString TypeText(int type)
{
    return HexDigits(type, 2);
}

void RequireCount(int type, int count, int wanted)
{
    if (count != wanted)
        throw TRecordFault{QStringLiteral("a record of type %1 holds %2 data bytes, this one %3")
                               .arg(TypeText(type)).arg(wanted).arg(count)};
}

// Count and offset are cut to one and two bytes here, so callers must keep data within 255 bytes
// and offset within 0xFFFF.
void AppendRecord(QByteArray& text, int offset, int type, QByteArrayView data)
{
    QByteArray record;
    record.append(static_cast<char>(data.size()));
    record.append(static_cast<char>(offset >> 8));
    record.append(static_cast<char>(offset));
    record.append(static_cast<char>(type));
    record.append(data);
    record.append(static_cast<char>(Checksum(record)));
    text.append(':');
    AppendHexBytes(text, record);
    text.append('\n');
}

} // namespace

TImageRegions ParseHexImage(const QByteArray& text)
{
    TRegionCollector collector;
    qint64 base = 0;  // what extended address records add to the offsets of data records
    bool segmented = false;  // the base came from an extended segment address record
    ForEachRecord(text, ':', QStringLiteral(":00000001FF"), [&](int number, QByteArrayView line) {
        if (line.front() != ':')
            throw TRecordFault{QStringLiteral("not a record: a record starts with ':'")};
        const QByteArray bytes = RecordBytes(line, 1);
        // Comes before any field is read, so the count, address and type bytes are there.
        if (bytes.size() < RecordOverhead)
            throw TRecordFault{QStringLiteral("the record is %1 bytes long, shorter than the %2 of count, "
                                              "address, type and checksum").arg(bytes.size()).arg(RecordOverhead)};
        const int count = ByteAt(bytes, 0);
        // With the count proven equal to what the line holds, the slice of data below stays inside
        // the record.
        if (bytes.size() != count + RecordOverhead)
            throw TRecordFault{QStringLiteral("the record's count says %1 data bytes, the line holds %2")
                                   .arg(count).arg(bytes.size() - RecordOverhead)};
        RequireChecksum(bytes, Checksum(QByteArrayView(bytes).first(bytes.size() - 1)));
        const qint64 offset = ByteAt(bytes, 1) << 8 | ByteAt(bytes, 2);
        const int type = ByteAt(bytes, 3);
        const QByteArrayView data = QByteArrayView(bytes).sliced(4, count);
        // Data records use this field, and an end record may hold anything in it.
        if (type != DataRecord && type != EndRecord && offset != 0)
            throw TRecordFault{QStringLiteral("a record of type %1 has %2 in its address field, which must be 0x0000")
                                   .arg(TypeText(type), HexText(offset, 4))};
        switch (type) {
        case DataRecord:
            // Converters let a record run on past a 64 KB boundary of a linear address, and
            // every reader takes it on linearly. Within a segment the readers disagree whether
            // it wraps to the segment's start: a guess we do not make.
            if (segmented && offset + count > SegmentSize)
                throw TRecordFault{QStringLiteral("the data runs past the end of its 64 KB segment")};
            collector.Add(number, base + offset, data);
            break;
        case EndRecord:
            RequireCount(type, count, 0);
            return TRecordEnd::Ends;
        case SegmentAddressRecord:
            RequireCount(type, count, 2);
            // The segment counts 16-byte paragraphs: 0x1000 gives base 0x10000.
            base = qint64(ByteAt(bytes, 4) << 8 | ByteAt(bytes, 5)) * 16;
            segmented = true;
            break;
        case LinearAddressRecord:
            RequireCount(type, count, 2);
            // Widened before the shift, since 0xFFFF << 16 would not fit a 32-bit int.
            base = qint64(ByteAt(bytes, 4) << 8 | ByteAt(bytes, 5)) << 16;
            // Data after this record may cross a 64 KB boundary again.
            segmented = false;
            break;
        case StartSegmentRecord:
        case StartLinearRecord:
            // A start address places no data, so only its length is checked and the value is
            // dropped.
            RequireCount(type, count, 4);
            break;
        default:
            throw TRecordFault{QStringLiteral("unknown record type %1").arg(TypeText(type))};
        }
        return TRecordEnd::No;
    });
    return collector.Take();
}

QByteArray HexImageText(const TImageRegions& regions, int bytesPerLine)
{
    ZELK_ASSERT(bytesPerLine == 16 || bytesPerLine == 32);
    QByteArray text;
    // A data line costs two digits a byte plus 12 characters: colon, five overhead bytes as
    // digits, line feed. The 32 spare cover one address record (16) and the end record (12).
    text.reserve(RegionBytes(regions) * 2 + RegionBytes(regions) / bytesPerLine * 12 + 32);
    // Zero matches the base the parser starts with, so data below 0x10000 needs no address record.
    qint64 upper = 0;  // the upper 16 bits of the address the last linear address record gave
    for (const TImageRegion& region : regions) {
        for (qsizetype done = 0; done < region.Data.size();) {
            const qint64 address = region.Address + done;
            if (address >> 16 != upper) {
                upper = address >> 16;
                const char bits[] = {static_cast<char>(upper >> 8), static_cast<char>(upper)};
                AppendRecord(text, 0, LinearAddressRecord, QByteArrayView(bits, 2));
            }
            // A line also stops at a 64 KB boundary, as its offset has only 16 bits: 16 bytes from
            // 0x1FFF8 become 8 there and, after a new address record, 8 at 0x20000.
            const qsizetype count = std::min({qsizetype(bytesPerLine), region.Data.size() - done,
                                              qsizetype(SegmentSize - (address & 0xFFFF))});
            AppendRecord(text, static_cast<int>(address & 0xFFFF), DataRecord, QByteArrayView(region.Data).sliced(done, count));
            done += count;
        }
    }
    // Written even without regions, so an empty image is still a complete text.
    AppendRecord(text, 0, EndRecord, {});
    return text;
}

#include "ImageRegions.h"

#include <algorithm>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// A character as a message shows it: printable ones in quotes, others by their code.
QString CharacterText(char c)
{
    // Unsigned, so that bytes from 0x80 up are shown as 0x80..0xFF and not as negative numbers.
    const auto u = static_cast<unsigned char>(c);
    if (u > ' ' && u < 0x7F)
        return QStringLiteral("'%1'").arg(QLatin1Char(c));
    return QStringLiteral("the byte %1").arg(HexText(u, 2));
}

} // namespace

qint64 RegionBytes(const TImageRegions& regions)
{
    qint64 total = 0;
    for (const TImageRegion& r : regions)
        total += r.Data.size();
    return total;
}

EImageFormatError::EImageFormatError(int line, const QString& problem)
    : EZelkError(QStringLiteral("line %1: %2").arg(line).arg(problem)), FLine(line), FProblem(problem)
{
}

void TRegionCollector::Add(int line, qint64 address, QByteArrayView data)
{
    if (data.isEmpty())
        return;
    const qint64 end = address + data.size();
    if (end > ImageAddressSpace)
        throw TRecordFault{QStringLiteral("data at %1..%2 lies past the device's address space 0x000000..0xFFFFFF")
                               .arg(HexText(address, 6), HexText(end - 1, 6))};
    if (FBytes.size() + data.size() > MaxImageFileSize)
        throw TRecordFault{QStringLiteral("the data grows past 0x%1 bytes, the most an image may hold")
                               .arg(MaxImageFileSize, 0, 16)};
    FRecords.push_back({address, FBytes.size(), data.size(), line});
    FBytes.append(data);
}

TImageRegions TRegionCollector::Take()
{
    std::stable_sort(FRecords.begin(), FRecords.end(),
                     [](const TRecord& a, const TRecord& b) { return a.Address < b.Address; });
    TImageRegions regions;
    // Sorted, and none overlapping so far: the record before is the one that ends last.
    const TRecord* previous = nullptr;
    for (const TRecord& r : FRecords) {
        if (previous && r.Address < previous->Address + previous->Size) {
            const auto [earlier, later] = std::minmax(previous->Line, r.Line);
            throw EImageFormatError(later, QStringLiteral("data at %1 overlaps the data of line %2")
                                               .arg(HexText(r.Address, 6)).arg(earlier));
        }
        const QByteArrayView bytes(FBytes.constData() + r.Offset, r.Size);
        if (!regions.empty() && regions.back().End() == r.Address)
            regions.back().Data.append(bytes);
        else
            regions.push_back({static_cast<int>(r.Address), bytes.toByteArray()});
        previous = &r;
    }
    FRecords.clear();
    FBytes.clear();
    return regions;
}

void ForEachRecord(const QByteArray& text, char mark, const QString& endRecord,
                   const std::function<TRecordEnd(int lineNumber, QByteArrayView line)>& take)
{
    const auto isBlank = [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; };
    // DOS tools end a text file with ^Z, on a line of its own or right after the last line.
    qsizetype size = text.size();
    while (size > 0 && isBlank(text[size - 1]))
        --size;
    if (size > 0 && text[size - 1] == '\x1A') {
        while (size > 0 && text[size - 1] == '\x1A')
            --size;
    } else {
        // Without a ^Z the trailing blanks are put back, so blank lines at the end still count in
        // the line numbers.
        size = text.size();
    }
    int number = 0;
    int endLine = 0;
    TRecordEnd last = TRecordEnd::No;
    for (qsizetype begin = 0; begin < size;) {
        qsizetype end = text.indexOf('\n', begin);
        // The search covers the whole text, so a line feed found behind a ^Z must be cut back to
        // size.
        if (end < 0 || end > size)
            end = size;
        QByteArrayView line(text.constData() + begin, end - begin);
        begin = end + 1;
        ++number;
        while (!line.isEmpty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        try {
            // A nonzero endLine means the end record has been seen. Blank lines were skipped
            // above, so they may still follow it.
            if (endLine)
                throw TRecordFault{QStringLiteral("%1 after the end record of line %2")
                                       .arg(line.front() == mark ? QStringLiteral("a record") : QStringLiteral("text"))
                                       .arg(endLine)};
            last = take(number, line);
            if (last == TRecordEnd::Ends)
                endLine = number;
        } catch (const TRecordFault& fault) {
            throw EImageFormatError(number, fault.Problem);
        }
    }
    if (last == TRecordEnd::No)
        throw EImageFormatError(number + 1, QStringLiteral("no end record (%1): the file may be cut short").arg(endRecord));
}

QByteArray RecordBytes(QByteArrayView line, int firstColumn)
{
    const qsizetype digits = line.size() - firstColumn;
    QByteArray bytes;
    bytes.reserve(digits / 2);
    // All characters are checked before the parity, so a stray character is named by its column
    // even when it also makes the count odd. The second loop can then rely on valid, complete
    // pairs.
    for (qsizetype i = firstColumn; i < line.size(); ++i)
        if (HexDigit(line[i]) < 0)
            throw TRecordFault{QStringLiteral("%1 in column %2 is not a hexadecimal digit")
                                   .arg(CharacterText(line[i])).arg(i + 1)};
    if (digits % 2 != 0)
        throw TRecordFault{QStringLiteral("the record has an odd number of hexadecimal digits (%1)").arg(digits)};
    for (qsizetype i = firstColumn; i < line.size(); i += 2)
        bytes.append(static_cast<char>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
    return bytes;
}

void AppendHexBytes(QByteArray& text, QByteArrayView bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        text.append(digits[u >> 4]);
        text.append(digits[u & 15]);
    }
}

std::uint8_t ByteSum(QByteArrayView bytes)
{
    std::uint8_t sum = 0;
    // The cast keeps the sum modulo 256: 0xFF and 0x02 give 0x01.
    for (const char b : bytes)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(b));
    return sum;
}

void RequireChecksum(const QByteArray& record, std::uint8_t wanted)
{
    // The record must not be empty, or there is no last byte to read.
    const std::uint8_t given = ByteAt(record, record.size() - 1);
    if (given != wanted)
        throw TRecordFault{QStringLiteral("checksum %1 is wrong: the record's bytes give %2")
                               .arg(HexText(given, 2), HexText(wanted, 2))};
}


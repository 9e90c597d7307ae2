#pragma once
// An image that carries its own addresses (Intel HEX, S-record): stretches of data, each at
// its device address, in address order, none overlapping or touching another.
#include "Errors.h"
#include "HexText.h"
#include "ImageFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

struct TImageRegion {
    int Address = 0;
    QByteArray Data;

    int End() const { return Address + static_cast<int>(Data.size()); }
    bool operator==(const TImageRegion&) const = default;
};
using TImageRegions = std::vector<TImageRegion>;

// Device memory is 24 bits wide; no region may reach past it.
constexpr qint64 ImageAddressSpace = 0x1000000;

// The bytes of all regions together.
qint64 RegionBytes(const TImageRegions& regions);

// A line of an image text that cannot be taken; Line counts from 1.
class EImageFormatError : public EZelkError {
public:
    EImageFormatError(int line, const QString& problem);
    int Line() const noexcept { return FLine; }
    const QString& Problem() const noexcept { return FProblem; }

private:
    int FLine;
    QString FProblem;
};

// What is wrong with one record; the parser adds the line it was on.
struct TRecordFault {
    QString Problem;
};

// Gathers the data records of an image text into regions. Records that continue one another
// join into one region, in whatever order the file gives them. Data that reaches past the
// device's address space or takes the total past the raw images' limit is refused at once
// (TRecordFault); data that overlaps other data is refused by Take, naming both lines.
class TRegionCollector {
public:
    void Add(int line, qint64 address, QByteArrayView data);
    TImageRegions Take();

private:
    struct TRecord {
        qint64 Address;
        qsizetype Offset;  // into FBytes
        qsizetype Size;
        int Line;
    };
    std::vector<TRecord> FRecords;
    QByteArray FBytes;
};

// What a record says of where the text ends.
enum class TRecordEnd {
    No,      // more must follow
    MayEnd,  // the text is complete if nothing but other such records follow (an S-record count)
    Ends,    // the end record: nothing may follow
};

// Walks the records of an image text, one a line; every record starts with mark. The line ending
// (LF or CR LF) and trailing blanks are taken off and blank lines passed over, and so is a DOS
// end-of-file mark (^Z) at the end of the text. take(lineNumber, line) reads one record, throws
// TRecordFault for what is wrong with it, and says whether the text may end after it. Anything
// after the end record, and a text that stops where it may not (endRecord names what it lacks),
// is refused; every fault leaves as an EImageFormatError naming its line.
void ForEachRecord(const QByteArray& text, char mark, const QString& endRecord,
                   const std::function<TRecordEnd(int lineNumber, QByteArrayView line)>& take);

// Reads the bytes of a record written as pairs of hexadecimal digits after its leading
// characters (':' or 'S' and the type). Throws TRecordFault for a character that is not a
// hexadecimal digit (naming its column) or an odd number of digits.
QByteArray RecordBytes(QByteArrayView line, int firstColumn);

// Two hexadecimal digits for each byte, upper case.
void AppendHexBytes(QByteArray& text, QByteArrayView bytes);

// The low byte of the sum of the bytes, which both formats' checksums are made from.
std::uint8_t ByteSum(QByteArrayView bytes);

// Throws TRecordFault unless the record's last byte, its checksum, is the one wanted.
void RequireChecksum(const QByteArray& record, std::uint8_t wanted);

inline std::uint8_t ByteAt(const QByteArray& bytes, qsizetype i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}


/*
 * Reads where and how a unit number goes into a device's memory, and makes its bytes. ParseStamp
 * leaves the format empty when the text names none and can then check the width only against the
 * widest format. StampFits therefore has to be asked once the number and the format are known,
 * before StampBytes, which asserts it.
 */
#include "UnitStamp.h"

#include "Errors.h"

#include <QStringList>

namespace {

struct TFormatName {
    TStampFormat Format;
    const char* Name;
};

// A new format needs a row here besides its cases in the switches below. The names are also what
// the database stores for a series, so a renamed one would make existing series read as
// little-endian.
constexpr TFormatName FormatNames[] = {
    {TStampFormat::LittleEndian, "le"}, {TStampFormat::BigEndian, "be"}, {TStampFormat::Bcd, "bcd"},
    {TStampFormat::Decimal, "dec"},     {TStampFormat::Hex, "hex"},
};

// The digits number takes in base, 1 for 0.
int DigitCount(qint64 number, int base)
{
    // 255 in base 16: the first division leaves 15, the loop counts a second digit, and the next
    // division gives 0 and ends it with 2.
    int digits = 1;
    for (number /= base; number > 0; number /= base)
        ++digits;
    return digits;
}

} // namespace

std::optional<TStampFormat> StampFormatNamed(const QString& name)
{
    for (const TFormatName& f : FormatNames)
        if (name == QLatin1String(f.Name))
            return f.Format;
    return std::nullopt;
}

QString StampFormatName(TStampFormat format)
{
    for (const TFormatName& f : FormatNames)
        if (f.Format == format)
            return QLatin1String(f.Name);
    ZELK_ASSERT(false);
    return {};
}

int MaxStampWidth(TStampFormat format)
{
    switch (format) {
    case TStampFormat::LittleEndian:
    case TStampFormat::BigEndian:
        return 8;
    case TStampFormat::Bcd:
        return 10;  // 20 digits: more than the largest number has
    case TStampFormat::Decimal:
    case TStampFormat::Hex:
        return 32;
    }
    return 0;
}

std::optional<TStampSpec> ParseStamp(const QString& text, QString* problem)
{
    const QStringList parts = text.split(u':');
    if (parts.size() < 2 || parts.size() > 3) {
        *problem = QStringLiteral("ADDRESS:WIDTH or ADDRESS:WIDTH:FORMAT is wanted");
        return std::nullopt;
    }
    TStampSpec stamp;
    QString address = parts[0];
    if (address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        address.remove(0, 2);
    bool ok = false;
    stamp.Address = address.toInt(&ok, 16);
    // toInt accepts a sign, so signs are refused by hand. Six digits end at FFFFFF.
    if (!ok || address.isEmpty() || address.size() > 6 || address.startsWith(u'+') || address.startsWith(u'-')) {
        *problem = QStringLiteral("the address \"%1\" is not 1 to 6 hexadecimal digits").arg(parts[0]);
        return std::nullopt;
    }
    if (parts.size() == 3) {
        stamp.Format = StampFormatNamed(parts[2]);
        if (!stamp.Format) {
            *problem = QStringLiteral("the format \"%1\" is none of le, be, bcd, dec, hex").arg(parts[2]);
            return std::nullopt;
        }
    }
    stamp.Width = parts[1].toInt(&ok, 10);
    // Without a format the limit is 32: a width of 12 passes here although le and be take 8 at
    // most.
    const int widest = stamp.Format ? MaxStampWidth(*stamp.Format) : MaxStampWidth(TStampFormat::Decimal);
    if (!ok || parts[1].startsWith(u'+') || stamp.Width < 1 || stamp.Width > widest) {
        *problem = QStringLiteral("the width \"%1\" is not 1 to %2 bytes").arg(parts[1]).arg(widest);
        return std::nullopt;
    }
    return stamp;
}

bool StampFits(qint64 number, int width, TStampFormat format)
{
    if (number < 0 || width < 1 || width > MaxStampWidth(format))
        return false;
    switch (format) {
    case TStampFormat::LittleEndian:
    case TStampFormat::BigEndian:
        // Width 2 takes numbers below 1 << 16, which is 65536. At width 8 the shift would be by 64
        // bits, which is undefined, and every number that is not negative fits there anyway.
        return width >= 8 || number < (qint64(1) << (8 * width));
    case TStampFormat::Bcd:
        // Two digits a byte: width 2 holds up to 9999.
        return DigitCount(number, 10) <= 2 * width;
    case TStampFormat::Decimal:
        return DigitCount(number, 10) <= width;
    case TStampFormat::Hex:
        return DigitCount(number, 16) <= width;
    }
    return false;
}

QByteArray StampBytes(qint64 number, int width, TStampFormat format)
{
    ZELK_ASSERT(StampFits(number, width, format));
    QByteArray bytes(width, '\0');
    switch (format) {
    case TStampFormat::LittleEndian:
        // 0x1234 at width 4 gives 34 12 00 00.
        for (int i = 0; i < width; ++i, number >>= 8)
            bytes[i] = char(number & 0xFF);
        break;
    case TStampFormat::BigEndian:
        for (int i = width - 1; i >= 0; --i, number >>= 8)
            bytes[i] = char(number & 0xFF);
        break;
    case TStampFormat::Bcd:
        // The most significant digits first, two a byte, as a device shows them in hexadecimal.
        for (int i = width - 1; i >= 0; --i) {
            // 1234 at width 3: the digits 4 and 3 make the last byte 34, then 2 and 1 make 12, and
            // the first byte comes out as 00.
            const int low = int(number % 10);
            number /= 10;
            const int high = int(number % 10);
            number /= 10;
            bytes[i] = char(high << 4 | low);
        }
        break;
    case TStampFormat::Decimal:
        // The padding is the character 0, not a zero byte: 42 at width 5 is "00042".
        bytes = QByteArray::number(number).rightJustified(width, '0');
        break;
    case TStampFormat::Hex:
        bytes = QByteArray::number(number, 16).toUpper().rightJustified(width, '0');
        break;
    }
    return bytes;
}

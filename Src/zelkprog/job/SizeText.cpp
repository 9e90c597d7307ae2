#include "SizeText.h"

#include "DeviceMemory.h"
#include "HexText.h"

#include <QRegularExpression>

std::optional<int> ParseHex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^(?:0[xX])?([0-9A-Fa-f]{1,6})$"));
    const QRegularExpressionMatch match = hex.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Six digits give at most 0xFFFFFF, so the conversion cannot overflow.
    return match.captured(1).toInt(nullptr, 16);
}

namespace {

// A decimal count and a binary unit; the unit's letter is no hexadecimal digit, so 10k cannot be
// mistaken for a hexadecimal number.
const QRegularExpression& DecimalWithUnit()
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,8})([kKmM])(iB)?$"));
    return pattern;
}

qint64 UnitBytes(QChar letter)
{
    return letter.toLower() == u'm' ? 1024 * 1024 : 1024;
}

} // namespace

std::optional<int> ParseSize(const QString& text)
{
    // Hexadecimal goes first: a bare 1000 is 4096 bytes, not a thousand.
    if (const std::optional<int> hex = ParseHex(text))
        return hex;
    const QRegularExpressionMatch match = DecimalWithUnit().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // Eight digits of M far exceed an int, so the product stays in 64 bits until the limit has
    // been checked.
    const qint64 bytes = match.captured(1).toLongLong() * UnitBytes(match.captured(2).at(0));
    if (bytes > DeviceMemory::AddressSpace)
        return std::nullopt;
    return static_cast<int>(bytes);
}

QString SizeLike(qint64 bytes, const QString& typed)
{
    const QRegularExpressionMatch unit = DecimalWithUnit().match(typed);
    if (unit.hasMatch()) {
        const qint64 unitBytes = UnitBytes(unit.captured(2).at(0));
        if (bytes % unitBytes == 0)
            return QString::number(bytes / unitBytes) + unit.captured(2) + unit.captured(3);
        return QStringLiteral("%1B").arg(bytes);
    }
    const QString digits = HexDigits(bytes, 0);
    return typed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? typed.left(2) + digits : digits;
}

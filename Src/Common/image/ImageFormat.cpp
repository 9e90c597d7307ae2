/*
 * Maps image formats to option names, titles and file suffixes, and passes address-carrying texts
 * to the Intel HEX or S-record code. ReadImageTextFile only fetches bytes; ReadImageText then runs
 * ParseImageText on them and turns its line errors into messages that also name the format.
 */
#include "ImageFormat.h"

#include "FileAccess.h"
#include "HexImage.h"
#include "SRecordImage.h"

#include <QFile>
#include <QFileInfo>

namespace {

struct TFormatInfo {
    TImageFormat Format;
    const char* OptionName;
    const char* Title;
};

// In the order of TImageFormat.
const TFormatInfo Formats[] = {
    {TImageFormat::Binary, "bin", "raw binary"},
    {TImageFormat::IntelHex, "ihex", "Intel HEX"},
    {TImageFormat::SRecord, "srec", "S-record"},
};

const TFormatInfo& InfoOf(TImageFormat format)
{
    // The enum value is the index, with no search or range check: IntelHex is 1 and picks the
    // "ihex" row. A new format needs its row at the matching position.
    return Formats[static_cast<int>(format)];
}

} // namespace

std::optional<TImageFormat> ImageFormatNamed(const QString& name)
{
    for (const TFormatInfo& info : Formats)
        if (name == QLatin1String(info.OptionName))
            return info.Format;
    return std::nullopt;
}

QString ImageFormatName(TImageFormat format)
{
    return QLatin1String(InfoOf(format).OptionName);
}

TImageFormat ImageFormatOfName(const QString& fileName)
{
    // Only the part after the last dot counts: "fw.v2.HEX" gives "hex".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const char* hex : {"hex", "ihex", "ihx"})
        if (suffix == QLatin1String(hex))
            return TImageFormat::IntelHex;
    for (const char* srec : {"srec", "s19", "s28", "s37", "mot"})
        if (suffix == QLatin1String(srec))
            return TImageFormat::SRecord;
    return TImageFormat::Binary;
}

QString ImageFormatTitle(TImageFormat format)
{
    return QLatin1String(InfoOf(format).Title);
}

QByteArray ReadImageTextFile(const QString& fileName)
{
    QFile file(fileName);
    OpenImageFile(file);
    // The extra byte lets a caller tell a file over the limit from one exactly as long as it.
    return ReadFromFile(file, MaxImageTextSize + 1);
}

TImageRegions ParseImageText(TImageFormat format, const QByteArray& text)
{
    // Binary has no text form, and the choice below would take it for S-record.
    ZELK_ASSERT(format != TImageFormat::Binary);
    return format == TImageFormat::IntelHex ? ParseHexImage(text) : ParseSRecordImage(text);
}

TImageRegions ReadImageText(TImageFormat format, const QByteArray& text)
{
    TImageRegions regions;
    try {
        regions = ParseImageText(format, text);
    } catch (const EImageFormatError& e) {
        throw EZelkError(QStringLiteral("%1 %2").arg(ImageFormatTitle(format), e.Message()));
    }
    // A text with nothing but an end record parses without a fault, yet gives no regions.
    if (regions.empty())
        throw EZelkError(QStringLiteral("%1 text that holds no data").arg(ImageFormatTitle(format)));
    return regions;
}

QByteArray ImageText(TImageFormat format, const TImageRegions& regions)
{
    ZELK_ASSERT(format != TImageFormat::Binary);
    return format == TImageFormat::IntelHex ? HexImageText(regions) : SRecordImageText(regions);
}

/*
 * Maps image formats to and from option names and file suffixes, and moves address-carrying texts
 * between files and regions. Both LoadImageText and RefuseImageTextNamedBinary read through the
 * size-limited ReadTextFile and parse through ParseImageText, but they take the outcome in
 * opposite ways: the first needs the parse to succeed, the second throws when it does. ImageText
 * goes the other way, from regions to text.
 */
#include "ImageFormat.h"

#include "FileAccess.h"
#include "HexImage.h"
#include "ImageFile.h"
#include "SRecordImage.h"

#include <QFile>
#include <QFileInfo>

namespace {

// The longest text 0x200000 data bytes need is about 6.3 MB (S3 records, 16 bytes a line);
// this leaves room for comments and blank lines and keeps anything huge out of memory.
constexpr qint64 MaxImageTextSize = 64 * 1024 * 1024;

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

// The enum value is the index into Formats, so a new format needs its row at the same position in
// the table.
const TFormatInfo& InfoOf(TImageFormat format)
{
    return Formats[static_cast<int>(format)];
}

// Raw binary has no text to parse, so callers must sort it out first; a malformed text leaves here
// as EImageFormatError.
TImageRegions ParseImageText(TImageFormat format, const QByteArray& text)
{
    ZELK_ASSERT(format != TImageFormat::Binary);
    return format == TImageFormat::IntelHex ? ParseHexImage(text) : ParseSRecordImage(text);
}

// The whole file, or nothing when it is larger than any image text.
std::optional<QByteArray> ReadTextFile(const QString& fileName)
{
    QFile file(fileName);
    OpenImageFile(file);
    // One byte more than the limit is asked for, which tells a file of exactly 64 MB (67108864
    // bytes, accepted) from a longer one without reading the rest.
    QByteArray contents = ReadFromFile(file, MaxImageTextSize + 1);
    if (contents.size() > MaxImageTextSize)
        return std::nullopt;
    return contents;
}

} // namespace

// The match is exact and case-sensitive: "ihex" is found, "IHEX" and "hex" give nothing.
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
    // Only the part after the last dot counts, so "dump.hex.bin" is raw binary, while "DUMP.HEX"
    // is Intel HEX.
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

TImageTextFile LoadImageText(const QString& fileName, TImageFormat format)
{
    const std::optional<QByteArray> contents = ReadTextFile(fileName);
    if (!contents)
        throw EZelkError(QStringLiteral("%1 file \"%2\" is larger than %3 MB, more than any image text needs")
                             .arg(ImageFormatTitle(format), fileName).arg(MaxImageTextSize / (1024 * 1024)));
    TImageTextFile file{*contents, {}};
    try {
        file.Regions = ParseImageText(format, file.Contents);
    } catch (const EImageFormatError& e) {
        // The parser knows only the text, so the format and file name are added here.
        throw EZelkError(QStringLiteral("%1 file \"%2\", %3").arg(ImageFormatTitle(format), fileName, e.Message()));
    }
    // A text can parse without fault and still carry no data, such as Intel HEX with nothing but
    // its end record.
    if (file.Regions.empty())
        throw EZelkError(QStringLiteral("%1 file \"%2\" holds no data").arg(ImageFormatTitle(format), fileName));
    return file;
}

void RefuseImageTextNamedBinary(const QString& fileName)
{
    const std::optional<QByteArray> contents = ReadTextFile(fileName);
    // A file over the limit is taken to be no image text, so it passes as binary.
    if (!contents)
        return;
    for (const TImageFormat format : {TImageFormat::IntelHex, TImageFormat::SRecord}) {
        try {
            ParseImageText(format, *contents);
        } catch (const EImageFormatError&) {
            // A failed parse is the good outcome here: the contents are not this format, so the
            // next one is tried.
            continue;
        }
        throw EZelkError(QStringLiteral("\"%1\" is named as a raw binary image but holds %2 text; pass --format %3 to "
                                        "take the data it describes, or --format bin to take its characters as they are")
                             .arg(fileName, ImageFormatTitle(format), ImageFormatName(format)));
    }
}

QByteArray ImageText(TImageFormat format, const TImageRegions& regions)
{
    ZELK_ASSERT(format != TImageFormat::Binary);
    return format == TImageFormat::IntelHex ? HexImageText(regions) : SRecordImageText(regions);
}

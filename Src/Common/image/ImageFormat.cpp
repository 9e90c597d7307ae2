#include "ImageFormat.h"

#include "HexImage.h"
#include "SRecordImage.h"

#include <QFileInfo>

namespace {

qsizetype HexMark(QByteArrayView line)
{
    return line.startsWith(':') ? 1 : 0;
}

qsizetype SRecordMark(QByteArrayView line)
{
    return line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' ? 2 : 0;
}

// In the order of TImageFormat.
const std::vector<TImageFormatEntry> Formats = {
    {TImageFormat::Binary, "bin", "raw binary", "raw bytes", "Binary files", {QStringLiteral("bin")}},
    {TImageFormat::IntelHex, "ihex", "Intel HEX", "Intel HEX", "Intel HEX files",
     {QStringLiteral("hex"), QStringLiteral("ihex"), QStringLiteral("ihx")}, ParseHexImage,
     [](const TImageRegions& regions) { return HexImageText(regions); }, HexMark},
    {TImageFormat::SRecord, "srec", "S-record", "S-record", "S-record files",
     {QStringLiteral("srec"), QStringLiteral("s19"), QStringLiteral("s28"), QStringLiteral("s37"), QStringLiteral("mot")},
     ParseSRecordImage, [](const TImageRegions& regions) { return SRecordImageText(regions); }, SRecordMark},
};

QString Patterns(const TImageFormatEntry& entry)
{
    QStringList patterns;
    for (const QString& suffix : entry.Suffixes)
        patterns << QStringLiteral("*.") + suffix;
    return patterns.join(u' ');
}

} // namespace

const std::vector<TImageFormatEntry>& ImageFormats()
{
    return Formats;
}

const TImageFormatEntry& ImageFormatEntry(TImageFormat format)
{
    const TImageFormatEntry& entry = Formats[static_cast<std::size_t>(format)];
    ZELK_ASSERT(entry.Format == format);
    return entry;
}

std::optional<TImageFormat> ImageFormatNamed(const QString& name)
{
    for (const TImageFormatEntry& entry : Formats)
        if (name == QLatin1String(entry.Name))
            return entry.Format;
    return std::nullopt;
}

QString ImageFormatName(TImageFormat format)
{
    return QLatin1String(ImageFormatEntry(format).Name);
}

TImageFormat ImageFormatOfName(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const TImageFormatEntry& entry : Formats)
        if (entry.IsText() && entry.Suffixes.contains(suffix))
            return entry.Format;
    return TImageFormat::Binary;
}

QString ImageFormatTitle(TImageFormat format)
{
    return QLatin1String(ImageFormatEntry(format).Title);
}

QString ImageFormatChoices()
{
    QStringList choices;
    for (const TImageFormatEntry& entry : Formats)
        choices << QStringLiteral("%1 (%2)").arg(QLatin1String(entry.Name), QLatin1String(entry.Brief));
    const QString last = choices.takeLast();
    return choices.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString ImageFormatSuffixes()
{
    QStringList parts;
    for (const TImageFormatEntry& entry : Formats) {
        if (!entry.IsText())
            continue;
        QStringList suffixes;
        for (const QString& suffix : entry.Suffixes)
            suffixes << u'.' + suffix;
        parts << suffixes.join(u' ') + u' ' + QLatin1String(entry.Title);
    }
    return parts.join(QStringLiteral(", "));
}

QString ImageFileFilters()
{
    QStringList filters;
    for (const TImageFormatEntry& entry : Formats)
        filters << QStringLiteral("%1 (%2)").arg(QLatin1String(entry.Files), Patterns(entry));
    filters << QStringLiteral("All files (*)");
    return filters.join(QStringLiteral(";;"));
}

TImageRegions ParseImageText(TImageFormat format, const QByteArray& text)
{
    const TImageFormatEntry& entry = ImageFormatEntry(format);
    ZELK_ASSERT(entry.IsText());
    return entry.Read(text);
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
    const TImageFormatEntry& entry = ImageFormatEntry(format);
    ZELK_ASSERT(entry.IsText());
    return entry.Write(regions);
}

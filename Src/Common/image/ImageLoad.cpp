#include "ImageLoad.h"

#include "Errors.h"
#include "FileAccess.h"

#include <QFile>

namespace {

EZelkError ShorterThanSizeError(qint64 fileSize, qint64 size, const TSizeText& sizeText)
{
    return EZelkError(
        QStringLiteral("Объем файла прошивки (%1) меньше заданного объема (%2)").arg(sizeText(fileSize), sizeText(size)));
}

// How many bytes of a source that holds available bytes make the image, by the rules of LoadImageFile.
qint64 ImageBytes(qint64 available, const TImageRules& rules)
{
    if (rules.CheckSize) {
        if (rules.Size > available)
            throw ShorterThanSizeError(available, rules.Size, rules.SizeText);
        return rules.Size;
    }
    if (available < 1)
        throw EZelkError(QStringLiteral("Объем файла прошивки (%1B) меньше минимально допустимого объема (%2B)")
                             .arg(available).arg(1));
    if (available > MaxImageFileSize) {
        // In whole kilobytes a file less than one over the limit reads as large as the limit.
        const bool inBytes = available / 1024 == MaxImageFileSize / 1024;
        const qint64 unit = inBytes ? 1 : 1024;
        throw EZelkError(QStringLiteral("Объем файла прошивки (%1%3) больше максимально допустимого объема (%2%3)")
                             .arg(available / unit)
                             .arg(MaxImageFileSize / unit)
                             .arg(inBytes ? QStringLiteral("B") : QStringLiteral("KB")));
    }
    return available;
}

struct TSourceBytes {
    QByteArray Bytes;
    qint64 Available = 0;  // what the source holds; more than Bytes when only its start was read
    bool Whole = true;     // Bytes is all of it
};

// The file's first limit bytes, or the stream's bytes, once.
TSourceBytes ReadSource(const TImageSource& source, qint64 limit)
{
    if (source.Bytes)
        return {*source.Bytes, source.Bytes->size(), !source.Partial};
    QFile file(source.FileName);
    OpenImageFile(file);
    TSourceBytes read{ReadFromFile(file, limit), file.size(), true};
    read.Whole = read.Bytes.size() >= read.Available;
    return read;
}

void TakeRaw(TLoadedImage& image, const TSourceBytes& read, const TImageRules& rules)
{
    if (rules.TextRefusal)
        if (const std::optional<TImageTextFound> found = FindImageText(read.Bytes, read.Whole))
            throw EZelkError(rules.TextRefusal(*found));
    const qint64 wanted = ImageBytes(read.Available, rules);
    // The file may have shrunk since its size was taken.
    if (read.Bytes.size() < wanted)
        throw ShorterThanSizeError(read.Bytes.size(), wanted, rules.SizeText);
    image.Size = static_cast<int>(wanted);
    image.Image = read.Bytes.left(image.Size);
    image.Contents = image.Image;
}

void TakeText(TLoadedImage& image, const TSourceBytes& read)
{
    if (read.Available > MaxImageTextSize)
        throw EZelkError(QStringLiteral("larger than %1 MB, more than any %2 image needs")
                             .arg(MaxImageTextSize / (1024 * 1024))
                             .arg(ImageFormatTitle(image.Format)));
    image.Contents = read.Bytes;
    image.Regions = ReadImageText(image.Format, read.Bytes);
    const int start = image.Regions.front().Address;
    image.Start = start;
    image.Image = QByteArray(image.Regions.back().End() - start, '\xFF');
    for (const TImageRegion& region : image.Regions)
        image.Image.replace(region.Address - start, region.Data.size(), region.Data);
    image.Size = static_cast<int>(RegionBytes(image.Regions));
}

} // namespace

TLoadedImage LoadImage(const TImageSource& source, const TImageRules& rules)
{
    ZELK_ASSERT(!rules.CheckSize || rules.Size >= 0);
    TLoadedImage image;
    image.Format = rules.Format.value_or(ImageFormatOfName(source.FileName));
    // One byte past the longest text shows a file that is too long, text or not.
    const TSourceBytes read = ReadSource(source, MaxImageTextSize + 1);
    if (ImageFormatEntry(image.Format).IsText())
        TakeText(image, read);
    else
        TakeRaw(image, read, rules);
    return image;
}

QByteArray LoadImageFile(const QString& fileName, bool checkSize, int& size, const TSizeText& sizeText)
{
    TImageRules rules;
    rules.Format = TImageFormat::Binary;
    rules.CheckSize = checkSize;
    rules.Size = size;
    rules.SizeText = sizeText;
    TLoadedImage image = LoadImage({fileName}, rules);
    size = image.Size;
    return std::move(image.Image);
}

#include "ImageFile.h"

#include "Errors.h"
#include "FileAccess.h"

#include <QFile>
#include <QFileInfo>

namespace {

EZelkError ShorterThanSizeError(qint64 fileSize, qint64 size, const TSizeText& sizeText)
{
    return EZelkError(
        QStringLiteral("Объем файла прошивки (%1) меньше заданного объема (%2)").arg(sizeText(fileSize), sizeText(size)));
}

// How many bytes of a source that holds available bytes make the image, by the rules of LoadImageFile.
qint64 ImageBytes(qint64 available, bool checkSize, qint64 size, const TSizeText& sizeText)
{
    if (checkSize) {
        if (size > available)
            throw ShorterThanSizeError(available, size, sizeText);
        return size;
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

} // namespace

QString DecimalBytes(qint64 bytes)
{
    return QString::number(bytes);
}

void OpenImageFile(QFile& file)
{
    if (file.fileName().isEmpty())
        throw EZelkError(QStringLiteral("Не указан файл прошивки"));
    if (!QFileInfo::exists(file.fileName()))
        throw EZelkError(QStringLiteral("Файл прошивки не существует"));
    OpenFileForReading(file);
}

QByteArray LoadImageFile(const QString& fileName, bool checkSize, int& size, const TSizeText& sizeText)
{
    ZELK_ASSERT(!checkSize || size >= 0);
    QFile file(fileName);
    OpenImageFile(file);
    const qint64 wanted = ImageBytes(file.size(), checkSize, size, sizeText);
    QByteArray image = ReadFromFile(file, wanted);
    // The file may have shrunk since its size was taken.
    if (image.size() < wanted)
        throw ShorterThanSizeError(image.size(), wanted, sizeText);
    size = static_cast<int>(wanted);
    return image;
}

QByteArray TakeImage(const QByteArray& bytes, bool checkSize, int& size, const TSizeText& sizeText)
{
    ZELK_ASSERT(!checkSize || size >= 0);
    const qint64 wanted = ImageBytes(bytes.size(), checkSize, size, sizeText);
    size = static_cast<int>(wanted);
    return bytes.left(size);
}

void SaveImageFile(const QString& fileName, const QByteArray& image)
{
    // Checked again: the read took a while, and the name may have become a link meanwhile.
    CheckSaveTarget(fileName);
    SaveFileAtomically(fileName, image);
}

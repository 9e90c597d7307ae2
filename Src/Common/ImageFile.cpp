/*
 * Loads a firmware image into memory and saves one back. With checkSize, the caller's size says
 * how many bytes to take from the start of the file; without it, the whole file is taken and size
 * is purely an output. Saving repeats the target check before it replaces the file.
 */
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

} // namespace

QString DecimalBytes(qint64 bytes)
{
    return QString::number(bytes);
}

QByteArray LoadImageFile(const QString& fileName, bool checkSize, int& size, const TSizeText& sizeText)
{
    ZELK_ASSERT(!checkSize || size >= 0);
    if (fileName.isEmpty())
        throw EZelkError(QStringLiteral("Не указан файл прошивки"));
    if (!QFileInfo::exists(fileName))
        throw EZelkError(QStringLiteral("Файл прошивки не существует"));

    QFile file(fileName);
    OpenFileForReading(file);
    const qint64 fileSize = file.size();
    qint64 wanted = size;
    if (checkSize) {
        // A longer file is accepted: only its first size bytes are read.
        if (wanted > fileSize)
            throw ShorterThanSizeError(fileSize, wanted, sizeText);
    } else {
        if (fileSize < 1)
            throw EZelkError(QStringLiteral("Объем файла прошивки (%1B) меньше минимально допустимого объема (%2B)")
                                 .arg(fileSize).arg(1));
        // Tested before the read, so an oversized file is refused without being loaded.
        if (fileSize > MaxImageFileSize)
            throw EZelkError(QStringLiteral("Объем файла прошивки (%1KB) больше максимально допустимого объема (%2KB)")
                                 .arg(fileSize / 1024).arg(MaxImageFileSize / 1024));
        wanted = fileSize;
    }

    QByteArray image = ReadFromFile(file, wanted);
    // The file may have shrunk since its size was taken.
    if (image.size() < wanted)
        throw ShorterThanSizeError(image.size(), wanted, sizeText);
    // Set only after the read has succeeded, so a throw leaves the caller's size as it was.
    size = static_cast<int>(wanted);
    return image;
}

void SaveImageFile(const QString& fileName, const QByteArray& image)
{
    // Checked again: the read took a while, and the name may have become a link meanwhile.
    CheckSaveTarget(fileName);
    SaveFileAtomically(fileName, image);
}

#include "ImageFile.h"

#include "Errors.h"
#include "FileAccess.h"

#include <QFileInfo>

QString DecimalBytes(qint64 bytes)
{
    return QString::number(bytes);
}

void OpenImageFile(QFile& file)
{
    // An empty name and a missing file are told apart before opening so that each gets its own
    // message.
    if (file.fileName().isEmpty())
        throw EZelkError(QStringLiteral("Не указан файл прошивки"));
    if (!QFileInfo::exists(file.fileName()))
        throw EZelkError(QStringLiteral("Файл прошивки не существует"));
    OpenFileForReading(file);
}

void SaveImageFile(const QString& fileName, const QByteArray& image)
{
    // Checked again: the read took a while, and the name may have become a link meanwhile.
    CheckSaveTarget(fileName);
    SaveFileAtomically(fileName, image);
}

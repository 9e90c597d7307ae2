/*
 * Opens, reads and replaces files, turning failures into an EZelkError that names the file and
 * gives a reason. OpenFileForReading comes first, then ReadFromFile on the same QFile.
 */
#include "FileAccess.h"

#include "Errors.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

EZelkError FileError(const char* action, const QString& fileName, const QString& reason)
{
    return EZelkError(QStringLiteral("Cannot %1 file \"%2\". %3").arg(QLatin1String(action), fileName, reason));
}

} // namespace

void OpenFileForReading(QFile& file)
{
    const QFileInfo info(file.fileName());
    // A missing file and a folder both get past this test, so that open supplies the reason for
    // them.
    if (info.exists() && !info.isFile() && !info.isDir())
        throw FileError("open", file.fileName(), QStringLiteral("Not a regular file"));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("open", file.fileName(), file.errorString());
}

QByteArray ReadFromFile(QFile& file, qint64 maxSize)
{
    QByteArray data = file.read(maxSize);
    if (file.error() != QFileDevice::NoError)
        throw FileError("read", file.fileName(), file.errorString());
    return data;
}

void SaveFileAtomically(const QString& fileName, const QByteArray& data)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError("create", fileName, file.errorString());
    // Until commit succeeds the old file stays in place; on a throw QSaveFile's destructor drops
    // the temporary one.
    if (file.write(data) != data.size() || !file.commit())
        throw FileError("write", fileName, file.errorString());
}

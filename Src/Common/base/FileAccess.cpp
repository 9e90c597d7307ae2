#include "FileAccess.h"

#include "Errors.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

EZelkError FileError(const char* action, const QString& fileName, const QString& reason)
{
    return EZelkError(QStringLiteral("Cannot %1 file \"%2\". %3").arg(QLatin1String(action), fileName, reason));
}

} // namespace

void OpenFileForReading(QFile& file)
{
    // Only a type that is known for sure is refused; when stat itself fails, open gives the reason.
    struct stat info {};
    if (::stat(QFile::encodeName(file.fileName()).constData(), &info) == 0 && !S_ISREG(info.st_mode)
        && !S_ISDIR(info.st_mode))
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

void CheckSaveTarget(const QString& fileName)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(fileName).constData(), &info) != 0) {
        // A name the system cannot hold is only found at the final rename, after all the work.
        if (errno == ENAMETOOLONG)
            throw FileError("create", fileName, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const char* what = S_ISLNK(info.st_mode) ? "a symbolic link"
        : S_ISDIR(info.st_mode)              ? "a directory"
        : S_ISFIFO(info.st_mode)             ? "a named pipe"
        : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
        : S_ISSOCK(info.st_mode)             ? "a socket"
                                             : nullptr;
    if (what)
        throw FileError("create", fileName, QStringLiteral("It is %1, not a regular file").arg(QLatin1String(what)));
}

void CheckFileReplaceable(const QString& fileName)
{
    CheckSaveTarget(fileName);
    QSaveFile probe(fileName);
    if (!probe.open(QIODevice::WriteOnly))
        throw FileError("create", fileName, probe.errorString());
    probe.cancelWriting();
}

void SaveFileAtomically(const QString& fileName, const QByteArray& data)
{
    // Unbuffered: a buffered QSaveFile (Qt 6.4) commits a file cut short when the system takes only
    // part of the buffer as it is flushed, with no error; written straight, each short write shows.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileError("create", fileName, file.errorString());
    // A write may take only part of the data (a full disk, a size limit) without any error; the
    // next write for the rest then reports the reason. Committed short, the file would be cut off.
    for (qsizetype done = 0; done < data.size();) {
        const qint64 written = file.write(data.constData() + done, data.size() - done);
        if (written <= 0)
            throw FileError("write", fileName, file.errorString());
        done += written;
    }
    if (!file.commit())
        throw FileError("write", fileName, file.errorString());
}

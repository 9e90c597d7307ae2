#include "FileAccess.h"

#include "Errors.h"
#include "WriteAll.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

EZelkError FileError(const char* action, const QString& fileName, const QString& reason)
{
    return EZelkError(QStringLiteral("Cannot %1 file \"%2\". %3").arg(QLatin1String(action), fileName, reason));
}

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new file beside the target, made by us alone: O_EXCL never opens what is there already.
// Returns its descriptor and sets name; -1 with errno set when the folder takes no new file.
int CreateBeside(const QByteArray& target, mode_t mode, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".new";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The whole data, on the disk; false with errno set when any part of that fails.
bool WriteAndSync(int fd, const QByteArray& data)
{
    return WriteAll(fd, data) && FileSyncCall()(fd) == 0;
}

} // namespace

bool SyncFolderOf(const QString& fileName)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName).path());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = FileSyncCall()(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

TSyncCall& FileSyncCall()
{
    static TSyncCall call = [](int fd) { return ::fsync(fd); };
    return call;
}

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
            throw FileError("create", fileName, SystemReason(errno));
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
    QByteArray probe;
    const int fd = CreateBeside(QFile::encodeName(fileName), 0600, probe);
    if (fd < 0)
        throw FileError("create", fileName, SystemReason(errno));
    ::close(fd);
    ::unlink(probe.constData());
}

void SaveFileAtomically(const QString& fileName, const QByteArray& data, mode_t mode)
{
    const QByteArray target = QFile::encodeName(fileName);
    // The file keeps its permissions, as it would had it been written in place.
    struct stat old {};
    const bool replacing = ::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    QByteArray temporary;
    const int fd = CreateBeside(target, replacing ? 0600 : mode, temporary);
    if (fd < 0)
        throw FileError("create", fileName, SystemReason(errno));
    bool written = (!replacing || ::fchmod(fd, old.st_mode & 07777) == 0) && WriteAndSync(fd, data);
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        if (written)
            error = errno;
        ::unlink(temporary.constData());
        throw FileError("write", fileName, SystemReason(error));
    }
    if (!SyncFolderOf(fileName))
        throw FileError("write", fileName, SystemReason(errno));
}

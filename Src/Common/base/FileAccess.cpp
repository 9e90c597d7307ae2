#include "FileAccess.h"

#include "Errors.h"
#include "FileCalls.h"
#include "WriteAll.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

// A new file beside the target, made by us alone: O_EXCL never opens what is there already. Its
// name holds the writer's process, so that a later save tells the leftover of a killed run from
// the file of a live one. Returns its descriptor and sets name; -1 with errno set when the folder
// takes no new file.
int CreateBeside(const QByteArray& target, mode_t mode, QByteArray& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + '.' + QByteArray::number(::getpid()) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".new";
        const int fd = FileCalls().Open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A temporary file's name as CreateBeside makes it (NAME.PID-HEX.new; NAME.HEX.new from before the
// process was named), for the target it was made for; its writer's process, 0 when unnamed.
std::optional<qint64> LeftoverOf(const QString& entry, QString& target)
{
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.(?:([0-9]+)-)?[0-9a-f]{1,8}\\.new$"));
    const QRegularExpressionMatch match = pattern.match(entry);
    if (!match.hasMatch())
        return std::nullopt;
    target = match.captured(1);
    return match.captured(2).toLongLong();
}

bool ProcessLives(qint64 pid)
{
    return pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

void RemoveSaveLeftovers(const QString& folder, const std::function<bool(const QString& target)>& ofTarget)
{
    const QStringList entries = QDir(folder).entryList({QStringLiteral("*.new")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        QString target;
        const std::optional<qint64> writer = LeftoverOf(entry, target);
        // One whose writer lives is that writer's to rename or remove.
        if (writer && ofTarget(target) && (*writer == 0 || !ProcessLives(*writer)))
            FileCalls().Unlink(QFile::encodeName(folder + u'/' + entry).constData());
    }
}

bool SyncFolderOf(const QString& fileName)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName).path());
    const int fd = FileCalls().Open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool synced = FileCalls().Sync(fd) == 0;
    const int error = errno;
    FileCalls().Close(fd);
    errno = error;
    return synced;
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
    FileCalls().Close(fd);
    FileCalls().Unlink(probe.constData());
}

void SaveFileAtomically(const QString& fileName, const QByteArray& data, mode_t mode, THeldFile* held)
{
    const QByteArray target = QFile::encodeName(fileName);
    const QFileInfo named(fileName);
    RemoveSaveLeftovers(named.path(), [name = named.fileName()](const QString& entry) { return entry == name; });
    // The file keeps its permissions, as it would had it been written in place.
    struct stat old {};
    const bool there = ::lstat(target.constData(), &old) == 0;
    const bool replacing = there && S_ISREG(old.st_mode);
    // Until the rename, whatever stood at the name stands there still.
    const auto failedBefore = [&](const char* action, int error) {
        return EZelkError(QStringLiteral("Cannot %1 file \"%2\". %3. %4")
                              .arg(QLatin1String(action), fileName, SystemReason(error),
                                   there ? QStringLiteral("It keeps its old contents")
                                         : QStringLiteral("Nothing was saved under its name")));
    };
    QByteArray temporary;
    const int fd = CreateBeside(target, replacing ? 0600 : mode, temporary);
    if (fd < 0)
        throw failedBefore("create", errno);
    // Held before the rename gives it its name: nobody sees it under its name unheld.
    THeldFile holding;
    if (held) {
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (kept >= 0)
            holding = THeldFile(kept);
        if (kept < 0 || ::flock(kept, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            FileCalls().Close(fd);
            FileCalls().Unlink(temporary.constData());
            throw failedBefore("write", error);
        }
    }
    bool written = (!replacing || FileCalls().Chmod(fd, old.st_mode & 07777) == 0) && WriteAll(fd, data)
        && FileCalls().Sync(fd) == 0;
    int error = errno;
    if (FileCalls().Close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && FileCalls().Rename(temporary.constData(), target.constData()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        FileCalls().Unlink(temporary.constData());
        throw failedBefore("write", error);
    }
    if (!SyncFolderOf(fileName))
        throw EZelkError(QStringLiteral("File \"%1\" holds the new data, but its folder cannot be synced: %2. Its entry may "
                                        "not survive a power cut")
                             .arg(fileName, SystemReason(errno)));
    if (held)
        *held = std::move(holding);
}

/*
 * Finds a port's lock file and removes it once it counts as stale. LookAt takes a snapshot of one
 * path, and PortLockFile tries it on both folders. TakeOverStaleLock judges one snapshot, then
 * takes another under the remover's lock and unlinks only when the two agree; an empty result
 * means that nothing was removed here.
 */
#include "PortLock.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TLookedAt {
    TPortLockFile File;
    ino_t Inode = 0;
    qint64 AgeMs = 0;
};

std::optional<TLookedAt> LookAt(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    // lstat does not follow a symbolic link, so a link under the lock's name counts as no lock
    // file.
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    TLookedAt seen;
    seen.File.Path = path;
    seen.File.Owner = info.st_uid;
    seen.Inode = info.st_ino;
    seen.AgeMs = QDateTime::currentMSecsSinceEpoch() - (qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        char first[32] = {};
        const ssize_t got = ::read(fd, first, sizeof first - 1);
        ::close(fd);
        bool number = false;
        // Only the first line counts: "  1234\nname" gives 1234, while text or an empty file
        // leaves Process unset.
        const qint64 process = QByteArray(first, got > 0 ? int(got) : 0).split('\n').value(0).trimmed().toLongLong(&number);
        if (number && process > 0)
            seen.File.Process = process;
    }
    return seen;
}

bool ProcessGone(qint64 process)
{
    // Signal 0 delivers nothing and only checks; EPERM means the process exists under another
    // user, so only ESRCH counts as gone.
    return ::kill(pid_t(process), 0) != 0 && errno == ESRCH;
}

} // namespace

std::optional<TPortLockFile> PortLockFile(const QString& port)
{
    // "/dev/pts/3" becomes "pts_3", looked for as "LCK..pts_3".
    QString name = port.startsWith(QLatin1String("/dev/")) ? port.mid(5) : port;
    name.replace(u'/', u'_');
    for (const char* folder : {"/var/lock", "/run/lock"})
        if (const std::optional<TLookedAt> seen = LookAt(QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name))
            return seen->File;
    return std::nullopt;
}

QString TakeOverStaleLock(const QString& port, int graceMs)
{
    const std::optional<TPortLockFile> found = PortLockFile(port);
    if (!found)
        return QString();
    std::optional<TLookedAt> seen = LookAt(found->Path);
    // A lock just made may not hold its number yet: its maker gets the grace to write it.
    QElapsedTimer waited;
    waited.start();
    // A modification time in the future makes AgeMs negative, so the elapsed time bounds the wait
    // as well.
    while (seen && !seen->File.Process && seen->AgeMs < graceMs && waited.elapsed() < graceMs) {
        QThread::msleep(50);
        seen = LookAt(found->Path);
    }
    if (!seen || (seen->File.Process && !ProcessGone(*seen->File.Process)))
        return QString();
    // Taken over as Qt's own lock files take over a stale one: under the remover's lock, judged
    // again there, so that no lock made meanwhile by a live program is removed instead.
    QLockFile remover(found->Path + QStringLiteral(".rmlock"));
    if (!remover.tryLock(0))
        return QString();
    const std::optional<TLookedAt> again = LookAt(found->Path);
    // A freed inode number can be used again, so the process number must match too.
    if (!again || again->Inode != seen->Inode || again->File.Process != seen->File.Process
        || ::unlink(QFile::encodeName(found->Path).constData()) != 0)
        return QString();
    return QStringLiteral("The lock file %1 of the port %2 was stale (%3): removed, and the port taken")
                             .arg(found->Path, port,
                                  seen->File.Process ? QStringLiteral("it names process %1, which no longer exists").arg(*seen->File.Process)
                                                     : QStringLiteral("it names no process"));
}

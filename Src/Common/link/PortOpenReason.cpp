#include "PortOpenReason.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file that another user's program left for the port (UUCP style, as the serial port
// component takes it too: LCK.. and the device's path below /dev with '/' as '_'), told as the
// reason; empty when there is none.
QString ForeignLockFile(const QString& port)
{
    QString name = port.startsWith(QLatin1String("/dev/")) ? port.mid(5) : port;
    name.replace(u'/', u'_');
    for (const char* folder : {"/var/lock", "/run/lock"}) {
        const QString path = QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name;
        const QByteArray encoded = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(encoded.constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid == ::geteuid())
            continue;
        passwd entry {};
        passwd* found = nullptr;
        char buffer[1024];
        const QString owner = ::getpwuid_r(info.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found
            ? QString::fromLocal8Bit(found->pw_name)
            : QString::number(info.st_uid);
        // The locking process, on the file's first line.
        QString process;
        const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            char first[32] = {};
            const ssize_t got = ::read(fd, first, sizeof first - 1);
            ::close(fd);
            process = QString::fromLatin1(first, got > 0 ? got : 0).section(u'\n', 0, 0).trimmed();
        }
        return QStringLiteral("Locked by another user: the lock file %1 belongs to %2%3; their program has the port, "
                              "or left the file behind for them or an administrator to remove")
            .arg(path, owner, process.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(process));
    }
    return QString();
}

} // namespace

QString PortOpenReason(int osError, const QString& port)
{
    // A port refused for its lock looks like a port without permission, or a busy one.
    if (osError == EACCES || osError == EPERM || osError == EBUSY)
        if (const QString locked = ForeignLockFile(port); !locked.isEmpty())
            return locked;
    switch (osError) {
    case 0:
        return QString();
    case EACCES:
    case EPERM:
        // Serial devices belong to the group dialout on Debian and Ubuntu.
        return QStringLiteral("Permission denied: add the user to the group dialout with "
                              "\"sudo usermod -aG dialout $USER\", then log in again");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("No such device: check the cable and the port's name");
    case EBUSY:
        return QStringLiteral("Device or resource busy: another program has the port open");
    case ENOTTY:
    case EISDIR:
        return QStringLiteral("Not a serial device: %1 is no terminal line").arg(port);
    default:
        return QString::fromLocal8Bit(std::strerror(osError));
    }
}

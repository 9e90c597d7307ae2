#include "PortOpenReason.h"

#include "PortLock.h"


#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace {

// A lock file that another user's program left for the port, told as the reason with its owner
// and process (no group membership opens that port); empty when there is none.
QString ForeignLockFile(const QString& port)
{
    const std::optional<TPortLockFile> lock = PortLockFile(port);
    if (!lock || lock->Owner == ::geteuid())
        return QString();
    const QString process = lock->Process ? QStringLiteral(" (process %1)").arg(*lock->Process) : QString();
    passwd entry {};
    passwd* found = nullptr;
    char buffer[1024];
    const QString owner = ::getpwuid_r(lock->Owner, &entry, buffer, sizeof buffer, &found) == 0 && found
        ? QString::fromLocal8Bit(found->pw_name)
        : QString::number(lock->Owner);
    return QStringLiteral("Locked by another user: the lock file %1 belongs to %2%3; their program has the port, "
                          "or left the file behind for them or an administrator to remove")
        .arg(lock->Path, owner, process);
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

QString PortOpenCause(int osError)
{
    switch (osError) {
    case 0:
        return QString();
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral("no such device");
    case EBUSY:
        return QStringLiteral("busy");
    case ENOTTY:
    case EISDIR:
        return QStringLiteral("not a serial device");
    default:
        return QString::fromLocal8Bit(std::strerror(osError)).toLower();
    }
}

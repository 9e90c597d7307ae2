#include "PortOpenReason.h"

#include <cerrno>
#include <cstring>

QString PortOpenReason(int osError, const QString& port)
{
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

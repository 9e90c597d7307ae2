#include "DeviceNode.h"

#include <QFile>

#include <sys/stat.h>

std::optional<TDeviceNode> DeviceNodeOf(const QString& name)
{
    struct stat info {};
    if (name.isEmpty() || ::stat(QFile::encodeName(name).constData(), &info) != 0)
        return std::nullopt;
    // Two nodes of one device (a copy made with mknod) are still one device.
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return TDeviceNode{info.st_rdev, 0};
    return TDeviceNode{info.st_dev, info.st_ino};
}

bool NameSameDevice(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const std::optional<TDeviceNode> first = DeviceNodeOf(a);
    return first && first == DeviceNodeOf(b);
}

#pragma once
// Which device a port's name leads to. A port may be named by its kernel name (/dev/ttyUSB0), by
// a stable link to it (/dev/serial/by-id/...) or by a link of the user's own; all of them lead
// to one device node, and two jobs on two such names would drive one device.
#include <QString>

#include <optional>
#include <sys/types.h>

struct TDeviceNode {
    dev_t Device = 0;  // a character or block device's number; else the file system's
    ino_t Inode = 0;   // 0 for a device: its number alone says which it is
    bool operator==(const TDeviceNode&) const = default;
};

// What the name leads to now, links followed; nothing when it leads nowhere.
std::optional<TDeviceNode> DeviceNodeOf(const QString& name);

// The two names are one, or both lead to the same device now.
bool NameSameDevice(const QString& a, const QString& b);

#pragma once
// The lock file serial tools keep for a port while they have it open (the UUCP convention:
// LCK.. and the device's path below /dev with '/' as '_', in /var/lock, holding the process's
// number on its first line), which QSerialPort takes before it opens the device.
#include <QString>

#include <optional>
#include <sys/types.h>

struct TPortLockFile {
    QString Path;
    uid_t Owner = 0;
    std::optional<qint64> Process;  // the number on its first line, when it holds one
};

// The port's lock file, when there is one.
std::optional<TPortLockFile> PortLockFile(const QString& port);

// A lock file that is empty or holds no process number (a run killed between making it and
// writing its number) once graceMs have passed since it was written, or that names a process
// that no longer exists, is stale: it is removed, so that the port opens at once. A lock of a
// live process stays. Gives the line to tell the user, empty when nothing was taken over.
QString TakeOverStaleLock(const QString& port, int graceMs = 1000);

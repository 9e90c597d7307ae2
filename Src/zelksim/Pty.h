#pragma once
// The device's end of the serial line: a pseudo-terminal in raw mode. Hosts open its slave
// side (DevicePath) as they would a serial port. The device keeps a slave descriptor of its
// own, so the line stays up while no host has it open, and watches hosts open and close it:
// when the last host lets go, what it left unread is dropped and the line returns to raw mode
// without an exclusive lock, as a real port is at its next open.
#include <QString>

class TPty {
public:
    TPty(); // raises EZelkError when no pseudo-terminal can be had
    ~TPty();
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    const QString& DevicePath() const { return FDevicePath; }
    // A symbolic link at path to the device; an earlier link there is replaced, any other file
    // is not (EZelkError). It is removed again with the line.
    void MakeLink(const QString& path);

    int MasterFd() const { return FMaster; }  // non-blocking; -1 once unplugged
    int WatchFd() const { return FWatch; }    // host opens and closes; -1 when not watched
    // Reads the pending open and close events; true when the last host has let go since the
    // previous call (a new host may have opened meanwhile).
    bool ReadHostEvents();
    // Whether bytes sent now reach a host; true when hosts are not watched.
    bool HostPresent() const { return FWatch < 0 || FHosts > 0; }

    // The cable is pulled: the line goes, hosts see it hang up, the device path disappears.
    void Unplug();
    bool Unplugged() const { return FMaster < 0; }

private:
    void SetIdle();
    void RemoveLink();

    int FMaster = -1;
    int FSlave = -1;
    int FWatch = -1;
    int FHosts = 0;
    QString FDevicePath;
    QString FLinkPath;
};

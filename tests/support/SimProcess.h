#pragma once
// The zelksim program as a test runs it: start it with options, take the device path from its
// first line, stop it with SIGTERM, and read back the stats, memory dump and summary it left.
#include "DeviceStats.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

class TSimProcess {
public:
    TSimProcess();
    ~TSimProcess(); // a device still running is stopped
    TSimProcess(const TSimProcess&) = delete;
    TSimProcess& operator=(const TSimProcess&) = delete;

    // The built zelksim program.
    static QString Program();

    // Starts zelksim with args and --stats into its own folder; false, with Error() telling
    // why, when it ends or prints no device path within timeoutMs.
    bool Start(const QStringList& args = {}, int timeoutMs = 10000);
    const QString& PortPath() const { return FPortPath; }
    bool Running() const { return FProcess.state() != QProcess::NotRunning; }

    // Sends the signal (SIGTERM, SIGINT), then waits: the exit code, or -1 when it crashed or
    // did not end in time.
    int Stop(int signal = SIGTERM, int timeoutMs = 10000);
    // Waits for the program to end by itself: the exit code, or -1 as for Stop.
    int WaitForExit(int timeoutMs = 10000);

    // A path in the device's own temporary folder, for --dump, --image, --link and the like.
    QString FilePath(const QString& name) const { return FDir.filePath(name); }
    // After the program has ended: what it wrote to --stats, and its standard error.
    std::optional<TDeviceStats> Stats() const;
    const QByteArray& StdErr() const { return FStdErr; }
    const QString& Error() const { return FError; }

private:
    int Finished(int timeoutMs);

    QTemporaryDir FDir;
    QProcess FProcess;
    QString FPortPath;
    QString FError;
    QByteArray FStdErr;
};

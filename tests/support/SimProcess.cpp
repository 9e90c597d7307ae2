/*
 * Runs the simulator as a child process and takes the first line on its standard output as the
 * sign that it is ready. Stop and WaitForExit end in the same helper, which gathers standard error
 * and turns a crash or a timeout into -1.
 */
#include "SimProcess.h"

#include <QDeadlineTimer>
#include <QFile>

TSimProcess::TSimProcess()
{
    FProcess.setProgram(Program());
}

TSimProcess::~TSimProcess()
{
    if (Running())
        Stop();
}

QString TSimProcess::Program()
{
    return QStringLiteral(ZELKSIM_PATH);
}

bool TSimProcess::Start(const QStringList& args, int timeoutMs)
{
    FPortPath.clear();
    FError.clear();
    FStdErr.clear();
    // Stats from an earlier run of this object must not pass for those of the new one.
    QFile::remove(FilePath(QStringLiteral("stats")));
    FProcess.setArguments(QStringList{QStringLiteral("--stats"), FilePath(QStringLiteral("stats"))} + args);
    FProcess.start();
    if (!FProcess.waitForStarted(timeoutMs)) {
        FError = FProcess.errorString();
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!FProcess.canReadLine()) {
        // Data may arrive without its line end, so the wait repeats, with one deadline over all
        // rounds.
        if (FProcess.state() == QProcess::NotRunning || deadline.hasExpired()
            || !FProcess.waitForReadyRead(int(deadline.remainingTime()))) {
            // The line may have come in just as the process ended, which is still a success.
            if (FProcess.canReadLine())
                break;
            FError = QStringLiteral("zelksim printed no device path: ") + QString::fromLocal8Bit(FProcess.readAllStandardError());
            return false;
        }
    }
    FPortPath = QString::fromLocal8Bit(FProcess.readLine()).trimmed();
    return true;
}

int TSimProcess::Stop(int signal, int timeoutMs)
{
    // A process that is not running has id 0, and kill with 0 would signal the test's own process
    // group.
    if (Running())
        ::kill(pid_t(FProcess.processId()), signal);
    return Finished(timeoutMs);
}

int TSimProcess::WaitForExit(int timeoutMs)
{
    return Finished(timeoutMs);
}

int TSimProcess::Finished(int timeoutMs)
{
    if (Running() && !FProcess.waitForFinished(timeoutMs)) {
        FProcess.kill();
        FProcess.waitForFinished(timeoutMs);
        FStdErr += FProcess.readAllStandardError();
        return -1;
    }
    FStdErr += FProcess.readAllStandardError();
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

std::optional<TDeviceStats> TSimProcess::Stats() const
{
    QFile file(FilePath(QStringLiteral("stats")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ParseDeviceStats(file.readAll());
}

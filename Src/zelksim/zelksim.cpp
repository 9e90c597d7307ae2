// zelksim: a virtual Zelk device on a pseudo-terminal, for tests, benchmarks, demos and
// trying the programmer without hardware.
#include "DeviceModel.h"
#include "DeviceStats.h"
#include "Errors.h"
#include "Pty.h"
#include "SimCommandLine.h"
#include "SimLoop.h"

#include <QCoreApplication>
#include <QSaveFile>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
void Say(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

// The memory, the stats and the fault summary, written when the device is switched off.
bool SaveResults(const TSimSettings& settings, const TDeviceModel& model)
{
    bool ok = true;
    if (!settings.DumpFile.isEmpty()) {
        QSaveFile dump(settings.DumpFile);
        if (!dump.open(QIODevice::WriteOnly) || dump.write(model.Memory()) != model.Memory().size() || !dump.commit()) {
            Say(stderr, QStringLiteral("zelksim: --dump %1: %2").arg(settings.DumpFile, dump.errorString()));
            ok = false;
        }
    }
    QString error;
    if (!settings.StatsFile.isEmpty() && !WriteDeviceStats(settings.StatsFile, model.Log(), model.Faults(), error)) {
        Say(stderr, QStringLiteral("zelksim: --stats %1: %2").arg(settings.StatsFile, error));
        ok = false;
    }
    Say(stderr, model.FaultSummary());
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    // Blocked before any thread can start, so the signals arrive only through signalFd.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // The line's pace is kept by timed waits; the default slack of 50 us would add up per byte.
    prctl(PR_SET_TIMERSLACK, 1000UL);

    QCoreApplication app(argc, argv);
    TSimSettings settings;
    QString message;
    switch (ParseSimCommandLine(app.arguments(), settings, message)) {
    case TSimCommand::Help:
    case TSimCommand::Version:
        Say(stdout, message);
        return 0;
    case TSimCommand::Fail:
        Say(stderr, QStringLiteral("zelksim: %1").arg(message));
        return 2;
    case TSimCommand::Run:
        break;
    }

    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) {
        Say(stderr, QStringLiteral("zelksim: cannot wait for signals"));
        return 1;
    }
    TDeviceModel model(settings.Device);
    try {
        TPty pty;
        if (!settings.LinkPath.isEmpty())
            pty.MakeLink(settings.LinkPath);
        Say(stdout, pty.DevicePath());
        TSimLoop(model, pty, settings.Baud).Run(signalFd);
    } catch (const EZelkError& e) {
        Say(stderr, QStringLiteral("zelksim: %1").arg(e.Message()));
        SaveResults(settings, model);
        return 1;
    }
    return SaveResults(settings, model) ? 0 : 1;
}

#include "StationDevice.h"

#include <QThread>

void TDeviceProgress::Begin(int start, qint64 total)
{
    FStart = start;
    FTotal = total;
    FDone = 0;
    // Stored last, so a thread that sees the job begun sees its total too.
    FBeganMs = FClock.elapsed();
}

void TDeviceProgress::ShowProgress(int position)
{
    FDone = position - FStart;
}

void TDeviceProgress::ShowShortfall(const QString& message)
{
    const QMutexLocker lock(&FShortfallLock);
    FShortfall = message;
}

qint64 TDeviceProgress::ElapsedMs() const
{
    const qint64 began = FBeganMs;
    return began < 0 ? 0 : FClock.elapsed() - began;
}

QString TDeviceProgress::Shortfall() const
{
    const QMutexLocker lock(&FShortfallLock);
    return FShortfall;
}

TStationDevice::TStationDevice(const TJobOptions& options, TPreparedJob prepared, const QElapsedTimer& clock)
    : Options(options), Progress(clock), FPrepared(std::move(prepared))
{
}

void TStationDevice::Run()
{
    // A board of watch mode is told apart here, on its own thread.
    if (FPrepared.Device.Port.isEmpty())
        FPrepared.Device = DescribePorts({Options.Port}).constFirst();
    TDeviceJob job(Options, FPrepared, Progress);
    FJob = &job;
    // A cancel can only arrive while the job waits in the event loop, where FJob is set.
    TJobReport report = job.Run();
    FJob = nullptr;
    job.Conclude(report, FCancelled);
    Report = report;
}

std::unique_ptr<QThread> TStationDevice::Start(QObject* context, std::function<void()> onFinished)
{
    std::unique_ptr<QThread> thread(QThread::create([this] { Run(); }));
    // Moved before the start, so a Cancel queued to this object runs on the device's thread.
    moveToThread(thread.get());
    // finished comes from the device's thread; onFinished runs on the context's.
    QObject::connect(thread.get(), &QThread::finished, context, std::move(onFinished));
    thread->start();
    return thread;
}

void TStationDevice::Cancel()
{
    FCancelled = true;
    if (FJob)
        FJob->Cancel();
}

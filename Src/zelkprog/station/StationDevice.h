#pragma once
// One device of a station on a thread of its own: its job, link and serial port are made, used
// and destroyed there, so a device that fails, goes silent or is pulled holds up no other. The
// main thread sees its progress through atomics and its report once the thread has finished.
#include "DeviceJob.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// The progress of a job running on another thread, for the main thread to draw.
class TDeviceProgress final : public IJobView {
public:
    // clock: the station's, started before any device; times are read from it.
    explicit TDeviceProgress(const QElapsedTimer& clock) : FClock(clock) {}

    void Begin(int start, qint64 total) override;
    void ShowProgress(int position) override;
    void ShowShortfall(const QString& message) override;
    void SetSizeText(const QString&) override {}
    qint64 Done() const override { return FDone; }

    bool Begun() const { return FBeganMs >= 0; }
    qint64 Total() const { return FTotal; }
    // Milliseconds since the job's data began to move.
    qint64 ElapsedMs() const;
    // A read's shortfall message, empty when none.
    QString Shortfall() const;

private:
    const QElapsedTimer& FClock;
    int FStart = 0;  // the job's thread alone uses it
    std::atomic<qint64> FTotal{0};
    std::atomic<qint64> FDone{0};
    std::atomic<qint64> FBeganMs{-1};
    mutable QMutex FShortfallLock;
    QString FShortfall;
};

class TStationDevice : public QObject {
public:
    TStationDevice(const TJobOptions& options, TPreparedJob prepared, const QElapsedTimer& clock);

    // On the device's thread: runs the job to its end and leaves its report.
    void Run();
    // On the device's thread (queued there): what the window's Cancel does.
    void Cancel();

    const TJobOptions Options;
    TDeviceProgress Progress;
    // Once the thread has finished.
    TJobReport Report;

    // Starts Run on a thread of its own; onFinished runs on context's thread once it has ended.
    std::unique_ptr<QThread> Start(QObject* context, std::function<void()> onFinished);

private:
    TPreparedJob FPrepared;
    TDeviceJob* FJob = nullptr;
    bool FCancelled = false;
};

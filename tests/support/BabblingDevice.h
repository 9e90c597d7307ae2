#pragma once
// A device that talks without end: on a pseudo-terminal of its own it sends numbered text lines,
// one after another, for as long as a host has the port open, far faster than any serial line
// carries them. It either never answers, or answers as the virtual device does with its replies
// standing between the lines. It runs on a thread of its own, so the host may block.
#include "DeviceModel.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class TPty;

class TBabblingDevice {
public:
    // Raises EZelkError when no pseudo-terminal can be had.
    explicit TBabblingDevice(bool answers, const TDeviceOptions& options = {});
    ~TBabblingDevice(); // stops the thread
    TBabblingDevice(const TBabblingDevice&) = delete;
    TBabblingDevice& operator=(const TBabblingDevice&) = delete;

    const QString& PortPath() const;
    // The text of line n, without its CR LF.
    static QByteArray LineText(qint64 n);
    qint64 LinesSent() const { return FLinesSent; }
    // The talk as a traffic log holds it: how many of its lines stand there, each a log line of its
    // own, whole, in order; -1 when one is cut, merged with another or out of order.
    static qint64 LinesInLog(const QByteArray& log);
    // Whether a host has the port open now.
    bool HostPresent() const { return FHostPresent; }

    // Ends the talk; the model (its memory and request log) may be read afterwards.
    void Stop();
    const TDeviceModel& Model() const { return FModel; }

private:
    void Run();

    std::unique_ptr<TPty> FPty;
    TDeviceModel FModel;
    const bool FAnswers;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FHostPresent{false};
    std::atomic<qint64> FLinesSent{0};
    std::thread FThread;
};

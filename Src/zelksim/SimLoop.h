#pragma once
// Runs a device model on a pseudo-terminal: hands it what the host sends, sends what it
// answers, keeps the line's pace when asked, and pulls the cable when the model says so.
#include "LinePacer.h"

#include <QByteArray>

#include <deque>

class TDeviceModel;
class TPty;

class TSimLoop {
public:
    TSimLoop(TDeviceModel& model, TPty& pty, int baud);
    // Until a signal arrives on signalFd (a signalfd for the blocked SIGINT and SIGTERM).
    // Raises EZelkError when the line fails.
    void Run(int signalFd);

private:
    struct TInput {
        qint64 Due;
        QByteArray Bytes;
    };
    struct TOutput {
        qint64 NotBefore;
        QByteArray Bytes;
        bool Unplug = false;
        qsizetype Sent = 0;
        qsizetype ChunkEnd = 0; // bytes up to here are on the wire by OnWire
        qint64 OnWire = 0;
    };

    qint64 NextDeadline(qint64 now) const;
    void ReadLine(qint64 now);
    void Deliver(qint64 now);
    void Send(qint64 now);

    TDeviceModel& FModel;
    TPty& FPty;
    TLinePacer FPacer;
    std::deque<TInput> FInput;
    std::deque<TOutput> FOutput;
    bool FWriteBlocked = false;
};

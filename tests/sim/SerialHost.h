#pragma once
// A host at the other end of zelksim's line, as the programmer is: a QSerialPort at 19200 baud,
// 8N1, no flow control, that sends a request and waits, with a bound, for a reply frame.
#include "SimRequests.h"

#include <QSerialPort>
#include <QString>

class TSerialHost {
public:
    explicit TSerialHost(const QString& path);

    bool Open();
    void Close() { FPort.close(); }
    QSerialPort& Port() { return FPort; }

    // Sends the request and gathers what comes until a whole reply frame is in, or timeoutMs
    // have passed without one.
    SimRequests::TReplies Exchange(const QByteArray& request, int timeoutMs = 5000);
    // Gathers exactly count bytes, or fewer when timeoutMs pass first.
    QByteArray Receive(qsizetype count, int timeoutMs = 5000);

private:
    QSerialPort FPort;
};

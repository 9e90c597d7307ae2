/*
 * Sets up the serial line when built and, once opened, sends requests and collects the answers in
 * blocking loops that a deadline bounds.
 */
#include "SerialHost.h"

#include <QDeadlineTimer>

TSerialHost::TSerialHost(const QString& path)
{
    FPort.setPortName(path);
    FPort.setBaudRate(QSerialPort::Baud19200);
    FPort.setDataBits(QSerialPort::Data8);
    FPort.setParity(QSerialPort::NoParity);
    FPort.setStopBits(QSerialPort::OneStop);
    FPort.setFlowControl(QSerialPort::NoFlowControl);
}

bool TSerialHost::Open()
{
    return FPort.open(QIODevice::ReadWrite);
}

SimRequests::TReplies TSerialHost::Exchange(const QByteArray& request, int timeoutMs)
{
    FPort.write(request);
    FPort.waitForBytesWritten(timeoutMs);
    QByteArray received;
    // The clock starts after the wait for writing, so a call can take about twice timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    SimRequests::TReplies replies;
    while (replies.Frames.empty() && !deadline.hasExpired()) {
        // waitForReadyRead reports new data and not what is already buffered, so the buffer is
        // checked first.
        if (FPort.bytesAvailable() == 0 && !FPort.waitForReadyRead(int(deadline.remainingTime())))
            break;
        received += FPort.readAll();
        replies = SimRequests::Split(received);
    }
    return replies;
}

QByteArray TSerialHost::Receive(qsizetype count, int timeoutMs)
{
    QByteArray received;
    const QDeadlineTimer deadline(timeoutMs);
    while (received.size() < count && !deadline.hasExpired()) {
        if (FPort.bytesAvailable() == 0 && !FPort.waitForReadyRead(int(deadline.remainingTime())))
            break;
        // Asking for no more than is missing leaves later bytes in the port for the next call.
        received += FPort.read(count - received.size());
    }
    return received;
}

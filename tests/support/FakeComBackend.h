#pragma once
// A scripted serial line for tests: records every write and lets the test play the device,
// delivering bytes through the event loop exactly when and how it wants (split, late, never).
#include "ComPort.h"

#include <QByteArray>
#include <QList>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>

#include <functional>

class TFakeComBackend final : public IComBackend {
public:
    TFakeComBackend();

    QList<QByteArray> Written;                          // one entry per write
    std::function<void(const QByteArray&)> OnWrite;      // the test's device, called after each write
    bool FailOpen = false;
    bool FailWrite = false;
    int Opens = 0;

    // Bytes from the device, handed over after delayMs by the event loop, never before bytes
    // delivered earlier; lost when the port closes first.
    void Deliver(const QByteArray& bytes, int delayMs = 0);
    // The cable is pulled.
    void Unplug();

    bool Open(const TComSettings& settings, int& osError) override;
    void Close() override;
    bool IsOpen() const override { return FOpen; }
    qint64 Write(const char* data, qint64 count) override;
    qint64 Read(char* data, qint64 count) override;
    qint64 BytesAvailable() const override { return FRx.size(); }

    TComSettings LastSettings;

private:
    struct TPending {
        qint64 DueNs;
        QByteArray Bytes;
    };
    void Schedule();
    void HandOver();

    bool FOpen = false;
    QByteArray FRx;
    std::deque<TPending> FPending;
    QTimer FTimer;  // the next pending delivery; it goes with the line
    QElapsedTimer FClock;
};

// A reply frame with the given code and data, as the device sends it.
QByteArray ReplyFrame(char code, const QByteArray& data = {});
// A header that is valid by chance (start, length 5, matching check) with no frame behind it.
QByteArray FalseHeader();

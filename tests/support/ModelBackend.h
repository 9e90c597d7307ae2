#pragma once
// The virtual device inside the test process, behind the serial-port component: what the link
// writes goes to the device model, and the model's answers come back through the event loop
// after their latency, in the order the device sends them.
#include "ComPort.h"
#include "DeviceModel.h"

#include <QByteArray>
#include <QList>
#include <QObject>

class TModelBackend final : public IComBackend {
public:
    explicit TModelBackend(const TDeviceOptions& options);

    TDeviceModel Model;
    QList<QByteArray> Written;  // every write of the link, one request frame each

    bool Open(const TComSettings& settings, int& osError) override;
    void Close() override;
    bool IsOpen() const override { return FOpen; }
    qint64 Write(const char* data, qint64 count) override;
    qint64 Read(char* data, qint64 count) override;
    qint64 BytesAvailable() const override { return FRx.size(); }

private:
    bool FOpen = false;
    QByteArray FRx;
    QObject FTimers;  // owns the pending answers, so none outlives the line
};

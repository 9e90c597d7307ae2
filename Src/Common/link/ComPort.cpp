#include "ComPort.h"

#include "Errors.h"
#include "PortLock.h"
#include "PortOpenReason.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <utility>

const char* const BaudRateNames[16] = {
    "Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400",
    "19200", "38400", "56000", "57600", "115200", "128000", "256000",
};

int BaudRateValue(TBaudRate rate, int custom)
{
    return rate == brCustom ? custom : QByteArray(BaudRateNames[rate]).toInt();
}

TComPort::TComPort(QObject* owner, std::unique_ptr<IComBackend> backend)
    : QObject(owner), FBackend(backend ? std::move(backend) : CreateSerialBackend())
{
    FBackend->DataArrived = [this] { DeliverRxChar(); };
    // A vanished device leaves the port closed, so the next write fails as on a closed port.
    FBackend->LineLost = [this] {
        FLineLost = true;
        FLostReason = FBackend->ErrorString();
        FBackend->Close();
    };
}

TComPort::~TComPort()
{
    FBackend->Close();
}

bool TComPort::Connected() const
{
    return FBackend->IsOpen();
}

void TComPort::SetConnected(bool connected)
{
    if (connected == Connected())
        return;
    if (!connected) {
        FBackend->Close();
        return;
    }
    TComSettings settings;
    settings.Port = Port;
    settings.BitsPerSecond = BaudRateValue(BaudRate, CustomBaudRate);
    settings.Parity = Parity.Bits;
    settings.StopBits = StopBits;
    settings.DataBits = DataBits;
    settings.FlowControl = FlowControl;
    // The port's lock would be refused for a while when a killed program left it (30 s for an empty one).
    if (const QString taken = TakeOverStaleLock(Port); !taken.isEmpty()) {
        if (OnNote)
            OnNote(taken);
        else
            std::fprintf(stderr, "%s\n", taken.toLocal8Bit().constData());
    }
    int osError = 0;
    FLineLost = false;
    FLostReason.clear();
    if (!FBackend->Open(settings, osError))
        throw EComPortExt(QStringLiteral("Unable to open com port"), Port, osError, PortOpenReason(osError, Port));
    ++FOpenings;
}

int TComPort::Write(const void* data, int n)
{
    if (!FBackend->IsOpen() || FBackend->Write(static_cast<const char*>(data), n) != n)
        throw EComPortExt(QStringLiteral("WriteFile function failed"), Port, 0, WriteFailureReason());
    return n;
}

QString TComPort::WriteFailureReason() const
{
    if (FBackend->IsOpen()) {
        const QString system = FBackend->ErrorString();
        return system.isEmpty() ? QStringLiteral("The line took nothing in") : system;
    }
    if (!FLineLost)
        return QStringLiteral("The port is closed");
    return QStringLiteral("The line hung up%1: the cable was pulled, or the device lost its power or was reset")
        .arg(FLostReason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(FLostReason));
}

int TComPort::Read(void* buffer, int n)
{
    if (!FBackend->IsOpen())
        return 0;
    return static_cast<int>(std::max<qint64>(0, FBackend->Read(static_cast<char*>(buffer), n)));
}

void IComBackend::TakeArrived()
{
    QCoreApplication::processEvents();
}

void TComPort::TakeArrived()
{
    if (!FBackend->IsOpen())
        return;
    // Every byte counts from here on, those held back first.
    if (std::exchange(FHeldBack, false))
        FBackend->WakeAfter(1);
    FBackend->TakeArrived();
}

int TComPort::WaitForArrival(int ms, int latestMs)
{
    if (!FBackend->IsOpen())
        return 1;
    return FBackend->WaitForArrival(ms, latestMs);
}

void TComPort::AwaitBytes(int count)
{
    if (FBackend->IsOpen())
        FHeldBack = FBackend->WakeAfter(count) && count > 1;
}

void TComPort::TakeHeldBack()
{
    if (FHeldBack)
        TakeArrived();
}

void TComPort::DeliverRxChar()
{
    const qint64 count = FBackend->BytesAvailable();
    if (count <= 0 || !(Events & evRxChar) || !OnRxChar)
        return;
    try {
        OnRxChar(this, static_cast<int>(std::min<qint64>(count, INT_MAX)));
    } catch (const std::exception& e) {
        // The line keeps receiving after a failed chunk; the failure is shown, not lost.
        ShowException(e);
    }
}

void EnumComPorts(QStringList& list)
{
    list.clear();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        list << info.systemLocation();
    // An extra port is listed while its path is there: a pseudo-terminal whose device has ended,
    // or a by-id link of an adapter pulled out, is gone from the list as a pulled adapter is.
    for (const QString& extra : qEnvironmentVariable("ZELK_EXTRA_PORTS").split(u':', Qt::SkipEmptyParts))
        if (!list.contains(extra) && QFileInfo::exists(extra))
            list << extra;
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

#pragma once
// The serial-port component: the face the device link and the window use (settings as plain
// fields, Connected, Write, Read, the OnRxChar event), delegating the line itself to a backend:
// QSerialPort in the program, a scripted fake or an in-process device in tests.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

enum TBaudRate {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
// The texts of the baud rates, indexed by TBaudRate.
extern const char* const BaudRateNames[16];
// Bits per second of a baud rate; brCustom gives `custom`.
int BaudRateValue(TBaudRate rate, int custom);

enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

enum TComEvent : unsigned {
    evRxChar = 1u << 0, evTxEmpty = 1u << 1, evRxFlag = 1u << 2, evRing = 1u << 3, evBreak = 1u << 4,
    evCTS = 1u << 5, evDSR = 1u << 6, evError = 1u << 7, evRLSD = 1u << 8, evRx80Full = 1u << 9
};

struct TComParity {
    TParityBits Bits = prNone;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
};

// Everything a backend needs to open the line.
struct TComSettings {
    QString Port;
    int BitsPerSecond = 9600;
    TParityBits Parity = prNone;
    TStopBits StopBits = sbOneStopBit;
    TDataBits DataBits = dbEight;
    TComFlowControl FlowControl;
};

class IComBackend {
public:
    virtual ~IComBackend() = default;
    // Opens the line; on failure returns false with the system's error number (0 if none).
    virtual bool Open(const TComSettings& settings, int& osError) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Sends the bytes; returns the count taken, or -1 when the line refused them.
    virtual qint64 Write(const char* data, qint64 count) = 0;
    virtual qint64 Read(char* data, qint64 count) = 0;
    virtual qint64 BytesAvailable() const = 0;
    // The system's words for the line's last failure; empty when it gave none.
    virtual QString ErrorString() const { return {}; }
    // Hands over (DataArrived) what the line has received up to now before it returns. A backend
    // whose bytes come through the event loop lets it run once.
    virtual void TakeArrived();
    // Waits up to ms for bytes on the line without the event loop and hands them over before it
    // returns: 1 when bytes came (or the line went), 0 when none came in time, -1 when the backend
    // cannot wait so or the wait was interrupted (a signal): the caller turns to the event loop.
    // A wait the backend cannot cut short at ms (a read that sleeps until bytes come) may go on
    // to latestMs.
    virtual int WaitForArrival(int ms, int latestMs)
    {
        Q_UNUSED(ms);
        Q_UNUSED(latestMs);
        return -1;
    }
    // The receiver can act only once count more bytes are there (1: on every byte). A backend
    // that can wakes it no earlier and says so; one that cannot delivers bytes as they come.
    virtual bool WakeAfter(int count)
    {
        Q_UNUSED(count);
        return false;
    }

    // Set by the component: bytes have arrived, or the line is gone (a pulled cable).
    std::function<void()> DataArrived;
    std::function<void()> LineLost;
};

// The backend of the program: a real serial device through QSerialPort.
std::unique_ptr<IComBackend> CreateSerialBackend();

class TComPort : public QObject {
public:
    explicit TComPort(QObject* owner, std::unique_ptr<IComBackend> backend = nullptr);
    ~TComPort() override;

    TBaudRate BaudRate = br9600;
    int CustomBaudRate = 9600;
    QString Port = QStringLiteral("COM1");
    TComParity Parity;
    TStopBits StopBits = sbOneStopBit;
    TDataBits DataBits = dbEight;
    unsigned Events = evRxChar;
    TComFlowControl FlowControl;

    // Count is the number of bytes waiting, never 0; the handler reads them all.
    std::function<void(QObject* sender, int count)> OnRxChar;
    // A line to tell the user of an opening (a stale lock file of the port taken over); without a
    // handler it goes to standard error.
    std::function<void(const QString& note)> OnNote;

    bool Connected() const;
    // Opens or closes the line; setting the current state does nothing.
    void SetConnected(bool connected);
    // How many times the line has been opened; each opening is a conversation of its own.
    quint64 Openings() const { return FOpenings; }

    // Sends all n bytes; a closed or failed line raises EComPortExt.
    int Write(const void* data, int n);
    // Returns at once with at most n waiting bytes.
    int Read(void* buffer, int n);
    // What the line has received up to now goes to OnRxChar before this returns.
    void TakeArrived();
    // Waits up to ms (or latestMs) for bytes on the port alone, as IComBackend::WaitForArrival.
    int WaitForArrival(int ms, int latestMs);
    // OnRxChar need not run before count more bytes are there (the rest of a frame begun). A
    // line that can holds the event back until then, which saves a wake per slice of the frame.
    void AwaitBytes(int count);
    // Bytes held back for a count that never came go to OnRxChar now.
    void TakeHeldBack();

private:
    void DeliverRxChar();
    // Why a write did not go out, for the line under the component's message.
    QString WriteFailureReason() const;

    std::unique_ptr<IComBackend> FBackend;
    // Whether the line went under an open port, and the system's words then; until the next opening.
    bool FLineLost = false;
    QString FLostReason;
    quint64 FOpenings = 0;
    bool FHeldBack = false;
};

// The serial ports present, plus the device paths in ZELK_EXTRA_PORTS (':'-separated) that
// exist, sorted as text ignoring case.
void EnumComPorts(QStringList& list);

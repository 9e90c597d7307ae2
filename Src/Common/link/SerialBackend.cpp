// The line of the program: a serial device (or pseudo-terminal) through QSerialPort.
#include "ComPort.h"
#include "MonotonicClock.h"

#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
// The kernel's own terminal settings: the wake-up count changes twice a request on a paced line,
// and the C library's tcsetattr makes three calls of each change (a read before, one after).
#include <asm/termbits.h>
#include <linux/serial.h>
#elif defined(Q_OS_UNIX)
#include <termios.h>
#endif

namespace {

#ifdef Q_OS_UNIX
bool GetLineSettings(int fd, termios& settings)
{
#ifdef Q_OS_LINUX
    return ioctl(fd, TCGETS, &settings) == 0;
#else
    return tcgetattr(fd, &settings) == 0;
#endif
}

bool SetLineSettings(int fd, const termios& settings)
{
#ifdef Q_OS_LINUX
    return ioctl(fd, TCSETS, &settings) == 0;
#else
    return tcsetattr(fd, TCSANOW, &settings) == 0;
#endif
}
#endif

QSerialPort::Parity ToQt(TParityBits parity)
{
    switch (parity) {
    case prOdd: return QSerialPort::OddParity;
    case prEven: return QSerialPort::EvenParity;
    case prMark: return QSerialPort::MarkParity;
    case prSpace: return QSerialPort::SpaceParity;
    case prNone: break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits ToQt(TStopBits stopBits)
{
    switch (stopBits) {
    case sbOne5StopBits: return QSerialPort::OneAndHalfStop;
    case sbTwoStopBits: return QSerialPort::TwoStop;
    case sbOneStopBit: break;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl ToQt(const TComFlowControl& flow)
{
    if (flow.ControlRTS == rtsHandshake && flow.OutCTSFlow)
        return QSerialPort::HardwareControl;
    if (flow.XonXoffIn || flow.XonXoffOut)
        return QSerialPort::SoftwareControl;
    return QSerialPort::NoFlowControl;
}

// USB serial adapters hold short replies back for their latency timer (16 ms on common
// chips), longer than a 64-byte exchange takes on the wire. Drivers and pseudo-terminals
// that know no such mode refuse, and the line works as before.
void AskForLowLatency(QSerialPort& port)
{
#ifdef Q_OS_LINUX
    serial_struct serial {};
    const int fd = static_cast<int>(port.handle());
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
#else
    Q_UNUSED(port);
#endif
}

// Whether the line has hung up: a pulled USB adapter, or the far end of a pseudo-terminal gone.
// QSerialPort reports such a line as a read error over and over (its reads end at once with
// nothing) and a write error, not as a vanished device, and keeps it open.
bool LineHungUp(QSerialPort& port)
{
#ifdef Q_OS_UNIX
    pollfd fd{static_cast<int>(port.handle()), 0, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    Q_UNUSED(port);
    return false;
#endif
}

#ifdef Q_OS_LINUX
// A second opening of the line, without O_NONBLOCK, for reads that sleep until the reply comes:
// one system call a reply, where a wait in poll(2) and a read make two. The line is held
// exclusively (TIOCEXCL), which a second opening needs lifted for the moment it takes; -1 when
// it cannot be had (no /proc, another line behind the name), and the waits poll as before.
// exclusive turns false only when the hold could not be set again: the port must not stay open.
int OpenReader(int fd, bool& exclusive)
{
    exclusive = true;
    struct stat line {};
    if (fstat(fd, &line) != 0 || !S_ISCHR(line.st_mode))
        return -1;
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    if (ioctl(fd, TIOCNXCL) != 0)
        return -1;
    int reader = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat same {};
    exclusive = ioctl(fd, TIOCEXCL) == 0;
    if (reader >= 0
        && (!exclusive || fstat(reader, &same) != 0 || same.st_rdev != line.st_rdev
            || fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK) != 0)) {
        ::close(reader);
        reader = -1;
    }
    return reader;
}
#endif

// Start bit, data bits, parity bit and stop bits of one byte at the line's settings, in time.
qint64 ByteTimeNs(const TComSettings& s)
{
    const double bits = 1 + (5 + s.DataBits) + (s.Parity == prNone ? 0 : 1)
        + (s.StopBits == sbTwoStopBits ? 2 : s.StopBits == sbOne5StopBits ? 1.5 : 1);
    return static_cast<qint64>(bits * 1e9 / std::max(1, s.BitsPerSecond));
}

// The system's reason a port did not open. QSerialPort takes a lock file before it opens the
// device; when another program holds the port that step fails with a permission error and an
// errno of the lock file's, not the device's.
int OpenFailure(const QSerialPort& port, int osError)
{
    if (port.error() == QSerialPort::PermissionError && osError != EACCES && osError != EPERM)
        return EBUSY;
    return osError;
}

class TSerialBackend final : public IComBackend {
public:
    TSerialBackend()
    {
        QObject::connect(&FPort, &QSerialPort::readyRead, [this] {
            if (DataArrived)
                DataArrived();
        });
        QObject::connect(&FPort, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError error) {
            const bool lost = error == QSerialPort::ResourceError
                || ((error == QSerialPort::ReadError || error == QSerialPort::WriteError) && LineHungUp(FPort));
            if (lost && FPort.isOpen() && LineLost)
                LineLost();
        });
    }

    bool Open(const TComSettings& s, int& osError) override
    {
        FPort.setPortName(s.Port);
        errno = 0;
        if (s.Port.isEmpty() || !FPort.open(QIODevice::ReadWrite)) {
            osError = OpenFailure(FPort, errno);
            return false;
        }
        const bool configured = FPort.setBaudRate(s.BitsPerSecond)
            && FPort.setDataBits(static_cast<QSerialPort::DataBits>(5 + s.DataBits))
            && FPort.setParity(ToQt(s.Parity)) && FPort.setStopBits(ToQt(s.StopBits))
            && FPort.setFlowControl(ToQt(s.FlowControl));
        if (!configured) {
            osError = errno;
            FPort.close();
            return false;
        }
        // Modem lines that a pseudo-terminal or a three-wire adapter lacks are no reason to fail.
        if (s.FlowControl.ControlDTR != dtrHandshake)
            FPort.setDataTerminalReady(s.FlowControl.ControlDTR == dtrEnable);
        if (s.FlowControl.ControlRTS != rtsHandshake)
            FPort.setRequestToSend(s.FlowControl.ControlRTS == rtsEnable);
        FPort.clearError();
        FLineError.clear();
#ifdef Q_OS_UNIX
        FReceivedBegin = FReceivedEnd = 0;
        FDrainedNs = std::numeric_limits<qint64>::min() / 2;
        FRepliesAtOnce = false;
        FByteNs = ByteTimeNs(s);
#endif
        AskForLowLatency(FPort);
#ifdef Q_OS_UNIX
        const int fd = static_cast<int>(FPort.handle());
        FFd = fd;
#ifdef Q_OS_LINUX
        bool exclusive = true;
        FReader = OpenReader(fd, exclusive);
        if (!exclusive) {
            osError = errno;
            Close();
            return false;
        }
#endif
        FGated = GetLineSettings(fd, FTermios);
        FWakeAfter = 0;
        if (!WakeAfter(1))
            CloseReader();
#endif
        return true;
    }

    void Close() override
    {
#ifdef Q_OS_UNIX
        CloseReader();
        FReceivedBegin = FReceivedEnd = 0;
        FFd = -1;
#endif
        if (FPort.isOpen())
            FPort.close();
    }

    bool IsOpen() const override { return FPort.isOpen(); }

    qint64 Write(const char* data, qint64 count) override
    {
#ifdef Q_OS_UNIX
        // Straight to the line's file: QSerialPort's own write switches its write notifier on and
        // off, two more wakes of the event loop for every request. A request is a few dozen bytes,
        // which the driver takes at once; a full driver buffer is waited for as long as before.
        const int fd = FFd;
        qint64 done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd, data + done, static_cast<size_t>(count - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            int error = n < 0 ? errno : EAGAIN;
            if (error == EAGAIN) {
                pollfd writable{fd, POLLOUT, 0};
                const int ready = poll(&writable, 1, 1000);
                if (ready == 1 && writable.revents == POLLOUT)
                    continue;
                error = ready == 0 ? ETIMEDOUT : EIO;
            }
            FLineError = error == ETIMEDOUT ? QStringLiteral("The line took nothing in for a second")
                                             : QString::fromLocal8Bit(std::strerror(error));
            // A line that hung up is gone, as QSerialPort reports a pulled cable on a read.
            if (LineHungUp(FPort) && LineLost)
                LineLost();
            return -1;
        }
        return done;
#else
        const qint64 taken = FPort.write(data, count);
        FPort.flush();
        // A line that hung up while the bytes were handed over has been closed meanwhile.
        if (!FPort.isOpen())
            return -1;
        if (taken == count && FPort.bytesToWrite() > 0 && !FPort.waitForBytesWritten(1000))
            return -1;
        return taken;
#endif
    }

    qint64 Read(char* data, qint64 count) override
    {
#ifdef Q_OS_UNIX
        // The bytes read straight from the line came before any that QSerialPort took in since.
        const qint64 own = std::min<qint64>(count, FReceivedEnd - FReceivedBegin);
        if (own > 0) {
            std::memcpy(data, FReceived + FReceivedBegin, static_cast<size_t>(own));
            FReceivedBegin += static_cast<int>(own);
            if (FReceivedBegin == FReceivedEnd)
                FReceivedBegin = FReceivedEnd = 0;
            if (own == count)
                return own;
            const qint64 more = FPort.read(data + own, count - own);
            return own + std::max<qint64>(0, more);
        }
#endif
        return FPort.read(data, count);
    }

    qint64 BytesAvailable() const override
    {
#ifdef Q_OS_UNIX
        return FReceivedEnd - FReceivedBegin + FPort.bytesAvailable();
#else
        return FPort.bytesAvailable();
#endif
    }

    QString ErrorString() const override
    {
        if (!FLineError.isEmpty())
            return FLineError;
        return FPort.error() == QSerialPort::NoError ? QString() : FPort.errorString();
    }

    void TakeArrived() override
    {
#ifdef Q_OS_UNIX
        // The read that took the last bytes found the line empty less than a byte's time on the
        // wire ago: no byte can have come in since. Else one read, without a pass of the event loop.
        if (MonotonicNs() - FDrainedNs < FByteNs && FPort.bytesAvailable() == 0)
            return;
        TakeFromLine();
#else
        IComBackend::TakeArrived();
#endif
    }

    int WaitForArrival(int ms, int latestMs) override
    {
#ifdef Q_OS_UNIX
        // The port alone, without the event loop's other sources and its timers: at full speed
        // its pass costs more than the device's whole answer.
        if (FReader >= 0 && FGated && FWakeAfter == 1 && latestMs >= ReaderBoundMs && FRepliesAtOnce
            && FPort.bytesAvailable() == 0 && FReceivedEnd < static_cast<int>(sizeof FReceived))
            return ReadAsItComes();
        // The terminal reports itself readable once the wake-up count of bytes is there, as for
        // the event loop.
        pollfd readable{FFd, POLLIN, 0};
        const qint64 start = MonotonicNs();
        const int ready = poll(&readable, 1, std::max(0, ms));
        if (ready == 0)
            return 0;
        if (ready < 0)
            return -1;
        const qint64 now = MonotonicNs();
        FRepliesAtOnce = now - start < AtOnceNs;
        return TakeFromLine(now) ? 1 : -1;
#else
        Q_UNUSED(ms);
        Q_UNUSED(latestMs);
        return -1;
#endif
    }

    bool WakeAfter(int count) override
    {
#ifdef Q_OS_UNIX
        // A terminal in raw mode with no time limit reports itself readable once VMIN bytes
        // are there: the event loop wakes once for a whole reply, not for each slice a USB
        // adapter or the virtual device hands over. A read ignores VMIN, so nothing is held
        // from the reads themselves.
        if (!FGated)
            return false;
        const auto wanted = static_cast<cc_t>(std::clamp(count, 1, 255));
        if (wanted != FWakeAfter) {
            // Between frames, with a reader: a read that sleeps takes the first bytes that come,
            // or ends after a tenth of a second; reads of the port itself still fail with EAGAIN
            // on an empty line. Without one, a wake-up count of one: with none, such a read would
            // end with nothing as a hung-up line's does.
            const bool sleepingReads = wanted == 1 && FReader >= 0;
            FTermios.c_cc[VMIN] = sleepingReads ? 0 : wanted;
            FTermios.c_cc[VTIME] = sleepingReads ? ReaderBoundMs / 100 : 0;
            if (!SetLineSettings(FFd, FTermios)) {
                FGated = false;
                return false;
            }
            FWakeAfter = wanted;
        }
        return true;
#else
        return IComBackend::WakeAfter(count);
#endif
    }

private:
#ifdef Q_OS_UNIX
    // Reads what the line holds into the own buffer and hands it over. False when nothing was
    // there or the line failed without hanging up (QSerialPort's own read reports that).
    bool TakeFromLine(qint64 now = MonotonicNs())
    {
        // What QSerialPort took in first goes first: nothing is read behind it.
        if (FPort.bytesAvailable() > 0 || FReceivedEnd == sizeof FReceived) {
            if (DataArrived)
                DataArrived();
            return true;
        }
        ssize_t n;
        do
            n = ::read(FFd, FReceived + FReceivedEnd, sizeof FReceived - static_cast<size_t>(FReceivedEnd));
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            Received(n, now);
            return true;
        }
        if (n < 0 && errno == EAGAIN) {
            FDrainedNs = now;
            return false;
        }
        // End of file or an error: a line that hung up is gone, as QSerialPort reports a pulled cable.
        return LostIfHungUp(n < 0 ? errno : EIO);
    }

    // A read that ended with nothing or an error: when the line has hung up it is reported lost
    // with the system's words for error, and true returned.
    bool LostIfHungUp(int error)
    {
        if (!LineHungUp(FPort))
            return false;
        FLineError = QString::fromLocal8Bit(std::strerror(error));
        if (LineLost)
            LineLost();
        return true;
    }

    // n bytes read into the own buffer by a read that ended at now: one that left room found the
    // line empty.
    void Received(ssize_t n, qint64 now)
    {
        const bool drained = static_cast<size_t>(n) < sizeof FReceived - static_cast<size_t>(FReceivedEnd);
        FReceivedEnd += static_cast<int>(n);
        if (drained)
            FDrainedNs = now;
        if (DataArrived)
            DataArrived();
    }

    // A read of the reader that sleeps until bytes come, at most ReaderBoundMs; as WaitForArrival.
    int ReadAsItComes()
    {
        const qint64 start = MonotonicNs();
        const ssize_t n = ::read(FReader, FReceived + FReceivedEnd, sizeof FReceived - static_cast<size_t>(FReceivedEnd));
        const qint64 now = MonotonicNs();
        FRepliesAtOnce = n != 0 && now - start < AtOnceNs;
        if (n > 0) {
            Received(n, now);
            return 1;
        }
        const int error = n < 0 ? errno : 0;
        if (error == EINTR)
            return -1;
        // Nothing within the bound, or a line that hung up (its reads end with nothing or EIO).
        if (LostIfHungUp(error != 0 ? error : EIO))
            return 1;
        return n == 0 ? 0 : -1;
    }

    void CloseReader()
    {
        if (FReader >= 0)
            ::close(FReader);
        FReader = -1;
    }
#endif

    QSerialPort FPort;
    QString FLineError;  // the system's words for the last read or write of ours that failed
#ifdef Q_OS_UNIX
    // What the program read from the line itself, not yet handed over.
    char FReceived[4096];
    int FReceivedBegin = 0;
    int FReceivedEnd = 0;
    qint64 FDrainedNs = 0;   // when a read of ours last found nothing more on the line (monotonic)
    qint64 FByteNs = 0;      // the shortest time a byte takes on the wire at the line's settings
    // The longest a read of the reader sleeps: the terminal's timer counts tenths of a second.
    static constexpr int ReaderBoundMs = 100;
    // Bytes that came within this of the wait's start came at once: the device answers faster than
    // a wire paces it, and the next wait sleeps in a read. Where replies take the wire's time the
    // wait polls: a read that sleeps with the terminal's timer ahead was measured to wake later
    // than a poll(2) with the next pass of the event loop ahead (14 µs a request at 115200 baud).
    static constexpr qint64 AtOnceNs = 1'000'000;
    bool FRepliesAtOnce = false;
    int FFd = -1;       // the line, as QSerialPort opened it
    int FReader = -1;   // the line opened once more for reads that sleep; -1 when none
    termios FTermios {};
    bool FGated = false;
    cc_t FWakeAfter = 1;
#endif
};

} // namespace

std::unique_ptr<IComBackend> CreateSerialBackend()
{
    return std::make_unique<TSerialBackend>();
}

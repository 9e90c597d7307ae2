#include "BabblingDevice.h"

#include "Pty.h"

#include <QByteArrayList>

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace {
// About 2000 lines a second: eight times what a line at 115200 baud carries.
constexpr std::chrono::microseconds LineInterval(500);
// What waits for the host beyond this stays unsent, as in a device whose output buffer is full.
constexpr qsizetype PendingLimit = 4096;
} // namespace

TBabblingDevice::TBabblingDevice(bool answers, const TDeviceOptions& options)
    : FPty(std::make_unique<TPty>()), FModel(options), FAnswers(answers)
{
    FThread = std::thread([this] { Run(); });
}

TBabblingDevice::~TBabblingDevice()
{
    Stop();
}

const QString& TBabblingDevice::PortPath() const
{
    return FPty->DevicePath();
}

QByteArray TBabblingDevice::LineText(qint64 n)
{
    return QByteArrayLiteral("Zelk babble ") + QByteArray::number(n).rightJustified(6, '0')
        + QByteArrayLiteral(": temperature 25 C, supply 3.30 V, all is well");
}

qint64 TBabblingDevice::LinesInLog(const QByteArray& log)
{
    // A log line: a time stamp of 23 characters, two spaces, the text, CR LF. The device's own CR
    // stays part of its text.
    constexpr int TextStart = 25;
    const QByteArray mark = LineText(0).left(12);
    qint64 lines = 0;
    qint64 last = -1;
    for (const QByteArray& line : log.split('\n')) {
        if (!line.contains(mark))
            continue;
        bool ok = false;
        const qint64 n = line.mid(TextStart + mark.size(), 6).toLongLong(&ok);
        if (!ok || n <= last || line.mid(TextStart) != LineText(n) + "\r\r")
            return -1;
        last = n;
        ++lines;
    }
    return lines;
}

void TBabblingDevice::Stop()
{
    FStop = true;
    if (FThread.joinable())
        FThread.join();
}

void TBabblingDevice::Run()
{
    const auto start = std::chrono::steady_clock::now();
    QByteArray pending; // whole lines and replies, in the order they go out
    while (!FStop) {
        pollfd fds[2] = {{FPty->MasterFd(), short(POLLIN | (pending.isEmpty() ? 0 : POLLOUT)), 0},
                         {FPty->WatchFd(), POLLIN, 0}};
        poll(fds, 2, 1);
        // Bytes on their way to a port that was closed are lost, as on a real line.
        if (FPty->ReadHostEvents())
            pending.clear();
        FHostPresent = FPty->HostPresent();
        char buffer[4096];
        for (ssize_t n; (n = read(FPty->MasterFd(), buffer, sizeof buffer)) > 0;) {
            if (FAnswers) {
                for (const TDeviceOutput& out : FModel.Feed(QByteArrayView(buffer, n)))
                    pending += out.Bytes;
            }
        }
        if (!FHostPresent)
            continue;
        const qint64 due = (std::chrono::steady_clock::now() - start) / LineInterval;
        while (FLinesSent < due && pending.size() < PendingLimit)
            pending += LineText(FLinesSent++) + "\r\n";
        const ssize_t written = write(FPty->MasterFd(), pending.constData(), size_t(pending.size()));
        if (written > 0)
            pending.remove(0, written);
    }
}

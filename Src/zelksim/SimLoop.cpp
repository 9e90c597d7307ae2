#include "SimLoop.h"

#include "DeviceModel.h"
#include "Errors.h"
#include "Pty.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
constexpr qint64 Never = std::numeric_limits<qint64>::max();

qint64 Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void LineFailed(const char* what)
{
    throw EZelkError(QStringLiteral("line %1 failed: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))));
}
} // namespace

TSimLoop::TSimLoop(TDeviceModel& model, TPty& pty, int baud) : FModel(model), FPty(pty), FPacer(baud) {}

void TSimLoop::Run(int signalFd)
{
    for (;;) {
        const qint64 now = Now();
        const qint64 deadline = NextDeadline(now);
        pollfd fds[3] = {{signalFd, POLLIN, 0}, {FPty.WatchFd(), POLLIN, 0}, {FPty.MasterFd(), POLLIN, 0}};
        if (FWriteBlocked)
            fds[2].events |= POLLOUT;
        timespec wait{};
        if (deadline != Never) {
            const qint64 ns = std::max<qint64>(0, deadline - now);
            wait = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        }
        // Negative descriptors (no watch, line unplugged) are left out by poll.
        if (ppoll(fds, 3, deadline == Never ? nullptr : &wait, nullptr) < 0 && errno != EINTR)
            LineFailed("wait");
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) > 0) {
                // Requests already on the line are heard before the device goes off.
                ReadLine(Now());
                Deliver(Never);
                return;
            }
        }
        if (fds[2].revents & POLLOUT)
            FWriteBlocked = false;
        const qint64 after = Now();
        // Opens and closes first: bytes that arrive later belong to the host that is there now.
        if (FPty.ReadHostEvents()) {
            // Bytes on their way to a closed port are lost, as on a real line.
            std::erase_if(FOutput, [](const TOutput& o) { return !o.Unplug; });
        }
        ReadLine(after);
        Deliver(after);
        Send(after);
    }
}

qint64 TSimLoop::NextDeadline(qint64 now) const
{
    qint64 deadline = Never;
    if (!FInput.empty())
        deadline = FInput.front().Due;
    if (!FOutput.empty() && !FWriteBlocked) {
        const TOutput& o = FOutput.front();
        deadline = std::min(deadline, o.ChunkEnd > o.Sent ? o.OnWire : o.NotBefore);
    }
    return deadline == Never ? Never : std::max(deadline, now);
}

void TSimLoop::ReadLine(qint64 now)
{
    if (FPty.Unplugged())
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(FPty.MasterFd(), buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0)
            LineFailed("read");
        FInput.push_back({FPacer.Received(now, n), QByteArray(buffer, n)});
    }
}

void TSimLoop::Deliver(qint64 now)
{
    while (!FInput.empty() && FInput.front().Due <= now) {
        const TInput input = std::move(FInput.front());
        FInput.pop_front();
        FModel.SetRepliesPending(!FOutput.empty());
        for (TDeviceOutput& out : FModel.Feed(input.Bytes))
            FOutput.push_back({input.Due + qint64(out.DelayMs) * 1'000'000, std::move(out.Bytes), out.Unplug});
    }
}

void TSimLoop::Send(qint64 now)
{
    while (!FOutput.empty() && !FWriteBlocked) {
        TOutput& o = FOutput.front();
        if (o.Unplug) {
            FPty.Unplug();
            FOutput.clear();
            FInput.clear();
            return;
        }
        if (o.ChunkEnd == o.Sent) {
            if (now < o.NotBefore)
                return;
            // The next piece goes on the wire; it is handed over once it would be through. The
            // wire's clock runs on from the last piece, so a late wake-up is not added to it.
            const qsizetype n = FPacer.Paced() ? std::min(FPacer.Chunk(), o.Bytes.size() - o.Sent) : o.Bytes.size() - o.Sent;
            o.OnWire = FPacer.Sent(o.NotBefore, n);
            o.ChunkEnd = o.Sent + n;
        }
        if (now < o.OnWire)
            return;
        if (FPty.HostPresent()) {
            const ssize_t n = write(FPty.MasterFd(), o.Bytes.constData() + o.Sent, size_t(o.ChunkEnd - o.Sent));
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    LineFailed("write");
                FWriteBlocked = errno == EAGAIN;
                return;
            }
            o.Sent += n;
        } else {
            o.Sent = o.ChunkEnd; // nobody listens: the bytes are lost on the wire
        }
        if (o.Sent == o.Bytes.size())
            FOutput.pop_front();
    }
}

/*
 * Hands log messages to a local datagram socket from a background thread, so that Send never waits
 * for the log to read. Send stamps a message and queues it; Run takes messages out in order and
 * passes each to Deliver, which reconnects through Connect when the socket is gone. FLock guards
 * the queue, the finishing flag and the drop count, while the descriptor goes unlocked because one
 * thread at a time uses it.
 */
#include "SystemLogWriter.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

TSystemLogWriter::TSystemLogWriter(QByteArray tag, QByteArray socketPath)
    : FTag(std::move(tag)), FSocketPath(std::move(socketPath))
{
    // Runs before the thread starts, so the descriptor needs no lock here. A failure is only
    // noted: Deliver tries to connect again for each message.
    if (!Connect())
        FUnreachable = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(FSocketPath), QString::fromLocal8Bit(std::strerror(errno)));
    FThread = std::thread([this] { Run(); });
}

TSystemLogWriter::~TSystemLogWriter()
{
    // The thread must be joined before its socket is closed. If Finish was called earlier, the
    // thread is no longer joinable and the join is skipped.
    Finish();
    if (FFd >= 0)
        ::close(FFd);
}

void TSystemLogWriter::Send(int priority, const QByteArray& text)
{
    // As syslog(3) writes it to /dev/log: "<priority>Mmm dd hh:mm:ss tag[pid]: text", in the C
    // locale's month names.
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray stamp = QLocale::c().toString(now, QStringLiteral("MMM ")).toLatin1()
        + QByteArray::number(now.date().day()).rightJustified(2, ' ') + ' '
        + now.time().toString(QStringLiteral("HH:mm:ss")).toLatin1();
    // LOG_USER is 8, so LOG_INFO (6) gives <14>. The deadline counts from here, so time spent in
    // the queue uses it up.
    TMessage message{'<' + QByteArray::number(LOG_USER | priority) + '>' + stamp + ' ' + FTag + '['
                         + QByteArray::number(::getpid()) + "]: " + text,
                     std::chrono::steady_clock::now() + SendWithin};
    const std::lock_guard lock(FLock);
    if (FFinishing || FQueue.size() >= QueueLimit) {
        ++FDropped;
        return;
    }
    FQueue.push_back(std::move(message));
    FWake.notify_one();
}

int TSystemLogWriter::Finish()
{
    {
        // The lock is let go before the join, since Run needs it to see the flag and empty the
        // queue.
        const std::lock_guard lock(FLock);
        FFinishing = true;
        FWake.notify_one();
    }
    if (FThread.joinable())
        FThread.join();
    const std::lock_guard lock(FLock);
    return FDropped;
}

void TSystemLogWriter::Run()
{
    for (;;) {
        TMessage message;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return !FQueue.empty() || FFinishing; });
            // An empty queue here means finishing; messages still queued when Finish is called go
            // through Deliver first.
            if (FQueue.empty())
                return;
            message = std::move(FQueue.front());
            FQueue.pop_front();
        }
        if (!Deliver(message)) {
            const std::lock_guard lock(FLock);
            ++FDropped;
        }
    }
}

bool TSystemLogWriter::Connect()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path would leave no room for the closing zero that the cleared struct
    // supplies.
    if (std::size_t(FSocketPath.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
    } else {
        std::memcpy(address.sun_path, FSocketPath.constData(), std::size_t(FSocketPath.size()));
        if (::connect(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
    }
    // close may change errno, which the constructor reads for its message.
    const int error = errno;
    ::close(FFd);
    FFd = -1;
    errno = error;
    return false;
}

bool TSystemLogWriter::Deliver(const TMessage& message)
{
    // A log that went away and came back (a restarted journald) is connected to once more.
    bool reconnected = false;
    for (;;) {
        if (FFd < 0) {
            if (reconnected || !Connect())
                return false;
            reconnected = true;
        }
        const ssize_t sent = ::send(FFd, message.Bytes.constData(), std::size_t(message.Bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == message.Bytes.size())
            return true;
        if (sent >= 0 || errno == EMSGSIZE)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            // The log reads no more for now: wait for room until the message's second is over.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(message.Deadline - std::chrono::steady_clock::now());
            // Checked only when the log is full, so a message already past its deadline still gets
            // one send.
            if (left.count() <= 0)
                return false;
            // In slices, so that a wake-up the socket never gives costs a tenth of a second at most.
            pollfd room{FFd, POLLOUT, 0};
            ::poll(&room, 1, int(std::min<std::int64_t>(left.count(), 100)));
            continue;
        }
        // ECONNREFUSED, ENOTCONN, ENOENT: the listener is gone.
        if (reconnected)
            return false;
        reconnected = true;
        if (!Connect())
            return false;
    }
}

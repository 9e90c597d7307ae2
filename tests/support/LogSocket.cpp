/*
 * Receives datagrams on a Unix socket bound to a path in the file system. Receive waits for one
 * message up to a time limit, while Stall fills the same queue from a second, short-lived socket
 * until a send would block.
 */
#include "LogSocket.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

sockaddr_un AddressOf(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is held back so that the zeroed array still ends the path with a null; a longer
    // path is cut.
    std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(std::size_t(path.size()), sizeof address.sun_path - 1));
    return address;
}

} // namespace

TLogSocket::TLogSocket(const QString& path) : FPath(QFile::encodeName(path))
{
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(FPath);
    FBound = FFd >= 0 && ::bind(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

TLogSocket::~TLogSocket()
{
    if (FFd >= 0)
        ::close(FFd);
    // Only a path this object created by binding is removed.
    if (FBound)
        ::unlink(FPath.constData());
}

QByteArray TLogSocket::Receive(int timeoutMs) const
{
    pollfd wait{FFd, POLLIN, 0};
    if (::poll(&wait, 1, timeoutMs) != 1)
        return QByteArray();
    QByteArray message(65536, '\0');
    const ssize_t n = ::recv(FFd, message.data(), std::size_t(message.size()), 0);
    message.resize(n > 0 ? n : 0);
    return message;
}

bool TLogSocket::Stall() const
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(FPath);
    bool full = false;
    // What is sent here stays queued after the sender closes, so later Receive calls return these
    // one-byte messages. The count bounds the loop if the queue never reports full.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        for (int i = 0; i < 100000 && !full; ++i)
            full = ::send(fd, "x", 1, 0) < 0 && errno == EAGAIN;
    if (fd >= 0)
        ::close(fd);
    return full;
}

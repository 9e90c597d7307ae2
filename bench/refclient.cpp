// The reference client of the benchmarks: replays the request sequence that the virtual device
// logged (its --stats file) with nothing but blocking POSIX reads and writes on the line, so
// that timing the program against it shows what our own software adds to the line's cost.
//
//   refclient PORT STATS IMAGE START [poll]
//
// Write data comes from IMAGE (byte i at device address START + i; 0xFF outside it), so a
// replayed write programs what the program wrote. With poll the line is opened non-blocking and
// each read waits in poll(2) first, as a client must that may not block in a read (a deadline, a
// cancel): what that wait costs over a blocking read.
#include "DeviceProtocol.h"
#include "DeviceStats.h"
#include "FrameScanner.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace ZelkDevice;

namespace {

QByteArray Address(std::uint32_t a)
{
    return QByteArray(1, char(a & 0xFF)) + char((a >> 8) & 0xFF) + char((a >> 16) & 0xFF);
}

QByteArray Payload(const TRequestRecord& r, const QByteArray& image, std::uint32_t start)
{
    switch (r.Command) {
    case CmdAuthenticate: return QByteArray::fromHex("5831FF");
    case CmdSetClock: return QByteArray::fromHex("09050E070A0318");
    case CmdRead: return Address(r.Address) + char(r.Length);
    case CmdErase: return Address(r.Address);
    case CmdBlockCrc: return Address(r.Address) + char(r.Length & 0xFF) + char(r.Length >> 8);
    case CmdWrite: {
        QByteArray data(r.Length, char(0xFF));
        for (int i = 0; i < r.Length; ++i) {
            const qint64 at = qint64(r.Address) + i - start;
            if (at >= 0 && at < image.size())
                data[i] = image[at];
        }
        return Address(r.Address) + data;
    }
    default: return {};
    }
}

bool WriteAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR)
            return false;
        done += n > 0 ? n : 0;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool polled = argc == 6 && std::strcmp(argv[5], "poll") == 0;
    if (argc != 5 && !polled) {
        std::fprintf(stderr, "usage: refclient PORT STATS IMAGE START [poll]\n");
        return 2;
    }
    QFile statsFile(QString::fromLocal8Bit(argv[2]));
    QFile imageFile(QString::fromLocal8Bit(argv[3]));
    if (!statsFile.open(QIODevice::ReadOnly) || !imageFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "refclient: cannot read the stats or the image file\n");
        return 2;
    }
    const auto stats = ParseDeviceStats(statsFile.readAll());
    const QByteArray image = imageFile.readAll();
    const auto start = std::uint32_t(std::strtoul(argv[4], nullptr, 16));
    if (!stats) {
        std::fprintf(stderr, "refclient: %s is no stats file\n", argv[2]);
        return 2;
    }

    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | (polled ? O_NONBLOCK : 0));
    termios tio {};
    if (fd < 0 || tcgetattr(fd, &tio) != 0) {
        std::fprintf(stderr, "refclient: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);

    TFrameScanner replies(ReplyStart, MaxReplyBody);
    char buffer[4096];
    for (const TRequestRecord& r : stats->Log.Requests()) {
        if (!WriteAll(fd, BuildFrame(RequestStart, r.Command, Payload(r, image, start)))) {
            std::perror("refclient: write");
            return 1;
        }
        while (!replies.Next()) {
            pollfd readable{fd, POLLIN, 0};
            if (polled && poll(&readable, 1, 1000) != 1) {
                std::fprintf(stderr, "refclient: no reply within a second\n");
                return 1;
            }
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0 && errno != EINTR) {
                std::perror("refclient: read");
                return 1;
            }
            if (n > 0)
                replies.Append(QByteArrayView(buffer, n));
        }
    }
    ::close(fd);
    return 0;
}

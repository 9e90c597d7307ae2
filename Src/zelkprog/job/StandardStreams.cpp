#include "StandardStreams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool OutputClosed = false;

} // namespace

void HoldClosedStandardStreams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one: the streams below it are open by now.
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
        if (fd == STDOUT_FILENO)
            OutputClosed = true;
    }
}

bool StandardOutputClosed()
{
    return OutputClosed;
}

QString StandardOutputClosedReason()
{
    return QString::fromLocal8Bit(std::strerror(EBADF));
}

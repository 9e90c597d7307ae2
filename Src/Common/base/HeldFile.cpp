/*
 * Moves a lock's descriptor between objects so that one of them closes it, and tests a file for a
 * foreign lock by briefly trying for a shared one.
 */
#include "HeldFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

THeldFile::THeldFile(THeldFile&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

THeldFile& THeldFile::operator=(THeldFile&& other) noexcept
{
    if (this != &other) {
        Release();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

void THeldFile::Release()
{
    // Closing the last descriptor of the open file lets the lock go.
    if (FFd >= 0)
        ::close(std::exchange(FFd, -1));
}

bool FileIsHeld(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Only EWOULDBLOCK means a conflicting lock; another failure of flock counts as not held.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

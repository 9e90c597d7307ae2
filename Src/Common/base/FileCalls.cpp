/*
 * Keeps two tables of file system calls: a constant one that goes to the system, and a changeable
 * copy which callers ask for at each call.
 */
#include "FileCalls.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const TFileCalls& SystemFileCalls()
{
    static const TFileCalls calls{
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::fdatasync(fd); },
        [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
        [](int fd, off_t length) { return ::ftruncate(fd, length); },
        [](int fd) { return ::close(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
        [](const char* path) { return ::unlink(path); },
    };
    return calls;
}

TFileCalls& FileCalls()
{
    // Copied on first use, so an entry replaced here leaves SystemFileCalls() intact.
    static TFileCalls calls = SystemFileCalls();
    return calls;
}

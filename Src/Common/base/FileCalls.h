#pragma once
// The system calls by which the program makes, writes, syncs, renames and removes the files it
// keeps (saves, recovery records, the journal), through one table that a test can replace: so
// every one of them can be failed in turn, and a test sees what reaches the disk and when. The
// program itself never changes it.
#include <functional>
#include <sys/types.h>

struct TFileCalls {
    std::function<int(const char* path, int flags, mode_t mode)> Open;
    std::function<ssize_t(int fd, const void* data, size_t size)> Write;
    std::function<int(int fd)> Sync;      // fsync: the data and what describes the file
    std::function<int(int fd)> DataSync;  // fdatasync: the data and what reading it back needs
    std::function<int(int fd, mode_t mode)> Chmod;
    std::function<int(int fd, off_t length)> Truncate;
    std::function<int(int fd)> Close;
    std::function<int(const char* from, const char* to)> Rename;
    std::function<int(const char* path)> Unlink;
};

// The calls in use: the system's own unless a test put others in.
TFileCalls& FileCalls();
// The system's own, for a test's replacement to hand on to.
const TFileCalls& SystemFileCalls();

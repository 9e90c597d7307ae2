#pragma once
// Writing the whole of some bytes to a file descriptor.
#include <QByteArray>

// Every byte of data to fd, however many writes that takes; false with errno set when one fails.
// A write may take only part of the data (a full disk, a size limit) without an error; the write
// for the rest then gives the reason, and one that takes nothing counts as a full disk.
bool WriteAll(int fd, const QByteArray& data);

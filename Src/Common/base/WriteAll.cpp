/*
 * Writes in a loop, moving on by what each write took; empty data succeeds without a write.
 */
#include "WriteAll.h"

#include "FileCalls.h"

#include <cerrno>
#include <unistd.h>

bool WriteAll(int fd, const QByteArray& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = FileCalls().Write(fd, data.constData() + done, size_t(data.size() - done));
        // A signal came before any byte was taken, so the same rest is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

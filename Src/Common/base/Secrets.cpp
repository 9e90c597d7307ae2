/*
 * Overwrites secrets with sodium_memzero, which the compiler does not optimise away as it may a
 * plain memset, and clears the process's dumpable flag on Linux.
 */
#include "Secrets.h"

#include <sodium.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

void WipeSecret(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
}

void WipeSecret(QString& text)
{
    if (!text.isEmpty())
        sodium_memzero(text.data(), text.size() * sizeof(QChar));
    text.clear();
}

void ForbidCoreDumps()
{
#ifdef Q_OS_LINUX
    // Fails only for an argument other than 0 or 1.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

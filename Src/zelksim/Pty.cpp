/*
 * Opens both ends of a pseudo-terminal, keeps the slave end in raw mode and follows hosts through
 * inotify events on the device path. The constructor readies the descriptors and settings before
 * the watch begins. After that ReadHostEvents turns opens and closes into FHosts, and the close
 * that brings it to zero runs SetIdle again. Unplug undoes everything, and the destructor relies
 * on it. Failing system calls mostly end in Fail, which throws with the text of errno.
 */
#include "Pty.h"

#include "Errors.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
[[noreturn]] void Fail(const QString& what)
{
    throw EZelkError(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno))));
}
} // namespace

TPty::TPty()
{
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0)
        Fail(QStringLiteral("no pseudo-terminal"));
    if (grantpt(FMaster) != 0 || unlockpt(FMaster) != 0)
        Fail(QStringLiteral("pseudo-terminal not usable"));
    const char* name = ptsname(FMaster);
    if (!name)
        Fail(QStringLiteral("pseudo-terminal without a name"));
    FDevicePath = QString::fromLocal8Bit(name);
    // With no slave open, Linux makes reads of the master fail with EIO, which the loop would take
    // for a broken line.
    FSlave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FSlave < 0)
        Fail(QStringLiteral("cannot open %1").arg(FDevicePath));
    // The loop reads the master until EAGAIN, so a blocking descriptor would hang it.
    const int flags = fcntl(FMaster, F_GETFL);
    if (flags < 0 || fcntl(FMaster, F_SETFL, flags | O_NONBLOCK) < 0)
        Fail(QStringLiteral("pseudo-terminal will not go non-blocking"));
    SetIdle();
    // Our own open came before the watch, so the events count the hosts only. Without a
    // watch the line still works; unread bytes then wait for the next host.
    FWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FWatch >= 0 && inotify_add_watch(FWatch, name, IN_OPEN | IN_CLOSE) < 0) {
        close(FWatch);
        FWatch = -1;
    }
}

TPty::~TPty()
{
    Unplug();
}

void TPty::SetIdle()
{
    termios tio{};
    if (tcgetattr(FSlave, &tio) != 0)
        Fail(QStringLiteral("cannot read the line settings of %1").arg(FDevicePath));
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(FSlave, TCSANOW, &tio) != 0)
        Fail(QStringLiteral("cannot put %1 in raw mode").arg(FDevicePath));
    // On the slave side the input queue holds what the device sent and no host has read.
    tcflush(FSlave, TCIFLUSH);
#ifdef TIOCNXCL
    // A lock left by TIOCEXCL would make the next host's open fail with EBUSY.
    ioctl(FSlave, TIOCNXCL);
#endif
}

void TPty::MakeLink(const QString& path)
{
    const QByteArray target = FDevicePath.toLocal8Bit();
    const QByteArray link = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the link itself, so a dangling link is found and replaced too.
    if (lstat(link.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw EZelkError(QStringLiteral("--link %1: a file that is not a link is in the way").arg(path));
        if (unlink(link.constData()) != 0)
            Fail(QStringLiteral("--link %1").arg(path));
    }
    if (symlink(target.constData(), link.constData()) != 0)
        Fail(QStringLiteral("--link %1").arg(path));
    FLinkPath = path;
}

bool TPty::ReadHostEvents()
{
    if (FWatch < 0)
        return false;
    bool letGo = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(FWatch, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++FHosts;
            // Two opens and two closes take FHosts through 1, 2, 1, 0, so only the second close
            // settles the line. The test for FHosts > 0 keeps a stray close from making it
            // negative.
            if ((event->mask & IN_CLOSE) && FHosts > 0 && --FHosts == 0) {
                // Settled at once: a host that opens next, even in this batch, finds it idle.
                SetIdle();
                letGo = true;
            }
            // Events vary in size: len counts the name bytes behind the fixed part.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return letGo;
}

void TPty::RemoveLink()
{
    if (FLinkPath.isEmpty())
        return;
    // Only our own link goes: someone may have put another in its place meanwhile.
    if (QFile::symLinkTarget(FLinkPath) == FDevicePath)
        QFile::remove(FLinkPath);
    FLinkPath.clear();
}

void TPty::Unplug()
{
    RemoveLink();
    // Setting each descriptor to -1 lets the destructor call this again after an earlier Unplug
    // without closing a reused number.
    for (int* fd : {&FWatch, &FSlave, &FMaster})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    FHosts = 0;
}

#include "CancelSignals.h"

#include "Errors.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Only what is safe in a signal handler crosses from it: a flag and a byte down a pipe.
volatile std::sig_atomic_t Signalled = 0;
std::atomic<int> WakeFd{-1};

void OnSignal(int)
{
    const int savedErrno = errno;
    Signalled = 1;
    const int fd = WakeFd.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, "!", 1);
    }
    errno = savedErrno;
}

void Install(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The first signal cancels; the handler then steps aside so that a second one ends the program.
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

TCancelSignals::TCancelSignals()
{
    if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw EZelkError(QStringLiteral("Cannot watch for SIGINT and SIGTERM: no pipe"));
    Signalled = 0;
    WakeFd = FPipe[1];
    FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
    Install(OnSignal);
}

TCancelSignals::~TCancelSignals()
{
    Install(SIG_DFL);
    WakeFd = -1;
    FNotifier.reset();
    ::close(FPipe[0]);
    ::close(FPipe[1]);
}

bool TCancelSignals::Requested() const
{
    return Signalled != 0;
}

void TCancelSignals::Arm(std::function<void()> onCancel)
{
    FOnCancel = std::move(onCancel);
    if (Requested())
        Fire();
}

void TCancelSignals::Drain()
{
    char bytes[16];
    while (::read(FPipe[0], bytes, sizeof bytes) > 0) {
    }
    Fire();
}

void TCancelSignals::Fire()
{
    if (FFired || !FOnCancel)
        return;
    FFired = true;
    FOnCancel();
}

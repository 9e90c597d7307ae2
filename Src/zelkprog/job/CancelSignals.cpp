#include "CancelSignals.h"

#include "Errors.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Signals this close to the first are the same request; a later one is the user's insistence.
constexpr std::int64_t SameRequestNs = 2'000'000'000;

// Only what is safe in a signal handler crosses from it: flags, a time and a byte down a pipe.
volatile std::sig_atomic_t Signalled = 0;
std::atomic<std::int64_t> FirstSignalNs{0};
std::atomic<int> WakeFd{-1};
static_assert(std::atomic<std::int64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int Watched[] = {SIGINT, SIGTERM, SIGHUP};
// What each signal did before: a signal ignored when the program started (nohup, a job started
// in the background by a script) stays ignored, and each action is given back at the end.
struct sigaction Before[std::size(Watched)];

std::int64_t MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SetAction(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
    sigaction(signal, &action, nullptr);
}

void OnSignal(int signal)
{
    const int savedErrno = errno;
    const std::int64_t now = MonotonicNs();
    if (!Signalled) {
        FirstSignalNs = now;
        Signalled = 1;
        const int fd = WakeFd.load();
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "!", 1);
        }
    } else if (now - FirstSignalNs.load() >= SameRequestNs) {
        // The default action ends the program as soon as this handler returns.
        SetAction(signal, SIG_DFL);
        raise(signal);
    }
    errno = savedErrno;
}

} // namespace

TCancelSignals::TCancelSignals()
{
    if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw EZelkError(QStringLiteral("Cannot watch for SIGINT, SIGTERM and SIGHUP: no pipe"));
    Signalled = 0;
    WakeFd = FPipe[1];
    FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
    for (std::size_t i = 0; i < std::size(Watched); ++i) {
        sigaction(Watched[i], nullptr, &Before[i]);
        if (Before[i].sa_handler != SIG_IGN)
            SetAction(Watched[i], OnSignal);
    }
}

TCancelSignals::~TCancelSignals()
{
    for (std::size_t i = 0; i < std::size(Watched); ++i)
        sigaction(Watched[i], &Before[i], nullptr);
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

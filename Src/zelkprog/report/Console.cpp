#include "Console.h"

#include "JobOptions.h"
#include "StandardStreams.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first reason text to standard output was lost, empty while none was.
QString& OutputFailure()
{
    static QString failure;
    return failure;
}

void NoteOutputFailure(const QString& reason)
{
    if (OutputFailure().isEmpty())
        OutputFailure() = reason;
}

} // namespace

void WriteText(std::FILE* stream, const QString& text)
{
    // A closed standard output may have /dev/null in its place, where a write would succeed and
    // hide the loss.
    if (stream == stdout && StandardOutputClosed()) {
        NoteOutputFailure(StandardOutputClosedReason());
        return;
    }
    // Cleared so that an older error is not reported as the reason; a failure that sets no errno
    // is told as EIO.
    errno = 0;
    const bool written = std::fputs(text.toUtf8().constData(), stream) >= 0;
    // Buffered text can be accepted by fputs and still fail to reach a full disk, which shows only
    // at the flush.
    const bool flushed = std::fflush(stream) == 0;
    if (stream == stdout && (!written || !flushed))
        NoteOutputFailure(QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EIO)));
}

void WriteLine(std::FILE* stream, const QString& text)
{
    WriteText(stream, QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n")) + u'\n');
}

int OutputStatus(int status)
{
    if (OutputFailure().isEmpty() || status != ExitSuccess)
        return status;
    WriteLine(stderr, QStringLiteral("zelkprog: cannot write to standard output: %1").arg(OutputFailure()));
    return ExitFailed;
}

TTerminalSize TerminalSizeOf(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0)
        return {size.ws_col, size.ws_row};
    return {};
}

bool TakesCursorMovements(std::FILE* stream)
{
    if (isatty(fileno(stream)) == 0)
        return false;
    const QByteArray term = qgetenv("TERM");
    return !term.isEmpty() && term != "dumb";
}

bool SameTerminal(std::FILE* one, std::FILE* other)
{
    struct stat a {}, b {};
    const int fa = fileno(one), fb = fileno(other);
    return isatty(fa) && isatty(fb) && fstat(fa, &a) == 0 && fstat(fb, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino
           && a.st_rdev == b.st_rdev;
}

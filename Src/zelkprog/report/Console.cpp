#include "Console.h"

#include "JobOptions.h"
#include "StandardStreams.h"

#include <cerrno>
#include <cstring>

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
    if (stream == stdout && StandardOutputClosed()) {
        NoteOutputFailure(StandardOutputClosedReason());
        return;
    }
    errno = 0;
    const bool written = std::fputs(text.toUtf8().constData(), stream) >= 0;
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

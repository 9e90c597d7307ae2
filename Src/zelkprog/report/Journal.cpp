#include "Journal.h"

#include "CommandTable.h"
#include "Console.h"
#include "Errors.h"
#include "FileAccess.h"
#include "FileCalls.h"
#include "JobFile.h"
#include "PlanReport.h"
#include "StandardStreams.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Text the system does not know is null, not an empty string: a script tells "unknown" apart.
QJsonValue Known(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// Takes the error number as an argument because calls made before the message is built may change
// errno.
EZelkError JournalError(const QString& fileName, int error)
{
    return EZelkError(QStringLiteral("Cannot write journal \"%1\". %2").arg(fileName, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

QByteArray JournalLine(const TJobReport& r)
{
    const TLinkStats& s = r.Link;
    QJsonObject line{
        {QStringLiteral("time"), r.Started.toOffsetFromUtc(r.Started.offsetFromUtc()).toString(Qt::ISODateWithMs)},
        {QStringLiteral("command"), CommandName(r.Options.Command)},
        {QStringLiteral("port"), r.Options.Port},
        {QStringLiteral("device"), QJsonObject{
            {QStringLiteral("byId"), Known(r.Device.StableName)},
            {QStringLiteral("serialNumber"), Known(r.Device.SerialNumber)},
            {QStringLiteral("vidPid"), Known(r.Device.VendorProduct)},
            {QStringLiteral("description"), Known(r.Device.Description)},
            {QStringLiteral("manufacturer"), Known(r.Device.Manufacturer)},
        }},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("version"), QStringLiteral(ZELK_VERSION)},
        {QStringLiteral("baud"), BaudRateValue(r.Options.Baud, 0)},
        {QStringLiteral("address"), HexDigits(r.Options.Address, 6)},
        {QStringLiteral("size"), r.Size},
        {QStringLiteral("bytes"), r.BytesDone},
        {QStringLiteral("file"), r.Options.File},
        {QStringLiteral("sha256"), r.Sha256.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(r.Sha256))},
        {QStringLiteral("result"), r.ResultCode},
        {QStringLiteral("resultText"), r.ResultText},
        {QStringLiteral("message"), r.Message},
        {QStringLiteral("reason"), Known(r.Reason)},
        {QStringLiteral("exit"), r.ExitStatus},
        {QStringLiteral("seconds"), r.Seconds},
        {QStringLiteral("link"), QJsonObject{
            {QStringLiteral("requests"), qint64(s.Requests)},
            {QStringLiteral("retries"), qint64(s.Retries)},
            {QStringLiteral("errorReplies"), qint64(s.ErrorReplies)},
            {QStringLiteral("timeouts"), qint64(s.Timeouts)},
            {QStringLiteral("noiseBytes"), qint64(s.NoiseBytes)},
            {QStringLiteral("bytesSent"), qint64(s.BytesSent)},
            {QStringLiteral("bytesReceived"), qint64(s.BytesReceived)},
            {QStringLiteral("strayReplies"), qint64(s.StrayReplies)},
            {QStringLiteral("resyncs"), qint64(s.Resyncs)},
            {QStringLiteral("blocksReread"), qint64(s.BlocksReread)},
            {QStringLiteral("sectorsReprogrammed"), qint64(s.SectorsReprogrammed)},
        }},
    };
    if (r.Pieces)
        line.insert(QStringLiteral("pieces"), QJsonObject{
            {QStringLiteral("skipped"), r.Pieces->Skipped},
            {QStringLiteral("inPlace"), r.Pieces->InPlace},
            {QStringLiteral("rewritten"), r.Pieces->Rewritten},
        });
    if (r.Outcome) {
        const TWriteOutcome& o = *r.Outcome;
        // The range is verified from its start up to, not including, verifiedUpTo; the changed
        // range gives its first and last address.
        line.insert(QStringLiteral("verifiedUpTo"), HexDigits(o.VerifiedUpTo, 6));
        line.insert(QStringLiteral("changed"), o.HasChanged() ? QJsonValue(QJsonObject{
                                                                    {QStringLiteral("from"), HexDigits(o.ChangedFrom, 6)},
                                                                    {QStringLiteral("to"), HexDigits(o.ChangedTo - 1, 6)},
                                                                })
                                                              : QJsonValue());
        line.insert(QStringLiteral("restarted"), o.Restarted);
        line.insert(QStringLiteral("recoveryRecord"), o.RecoveryRecord.isEmpty() ? QJsonValue() : QJsonValue(o.RecoveryRecord));
    }
    if (r.Resume)
        line.insert(QStringLiteral("resume"), QJsonObject{
            {QStringLiteral("verifiedUpTo"), HexDigits(r.Resume->VerifiedUpTo, 6)},
            {QStringLiteral("from"), HexDigits(r.Resume->From, 6)},
            {QStringLiteral("mismatchAt"), r.Resume->MismatchAt ? QJsonValue(HexDigits(*r.Resume->MismatchAt, 6)) : QJsonValue()},
        });
    if (r.DryRun)
        line.insert(QStringLiteral("dryRun"), QJsonObject{
            {QStringLiteral("requests"), r.DryRun->Cost.Requests},
            {QStringLiteral("lineBytes"), r.DryRun->Cost.Bytes},
            {QStringLiteral("estimatedSeconds"), EstimatedSeconds(*r.DryRun, BaudRateValue(r.Options.Baud, 0))},
        });
    if (r.Number)
        line.insert(QStringLiteral("unit"), QJsonObject{
            {QStringLiteral("series"), r.Options.Series},
            {QStringLiteral("number"), *r.Number},
        });
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

THistoryEntry HistoryEntry(const TJobReport& r, const QByteArray& line)
{
    THistoryEntry e;
    e.Started = r.Started;
    e.Command = CommandName(r.Options.Command);
    e.Port = r.Options.Port;
    e.ById = r.Device.StableName;
    e.SerialNumber = r.Device.SerialNumber;
    e.File = r.Options.File;
    e.Sha256 = QString::fromLatin1(r.Sha256);
    e.Result = r.ResultCode;
    e.ResultText = r.ResultText;
    e.ExitStatus = r.ExitStatus;
    e.Seconds = r.Seconds;
    if (r.Number) {
        e.Series = r.Options.Series;
        e.Number = r.Number;
    }
    e.Line = line.endsWith('\n') ? line.chopped(1) : line;
    return e;
}

TJournal::~TJournal()
{
    if (FLookFd >= 0)
        ::close(FLookFd);
    if (FFd >= 0)
        FileCalls().Close(FFd);
}

// The writer is kept even when it gives a reason for being unreachable, so IsOpen is true from
// here on.
QString TJournal::OpenSyslog()
{
    FSyslog = std::make_unique<TSystemLogWriter>("zelkprog");
    return FSyslog->Unreachable();
}

void TJournal::Record(const TJobReport& report)
{
    const QByteArray line = JournalLine(report);
    if (FSyslog)
        FSyslog->Send(report.ExitStatus == ExitSuccess ? LOG_INFO : LOG_ERR, line.chopped(1));
    if (FFd >= 0)
        Append(line);
    // A row is written again on a new connection when the server dropped ours: at worst twice.
    if (FUnits)
        FUnits->Run([&](TUnitsDatabase& db) { db.AddHistory(HistoryEntry(report, line)); }, true);
}

int TJournal::FinishSyslog()
{
    return FSyslog ? FSyslog->Finish() : 0;
}

void TJournal::Open(const QString& fileName)
{
    FFileName = fileName;
    // "-": the lines go to standard output, for a pipe to take them (a collector, jq).
    if (IsStandardStream(fileName)) {
        if (StandardOutputClosed())
            throw JournalError(QStringLiteral("-"), EBADF);
        FFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (FFd < 0)
            throw JournalError(fileName, errno);
        // Standard output sent to a file keeps the lines as the file itself would.
        struct stat info {};
        FSynced = fstat(FFd, &info) == 0 && S_ISREG(info.st_mode);
        if (FSynced)
            OpenForLooking();
        return;
    }
    // Whatever stands at the name is opened as it is, never what a link leads to, and without
    // waiting: a named pipe with no reader would block here, before the port ever opens. What was
    // opened is then judged by its descriptor, so nothing can be swapped in between.
    const QByteArray name = QFile::encodeName(fileName);
    constexpr int Flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // A journal made now is only on the disk with its folder's entry.
    FFd = FileCalls().Open(name.constData(), Flags | O_EXCL, 0644);
    const bool created = FFd >= 0;
    if (FFd < 0 && errno == EEXIST)
        FFd = FileCalls().Open(name.constData(), Flags, 0644);
    if (FFd < 0) {
        const int error = errno;
        struct stat named {};
        const bool link = (error == ELOOP || error == EEXIST) && ::lstat(name.constData(), &named) == 0 && S_ISLNK(named.st_mode);
        // Without a reader, a pipe refuses to be opened for writing without waiting.
        const bool pipe = error == ENXIO;
        if (link || pipe)
            throw EZelkError(QStringLiteral("Cannot write journal \"%1\". It is %2, not a regular file")
                                 .arg(fileName, link ? QStringLiteral("a symbolic link") : QStringLiteral("a named pipe")));
        throw JournalError(fileName, error);
    }
    struct stat info {};
    if (fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        FileCalls().Close(FFd);
        FFd = -1;
        throw EZelkError(QStringLiteral("Cannot write journal \"%1\". Not a regular file").arg(fileName));
    }
    FSynced = true;
    OpenForLooking();
    if (created && !SyncFolderOf(fileName)) {
        const int error = errno;
        FileCalls().Close(FFd);
        FFd = -1;
        throw JournalError(fileName, error);
    }
}

void TJournal::OpenForLooking()
{
    // The file that was opened, not what stands at its name now; one the user may only write to
    // is appended to without the look.
    FLookFd = ::open(QStringLiteral("/proc/self/fd/%1").arg(FFd).toLatin1().constData(), O_RDONLY | O_CLOEXEC);
}

void TJournal::Append(const QByteArray& line)
{
    // A line that a killed run left without its end is ended first, or this one would run onto it
    // and be lost to every reader. Another station's line that comes in between costs an empty line.
    QByteArray text = line;
    struct stat info {};
    char last = '\n';
    if (FLookFd >= 0 && fstat(FFd, &info) == 0 && info.st_size > 0 && ::pread(FLookFd, &last, 1, info.st_size - 1) == 1
        && last != '\n')
        text.prepend('\n');
    ssize_t written;
    do
        written = FileCalls().Write(FFd, text.constData(), size_t(text.size()));
    while (written < 0 && errno == EINTR);
    if (written == text.size()) {
        // The word of success holds only once the line is on the disk.
        if (FSynced && FileCalls().DataSync(FFd) != 0)
            throw EZelkError(QStringLiteral("Cannot write journal \"%1\". Its line of this run was written but cannot be synced "
                                            "to the disk: %2. It may not survive a power cut")
                                 .arg(FFileName, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const int error = written < 0 ? errno : ENOSPC;
    // A torn line is taken back, unless another station has appended behind it meanwhile.
    const off_t end = lseek(FFd, 0, SEEK_CUR);
    if (written > 0 && end >= written && fstat(FFd, &info) == 0 && info.st_size == end)
        [[maybe_unused]] const int undone = FileCalls().Truncate(FFd, end - written);
    throw JournalError(FFileName, error);
}

// A failure to record ends here as a message and a status, so the exception does not reach the
// caller.
int RecordInJournal(TJournal& journal, TJobReport& report, bool namePort)
{
    if (!journal.IsOpen())
        return report.ExitStatus;
    try {
        journal.Record(report);
    } catch (const std::exception& e) {
        report.Unrecorded = true;
        const QString port = report.Options.Port;
        WriteLine(stderr, ErrorBoxText(namePort ? QStringLiteral("%1: %2; the run on %1 is not recorded").arg(port, MessageOf(e))
                                                : MessageOf(e)));
        // A run that failed keeps its own status, which says more than the lost record.
        return report.ExitStatus == ExitSuccess ? ExitFailed : report.ExitStatus;
    }
    return report.ExitStatus;
}

// Call it after the last Record, as lines queued later would not be waited for. Without a system
// log nothing is dropped and the status passes through.
int FinishJournal(TJournal& journal, int status)
{
    const int dropped = journal.FinishSyslog();
    if (dropped == 0)
        return status;
    WriteLine(stderr, QStringLiteral("zelkprog: the system log did not take %1 journal line(s) within a second%2")
                          .arg(dropped)
                          .arg(journal.HasFile() ? QStringLiteral("; the journal file has them")
                                                 : QStringLiteral(": those runs are not recorded")));
    return !journal.HasFile() && status == ExitSuccess ? ExitFailed : status;
}

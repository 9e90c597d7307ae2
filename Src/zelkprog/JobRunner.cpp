#include "JobRunner.h"

#include "CancelSignals.h"
#include "Console.h"
#include "Errors.h"
#include "FileAccess.h"
#include "ImageFile.h"
#include "JobReport.h"
#include "Journal.h"
#include "PasswordSource.h"
#include "ProgressDisplay.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

namespace {

// What a job needs that can be had without the device.
struct TPreparedJob {
    QByteArray Image;   // a write's or verify's: the file's first Size bytes
    int Size = 0;
    QString Password;
    QString LogFileName;  // as the link wants it: relative to the current directory
};

// The link writes its log relative to the directory that is current at each line.
QString CheckedLogFileName(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QFileInfo folder(info.absolutePath());
    const bool usable = info.exists() ? info.isFile() && info.isWritable() : folder.isDir() && folder.isWritable();
    if (!usable)
        throw EZelkError(QStringLiteral("Cannot write traffic log \"%1\"").arg(fileName));
    return QDir::current().relativeFilePath(info.absoluteFilePath());
}

std::optional<QString> EnvironmentPassword()
{
    if (!qEnvironmentVariableIsSet("ZELK_PASSWORD"))
        return std::nullopt;
    return qEnvironmentVariable("ZELK_PASSWORD");
}

TPreparedJob Prepare(const TJobOptions& o)
{
    TPreparedJob job;
    if (o.Command == TCliCommand::Read) {
        job.Size = *o.Size;
        TZelkProgrammer::CheckRange(o.Address, job.Size);
        // The file is only replaced at the end; a folder it cannot be made in is found now.
        CheckFileReplaceable(o.File);
    } else {
        job.Size = o.Size.value_or(0);
        job.Image = LoadImageFile(o.File, o.Size.has_value(), job.Size,
                                  [&o](qint64 bytes) { return SizeLike(bytes, o.SizeText); });
        TZelkProgrammer::CheckRange(o.Address, job.Size);
    }
    job.Password = JobPassword(o.PasswordFile, EnvironmentPassword());
    job.LogFileName = CheckedLogFileName(o.LogFile);
    return job;
}

// The port stays open exactly as long as the operation runs, however it ends.
class TOpenPort {
public:
    explicit TOpenPort(TComPort& port) : FPort(port) { FPort.SetConnected(true); }
    ~TOpenPort() { FPort.SetConnected(false); }
    TOpenPort(const TOpenPort&) = delete;
    TOpenPort& operator=(const TOpenPort&) = delete;

private:
    TComPort& FPort;
};

// One conversation with the device, as the window holds it: the link, LastResult and Image.
class TDeviceJob {
public:
    TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, TProgressDisplay& view)
        : FOptions(options), FPrepared(prepared), FView(view), Image(prepared.Image)
    {
        Link.LogFileName = prepared.LogFileName;
        Link.DebugLevel = options.Debug ? 1 : 0;
        Link.ComPort->Port = options.Port;
        Link.ComPort->BaudRate = options.Baud;
    }

    // What the window's Cancel does: the code and a closed port; the operation fails at its next request.
    void Cancel()
    {
        LastResult = -3;
        Link.ComPort->SetConnected(false);
    }

    void Run()
    {
        const int start = FOptions.Address;
        const int size = FPrepared.Size;
        Link.Stats = {};
        FView.Begin(start, size);
        TOpenPort open(*Link.ComPort);
        Programmer.Authenticate(PasswordBytes(FPrepared.Password));
        switch (FOptions.Command) {
        case TCliCommand::Write:
            Programmer.WriteImage(start, size);
            break;
        case TCliCommand::Read:
            Programmer.ReadImage(start, size);
            break;
        case TCliCommand::Verify:
            // Block by block, as VerifyBlocks would send them, so that progress can be shown.
            for (int done = 0; done < size;) {
                const int block = std::min(TZelkProgrammer::SectorSize, size - done);
                Programmer.VerifyBlocks(start + done, block, reinterpret_cast<const std::uint8_t*>(Image.constData()) + done);
                done += block;
                FView.ShowProgress(start + done);
            }
            break;
        case TCliCommand::Ports:
            break;
        }
    }

    TZelk Link{nullptr};
    int LastResult = -1;

private:
    const TJobOptions& FOptions;
    TPreparedJob& FPrepared;
    TProgressDisplay& FView;

public:
    QByteArray Image;
    TZelkProgrammer Programmer{Link, LastResult, Image, FView};
};

QByteArray Sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace

int ListPorts()
{
    QStringList ports;
    EnumComPorts(ports);
    for (const QString& port : ports)
        WriteLine(stdout, port);
    return ExitSuccess;
}

int RunJob(const TJobOptions& o)
{
    // From here on a signal cancels the job instead of killing the program.
    TCancelSignals cancel;
    TJobReport report;
    report.Options = o;
    report.Started = QDateTime::currentDateTime();

    TPreparedJob prepared;
    TJournal journal;
    try {
        prepared = Prepare(o);
        if (!o.JournalFile.isEmpty())
            journal.Open(o.JournalFile);
    } catch (const std::exception& e) {
        ShowException(e);
        return ExitUsage;
    }
    if (cancel.Requested()) {
        WriteLine(stderr, ErrorText(-3));
        return ExitCancelled;
    }

    TProgressDisplay view(stderr, !o.Quiet && isatty(STDERR_FILENO));
    TDeviceJob job(o, prepared, view);
    cancel.Arm([&job] { job.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    bool failed = false;
    try {
        job.Run();
    } catch (const std::exception& e) {
        failed = true;
        report.Message = ErrorBoxText(MessageOf(e));
    }
    cancel.Arm({});
    report.Seconds = clock.elapsed() / 1000.0;
    view.Finish();

    const bool cancelled = cancel.Requested();
    report.Size = prepared.Size;
    report.BytesDone = view.Done();
    report.ResultCode = cancelled ? -3 : job.LastResult;
    report.ResultText = ErrorText(report.ResultCode);
    report.Link = job.Link.Stats;
    if (o.Command == TCliCommand::Write)
        report.Pieces = job.Programmer.WriteStats;
    if (o.Command != TCliCommand::Read)
        report.Sha256 = Sha256(prepared.Image);

    if (cancelled) {
        report.ExitStatus = ExitCancelled;
        report.Message = report.ResultText;
    } else if (failed) {
        report.ExitStatus = ExitFailed;
    } else {
        report.ExitStatus = ExitSuccess;
        if (o.Command == TCliCommand::Read) {
            try {
                SaveImageFile(o.File, job.Image);
                report.Sha256 = Sha256(job.Image);
            } catch (const std::exception& e) {
                report.ExitStatus = ExitFailed;
                report.Message = ErrorBoxText(MessageOf(e));
            }
        }
    }

    if (!o.Quiet)
        WriteText(stderr, FormatSummary(report));
    if (report.ExitStatus == ExitSuccess)
        WriteLine(stdout, report.ResultText);
    else
        WriteLine(stderr, report.Message);

    if (journal.IsOpen()) {
        try {
            journal.Append(JournalLine(report));
        } catch (const std::exception& e) {
            ShowException(e);
            return report.ExitStatus == ExitSuccess ? ExitFailed : report.ExitStatus;
        }
    }
    return report.ExitStatus;
}

#include "DeviceJob.h"

#include "Errors.h"
#include "FileAccess.h"
#include "ImageFile.h"
#include "PasswordSource.h"
#include "Protect.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace {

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

} // namespace

QByteArray Sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

TPreparedJob PrepareJob(const TJobOptions& o)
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
    if (o.Resume)
        job.Resume = FindResumePoint(o.JournalFile, Sha256Hex(job.Image), o.Address, job.Size);
    job.Password = JobPassword(o.PasswordFile, EnvironmentPassword());
    job.LogFileName = CheckedLogFileName(o.LogFile);
    return job;
}

TDeviceJob::TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, TProgressDisplay& view)
    : FOptions(options), FPrepared(prepared), FView(view), Image(prepared.Image)
{
    Link.LogFileName = prepared.LogFileName;
    Link.DebugLevel = options.Debug ? 1 : 0;
    Link.ComPort->Port = options.Port;
    Link.ComPort->BaudRate = options.Baud;
}

void TDeviceJob::Cancel()
{
    LastResult = -3;
    Link.ComPort->SetConnected(false);
}

void TDeviceJob::Run()
{
    const int start = FOptions.Address;
    const int size = FPrepared.Size;
    Link.Stats = {};
    FView.Begin(start, size);
    QElapsedTimer talking;
    TOpenPort open(*Link.ComPort);
    PortOpened = true;
    talking.start();
    Programmer.LogIn(FPrepared.Password);
    WipeSecret(FPrepared.Password);
    switch (FOptions.Command) {
    case TCliCommand::Write:
        if (FOptions.DryRun) {
            PlanWrite(start, size);
            MeasureLatency(talking.nsecsElapsed() / 1e6);
        } else {
            RunWrite(start, size);
        }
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

void TDeviceJob::RunWrite(int start, int size)
{
    int from = start;
    if (FPrepared.Resume) {
        // Every piece the earlier run verified is confirmed by one CRC request before it is trusted.
        Resume = TResumeReport{FPrepared.Resume->VerifiedUpTo, start, std::nullopt};
        const int confirmed = Programmer.ConfirmedUpTo(start, Resume->VerifiedUpTo);
        if (confirmed < Resume->VerifiedUpTo) {
            Resume->MismatchAt = confirmed;
            FView.ShowNotice(QStringLiteral("The device does not hold what the earlier run verified at 0x%1 (another "
                                            "device, or its memory changed since): writing the whole range")
                                 .arg(Hex6(confirmed)));
        } else {
            from = confirmed;
        }
        Resume->From = from;
    }
    Programmer.WriteImageFrom(start, size, from);
}

void TDeviceJob::PlanWrite(int start, int size)
{
    Programmer.BeginWrite(start);
    TDryRunReport plan;
    plan.Pieces = Programmer.PlanRange(start, start + size);
    plan.Cost = LineCost::Authenticate() + LineCost::Clock() + LineCost::Restart();
    for (const TPiecePlan& piece : plan.Pieces)
        plan.Cost += LineCost::Compare(piece) + LineCost::Steps(piece);
    DryRun = plan;
}

void TDeviceJob::MeasureLatency(double elapsedMs)
{
    // What the requests of the dry run took beyond their bytes' time on the wire is the device's
    // own: the time it takes to answer.
    const int baud = BaudRateValue(FOptions.Baud, 0);
    const qint64 requests = qint64(Link.Stats.Requests);
    const double wireMs = 1000 * WireSeconds(qint64(Link.Stats.BytesSent + Link.Stats.BytesReceived), baud);
    DryRun->MeasuredRequests = requests;
    DryRun->ReplyLatencyMs = requests > 0 ? std::max(0.0, elapsedMs - wireMs) / double(requests) : 0;
}

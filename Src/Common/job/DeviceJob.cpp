#include "DeviceJob.h"

#include "DeviceRange.h"
#include "Errors.h"
#include "PendingRecords.h"
#include "PortOpenReason.h"
#include "RecoveryGuard.h"
#include "RecoveryRecord.h"
#include "Secrets.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <algorithm>

namespace {

// The link writes its log relative to the directory that is current at each line.
QString CheckedLogFileName(const QString& fileName)
{
    const QFileInfo info(fileName);
    QString reason;
    if (info.exists()) {
        // Opened to append and closed again: nothing is created or changed.
        QFile log(fileName);
        if (!info.isFile())
            reason = QStringLiteral("It is not a regular file");
        else if (!log.open(QIODevice::Append))
            reason = log.errorString();
    } else {
        const QFileInfo folder(info.absolutePath());
        if (!folder.isDir())
            reason = QStringLiteral("Its folder does not exist");
        else if (!folder.isWritable())
            reason = QStringLiteral("Its folder takes no new file");
    }
    if (!reason.isEmpty())
        throw EZelkError(QStringLiteral("Cannot write traffic log \"%1\". %2").arg(fileName, reason));
    return QDir::current().relativeFilePath(info.absoluteFilePath());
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

// libsodium's SHA-256 takes half the time of Qt's (7 ms for 2 MiB here against 14), which a job
// pays on its way to the device or after the last byte read.
QByteArray Sha256(const QByteArray& data)
{
    if (sodium_init() < 0)
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()), reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    return digest.toHex();
}

// A stamp goes into bytes the write covers, in a format its series' numbers all fit; the series
// is looked up now, so a missing one or a database out of reach stops the job before the port opens.
void CheckStamp(const TJobOptions& o, TPreparedJob& job, TUnitsService& units)
{
    const TStampSpec& stamp = *o.Stamp;
    const bool inside = std::any_of(job.Ranges.begin(), job.Ranges.end(), [&](const TAddressRange& range) {
        return stamp.Address >= range.From && stamp.Address + stamp.Width <= range.To;
    });
    if (!inside)
        throw EZelkError(QStringLiteral("--stamp: 0x%1..0x%2 lies outside what the write covers; a number is stamped only into "
                                        "bytes that are written and verified")
                             .arg(AddressText(stamp.Address), AddressText(stamp.Address + stamp.Width - 1)));
    TSeries series;
    units.Run([&](TUnitsDatabase& db) { series = db.Series(o.Series); });
    job.StampFormat = stamp.Format.value_or(series.Format);
    if (stamp.Format && *stamp.Format != series.Format)
        throw EZelkError(QStringLiteral("--stamp: the series \"%1\" is written as %2, not %3")
                             .arg(series.Name, StampFormatName(series.Format), StampFormatName(*stamp.Format)));
    if (!StampFits(series.Last, stamp.Width, job.StampFormat))
        throw EZelkError(QStringLiteral("--stamp: the series \"%1\" runs up to %2, which does not fit %3 bytes as %4")
                             .arg(series.Name).arg(series.Last).arg(stamp.Width).arg(StampFormatName(job.StampFormat)));
    job.Series = series;
    job.Units = &units;
}

} // namespace

TPreparedJob PrepareJob(const TJobOptions& o, IJobFiles& files, const TPreparedJob* sameImage, TUnitsService* units)
{
    TPreparedJob job;
    job.Files = &files;
    if (o.Command == TCliCommand::Recover) {
        // A record puts bytes onto the device: one that someone else could have put there is not taken.
        CheckRecoveryFolder(QFileInfo(o.File).absolutePath());
        const TRecoveryRecord record = LoadRecoveryRecord(o.File);
        job.Record = record;
        job.Image = record.Contents;
        job.Start = record.Sector;
        job.Size = int(record.Contents.size());
        job.Ranges = {{job.Start, job.Start + job.Size}};
        job.Sha256 = Sha256(job.Image);
    } else if (o.Command == TCliCommand::Read) {
        job.Size = *o.Size;
        CheckDeviceRange(o.Address, job.Size);
        job.Start = o.Address;
        job.Ranges = {{o.Address, o.Address + job.Size}};
        // The file is only replaced at the end; a folder it cannot be made in is found now.
        files.CheckTarget(o);
    } else if (sameImage) {
        // The image, where it goes and its hash; the password and the log are set anew below.
        job = *sameImage;
    } else {
        const TLoadedImage image = files.LoadImage(o);
        if (image.Regions.empty()) {
            job.Start = o.Address;
            job.Ranges = {{o.Address, o.Address + image.Size}};
        } else {
            job.Start = *image.Start;
            for (const TImageRegion& region : image.Regions)
                job.Ranges.push_back({region.Address, region.End()});
        }
        job.Image = image.Image;
        job.Size = image.Size;
        CheckDeviceRange(job.Start, job.Ranges.back().To - job.Start);
        job.Sha256 = Sha256(image.Contents);
    }
    if (o.Stamp && !sameImage) {
        ZELK_ASSERT(units);
        CheckStamp(o, job, *units);
    }
    if (o.Resume)
        job.Resume = FindResumePoint(o.JournalFile, job.Sha256, job.Start, job.Size, o.Port);
    job.Password = files.Password(o);
    // The window's link keeps its own log, which never stops a job.
    if (!o.LogFile.isEmpty())
        job.LogFileName = CheckedLogFileName(o.LogFile);
    return job;
}

TDeviceJob::TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, IJobView& view)
    : TDeviceJob(options, prepared, view, nullptr, nullptr)
{
    Link.LogFileName = prepared.LogFileName;
    Link.DebugLevel = options.Debug ? 1 : 0;
    Link.AttemptWaitMs = options.AttemptWaitMs;
    Link.ComPort->Port = options.Port;
    Link.ComPort->BaudRate = options.Baud;
    // Told with the run's end, so that a station's display stays whole; a quiet run leaves its
    // streams to failures alone, and a stale lock taken over is none.
    Link.ComPort->OnNote = [this, quiet = options.Quiet](const QString& note) {
        if (!quiet)
            FNotes << note;
    };
}

TDeviceJob::TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, IJobView& view, TZelk& link, int& lastResult)
    : TDeviceJob(options, prepared, view, &link, &lastResult)
{
}

TDeviceJob::TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, IJobView& view, TZelk* link, int* lastResult)
    : FOwnLink(link ? nullptr : std::make_unique<TZelk>(nullptr)),
      Link(link ? *link : *FOwnLink),
      LastResult(lastResult ? *lastResult : FOwnLastResult),
      FOptions(options),
      FPrepared(prepared),
      FView(view),
      Image(prepared.Image)
{
}

void TDeviceJob::Cancel()
{
    LastResult = ResultCancelled;
    FCancelled = true;
    Link.Cancel();
    Link.ComPort->SetConnected(false);
}

TJobReport TDeviceJob::Run()
{
    TJobReport report;
    report.Options = FOptions;
    report.Device = FPrepared.Device;
    // An image text gives the address itself, a recovery record its sector.
    report.Options.Address = FPrepared.Start;
    report.Started = QDateTime::currentDateTime();
    report.Size = FPrepared.Size;
    QElapsedTimer clock;
    clock.start();
    report.ExitStatus = ExitSuccess;
    try {
        Operate();
    } catch (const std::exception& e) {
        Failure = std::current_exception();
        // A damaged record is refused as recover refuses it: bad input, and nothing was erased.
        const auto* records = dynamic_cast<const ERecordsUnweighed*>(&e);
        report.ExitStatus = records && records->Damaged() ? ExitUsage : ExitFailed;
        report.Message = ErrorBoxText(MessageOf(e));
        report.Reason = FailureCause(e);
    }
    FinishNumber(report);
    report.Seconds = clock.elapsed() / 1000.0;
    report.BytesDone = FView.Done();
    report.ResultCode = LastResult;
    report.Link = Link.Stats;
    report.PortOpened = FPortOpened;
    report.Notes = FNotes;
    if (FOptions.Command == TCliCommand::Write || FOptions.Command == TCliCommand::Recover)
        ReportWrite(report);
    if (FOptions.Command != TCliCommand::Read)
        report.Sha256 = FPrepared.Sha256;
    return report;
}

QString TDeviceJob::FailureCause(const std::exception& e) const
{
    if (FNumberRefused)
        return dynamic_cast<const EUnitsExhausted*>(&e) ? QStringLiteral("series exhausted") : QStringLiteral("no unit number");
    if (const auto* port = dynamic_cast<const EComPortExt*>(&e)) {
        if (port->OsError() != 0)
            return PortOpenCause(port->OsError());
        // The port opened and then failed under a request: it went away. A cancel closes it too.
        if (FPortOpened && LastResult != ResultCancelled)
            return QStringLiteral("cable pulled");
    }
    if (LastResult == ResultNoReply)
        return QStringLiteral("no reply");
    // A refusal of the program's own has no code of the device's to tell it by.
    return RecordRefusalCause(e);
}

void TDeviceJob::Conclude(TJobReport& report, bool cancelled)
{
    if (cancelled)
        report.ResultCode = ResultCancelled;
    report.ResultText = ErrorText(report.ResultCode);
    if (cancelled) {
        report.ExitStatus = ExitCancelled;
        report.Message = report.ResultText;
    } else if (report.ExitStatus == ExitSuccess && FOptions.Command == TCliCommand::Read) {
        try {
            ZELK_ASSERT(FPrepared.Files);
            report.Sha256 = Sha256(FPrepared.Files->Save(FOptions, Image));
        } catch (const std::exception& e) {
            report.ExitStatus = ExitFailed;
            report.Message = ErrorBoxText(MessageOf(e));
        }
    }
    // A sector left erased for a piece of it: where its contents are kept, and how they go back.
    if (report.Outcome && !report.Outcome->RecoveryRecord.isEmpty()) {
        const TWriteOutcome& outcome = *report.Outcome;
        report.Message += QStringLiteral("\nAddresses 0x%1..0x%2 may now be erased; what they are to hold is kept in the "
                                         "recovery record \"%3\". Put it back with: zelkprog recover --port %4 \"%3\"")
                              .arg(AddressText(outcome.ChangedFrom), AddressText(outcome.ChangedTo - 1), outcome.RecoveryRecord,
                                   FOptions.Port);
    }
}

void TDeviceJob::Operate()
{
    const int start = FPrepared.Start;
    const int size = FPrepared.Size;
    Link.Stats = {};
    FProgress.SetRanges(FPrepared.Ranges);
    FView.Begin(start, size);
    if (FOptions.Command == TCliCommand::Write || FOptions.Command == TCliCommand::Recover) {
        // Until the first piece, the device holds what it held: as far as an earlier run verified
        // it, when this one resumes. A run that ends before (at the login, or while a resume
        // confirms) reports just that.
        Programmer.BeginWrite(start);
        Programmer.WriteOutcome.VerifiedUpTo = ResumeUpTo();
    }
    QElapsedTimer talking;
    // A cancel that came before the port opened holds for the opening too.
    if (FCancelled)
        throw EZelkError(ErrorText(ResultCancelled));
    TOpenPort open(*Link.ComPort);
    FPortOpened = true;
    talking.start();
    Programmer.LogIn(FPrepared.Password);
    WipeSecret(FPrepared.Password);
    switch (FOptions.Command) {
    case TCliCommand::Write:
        if (FOptions.DryRun) {
            PlanWrite(talking);
        } else {
            if (FPrepared.Series)
                StampNumber();
            RunWrite(start);
        }
        break;
    case TCliCommand::Recover:
        Programmer.PutBackRecord(FOptions.File, *FPrepared.Record);
        break;
    case TCliCommand::Read:
        Programmer.ReadImage(start, size);
        break;
    case TCliCommand::Verify:
        // Block by block from each range's start, as VerifyBlocks would send them, so that
        // progress can be shown.
        for (const TAddressRange& range : FPrepared.Ranges)
            for (int address = range.From; address < range.To;) {
                const int block = std::min(TZelkProgrammer::SectorSize, range.To - address);
                Programmer.ConfirmBlocks(address, block,
                                         reinterpret_cast<const std::uint8_t*>(Image.constData()) + (address - start));
                address += block;
                FProgress.ShowProgress(address);
            }
        break;
    case TCliCommand::Ports:
    case TCliCommand::Units:
    case TCliCommand::History:
        break;
    }
}

void TDeviceJob::StampNumber()
{
    // Whatever fails here leaves the board as it was: nothing is erased before the number is held.
    FNumberRefused = true;
    FPrepared.Units->Run([&](TUnitsDatabase& db) {
        FNumber = db.Reserve(FPrepared.Series->Name, FOptions.ReuseFailed, FOptions.Port);
    });
    FNumberRefused = false;
    const TStampSpec& stamp = *FOptions.Stamp;
    Image.replace(stamp.Address - FPrepared.Start, stamp.Width, StampBytes(*FNumber, stamp.Width, FPrepared.StampFormat));
}

void TDeviceJob::FinishNumber(TJobReport& report)
{
    if (!FNumber)
        return;
    report.Number = FNumber;
    const TUnitIdentity unit{FOptions.Port, FPrepared.Device.StableName, FPrepared.Device.SerialNumber, FPrepared.Sha256};
    const bool passed = report.ExitStatus == ExitSuccess && !FCancelled;
    try {
        FPrepared.Units->Run([&](TUnitsDatabase& db) {
            if (passed)
                db.MarkUsed(FPrepared.Series->Name, *FNumber, unit);
            else
                db.MarkFailed(FPrepared.Series->Name, *FNumber, unit);
        });
    } catch (const std::exception& e) {
        // The number stays reserved for this host and process: listed, and never given again.
        const QString text = QStringLiteral("Number %1 of the series \"%2\" stays reserved: %3")
                                 .arg(*FNumber).arg(FPrepared.Series->Name, MessageOf(e));
        report.Message = report.Message.isEmpty() ? ErrorBoxText(text) : report.Message + u'\n' + ErrorBoxText(text);
        if (passed) {
            report.ExitStatus = ExitFailed;
            report.Reason = QStringLiteral("number not recorded");
        }
    }
}

void TDeviceJob::RunWrite(int start)
{
    const std::vector<TAddressRange>& ranges = FPrepared.Ranges;
    int from = start;
    if (FPrepared.Resume) {
        // Every piece the earlier run verified is confirmed by one CRC request before it is trusted;
        // a device that no longer holds one gets the whole range.
        const int verified = ResumeUpTo();
        FResume = TResumeReport{FPrepared.Resume->VerifiedUpTo, start, std::nullopt};
        const int confirmed = Programmer.ConfirmedUpTo(start, ranges, verified);
        if (confirmed < verified)
            FResume->MismatchAt = confirmed;
        else
            from = confirmed;
        FResume->From = from;
    }
    Programmer.SetGuard(FOptions.Guard);
    Programmer.WriteRangesFrom(start, ranges, from);
}

int TDeviceJob::ResumeUpTo() const
{
    if (!FPrepared.Resume)
        return FPrepared.Start;
    return std::min(FPrepared.Resume->VerifiedUpTo, FPrepared.Ranges.empty() ? FPrepared.Start : FPrepared.Ranges.back().To);
}

void TDeviceJob::PlanWrite(const QElapsedTimer& talking)
{
    TDryRunReport plan;
    for (const TAddressRange& range : FPrepared.Ranges) {
        const std::vector<TPiecePlan> pieces = Programmer.PlanRange(range.From, range.To);
        plan.Pieces.insert(plan.Pieces.end(), pieces.begin(), pieces.end());
    }
    plan.Cost = LineCost::Authenticate() + LineCost::Clock() + LineCost::Restart();
    for (const TPiecePlan& piece : plan.Pieces)
        plan.Cost += LineCost::Compare(piece) + LineCost::Steps(piece);
    // What the dry run's requests took beyond their bytes' time on the wire is the device's own:
    // the time it takes to answer.
    const double elapsedMs = talking.nsecsElapsed() / 1e6;
    const double wireMs = 1000 * WireSeconds(qint64(Link.Stats.BytesSent + Link.Stats.BytesReceived),
                                             BaudRateValue(FOptions.Baud, 0));
    plan.MeasuredRequests = qint64(Link.Stats.Requests);
    if (plan.MeasuredRequests > 0)
        plan.ReplyLatencyMs = std::max(0.0, elapsedMs - wireMs) / double(plan.MeasuredRequests);
    FDryRun = plan;
}

void TDeviceJob::ReportWrite(TJobReport& report) const
{
    report.End = FPrepared.Ranges.empty() ? FPrepared.Start : FPrepared.Ranges.back().To;
    if (FDryRun) {
        report.DryRun = FDryRun;
        report.Pieces = PlanCounts(*FDryRun);
        return;
    }
    report.Pieces = Programmer.WriteStats;
    report.Outcome = Programmer.WriteOutcome;
    report.Resume = FResume;
    // The bytes of the ranges this run went through: from where it began up to where it is verified.
    const int from = FResume ? FResume->From : FPrepared.Start;
    report.BytesDone = 0;
    for (const TAddressRange& range : FPrepared.Ranges)
        report.BytesDone += std::max(0, std::min(range.To, report.Outcome->VerifiedUpTo) - std::max(range.From, from));
}

/*
 * Takes a parsed command through to its exit status. RunJob first does what needs no device, then
 * lets TDeviceJob talk on the port while a signal may cancel it, and afterwards fills one
 * TJobReport from what the view, the link and the programmer counted. Summary, journal line and
 * closing output are all made from that report, so it has to be complete before the first of them.
 */
#include "JobRunner.h"

#include "CancelSignals.h"
#include "Console.h"
#include "DeviceJob.h"
#include "Errors.h"
#include "ImageFile.h"
#include "JobReport.h"
#include "Journal.h"
#include "PlanReport.h"

#include <QElapsedTimer>

#include <algorithm>
#include <unistd.h>

namespace {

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
        prepared = PrepareJob(o);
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
    // job keeps references to o, prepared and view, so all three have to outlive it; its login
    // also wipes the password inside prepared.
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
    // The handler refers to job, which is destroyed before cancel, so it is replaced as soon as
    // Run is over.
    cancel.Arm({});
    report.Seconds = clock.elapsed() / 1000.0;
    view.Finish();

    const bool cancelled = cancel.Requested();
    report.Size = prepared.Size;
    report.BytesDone = view.Done();
    report.ResultCode = cancelled ? -3 : job.LastResult;
    report.ResultText = ErrorText(report.ResultCode);
    report.Link = job.Link.Stats;
    report.PortOpened = job.PortOpened;
    if (o.Command == TCliCommand::Write) {
        report.Pieces = job.Programmer.WriteStats;
        if (job.DryRun) {
            report.DryRun = job.DryRun;
            report.Pieces = PlanCounts(*job.DryRun);
        } else {
            // A resumed write that began at 0x3000 and is verified up to 0x5000 counts 0x2000
            // bytes, 8192, without the part the earlier run wrote; max keeps the count from
            // falling below 0.
            report.Outcome = job.Programmer.WriteOutcome;
            report.Resume = job.Resume;
            // The range this run went through: from where it began up to where it is verified.
            report.BytesDone = std::max(0, report.Outcome->VerifiedUpTo - (job.Resume ? job.Resume->From : o.Address));
        }
    }
    // A read gets its hash only once its file is saved, so a failed read has none in the report.
    if (o.Command != TCliCommand::Read)
        report.Sha256 = Sha256Hex(prepared.Image);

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
                report.Sha256 = Sha256Hex(job.Image);
            } catch (const std::exception& e) {
                report.ExitStatus = ExitFailed;
                report.Message = ErrorBoxText(MessageOf(e));
            }
        }
    }

    // A job that never reached the device has nothing to sum up; its message says why.
    if (!o.Quiet && report.PortOpened)
        WriteText(stderr, FormatSummary(report));
    if (report.ExitStatus != ExitSuccess)
        WriteLine(stderr, report.Message);

    // The word of success comes last: only once the run's record is kept does it hold.
    if (journal.IsOpen()) {
        // A lost record turns success into ExitFailed, but a status that already tells of a
        // failure or a cancel stays as it is.
        try {
            journal.Append(JournalLine(report));
        } catch (const std::exception& e) {
            ShowException(e);
            return report.ExitStatus == ExitSuccess ? ExitFailed : report.ExitStatus;
        }
    }
    if (report.ExitStatus == ExitSuccess && report.DryRun)
        WriteText(stdout, o.Json ? QString::fromUtf8(PlanJson(report)) : FormatPlan(report));
    else if (report.ExitStatus == ExitSuccess)
        WriteLine(stdout, report.ResultText);
    return report.ExitStatus;
}

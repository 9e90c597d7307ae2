#include "JobRunner.h"

#include "CancelSignals.h"
#include "Console.h"
#include "DeviceJob.h"
#include "DeviceNode.h"
#include "Errors.h"
#include "FileAccess.h"
#include "JobFile.h"
#include "JobReport.h"
#include "Journal.h"
#include "PlanReport.h"
#include "PortList.h"
#include "ProgressDisplay.h"
#include "StationPlan.h"
#include "StationRunner.h"
#include "StationWatch.h"
#include "Summary.h"

#include <QFileInfo>

namespace {

// One device, as the window runs it: its progress line, its summary, its outcome.
int RunOneDevice(const TJobOptions& o, TPreparedJob& prepared, TCancelSignals& cancel, TJournal& journal)
{
    TProgressDisplay view(stderr, !o.Quiet && TakesCursorMovements(stderr));
    TDeviceJob job(o, prepared, view);
    cancel.Arm([&job] { job.Cancel(); });
    TJobReport report = job.Run();
    cancel.Arm({});
    view.Finish();
    job.Conclude(report, cancel.Requested());

    for (const QString& note : report.Notes)
        WriteLine(stderr, note);
    // A job that never reached the device has nothing to sum up; its message says why.
    if (!o.Quiet && report.PortOpened)
        WriteText(stderr, FormatSummary(report));
    if (report.ExitStatus != ExitSuccess)
        WriteLine(stderr, report.Message);
    // The word of success comes last: only once the run's record is kept does it hold.
    int status = FinishJournal(journal, RecordInJournal(journal, report));
    if (!SaveFailedPorts(o.FailedPortsFile, status == ExitSuccess ? QStringList() : QStringList{o.Port})
        && status == ExitSuccess)
        status = ExitFailed;
    // A read to standard output leaves it to the data alone; with --quiet the exit status speaks.
    // A dry run's plan is its outcome, and a script's to read even with --quiet.
    if (status == ExitSuccess && report.DryRun)
        WriteText(stdout, o.Json ? QString::fromUtf8(PlanJson(report)) : FormatPlan(report));
    else if (status == ExitSuccess && !o.Quiet)
        WriteLine(StandardOutputTaken(o) ? stderr : stdout, report.ResultText);
    return status;
}

// recover --discard: the record goes, the device is not asked.
int DiscardRecord(const TJobOptions& o)
{
    try {
        const std::optional<TRecoveryRecord> record = DiscardRecoveryRecord(o.File);
        if (!o.Quiet)
            WriteLine(stdout, record ? QStringLiteral("Removed the recovery record \"%1\"; sector 0x%2 of the device on %3 stays "
                                                      "as the device holds it")
                                           .arg(o.File, AddressText(record->Sector), record->Port)
                                     : QStringLiteral("Removed the recovery record \"%1\", which could not be read; its sector "
                                                      "stays as the device holds it")
                                           .arg(o.File));
    } catch (const std::exception& e) {
        ShowException(e);
        return ExitUsage;
    }
    return ExitSuccess;
}

// A record is put back on the device it was made on; another name of it is fine.
void SayWhenPortDiffers(const TJobOptions& o, const TPreparedJob& prepared)
{
    if (prepared.Record && !NameSameDevice(prepared.Record->Port, o.Port))
        WriteLine(stderr, QStringLiteral("The recovery record was made on the port %1, not on %2: it is put back only where "
                                         "the device's sector is as a cut rewrite leaves it")
                              .arg(prepared.Record->Port, o.Port));
}

} // namespace

int ListPorts(bool longForm)
{
    QStringList ports;
    EnumComPorts(ports);
    if (!longForm) {
        for (const QString& port : ports)
            WriteLine(stdout, port);
        return ExitSuccess;
    }
    for (const TPortDetails& details : DescribePorts(ports))
        WriteLine(stdout, FormatPortLine(details));
    return ExitSuccess;
}

namespace {

// The units database's connection for the whole run, when it has one: every job's record goes
// there, and a stamped write's numbers come from there. Throws EZelkError when it cannot be reached.
std::unique_ptr<TUnitsService> OpenUnits(const TJobOptions& o)
{
    if (!o.UnitsGiven && !o.Stamp)
        return nullptr;
    return std::make_unique<TUnitsService>(ParseUnitSource(o.UnitsSource));
}

// What a run keeps of itself, settled before any port opens: the journal, the units database's
// history and the failed ports' file. Throws EZelkError when one cannot be kept.
void OpenRecords(const TJobOptions& o, TJournal& journal, TUnitsService* units)
{
    if (!o.FailedPortsFile.isEmpty())
        CheckFileReplaceable(o.FailedPortsFile);
    if (!o.JournalFile.isEmpty())
        journal.Open(o.JournalFile);
    if (units)
        journal.OpenUnits(*units);
    // The runs go on without it, recorded in the file where there is one; said once.
    if (o.JournalSyslog)
        if (const QString unreachable = journal.OpenSyslog(); !unreachable.isEmpty())
            WriteLine(stderr, QStringLiteral("zelkprog: the system log cannot be reached (%1): journal lines will not reach it")
                                  .arg(unreachable));
}

// Watch mode: the image and password once, every board's job from them as it is plugged in.
int RunWatchedBoards(const TJobOptions& o, TCancelSignals& cancel)
{
    TPreparedJob image;
    std::unique_ptr<TUnitsService> units;
    TJournal journal;
    try {
        // A folder that is not there yet is waited for: /dev/serial/by-id exists only while an
        // adapter is plugged in. Anything else by its name is a mistake.
        const QFileInfo folder(o.WatchFolder);
        if (folder.exists() ? !folder.isDir() : !QFileInfo(folder.absolutePath()).isDir())
            throw EZelkError(QStringLiteral("--watch: \"%1\" is not a folder").arg(o.WatchFolder));
        units = OpenUnits(o);
        image = PrepareJob(WatchedDeviceJob(o, o.WatchFolder), nullptr, units.get());
        OpenRecords(o, journal, units.get());
    } catch (const std::exception& e) {
        ShowException(e);
        return ExitUsage;
    }
    return RunWatch(o, image, cancel, journal);
}

} // namespace

int RunJob(const TJobOptions& o)
{
    if (o.Discard)
        return DiscardRecord(o);
    // From here on a signal cancels the job instead of killing the program.
    TCancelSignals cancel;
    QList<TJobOptions> devices;
    std::vector<TPreparedJob> prepared;
    if (!o.WatchFolder.isEmpty())
        return RunWatchedBoards(o, cancel);
    std::unique_ptr<TUnitsService> units;
    TJournal journal;
    try {
        units = OpenUnits(o);
        devices = DeviceJobs(o);
        for (qsizetype i = 0; i < devices.size(); ++i) {
            // The devices of a station differ only in what holds {port}.
            const bool sameImage = i > 0 && devices[i].File == devices[0].File;
            prepared.push_back(PrepareJob(devices[i], sameImage ? &prepared.front() : nullptr, units.get()));
        }
        // Who each unit is, for what names it (the journal, the units database, a station's
        // table): the device manager's record of the ports named, nothing of the others.
        if (!o.JournalFile.isEmpty() || o.JournalSyslog || units || devices.size() > 1) {
            QStringList ports;
            for (const TJobOptions& device : devices)
                ports << device.Port;
            const QList<TPortDetails> details = DescribePorts(ports);
            for (qsizetype i = 0; i < devices.size(); ++i)
                prepared[std::size_t(i)].Device = details[i];
        }
        OpenRecords(o, journal, units.get());
    } catch (const std::exception& e) {
        ShowException(e);
        return ExitUsage;
    }
    if (cancel.Requested()) {
        WriteLine(stderr, ErrorText(ResultCancelled));
        return ExitCancelled;
    }
    if (devices.size() == 1) {
        SayWhenPortDiffers(devices.first(), prepared.front());
        if (prepared.front().Resume && !prepared.front().Resume->Notice.isEmpty())
            WriteLine(stderr, QStringLiteral("zelkprog: ") + prepared.front().Resume->Notice);
        return RunOneDevice(devices.first(), prepared.front(), cancel, journal);
    }
    return RunStation(devices, prepared, cancel, journal);
}

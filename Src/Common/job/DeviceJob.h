#pragma once
// One device's job: what can be had without the device (image, password, traffic log name), and
// the conversation with the device on one port, as the window holds it: the link, LastResult and
// Image, with the programmer on top. A job and its port live on one thread; a station runs one
// such job per device.
#include "JobFiles.h"
#include "JobOptions.h"
#include "JobReport.h"
#include "JobView.h"
#include "PortIdentity.h"
#include "RecoveryRecord.h"
#include "ResumePoint.h"
#include "RangeProgress.h"
#include "UnitsService.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

struct TPreparedJob {
    // A write's or verify's: Image[0] belongs at Start (a recover's: its record's sector), and Ranges are the stretches of it that go
    // to the device (one for a raw file; an image text's regions, with the gaps between them held
    // in Image but never sent).
    QByteArray Image;
    int Start = 0;
    std::vector<TAddressRange> Ranges;
    int Size = 0;        // bytes the job covers: the ranges' together, or the read's as asked
    QByteArray Sha256;   // a write's or verify's: of the file's bytes that were taken
    QString Password;
    QString LogFileName;  // as the link wants it: relative to the current directory
    std::optional<TResumePoint> Resume;  // a write --resume's: where the earlier run stopped
    TPortDetails Device;  // the unit on the port, for its report
    std::optional<TRecoveryRecord> Record;  // a recover's
    std::optional<TSeries> Series;          // a stamped write's, as the database had it
    TStampFormat StampFormat = TStampFormat::LittleEndian;
    IJobFiles* Files = nullptr;             // where a read's data goes
    TUnitsService* Units = nullptr;         // a stamped write's numbers come from there
};

// Loads and checks everything the job needs before its port opens, its range against the device
// included; throws EZelkError when the job cannot run. files: where the front end's image, target
// and password come from. sameImage: a job of the same command, address and file already
// prepared, whose image is taken instead of loading the file again (standard input can be read
// only once). units: the units database, where a stamped write's series is checked and its
// numbers come from.
TPreparedJob PrepareJob(const TJobOptions& options, IJobFiles& files, const TPreparedJob* sameImage = nullptr,
                        TUnitsService* units = nullptr);

class TDeviceJob {
public:
    // A job with a link of its own, set up from the options.
    TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, IJobView& view);
    // A job on the window's link, whose port, baud rate, traffic log and waits the window has set,
    // and its LastResult.
    TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, IJobView& view, TZelk& link, int& lastResult);

    // What the window's Cancel does: the code, the link's wait ended and the port closed; the
    // operation fails at once, before the port opens when it has not yet.
    void Cancel();

    // Opens the port, authenticates, runs the command and closes the port again, however it ends;
    // what it did, not yet judged for a cancel (Conclude does that).
    TJobReport Run();

    // The outcome once the port is closed: cancelled, failed, or done, when a read's data is
    // saved to its file.
    void Conclude(TJobReport& report, bool cancelled);

private:
    TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, IJobView& view, TZelk* link, int* lastResult);

    std::unique_ptr<TZelk> FOwnLink;
    int FOwnLastResult = ResultUnknownError;

public:
    TZelk& Link;
    int& LastResult;

private:
    void Operate();
    // A write: in full, or from where an earlier run stopped.
    void RunWrite(int start);
    // A dry run's plan; talking has run since the port opened.
    void PlanWrite(const QElapsedTimer& talking);
    // Where this run can take the device to hold the image up to: the start, or where the
    // earlier run it resumes had verified it.
    int ResumeUpTo() const;
    // A failure's cause in a few words, where it is known.
    QString FailureCause(const std::exception& e) const;
    // What the run did to the device, into its report.
    void ReportWrite(TJobReport& report) const;
    // A stamped write: the board's number reserved and put in its image, before anything is erased.
    void StampNumber();
    // The reserved number marked used or failed, as the board ended; a mark that cannot be made
    // fails the report.
    void FinishNumber(TJobReport& report);

    std::optional<qint64> FNumber;
    bool FNumberRefused = false;  // no number could be reserved: the board was not written

    bool FPortOpened = false;
    QStringList FNotes;
    bool FCancelled = false;
    std::optional<TResumeReport> FResume;
    std::optional<TDryRunReport> FDryRun;

    const TJobOptions& FOptions;
    TPreparedJob& FPrepared;
    IJobView& FView;
    TRangeProgress FProgress{FView};

public:
    QByteArray Image;
    TZelkProgrammer Programmer{Link, LastResult, Image, FProgress};
    // Why Run failed, as it was thrown: the window shows the failure as its own step raised it.
    std::exception_ptr Failure;
};

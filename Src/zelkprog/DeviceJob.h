#pragma once
// One device's job: what can be had without the device (image, password, traffic log name), and
// the conversation with the device on one port, as the window holds it: the link, LastResult and
// Image, with the programmer on top.
#include "CommandLine.h"
#include "JobReport.h"
#include "ProgressDisplay.h"
#include "ResumePoint.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct TPreparedJob {
    QByteArray Image;   // a write's or verify's: the file's first Size bytes
    int Size = 0;
    QString Password;
    QString LogFileName;  // as the link wants it: relative to the current directory
    std::optional<TResumePoint> Resume;  // a write --resume's: where the earlier run stopped
};

// The SHA-256 of data in hexadecimal, as the journal keeps it.
QByteArray Sha256Hex(const QByteArray& data);

// Loads and checks everything the job needs before its port opens; throws EZelkError when the
// job cannot run.
TPreparedJob PrepareJob(const TJobOptions& options);

class TDeviceJob {
public:
    TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, TProgressDisplay& view);

    // What the window's Cancel does: the code and a closed port; the operation fails at its next request.
    void Cancel();

    // Opens the port, authenticates, runs the command and closes the port again, however it ends.
    void Run();

    TZelk Link{nullptr};
    int LastResult = -1;
    bool PortOpened = false;
    std::optional<TResumeReport> Resume;  // a resumed write's
    std::optional<TDryRunReport> DryRun;  // a dry run's plan

private:
    // A write: in full, from where an earlier run stopped, or only its plan.
    void RunWrite(int start, int size);
    void PlanWrite(int start, int size);
    // The device's reply latency over the requests of a dry run that took elapsedMs.
    void MeasureLatency(double elapsedMs);

    const TJobOptions& FOptions;
    TPreparedJob& FPrepared;
    TProgressDisplay& FView;

public:
    QByteArray Image;
    TZelkProgrammer Programmer{Link, LastResult, Image, FView};
};

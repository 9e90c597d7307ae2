#pragma once
// What one job did, for the closing summary on standard error and for the journal.
#include "HexText.h"
#include "JobOptions.h"
#include "PortIdentity.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// How a write went on from where an earlier run of the same image had stopped.
struct TResumeReport {
    int VerifiedUpTo = 0;            // as the earlier run's journal line has it
    int From = 0;                    // where this run began to program
    std::optional<int> MismatchAt;   // a piece the earlier run verified that the device no longer holds
};

// What a dry run found: the write's plan and its cost on the line.
struct TDryRunReport {
    std::vector<TPiecePlan> Pieces;
    TLineCost Cost;               // of the whole write: login, clock, pieces, restart
    double ReplyLatencyMs = 0;    // the device's measured time from a request's end to its reply
    qint64 MeasuredRequests = 0;  // the requests it was measured over
};

struct TJobReport {
    TJobOptions Options;
    TPortDetails Device;        // who the unit on the port was, as far as the system tells
    QDateTime Started;
    int Size = 0;               // bytes the job covers: the image's, or the read's as asked
    qint64 BytesDone = 0;       // data bytes written, read or compared
    QByteArray Sha256;          // hexadecimal; of the image written or verified, or of the data saved
    int ResultCode = ResultUnknownError;  // the window's LastResult at the end
    QString ResultText;         // its text, as the window's status bar shows it
    QString Message;            // the failure's message, empty on success
    QString Reason;             // a failure's cause in a few words where it is known ("cable pulled")
    int ExitStatus = ExitFailed;
    double Seconds = 0;
    TLinkStats Link;
    std::optional<TWriteStats> Pieces;  // a write's
    bool PortOpened = false;            // without it nothing reached the device
    QStringList Notes;                  // what the port's opening told (a stale lock file taken over)
    bool Unrecorded = false;            // its journal line could not be written
    int End = 0;                           // a write's: the end of its last range
    std::optional<TWriteOutcome> Outcome;  // a write's: what it did to the device
    std::optional<TResumeReport> Resume;   // a write --resume's
    std::optional<TDryRunReport> DryRun;   // a write --dry-run's; nothing was erased or written
    std::optional<qint64> Number;          // a stamped write's: the unit number the board was given
};

// The wire time of bytes at baud.
double WireSeconds(qint64 bytes, int baud);

// How many pieces a dry run's plan skips, programs in place and rewrites.
TWriteStats PlanCounts(const TDryRunReport& plan);

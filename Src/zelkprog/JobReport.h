#pragma once
// What one job did, for the closing summary on standard error and for the journal.
#include "CommandLine.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

struct TJobReport {
    TJobOptions Options;
    QDateTime Started;
    int Size = 0;               // bytes the job covers: the image's, or the read's as asked
    qint64 BytesDone = 0;       // data bytes written, read or compared
    QByteArray Sha256;          // hexadecimal; of the image written or verified, or of the data saved
    int ResultCode = -1;        // the window's LastResult at the end
    QString ResultText;         // its text, as the window's status bar shows it
    QString Message;            // the failure's message, empty on success
    int ExitStatus = ExitFailed;
    double Seconds = 0;
    TLinkStats Link;
    std::optional<TWriteStats> Pieces;  // a write's
    QString RecoveryRecord;             // what a failed write left erased is kept here
};

// The name of a command as typed.
QString CommandName(TCliCommand command);

// The closing summary: data moved, time, the effective rate and its share of what the line can
// carry at the job's baud rate, the link's counters and, for a write, how its pieces were handled.
QString FormatSummary(const TJobReport& report);

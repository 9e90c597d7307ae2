#pragma once
// The production journal: one JSON line per run, appended whole or not at all, so that every
// flashed unit can be traced to its image, port, time and outcome. Several stations may append
// to one journal at once: each line goes out in a single write on a file opened for appending,
// which holds on a local file system only (appends over NFS are not atomic); the system log is
// the way to gather the lines of many stations.
#include "JobReport.h"

#include "SystemLogWriter.h"
#include "UnitsService.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The run as one line of compact JSON, with its line end.
QByteArray JournalLine(const TJobReport& report);
// The run as a row of the units database's history: line is its journal line.
THistoryEntry HistoryEntry(const TJobReport& report, const QByteArray& line);

class TJournal {
public:
    TJournal() = default;
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;
    ~TJournal();

    // Opens (or creates) the journal for appending, or takes standard output for "-"; throws
    // EZelkError when it cannot, so a job whose record could not be kept never starts.
    void Open(const QString& fileName);
    // Sends every line to the system log as well, tagged zelkprog, through a writer that never
    // holds up the caller. Gives why the log cannot be reached, empty when it can.
    QString OpenSyslog();
    // Every line goes into the history of the units database as well.
    void OpenUnits(TUnitsService& units) { FUnits = &units; }
    bool IsOpen() const { return FFd >= 0 || FSyslog || FUnits; }
    // The run's line to the system log, when opened (queued), to the file, when opened (as Append),
    // and to the units database, when opened.
    void Record(const TJobReport& report);
    // Waits until the system log has taken the lines queued for it, or they are dropped (a second
    // past the last at the most); gives the number it did not take.
    int FinishSyslog();
    bool HasFile() const { return FFd >= 0; }
    // Appends the line in one write, behind a line end when the journal's last line lacks one,
    // and syncs it to the disk (fdatasync) when the journal is a file; throws EZelkError when it
    // did not go out whole, after taking back the part that did when nothing was appended behind
    // it, or when it cannot be synced.
    void Append(const QByteArray& line);

private:
    void OpenForLooking();

    QString FFileName;
    int FFd = -1;
    int FLookFd = -1;  // the same file, read-only: where its last line is looked at
    bool FSynced = false;  // a regular file, synced line by line: not standard output
    std::unique_ptr<TSystemLogWriter> FSyslog;
    TUnitsService* FUnits = nullptr;
};

// Records the run when the journal is open: the run's exit status, or ExitFailed for a run that
// succeeded but could not be recorded. A run not recorded is marked so in its report and said on
// standard error, naming its port when namePort (a station's devices).
int RecordInJournal(TJournal& journal, TJobReport& report, bool namePort = false);

// After the last run: lines the system log did not take are said on standard error; when it was
// the only journal, those runs are not recorded, and a status of success becomes ExitFailed.
int FinishJournal(TJournal& journal, int status);

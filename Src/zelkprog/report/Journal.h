#pragma once
// The production journal: one JSON line per run, appended whole or not at all, so that every
// flashed unit can be traced to its image, port, time and outcome. Several stations may append
// to one journal at once: each line goes out in a single write on a file opened for appending,
// which holds on a local file system only (appends over NFS are not atomic); the system log is
// the way to gather the lines of many stations.
#include "JobReport.h"

#include <QByteArray>
#include <QString>

// The run as one line of compact JSON, with its line end.
QByteArray JournalLine(const TJobReport& report);

class TJournal {
public:
    TJournal() = default;
    TJournal(const TJournal&) = delete;
    TJournal& operator=(const TJournal&) = delete;
    ~TJournal();

    // Opens (or creates) the journal for appending; throws EZelkError when it cannot, so a job
    // whose record could not be kept never starts.
    void Open(const QString& fileName);
    // Sends every line to the system log as well, tagged zelkprog.
    void OpenSyslog();
    bool IsOpen() const { return FFd >= 0 || FSyslog; }
    // The run's line to the system log, when opened, and to the file, when opened (as Append).
    void Record(const TJobReport& report);
    // Appends the line in one write; throws EZelkError when it did not go out whole, after
    // taking back the part that did when nothing was appended behind it.
    void Append(const QByteArray& line);

private:
    QString FFileName;
    int FFd = -1;
    bool FSyslog = false;
};

// Records the run when the journal is open: the run's exit status, or ExitFailed for a run that
// succeeded but could not be recorded (the reason is shown).
int RecordInJournal(TJournal& journal, const TJobReport& report);

#pragma once
// What a job carries out: the command and everything the command line gave it, checked.
#include "ComPort.h"
#include "ImageFormat.h"
#include "UnitStamp.h"

#include <QDateTime>

#include <QString>
#include <QStringList>

#include <optional>

enum class TCliCommand { Ports, Write, Read, Verify, Recover, Units, History };

// Exit statuses, the contract scripts rely on.
enum TExitStatus {
    ExitSuccess = 0,    // done; a read shortfall included
    ExitFailed = 1,     // the device or the link failed the job (a verify mismatch included)
    ExitUsage = 2,      // bad usage or bad input, found before the port was opened
    ExitCancelled = 3,  // SIGINT or SIGTERM
};

struct TJobOptions {
    TCliCommand Command = TCliCommand::Ports;
    QStringList Ports;  // --port as given, in order
    QString PortsFile;  // more ports, one a line
    bool Long = false;  // ports: what is known of each
    QString Port;       // the port of one device's job: the only --port, or one of a station's
    TBaudRate Baud = br19200;
    int Address = 0;
    std::optional<int> Size;  // absent: a write or verify takes the file's size
    QString SizeText;         // --size as typed, so that messages speak the user's notation
    QString File;
    // --format, else what the file's name gives; FormatGiven tells which.
    TImageFormat Format = TImageFormat::Binary;
    bool FormatGiven = false;
    QString PasswordFile;
    QString LogFile = QStringLiteral("ZelkEeprom.log");
    bool Debug = false;
    bool Quiet = false;
    QString JournalFile;
    bool Resume = false;  // a write goes on where the journal's last unfinished run of the image stopped
    bool DryRun = false;  // a write only plans: compare reads, no clock, erase, write or restart
    bool Guard = false;   // a write takes the CRCs of the memory outside its range before and after
    bool Json = false;    // a dry run's plan as one JSON object
    bool JournalSyslog = false;
    bool Discard = false;  // recover --discard: the record removed, no device asked
    int AttemptWaitMs = 1000;
    QString FailedPortsFile;  // where the ports of the devices that did not pass go, one a line
    QString WatchFolder;      // watch mode: each port that appears here gets a job
    QString WatchMatch;       // the names in WatchFolder that count as ports (a glob; all when empty)
    // The units database (--units as given; empty: the default file). UnitsGiven: every job's
    // record goes there, a stamped one's whether or not it was given.
    QString UnitsSource;
    bool UnitsGiven = false;
    QString Series;                   // the series a stamp takes its numbers from; units and history filter by it
    std::optional<TStampSpec> Stamp;  // a write's: where each board's number goes
    bool ReuseFailed = false;         // failed numbers are given again, the lowest first
    // units: its action ("create", "list"); create's numbers and their format in memory.
    QString UnitsAction;
    qint64 First = 0;
    qint64 Last = 0;
    TStampFormat SeriesFormat = TStampFormat::LittleEndian;
    // history: which rows.
    std::optional<qint64> Number;
    QString Unit;
    std::optional<QDateTime> Since;
};

#pragma once
// The command line of zelkprog: which job to run and with what. Everything here is checked
// before the port is opened, so a mistyped option never reaches the device.
#include "ComPort.h"
#include "ImageFormat.h"

#include <QString>
#include <QStringList>

#include <optional>

enum class TCliCommand { Ports, Write, Read, Verify, Recover };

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
    bool Json = false;    // a dry run's plan as one JSON object
    bool JournalSyslog = false;
    int AttemptWaitMs = 1000;
};

struct TParsedCommandLine {
    enum TOutcome { Run, Help, Fail } Outcome = Fail;
    QString Text;  // help or version text for Help, the complaint for Fail
    TJobOptions Options;
};

// arguments as QCoreApplication::arguments() gives them, the program's name first.
TParsedCommandLine ParseCommandLine(const QStringList& arguments);

// 1 to 6 hexadecimal digits with an optional 0x prefix.
std::optional<int> ParseHex(const QString& text);
// A size in bytes: hexadecimal as ParseHex takes it, or decimal digits with a unit, 64k or 2M
// (KiB, MiB; also written K, KiB, MiB), at most the 16M of the device's address space.
std::optional<int> ParseSize(const QString& text);
// bytes in the notation of typed, a size ParseSize took: 1000 and 0x1000 stay hexadecimal with or
// without the prefix, 64k stays in its unit when it divides evenly, else decimal bytes ("1500B").
QString SizeLike(qint64 bytes, const QString& typed);
// One of the rates the device link offers, 1200 to 115200 bits per second.
std::optional<TBaudRate> ParseBaud(const QString& text);

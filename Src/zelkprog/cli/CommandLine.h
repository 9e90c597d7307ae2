#pragma once
// The command line of zelkprog: which job to run and with what. Everything here is checked
// before the port is opened, so a mistyped option never reaches the device.
#include "JobOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

struct TParsedCommandLine {
    enum TOutcome { Run, Help, Fail } Outcome = Fail;
    QString Text;  // help or version text for Help, the complaint for Fail
    TJobOptions Options;
};

// arguments as QCoreApplication::arguments() gives them, the program's name first.
TParsedCommandLine ParseCommandLine(const QStringList& arguments);

// One of the rates the device link offers, 1200 to 115200 bits per second.
std::optional<TBaudRate> ParseBaud(const QString& text);

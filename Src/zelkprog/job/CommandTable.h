#pragma once
// Every command of zelkprog described once: its name, its help, the words shown while it runs and
// when it is done, and the options it takes with what each of them rules out. The command line
// builds its parser and its checks from these rows; the report and the station take their words
// from them.
#include "JobOptions.h"

#include <QString>

#include <span>

struct TCommandInfo {
    TCliCommand Command;
    const char* Name;         // as typed
    const char* Synopsis;     // the usage line after "zelkprog "
    const char* Summary;      // one line for the list of commands
    const char* Description;  // the command's own help
    const char* Argument;     // FILE or RECORD; none for ports
    const char* ArgumentHelp;
    const char* RunningWord;  // a device's state while the command runs on it: "writing"
    const char* DoneWord;     // the summary's verb: "read 4096 bytes in ..."
    bool DataOnLine;          // its data crosses the line, so its rate has the line's limit to compare with
};

// Which commands an option row serves: a set of TCliCommand bits.
constexpr unsigned CommandBit(TCliCommand command)
{
    return 1u << unsigned(command);
}

// One option's relation to another: it needs the other, or the other may not come with it.
struct TOptionRule {
    enum TKind { Needs, Excludes } Kind;
    const char* Other;      // the other option's long name
    const char* Complaint;  // the usage error when the rule is broken
};

struct TOptionInfo {
    unsigned Commands;     // CommandBit of each command that takes it
    const char* Short;     // the one-letter form, or none
    const char* Long;
    const char* Value;     // the value's name in the help; none for a flag
    const char* Help;      // none: the command line makes it (the formats' help, from their table)
    bool TJobOptions::*Flag = nullptr;        // a flag read straight into the job's options
    QString TJobOptions::*Text = nullptr;     // a value read straight into the job's options
    const char* WhenEmpty = nullptr;          // the complaint about an empty value: "a file name is wanted"
    TOptionRule Rules[3] = {};                // what it needs or rules out, checked in this order
    const char* WhenMissing = nullptr;        // the complaint when a command cannot do without it
};

std::span<const TCommandInfo> Commands();
std::span<const TOptionInfo> CommandOptions();

const TCommandInfo& CommandInfo(TCliCommand command);
// The command named so, or none.
const TCommandInfo* FindCommand(const QString& name);
// Whether the option row serves the command.
bool Takes(const TOptionInfo& option, TCliCommand command);

// The name of a command as typed.
QString CommandName(TCliCommand command);

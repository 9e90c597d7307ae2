/*
 * Holds the command line's vocabulary as data: one table of commands with their help and progress
 * words, and one of options with the commands that take them, the settings they fill and the rules
 * between them. The two meet in a bit mask: each command has a bit, an option row carries the bits
 * of its commands, and Takes tests one against the other. The functions at the end are the way in;
 * they only read the tables, so calls may come in any order. Names are matched exactly, and a
 * command without a row is answered with the first one.
 */
#include "CommandTable.h"

namespace {

// One bit per command, so that the first column of an option row can name several commands by
// or-ing them. A new command needs its constant here, a row in CommandRows and a case in main,
// whose default branch hands whatever it does not know to RunJob.
constexpr unsigned Ports = CommandBit(TCliCommand::Ports);
constexpr unsigned Write = CommandBit(TCliCommand::Write);
// Read has a --size row of its own because the size is required there: no input file exists from
// which a length could be taken. Write and Verify share another row, where leaving the option out
// means the whole file.
constexpr unsigned Read = CommandBit(TCliCommand::Read);
constexpr unsigned Verify = CommandBit(TCliCommand::Verify);
// Recover stays out of Jobs and so repeats some options in rows of its own: --port without the
// offer of several devices, --log without the {port} placeholder, and --units with a rule against
// --discard. A change to one of those Jobs rows does not reach its twin here.
constexpr unsigned Recover = CommandBit(TCliCommand::Recover);
constexpr unsigned Units = CommandBit(TCliCommand::Units);
// History shares the --units row with Units but not --series: for one it filters jobs, for the
// other it names the series to make or list. Its --json row fills the same member as the one for
// Write, yet without the rule that asks for --dry-run.
constexpr unsigned History = CommandBit(TCliCommand::History);
// The commands that serve several ports at once; a recovery record belongs to one device.
constexpr unsigned Jobs = Write | Read | Verify;
// The mask for options about the link, the login, the output and the journal, which mean the same
// whether one device is served or several. An option that makes sense only with several ports,
// such as --failed-ports, belongs under Jobs instead.
constexpr unsigned DeviceCommands = Jobs | Recover;

// The columns are filled by position: command, name, usage, short and long help, operand and its
// help, the words for work in progress and for success, and a flag. A field put in or left out
// midway shifts those after it. Ports and History take no operand and have null there; commands
// that run no job on a device have empty progress and success words. A usage text begins without
// the program name, but a second form after a line break spells it out with its own indent. The
// ports row must stay first, as CommandInfo falls back on it.
const TCommandInfo CommandRows[] = {
    {TCliCommand::Ports, "ports", "ports [-l]", "list the serial ports the window offers",
     "Lists the serial ports the window offers, one per line, in its order.", nullptr, nullptr, "", "", false},
    {TCliCommand::Write, "write", "write (-p PORT... | --watch DIR) [options] FILE", "write an image file into the device",
     "Loads FILE as the window does, authenticates, sets the device clock, programs the range\n"
     "sector by sector and restarts the device.",
     "FILE", "The image file: raw bytes, Intel HEX or S-record; - for standard input.", "writing",
     "programmed and verified", true},
    {TCliCommand::Read, "read", "read -p PORT... -s SIZE [options] FILE", "read device memory into a file",
     "Authenticates, reads the range with a CRC-16 check every 4096 bytes and saves it to FILE.\n"
     "A failed or cancelled read leaves an existing FILE as it was.",
     "FILE", "The file to save what was read to; - for standard output, which then gets nothing else.", "reading",
     "read", true},
    {TCliCommand::Verify, "verify", "verify (-p PORT... | --watch DIR) [options] FILE", "compare device memory with a file",
     "Authenticates and compares the device memory from --address on with the first --size bytes\n"
     "of FILE by the device's CRC-16, one request per 4096 bytes. Writes nothing, sends no clock\n"
     "and no restart.",
     "FILE", "The image file: raw bytes, Intel HEX or S-record; - for standard input.", "verifying", "verified",
     // A CRC request covers 4096 bytes with a few on the wire.
     false},
    {TCliCommand::Recover, "recover", "recover -p PORT [options] RECORD\n       zelkprog recover --discard RECORD",
     "put back a sector from its recovery record",
     "A write that failed or was cancelled while a sector it covers only in part was erased names the\n"
     "recovery record that holds what the sector is to hold. This reads the sector back and writes\n"
     "the record back as a write does (clock, erase, write, CRC check of the sector, restart) only\n"
     "where the sector is as a cut rewrite leaves it: erased, or erased and partly rewritten with the\n"
     "record's bytes. A sector that already holds them only loses RECORD; one that holds other bytes\n"
     "(newer data, another device) is refused with exit 1 and nothing written. RECORD is removed once\n"
     "the device's CRC confirms the sector. A damaged record, or one in a folder that is not the\n"
     "user's own with mode 0700, is refused before the port is opened. --discard removes RECORD\n"
     "without asking any device.",
     "RECORD", "The recovery record a failed write named.", "recovering", "programmed and verified", true},
    {TCliCommand::Units, "units",
     "units create [--units SOURCE] --series NAME --first N --last N [--format FORMAT]\n"
     "       zelkprog units list [--units SOURCE] [--series NAME]",
     "make a series of unit numbers, or list the numbers given out",
     "create makes a series of unit numbers, from --first to --last, that write --stamp gives out one\n"
     "a board. list shows each series and every number given out: used, failed, or reserved by a host\n"
     "and process that has not finished it (a crash leaves it so; it is never given again).",
     "ACTION", "create or list.", "", "", false},
    {TCliCommand::History, "history", "history [--units SOURCE] [--series NAME] [--number N] [--unit ID] [--since TIME] [--json]",
     "which unit got what: the jobs in the units database",
     "Shows the jobs recorded in the units database, oldest first: time, command, unit number, port,\n"
     "adapter serial number and outcome; --json gives each as its journal line.",
     nullptr, nullptr, "", "", false},
};

// A macro rather than a constant, because the compiler joins adjacent string literals: the rows
// for Jobs and Recover append a sentence on the job history directly after it, while the row for
// Units and History uses it alone. A named pointer could not be joined that way. Editing the text
// changes the help of all three rows.
#define ZELK_UNITS_SOURCE_HELP                                                                                          \
    "The units database: sqlite:PATH (default: units.sqlite in the state folder, $XDG_STATE_HOME/zelkeeprom) or a "    \
    "libpq URI, postgresql://[user@][host][:port][/database][?key=value...]; its password comes from PGPASSFILE or a " \
    "service file, never from here."

using O = TJobOptions;

// In the order the help lists them.
const TOptionInfo OptionRows[] = {
    {Ports, "l", "long", nullptr,
     "Add, tab-separated, the description, manufacturer, serial number, VID:PID and the stable /dev/serial/by-id "
     "name of each port; - for what is unknown.",
     &O::Long},
    {Jobs, "p", "port", "PORT",
     "Serial port: a name that \"zelkprog ports\" lists, or a device path. Given more than once, the devices on all "
     "of them are served at once."},
    {Recover, "p", "port", "PORT", "Serial port: a name that \"zelkprog ports\" lists, or a device path."},
    {Jobs, nullptr, "ports-file", "FILE",
     "More ports, one a line (# starts a comment), served at once with those of --port; - reads them from standard "
     "input.",
     nullptr, &O::PortsFile, "a file name is wanted"},
    {DeviceCommands, "b", "baud", "RATE",
     "Baud rate: 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 (default 19200)."},
    {Jobs, "a", "address", "HEX",
     "Start address in device memory, 1 to 6 hexadecimal digits, optional 0x (default 000000)."},
    {Read, "s", "size", "SIZE", "Bytes to read: hexadecimal (1000, 0x1000) or decimal with a unit (64k, 2M). Required.",
     nullptr, nullptr, nullptr, {}, "--size is missing: a read needs to know how much to read"},
    {Write | Verify, "s", "size", "SIZE",
     "Bytes to take from the start of FILE, which must hold at least that many: hexadecimal (1000, 0x1000) or decimal "
     "with a unit (64k, 2M) (default: the whole file, 1 byte to 2M)."},
    // The formats' help comes from the image layer's table of formats.
    {Read | Write | Verify, nullptr, "format", "FORMAT", nullptr},
    {DeviceCommands, nullptr, "password-file", "FILE", "Read the engineer password from the first line of FILE.",
     nullptr, &O::PasswordFile, "a file name is wanted"},
    {Jobs, nullptr, "log", "FILE",
     "Traffic log (default ZelkEeprom.log in the current directory, as the window). With several ports each has its "
     "own: {port} in FILE stands for the port's base name, else the name gains it (ZelkEeprom-ttyUSB3.log).",
     nullptr, &O::LogFile, "a file name is wanted"},
    {Recover, nullptr, "log", "FILE", "Traffic log (default ZelkEeprom.log in the current directory, as the window).",
     nullptr, &O::LogFile, "a file name is wanted"},
    {DeviceCommands, nullptr, "debug", nullptr, "Dump every frame into the traffic log (the window's DebugLevel 1).",
     &O::Debug},
    {DeviceCommands, "q", "quiet", nullptr,
     "No progress display, no summary and no outcome text; failures still go to standard error.", &O::Quiet},
    {DeviceCommands, nullptr, "journal", "FILE",
     "Append one JSON line about this run to FILE, for traceability of every unit; a run that cannot be recorded does "
     "not start. - writes the lines to standard output (the outcome text then goes to standard error).",
     nullptr, &O::JournalFile, "a file name is wanted"},
    {DeviceCommands, nullptr, "journal-syslog", nullptr,
     "Send the same line to the system log as well (tag zelkprog), from where journald or rsyslog can forward every "
     "station's records to one server.",
     &O::JournalSyslog},
    {DeviceCommands, nullptr, "attempt-wait", "MS",
     "Milliseconds to wait at least for each reply before the request is sent again, up to five times (default 1000, "
     "as the window); longer for a device whose replies come later."},
    {Jobs, nullptr, "failed-ports", "FILE",
     "Write the ports of the devices that failed or were cancelled to FILE, one a line, as --ports-file takes them for "
     "a re-run (an empty file when all passed).",
     nullptr, &O::FailedPortsFile, "a file name is wanted"},
    {Write | Verify, nullptr, "watch", "DIR",
     "Watch mode: serve each board as it is plugged in. DIR is a folder of port names (/dev/serial/by-id on a bench); "
     "a port that appears there, or a name that now leads to another device, gets one job; the ports there at the "
     "start are left alone. Runs until SIGINT, SIGTERM or SIGHUP.",
     nullptr, &O::WatchFolder, "a folder is wanted",
     {{TOptionRule::Excludes, "port", "--watch takes its ports from the folder; leave --port and --ports-file out"},
      {TOptionRule::Excludes, "ports-file", "--watch takes its ports from the folder; leave --port and --ports-file out"}}},
    {Write | Verify, nullptr, "match", "GLOB", "With --watch: only the names in DIR that match GLOB (usb-FTDI_*) are ports.",
     nullptr, &O::WatchMatch, nullptr, {{TOptionRule::Needs, "watch", "--match goes with --watch"}}},
    {Write, nullptr, "resume", nullptr,
     "Go on where the last unfinished write of the same image, address and size in --journal stopped: each sector it "
     "verified is confirmed by one CRC request, the rest is written as usual. A sector the device no longer holds "
     "means the whole range is written.",
     &O::Resume, nullptr, nullptr,
     {{TOptionRule::Needs, "journal", "--resume needs --journal: the journal tells where the last write stopped"},
      {TOptionRule::Excludes, "dry-run", "--resume and --dry-run do not go together"},
      // A bench serves many boards; a journal line names an image and a range, not a device.
      {TOptionRule::Excludes, "watch", "--resume serves one device; --watch is refused it"}}},
    {Write, nullptr, "dry-run", nullptr,
     "Only plan the write: log in and send the compare reads it would send, then print per sector what it would do, "
     "its requests, its bytes on the line and its time. No clock, erase, write or restart.",
     &O::DryRun, nullptr, nullptr, {{TOptionRule::Excludes, "watch", "--dry-run serves one device; --watch is refused it"}}},
    {Write, nullptr, "guard", nullptr,
     "Before the write and after it, ask the device for the block CRC of all its memory outside the write's range; a "
     "part that changed fails the write, naming its addresses. For a line that may damage a request past its "
     "checks; it costs two CRC requests per 4 KiB of the device.",
     &O::Guard, nullptr, nullptr, {{TOptionRule::Excludes, "dry-run", "--dry-run writes nothing to guard against"}}},
    {Write, nullptr, "json", nullptr, "With --dry-run: the plan as one JSON object on standard output.", &O::Json, nullptr,
     nullptr, {{TOptionRule::Needs, "dry-run", "--json goes with --dry-run"}}},
    {Jobs, nullptr, "units", "SOURCE",
     ZELK_UNITS_SOURCE_HELP " Given, every job is recorded in its history too (zelkprog history).", nullptr, &O::UnitsSource},
    {Recover, nullptr, "units", "SOURCE",
     ZELK_UNITS_SOURCE_HELP " Given, every job is recorded in its history too (zelkprog history).", nullptr, &O::UnitsSource,
     nullptr, {{TOptionRule::Excludes, "discard", "--discard asks no device and records nothing: leave --units out"}}},
    {Write, nullptr, "stamp", "STAMP",
     "STAMP is ADDRESS:WIDTH[:FORMAT]: give each board the next free number of --series, written at ADDRESS "
     "(hexadecimal) in WIDTH bytes as FORMAT (le, be, bcd, dec, hex; default: the series' own), in place of the image's "
     "bytes there, for that board alone; the write and its CRC checks cover it. The number is reserved in --units "
     "before the board is erased, and marked used or failed as the board ends.",
     nullptr, nullptr, nullptr,
     {{TOptionRule::Needs, "series", "--stamp needs --series: the series gives each board its number"},
      // Each board's image differs by its number: no journal line tells which one a resume would go on with.
      {TOptionRule::Excludes, "resume", "--resume and --stamp do not go together"},
      {TOptionRule::Excludes, "dry-run", "--dry-run and --stamp do not go together"}}},
    {Write, nullptr, "series", "NAME", "With --stamp: the series of unit numbers (zelkprog units create).", nullptr,
     &O::Series, "a name is wanted", {{TOptionRule::Needs, "stamp", "--series goes with --stamp"}}},
    {Write, nullptr, "reuse-failed", nullptr, "With --stamp: give the numbers of boards that failed again, the lowest first.",
     &O::ReuseFailed, nullptr, nullptr, {{TOptionRule::Needs, "stamp", "--reuse-failed goes with --stamp"}}},
    {Units | History, nullptr, "units", "SOURCE", ZELK_UNITS_SOURCE_HELP, nullptr, &O::UnitsSource},
    {Units, nullptr, "series", "NAME", "The series' name (list: only its numbers).", nullptr, &O::Series,
     "a name is wanted"},
    {History, nullptr, "series", "NAME", "Only the jobs that took a number of the series NAME.", nullptr, &O::Series,
     "a name is wanted"},
    {Units, nullptr, "first", "N", "create: the series' first number, decimal."},
    {Units, nullptr, "last", "N", "create: the series' last number, decimal."},
    {Units, nullptr, "format", "FORMAT",
     "create: how a number is written into memory: le (binary, least significant byte first; the default), be "
     "(binary, most significant first), bcd (packed decimal), dec (decimal ASCII digits), hex (hexadecimal ASCII "
     "digits); zero-padded to the stamp's width."},
    {History, nullptr, "number", "N", "Only the jobs of unit number N."},
    {History, nullptr, "unit", "ID",
     "Only the jobs on the unit ID: its /dev/serial/by-id name, its adapter's serial number or its port.", nullptr,
     &O::Unit, "a by-id name, serial number or port is wanted"},
    {History, nullptr, "since", "TIME",
     "Only the jobs that began at TIME or later: 2027-01-31, 2027-01-31T08:00, local time unless it carries an offset "
     "(Z, +02:00)."},
    {History, nullptr, "json", nullptr, "Each job as its journal line, one JSON object a line.", &O::Json},
    {Recover, nullptr, "discard", nullptr,
     "Remove RECORD without putting it back: its sector stays as the device holds it. No --port.", &O::Discard, nullptr,
     nullptr, {{TOptionRule::Excludes, "port", "--discard asks no device: leave --port out"}}},
};

} // namespace

// The span refers to the static table and copies nothing, so it and pointers to its rows stay
// valid while the program runs.
std::span<const TCommandInfo> Commands()
{
    return CommandRows;
}

// Hands out the rows for all commands together, so a caller must filter with Takes. The long name
// alone does not identify a row: "series" occurs three times, for Write, Units and History, and
// each command matches just one of them. A switch row points to the bool it sets; a row with a
// value may point to a string member, and where it does not, as for --baud or --stamp, the table
// gives no destination. One help text is null, that of the --format shared by Read, Write and
// Verify. Rules refer to other options by long name, so renaming an option means changing those
// too.
std::span<const TOptionInfo> CommandOptions()
{
    return OptionRows;
}

// Returns a reference in every case, so callers need no null check. The price is that a command
// missing from the table raises no error: it is described, and named by CommandName, as "ports".
const TCommandInfo& CommandInfo(TCliCommand command)
{
    for (const TCommandInfo& c : CommandRows)
        if (c.Command == command)
            return c;
    // Reached only when no row carries the command; while each enumerator has its row, the loop
    // has already returned.
    return CommandRows[0];
}

// Looks up a command by its typed name and, unlike CommandInfo, reports a miss with null, which
// the caller must test before use. The comparison is exact and case-sensitive: "read" finds its
// row, while "Read", "rea" and an empty name find none.
const TCommandInfo* FindCommand(const QString& name)
{
    for (const TCommandInfo& c : CommandRows)
        if (name == QLatin1String(c.Name))
            return &c;
    return nullptr;
}

// True when the command's bit is among those of the row. The --failed-ports row carries Write,
// Read and Verify, so it is taken for Verify and not for Recover. This looks at the mask alone:
// whether the option may stand beside others is a matter of the row's rules.
bool Takes(const TOptionInfo& option, TCliCommand command)
{
    return (option.Commands & CommandBit(command)) != 0;
}

// Builds a QString from the table's Latin-1 literal, so the names in CommandRows must keep to that
// character set. The result is the word FindCommand accepts, which makes the two inverse for each
// command that has a row.
QString CommandName(TCliCommand command)
{
    return QLatin1String(CommandInfo(command).Name);
}

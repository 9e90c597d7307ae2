#include "CommandLine.h"

#include "BuildInfo.h"

#include "Errors.h"
#include "SizeText.h"
#include "UnitSource.h"

#include <QCommandLineParser>

namespace {

struct TCommandInfo {
    const char* Name;
    TCliCommand Command;
    const char* Synopsis;
    const char* Summary;      // one line for the list of commands
    const char* Description;  // the command's own help
};

const TCommandInfo Commands[] = {
    {"ports", TCliCommand::Ports, "ports [-l]", "list the serial ports the window offers",
     "Lists the serial ports the window offers, one per line, in its order."},
    {"write", TCliCommand::Write, "write (-p PORT... | --watch DIR) [options] FILE", "write an image file into the device",
     "Loads FILE as the window does, authenticates, sets the device clock, programs the range\n"
     "sector by sector and restarts the device."},
    {"read", TCliCommand::Read, "read -p PORT... -s SIZE [options] FILE", "read device memory into a file",
     "Authenticates, reads the range with a CRC-16 check every 4096 bytes and saves it to FILE.\n"
     "A failed or cancelled read leaves an existing FILE as it was."},
    {"verify", TCliCommand::Verify, "verify (-p PORT... | --watch DIR) [options] FILE", "compare device memory with a file",
     "Authenticates and compares the device memory from --address on with the first --size bytes\n"
     "of FILE by the device's CRC-16, one request per 4096 bytes. Writes nothing, sends no clock\n"
     "and no restart."},
    {"recover", TCliCommand::Recover, "recover -p PORT [options] RECORD\n       zelkprog recover --discard RECORD", "put back a sector from its recovery record",
     "A write that failed or was cancelled while a sector it covers only in part was erased names the\n"
     "recovery record that holds what the sector is to hold. This reads the sector back and writes\n"
     "the record back as a write does (clock, erase, write, CRC check of the sector, restart) only\n"
     "where the sector is as a cut rewrite leaves it: erased, or erased and partly rewritten with the\n"
     "record's bytes. A sector that already holds them only loses RECORD; one that holds other bytes\n"
     "(newer data, another device) is refused with exit 1 and nothing written. RECORD is removed once\n"
     "the device's CRC confirms the sector. A damaged record, or one in a folder that is not the\n"
     "user's own with mode 0700, is refused before the port is opened. --discard removes RECORD\n"
     "without asking any device."},
    {"units", TCliCommand::Units,
     "units create [--units SOURCE] --series NAME --first N --last N [--format FORMAT]\n"
     "       zelkprog units list [--units SOURCE] [--series NAME]",
     "make a series of unit numbers, or list the numbers given out",
     "create makes a series of unit numbers, from --first to --last, that write --stamp gives out one\n"
     "a board. list shows each series and every number given out: used, failed, or reserved by a host\n"
     "and process that has not finished it (a crash leaves it so; it is never given again)."},
    {"history", TCliCommand::History, "history [--units SOURCE] [--series NAME] [--number N] [--unit ID] [--since TIME] [--json]",
     "which unit got what: the jobs recorded in the units database",
     "Shows the jobs recorded in the units database, oldest first: time, command, unit number, port,\n"
     "adapter serial number and outcome; --json gives each as its journal line."},
};

// What holds for every command; it stands once, in the main help.
const char* const Footer =
    "\nNumbers: addresses and sizes are hexadecimal, as in the window (1000 is 4096 bytes), with an\n"
    "optional 0x. A size may also be decimal with a unit: 64k is 64 KiB, 2M is 2 MiB (k, K, KiB,\n"
    "M, MiB). Messages show a size in the notation it was typed in.\n"
    "\nPassword: the first line of --password-file FILE; else the environment variable ZELK_PASSWORD;\n"
    "else the devices' factory password from the first factory settings file there is: the one\n"
    "ZELK_FACTORY_SETTINGS names, ~/.local/share/zelkeeprom/factory.ini, /etc/zelkeeprom/factory.ini,\n"
    "else the one built into the program, as the window starts with. 1 to 6 decimal digits; fewer\n"
    "than 4 are filled with 0 on the left, as the window's field does. It is never an argument:\n"
    "other users of the machine could read it.\n"
    "\nProgress goes to standard error when it is a terminal, and a summary after the job.\n"
    "On success standard output gets the outcome text (standard error does when a read's data goes to\n"
    "standard output, FILE -); failures go to standard error. --quiet leaves standard output empty\n"
    "but for the data: the exit status speaks.\n"
    "\nSeveral ports (--port more than once, --ports-file): every device runs its own job at once, with\n"
    "its own traffic log and journal line; {port} in FILE stands for the port's base name (a read of\n"
    "several devices needs it). One progress line per device on a terminal, else one line per device as\n"
    "it ends, then a table of all; exit 0 only when every device succeeded.\n"
    "\nExit status: 0 success (a read that got less than asked included), 1 the job failed on the\n"
    "device or the link (a verify mismatch included), 2 bad usage or input, found before the port is\n"
    "opened, 3 cancelled by SIGINT, SIGTERM or SIGHUP.\n";

// Bounds against slips of the keyboard; the wait a line needs is the user's to know.
constexpr int MinAttemptWaitMs = 50;
constexpr int MaxAttemptWaitMs = 60000;

struct TUsageError {
    QString Message;
};

QString TopLevelHelp()
{
    QString text = QStringLiteral(
        "Usage: zelkprog COMMAND [options]\n"
        "       zelkprog help [COMMAND]\n"
        "       zelkprog -h | --help\n"
        "       zelkprog -V | --version\n\n"
        "Writes, reads and verifies the memory of a Zelk device over a serial port, with the same link,\n"
        "operations and messages as the ZelkEeprom window.\n\nCommands:\n");
    for (const TCommandInfo& c : Commands)
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(c.Name).leftJustified(7), QLatin1String(c.Summary));
    text += QStringLiteral("  %1  %2\n").arg(QStringLiteral("help").leftJustified(7), QStringLiteral("show the help of a command"));
    text += QStringLiteral("\nRun \"zelkprog COMMAND --help\" for the options of a command.\n");
    return text + QLatin1String(Footer);
}

// The help of one command: our synopsis in place of Qt's generic usage line.
QString CommandHelp(const TCommandInfo& info, const QCommandLineParser& parser)
{
    QString body = parser.helpText();
    body.remove(0, body.indexOf(u'\n') + 1);
    QString text = QStringLiteral("Usage: zelkprog %1\n").arg(QLatin1String(info.Synopsis)) + body;
    return info.Command == TCliCommand::Ports
               ? text
               : text + QStringLiteral("\nNumbers, password and exit status: see \"zelkprog --help\".\n");
}

// A complaint names the problem once and where to read more once.
TParsedCommandLine UsageFailure(const QString& problem, const TCommandInfo* info)
{
    TParsedCommandLine result;
    result.Text = QStringLiteral("%1\nSee \"zelkprog %2--help\".")
                      .arg(problem, info ? QLatin1String(info->Name) + u' ' : QString());
    return result;
}

int AddressValue(const QCommandLineParser& parser)
{
    const QString text = parser.value(QStringLiteral("address"));
    const std::optional<int> value = ParseHex(text);
    if (!value)
        throw TUsageError{QStringLiteral("--address: 1 to 6 hexadecimal digits are wanted, with an optional 0x, not \"%1\"")
                              .arg(text)};
    return *value;
}

int SizeValue(const QString& text)
{
    const std::optional<int> value = ParseSize(text);
    if (!value)
        throw TUsageError{QStringLiteral("--size: 1 to 6 hexadecimal digits (optional 0x) or decimal with a unit "
                                         "(64k, 2M, at most 16M) are wanted, not \"%1\"").arg(text)};
    return *value;
}

void ReadFormat(const QCommandLineParser& parser, TJobOptions& o)
{
    o.FormatGiven = parser.isSet(QStringLiteral("format"));
    if (!o.FormatGiven) {
        o.Format = ImageFormatOfName(o.File);
    } else if (const std::optional<TImageFormat> format = ImageFormatNamed(parser.value(QStringLiteral("format")))) {
        o.Format = *format;
    } else {
        throw TUsageError{QStringLiteral("--format: bin, ihex or srec is wanted, not \"%1\"")
                              .arg(parser.value(QStringLiteral("format")))};
    }
    // A text that carries addresses puts its data where it says; a second start or length would
    // contradict it.
    if (o.Command != TCliCommand::Read && o.Format != TImageFormat::Binary)
        for (const char* name : {"address", "size"})
            if (parser.isSet(QLatin1String(name)))
                throw TUsageError{QStringLiteral("--%1: %2 file \"%3\" carries its own addresses; leave --%1 out, or "
                                                 "pass --format bin to write its characters from --address on")
                                      .arg(QLatin1String(name), ImageFormatTitle(o.Format), o.File)};
}

// --units, --series and the numbers of the units and history commands.
qint64 NumberValue(const QCommandLineParser& parser, const char* name)
{
    const QString text = parser.value(QLatin1String(name));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < 0 || text.startsWith(u'+'))
        throw TUsageError{QStringLiteral("--%1: a decimal number from 0 up is wanted, not \"%2\"").arg(QLatin1String(name), text)};
    return value;
}

void ReadUnitsSource(const QCommandLineParser& parser, TJobOptions& o)
{
    o.UnitsGiven = parser.isSet(QStringLiteral("units"));
    o.UnitsSource = parser.value(QStringLiteral("units"));
    try {
        ParseUnitSource(o.UnitsSource);
    } catch (const EZelkError& e) {
        throw TUsageError{e.Message()};
    }
    if (parser.optionNames().contains(QStringLiteral("series"))) {
        o.Series = parser.value(QStringLiteral("series"));
        if (o.Series.isEmpty())
            throw TUsageError{QStringLiteral("--series: a name is wanted")};
    }
}

void ReadStamp(const QCommandLineParser& parser, TJobOptions& o)
{
    if (!parser.isSet(QStringLiteral("stamp"))) {
        for (const char* name : {"series", "reuse-failed"})
            if (parser.isSet(QLatin1String(name)))
                throw TUsageError{QStringLiteral("--%1 goes with --stamp").arg(QLatin1String(name))};
        return;
    }
    QString problem;
    o.Stamp = ParseStamp(parser.value(QStringLiteral("stamp")), &problem);
    if (!o.Stamp)
        throw TUsageError{QStringLiteral("--stamp: %1").arg(problem)};
    if (o.Series.isEmpty())
        throw TUsageError{QStringLiteral("--stamp needs --series: the series gives each board its number")};
    o.ReuseFailed = parser.isSet(QStringLiteral("reuse-failed"));
    // Each board's image differs by its number; one journal line cannot say which one a resume goes on with.
    if (o.Resume || o.DryRun)
        throw TUsageError{QStringLiteral("%1 and --stamp do not go together").arg(o.Resume ? QStringLiteral("--resume")
                                                                                          : QStringLiteral("--dry-run"))};
}

void ReadUnitsCommand(const QCommandLineParser& parser, TJobOptions& o)
{
    ReadUnitsSource(parser, o);
    const QStringList words = parser.positionalArguments();
    if (o.Command == TCliCommand::History) {
        if (!words.isEmpty())
            throw TUsageError{QStringLiteral("history takes no argument, not \"%1\"").arg(words.first())};
        if (parser.isSet(QStringLiteral("number")))
            o.Number = NumberValue(parser, "number");
        o.Unit = parser.value(QStringLiteral("unit"));
        if (parser.isSet(QStringLiteral("since"))) {
            const QString text = parser.value(QStringLiteral("since"));
            QDateTime since = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (!since.isValid())
                since = QDate::fromString(text, Qt::ISODate).startOfDay();
            if (!since.isValid())
                throw TUsageError{QStringLiteral("--since: a date or time as 2027-01-31 or 2027-01-31T08:00 is wanted, not \"%1\"")
                                      .arg(text)};
            o.Since = since;
        }
        o.Json = parser.isSet(QStringLiteral("json"));
        return;
    }
    if (words.size() != 1 || (words.first() != QLatin1String("create") && words.first() != QLatin1String("list")))
        throw TUsageError{words.isEmpty() ? QStringLiteral("create or list is missing")
                                          : QStringLiteral("create or list is wanted, not \"%1\"").arg(words.join(u' '))};
    o.UnitsAction = words.first();
    const bool create = o.UnitsAction == QLatin1String("create");
    for (const char* name : {"first", "last", "format"})
        if (!create && parser.isSet(QLatin1String(name)))
            throw TUsageError{QStringLiteral("--%1 goes with units create").arg(QLatin1String(name))};
    if (!create)
        return;
    for (const char* name : {"series", "first", "last"})
        if (!parser.isSet(QLatin1String(name)))
            throw TUsageError{QStringLiteral("--%1 is missing").arg(QLatin1String(name))};
    o.First = NumberValue(parser, "first");
    o.Last = NumberValue(parser, "last");
    if (o.Last < o.First)
        throw TUsageError{QStringLiteral("--last: %1 is below --first %2").arg(o.Last).arg(o.First)};
    if (parser.isSet(QStringLiteral("format"))) {
        const std::optional<TStampFormat> format = StampFormatNamed(parser.value(QStringLiteral("format")));
        if (!format)
            throw TUsageError{QStringLiteral("--format: le, be, bcd, dec or hex is wanted, not \"%1\"")
                                  .arg(parser.value(QStringLiteral("format")))};
        o.SeriesFormat = *format;
    }
}

void ReadJobOptions(const QCommandLineParser& parser, TJobOptions& o)
{
    const QStringList files = parser.positionalArguments();
    if (o.Command == TCliCommand::Ports) {
        if (!files.isEmpty())
            throw TUsageError{QStringLiteral("ports takes no argument, not \"%1\"").arg(files.first())};
        o.Long = parser.isSet(QStringLiteral("long"));
        return;
    }
    const QString argument = o.Command == TCliCommand::Recover ? QStringLiteral("RECORD") : QStringLiteral("FILE");
    if (files.size() != 1)
        throw TUsageError{files.isEmpty() ? QStringLiteral("%1 is missing").arg(argument)
                                          : QStringLiteral("one %1 is wanted, not %2").arg(argument).arg(files.size())};
    o.File = files.first();
    if (o.File.isEmpty())
        throw TUsageError{QStringLiteral("%1 is empty").arg(argument)};
    if (o.Command != TCliCommand::Recover)
        ReadFormat(parser, o);
    o.Ports = parser.values(QStringLiteral("port"));
    // A record belongs to one device: recover has neither several ports nor a range of its own.
    const bool recover = o.Command == TCliCommand::Recover;
    if (recover && o.Ports.size() > 1)
        throw TUsageError{QStringLiteral("recover takes one --port: a recovery record belongs to one device")};
    if (!recover)
        o.PortsFile = parser.value(QStringLiteral("ports-file"));
    const bool watch = parser.optionNames().contains(QStringLiteral("watch"));
    if (watch) {
        o.WatchFolder = parser.value(QStringLiteral("watch"));
        o.WatchMatch = parser.value(QStringLiteral("match"));
        if (o.WatchFolder.isEmpty())
            throw TUsageError{QStringLiteral("--watch: a folder is wanted")};
        if (!o.Ports.isEmpty() || parser.optionNames().contains(QStringLiteral("ports-file")))
            throw TUsageError{QStringLiteral("--watch takes its ports from the folder; leave --port and --ports-file out")};
        // A bench programs one image into every board; a board's name is not known before it is plugged.
        if (o.File.contains(QLatin1String("{port}")))
            throw TUsageError{QStringLiteral("--watch serves every board with one FILE; {port} has no place in it")};
    } else if (parser.optionNames().contains(QStringLiteral("match"))) {
        throw TUsageError{QStringLiteral("--match goes with --watch")};
    }
    o.Discard = recover && parser.isSet(QStringLiteral("discard"));
    if (o.Discard && !o.Ports.isEmpty())
        throw TUsageError{QStringLiteral("--discard asks no device: leave --port out")};
    if (!o.Discard && !watch
        && ((o.Ports.isEmpty() && !parser.optionNames().contains(QStringLiteral("ports-file"))) || o.Ports.contains(QString())))
        throw TUsageError{QStringLiteral("--port is missing")};
    if (o.Ports.size() == 1 && o.PortsFile.isEmpty())
        o.Port = o.Ports.first();
    if (parser.isSet(QStringLiteral("baud"))) {
        const std::optional<TBaudRate> baud = ParseBaud(parser.value(QStringLiteral("baud")));
        if (!baud)
            throw TUsageError{QStringLiteral("--baud: one of 1200 2400 4800 9600 14400 19200 38400 56000 57600 "
                                             "115200 is wanted, not \"%1\"").arg(parser.value(QStringLiteral("baud")))};
        o.Baud = *baud;
    }
    if (!recover && parser.isSet(QStringLiteral("address")))
        o.Address = AddressValue(parser);
    if (!recover && parser.isSet(QStringLiteral("size"))) {
        o.SizeText = parser.value(QStringLiteral("size"));
        o.Size = SizeValue(o.SizeText);
    } else if (o.Command == TCliCommand::Read) {
        throw TUsageError{QStringLiteral("--size is missing: a read needs to know how much to read")};
    }
    if (parser.isSet(QStringLiteral("attempt-wait"))) {
        bool ok = false;
        o.AttemptWaitMs = parser.value(QStringLiteral("attempt-wait")).toInt(&ok);
        if (!ok || o.AttemptWaitMs < MinAttemptWaitMs || o.AttemptWaitMs > MaxAttemptWaitMs)
            throw TUsageError{QStringLiteral("--attempt-wait: %1 to %2 milliseconds are wanted, not \"%3\"")
                                  .arg(MinAttemptWaitMs).arg(MaxAttemptWaitMs).arg(parser.value(QStringLiteral("attempt-wait")))};
    }
    for (const char* name : {"password-file", "log", "journal", "ports-file", "failed-ports"})
        if (parser.optionNames().contains(QLatin1String(name)) && parser.value(QLatin1String(name)).isEmpty())
            throw TUsageError{QStringLiteral("--%1: a file name is wanted").arg(QLatin1String(name))};
    o.PasswordFile = parser.value(QStringLiteral("password-file"));
    if (parser.isSet(QStringLiteral("log")))
        o.LogFile = parser.value(QStringLiteral("log"));
    o.JournalFile = parser.value(QStringLiteral("journal"));
    if (!recover)
        o.FailedPortsFile = parser.value(QStringLiteral("failed-ports"));
    o.JournalSyslog = parser.isSet(QStringLiteral("journal-syslog"));
    o.Debug = parser.isSet(QStringLiteral("debug"));
    o.Quiet = parser.isSet(QStringLiteral("quiet"));
    if (o.Command == TCliCommand::Write) {
        o.Resume = parser.isSet(QStringLiteral("resume"));
        o.DryRun = parser.isSet(QStringLiteral("dry-run"));
        o.Json = parser.isSet(QStringLiteral("json"));
        if (o.Resume && o.JournalFile.isEmpty())
            throw TUsageError{QStringLiteral("--resume needs --journal: the journal tells where the last write stopped")};
        if (o.Resume && o.DryRun)
            throw TUsageError{QStringLiteral("--resume and --dry-run do not go together")};
        if (o.Json && !o.DryRun)
            throw TUsageError{QStringLiteral("--json goes with --dry-run")};
        if (watch && (o.Resume || o.DryRun))
            throw TUsageError{QStringLiteral("%1 serves one device; --watch is refused it")
                                  .arg(o.Resume ? QStringLiteral("--resume") : QStringLiteral("--dry-run"))};
    }
    if (!o.Discard)
        ReadUnitsSource(parser, o);
    if (o.Command == TCliCommand::Write)
        ReadStamp(parser, o);
}

// names: the short form first where there is one, as Qt lists them in the help.
QCommandLineOption Valued(const QStringList& names, const char* text, const char* value)
{
    return QCommandLineOption(names, QLatin1String(text), QLatin1String(value));
}

QCommandLineOption Flag(const QStringList& names, const char* text)
{
    return QCommandLineOption(names, QLatin1String(text));
}

const char* const UnitsHelp =
    "The units database: sqlite:PATH (default: units.sqlite in the state folder, $XDG_STATE_HOME/zelkeeprom) or a "
    "libpq URI, postgresql://[user@][host][:port][/database][?key=value...]; its password comes from PGPASSFILE or a "
    "service file, never from here.";

QCommandLineOption UnitsOption(const char* text)
{
    const QString help = QLatin1String(UnitsHelp) + (*text ? u' ' + QLatin1String(text) : QString());
    return QCommandLineOption(QStringList{QStringLiteral("units")}, help, QStringLiteral("SOURCE"));
}

void AddUnitsCommandOptions(QCommandLineParser& parser, TCliCommand command)
{
    if (command == TCliCommand::History) {
        parser.addOptions({
            UnitsOption(""),
            QCommandLineOption(QStringList{QStringLiteral("series")}, QStringLiteral("Only the jobs that took a number of the series NAME."),
                               QStringLiteral("NAME")),
            QCommandLineOption(QStringList{QStringLiteral("number")}, QStringLiteral("Only the jobs of unit number N."),
                               QStringLiteral("N")),
            QCommandLineOption(QStringList{QStringLiteral("unit")},
                               QStringLiteral("Only the jobs on the unit ID: its /dev/serial/by-id name, its adapter's serial "
                                              "number or its port."),
                               QStringLiteral("ID")),
            QCommandLineOption(QStringList{QStringLiteral("since")},
                               QStringLiteral("Only the jobs that began at TIME or later: 2027-01-31, 2027-01-31T08:00, local "
                                              "time unless it carries an offset (Z, +02:00)."),
                               QStringLiteral("TIME")),
            QCommandLineOption(QStringList{QStringLiteral("json")}, QStringLiteral("Each job as its journal line, one JSON object a line.")),
        });
        return;
    }
    parser.addOptions({
        UnitsOption(""),
        QCommandLineOption(QStringList{QStringLiteral("series")}, QStringLiteral("The series' name (list: only its numbers)."),
                           QStringLiteral("NAME")),
        QCommandLineOption(QStringList{QStringLiteral("first")}, QStringLiteral("create: the series' first number, decimal."),
                           QStringLiteral("N")),
        QCommandLineOption(QStringList{QStringLiteral("last")}, QStringLiteral("create: the series' last number, decimal."),
                           QStringLiteral("N")),
        QCommandLineOption(QStringList{QStringLiteral("format")},
                           QStringLiteral("create: how a number is written into memory: le (binary, least significant byte "
                                          "first; the default), be (binary, most significant first), bcd (packed decimal), dec "
                                          "(decimal ASCII digits), hex (hexadecimal ASCII digits); zero-padded to the stamp's width."),
                           QStringLiteral("FORMAT")),
    });
    parser.addPositionalArgument(QStringLiteral("ACTION"), QStringLiteral("create or list."));
}

void AddJobOptions(QCommandLineParser& parser, TCliCommand command)
{
    // A record belongs to one device: recover serves one port.
    const bool onePort = command == TCliCommand::Recover;
    QList<QCommandLineOption> options{
        Valued({QStringLiteral("p"), QStringLiteral("port")},
               onePort ? "Serial port: a name that \"zelkprog ports\" lists, or a device path."
                       : "Serial port: a name that \"zelkprog ports\" lists, or a device path. Given more than once, "
                         "the devices on all of them are served at once.",
               "PORT"),
        Valued({QStringLiteral("ports-file")}, "More ports, one a line (# starts a comment), served at once with those of --port; - reads "
               "them from standard input.", "FILE"),
        Valued({QStringLiteral("b"), QStringLiteral("baud")},
               "Baud rate: 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 (default 19200).", "RATE"),
        Valued({QStringLiteral("a"), QStringLiteral("address")},
               "Start address in device memory, 1 to 6 hexadecimal digits, optional 0x (default 000000).", "HEX"),
        command == TCliCommand::Read
            ? Valued({QStringLiteral("s"), QStringLiteral("size")},
                     "Bytes to read: hexadecimal (1000, 0x1000) or decimal with a unit (64k, 2M). Required.", "SIZE")
            : Valued({QStringLiteral("s"), QStringLiteral("size")},
                     "Bytes to take from the start of FILE, which must hold at least that many: hexadecimal "
                     "(1000, 0x1000) or decimal with a unit (64k, 2M) (default: the whole file, 1 byte to 2M).",
                     "SIZE"),
        Valued({QStringLiteral("format")},
               command == TCliCommand::Read
                   ? "How to save FILE: bin (raw bytes), ihex (Intel HEX) or srec (S-record) (default: by the name, "
                     ".hex .ihex .ihx Intel HEX, .srec .s19 .s28 .s37 .mot S-record, else raw bytes)."
                   : "What FILE holds: bin (raw bytes), ihex (Intel HEX) or srec (S-record) (default: by the name, "
                     ".hex .ihex .ihx Intel HEX, .srec .s19 .s28 .s37 .mot S-record, else raw bytes). Intel HEX and "
                     "S-record files carry their addresses: no --address, no --size.",
               "FORMAT"),
        Valued({QStringLiteral("password-file")}, "Read the engineer password from the first line of FILE.", "FILE"),
        Valued({QStringLiteral("log")},
               onePort ? "Traffic log (default ZelkEeprom.log in the current directory, as the window)."
                       : "Traffic log (default ZelkEeprom.log in the current directory, as the window). With several "
                         "ports each has its own: {port} in FILE stands for the port's base name, else the name gains "
                         "it (ZelkEeprom-ttyUSB3.log).",
               "FILE"),
        Flag({QStringLiteral("debug")}, "Dump every frame into the traffic log (the window's DebugLevel 1)."),
        Flag({QStringLiteral("q"), QStringLiteral("quiet")},
             "No progress display, no summary and no outcome text; failures still go to standard error."),
        Valued({QStringLiteral("journal")},
               "Append one JSON line about this run to FILE, for traceability of every unit; a run that cannot be "
               "recorded does not start. - writes the lines to standard output (the outcome text then goes to "
               "standard error).", "FILE"),
        Flag({QStringLiteral("journal-syslog")},
             "Send the same line to the system log as well (tag zelkprog), from where journald or rsyslog can "
             "forward every station's records to one server."),
        Valued({QStringLiteral("attempt-wait")},
               "Milliseconds to wait at least for each reply before the request is sent again, up to five times "
               "(default 1000, as the window); longer for a device whose replies come later.", "MS"),
        UnitsOption("Given, every job is recorded in its history too (zelkprog history)."),
    };
    if (command == TCliCommand::Recover) {
        options.removeIf([](const QCommandLineOption& option) {
            return QStringList{QStringLiteral("ports-file"), QStringLiteral("address"), QStringLiteral("size"),
                               QStringLiteral("format")}.contains(
                option.names().constLast());
        });
        parser.addOptions(options);
        parser.addOption(Flag({QStringLiteral("discard")},
                              "Remove RECORD without putting it back: its sector stays as the device holds it. No --port."));
        parser.addPositionalArgument(QStringLiteral("RECORD"), QStringLiteral("The recovery record a failed write named."));
        return;
    }
    options << Valued({QStringLiteral("failed-ports")},
                      "Write the ports of the devices that failed or were cancelled to FILE, one a line, as "
                      "--ports-file takes them for a re-run (an empty file when all passed).", "FILE");
    if (command != TCliCommand::Read)
        options << Valued({QStringLiteral("watch")},
                          "Watch mode: serve each board as it is plugged in. DIR is a folder of port names "
                          "(/dev/serial/by-id on a bench); a port that appears there, or a name that now leads to "
                          "another device, gets one job; the ports there at the start are left alone. Runs until "
                          "SIGINT, SIGTERM or SIGHUP.", "DIR")
                << Valued({QStringLiteral("match")},
                          "With --watch: only the names in DIR that match GLOB (usb-FTDI_*) are ports.", "GLOB");
    parser.addOptions(options);
    if (command == TCliCommand::Write)
        parser.addOptions({
            Flag({QStringLiteral("resume")},
                 "Go on where the last unfinished write of the same image, address and size in --journal stopped: "
                 "each sector it verified is confirmed by one CRC request, the rest is written as usual. A sector "
                 "the device no longer holds means the whole range is written."),
            Flag({QStringLiteral("dry-run")},
                 "Only plan the write: log in and send the compare reads it would send, then print per sector what it "
                 "would do, its requests, its bytes on the line and its time. No clock, erase, write or restart."),
            Flag({QStringLiteral("json")}, "With --dry-run: the plan as one JSON object on standard output."),
            Valued({QStringLiteral("stamp")},
                   "STAMP is ADDRESS:WIDTH[:FORMAT]: give each board the next free number of --series, written at ADDRESS "
                   "(hexadecimal) in WIDTH bytes as "
                   "FORMAT (le, be, bcd, dec, hex; default: the series' own), in place of the image's bytes there, for "
                   "that board alone; the write and its CRC checks cover it. The number is reserved in --units before "
                   "the board is erased, and marked used or failed as the board ends.", "STAMP"),
            Valued({QStringLiteral("series")}, "With --stamp: the series of unit numbers (zelkprog units create).", "NAME"),
            Flag({QStringLiteral("reuse-failed")}, "With --stamp: give the numbers of boards that failed again, the lowest first."),
        });
    parser.addPositionalArgument(QStringLiteral("FILE"), command == TCliCommand::Read
                                                             ? QStringLiteral("The file to save what was read to; - for standard "
                                                                              "output, which then gets nothing else.")
                                                             : QStringLiteral("The image file: raw bytes, Intel HEX or S-record; - for "
                                                                              "standard input."));
}

const TCommandInfo* FindCommand(const QString& name)
{
    for (const TCommandInfo& c : Commands)
        if (name == QLatin1String(c.Name))
            return &c;
    return nullptr;
}

TParsedCommandLine HelpOutcome(const QString& text)
{
    TParsedCommandLine result;
    result.Outcome = TParsedCommandLine::Help;
    result.Text = text;
    return result;
}

TParsedCommandLine ParseCommand(const TCommandInfo& info, const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(info.Description));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    const bool units = info.Command == TCliCommand::Units || info.Command == TCliCommand::History;
    if (info.Command == TCliCommand::Ports)
        parser.addOption(Flag({QStringLiteral("l"), QStringLiteral("long")},
                              "Add, tab-separated, the description, manufacturer, serial number, VID:PID and "
                              "the stable /dev/serial/by-id name of each port; - for what is unknown."));
    else if (units)
        AddUnitsCommandOptions(parser, info.Command);
    else
        AddJobOptions(parser, info.Command);
    if (!parser.parse(arguments))
        return UsageFailure(parser.errorText(), &info);
    if (parser.isSet(help))
        return HelpOutcome(CommandHelp(info, parser));
    TParsedCommandLine result;
    result.Options.Command = info.Command;
    try {
        if (units)
            ReadUnitsCommand(parser, result.Options);
        else
            ReadJobOptions(parser, result.Options);
    } catch (const TUsageError& e) {
        return UsageFailure(e.Message, &info);
    }
    result.Outcome = TParsedCommandLine::Run;
    return result;
}

} // namespace

std::optional<TBaudRate> ParseBaud(const QString& text)
{
    for (int rate = br1200; rate <= br115200; ++rate)
        if (text == QLatin1String(BaudRateNames[rate]))
            return static_cast<TBaudRate>(rate);
    return std::nullopt;
}

TParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    const QString first = arguments.value(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return HelpOutcome(TopLevelHelp());
    if (first == QLatin1String("--version") || first == QLatin1String("-V"))
        return HelpOutcome(VersionText(QStringLiteral("zelkprog")));
    if (first == QLatin1String("help")) {
        if (arguments.size() > 3)
            return UsageFailure(QStringLiteral("help takes one COMMAND at most"), nullptr);
        if (arguments.size() == 2 || arguments.at(2) == QLatin1String("-h") || arguments.at(2) == QLatin1String("--help"))
            return HelpOutcome(TopLevelHelp());
        const TCommandInfo* info = FindCommand(arguments.at(2));
        if (!info)
            return UsageFailure(QStringLiteral("unknown command \"%1\"").arg(arguments.at(2)), nullptr);
        return ParseCommand(*info, {arguments.value(0), QStringLiteral("--help")});
    }
    const TCommandInfo* info = FindCommand(first);
    if (!info)
        return UsageFailure(first.isEmpty() ? QStringLiteral("a command is missing")
                                            : QStringLiteral("unknown command \"%1\"").arg(first),
                            nullptr);
    QStringList rest = arguments.mid(2);
    rest.prepend(arguments.value(0, QStringLiteral("zelkprog")));
    return ParseCommand(*info, rest);
}

/*
 * Turns the program's arguments into either a job to run, a help or version text, or a message
 * about wrong usage. ParseCommandLine is the way in: it answers the top-level options itself,
 * finds the command in the Commands table, registers that command's options with a
 * QCommandLineParser and lets ReadJobOptions check the values and copy them into the result. A
 * wrong value travels as a TUsageError from the checks up to ParseCommandLine, which turns it into
 * text. Option names are plain strings shared by AddJobOptions and ReadJobOptions, so a name
 * changed in one has to change in the other. No file or port is opened here; only the form of the
 * input is judged.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

struct TCommandInfo {
    const char* Name;
    TCliCommand Command;
    const char* Synopsis;
    const char* Summary;      // one line for the list of commands
    const char* Description;  // the command's own help
};

// The order here is the order in the help. A further row gets all the job options and the FILE
// rules without more code, since only Ports is treated apart.
const TCommandInfo Commands[] = {
    {"ports", TCliCommand::Ports, "ports", "list the serial ports the window offers",
     "Lists the serial ports the window offers, one per line, in its order."},
    {"write", TCliCommand::Write, "write --port PORT... [options] FILE", "write an image file into the device",
     "Loads FILE as the window does, authenticates, sets the device clock, programs the range\n"
     "sector by sector and restarts the device."},
    {"read", TCliCommand::Read, "read --port PORT... --size HEX [options] FILE", "read device memory into a file",
     "Authenticates, reads the range with a CRC-16 check every 4096 bytes and saves it to FILE.\n"
     "A failed or cancelled read leaves an existing FILE as it was."},
    {"verify", TCliCommand::Verify, "verify --port PORT... [options] FILE", "compare device memory with a file",
     "Authenticates and compares the device memory from --address on with the first --size bytes\n"
     "of FILE by the device's CRC-16, one request per 4096 bytes. Writes nothing, sends no clock\n"
     "and no restart."},
};

// Starts with a line break because it is appended directly to the text before it. The help of
// ports leaves it out, as no password or job is involved there.
const char* const Footer =
    "\nPassword: the first line of --password-file FILE; else the environment variable ZELK_PASSWORD;\n"
    "else the devices' factory password from the factory settings (share/zelkeeprom/factory.ini,\n"
    "or the file named by ZELK_FACTORY_SETTINGS), as the window starts with. 1 to 6 decimal digits; fewer\n"
    "than 4 are filled with 0 on the left, as the window's field does. It is never an argument: other\n"
    "users of the machine could read it.\n"
    "\nProgress goes to standard error when it is a terminal, and a summary after the job.\n"
    "On success standard output gets the outcome text; failures go to standard error.\n"
    "\nSeveral ports (--port more than once, --ports-file): every device runs its own job at once, with\n"
    "its own traffic log and journal line; {port} in FILE stands for the port's base name (a read of\n"
    "several devices needs it). One progress line per device on a terminal, else one line per device as\n"
    "it ends, then a table of all; exit 0 only when every device succeeded.\n"
    "\nExit status: 0 success (a read that got less than asked included), 1 the job failed on the\n"
    "device or the link (a verify mismatch included), 2 bad usage or input, found before the port is\n"
    "opened, 3 cancelled by SIGINT or SIGTERM.\n";

// Bounds against slips of the keyboard; the wait a line needs is the user's to know.
constexpr int MinAttemptWaitMs = 50;
constexpr int MaxAttemptWaitMs = 60000;

// Thrown by HexValue and ReadJobOptions and caught in ParseCommandLine. It does not derive from
// std::exception, so a call to either from outside that try block needs its own handler.
struct TUsageError {
    QString Message;
};

QString TopLevelHelp()
{
    QString text = QStringLiteral(
        "Usage: zelkprog COMMAND [options]\n\n"
        "Writes, reads and verifies the memory of a Zelk device over a serial port, with the same link,\n"
        "operations and messages as the ZelkEeprom window.\n\nCommands:\n");
    // Names are padded to 7 characters, one more than the longest, "verify", so that the summaries
    // line up. A longer name needs a larger width.
    for (const TCommandInfo& c : Commands)
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(c.Name).leftJustified(7), QLatin1String(c.Summary));
    text += QStringLiteral("\nRun \"zelkprog COMMAND --help\" for the options of a command. "
                           "\"zelkprog --version\" shows the version.\n");
    return text + QLatin1String(Footer);
}

// The help of one command: our synopsis in place of Qt's generic usage line.
QString CommandHelp(const TCommandInfo& info, const QCommandLineParser& parser)
{
    // Qt's help text begins with its usage line, and everything up to the first line break is cut.
    // Were there no line break, indexOf would give -1, the count would be 0 and nothing would be
    // removed.
    QString body = parser.helpText();
    body.remove(0, body.indexOf(u'\n') + 1);
    QString text = QStringLiteral("Usage: zelkprog %1\n").arg(QLatin1String(info.Synopsis)) + body;
    return info.Command == TCliCommand::Ports ? text : text + QLatin1String(Footer);
}

// Checks the form only: 0 and FFFFFF both pass, and whether the range suits the device or the file
// is not decided here. The message quotes the text as typed.
int HexValue(const QCommandLineParser& parser, const QString& name)
{
    const std::optional<int> value = ParseHex(parser.value(name));
    if (!value)
        throw TUsageError{QStringLiteral("--%1: 1 to 6 hexadecimal digits are wanted, with an optional 0x, not \"%2\"")
                              .arg(name, parser.value(name))};
    return *value;
}

void ReadJobOptions(const QCommandLineParser& parser, TJobOptions& o)
{
    const QStringList files = parser.positionalArguments();
    // Has to return before the options are read, because AddJobOptions was not called for this
    // command and the parser does not know their names.
    if (o.Command == TCliCommand::Ports) {
        if (!files.isEmpty())
            throw TUsageError{QStringLiteral("ports takes no argument, not \"%1\"").arg(files.first())};
        return;
    }
    if (files.size() != 1)
        throw TUsageError{files.isEmpty() ? QStringLiteral("FILE is missing")
                                          : QStringLiteral("one FILE is wanted, not %1").arg(files.size())};
    o.File = files.first();
    if (o.File.isEmpty())
        throw TUsageError{QStringLiteral("FILE is empty")};
    // Keeps every --port in the order given, while value(), used for the other options, gives the
    // last one when an option is repeated.
    o.Ports = parser.values(QStringLiteral("port"));
    o.PortsFile = parser.value(QStringLiteral("ports-file"));
    // Either source of ports is enough. A single empty --port is refused even beside good ones,
    // since an empty string in the list equals QString().
    if ((o.Ports.isEmpty() && !parser.isSet(QStringLiteral("ports-file"))) || o.Ports.contains(QString()))
        throw TUsageError{QStringLiteral("--port is missing")};
    if (parser.isSet(QStringLiteral("baud"))) {
        const std::optional<TBaudRate> baud = ParseBaud(parser.value(QStringLiteral("baud")));
        if (!baud)
            throw TUsageError{QStringLiteral("--baud: one of 1200 2400 4800 9600 14400 19200 38400 56000 57600 "
                                             "115200 is wanted, not \"%1\"").arg(parser.value(QStringLiteral("baud")))};
        o.Baud = *baud;
    }
    if (parser.isSet(QStringLiteral("address")))
        o.Address = HexValue(parser, QStringLiteral("address"));
    // Without --size a write or verify leaves o.Size untouched, which stands for the whole file; a
    // read has no file to take a length from.
    if (parser.isSet(QStringLiteral("size")))
        o.Size = HexValue(parser, QStringLiteral("size"));
    else if (o.Command == TCliCommand::Read)
        throw TUsageError{QStringLiteral("--size is missing: a read needs to know how much to read")};
    if (parser.isSet(QStringLiteral("attempt-wait"))) {
        bool ok = false;
        // Decimal digits only. toInt gives 0 for text that is no number, and ok tells that apart
        // from a typed 0. Both bounds are included: 50 passes, 49 does not.
        o.AttemptWaitMs = parser.value(QStringLiteral("attempt-wait")).toInt(&ok);
        if (!ok || o.AttemptWaitMs < MinAttemptWaitMs || o.AttemptWaitMs > MaxAttemptWaitMs)
            throw TUsageError{QStringLiteral("--attempt-wait: %1 to %2 milliseconds are wanted, not \"%3\"")
                                  .arg(MinAttemptWaitMs).arg(MaxAttemptWaitMs).arg(parser.value(QStringLiteral("attempt-wait")))};
    }
    // value() is empty both for an option that is absent and for one given as "--password-file=",
    // so isSet has to tell them apart. Without this check the empty name would count as not given,
    // and the password would silently come from the next source.
    for (const char* name : {"password-file", "log", "journal", "ports-file"})
        if (parser.isSet(QLatin1String(name)) && parser.value(QLatin1String(name)).isEmpty())
            throw TUsageError{QStringLiteral("--%1: a file name is wanted").arg(QLatin1String(name))};
    o.PasswordFile = parser.value(QStringLiteral("password-file"));
    // Assigned only when given, so that the default already in o.LogFile survives; for the
    // password and journal files an empty name means none was given.
    if (parser.isSet(QStringLiteral("log")))
        o.LogFile = parser.value(QStringLiteral("log"));
    o.JournalFile = parser.value(QStringLiteral("journal"));
    o.JournalSyslog = parser.isSet(QStringLiteral("journal-syslog"));
    o.Debug = parser.isSet(QStringLiteral("debug"));
    o.Quiet = parser.isSet(QStringLiteral("quiet"));
}

void AddJobOptions(QCommandLineParser& parser, TCliCommand command)
{
    // The third argument, the value's name, is what makes Qt expect a value after the option; flag
    // leaves it out. Defaults stand only in the help texts, so a changed default in TJobOptions
    // needs its text changed here too.
    auto valued = [](const char* name, const char* text, const char* value) {
        return QCommandLineOption(QLatin1String(name), QLatin1String(text), QLatin1String(value));
    };
    auto flag = [](const char* name, const char* text) { return QCommandLineOption(QLatin1String(name), QLatin1String(text)); };
    parser.addOptions({
        valued("port", "Serial port: a name that \"zelkprog ports\" lists, or a device path. Given more than "
                       "once, the devices on all of them are served at once.", "PORT"),
        valued("ports-file", "More ports, one a line, served at once with those of --port.", "FILE"),
        valued("baud", "Baud rate: 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 (default 19200).", "RATE"),
        valued("address", "Start address in device memory, 1 to 6 hexadecimal digits, optional 0x (default 000000).",
               "HEX"),
        command == TCliCommand::Read
            ? valued("size", "Bytes to read, 1 to 6 hexadecimal digits, optional 0x. Required.", "HEX")
            : valued("size", "Bytes to take from the start of FILE, which must hold at least that many (default: "
                             "the whole file, 1 to 200000 hexadecimal bytes).", "HEX"),
        valued("password-file", "Read the engineer password from the first line of FILE.", "FILE"),
        valued("log", "Traffic log (default ZelkEeprom.log in the current directory, as the window). With several "
                      "ports each has its own: {port} in FILE stands for the port's base name, else the name "
                      "gains it (ZelkEeprom-ttyUSB3.log).", "FILE"),
        flag("debug", "Dump every frame into the traffic log (the window's DebugLevel 1)."),
        flag("quiet", "No progress display and no summary on standard error."),
        valued("journal", "Append one JSON line about this run to FILE, for traceability of every unit; a run "
                          "that cannot be recorded does not start.", "FILE"),
        flag("journal-syslog", "Send the same line to the system log as well (tag zelkprog), from where journald "
                               "or rsyslog can forward every station's records to one server."),
        valued("attempt-wait", "Milliseconds to wait for each reply before the request is sent again, up to five "
                               "times (default 1000, as the window).", "MS"),
    });
    // Serves the help text only. Qt does not enforce positional arguments; ReadJobOptions counts
    // them.
    parser.addPositionalArgument(QStringLiteral("FILE"), command == TCliCommand::Read
                                                             ? QStringLiteral("The file to save what was read to.")
                                                             : QStringLiteral("The image file: raw bytes, no header."));
}

} // namespace

// The prefix lies outside the captured group, so "0x1F0" is converted from "1F0" and gives 496.
// Six digits reach at most FFFFFF, 16777215, which fits an int, so the conversion needs no
// overflow check. Empty text, a sign or a seventh digit gives no value.
std::optional<int> ParseHex(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^(?:0[xX])?([0-9A-Fa-f]{1,6})$"));
    const QRegularExpressionMatch match = hex.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt(nullptr, 16);
}

// Compares text, not numbers, so "019200" is refused. The enumerators from br1200 to br115200
// serve as indexes into BaudRateNames and must stay consecutive and in the same order as the
// names.
std::optional<TBaudRate> ParseBaud(const QString& text)
{
    for (int rate = br1200; rate <= br115200; ++rate)
        if (text == QLatin1String(BaudRateNames[rate]))
            return static_cast<TBaudRate>(rate);
    return std::nullopt;
}

TParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    TParsedCommandLine result;
    // value() gives an empty string when the list is too short, so a call without arguments ends
    // in the "a command is missing" message below.
    const QString first = arguments.value(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        result.Outcome = TParsedCommandLine::Help;
        result.Text = TopLevelHelp();
        return result;
    }
    if (first == QLatin1String("--version")) {
        result.Outcome = TParsedCommandLine::Help;
        // The literals are joined at compile time, so ZELK_VERSION has to be a string literal
        // itself.
        result.Text = QStringLiteral("zelkprog " ZELK_VERSION "\n");
        return result;
    }
    const TCommandInfo* info = nullptr;
    for (const TCommandInfo& c : Commands)
        if (first == QLatin1String(c.Name))
            info = &c;
    // Outcome keeps its initial value here and at the other failures below; only Text is filled.
    if (!info) {
        result.Text = first.isEmpty() ? QStringLiteral("a command is missing; see \"zelkprog --help\"")
                                      : QStringLiteral("unknown command \"%1\"; see \"zelkprog --help\"").arg(first);
        return result;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QLatin1String(info->Description));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    parser.addOption(help);
    if (info->Command != TCliCommand::Ports)
        AddJobOptions(parser, info->Command);
    // parse() skips the first entry as the program name. From "zelkprog write --port ttyUSB0
    // a.bin" the list becomes "zelkprog --port ttyUSB0 a.bin"; without the name in front, "--port"
    // would be skipped and two files counted.
    QStringList rest = arguments.mid(2);
    rest.prepend(arguments.value(0, QStringLiteral("zelkprog")));
    // parse() reports an unknown option or a missing value by returning false, whereas Qt's
    // process() would end the program itself.
    if (!parser.parse(rest)) {
        result.Text = parser.errorText();
        return result;
    }
    // Asked before the job options are checked, so "write --help" works without a port or FILE.
    if (parser.isSet(help)) {
        result.Outcome = TParsedCommandLine::Help;
        result.Text = CommandHelp(*info, parser);
        return result;
    }
    // Set first because ReadJobOptions chooses its rules by the command.
    result.Options.Command = info->Command;
    try {
        ReadJobOptions(parser, result.Options);
    } catch (const TUsageError& e) {
        result.Text = e.Message;
        return result;
    }
    // Reached only when every check has passed. After a usage error Options may be partly filled,
    // so it is to be used only with Run.
    result.Outcome = TParsedCommandLine::Run;
    return result;
}

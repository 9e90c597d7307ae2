#include "CommandLine.h"

#include "BuildInfo.h"
#include "CommandTable.h"
#include "ImageFormat.h"

#include "Errors.h"
#include "SizeText.h"
#include "UnitSource.h"

#include <QCommandLineParser>

namespace {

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
// Both bounds are themselves accepted.
constexpr int MaxAttemptWaitMs = 60000;

// Thrown by the functions that read options and caught in ParseCommand, which adds the hint at the
// command's help. It does not derive from std::exception, so a handler for that type would miss
// it: whatever throws it has to be called from inside ParseCommand's try block.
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
    for (const TCommandInfo& c : Commands())
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(c.Name).leftJustified(7), QLatin1String(c.Summary));
    text += QStringLiteral("  %1  %2\n").arg(QStringLiteral("help").leftJustified(7), QStringLiteral("show the help of a command"));
    text += QStringLiteral("\nRun \"zelkprog COMMAND --help\" for the options of a command.\n");
    return text + QLatin1String(Footer);
}

// The help of one command: our synopsis in place of Qt's generic usage line.
QString CommandHelp(const TCommandInfo& info, const QCommandLineParser& parser)
{
    QString body = parser.helpText();
    // Qt's text starts with its own usage line, which goes together with its line break. Were
    // there no break, indexOf would give -1 and the count would be 0, so nothing would be cut.
    body.remove(0, body.indexOf(u'\n') + 1);
    QString text = QStringLiteral("Usage: zelkprog %1\n").arg(QLatin1String(info.Synopsis)) + body;
    return info.Command == TCliCommand::Ports
               ? text
               : text + QStringLiteral("\nNumbers, password and exit status: see \"zelkprog --help\".\n");
}

// A complaint names the problem once and where to read more once.
TParsedCommandLine UsageFailure(const QString& problem, const TCommandInfo* info)
{
    // Outcome is Fail from the start, so only the text has to be set.
    TParsedCommandLine result;
    // With the row of write the hint reads "zelkprog write --help", with a null info "zelkprog
    // --help"; the blank after the name comes with the name. Both values are put in by one arg
    // call, so a %2 inside the user's own text is not taken for a placeholder.
    result.Text = QStringLiteral("%1\nSee \"zelkprog %2--help\".")
                      .arg(problem, info ? QLatin1String(info->Name) + u' ' : QString());
    return result;
}

int AddressValue(const QString& text)
{
    const std::optional<int> value = ParseHex(text);
    if (!value)
        throw TUsageError{QStringLiteral("--address: 1 to 6 hexadecimal digits are wanted, with an optional 0x, not \"%1\"")
                              .arg(text)};
    return *value;
}

// Takes the text instead of the parser because the caller also keeps it in SizeText, for messages
// in the user's notation. 1000 gives 4096 and 64k gives 65536.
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
        QStringList names;
        for (const TImageFormatEntry& entry : ImageFormats())
            names << QLatin1String(entry.Name);
        throw TUsageError{QStringLiteral("--format: %1 or %2 is wanted, not \"%3\"")
                              .arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.last(),
                                   parser.value(QStringLiteral("format")))};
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

// Whether the command takes the option and the command line gives it.
bool Given(const QCommandLineParser& parser, TCliCommand command, const TOptionInfo& option)
{
    return Takes(option, command) && parser.isSet(QLatin1String(option.Long));
}

// What the options declare of each other: what each needs and what it rules out.
void CheckOptionRules(const QCommandLineParser& parser, TCliCommand command)
{
    for (const TOptionInfo& option : CommandOptions())
        if (Given(parser, command, option))
            for (const TOptionRule& rule : option.Rules)
                if (rule.Other && parser.isSet(QLatin1String(rule.Other)) == (rule.Kind == TOptionRule::Excludes))
                    throw TUsageError{QLatin1String(rule.Complaint)};
}

// The options that go straight into the job's: flags, and values refused empty where they name a
// file or a folder.
void ReadPlainOptions(const QCommandLineParser& parser, TJobOptions& o)
{
    for (const TOptionInfo& option : CommandOptions()) {
        if (!Given(parser, o.Command, option))
            continue;
        if (option.Flag)
            o.*option.Flag = true;
        if (option.Text) {
            const QString name = QLatin1String(option.Long);
            o.*option.Text = parser.value(name);
            if (option.WhenEmpty && (o.*option.Text).isEmpty())
                throw TUsageError{QStringLiteral("--%1: %2").arg(name, QLatin1String(option.WhenEmpty))};
        }
    }
}

// The value of an option the command takes, when it is given.
std::optional<QString> ValueOf(const QCommandLineParser& parser, TCliCommand command, const char* name)
{
    for (const TOptionInfo& option : CommandOptions())
        if (QLatin1String(option.Long) == QLatin1String(name) && Given(parser, command, option))
            return parser.value(QLatin1String(name));
    return std::nullopt;
}

qint64 NumberValue(const QCommandLineParser& parser, const char* name)
{
    const QString text = parser.value(QLatin1String(name));
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < 0 || text.startsWith(u'+'))
        throw TUsageError{QStringLiteral("--%1: a decimal number from 0 up is wanted, not \"%2\"").arg(QLatin1String(name), text)};
    return value;
}

// --units is checked before anything opens; given, the jobs are recorded there.
void ReadUnitsSource(const QCommandLineParser& parser, TJobOptions& o)
{
    o.UnitsGiven = ValueOf(parser, o.Command, "units").has_value();
    try {
        ParseUnitSource(o.UnitsSource);
    } catch (const EZelkError& e) {
        throw TUsageError{e.Message()};
    }
}

void ReadStamp(const QCommandLineParser& parser, TJobOptions& o)
{
    const std::optional<QString> text = ValueOf(parser, o.Command, "stamp");
    if (!text)
        return;
    QString problem;
    o.Stamp = ParseStamp(*text, &problem);
    if (!o.Stamp)
        throw TUsageError{QStringLiteral("--stamp: %1").arg(problem)};
}

// units create and list, history: which series, numbers and times.
void ReadUnitsCommand(const QCommandLineParser& parser, TJobOptions& o)
{
    ReadPlainOptions(parser, o);
    CheckOptionRules(parser, o.Command);
    ReadUnitsSource(parser, o);
    const QStringList words = parser.positionalArguments();
    if (o.Command == TCliCommand::History) {
        if (!words.isEmpty())
            throw TUsageError{QStringLiteral("history takes no argument, not \"%1\"").arg(words.first())};
        if (parser.isSet(QStringLiteral("number")))
            o.Number = NumberValue(parser, "number");
        if (const std::optional<QString> text = ValueOf(parser, o.Command, "since")) {
            QDateTime since = QDateTime::fromString(*text, Qt::ISODateWithMs);
            if (!since.isValid())
                since = QDate::fromString(*text, Qt::ISODate).startOfDay();
            if (!since.isValid())
                throw TUsageError{QStringLiteral("--since: a date or time as 2027-01-31 or 2027-01-31T08:00 is wanted, not \"%1\"")
                                      .arg(*text)};
            o.Since = since;
        }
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
    if (const std::optional<QString> text = ValueOf(parser, o.Command, "format")) {
        const std::optional<TStampFormat> format = StampFormatNamed(*text);
        if (!format)
            throw TUsageError{QStringLiteral("--format: le, be, bcd, dec or hex is wanted, not \"%1\"").arg(*text)};
        o.SeriesFormat = *format;
    }
}

void ReadJobOptions(const QCommandLineParser& parser, const TCommandInfo& info, TJobOptions& o)
{
    const QStringList files = parser.positionalArguments();
    if (!info.Argument) {
        if (!files.isEmpty())
            throw TUsageError{QStringLiteral("%1 takes no argument, not \"%2\"").arg(QLatin1String(info.Name), files.first())};
        ReadPlainOptions(parser, o);
        return;
    }
    const QString argument = QLatin1String(info.Argument);
    if (files.size() != 1)
        throw TUsageError{files.isEmpty() ? QStringLiteral("%1 is missing").arg(argument)
                                          : QStringLiteral("one %1 is wanted, not %2").arg(argument).arg(files.size())};
    o.File = files.first();
    if (o.File.isEmpty())
        throw TUsageError{QStringLiteral("%1 is empty").arg(argument)};
    const bool recover = o.Command == TCliCommand::Recover;
    if (!recover)
        ReadFormat(parser, o);
    o.Ports = parser.values(QStringLiteral("port"));
    // A record belongs to one device: recover has neither several ports nor a range of its own.
    if (recover && o.Ports.size() > 1)
        throw TUsageError{QStringLiteral("recover takes one --port: a recovery record belongs to one device")};
    ReadPlainOptions(parser, o);
    CheckOptionRules(parser, o.Command);
    const bool watch = !o.WatchFolder.isEmpty();
    // A bench programs one image into every board; a board's name is not known before it is plugged.
    if (watch && o.File.contains(QLatin1String("{port}")))
        throw TUsageError{QStringLiteral("--watch serves every board with one FILE; {port} has no place in it")};
    if (!o.Discard && !watch && ((o.Ports.isEmpty() && o.PortsFile.isEmpty()) || o.Ports.contains(QString())))
        throw TUsageError{QStringLiteral("--port is missing")};
    if (o.Ports.size() == 1 && o.PortsFile.isEmpty())
        o.Port = o.Ports.first();
    if (const std::optional<QString> text = ValueOf(parser, o.Command, "baud")) {
        const std::optional<TBaudRate> baud = ParseBaud(*text);
        if (!baud)
            throw TUsageError{QStringLiteral("--baud: one of 1200 2400 4800 9600 14400 19200 38400 56000 57600 "
                                             "115200 is wanted, not \"%1\"").arg(*text)};
        o.Baud = *baud;
    }
    if (const std::optional<QString> text = ValueOf(parser, o.Command, "address"))
        o.Address = AddressValue(*text);
    if (const std::optional<QString> text = ValueOf(parser, o.Command, "size")) {
        o.SizeText = *text;
        o.Size = SizeValue(o.SizeText);
    }
    for (const TOptionInfo& option : CommandOptions())
        if (option.WhenMissing && Takes(option, o.Command) && !parser.isSet(QLatin1String(option.Long)))
            throw TUsageError{QLatin1String(option.WhenMissing)};
    if (const std::optional<QString> text = ValueOf(parser, o.Command, "attempt-wait")) {
        bool ok = false;
        o.AttemptWaitMs = text->toInt(&ok);
        if (!ok || o.AttemptWaitMs < MinAttemptWaitMs || o.AttemptWaitMs > MaxAttemptWaitMs)
            throw TUsageError{QStringLiteral("--attempt-wait: %1 to %2 milliseconds are wanted, not \"%3\"")
                                  .arg(MinAttemptWaitMs).arg(MaxAttemptWaitMs).arg(*text)};
    }
    ReadUnitsSource(parser, o);
    ReadStamp(parser, o);
}

// From the formats' table, so that a new format shows up in the help.
QString FormatHelp(TCliCommand command)
{
    const QString formats = QStringLiteral("%1 (default: by the name, %2, else raw bytes).")
                                .arg(ImageFormatChoices(), ImageFormatSuffixes());
    if (command == TCliCommand::Read)
        return QStringLiteral("How to save FILE: ") + formats;
    QStringList texts;
    for (const TImageFormatEntry& entry : ImageFormats())
        if (entry.IsText())
            texts << QLatin1String(entry.Title);
    return QStringLiteral("What FILE holds: %1 %2 files carry their addresses: no --address, no --size.")
        .arg(formats, texts.join(QStringLiteral(" and ")));
}

void AddOptions(QCommandLineParser& parser, const TCommandInfo& info)
{
    for (const TOptionInfo& option : CommandOptions()) {
        if (!Takes(option, info.Command))
            continue;
        QStringList names;
        if (option.Short)
            names << QLatin1String(option.Short);
        names << QLatin1String(option.Long);
        const QString help = option.Help ? QLatin1String(option.Help) : FormatHelp(info.Command);
        parser.addOption(option.Value ? QCommandLineOption(names, help, QLatin1String(option.Value))
                                      : QCommandLineOption(names, help));
    }
    if (info.Argument)
        parser.addPositionalArgument(QLatin1String(info.Argument), QLatin1String(info.ArgumentHelp));
}

// Carries the version text as well as help.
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
    AddOptions(parser, info);
    if (!parser.parse(arguments))
        return UsageFailure(parser.errorText(), &info);
    if (parser.isSet(help))
        return HelpOutcome(CommandHelp(info, parser));
    TParsedCommandLine result;
    result.Options.Command = info.Command;
    try {
        if (info.Command == TCliCommand::Units || info.Command == TCliCommand::History)
            ReadUnitsCommand(parser, result.Options);
        else
            ReadJobOptions(parser, info, result.Options);
    } catch (const TUsageError& e) {
        return UsageFailure(e.Message, &info);
    }
    result.Outcome = TParsedCommandLine::Run;
    return result;
}

} // namespace

// The enumerator doubles as the index into BaudRateNames, so the names must stand in the order of
// the enumeration, without a gap from br1200 to br115200. The text is compared as a whole, not as
// a number: 019200 is refused.
std::optional<TBaudRate> ParseBaud(const QString& text)
{
    for (int rate = br1200; rate <= br115200; ++rate)
        if (text == QLatin1String(BaudRateNames[rate]))
            return static_cast<TBaudRate>(rate);
    return std::nullopt;
}

TParsedCommandLine ParseCommandLine(const QStringList& arguments)
{
    // value gives an empty string when there is no such argument, so a call without any ends in "a
    // command is missing" below instead of reading past the list.
    const QString first = arguments.value(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h"))
        return HelpOutcome(TopLevelHelp());
    if (first == QLatin1String("--version") || first == QLatin1String("-V"))
        return HelpOutcome(VersionText(QStringLiteral("zelkprog")));
    if (first == QLatin1String("help")) {
        // The count includes the program and the word help: "zelkprog help write" has 3 arguments.
        // The next test looks for exactly 2 before it uses at(2), which must not be reached
        // without a third.
        if (arguments.size() > 3)
            return UsageFailure(QStringLiteral("help takes one COMMAND at most"), nullptr);
        if (arguments.size() == 2 || arguments.at(2) == QLatin1String("-h") || arguments.at(2) == QLatin1String("--help"))
            return HelpOutcome(TopLevelHelp());
        const TCommandInfo* info = FindCommand(arguments.at(2));
        if (!info)
            return UsageFailure(QStringLiteral("unknown command \"%1\"").arg(arguments.at(2)), nullptr);
        // "zelkprog help write" is answered as "zelkprog write --help" would be, so both forms
        // give the same text.
        return ParseCommand(*info, {arguments.value(0), QStringLiteral("--help")});
    }
    const TCommandInfo* info = FindCommand(first);
    if (!info)
        return UsageFailure(first.isEmpty() ? QStringLiteral("a command is missing")
                                            : QStringLiteral("unknown command \"%1\"").arg(first),
                            nullptr);
    // "zelkprog write -p A app.bin" becomes "zelkprog -p A app.bin". The program's name has to be
    // put back in front, since the parser skips the first entry and would otherwise lose -p.
    QStringList rest = arguments.mid(2);
    rest.prepend(arguments.value(0, QStringLiteral("zelkprog")));
    return ParseCommand(*info, rest);
}

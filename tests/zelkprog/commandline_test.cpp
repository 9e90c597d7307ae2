// The command line contract: HEX and RATE values, required options, what each command accepts,
// and the help texts.
#include "CommandLine.h"
#include "CommandTable.h"
#include "SizeText.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// Puts the program's name in front, because ParseCommandLine is handed the whole list with the
// name as its first element. The tests below give only what follows the name, so an empty list
// stands for the program started with no arguments at all.
TParsedCommandLine Parse(const QStringList& arguments)
{
    return ParseCommandLine(QStringList{QStringLiteral("zelkprog")} + arguments);
}

// Cuts at spaces only and drops empty pieces, so "" gives an empty list. There is no shell
// quoting: the quotes in 'usb-*' reach the parser as characters, and an argument that is empty or
// holds a space cannot be written this way. An empty value is therefore written as "--log=".
QStringList Words(const char* text)
{
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

// The value runs from 0 to 0xFFFFFF: one to six digits after an optional 0x or 0X. Leading zeros
// count as digits, so "0x000001" passes while "1234567" is one digit too many. Signs and
// surrounding spaces are refused, though common number conversions such as strtol take a sign and
// skip leading spaces.
TEST(ParseHex, TakesOneToSixDigitsWithOptionalPrefix)
{
    const struct {
        const char* Text;
        // Zero is a valid result, so a refusal has to be nullopt and not 0.
        std::optional<int> Value;
    } rows[] = {
        {"0", 0}, {"000000", 0}, {"1", 1}, {"ff", 0xFF}, {"0x1A2b", 0x1A2B}, {"0XFFFFFF", 0xFFFFFF},
        {"FFFFFF", 0xFFFFFF}, {"0x000001", 1},
        {"", std::nullopt}, {"0x", std::nullopt}, {"1234567", std::nullopt}, {"0x1234567", std::nullopt},
        {"12G4", std::nullopt}, {"-1", std::nullopt}, {" 12", std::nullopt}, {"12 ", std::nullopt},
        {"+12", std::nullopt}, {"x12", std::nullopt}, {"00x12", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseHex(QString::fromUtf8(row.Text)), row.Value) << row.Text;
}

// A number without a unit is hexadecimal and one with a unit is decimal: "64" is 0x64, that is 100
// bytes, while "64k" is 65536. A unit reaches 0x1000000 (16M), one more than six hexadecimal
// digits can express. 16385k is 1024 bytes over that and is refused. Up to eight digits may stand
// before a unit, and 99999999M, far beyond a 32-bit int, has to be refused and not wrap round to a
// small size.
TEST(ParseSize, TakesHexadecimalOrDecimalWithAUnit)
{
    const struct {
        const char* Text;
        std::optional<int> Bytes;
    } rows[] = {
        {"1000", 0x1000}, {"0x1000", 0x1000}, {"FFFFFF", 0xFFFFFF}, {"10", 0x10}, {"0", 0},
        {"64k", 64 * 1024}, {"64K", 64 * 1024}, {"64KiB", 64 * 1024}, {"2M", 2 * 1024 * 1024},
        {"2m", 2 * 1024 * 1024}, {"2MiB", 2 * 1024 * 1024}, {"16M", 0x1000000}, {"16384k", 0x1000000},
        {"0k", 0}, {"00000064k", 64 * 1024}, {"000000064k", std::nullopt},
        {"17M", std::nullopt}, {"16385k", std::nullopt}, {"99999999M", std::nullopt},
        {"64", 0x64}, {"64kB", std::nullopt}, {"64 k", std::nullopt}, {"k", std::nullopt}, {"0x40k", std::nullopt},
        {"1.5M", std::nullopt}, {"64KIB", std::nullopt}, {"2G", std::nullopt}, {"-64k", std::nullopt},
        {"1000000", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseSize(QString::fromUtf8(row.Text)), row.Bytes) << row.Text;
}

// The unit is kept only when the bytes divide by it exactly: 4096 typed like "64k" is 4096 / 1024
// = "4k", but 1500 becomes "1500B". There is no step down to a smaller unit, so 1 MiB + 1 KiB
// typed like "2MiB" is written as "1049600B" and not in KiB. Text without a unit gives
// hexadecimal, with the typed prefix copied in its own case: 1500 is "5DC" or "0X5DC".
TEST(SizeLike, WritesBytesInTheNotationTheUserTyped)
{
    const struct {
        qint64 Bytes;
        // Only the notation of this text matters; its number has no part in the result, as "3M"
        // giving "2M" shows.
        const char* Typed;
        const char* Text;
    } rows[] = {
        {0x1000, "2000", "1000"}, {0x5DC, "2000", "5DC"}, {0x1000, "0x2000", "0x1000"}, {0x5DC, "0X2000", "0X5DC"},
        {4096, "64k", "4k"}, {4096, "64KiB", "4KiB"}, {1500, "64k", "1500B"}, {2 * 1024 * 1024, "3M", "2M"},
        {1024 * 1024 + 1024, "2MiB", "1049600B"}, {0, "1k", "0k"}, {65536, "10000", "10000"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SizeLike(row.Bytes, QString::fromLatin1(row.Typed)), QLatin1String(row.Text)) << row.Typed;
}

// Besides the accepted texts this pins the order of TBaudRate: the enumerators from br1200 on must
// be consecutive and stand in the order of the rates listed here.
TEST(ParseBaud, TakesTheTenRatesOfTheContract)
{
    const char* const rates[] = {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200"};
    // Counts up with the list, so "19200", the sixth entry, must be br1200 + 5. A rate put into
    // the enumeration between two of these shifts the later ones and fails here.
    int expected = br1200;
    for (const char* rate : rates) {
        EXPECT_EQ(ParseBaud(QString::fromLatin1(rate)), static_cast<TBaudRate>(expected)) << rate;
        ++expected;
    }
    // A rate outside the ten is refused, not rounded to a neighbour, and so is a good rate with a
    // space after it.
    for (const char* rate : {"110", "300", "600", "128000", "256000", "Custom", "19200 ", "0", "", "12345"})
        EXPECT_EQ(ParseBaud(QString::fromLatin1(rate)), std::nullopt) << rate;
}

TEST(ParseCommandLine, WriteWithEveryOption)
{
    // The address and the size are hexadecimal with or without the prefix, so "--size 1000" is
    // expected below as 0x1000.
    const TParsedCommandLine p = Parse(Words(
        "write --port /dev/pts/7 --baud 115200 --address 0x800 --size 1000 --password-file pw --log l.log "
        "--debug --quiet --journal j.jsonl image.bin"));
    // The options are worth checking only after a Run outcome. On a failure Text holds the
    // complaint, which the message then shows.
    ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << p.Text.toStdString();
    const TJobOptions& o = p.Options;
    EXPECT_EQ(o.Command, TCliCommand::Write);
    EXPECT_EQ(o.Ports, QStringList{QStringLiteral("/dev/pts/7")});
    EXPECT_EQ(o.Baud, br115200);
    EXPECT_EQ(o.Address, 0x800);
    EXPECT_EQ(o.Size, 0x1000);
    EXPECT_EQ(o.File, "image.bin");
    EXPECT_EQ(o.PasswordFile, "pw");
    EXPECT_EQ(o.LogFile, "l.log");
    EXPECT_TRUE(o.Debug);
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ(o.JournalFile, "j.jsonl");
    // Flags that were not given must stay off. These four are tried separately below, since
    // --guard excludes --dry-run, --resume needs --journal and --json needs --dry-run.
    EXPECT_FALSE(o.Resume || o.DryRun || o.Json || o.Guard);
    const TParsedCommandLine guarded = Parse(Words("write -p x --guard f"));
    ASSERT_EQ(guarded.Outcome, TParsedCommandLine::Run) << guarded.Text.toStdString();
    EXPECT_TRUE(guarded.Options.Guard);
    // The same --guard that was just accepted is refused beside --dry-run, and refused again for a
    // read.
    EXPECT_NE(Parse(Words("write -p x --guard --dry-run f")).Outcome, TParsedCommandLine::Run);
    EXPECT_NE(Parse(Words("read -p x --guard f")).Outcome, TParsedCommandLine::Run);
    const TParsedCommandLine resume = Parse(Words("write -p x --journal j --resume f"));
    ASSERT_EQ(resume.Outcome, TParsedCommandLine::Run) << resume.Text.toStdString();
    EXPECT_TRUE(resume.Options.Resume);
    const TParsedCommandLine plan = Parse(Words("write -p x --dry-run --json f"));
    ASSERT_EQ(plan.Outcome, TParsedCommandLine::Run) << plan.Text.toStdString();
    EXPECT_TRUE(plan.Options.DryRun && plan.Options.Json);
}

TEST(ParseCommandLine, UnitNumbersAndTheirDatabase)
{
    // The stamp is written as address, width and format between colons: "0x1FF0:3:bcd" comes apart
    // into 0x1FF0, 3 and Bcd.
    const TParsedCommandLine stamped = Parse(Words(
        "write -p x --units sqlite:/var/lib/units.db --series LINE3 --stamp 0x1FF0:3:bcd --reuse-failed f"));
    ASSERT_EQ(stamped.Outcome, TParsedCommandLine::Run) << stamped.Text.toStdString();
    EXPECT_EQ(stamped.Options.UnitsSource, "sqlite:/var/lib/units.db");
    EXPECT_TRUE(stamped.Options.UnitsGiven);
    EXPECT_EQ(stamped.Options.Series, "LINE3");
    // An assertion, because the next lines dereference the optional.
    ASSERT_TRUE(stamped.Options.Stamp);
    EXPECT_EQ(stamped.Options.Stamp->Address, 0x1FF0);
    EXPECT_EQ(stamped.Options.Stamp->Width, 3);
    EXPECT_EQ(stamped.Options.Stamp->Format, TStampFormat::Bcd);
    EXPECT_TRUE(stamped.Options.ReuseFailed);
    // Without --units the default file is meant, and no job is recorded there unless it stamps.
    EXPECT_FALSE(Parse(Words("verify -p x f")).Options.UnitsGiven);

    // Unit numbers are decimal, unlike addresses and sizes: "--first 10" means ten, not 0x10.
    const TParsedCommandLine create = Parse(Words("units create --series S --first 10 --last 20 --format dec"));
    ASSERT_EQ(create.Outcome, TParsedCommandLine::Run) << create.Text.toStdString();
    EXPECT_EQ(create.Options.Command, TCliCommand::Units);
    EXPECT_EQ(create.Options.UnitsAction, "create");
    EXPECT_EQ(create.Options.First, 10);
    EXPECT_EQ(create.Options.Last, 20);
    EXPECT_EQ(create.Options.SeriesFormat, TStampFormat::Decimal);

    // The offset in the text has to be honoured: 08:00 at +01:00 is 07:00 UTC, which is what the
    // comparison below expects.
    const TParsedCommandLine history = Parse(Words("history --number 12 --unit A9K2 --since 2027-01-02T08:00+01:00 --json"));
    ASSERT_EQ(history.Outcome, TParsedCommandLine::Run) << history.Text.toStdString();
    EXPECT_EQ(history.Options.Number, 12);
    EXPECT_EQ(history.Options.Unit, "A9K2");
    ASSERT_TRUE(history.Options.Since);
    EXPECT_EQ(history.Options.Since->toUTC(), QDateTime(QDate(2027, 1, 2), QTime(7, 0), QTimeZone::utc()));
    EXPECT_TRUE(history.Options.Json);
    // A date without a time means the start of that day in local time, not in UTC.
    EXPECT_EQ(Parse(Words("history --since 2027-01-02")).Options.Since, QDate(2027, 1, 2).startOfDay());

    // Each line breaks one rule: --first without --last, a range that runs backwards, --first
    // where units list has no use for it, a missing action, an unknown action, a date that is not
    // one, a negative number, and an unknown format.
    for (const char* bad : {"units create --series S --first 5", "units create --series S --first 9 --last 3",
                            "units list --first 1", "units", "units drop", "history --since yesterday",
                            "history --number -1", "units create --series S --first 1 --last 2 --format octal"})
        EXPECT_EQ(Parse(Words(bad)).Outcome, TParsedCommandLine::Fail) << bad;
}

TEST(ParseCommandLine, DefaultsAreTheWindows)
{
    // Both commands must start from the same defaults, so one set of expectations serves them.
    for (const char* command : {"write", "verify"}) {
        const TParsedCommandLine p = Parse({QString::fromLatin1(command), QStringLiteral("--port=COM1"), QStringLiteral("a.bin")});
        ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << command << " " << p.Text.toStdString();
        EXPECT_EQ(p.Options.Baud, br19200);
        EXPECT_EQ(p.Options.Address, 0);
        // No size given is nullopt and not 0, which keeps it apart from a size of 0 typed by the
        // user, as in the read below.
        EXPECT_EQ(p.Options.Size, std::nullopt);
        EXPECT_EQ(p.Options.LogFile, "ZelkEeprom.log");
        EXPECT_FALSE(p.Options.Debug);
        EXPECT_FALSE(p.Options.Quiet);
        EXPECT_TRUE(p.Options.PasswordFile.isEmpty());
        EXPECT_TRUE(p.Options.JournalFile.isEmpty());
    }
    // A read must be told its size, yet 0 is accepted. The check for the required option therefore
    // has to ask whether it was given, not whether its value is non-zero.
    const TParsedCommandLine read = Parse(Words("read --port COM1 --size 0 out.bin"));
    ASSERT_EQ(read.Outcome, TParsedCommandLine::Run) << read.Text.toStdString();
    EXPECT_EQ(read.Options.Command, TCliCommand::Read);
    EXPECT_EQ(read.Options.Size, 0);
}

// Covers the ways a value can be attached: after a space, after "=", or directly behind the short
// letter as in "-b57600". In "-qp x" two short options share one dash: q takes no value, so x
// belongs to p. Options may also follow the FILE, as in "read f -s 2MiB -p x".
TEST(ParseCommandLine, ShortAndLongFormsMeanTheSame)
{
    const struct {
        const char* Arguments;
        const char* Port;
        TBaudRate Baud;
        int Address;
        std::optional<int> Size;
        // The size as it was typed, which is kept beside the number because the number cannot give
        // it back: "10000" and "64k" are both 65536.
        const char* SizeText;
        bool Quiet;
    } rows[] = {
        {"write -p /dev/pts/3 f", "/dev/pts/3", br19200, 0, std::nullopt, "", false},
        {"write -p/dev/pts/3 f", "/dev/pts/3", br19200, 0, std::nullopt, "", false},
        {"write --port=/dev/pts/3 f", "/dev/pts/3", br19200, 0, std::nullopt, "", false},
        {"write -p x -b 115200 -a 0x800 -s 1000 -q f", "x", br115200, 0x800, 0x1000, "1000", true},
        {"write -qp x -b57600 -a800 -s64k f", "x", br57600, 0x800, 0x10000, "64k", true},
        {"verify --port x --baud 9600 --address 10000 --size 2M --quiet f", "x", br9600, 0x10000, 0x200000, "2M", true},
        {"read -p x -s 0x4E20 f", "x", br19200, 0, 0x4E20, "0x4E20", false},
        {"read f -s 2MiB -p x", "x", br19200, 0, 0x200000, "2MiB", false},
    };
    for (const auto& row : rows) {
        const TParsedCommandLine p = Parse(Words(row.Arguments));
        ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << row.Arguments << ": " << p.Text.toStdString();
        // Port holds the single port as a string, while Ports, checked in other tests, is the
        // list.
        EXPECT_EQ(p.Options.Port, QLatin1String(row.Port)) << row.Arguments;
        EXPECT_EQ(p.Options.Baud, row.Baud) << row.Arguments;
        EXPECT_EQ(p.Options.Address, row.Address) << row.Arguments;
        EXPECT_EQ(p.Options.Size, row.Size) << row.Arguments;
        EXPECT_EQ(p.Options.SizeText, QLatin1String(row.SizeText)) << row.Arguments;
        EXPECT_EQ(p.Options.Quiet, row.Quiet) << row.Arguments;
        EXPECT_EQ(p.Options.File, "f") << row.Arguments;
    }
}

// An option that other commands take is refused here just as a stray argument is.
TEST(ParseCommandLine, PortsTakesNothingElse)
{
    EXPECT_EQ(Parse({QStringLiteral("ports")}).Outcome, TParsedCommandLine::Run);
    EXPECT_EQ(Parse({QStringLiteral("ports")}).Options.Command, TCliCommand::Ports);
    EXPECT_EQ(Parse(Words("ports extra")).Outcome, TParsedCommandLine::Fail);
    EXPECT_EQ(Parse(Words("ports --port COM1")).Outcome, TParsedCommandLine::Fail);
}

// Some rows fail for a reason that is easy to misread. In "--password-file f" the option takes f
// as its value, so it is FILE that is missing. In "--port p --port=" the good port does not make
// up for the empty one after it. In "--port p write f" the first word is taken for the command,
// since the command must come before its options.
TEST(ParseCommandLine, BadUsageFailsWithAReason)
{
    // Boundary rows go with their limits: 49 and 60001 lie just outside the 50 to 60000 of
    // --attempt-wait, 1000000 has one hexadecimal digit too many for an address, and 17M is over
    // the 16M a size may reach. A unit is refused in an address even though a size takes it.
    const struct {
        const char* Arguments;
        const char* Reason;  // a piece of the complaint
    } rows[] = {
        {"", "command is missing"},
        {"flash --port p f", "unknown command \"flash\""},
        {"--port p write f", "unknown command \"--port\""},
        {"write --port p --bogus f", "bogus"},
        {"write --port p", "FILE is missing"},
        {"write --port p a b", "one FILE is wanted"},
        {"write f", "--port is missing"},
        {"write --port p --baud 12345 f", "--baud"},
        {"write --port p --baud 128000 f", "--baud"},
        {"write --port p --address 1000000 f", "--address"},
        {"write --port p --address 0xZZ f", "--address"},
        {"write --port p --size -1 f", "--size"},
        {"verify --port p --size 0x f", "--size"},
        {"read --port p f", "--size is missing"},
        {"read --port p --size 10 --address 12G f", "--address"},
        {"write --port p --password f", "password"},
        {"write --port p --password-file f", "FILE is missing"},
        {"write --port p --log= f", "--log"},
        {"write --port= f", "--port is missing"},
        {"write --port p --port= f", "--port is missing"},
        {"write --ports-file= f", "--ports-file"},
        {"write --port p --attempt-wait 49 f", "--attempt-wait: 50 to 60000"},
        {"write --port p --attempt-wait 60001 f", "--attempt-wait"},
        {"write --port p --attempt-wait 1e3 f", "--attempt-wait"},
        {"write -p", "Missing value after '-p'"},
        {"write -p p -x f", "Unknown option 'x'"},
        {"write -p p -s 17M f", "--size"},
        {"write -p p -s 1.5M f", "--size"},
        {"write -p p -a 64k f", "--address"},
        {"write -p p -V f", "Unknown option 'V'"},
        {"write -p p --resume f", "--resume needs --journal"},
        {"write -p p --journal j --resume --dry-run f", "do not go together"},
        {"write -p p --json f", "--json goes with --dry-run"},
        {"read -p p -s 10 --journal j --resume f", "Unknown option 'resume'"},
        {"verify -p p --dry-run f", "Unknown option 'dry-run'"},
        {"write --watch d -p p f", "leave --port and --ports-file out"},
        {"verify --watch d --ports-file s f", "leave --port and --ports-file out"},
        {"write --watch d unit-{port}.bin", "{port} has no place"},
        {"write --watch d --journal j --resume f", "--watch is refused it"},
        {"write --watch d --dry-run f", "--watch is refused it"},
        {"write --watch= f", "--watch: a folder is wanted"},
        {"write -p p --match 'usb-*' f", "--match goes with --watch"},
        {"read --watch d -s 10 f", "Unknown option 'watch'"},
        {"recover -p p --failed-ports x r", "Unknown option 'failed-ports'"},
        {"write -p p --failed-ports= f", "--failed-ports"},
        {"help flash", "unknown command \"flash\""},
        {"help write read", "one COMMAND at most"},
    };
    for (const auto& row : rows) {
        const TParsedCommandLine p = Parse(Words(row.Arguments));
        EXPECT_EQ(p.Outcome, TParsedCommandLine::Fail) << row.Arguments;
        // Only a piece is looked for, so the wording around it may change without touching this
        // table. The exact layout of a complaint is pinned in
        // AComplaintNamesTheProblemOnceAndTheHelpOnce.
        EXPECT_TRUE(p.Text.contains(QString::fromUtf8(row.Reason))) << row.Arguments << ": " << p.Text.toStdString();
    }
}

// Order matters: the ports must come out as typed, USB1 before USB0, not sorted. The ports file
// named between them adds nothing to the list; the parser hands on its name alone.
TEST(ParseCommandLine, SeveralPortsInTheirOrder)
{
    const TParsedCommandLine p = Parse(Words(
        "write --port /dev/ttyUSB1 --ports-file station.txt --port /dev/ttyUSB0 --journal-syslog --attempt-wait 250 f"));
    ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << p.Text.toStdString();
    EXPECT_EQ(p.Options.Ports, (QStringList{QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyUSB0")}));
    EXPECT_EQ(p.Options.PortsFile, "station.txt");
    EXPECT_TRUE(p.Options.JournalSyslog);
    EXPECT_EQ(p.Options.AttemptWaitMs, 250);

    // A ports file by itself meets the need for a port, so the empty list is no error here.
    const TParsedCommandLine fileOnly = Parse(Words("verify --ports-file station.txt f"));
    ASSERT_EQ(fileOnly.Outcome, TParsedCommandLine::Run) << fileOnly.Text.toStdString();
    EXPECT_TRUE(fileOnly.Options.Ports.isEmpty());
    EXPECT_EQ(fileOnly.Options.AttemptWaitMs, 1000);
    EXPECT_FALSE(fileOnly.Options.JournalSyslog);
}

// A watched folder stands in for the ports: the line is accepted although neither --port nor
// --ports-file is given, and the list stays empty. The glob is handed on as text.
TEST(ParseCommandLine, WatchModeTakesAFolderAndAGlobInsteadOfPorts)
{
    const TParsedCommandLine p = Parse(Words("write --watch /dev/serial/by-id --match usb-FTDI_* --failed-ports failed.txt f"));
    ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << p.Text.toStdString();
    EXPECT_EQ(p.Options.WatchFolder, "/dev/serial/by-id");
    EXPECT_EQ(p.Options.WatchMatch, "usb-FTDI_*");
    EXPECT_EQ(p.Options.FailedPortsFile, "failed.txt");
    EXPECT_TRUE(p.Options.Ports.isEmpty());
    const TParsedCommandLine verify = Parse(Words("verify --watch w f"));
    ASSERT_EQ(verify.Outcome, TParsedCommandLine::Run) << verify.Text.toStdString();
    // Without --match the glob is left empty, so whoever uses it has to take empty as no glob
    // given. QString counts null and empty as equal, so this does not tell the two apart.
    EXPECT_EQ(verify.Options.WatchMatch, QString());
}

// The pointer depends on how far the parsing came: with a missing or unknown command it leads to
// the main help, after a known command to that command's own help.
TEST(ParseCommandLine, AComplaintNamesTheProblemOnceAndTheHelpOnce)
{
    const struct {
        const char* Arguments;
        const char* Problem;
        const char* Pointer;
    } rows[] = {
        {"", "a command is missing", "See \"zelkprog --help\"."},
        {"flash -p p f", "unknown command \"flash\"", "See \"zelkprog --help\"."},
        {"write -p p", "FILE is missing", "See \"zelkprog write --help\"."},
        {"read -p p f", "--size is missing: a read needs to know how much to read", "See \"zelkprog read --help\"."},
        {"verify -p p --frobnicate f", "Unknown option 'frobnicate'.", "See \"zelkprog verify --help\"."},
        {"ports extra", "ports takes no argument, not \"extra\"", "See \"zelkprog ports --help\"."},
    };
    for (const auto& row : rows) {
        const TParsedCommandLine p = Parse(Words(row.Arguments));
        ASSERT_EQ(p.Outcome, TParsedCommandLine::Fail) << row.Arguments;
        // The whole text is compared, since a search for a piece would not notice the problem or
        // the pointer being printed twice. The two parts are joined by one line break, with none
        // at the end.
        EXPECT_EQ(p.Text, QString::fromUtf8(row.Problem) + u'\n' + QString::fromUtf8(row.Pointer)) << row.Arguments;
    }
}

// After the bare "--" a word is an argument even if it looks like an option, so "--quiet" becomes
// the file name and the flag stays off. This is how a file whose name starts with a dash can be
// given.
TEST(ParseCommandLine, DoubleDashEndsTheOptions)
{
    const TParsedCommandLine p = Parse(Words("write --port p -- --quiet"));
    ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << p.Text.toStdString();
    EXPECT_EQ(p.Options.File, "--quiet");
    EXPECT_FALSE(p.Options.Quiet);
}

TEST(ParseCommandLine, HelpDescribesEveryOptionOfEachCommand)
{
    const TParsedCommandLine top = Parse({QStringLiteral("--help")});
    ASSERT_EQ(top.Outcome, TParsedCommandLine::Help);
    for (const char* word : {"ports", "write", "read", "verify", "ZELK_PASSWORD", "Exit status"})
        EXPECT_TRUE(top.Text.contains(QLatin1String(word))) << word;

    // What write, read and verify have in common. An option that only one of them takes does not
    // belong here, because the loop looks for each entry in all three help texts.
    const char* const options[] = {"--port", "--baud", "--address", "--size", "--password-file", "--log",
                                   "--debug", "--quiet", "--journal", "FILE"};
    for (const char* command : {"write", "read", "verify"}) {
        const TParsedCommandLine p = Parse({QString::fromLatin1(command), QStringLiteral("--help")});
        ASSERT_EQ(p.Outcome, TParsedCommandLine::Help) << command;
        EXPECT_TRUE(p.Text.startsWith(QStringLiteral("Usage: zelkprog %1 ").arg(QLatin1String(command)))) << command;
        for (const char* option : options)
            EXPECT_TRUE(p.Text.contains(QLatin1String(option))) << command << " " << option;
    }
    EXPECT_EQ(Parse(Words("ports --help")).Outcome, TParsedCommandLine::Help);
}

// The long forms supply the expected texts and the other spellings must give exactly the same, so
// the wording of the help can change without an edit here.
TEST(ParseCommandLine, EveryWayToAskForHelpOrTheVersion)
{
    const TParsedCommandLine top = Parse({QStringLiteral("--help")});
    const TParsedCommandLine writeHelp = Parse(Words("write --help"));
    const QString version = Parse({QStringLiteral("--version")}).Text;
    // The version, the commit built from (or why there is none), the Qt it runs on.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^zelkprog [0-9]+\\.[0-9]+\ncommit ([0-9a-f]{12}( with local changes)?|unknown "
                                                  "\\(not built from a git checkout\\))\nQt 6\\.[0-9]+\\.[0-9]+[^\n]*\n$"))
                    .match(version)
                    .hasMatch())
        << version.toStdString();
    // In "write -p p -s 12G -h f" the size is invalid, yet the help is expected: a request for
    // help wins over a mistake elsewhere on the line.
    const struct {
        const char* Arguments;
        QString Text;
    } rows[] = {
        {"-h", top.Text}, {"help", top.Text}, {"help -h", top.Text}, {"help --help", top.Text}, {"help write", writeHelp.Text}, {"write -h", writeHelp.Text},
        {"write -p p -s 12G -h f", writeHelp.Text}, {"-V", version},
    };
    for (const auto& row : rows) {
        const TParsedCommandLine p = Parse(Words(row.Arguments));
        // The version also comes back with the outcome Help, so a caller cannot tell it from a
        // help text by the outcome.
        EXPECT_EQ(p.Outcome, TParsedCommandLine::Help) << row.Arguments;
        EXPECT_EQ(p.Text, row.Text) << row.Arguments;
    }
    // "help read" and "read -h" must end in the same text. The missing argument that "read -h"
    // would otherwise be refused for does not matter.
    for (const char* command : {"read", "verify", "ports"})
        EXPECT_EQ(Parse({QStringLiteral("help"), QLatin1String(command)}).Text,
                  Parse({QLatin1String(command), QStringLiteral("-h")}).Text) << command;
}

// Guards against the shared explanations being repeated: each block stands exactly once in the
// main help, and the help of a single command leaves the password variable and the exit statuses
// out.
TEST(ParseCommandLine, ThePasswordAndExitStatusStandOnlyInTheMainHelp)
{
    const QString top = Parse({QStringLiteral("--help")}).Text;
    // Counted rather than searched for, so a second copy fails as well as a missing one. "64k" is
    // among them, so the main help may use that example only once.
    for (const char* block : {"Password:", "Exit status:", "Numbers:", "64k"})
        EXPECT_EQ(top.count(QLatin1String(block)), 1) << block;
    for (const char* command : {"write", "read", "verify", "ports"}) {
        const QString help = Parse({QLatin1String(command), QStringLiteral("--help")}).Text;
        EXPECT_FALSE(help.contains(QLatin1String("ZELK_PASSWORD"))) << command;
        EXPECT_FALSE(help.contains(QLatin1String("Exit status"))) << command;
        for (const char* shortForm : {"-h, --help"})
            EXPECT_TRUE(help.contains(QLatin1String(shortForm))) << command;
    }
    const QString write = Parse(Words("write --help")).Text;
    for (const char* shortForm : {"-p, --port", "-b, --baud", "-a, --address", "-s, --size", "-q, --quiet"})
        EXPECT_TRUE(write.contains(QLatin1String(shortForm))) << shortForm;
}

// Rules refer to other options by name, as text, so the compiler cannot notice a misspelt or
// removed one. This goes through each command with each option it takes and looks the named option
// up among those the same command takes.
TEST(CommandTable, EveryRuleNamesAnOptionOfEachCommandThatHasIt)
{
    for (const TCommandInfo& command : Commands())
        for (const TOptionInfo& option : CommandOptions()) {
            // An option's rules are checked only for commands that take it; for the others there
            // is nothing to look up.
            if (!Takes(option, command.Command))
                continue;
            for (const TOptionRule& rule : option.Rules) {
                // A rule may name no other option; its pointer is null then and must not reach the
                // comparison below.
                if (!rule.Other)
                    continue;
                bool known = false;
                // Existing somewhere in the table is not enough: the named option must be taken by
                // this very command, or its rule would speak of an option the user cannot give.
                // The names are wrapped in QLatin1String so that their characters are compared,
                // where two plain char pointers would compare addresses.
                for (const TOptionInfo& other : CommandOptions())
                    known = known || (Takes(other, command.Command) && QLatin1String(other.Long) == QLatin1String(rule.Other));
                EXPECT_TRUE(known) << command.Name << " --" << option.Long << " names --" << rule.Other;
            }
        }
}

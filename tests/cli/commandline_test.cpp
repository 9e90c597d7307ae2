// The command line contract: HEX and RATE values, required options, what each command accepts,
// and the help texts.
#include "CommandLine.h"

#include <gtest/gtest.h>

namespace {

// Feeds argument lists to ParseCommandLine, and single values to ParseHex and ParseBaud, and
// compares what comes back with the expected outcome, options or text. Parse puts the program name
// in front, because the parser takes the list in the shape of argv, while Words cuts a written
// command line into such a list. The tests look at Outcome before they rely on the options, since
// a refused line carries its complaint in Text instead. Most refusals are table rows, so a new
// rule usually needs just a new row.
TParsedCommandLine Parse(const QStringList& arguments)
{
    return ParseCommandLine(QStringList{QStringLiteral("zelkprog")} + arguments);
}

// Cuts at spaces only and knows no quoting, so an argument that is empty or holds a space cannot
// be written this way. An empty text gives an empty list, which the "command is missing" row below
// relies on.
QStringList Words(const char* text)
{
    return QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

TEST(ParseHex, TakesOneToSixDigitsWithOptionalPrefix)
{
    // The prefix does not count towards the six digits: "0XFFFFFF" is taken, but "1234567" is
    // refused although its value would fit an int. Blanks and signs are refused rather than
    // trimmed or skipped.
    const struct {
        const char* Text;
        // Refusal needs a state of its own, as 0 is a valid value.
        std::optional<int> Value;
    } rows[] = {
        {"0", 0}, {"000000", 0}, {"1", 1}, {"ff", 0xFF}, {"0x1A2b", 0x1A2B}, {"0XFFFFFF", 0xFFFFFF},
        {"FFFFFF", 0xFFFFFF}, {"0x000001", 1},
        {"", std::nullopt}, {"0x", std::nullopt}, {"1234567", std::nullopt}, {"0x1234567", std::nullopt},
        {"12G4", std::nullopt}, {"-1", std::nullopt}, {" 12", std::nullopt}, {"12 ", std::nullopt},
        {"+12", std::nullopt}, {"x12", std::nullopt}, {"00x12", std::nullopt},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's text in the message
    // tells which one failed.
    for (const auto& row : rows)
        EXPECT_EQ(ParseHex(QString::fromUtf8(row.Text)), row.Value) << row.Text;
}

TEST(ParseBaud, TakesTheTenRatesOfTheContract)
{
    // The order must be that of the TBaudRate enumerators, because the expected value is counted
    // up from br1200: "1200" is br1200 + 0, "9600" is br1200 + 3 and "115200" is br1200 + 9. An
    // enumerator added between them would shift the rest.
    const char* const rates[] = {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200"};
    int expected = br1200;
    for (const char* rate : rates) {
        EXPECT_EQ(ParseBaud(QString::fromLatin1(rate)), static_cast<TBaudRate>(expected)) << rate;
        ++expected;
    }
    // Being a plausible rate is not enough: 128000 is refused because it is outside the ten.
    // "19200 " shows that a trailing blank is not trimmed.
    for (const char* rate : {"110", "300", "600", "128000", "256000", "Custom", "19200 ", "0", "", "12345"})
        EXPECT_EQ(ParseBaud(QString::fromLatin1(rate)), std::nullopt) << rate;
}

TEST(ParseCommandLine, WriteWithEveryOption)
{
    const TParsedCommandLine p = Parse(Words(
        "write --port /dev/pts/7 --baud 115200 --address 0x800 --size 1000 --password-file pw --log l.log "
        "--debug --quiet --journal j.jsonl image.bin"));
    // Stops the test here on a refused line, with the parser's complaint in the message, instead
    // of adding a failure for each option.
    ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << p.Text.toStdString();
    const TJobOptions& o = p.Options;
    EXPECT_EQ(o.Command, TCliCommand::Write);
    EXPECT_EQ(o.Ports, QStringList{QStringLiteral("/dev/pts/7")});
    EXPECT_EQ(o.Baud, br115200);
    EXPECT_EQ(o.Address, 0x800);
    // Sizes are hexadecimal even without a prefix: "1000" means 4096 bytes, just as "0x800" above
    // means 2048.
    EXPECT_EQ(o.Size, 0x1000);
    EXPECT_EQ(o.File, "image.bin");
    EXPECT_EQ(o.PasswordFile, "pw");
    EXPECT_EQ(o.LogFile, "l.log");
    EXPECT_TRUE(o.Debug);
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ(o.JournalFile, "j.jsonl");
}

TEST(ParseCommandLine, DefaultsAreTheWindows)
{
    for (const char* command : {"write", "verify"}) {
        // The port is given as --port=COM1 here and as two words in other tests, so both spellings
        // stay covered.
        const TParsedCommandLine p = Parse({QString::fromLatin1(command), QStringLiteral("--port=COM1"), QStringLiteral("a.bin")});
        ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << command << " " << p.Text.toStdString();
        EXPECT_EQ(p.Options.Baud, br19200);
        EXPECT_EQ(p.Options.Address, 0);
        // A size that was not given stays absent instead of becoming 0, so later code can tell the
        // two apart.
        EXPECT_EQ(p.Options.Size, std::nullopt);
        EXPECT_EQ(p.Options.LogFile, "ZelkEeprom.log");
        EXPECT_FALSE(p.Options.Debug);
        EXPECT_FALSE(p.Options.Quiet);
        EXPECT_TRUE(p.Options.PasswordFile.isEmpty());
        EXPECT_TRUE(p.Options.JournalFile.isEmpty());
    }
    // Read is kept out of the loop because it requires --size. A size of 0 passes the parser and
    // is still a given size.
    const TParsedCommandLine read = Parse(Words("read --port COM1 --size 0 out.bin"));
    ASSERT_EQ(read.Outcome, TParsedCommandLine::Run) << read.Text.toStdString();
    EXPECT_EQ(read.Options.Command, TCliCommand::Read);
    EXPECT_EQ(read.Options.Size, 0);
}

TEST(ParseCommandLine, PortsTakesNothingElse)
{
    EXPECT_EQ(Parse({QStringLiteral("ports")}).Outcome, TParsedCommandLine::Run);
    EXPECT_EQ(Parse({QStringLiteral("ports")}).Options.Command, TCliCommand::Ports);
    // The file and port that the other commands need are errors here, not ignored extras.
    EXPECT_EQ(Parse(Words("ports extra")).Outcome, TParsedCommandLine::Fail);
    EXPECT_EQ(Parse(Words("ports --port COM1")).Outcome, TParsedCommandLine::Fail);
}

TEST(ParseCommandLine, BadUsageFailsWithAReason)
{
    // The rows have one fault apiece. The command must come first, so in "--port p write f" the
    // option itself is reported as the unknown command. In "--password-file f" the option takes f
    // as its value, which leaves no FILE. One good port does not excuse an empty one beside it.
    // The waits 49 and 60001 lie just outside the accepted 50 to 60000.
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
    };
    for (const auto& row : rows) {
        const TParsedCommandLine p = Parse(Words(row.Arguments));
        EXPECT_EQ(p.Outcome, TParsedCommandLine::Fail) << row.Arguments;
        // Only a piece of the complaint is compared, so the wording around it can change without
        // touching the table.
        EXPECT_TRUE(p.Text.contains(QString::fromUtf8(row.Reason))) << row.Arguments << ": " << p.Text.toStdString();
    }
}

TEST(ParseCommandLine, SeveralPortsInTheirOrder)
{
    const TParsedCommandLine p = Parse(Words(
        "write --port /dev/ttyUSB1 --ports-file station.txt --port /dev/ttyUSB0 --journal-syslog --attempt-wait 250 f"));
    ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << p.Text.toStdString();
    // The ports file named between the two options neither breaks their order nor adds to the
    // list. The test creates no station.txt, so the parser has to accept the name without needing
    // the file.
    EXPECT_EQ(p.Options.Ports, (QStringList{QStringLiteral("/dev/ttyUSB1"), QStringLiteral("/dev/ttyUSB0")}));
    EXPECT_EQ(p.Options.PortsFile, "station.txt");
    EXPECT_TRUE(p.Options.JournalSyslog);
    EXPECT_EQ(p.Options.AttemptWaitMs, 250);

    // A ports file alone meets the demand for a port. This line also shows the defaults of the
    // options set above: 1000 ms of attempt wait and no syslog journal.
    const TParsedCommandLine fileOnly = Parse(Words("verify --ports-file station.txt f"));
    ASSERT_EQ(fileOnly.Outcome, TParsedCommandLine::Run) << fileOnly.Text.toStdString();
    EXPECT_TRUE(fileOnly.Options.Ports.isEmpty());
    EXPECT_EQ(fileOnly.Options.AttemptWaitMs, 1000);
    EXPECT_FALSE(fileOnly.Options.JournalSyslog);
}

TEST(ParseCommandLine, DoubleDashEndsTheOptions)
{
    const TParsedCommandLine p = Parse(Words("write --port p -- --quiet"));
    ASSERT_EQ(p.Outcome, TParsedCommandLine::Run) << p.Text.toStdString();
    // After the double dash the word is a plain argument: it becomes FILE, and the flag of the
    // same name stays off.
    EXPECT_EQ(p.Options.File, "--quiet");
    EXPECT_FALSE(p.Options.Quiet);
}

TEST(ParseCommandLine, HelpDescribesEveryOptionOfEachCommand)
{
    const TParsedCommandLine top = Parse({QStringLiteral("--help")});
    ASSERT_EQ(top.Outcome, TParsedCommandLine::Help);
    for (const char* word : {"ports", "write", "read", "verify", "ZELK_PASSWORD", "Exit status"})
        EXPECT_TRUE(top.Text.contains(QLatin1String(word))) << word;

    const char* const options[] = {"--port", "--baud", "--address", "--size", "--password-file", "--log",
                                   "--debug", "--quiet", "--journal", "FILE"};
    for (const char* command : {"write", "read", "verify"}) {
        const TParsedCommandLine p = Parse({QString::fromLatin1(command), QStringLiteral("--help")});
        ASSERT_EQ(p.Outcome, TParsedCommandLine::Help) << command;
        // The usage line has to name the command that was asked about, so one general help text
        // for all commands would fail here.
        EXPECT_TRUE(p.Text.startsWith(QStringLiteral("Usage: zelkprog %1 ").arg(QLatin1String(command)))) << command;
        for (const char* option : options)
            EXPECT_TRUE(p.Text.contains(QLatin1String(option))) << command << " " << option;
    }
    EXPECT_EQ(Parse(Words("ports --help")).Outcome, TParsedCommandLine::Help);
    EXPECT_TRUE(Parse({QStringLiteral("--version")}).Text.startsWith(QStringLiteral("zelkprog ")));
}

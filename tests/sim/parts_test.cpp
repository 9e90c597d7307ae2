// The smaller parts of the virtual device: its random source, the stats file, the command
// line and the line's pace; and the random source of the tests' own data.
#include "DeviceStats.h"
#include "LinePacer.h"
#include "Random.h"
#include "SimCommandLine.h"
#include "TestRandom.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

// Checks the parts of the virtual device one by one, with fixed input and no device running. The
// stats tests send a log and its fault counts through the writer and back through the parser, then
// spoil a good text to see it refused. The command line tests go through Parse, which gives back a
// command, the settings and a message. The pacer is handed its times as plain numbers, so nothing
// waits. The last two tests replay the generator of test data from its seed.
TEST(Random, ASeedGivesItsOwnRepeatableSequence)
{
    TRandom a(42), b(42), c(43);
    std::vector<std::uint64_t> first, second, other;
    for (int i = 0; i < 100; ++i) {
        first.push_back(a.Next());
        second.push_back(b.Next());
        other.push_back(c.Next());
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    EXPECT_EQ(std::set<std::uint64_t>(first.begin(), first.end()).size(), 100u);
}

TEST(Random, BelowCoversItsRangeAndChanceKeepsItsEnds)
{
    TRandom r(1);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t x = r.Below(7);
        ASSERT_LT(x, 7u);
        seen.insert(x);
        EXPECT_FALSE(r.Chance(0));
        EXPECT_TRUE(r.Chance(1));
    }
    EXPECT_EQ(seen.size(), 7u);
}

TEST(DeviceStats, WritesAndReadsBackTheLogAndTheFaults)
{
    TRequestLog log;
    // A record is command, address, length and result. Command 19 is added twice with different
    // results, so its count must be 2 whatever each request ended with.
    log.Add({19, 0, 0, 27});
    log.Add({19, 0, 0, 0});
    log.Add({8, 0x1FFFC0, 64, 0});
    log.Add({15, 0xABCDEF, 4096, 21});
    // The text has spaces and a number in it, so the parser has to take it back whole instead of
    // splitting it into fields.
    log.AddViolation(3, QStringLiteral("block CRC over 0 bytes"));
    log.AddPassedOver(12);
    TFaultCounts faults;
    faults.Dropped = 3;
    faults.Unplugged = 1;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stats"));
    QString error;
    ASSERT_TRUE(WriteDeviceStats(path, log, faults, error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("count 19 2\n"));
    // The address is written as bare hex digits, the length in decimal: 64 stays 64 and does not
    // become 40.
    EXPECT_TRUE(text.contains("req 8 1FFFC0 64 0\n"));
    EXPECT_TRUE(text.contains("fault dropped 3\n"));

    const auto stats = ParseDeviceStats(text);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->Log.Requests(), log.Requests());
    EXPECT_EQ(stats->Log.Counts(), log.Counts());
    EXPECT_EQ(stats->Log.Violations(), log.Violations());
    EXPECT_EQ(stats->Log.PassedOver(), 12);
    EXPECT_EQ(stats->Faults, faults);
}

TEST(DeviceStats, RefusesTextThatIsNoStatsFileOrContradictsItself)
{
    // The lambda is called on the spot to give a log of one request. Its text has to parse, or the
    // spoiled ones below could be refused for another reason.
    const QByteArray good = FormatDeviceStats([] {
        TRequestLog log;
        log.Add({16, 0, 0, 0});
        return log;
    }(), {});
    ASSERT_TRUE(ParseDeviceStats(good));
    // replace changes the array it is called on, hence a fresh copy of good each time. The totals
    // are set against the single request line: 2 requests announced, or 3 counted for command 16,
    // with one listed. If a replace found nothing, the text would still parse and the test would
    // fail.
    const QByteArray bad[] = {
        QByteArray("hello\n"),
        QByteArray(good).replace("requests 1", "requests 2"),
        QByteArray(good).replace("count 16 1", "count 16 3"),
        QByteArray(good).replace("fault dropped", "fault vanished"),
        QByteArray(good).replace("req 16 000000 0 0", "req 16 zz 0 0"),
        good + "surprise 1\n",
    };
    for (const QByteArray& text : bad)
        EXPECT_FALSE(ParseDeviceStats(text)) << text.toStdString();
}

namespace {
TSimCommand Parse(QStringList args, TSimSettings& settings, QString& message)
{
    args.prepend(QStringLiteral("zelksim"));
    return ParseSimCommandLine(args, settings, message);
}
} // namespace

TEST(SimCommandLine, DefaultsAreTheDeviceAsShipped)
{
    TSimSettings s;
    QString message;
    ASSERT_EQ(Parse({}, s, message), TSimCommand::Run) << message.toStdString();
    EXPECT_EQ(s.Device.MemorySize, 0x200000);
    EXPECT_EQ(s.Device.Password, QStringLiteral("5831"));
    // Zero can only come from the default, as the option refuses it; a TLinePacer made with 0
    // takes no time.
    EXPECT_EQ(s.Baud, 0);
    EXPECT_FALSE(s.Device.Faults.Silent);
    EXPECT_EQ(s.Device.Faults.UnplugAfter, -1);
    EXPECT_EQ(s.Device.Faults.ShortReadAt, -1);
}

TEST(SimCommandLine, ReadsEveryOption)
{
    QTemporaryDir dir;
    QFile image(dir.filePath(QStringLiteral("image.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write("\x01\x02\x03");
    image.close();
    TSimSettings s;
    QString message;
    // Memory sizes and addresses are read as hex, with or without 0x, but baud, delay and seed as
    // decimal: 1168 becomes 0x1168, while 19200 stays 19200.
    ASSERT_EQ(Parse({"--memory", "0x1000", "--image", image.fileName(), "--password", "123456", "--link", "/tmp/x",
                     "--dump", "d.bin", "--stats", "s.txt", "--baud", "19200", "--chatter", "--seed", "99", "--drop",
                     "0.1", "--corrupt", "0.2", "--noise", "0.3", "--delay", "40", "--silent", "--unplug-after", "7",
                     "--short-read-at", "1168", "--lie-write", "0.4", "--partial-write", "0.5"},
                    s, message),
              TSimCommand::Run)
        << message.toStdString();
    const TFaultOptions& f = s.Device.Faults;
    EXPECT_EQ(s.Device.MemorySize, 0x1000);
    EXPECT_EQ(s.Device.Image, QByteArray("\x01\x02\x03"));
    EXPECT_EQ(s.Device.Password, QStringLiteral("123456"));
    EXPECT_EQ(s.LinkPath, QStringLiteral("/tmp/x"));
    EXPECT_EQ(s.DumpFile, QStringLiteral("d.bin"));
    EXPECT_EQ(s.StatsFile, QStringLiteral("s.txt"));
    EXPECT_EQ(s.Baud, 19200);
    EXPECT_TRUE(s.Device.Chatter);
    EXPECT_EQ(f.Seed, 99u);
    EXPECT_DOUBLE_EQ(f.Drop, 0.1);
    EXPECT_DOUBLE_EQ(f.Corrupt, 0.2);
    EXPECT_DOUBLE_EQ(f.Noise, 0.3);
    EXPECT_EQ(f.DelayMs, 40);
    EXPECT_TRUE(f.Silent);
    EXPECT_EQ(f.UnplugAfter, 7);
    EXPECT_EQ(f.ShortReadAt, 0x1168);
    EXPECT_DOUBLE_EQ(f.LieWrite, 0.4);
    EXPECT_DOUBLE_EQ(f.PartialWrite, 0.5);
}

TEST(SimCommandLine, RefusesWhatNoDeviceCouldBe)
{
    QTemporaryDir dir;
    QFile image(dir.filePath(QStringLiteral("big.bin")));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(0x101, 'x'));
    image.close();
    // Several values sit just past a limit. Read as hex, 1000001 is one byte over 16 MiB, and
    // 1000000 is the first address that needs more than 24 bits. 1.5 and -0.1 are no
    // probabilities. The image of 0x101 bytes is one byte too long for a memory of 0x100.
    const QStringList bad[] = {
        {"--memory", "0"},          {"--memory", "1000001"},      {"--memory", "12G"},
        {"--password", "58a1"},     {"--drop", "1.5"},            {"--noise", "-0.1"},
        {"--corrupt", "often"},     {"--baud", "0"},              {"--delay", "-1"},
        {"--unplug-after", "x"},    {"--short-read-at", "1000000"}, {"--seed", "-3"},
        {"--memory", "100", "--image", image.fileName()},       {"--image", dir.filePath(QStringLiteral("none"))},
        {"--no-such-option"},       {"stray"},
    };
    for (const QStringList& args : bad) {
        TSimSettings s;
        QString message;
        EXPECT_EQ(Parse(args, s, message), TSimCommand::Fail) << args.join(' ').toStdString();
        EXPECT_FALSE(message.isEmpty());
    }
}

TEST(SimCommandLine, HelpListsTheOptions)
{
    TSimSettings s;
    QString message;
    ASSERT_EQ(Parse({"--help"}, s, message), TSimCommand::Help);
    for (const char* option : {"--memory", "--password", "--link", "--baud", "--unplug-after", "--partial-write"})
        EXPECT_TRUE(message.contains(QLatin1String(option))) << option;
    // The program by its name, not by the path it was started with.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Usage: zelksim [options]\n"))) << message.toStdString();
    // The message still holds the help text here, so the parser has to replace it, not add to it,
    // for the result to start with the version.
    for (const char* version : {"-V", "--version"}) {
        ASSERT_EQ(Parse({version}, s, message), TSimCommand::Version) << version;
        EXPECT_TRUE(message.startsWith(QStringLiteral("zelksim 1."))) << message.toStdString();
        EXPECT_EQ(message.count(u'\n'), 2) << "the version, the commit and Qt, on three lines";
    }
}

TEST(LinePacer, BytesTakeTenBitTimesEachWayAndQueueBehindEachOther)
{
    TLinePacer line(19200);
    ASSERT_TRUE(line.Paced());
    const qint64 byteNs = 520834; // 10 bits at 19200 baud, rounded up
    EXPECT_EQ(line.Received(1'000'000, 73), 1'000'000 + 73 * byteNs);
    // Bytes that come in while the line is still busy follow the ones in front.
    EXPECT_EQ(line.Received(1'000'000, 5), 1'000'000 + 78 * byteNs);
    // Sending has a clock of its own, and waits for its start.
    EXPECT_EQ(line.Sent(2'000'000, 1), 2'000'000 + byteNs);
    // The time given, 0, lies before the end of the previous byte, so this byte starts at that end
    // and not at 0.
    EXPECT_EQ(line.Sent(0, 1), 2'000'000 + 2 * byteNs);
    // Both values fit the whole bytes that pass in a millisecond: 1920 bytes a second make 1.92,
    // cut to 1, and 11520 make 11.52, cut to 11.
    EXPECT_EQ(line.Chunk(), 1);
    EXPECT_EQ(TLinePacer(115200).Chunk(), 11);
}

TEST(LinePacer, WithoutARateBytesTakeNoTime)
{
    TLinePacer line(0);
    EXPECT_FALSE(line.Paced());
    EXPECT_EQ(line.Received(500, 4096), 500);
    EXPECT_EQ(line.Sent(700, 4096), 700);
}

TEST(TestRandom, ATestDrawsFromOneGeneratorThatItsSeedReplays)
{
    const quint32 seed = TestSeed();
    // This has to be the test's first draw, because the replay starts at the beginning of the
    // seed's sequence.
    const QByteArray drawn = RandomBytes(256);
    QRandomGenerator replay(seed);
    EXPECT_EQ(drawn, RandomBytes(replay, 256));
    EXPECT_EQ(TestSeed(), seed);
    EXPECT_NE(RandomBytes(256), drawn);
}

TEST(TestRandom, TheSeedAFailureNamedGivesTheSameBytesAgain)
{
    const QByteArray before = qgetenv("ZELK_TEST_SEED");
    // qgetenv gives an empty array for an unset variable and for an empty one alike, so whether it
    // was set is kept separately for the restore.
    const bool wasSet = qEnvironmentVariableIsSet("ZELK_TEST_SEED");
    // Set before this test first asks for the seed or draws bytes. The number is above 2147483647,
    // so reading it as a signed 32-bit value would fail here.
    qputenv("ZELK_TEST_SEED", "3141592653");
    const quint32 seed = TestSeed();
    const QByteArray drawn = RandomBytes(64);
    if (wasSet)
        qputenv("ZELK_TEST_SEED", before);
    else
        qunsetenv("ZELK_TEST_SEED");
    EXPECT_EQ(seed, 3141592653u);
    QRandomGenerator replay(3141592653u);
    EXPECT_EQ(drawn, RandomBytes(replay, 64));
}

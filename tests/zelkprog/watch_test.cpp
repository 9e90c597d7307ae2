// Watch mode as a bench uses it: a folder of port names where boards appear and go while zelkprog
// watches, here links to virtual devices that the test adds, removes and adds again. Each board is
// judged by its device's memory and requests, and by the journal's lines.
#include "CliFixture.h"
#include "FileTestSupport.h"

#include "ZelkProgrammer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <array>
#include <csignal>
#include <sys/resource.h>
#include <cstdio>

using namespace ZelkDevice;

namespace {

class CliWatchTest : public CliFixture {
protected:
    void SetUp() override
    {
        CliFixture::SetUp();
        ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("by-id")));
    }

    QString Board(const char* name) const { return Path(QStringLiteral("by-id/%1").arg(QLatin1String(name))); }
    // Plugs the board: its name in the watched folder leads to the device.
    void Plug(const char* name, const TSimProcess& sim) const
    {
        ASSERT_TRUE(QFile::link(sim.PortPath(), Board(name))) << name;
    }
    void Unplug(const char* name) const { ASSERT_TRUE(QFile::remove(Board(name))) << name; }
    // As the system makes a by-id link: under a hidden name first, renamed into place once the
    // watch has had time to read the folder with the hidden name in it.
    void PlugAsTheSystemDoes(const char* name, const TSimProcess& sim) const
    {
        const QString hidden = Board(".") + QLatin1String(name) + QStringLiteral(".tmp");
        ASSERT_TRUE(QFile::link(sim.PortPath(), hidden)) << name;
        QTest::qWait(1500);
        ASSERT_EQ(::rename(QFile::encodeName(hidden).constData(), QFile::encodeName(Board(name)).constData()), 0) << name;
    }

    QString Dump(const TSimProcess& sim) const { return sim.FilePath(QStringLiteral("memory")); }
    void StartSim(TSimProcess& sim, const QStringList& args = {})
    {
        ASSERT_TRUE(sim.Start(args + QStringList{QStringLiteral("--dump"), Dump(sim)})) << sim.Error().toStdString();
    }

    QList<QJsonObject> Journal() const
    {
        return JournalLines(ReadFile(Path(QStringLiteral("runs.jsonl"))));
    }
    // Waits, with a bound, until the journal holds count lines.
    bool WaitForJournalLines(qsizetype count) const
    {
        return QTest::qWaitFor([&] { return Journal().size() >= count; }, 60000);
    }
    static QList<QJsonObject> LinesOf(const QList<QJsonObject>& journal, const QString& port)
    {
        QList<QJsonObject> lines;
        for (const QJsonObject& line : journal)
            if (line["port"].toString() == port)
                lines << line;
        return lines;
    }

    QStringList WatchArgs(const char* command = "write") const
    {
        return {QLatin1String(command), QStringLiteral("--watch"), Path(QStringLiteral("by-id")), QStringLiteral("--journal"),
                QStringLiteral("runs.jsonl"), QStringLiteral("--attempt-wait"), QStringLiteral("200"), QStringLiteral("image.bin")};
    }
};

} // namespace

TEST_F(CliWatchTest, EachBoardPluggedInIsServedOnceAndAgainWhenPluggedAgain)
{
    // there: plugged before the watch starts; good1, good2, good3: boards plugged one after another,
    // good1 unplugged and plugged again; refusing: a board that fails (another password).
    std::array<TSimProcess, 5> sims;
    TSimProcess& there = sims[0];
    TSimProcess& good1 = sims[1];
    TSimProcess& refusing = sims[2];
    TSimProcess& good2 = sims[3];
    TSimProcess& good3 = sims[4];
    for (TSimProcess* sim : {&there, &good1, &good2, &good3})
        StartSim(*sim);
    StartSim(refusing, {QStringLiteral("--password"), QStringLiteral("1111")});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x2000));
    Plug("usb-there", there);

    QProcess watch;
    Start(watch, WatchArgs());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("left alone"); }, 30000))
        << "the watch did not start";
    Plug("usb-good1", good1);
    ASSERT_TRUE(WaitForJournalLines(1));
    Plug("usb-refusing", refusing);
    ASSERT_TRUE(WaitForJournalLines(2));
    Plug("usb-good2", good2);
    ASSERT_TRUE(WaitForJournalLines(3));
    // Unplugged and plugged again: the same name, a new link, made as the system makes it.
    Unplug("usb-good1");
    PlugAsTheSystemDoes("usb-good1", good1);
    ASSERT_TRUE(WaitForJournalLines(4));
    Plug("usb-good3", good3);
    ASSERT_TRUE(WaitForJournalLines(5));
    // Boards that stay plugged are not served again, however often the folder is read (once a second).
    const qsizetype before = Journal().size();
    QTest::qWait(2500);
    EXPECT_EQ(Journal().size(), before) << "a board that stayed plugged was served again";

    EXPECT_EQ(Interrupt(watch, SIGINT), 1) << "one board failed";
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    const QString out = QString::fromUtf8(watch.readAllStandardOutput());
    EXPECT_TRUE(err.contains(QStringLiteral("(4 passed, 1 failed)"))) << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("4 passed, 1 failed\n"))) << err.toStdString();
    EXPECT_EQ(out.count(QStringLiteral("Операция выполнена успешно")), 4) << out.toStdString();

    const QList<QJsonObject> journal = Journal();
    EXPECT_EQ(journal.size(), 5);
    EXPECT_TRUE(LinesOf(journal, Board("usb-there")).isEmpty());
    EXPECT_EQ(LinesOf(journal, Board("usb-good1")).size(), 2);
    for (const char* name : {"usb-good1", "usb-good2", "usb-good3"})
        for (const QJsonObject& line : LinesOf(journal, Board(name))) {
            EXPECT_EQ(line["exit"].toInt(-1), 0) << name;
            EXPECT_FALSE(line["host"].toString().isEmpty());
            EXPECT_TRUE(line["device"].isObject());
        }
    ASSERT_EQ(LinesOf(journal, Board("usb-refusing")).size(), 1);
    EXPECT_EQ(LinesOf(journal, Board("usb-refusing"))[0]["exit"].toInt(), 1);
    EXPECT_EQ(LinesOf(journal, Board("usb-refusing"))[0]["result"].toInt(), 27);

    EXPECT_TRUE(StopAndTakeRequests(there).empty()) << "the board there at the start was served";
    EXPECT_EQ(CountOf(StopAndTakeRequests(good1), CmdRestart), 2);
    EXPECT_EQ(CountOf(StopAndTakeRequests(refusing), CmdErase), 0);
    for (TSimProcess* sim : {&good2, &good3})
        EXPECT_EQ(CountOf(StopAndTakeRequests(*sim), CmdRestart), 1);
    for (TSimProcess* sim : {&good1, &good2, &good3})
        EXPECT_EQ(ReadFile(Dump(*sim)).left(image.size()), image);
}

// A signal while a board is being written cuts its job as a station's: no restart, exit 3, the
// journal says so; the board plugged before it keeps its success.
TEST_F(CliWatchTest, ASignalCancelsTheJobInProgressAndEndsTheWatch)
{
    std::array<TSimProcess, 2> sims;
    StartSim(sims[0]);
    StartSim(sims[1], {QStringLiteral("--delay"), QStringLiteral("5")});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x10000));
    QProcess watch;
    Start(watch, WatchArgs() << QStringLiteral("--debug") << QStringLiteral("--failed-ports") << QStringLiteral("failed.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
    Plug("usb-first", sims[0]);
    ASSERT_TRUE(WaitForJournalLines(1));
    Plug("usb-slow", sims[1]);
    ASSERT_TRUE(WaitForRequestInLog(QStringLiteral("ZelkEeprom-usb-slow.log"), CmdWrite));

    EXPECT_EQ(Interrupt(watch, SIGTERM), 3);
    const QList<QJsonObject> journal = Journal();
    ASSERT_EQ(journal.size(), 2);
    EXPECT_EQ(LinesOf(journal, Board("usb-first")).value(0)["exit"].toInt(-1), 0);
    EXPECT_EQ(LinesOf(journal, Board("usb-slow")).value(0)["exit"].toInt(-1), 3);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("failed.txt"))), (Board("usb-slow") + u'\n').toUtf8());
    EXPECT_EQ(CountOf(StopAndTakeRequests(sims[0]), CmdRestart), 1);
    const std::vector<TRequestRecord> slow = StopAndTakeRequests(sims[1]);
    EXPECT_EQ(CountOf(slow, CmdRestart), 0);
    EXPECT_LT(CountOf(slow, CmdWrite), 16 * 64) << "the write ran to its end";
}

// /dev/serial/by-id is there only while an adapter is plugged: the watch waits for the folder,
// and when the last board goes with it, for its return.
TEST_F(CliWatchTest, AFolderThatComesAndGoesWithItsBoardsIsWaitedFor)
{
    std::array<TSimProcess, 2> sims;
    for (TSimProcess& sim : sims)
        StartSim(sim);
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    ASSERT_TRUE(QDir(Path(QStringLiteral("by-id"))).removeRecursively());
    QProcess watch;
    Start(watch, WatchArgs());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000))
        << "a folder not there yet was refused";
    for (std::size_t i = 0; i < sims.size(); ++i) {
        ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("by-id")));
        Plug("usb-board", sims[i]);
        ASSERT_TRUE(WaitForJournalLines(qsizetype(i) + 1)) << "board " << i;
        ASSERT_TRUE(QDir(Path(QStringLiteral("by-id"))).removeRecursively());
    }
    EXPECT_EQ(Interrupt(watch, SIGINT), 0);
    for (const QJsonObject& line : Journal())
        EXPECT_EQ(line["exit"].toInt(-1), 0);
    for (TSimProcess& sim : sims) {
        EXPECT_EQ(CountOf(StopAndTakeRequests(sim), CmdRestart), 1);
        EXPECT_EQ(ReadFile(Dump(sim)).left(image.size()), image);
    }
}

// A second name that leads to a board already in a job (a --match that takes in two links to it)
// waits for that job: the board is never driven by two jobs at once.
TEST_F(CliWatchTest, ANameThatLeadsToABoardInAJobWaitsForIt)
{
    TSimProcess sim;
    StartSim(sim, {QStringLiteral("--delay"), QStringLiteral("2")});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x4000));
    QProcess watch;
    Start(watch, WatchArgs() << QStringLiteral("--debug"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
    Plug("usb-first", sim);
    ASSERT_TRUE(WaitForRequestInLog(QStringLiteral("ZelkEeprom-usb-first.log"), CmdWrite));
    Plug("usb-second", sim);
    ASSERT_TRUE(WaitForJournalLines(2));

    EXPECT_EQ(Interrupt(watch, SIGINT), 0) << watch.readAllStandardError().constData();
    const QList<QJsonObject> journal = Journal();
    ASSERT_EQ(journal.size(), 2);
    EXPECT_EQ(journal[0]["port"].toString(), Board("usb-first"));
    EXPECT_EQ(journal[1]["port"].toString(), Board("usb-second"));
    for (const QJsonObject& line : journal)
        EXPECT_EQ(line["exit"].toInt(-1), 0) << line["port"].toString().toStdString();
    // The second job's first request comes after the first job's last.
    const std::vector<int> commands = Commands(StopAndTakeRequests(sim));
    const auto firstRestart = std::find(commands.cbegin(), commands.cend(), int(CmdRestart));
    const auto secondLogin = std::find(commands.cbegin() + 1, commands.cend(), int(CmdAuthenticate));
    EXPECT_EQ(std::count(commands.cbegin(), commands.cend(), int(CmdRestart)), 2);
    EXPECT_LT(firstRestart, secondLogin) << "two jobs drove the board at once";
    EXPECT_EQ(ReadFile(Dump(sim)).left(image.size()), image);
}

// A board plugged again under its name before the watch read the folder with the name gone (the
// system replaces a by-id link in one rename) is a new board: it is served.
TEST_F(CliWatchTest, ABoardUnderALinkReplacedInOneRenameIsServed)
{
    std::array<TSimProcess, 2> sims;
    for (TSimProcess& sim : sims)
        StartSim(sim);
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    QProcess watch;
    Start(watch, WatchArgs());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
    Plug("usb-board", sims[0]);
    ASSERT_TRUE(WaitForJournalLines(1));
    // The same board again on the same tty, then another board on another tty, under the same name.
    for (const TSimProcess* sim : {&sims[0], &sims[1]}) {
        const qsizetype before = Journal().size();
        const QString replacement = Board(".usb-board.tmp");
        ASSERT_TRUE(QFile::link(sim->PortPath(), replacement));
        ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(Board("usb-board")).constData()), 0);
        ASSERT_TRUE(WaitForJournalLines(before + 1)) << "a board under a replaced link was not served";
    }
    EXPECT_EQ(Interrupt(watch, SIGINT), 0);
    for (const QJsonObject& line : Journal())
        EXPECT_EQ(line["exit"].toInt(-1), 0);
    EXPECT_EQ(CountOf(StopAndTakeRequests(sims[0]), CmdRestart), 2);
    EXPECT_EQ(CountOf(StopAndTakeRequests(sims[1]), CmdRestart), 1);
    for (TSimProcess& sim : sims)
        EXPECT_EQ(ReadFile(Dump(sim)).left(image.size()), image);
}

// A board whose run the journal could not take did not pass: the watch ends with exit 1.
TEST_F(CliWatchTest, ARunTheJournalCouldNotRecordFailsTheWatch)
{
    TSimProcess sim;
    StartSim(sim);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    // The journal has grown to the largest file the watch may write: every line it appends fails.
    constexpr rlim_t Largest = 4096;
    WriteFile(QStringLiteral("runs.jsonl"), QByteArray(int(Largest), '\n'));
    ChildSetup = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Largest, Largest};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    QProcess watch;
    Start(watch, WatchArgs());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
    Plug("usb-board", sim);
    QByteArray err;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (err += watch.readAllStandardError()).contains("(0 passed, 1 failed)"); }, 60000))
        << err.constData();
    EXPECT_EQ(Interrupt(watch, SIGINT), 1);
    err += watch.readAllStandardError();
    EXPECT_TRUE(err.contains("failed: not recorded")) << err.constData();
    EXPECT_FALSE(watch.readAllStandardOutput().contains("Операция выполнена успешно")) << "success told of a run not recorded";
    EXPECT_EQ(CountOf(StopAndTakeRequests(sim), CmdRestart), 1);
}

// --failed-ports of a watch names each fixture whose last board did not pass, once, as
// --ports-file takes it.
TEST_F(CliWatchTest, FailedPortsNamesEachFixtureOnceWhoseLastBoardFailed)
{
    std::array<TSimProcess, 2> sims;
    TSimProcess& refusing = sims[0];
    TSimProcess& good = sims[1];
    StartSim(refusing, {QStringLiteral("--password"), QStringLiteral("1111")});
    StartSim(good);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    QProcess watch;
    Start(watch, WatchArgs() << QStringLiteral("--failed-ports") << QStringLiteral("failed.txt"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
    // usb-a: two refused boards; usb-b: a refused board, then a good one.
    const struct {
        const char* Fixture;
        const TSimProcess* Board;
    } plugged[] = {{"usb-a", &refusing}, {"usb-b", &refusing}, {"usb-a", &refusing}, {"usb-b", &good}};
    for (qsizetype i = 0; i < qsizetype(std::size(plugged)); ++i) {
        if (QFile::exists(Board(plugged[i].Fixture)))
            Unplug(plugged[i].Fixture);
        PlugAsTheSystemDoes(plugged[i].Fixture, *plugged[i].Board);
        ASSERT_TRUE(WaitForJournalLines(i + 1)) << i;
    }
    EXPECT_EQ(Interrupt(watch, SIGINT), 1);
    EXPECT_EQ(ReadFile(Path(QStringLiteral("failed.txt"))), (Board("usb-a") + u'\n').toUtf8());
    // The list runs again as a station's: refused, not bad usage.
    Unplug("usb-b");
    const TCliRun again = Run({QStringLiteral("write"), QStringLiteral("--ports-file"), QStringLiteral("failed.txt"),
                               QStringLiteral("--attempt-wait"), QStringLiteral("200"), QStringLiteral("image.bin")});
    EXPECT_EQ(again.Exit, 1) << again.Err.constData();
    EXPECT_EQ(CountOf(StopAndTakeRequests(refusing), CmdErase), 0);
    EXPECT_EQ(CountOf(StopAndTakeRequests(good), CmdRestart), 1);
}

struct TRestartCase {
    const char* Name;
    int Signal;            // what ends the first watch while a board is being written
    const char* Reason;    // what the second watch says of that board
};

void PrintTo(const TRestartCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliWatchRestartTest : public CliWatchTest, public ::testing::WithParamInterface<TRestartCase> {};

// A watch killed, or ended, while a board was being written, and started again: the board whose
// job was cut or never recorded is served, and the board whose job passed is left alone.
TEST_P(CliWatchRestartTest, TheBoardInPlaceWhoseJobWasCutIsServed)
{
    const TRestartCase& c = GetParam();
    std::array<TSimProcess, 2> sims;
    TSimProcess& passed = sims[0];
    TSimProcess& cut = sims[1];
    StartSim(passed);
    StartSim(cut, {QStringLiteral("--delay"), QStringLiteral("3")});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x8000));
    {
        QProcess watch;
        Start(watch, WatchArgs() << QStringLiteral("--debug"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
        Plug("usb-passed", passed);
        ASSERT_TRUE(WaitForJournalLines(1));
        Plug("usb-cut", cut);
        ASSERT_TRUE(WaitForRequestInLog(QStringLiteral("ZelkEeprom-usb-cut.log"), CmdWrite));
        ::kill(pid_t(watch.processId()), c.Signal);
        ASSERT_TRUE(watch.waitForFinished(30000));
    }
    const qsizetype before = Journal().size();
    EXPECT_EQ(before, c.Signal == SIGKILL ? 1 : 2);

    QProcess watch;
    Start(watch, WatchArgs());
    QByteArray err;
    ASSERT_TRUE(WaitForJournalLines(before + 1)) << watch.readAllStandardError().constData();
    EXPECT_EQ(Interrupt(watch, SIGINT), 0);
    err += watch.readAllStandardError();
    EXPECT_TRUE(err.contains((Board("usb-cut") + QStringLiteral(": there at the start, served: ") + QLatin1String(c.Reason)).toUtf8()))
        << err.constData();
    EXPECT_TRUE(err.contains((Board("usb-passed") + QStringLiteral(": there at the start, left alone")).toUtf8())) << err.constData();
    const QList<QJsonObject> journal = Journal();
    ASSERT_EQ(journal.size(), before + 1);
    EXPECT_EQ(journal.last()["port"].toString(), Board("usb-cut"));
    EXPECT_EQ(journal.last()["exit"].toInt(-1), 0);
    EXPECT_EQ(CountOf(StopAndTakeRequests(passed), CmdRestart), 1) << "the board that passed was served again";
    EXPECT_EQ(CountOf(StopAndTakeRequests(cut), CmdRestart), 1);
    EXPECT_EQ(ReadFile(Dump(cut)).left(image.size()), image);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CliWatchRestartTest,
    ::testing::Values(TRestartCase{"killed", SIGKILL, "no job of it is recorded since it was plugged"},
                      TRestartCase{"terminated", SIGTERM, "its last job was cut"}),
    [](const ::testing::TestParamInfo<TRestartCase>& row) { return std::string(row.param.Name); });

// A shift's cut board: cut on one fixture, a fresh board written on that fixture meanwhile, and
// the cut board plugged back on another fixture, where its record puts back what the cut erased.
TEST_F(CliWatchTest, ACutBoardFindsItsRecordOnAnotherFixture)
{
    constexpr int MemorySize = 0x4000;
    constexpr int RangeStart = 0x1800;
    constexpr int Size = 3000;
    // Login, clock, the compare read, the kept half of sector 0x1000 read and checked, the board's
    // four sector CRCs, the erase, seven chunks of the rewrite.
    constexpr int CutAfter = 2 + 32 + 32 + 1 + 4 + 1 + 7;
    const QByteArray boardA = WriteFile(QStringLiteral("a.bin"), RandomBytes(MemorySize));
    const QByteArray boardB = WriteFile(QStringLiteral("b.bin"), RandomBytes(MemorySize));
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(Size));
    const auto intended = [&](QByteArray memory) { return memory.replace(RangeStart, Size, image); };
    const auto records = [&] { return FilePathsIn(State.path() + QStringLiteral("/zelkeeprom/recovery")); };

    QProcess watch;
    Start(watch, WatchArgs() << QStringLiteral("--address") << QString::number(RangeStart, 16));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
    TSimProcess cutSim;
    StartSim(cutSim, {QStringLiteral("--image"), Path(QStringLiteral("a.bin")), QStringLiteral("--unplug-after"),
                      QString::number(CutAfter)});
    Plug("usb-fixture1", cutSim);
    ASSERT_TRUE(WaitForJournalLines(1));
    EXPECT_EQ(Journal()[0]["exit"].toInt(-1), 1);
    StopAndTakeRequests(cutSim);
    const QByteArray cut = ReadFile(Dump(cutSim)).left(MemorySize);
    ASSERT_NE(cut.mid(0x1000, RangeStart - 0x1000), boardA.mid(0x1000, RangeStart - 0x1000)) << "the cut came before the erase";
    const QStringList left = records();
    ASSERT_EQ(left.size(), 1);

    // A fresh board on the cut board's fixture: written, the record left for its board.
    Unplug("usb-fixture1");
    TSimProcess fresh;
    StartSim(fresh, {QStringLiteral("--image"), Path(QStringLiteral("b.bin"))});
    PlugAsTheSystemDoes("usb-fixture1", fresh);
    ASSERT_TRUE(WaitForJournalLines(2));
    EXPECT_EQ(Journal()[1]["exit"].toInt(-1), 0);
    EXPECT_EQ(records(), left);

    // The cut board on another fixture.
    WriteFile(QStringLiteral("cut.bin"), cut);
    TSimProcess back;
    StartSim(back, {QStringLiteral("--image"), Path(QStringLiteral("cut.bin"))});
    Plug("usb-fixture2", back);
    ASSERT_TRUE(WaitForJournalLines(3));
    EXPECT_EQ(Journal()[2]["exit"].toInt(-1), 0);
    EXPECT_EQ(Interrupt(watch, SIGINT), 1) << "the cut board's first job failed";
    const QByteArray err = watch.readAllStandardError();
    EXPECT_TRUE(err.contains(QStringLiteral("%1: put back 0x001000..0x0017FF from the recovery record \"%2\"")
                                 .arg(Board("usb-fixture2"), left[0])
                                 .toUtf8()))
        << err.constData();
    EXPECT_EQ(records(), QStringList());
    StopAndTakeRequests(fresh);
    StopAndTakeRequests(back);
    EXPECT_EQ(ReadFile(Dump(fresh)).left(MemorySize), intended(boardB));
    EXPECT_EQ(ReadFile(Dump(back)).left(MemorySize), intended(boardA)) << "bytes outside the range were lost";
}

// Watch mode as a bench uses it: a folder of port names where boards appear and go while zelkprog
// watches, here links to virtual devices that the test adds, removes and adds again. Each board is
// judged by its device's memory and requests, and by the journal's lines.
#include "CliFixture.h"

#include "ZelkProgrammer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <array>
#include <csignal>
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

// Unit numbers as a plant runs them, on an SQLite file and on a PostgreSQL server of the test's
// own: each board of a station, of a watched bench and of several stations at once gets its own
// number, judged by reading the number back out of each board's memory and holding it against what
// the database and the history say; a crash, a pulled cable, an exhausted series and a server that
// goes away leave no number on two boards and none without its record.
#include "CliFixture.h"
#include "PostgresServer.h"

#include "UnitsDatabase.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <csignal>
#include <memory>

using namespace ZelkDevice;

namespace {

constexpr int StampAddress = 0x1010;
constexpr int StampWidth = 4;
constexpr int ImageSize = 0x2000;

class CliUnitsFixture : public CliFixture {
protected:
    virtual TUnitSource::TKind Engine() const = 0;

    void SetUp() override
    {
        CliFixture::SetUp();
        if (Engine() == TUnitSource::PostgreSQL) {
            ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
            Environment.insert(QStringLiteral("PGPASSFILE"), Server.PasswordFile());
            qputenv("PGPASSFILE", QFile::encodeName(Server.PasswordFile()));
        }
        Image = WriteFile(QStringLiteral("image.bin"), RandomBytes(ImageSize));
    }

    QString Units() const
    {
        return Engine() == TUnitSource::PostgreSQL ? Server.Source() : QStringLiteral("sqlite:") + Path(QStringLiteral("units.db"));
    }

    void CreateSeries(qint64 first, qint64 last, const char* format = "le")
    {
        const TCliRun made = Run({QStringLiteral("units"), QStringLiteral("create"), QStringLiteral("--units"), Units(),
                                  QStringLiteral("--series"), QStringLiteral("S"), QStringLiteral("--first"), QString::number(first),
                                  QStringLiteral("--last"), QString::number(last), QStringLiteral("--format"), QLatin1String(format)});
        ASSERT_EQ(made.Exit, 0) << made.Err.constData();
    }

    QStringList StampArgs() const
    {
        return {QStringLiteral("--units"), Units(), QStringLiteral("--series"), QStringLiteral("S"), QStringLiteral("--stamp"),
                QStringLiteral("%1:%2").arg(StampAddress, 0, 16).arg(StampWidth), QStringLiteral("--attempt-wait"),
                QStringLiteral("200")};
    }

    // Starts count more devices, each leaving its memory at exit.
    void StartBoards(int count, const QStringList& args = {})
    {
        for (int i = 0; i < count; ++i) {
            Boards.push_back(std::make_unique<TSimProcess>());
            TSimProcess& sim = *Boards.back();
            ASSERT_TRUE(sim.Start(args + QStringList{QStringLiteral("--memory"), QStringLiteral("10000"), QStringLiteral("--dump"),
                                                     sim.FilePath(QStringLiteral("memory"))}))
                << sim.Error().toStdString();
        }
    }

    // Every board's memory once its device has ended.
    QList<QByteArray> StopBoards()
    {
        QList<QByteArray> memories;
        for (const auto& sim : Boards) {
            EXPECT_EQ(sim->Stop(), 0) << sim->StdErr().constData();
            memories << ReadFile(sim->FilePath(QStringLiteral("memory")));
        }
        return memories;
    }

    // The number a board's memory holds, when the rest of the written range is the image's:
    // absent for a board the image never reached whole.
    std::optional<qint64> NumberIn(const QByteArray& memory) const
    {
        if (memory.size() < ImageSize)
            return std::nullopt;
        QByteArray rest = memory.left(ImageSize);
        const QByteArray stamp = rest.mid(StampAddress, StampWidth);
        rest.replace(StampAddress, StampWidth, Image.mid(StampAddress, StampWidth));
        if (rest != Image)
            return std::nullopt;
        qint64 number = 0;
        for (int i = StampWidth - 1; i >= 0; --i)
            number = number << 8 | std::uint8_t(stamp[i]);
        return number;
    }

    // The history as the command prints it with --json: port to number, of the boards that passed.
    QHash<QString, qint64> HistoryNumbers()
    {
        const TCliRun history = Run({QStringLiteral("history"), QStringLiteral("--units"), Units(), QStringLiteral("--series"),
                                     QStringLiteral("S"), QStringLiteral("--json")});
        EXPECT_EQ(history.Exit, 0) << history.Err.constData();
        QHash<QString, qint64> numbers;
        for (const QByteArray& line : history.Out.split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject job = QJsonDocument::fromJson(line).object();
                if (job["exit"].toInt(-1) == 0)
                    numbers.insert(job["port"].toString(), job["unit"].toObject()["number"].toInteger(-1));
            }
        return numbers;
    }

    // Every board that holds a number holds one no other board holds, the one the database gives
    // its port (used, or reserved by a process that was killed, or failed where the board failed
    // after its write); every number given out is in the database.
    void ExpectOneNumberPerBoard(const QList<QByteArray>& memories, int expectUsed)
    {
        TUnitsDatabase units(ParseUnitSource(Units()));
        QHash<qint64, TUnitNumber> given;
        int used = 0;
        for (const TUnitNumber& n : units.Numbers(QStringLiteral("S"))) {
            given.insert(n.Number, n);
            used += n.State == QLatin1String("used");
        }
        EXPECT_EQ(used, expectUsed);
        const TSeries series = units.Series(QStringLiteral("S"));
        for (qint64 n = series.First; n < series.Next; ++n)
            EXPECT_TRUE(given.contains(n)) << "number " << n << " was given out without a record";
        QSet<qint64> seen;
        for (qsizetype i = 0; i < memories.size(); ++i) {
            const std::optional<qint64> number = NumberIn(memories[i]);
            const TUnitNumber n = number ? given.value(*number) : TUnitNumber{};
            if (!number || n.State != QLatin1String("used"))
                continue;
            EXPECT_FALSE(seen.contains(*number)) << "number " << *number << " is on two boards";
            seen.insert(*number);
            EXPECT_EQ(n.Port, Boards[std::size_t(i)]->PortPath()) << "number " << *number;
        }
        EXPECT_EQ(seen.size(), expectUsed);
    }

    TPostgresServer Server;
    QByteArray Image;
    std::vector<std::unique_ptr<TSimProcess>> Boards;
};

// Each case on each engine.
class CliUnitsTest : public CliUnitsFixture, public ::testing::WithParamInterface<TUnitSource::TKind> {
protected:
    TUnitSource::TKind Engine() const override { return GetParam(); }
};

QString EngineName(const ::testing::TestParamInfo<TUnitSource::TKind>& row)
{
    return row.param == TUnitSource::PostgreSQL ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

} // namespace

TEST_P(CliUnitsTest, AStationStampsEachBoardWithItsOwnNumber)
{
    CreateSeries(5000, 5999);
    StartBoards(4);
    QStringList args{QStringLiteral("write"), QStringLiteral("--journal"), QStringLiteral("runs.jsonl")};
    for (const auto& sim : Boards)
        args << QStringLiteral("-p") << sim->PortPath();
    const TCliRun run = Run(args + StampArgs() + QStringList{QStringLiteral("image.bin")});
    ASSERT_EQ(run.Exit, 0) << run.Err.constData();
    const QList<QByteArray> memories = StopBoards();
    ExpectOneNumberPerBoard(memories, 4);

    const QHash<QString, qint64> history = HistoryNumbers();
    ASSERT_EQ(history.size(), 4);
    for (std::size_t i = 0; i < Boards.size(); ++i) {
        const std::optional<qint64> number = NumberIn(memories[qsizetype(i)]);
        ASSERT_TRUE(number) << "board " << i << " does not hold the image";
        EXPECT_GE(*number, 5000);
        EXPECT_LT(*number, 5004);
        EXPECT_EQ(history.value(Boards[i]->PortPath()), *number);
        // The table shows it in its row.
        EXPECT_TRUE(run.Err.contains(QByteArray::number(*number) + "  Операция")) << run.Err.constData();
    }
    // The journal's lines carry the same.
    for (const QByteArray& line : ReadFile(Path(QStringLiteral("runs.jsonl"))).split('\n'))
        if (!line.isEmpty()) {
            const QJsonObject job = QJsonDocument::fromJson(line).object();
            EXPECT_EQ(job["unit"].toObject()["number"].toInteger(), history.value(job["port"].toString()));
        }
}

TEST_P(CliUnitsTest, AWatchedBenchOfSixteenBoardsStampsSixteenNumbers)
{
    CreateSeries(1, 1000);
    StartBoards(16);
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("by-id")));
    QProcess watch;
    Start(watch, QStringList{QStringLiteral("write"), QStringLiteral("--watch"), Path(QStringLiteral("by-id")), QStringLiteral("--journal"),
                             QStringLiteral("runs.jsonl")}
                     + StampArgs() + QStringList{QStringLiteral("image.bin")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.readAllStandardError().contains("Watching"); }, 30000));
    for (std::size_t i = 0; i < Boards.size(); ++i)
        ASSERT_TRUE(QFile::link(Boards[i]->PortPath(), Path(QStringLiteral("by-id/usb-board%1").arg(i))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(Path(QStringLiteral("runs.jsonl"))).count('\n') >= 16; }, 120000));
    EXPECT_EQ(Interrupt(watch, SIGINT), 0) << watch.readAllStandardError().constData();
    const QList<QByteArray> memories = StopBoards();

    TUnitsDatabase units(ParseUnitSource(Units()));
    QHash<qint64, QString> portOf;
    for (const TUnitNumber& n : units.Numbers(QStringLiteral("S"))) {
        EXPECT_EQ(n.State, QStringLiteral("used"));
        portOf.insert(n.Number, n.Port);
    }
    ASSERT_EQ(portOf.size(), 16);
    const QHash<QString, qint64> history = HistoryNumbers();
    QSet<qint64> seen;
    for (std::size_t i = 0; i < Boards.size(); ++i) {
        const QString name = Path(QStringLiteral("by-id/usb-board%1").arg(i));
        const std::optional<qint64> number = NumberIn(memories[qsizetype(i)]);
        ASSERT_TRUE(number) << name.toStdString();
        EXPECT_FALSE(seen.contains(*number));
        seen.insert(*number);
        EXPECT_EQ(portOf.value(*number), name);
        EXPECT_EQ(history.value(name, -1), *number) << name.toStdString();
    }
}

TEST_P(CliUnitsTest, EightStationsAtOnceWithACrashAndAPulledCableShareOneSeries)
{
    constexpr int Stations = 8;
    constexpr int PerStation = 32;
    CreateSeries(100, 100000);
    // The last station's boards are slow, so that it is killed while it writes: at 1200 baud a
    // board's write takes some 80 s, far longer than a busy machine needs to reserve the numbers
    // of all its boards (each reservation a synced commit, one at a time across the stations),
    // so that none is used before the last is reserved. One board of the first station has its
    // cable pulled during its write.
    StartBoards(PerStation - 1);
    StartBoards(1, {QStringLiteral("--unplug-after"), QStringLiteral("60")});
    StartBoards((Stations - 2) * PerStation);
    StartBoards(PerStation, {QStringLiteral("--baud"), QStringLiteral("1200")});
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int s = 0; s < Stations; ++s) {
        QStringList args{QStringLiteral("write"), QStringLiteral("--log"), QStringLiteral("station%1-{port}.log").arg(s)};
        for (int b = 0; b < PerStation; ++b)
            args << QStringLiteral("-p") << Boards[std::size_t(s * PerStation + b)]->PortPath();
        stations.push_back(std::make_unique<QProcess>());
        Start(*stations.back(), args + StampArgs() + QStringList{QStringLiteral("image.bin")});
    }
    // Killed once it holds its numbers and its boards are being written.
    QProcess& victim = *stations.back();
    const qint64 victimId = victim.processId();
    {
        TUnitsDatabase units(ParseUnitSource(Units()));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            int held = 0;
            for (const TUnitNumber& n : units.Numbers(QStringLiteral("S"), QStringLiteral("reserved")))
                held += n.Process == victimId;
            return held == PerStation;
        }, 60000)) << "the last station did not reserve its numbers";
    }
    ::kill(pid_t(victimId), SIGKILL);
    for (std::size_t s = 0; s < stations.size(); ++s) {
        ASSERT_TRUE(stations[s]->state() == QProcess::NotRunning || stations[s]->waitForFinished(120000)) << "station " << s;
        if (s == 0) {
            EXPECT_EQ(stations[s]->exitCode(), 1) << stations[s]->readAllStandardError().constData();
        } else if (s + 1 < stations.size()) {
            EXPECT_EQ(stations[s]->exitCode(), 0) << stations[s]->readAllStandardError().constData();
        }
    }
    const QList<QByteArray> memories = StopBoards();
    ExpectOneNumberPerBoard(memories, (Stations - 1) * PerStation - 1);

    TUnitsDatabase units(ParseUnitSource(Units()));
    // The crash's numbers stay reserved with its host and process; the pulled board's is failed.
    int reserved = 0, failed = 0;
    for (const TUnitNumber& n : units.Numbers(QStringLiteral("S"))) {
        if (n.State == QLatin1String("reserved")) {
            ++reserved;
            EXPECT_EQ(n.Process, victimId);
        } else if (n.State == QLatin1String("failed")) {
            ++failed;
            EXPECT_EQ(n.Port, Boards[PerStation - 1]->PortPath());
        }
    }
    EXPECT_EQ(reserved, PerStation);
    EXPECT_EQ(failed, 1);
    // A later run gives none of them again.
    const qint64 next = units.Series(QStringLiteral("S")).Next;
    EXPECT_EQ(next, 100 + Stations * PerStation);
}

INSTANTIATE_TEST_SUITE_P(Engines, CliUnitsTest, ::testing::Values(TUnitSource::SQLite, TUnitSource::PostgreSQL),
                         [](const ::testing::TestParamInfo<TUnitSource::TKind>& row) { return EngineName(row).toStdString(); });

namespace {

// What holds for either engine, on the SQLite file.
class CliUnitsSQLiteTest : public CliUnitsFixture {
protected:
    TUnitSource::TKind Engine() const override { return TUnitSource::SQLite; }
};

struct TRefusedStamp {
    const char* Name;
    const char* Stamp;
    const char* Series;
    const char* Said;
};

class CliRefusedStampTest : public CliUnitsSQLiteTest, public ::testing::WithParamInterface<TRefusedStamp> {};

} // namespace

TEST_F(CliUnitsSQLiteTest, AnExhaustedSeriesStopsTheNextBoardBeforeItsWrite)
{
    CreateSeries(7, 7);
    StartBoards(2);
    const TCliRun first = Run(QStringList{QStringLiteral("write"), QStringLiteral("-p"), Boards[0]->PortPath()} + StampArgs()
                              + QStringList{QStringLiteral("image.bin")});
    ASSERT_EQ(first.Exit, 0) << first.Err.constData();
    const TCliRun second = Run(QStringList{QStringLiteral("write"), QStringLiteral("-p"), Boards[1]->PortPath()} + StampArgs()
                               + QStringList{QStringLiteral("image.bin")});
    EXPECT_EQ(second.Exit, 1);
    EXPECT_TRUE(second.Err.contains("is exhausted")) << second.Err.constData();
    const std::vector<TRequestRecord> requests = StopAndTakeRequests(*Boards[1]);
    EXPECT_EQ(CountOf(requests, CmdErase), 0) << "the board without a number was erased";
    EXPECT_EQ(CountOf(requests, CmdWrite), 0) << "the board without a number was written";
    ASSERT_EQ(Boards[0]->Stop(), 0);
    EXPECT_EQ(NumberIn(ReadFile(Boards[0]->FilePath(QStringLiteral("memory")))), 7);
}

TEST_F(CliUnitsSQLiteTest, AFailedBoardsNumberIsGivenAgainOnlyWhenAsked)
{
    CreateSeries(1, 10);
    StartBoards(1, {QStringLiteral("--unplug-after"), QStringLiteral("30")});
    StartBoards(2);
    auto write = [&](std::size_t board, const QStringList& more) {
        return Run(QStringList{QStringLiteral("write"), QStringLiteral("-p"), Boards[board]->PortPath()} + StampArgs() + more
                   + QStringList{QStringLiteral("image.bin")});
    };
    const TCliRun pulled = write(0, {});
    EXPECT_EQ(pulled.Exit, 1) << pulled.Err.constData();
    EXPECT_EQ(write(1, {}).Exit, 0);
    EXPECT_EQ(write(2, {QStringLiteral("--reuse-failed")}).Exit, 0);
    const QList<QByteArray> memories = StopBoards();
    EXPECT_EQ(NumberIn(memories[1]), 2) << "a failed number was given again unasked";
    EXPECT_EQ(NumberIn(memories[2]), 1) << "--reuse-failed did not give the failed number";
    const TCliRun list = Run({QStringLiteral("units"), QStringLiteral("list"), QStringLiteral("--units"), Units()});
    EXPECT_TRUE(list.Out.contains("series S: 1..10 as le, 8 left; 2 used, 0 failed, 0 reserved")) << list.Out.constData();
}

TEST_P(CliRefusedStampTest, IsRefusedBeforeThePortOpens)
{
    const TRefusedStamp& c = GetParam();
    CreateSeries(1, 70000);
    StartBoards(1);
    const TCliRun run = Run({QStringLiteral("write"), QStringLiteral("-p"), Boards[0]->PortPath(), QStringLiteral("--units"), Units(),
                             QStringLiteral("--series"), QLatin1String(c.Series), QStringLiteral("--stamp"), QLatin1String(c.Stamp),
                             QStringLiteral("image.bin")});
    EXPECT_EQ(run.Exit, 2) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains(c.Said)) << run.Err.constData();
    EXPECT_TRUE(StopAndTakeRequests(*Boards[0]).empty()) << "the device was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Stamps, CliRefusedStampTest,
    ::testing::Values(TRefusedStamp{"outside_the_write", "1FFE:4", "S", "lies outside what the write covers"},
                      TRefusedStamp{"too_narrow_for_the_series", "10:2", "S", "does not fit 2 bytes"},
                      TRefusedStamp{"another_format_than_the_series", "10:4:bcd", "S", "is written as le, not bcd"},
                      TRefusedStamp{"no_such_series", "10:4", "T", "There is no series \"T\""},
                      TRefusedStamp{"no_width", "10", "S", "--stamp: ADDRESS:WIDTH"}),
    [](const ::testing::TestParamInfo<TRefusedStamp>& row) { return std::string(row.param.Name); });

// A server that goes away mid-shift stops the boards plugged meanwhile before anything is erased,
// and the station says why; once it is back, the next board is served again.
namespace {

class CliUnitsPostgresTest : public CliUnitsFixture {
protected:
    TUnitSource::TKind Engine() const override { return TUnitSource::PostgreSQL; }
};

} // namespace

TEST_F(CliUnitsPostgresTest, AServerThatGoesAwayStopsNewBoardsUntilItIsBack)
{
    CreateSeries(1, 100);
    StartBoards(3);
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("by-id")));
    QProcess watch;
    Start(watch, QStringList{QStringLiteral("write"), QStringLiteral("--watch"), Path(QStringLiteral("by-id")),
                             QStringLiteral("--journal"), QStringLiteral("runs.jsonl")}
                     + StampArgs() + QStringList{QStringLiteral("image.bin")});
    QByteArray err;
    auto lines = [&] { return ReadFile(Path(QStringLiteral("runs.jsonl"))).count('\n'); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return (err += watch.readAllStandardError()).contains("Watching"); }, 30000));
    for (int i = 0; i < 3; ++i) {
        if (i == 1) {
            ASSERT_TRUE(Server.Stop()) << Server.Error().toStdString();
        } else if (i == 2) {
            ASSERT_TRUE(Server.Restart()) << Server.Error().toStdString();
        }
        ASSERT_TRUE(QFile::link(Boards[std::size_t(i)]->PortPath(), Path(QStringLiteral("by-id/usb-board%1").arg(i))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines() >= i + 1; }, 60000)) << "board " << i << " was not served";
    }
    EXPECT_EQ(Interrupt(watch, SIGINT), 1);
    err += watch.readAllStandardError();
    EXPECT_TRUE(err.contains("no unit number")) << err.constData();
    EXPECT_TRUE(err.contains("Units database")) << err.constData();
    const std::vector<TRequestRecord> stopped = StopAndTakeRequests(*Boards[1]);
    EXPECT_EQ(CountOf(stopped, CmdErase), 0) << "a board without its number was erased";
    EXPECT_EQ(CountOf(stopped, CmdWrite), 0) << "a board without its number was written";
    for (const std::size_t i : {std::size_t(0), std::size_t(2)}) {
        ASSERT_EQ(Boards[i]->Stop(), 0);
        EXPECT_TRUE(NumberIn(ReadFile(Boards[i]->FilePath(QStringLiteral("memory"))))) << "board " << i;
    }
}

// The units database on a real engine: series made once, numbers given out in order and never
// twice, a failed number kept back unless asked, a crash's reservation kept, the history's filters,
// and a schema newer than the program refused.
#include "Errors.h"
#include "PostgresServer.h"
#include "UnitsDatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each case on each engine: an SQLite file, and a PostgreSQL server of the test's own.
class UnitsDatabaseTest : public ::testing::TestWithParam<TUnitSource::TKind> {
protected:
    // The server is started for the PostgreSQL rows alone; the SQLite rows need only the temporary
    // folder, where the first connection makes the file.
    void SetUp() override
    {
        if (GetParam() == TUnitSource::PostgreSQL) {
            ASSERT_TRUE(FServer.Start()) << FServer.Error().toStdString();
            // libpq reads the password from the file named here, so neither the source text nor
            // Execute carries one. It has to be set before the first connection is opened.
            qputenv("PGPASSFILE", QFile::encodeName(FServer.PasswordFile()));
        }
    }

    // Gives the same database at each call within a test, so a test can close one TUnitsDatabase
    // and open another on what the first left behind.
    TUnitSource Source() const
    {
        return ParseUnitSource(GetParam() == TUnitSource::PostgreSQL
                                   ? FServer.Source()
                                   : QStringLiteral("sqlite:") + FDir.filePath(QStringLiteral("units.db")));
    }

    // A statement straight to the database, as a plant's own system (or a crashed process) leaves it.
    void Execute(const QString& sql) const
    {
        const TUnitSource source = Source();
        {
            // The inner block ends db and query before removeDatabase is called: Qt wants no open
            // query or connection object left when a connection's name is removed, and the next
            // Execute uses the name "direct" again.
            QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == TUnitSource::PostgreSQL ? QStringLiteral("QPSQL")
                                                                                               : QStringLiteral("QSQLITE"),
                                                        QStringLiteral("direct"));
            // The SQLite driver takes the file's path as the database name, while PostgreSQL takes
            // the name the server knows it by.
            db.setDatabaseName(GetParam() == TUnitSource::PostgreSQL ? source.Database : source.Path);
            db.setHostName(source.Host);
            db.setUserName(source.User);
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery query(db);
            ASSERT_TRUE(query.exec(sql)) << query.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("direct"));
    }

    QTemporaryDir FDir;
    TPostgresServer FServer;
};

// The hash stands in at its real length: a SHA-256 is 64 characters in hex.
const TUnitIdentity Board{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("usb-FTDI_FT232R_A9K2XYZ1-if00-port0"),
                          QStringLiteral("A9K2XYZ1"), QByteArray(64, 'a')};

TEST_P(UnitsDatabaseTest, NumbersComeInOrderUntilTheSeriesIsExhausted)
{
    TUnitsDatabase units(Source());
    // Both ends of the range belong to the series: 7, 8 and 9 are given out, and the fourth
    // Reserve throws.
    units.CreateSeries(QStringLiteral("S"), 7, 9, TStampFormat::Bcd);
    // A second series of the same name is refused and must leave the first untouched, which the
    // format shows: still Bcd, not LittleEndian.
    EXPECT_THROW(units.CreateSeries(QStringLiteral("S"), 1, 2, TStampFormat::LittleEndian), EZelkError);
    EXPECT_EQ(units.Series(QStringLiteral("S")).Format, TStampFormat::Bcd);
    for (qint64 expected = 7; expected <= 9; ++expected)
        EXPECT_EQ(units.Reserve(QStringLiteral("S"), false, QStringLiteral("/dev/ttyUSB0")), expected);
    EXPECT_THROW(units.Reserve(QStringLiteral("S"), false, QStringLiteral("/dev/ttyUSB0")), EUnitsExhausted);
    // No series "T" was created. Reserving from it is an error and does not start a series on the
    // way.
    EXPECT_THROW(units.Reserve(QStringLiteral("T"), false, QStringLiteral("/dev/ttyUSB0")), EZelkError);
}

TEST_P(UnitsDatabaseTest, UsedAndFailedNumbersKeepTheirUnitAndFailedOnesComeBackOnlyWhenAsked)
{
    TUnitsDatabase units(Source());
    units.CreateSeries(QStringLiteral("S"), 1, 100, TStampFormat::LittleEndian);
    // The series starts at 1, so used is 1 and failed is 2; the plain numbers expected below rest
    // on that.
    const qint64 used = units.Reserve(QStringLiteral("S"), false, Board.Port);
    const qint64 failed = units.Reserve(QStringLiteral("S"), false, Board.Port);
    units.MarkUsed(QStringLiteral("S"), used, Board);
    units.MarkFailed(QStringLiteral("S"), failed, Board);
    // A number already marked is no longer this process's to mark.
    EXPECT_THROW(units.MarkFailed(QStringLiteral("S"), used, Board), EZelkError);

    // Without the flag the failed 2 is passed over and 3, the next new number, is given. With the
    // flag 2 comes back first. It is then reserved again, so no failed number is left and the same
    // call goes on to 4.
    EXPECT_EQ(units.Reserve(QStringLiteral("S"), false, Board.Port), 3);
    EXPECT_EQ(units.Reserve(QStringLiteral("S"), true, Board.Port), failed);
    EXPECT_EQ(units.Reserve(QStringLiteral("S"), true, Board.Port), 4);

    // The list is in order of number, so numbers[0] is 1 (used), numbers[1] is 2 (failed, then
    // taken again), and numbers[2] and numbers[3] are 3 and 4.
    const QList<TUnitNumber> numbers = units.Numbers(QStringLiteral("S"));
    ASSERT_EQ(numbers.size(), 4);
    EXPECT_EQ(numbers[0].State, QStringLiteral("used"));
    EXPECT_EQ(numbers[0].ById, Board.ById);
    EXPECT_EQ(numbers[0].SerialNumber, Board.SerialNumber);
    EXPECT_EQ(numbers[0].ImageSha256, QString::fromLatin1(Board.ImageSha256));
    EXPECT_TRUE(numbers[0].Finished.isValid());
    // Taken again: reserved anew, its earlier unit forgotten until this board ends.
    EXPECT_EQ(numbers[1].State, QStringLiteral("reserved"));
    EXPECT_TRUE(numbers[1].ById.isEmpty());
    EXPECT_EQ(numbers[2].Host, QSysInfo::machineHostName());
    EXPECT_EQ(numbers[2].Process, QCoreApplication::applicationPid());
    // 2, 3 and 4 are reserved at this point; only 1 has been marked used.
    EXPECT_EQ(units.Numbers(QStringLiteral("S"), QStringLiteral("reserved")).size(), 3);
}

TEST_P(UnitsDatabaseTest, AReservationLeftByAnotherProcessIsNeverGivenAgain)
{
    {
        TUnitsDatabase units(Source());
        units.CreateSeries(QStringLiteral("S"), 1, 3, TStampFormat::LittleEndian);
        units.Reserve(QStringLiteral("S"), false, Board.Port);
    }
    // What a process that died left: its number, reserved under its own process id.
    Execute(QStringLiteral("UPDATE zelk_units SET process = 999999999"));
    // The process id now stored is not this test's, so number 1 counts as another process's
    // although host and port are the same.
    TUnitsDatabase units(Source());
    EXPECT_THROW(units.MarkUsed(QStringLiteral("S"), 1, Board), EZelkError);
    // Asking for failed numbers does not bring 1 back: it is still reserved, not failed, and
    // nobody can tell what became of its board. The next new number, 2, is given.
    EXPECT_EQ(units.Reserve(QStringLiteral("S"), true, Board.Port), 2);
    const QList<TUnitNumber> left = units.Numbers(QStringLiteral("S"), QStringLiteral("reserved"));
    // Both reservations stand side by side: 1 under the foreign process id and 2 under this one.
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].Process, 999999999);
}

TEST_P(UnitsDatabaseTest, HistoryAnswersByNumberUnitAndTime)
{
    TUnitsDatabase units(Source());
    const QDateTime start = QDateTime::currentDateTime();
    THistoryEntry first;
    first.Started = start.addSecs(-3600);
    first.Command = QStringLiteral("write");
    first.Port = QStringLiteral("/dev/ttyUSB0");
    first.ById = Board.ById;
    first.Series = QStringLiteral("S");
    first.Number = 41;
    first.ResultText = QStringLiteral("ok");
    first.Line = R"({"unit":{"number":41}})";
    // The second entry differs from the first in start time, port, unit and number, so that each
    // filter below can tell the two apart. Its by-id name is cleared, which leaves the serial
    // number B7 and the port to find it by.
    THistoryEntry second = first;
    second.Started = start;
    second.Port = QStringLiteral("/dev/ttyUSB1");
    second.ById.clear();
    second.SerialNumber = QStringLiteral("B7");
    second.Number = 42;
    second.Line = R"({"unit":{"number":42}})";
    units.AddHistory(first);
    units.AddHistory(second);

    EXPECT_EQ(units.History({}).size(), 2);
    // The filter's fields are series, number, unit and earliest start, in that order; an empty one
    // leaves its column unfiltered, so {} above matches both entries.
    const QList<THistoryEntry> byNumber = units.History({QStringLiteral("S"), 42, {}, {}});
    ASSERT_EQ(byNumber.size(), 1);
    EXPECT_EQ(byNumber[0].Line, second.Line);
    EXPECT_EQ(byNumber[0].Host, QSysInfo::machineHostName());
    // One unit filter is compared with several columns: the by-id name and the port both find
    // entry 41, and further down the serial number B7 finds entry 42.
    for (const QString& unit : {Board.ById, QStringLiteral("/dev/ttyUSB0")}) {
        const QList<THistoryEntry> byUnit = units.History({{}, {}, unit, {}});
        ASSERT_EQ(byUnit.size(), 1);
        EXPECT_EQ(byUnit[0].Number, 41);
    }
    EXPECT_EQ(units.History({{}, {}, QStringLiteral("B7"), {}}).size(), 1);
    // The bound lies a minute before start. The first entry began an hour before and falls out;
    // the second began at start and stays.
    const QList<THistoryEntry> recent = units.History({{}, {}, {}, start.addSecs(-60)});
    ASSERT_EQ(recent.size(), 1);
    EXPECT_EQ(recent[0].Number, 42);
    EXPECT_TRUE(units.History({QStringLiteral("other"), {}, {}, {}}).isEmpty());
}

TEST_P(UnitsDatabaseTest, ANewerSchemaIsRefused)
{
    { TUnitsDatabase units(Source()); }
    // Opening and closing the database once has created zelk_schema, which this insert needs. The
    // added row puts the stored version one above what the program knows.
    Execute(QStringLiteral("INSERT INTO zelk_schema (version) VALUES (%1)").arg(TUnitsDatabase::SchemaVersion + 1));
    try {
        TUnitsDatabase units(Source());
        ADD_FAILURE() << "a newer schema was taken";
    } catch (const EZelkError& e) {
        EXPECT_TRUE(e.Message().contains(QLatin1String("newer"))) << e.Message().toStdString();
    }
}

TEST_P(UnitsDatabaseTest, ASeriesOutOfReachStopsAReservationWithTheDatabasesWord)
{
    TUnitsDatabase units(Source());
    units.CreateSeries(QStringLiteral("S"), 1, 10, TStampFormat::LittleEndian);
    // A first reservation shows that the series and the connection work, so the failure below
    // comes from what is done next.
    EXPECT_EQ(units.Reserve(QStringLiteral("S"), false, Board.Port), 1);
    // The server is stopped while units still holds its connection. SQLite has no server to stop,
    // so its table is dropped through a second connection instead.
    if (GetParam() == TUnitSource::PostgreSQL)
        ASSERT_TRUE(FServer.Stop()) << FServer.Error().toStdString();
    else
        Execute(QStringLiteral("DROP TABLE zelk_units"));
    try {
        units.Reserve(QStringLiteral("S"), false, Board.Port);
        ADD_FAILURE() << "a number was reserved";
    } catch (const EZelkError& e) {
        // The message must open with the source's text, so that the user sees which database
        // failed before reading the engine's own words.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Units database \"%1\"").arg(Source().Text))) << e.Message().toStdString();
    }
}

// The lambda puts the engine's name at the end of each test's name, where the row's index, 0 or 1,
// would otherwise stand.
INSTANTIATE_TEST_SUITE_P(Engines, UnitsDatabaseTest, ::testing::Values(TUnitSource::SQLite, TUnitSource::PostgreSQL),
                         [](const ::testing::TestParamInfo<TUnitSource::TKind>& row) {
                             return row.param == TUnitSource::PostgreSQL ? std::string("PostgreSQL") : std::string("SQLite");
                         });

} // namespace

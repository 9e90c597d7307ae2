/*
 * Keeps number series, the numbers given out from them and a history of runs, in SQLite or
 * PostgreSQL. The constructor opens a Qt connection under a name of its own, sets it up and brings
 * the schema up; the other methods find that connection again by its name. A number goes through
 * Reserve and then MarkUsed or MarkFailed, which must come from the same host and process; a
 * failed number can be reserved again. Methods that read and then write work between Begin and
 * Commit and roll back on an exception, while the others run a single statement. Fail turns a
 * driver's error into an EZelkError that names the database.
 */
#include "UnitsDatabase.h"

#include "Errors.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <atomic>
#include <functional>

namespace {

// Long enough for every process of a station to take its turn at the file.
constexpr int SQLiteBusyMs = 30000;
// A server that does not answer the connection is given up after this.
constexpr int ConnectSeconds = 10;

// Qt keeps its connections by name for the whole process, and adding one under a name in use
// replaces the older one. The atomic counter gives objects made on different threads different
// names, starting with zelk-units-1.
QString NextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("zelk-units-%1").arg(++counter);
}

// Times as stored: UTC, ISO 8601 with milliseconds, so that their text sorts as they do.
QString StoredTime(const QDateTime& time)
{
    // 09:05 in a zone two hours ahead is stored as 07:05:00.000Z on the same day. The zone and the
    // fixed width must stay as they are, because History compares and sorts these texts.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// NULL gives an invalid QDateTime, which is how a number that is not finished yet shows.
QDateTime TimeOf(const QVariant& value)
{
    return value.isNull() ? QDateTime() : QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// The null value still has the type of a string. Read back with toString it gives an empty text
// again, so the readers below need no test for it.
QVariant NullWhenEmpty(const QString& text)
{
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

// Together with the host name this marks who holds a reservation, and Finish looks for the same
// pair.
qint64 ThisProcess()
{
    return QCoreApplication::applicationPid();
}

} // namespace

// A statement of fixed text with no value in it (the schema's, a pragma), run as it is: a server
// prepares only statements that carry values.
void RunFixed(const QString& connection, const QString& sql, const std::function<void(const QString&)>& fail)
{
    // With false the connection is taken as it is and not opened again; a reopened one would lack
    // the settings the constructor made. The caller's fail decides whether an error is thrown or
    // dropped.
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(sql))
        fail(query.lastError().text());
}

// One prepared statement: every value goes in bound, never in the text.
class TUnitsDatabase::TQuery {
public:
    // A refused statement throws here, so a TQuery that exists is ready to bind. It refers to its
    // owner and must not outlive it.
    TQuery(const TUnitsDatabase& owner, const QString& sql)
        : FOwner(owner), FQuery(QSqlDatabase::database(owner.FConnection, false))
    {
        if (!FQuery.prepare(sql))
            FOwner.Fail(QStringLiteral("a statement was refused"), FQuery.lastError().text());
    }
    // The name is given with its colon, as it stands in the statement. Returning the query lets
    // Bind and Run be chained.
    TQuery& Bind(const QString& name, const QVariant& value)
    {
        FQuery.bindValue(name, value);
        return *this;
    }
    TQuery& Run()
    {
        if (!FQuery.exec())
            FOwner.Fail(QStringLiteral("a statement failed"), FQuery.lastError().text());
        return *this;
    }
    // After Run the query stands before its first row, so Next is needed even where one row is
    // expected; false means that there is no further row.
    bool Next() { return FQuery.next(); }
    QVariant Value(int column) const { return FQuery.value(column); }
    // Read after a conditional UPDATE, this shows whether its WHERE still held. Reserve and Finish
    // learn from it that the row is no longer in the state they need.
    int RowsAffected() const { return FQuery.numRowsAffected(); }

private:
    const TUnitsDatabase& FOwner;
    QSqlQuery FQuery;
};

// FShown is set before anything can fail, since Fail puts it into its message. The connection's
// options have to be set before open, the session's settings after it, and the schema comes last.
TUnitsDatabase::TUnitsDatabase(const TUnitSource& source)
    : FConnection(NextConnectionName()), FShown(source.Text), FPostgres(source.Kind == TUnitSource::PostgreSQL)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(FPostgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), FConnection);
    if (!db.isValid())
        Fail(QStringLiteral("Qt has no driver for it"), db.lastError().text());
    if (FPostgres) {
        db.setHostName(source.Host);
        if (source.Port > 0)
            db.setPort(source.Port);
        db.setDatabaseName(source.Database);
        db.setUserName(source.User);
        QStringList options = source.Options;
        // The program's own limit is added only when the source does not bring one, so
        // ?connect_timeout=3 in the URI stays 3.
        if (!options.join(u' ').contains(QLatin1String("connect_timeout=")))
            options << QStringLiteral("connect_timeout=%1").arg(ConnectSeconds);
        // The PostgreSQL driver takes its options separated by semicolons, which is why
        // CheckOptionValue refuses one inside a value.
        db.setConnectOptions(options.join(u';'));
    } else {
        // The state folder is made as the records' is; a folder given that is not there is a slip.
        const QString folder = QFileInfo(source.Path).absolutePath();
        if (source.Path == DefaultUnitsFile() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            Fail(QStringLiteral("its folder cannot be made"), folder);
        db.setDatabaseName(source.Path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SQLiteBusyMs));
    }
    if (!db.open())
        Fail(QStringLiteral("it cannot be opened"), db.lastError().text());
    if (FPostgres) {
        // The server's notices (a table there already) are no news to the user.
        Fixed(QStringLiteral("SET client_min_messages = warning"));
    } else {
        // Readers (history, listings) then never hold up the station's writers.
        Fixed(QStringLiteral("PRAGMA journal_mode=WAL"));
        Fixed(QStringLiteral("PRAGMA foreign_keys=ON"));
        // Only a reservation waits for the disk (Reserve): a mark or a history row that a power cut
        // takes back leaves its number reserved, which is never given again either.
        Fixed(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }
    BringSchemaUp();
}

TUnitsDatabase::~TUnitsDatabase()
{
    {
        // The block ends the handle's life before removeDatabase, which needs every handle and
        // query of the connection gone. The queries are locals of the methods, so none is left by
        // now.
        QSqlDatabase db = QSqlDatabase::database(FConnection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(FConnection);
}

// Always throws, so the code after a call may count on the step having worked. The three texts go
// in with one arg call, so a %1 inside a driver's message is not replaced.
void TUnitsDatabase::Fail(const QString& what, const QString& detail) const
{
    throw EZelkError(QStringLiteral("Units database \"%1\": %2: %3").arg(FShown, what, detail.trimmed()));
}

void TUnitsDatabase::Fixed(const QString& sql)
{
    RunFixed(FConnection, sql, [this](const QString& error) { Fail(QStringLiteral("a statement failed"), error); });
}

// Callers begin before their try block: when this throws there is no transaction, and nothing to
// roll back. Qt's own transaction() would send SQLite a plain BEGIN, which takes no lock until a
// later statement needs one.
void TUnitsDatabase::Begin()
{
    // SQLite takes the write lock at once, so two processes never both read and then both write.
    if (!FPostgres)
        Fixed(QStringLiteral("BEGIN IMMEDIATE"));
    else if (QSqlDatabase db = QSqlDatabase::database(FConnection, false); !db.transaction())
        Fail(QStringLiteral("a transaction cannot begin"), db.lastError().text());
}

// Called as the last step inside the callers' try block, so a commit that fails is rolled back too
// and its error reaches the caller.
void TUnitsDatabase::Commit()
{
    if (!FPostgres)
        Fixed(QStringLiteral("COMMIT"));
    else if (QSqlDatabase db = QSqlDatabase::database(FConnection, false); !db.commit())
        Fail(QStringLiteral("a transaction cannot be committed"), db.lastError().text());
}

// Errors are dropped because this runs mostly inside a catch block: an exception from here would
// take the place of the one that tells what went wrong.
void TUnitsDatabase::Rollback()
{
    // What a rollback cannot undo (a connection gone) the server undoes by itself.
    if (FPostgres)
        QSqlDatabase::database(FConnection, false).rollback();
    else
        RunFixed(FConnection, QStringLiteral("ROLLBACK"), [](const QString&) {});
}

// All in one transaction: both databases undo CREATE TABLE on a rollback, so a failure half way
// leaves no partial schema and the next start tries again from the same state.
void TUnitsDatabase::BringSchemaUp()
{
    Begin();
    try {
        // Stations that start at once on an empty server make the tables once.
        if (FPostgres)
            TQuery(*this, QStringLiteral("SELECT pg_advisory_xact_lock(7395001)")).Run();
        Fixed(QStringLiteral("CREATE TABLE IF NOT EXISTS zelk_schema (version INTEGER NOT NULL)"));
        TQuery version(*this, QStringLiteral("SELECT MAX(version) FROM zelk_schema"));
        version.Run();
        // MAX over an empty table gives one row that holds NULL, so a row alone does not mean a
        // version. A new database counts as version 0.
        const int found = version.Next() && !version.Value(0).isNull() ? version.Value(0).toInt() : 0;
        if (found > SchemaVersion)
            Fail(QStringLiteral("its schema is version %1, newer than this program's %2").arg(found).arg(SchemaVersion),
                 QStringLiteral("use a newer zelkprog"));
        // The step from version 0 to 1; its last statement records the 1, so it runs once in a
        // database's life. A change to these tables needs a step of its own, because databases at
        // version 1 do not come through here again.
        if (found < 1) {
            // Either form numbers the history rows by itself. AddHistory gives no id, and History
            // uses it to order rows with the same start time.
            const QString id = FPostgres ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
            for (const QString& statement : {
                     QStringLiteral("CREATE TABLE zelk_series ("
                                    "name TEXT PRIMARY KEY, first_number BIGINT NOT NULL, last_number BIGINT NOT NULL, "
                                    "next_number BIGINT NOT NULL, format TEXT NOT NULL, created TEXT NOT NULL, "
                                    "CHECK (first_number >= 0 AND first_number <= last_number))"),
                     QStringLiteral("CREATE TABLE zelk_units ("
                                    "series TEXT NOT NULL REFERENCES zelk_series (name), number BIGINT NOT NULL, "
                                    "state TEXT NOT NULL CHECK (state IN ('reserved', 'used', 'failed')), "
                                    "host TEXT NOT NULL, process BIGINT NOT NULL, reserved TEXT NOT NULL, finished TEXT, "
                                    "port TEXT, by_id TEXT, serial_number TEXT, image_sha256 TEXT, version TEXT, "
                                    "PRIMARY KEY (series, number))"),
                     QStringLiteral("CREATE TABLE zelk_history (id %1, started TEXT NOT NULL, command TEXT NOT NULL, "
                                    "host TEXT NOT NULL, version TEXT NOT NULL, port TEXT NOT NULL, by_id TEXT, "
                                    "serial_number TEXT, file TEXT, sha256 TEXT, result INTEGER NOT NULL, "
                                    "result_text TEXT NOT NULL, exit_status INTEGER NOT NULL, seconds DOUBLE PRECISION NOT NULL, "
                                    "series TEXT, number BIGINT, line TEXT NOT NULL)").arg(id),
                     QStringLiteral("CREATE INDEX zelk_history_started ON zelk_history (started)"),
                     QStringLiteral("CREATE INDEX zelk_history_number ON zelk_history (series, number)"),
                     QStringLiteral("INSERT INTO zelk_schema (version) VALUES (1)"),
                 })
                Fixed(statement);
        }
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

// The next number starts at first. A negative first, or a last below first, is refused by the
// table's CHECK and comes out as a failed statement.
void TUnitsDatabase::CreateSeries(const QString& name, qint64 first, qint64 last, TStampFormat format)
{
    Begin();
    try {
        // This look gives the clear message. When two stations create the same name at once on a
        // server, both may find nothing here, and the primary key then refuses the second insert.
        TQuery existing(*this, QStringLiteral("SELECT 1 FROM zelk_series WHERE name = :name"));
        existing.Bind(QStringLiteral(":name"), name).Run();
        if (existing.Next())
            throw EZelkError(QStringLiteral("The series \"%1\" exists already in \"%2\"").arg(name, FShown));
        TQuery(*this, QStringLiteral("INSERT INTO zelk_series (name, first_number, last_number, next_number, format, created) "
                                     "VALUES (:name, :first, :last, :next, :format, :created)"))
            .Bind(QStringLiteral(":name"), name)
            .Bind(QStringLiteral(":first"), first)
            .Bind(QStringLiteral(":last"), last)
            .Bind(QStringLiteral(":next"), first)
            .Bind(QStringLiteral(":format"), StampFormatName(format))
            .Bind(QStringLiteral(":created"), StoredTime(QDateTime::currentDateTime()))
            .Run();
        Commit();
    } catch (...) {
        Rollback();
        throw;
    }
}

namespace {

// The arguments follow the column order of the SELECT in Series and AllSeries, which must stay the
// same in both.
TSeries SeriesOfRow(const QVariant& name, const QVariant& first, const QVariant& last, const QVariant& next,
                    const QVariant& format)
{
    TSeries series;
    series.Name = name.toString();
    series.First = first.toLongLong();
    series.Last = last.toLongLong();
    series.Next = next.toLongLong();
    // A format name that this program does not know reads as little-endian instead of failing.
    series.Format = StampFormatNamed(format.toString()).value_or(TStampFormat::LittleEndian);
    return series;
}

} // namespace

// Throws for an unknown name instead of giving an empty series; Reserve relies on this.
TSeries TUnitsDatabase::Series(const QString& name)
{
    TQuery query(*this, QStringLiteral("SELECT name, first_number, last_number, next_number, format FROM zelk_series "
                                       "WHERE name = :name"));
    query.Bind(QStringLiteral(":name"), name).Run();
    if (!query.Next())
        throw EZelkError(QStringLiteral("There is no series \"%1\" in \"%2\"; make it with: zelkprog units create --units %2 "
                                        "--series %1 --first N --last N")
                             .arg(name, FShown));
    return SeriesOfRow(query.Value(0), query.Value(1), query.Value(2), query.Value(3), query.Value(4));
}

QList<TSeries> TUnitsDatabase::AllSeries()
{
    TQuery query(*this, QStringLiteral("SELECT name, first_number, last_number, next_number, format FROM zelk_series ORDER BY name"));
    query.Run();
    QList<TSeries> all;
    while (query.Next())
        all << SeriesOfRow(query.Value(0), query.Value(1), query.Value(2), query.Value(3), query.Value(4));
    return all;
}

// Gives a number that is already committed as reserved for this host and process; the caller then
// owes it a MarkUsed or MarkFailed. With reuseFailed the lowest failed number goes first; without
// it, or when there is none, the series' next one is taken. A number whose process stopped before
// marking it stays reserved, since neither way picks up that state.
qint64 TUnitsDatabase::Reserve(const QString& series, bool reuseFailed, const QString& port)
{
    const QString host = QSysInfo::machineHostName();
    const QString now = StoredTime(QDateTime::currentDateTime());
    // A number given out is on the disk before its board is erased: a power cut cannot take it
    // back and give it again.
    if (!FPostgres)
        Fixed(QStringLiteral("PRAGMA synchronous=FULL"));
    // Runs on every way out, after the commit or rollback. SQLite does not change this setting
    // inside a transaction, which is also why FULL is set before Begin. An error is dropped
    // because the guard works in a destructor, which must not throw.
    const auto normal = qScopeGuard([this] {
        if (!FPostgres)
            RunFixed(FConnection, QStringLiteral("PRAGMA synchronous=NORMAL"), [](const QString&) {});
    });
    // Another station can take the failed number between our look and our update; then look again.
    for (int attempt = 0;; ++attempt) {
        Begin();
        try {
            std::optional<qint64> number;
            if (reuseFailed) {
                // With 7 and 12 failed this finds 7.
                TQuery failed(*this, QStringLiteral("SELECT number FROM zelk_units WHERE series = :series AND state = 'failed' "
                                                    "ORDER BY number LIMIT 1"));
                failed.Bind(QStringLiteral(":series"), series).Run();
                if (failed.Next()) {
                    const qint64 candidate = failed.Value(0).toLongLong();
                    // The state is tested again in the WHERE. On PostgreSQL the update waits for
                    // another station's lock on the row and then sees what that station left, so
                    // the slower one changes 0 rows. What the failed run recorded is cleared, so
                    // the row does not mix two boards.
                    TQuery take(*this, QStringLiteral("UPDATE zelk_units SET state = 'reserved', host = :host, process = :process, "
                                                      "reserved = :reserved, finished = NULL, port = :port, by_id = NULL, "
                                                      "serial_number = NULL, image_sha256 = NULL, version = :version "
                                                      "WHERE series = :series AND number = :number AND state = 'failed'"));
                    take.Bind(QStringLiteral(":host"), host)
                        .Bind(QStringLiteral(":process"), ThisProcess())
                        .Bind(QStringLiteral(":reserved"), now)
                        .Bind(QStringLiteral(":port"), port)
                        .Bind(QStringLiteral(":version"), QStringLiteral(ZELK_VERSION))
                        .Bind(QStringLiteral(":series"), series)
                        .Bind(QStringLiteral(":number"), candidate)
                        .Run();
                    if (take.RowsAffected() == 1)
                        number = candidate;
                    else if (attempt < 10) {
                        // The transaction is ended first because each pass begins its own. Passes
                        // 0 to 9 may try again; pass 10 no longer does and goes on to a fresh
                        // number, so the loop ends.
                        Rollback();
                        continue;
                    }
                }
            }
            // With next_number and last_number both 5, the update makes next_number 6 and the
            // number given out is 5. The call after that finds 6 <= 5 false and changes no row.
            if (!number) {
                // The row's lock orders the stations: each takes the number the one before left.
                TQuery next(*this, QStringLiteral("UPDATE zelk_series SET next_number = next_number + 1 "
                                                  "WHERE name = :series AND next_number <= last_number"));
                next.Bind(QStringLiteral(":series"), series).Run();
                if (next.RowsAffected() != 1) {
                    // No changed row means a series that is used up or one that does not exist.
                    // Series throws its own error for the second case, so only the first goes on
                    // to EUnitsExhausted.
                    const TSeries known = Series(series);
                    throw EUnitsExhausted(QStringLiteral("The series \"%1\" is exhausted: every number from %2 to %3 is given out")
                                              .arg(series).arg(known.First).arg(known.Last));
                }
                // Still the same transaction: the update holds the row, so no other station can
                // have moved next_number in between, and one less than it is this call's number.
                TQuery taken(*this, QStringLiteral("SELECT next_number - 1 FROM zelk_series WHERE name = :series"));
                taken.Bind(QStringLiteral(":series"), series).Run();
                if (!taken.Next())
                    Fail(QStringLiteral("the series went away"), series);
                number = taken.Value(0).toLongLong();
                // The counter's step and this row are committed together, so when the insert fails
                // the rollback gives the number back to the series. The primary key on series and
                // number would refuse a second row for the same number.
                TQuery(*this, QStringLiteral("INSERT INTO zelk_units (series, number, state, host, process, reserved, port, version) "
                                             "VALUES (:series, :number, 'reserved', :host, :process, :reserved, :port, :version)"))
                    .Bind(QStringLiteral(":series"), series)
                    .Bind(QStringLiteral(":number"), *number)
                    .Bind(QStringLiteral(":host"), host)
                    .Bind(QStringLiteral(":process"), ThisProcess())
                    .Bind(QStringLiteral(":reserved"), now)
                    .Bind(QStringLiteral(":port"), port)
                    .Bind(QStringLiteral(":version"), QStringLiteral(ZELK_VERSION))
                    .Run();
            }
            // The number leaves this method only after the commit; until then a rollback could
            // still return it to the series.
            Commit();
            return *number;
        } catch (...) {
            Rollback();
            throw;
        }
    }
}

// One conditional UPDATE, which needs no transaction around it. It matches only a number that is
// still reserved, by this host and this process, so marking a number a second time throws: its
// state has already moved on.
void TUnitsDatabase::Finish(const QString& series, qint64 number, const TUnitIdentity& unit, const char* state)
{
    TQuery query(*this, QStringLiteral("UPDATE zelk_units SET state = :state, finished = :finished, port = :port, by_id = :byId, "
                                       "serial_number = :serial, image_sha256 = :sha256 "
                                       "WHERE series = :series AND number = :number AND state = 'reserved' "
                                       "AND host = :host AND process = :process"));
    query.Bind(QStringLiteral(":state"), QLatin1String(state))
        .Bind(QStringLiteral(":finished"), StoredTime(QDateTime::currentDateTime()))
        .Bind(QStringLiteral(":port"), unit.Port)
        .Bind(QStringLiteral(":byId"), NullWhenEmpty(unit.ById))
        .Bind(QStringLiteral(":serial"), NullWhenEmpty(unit.SerialNumber))
        .Bind(QStringLiteral(":sha256"), NullWhenEmpty(QString::fromLatin1(unit.ImageSha256)))
        .Bind(QStringLiteral(":series"), series)
        .Bind(QStringLiteral(":number"), number)
        .Bind(QStringLiteral(":host"), QSysInfo::machineHostName())
        .Bind(QStringLiteral(":process"), ThisProcess())
        .Run();
    // The caller is told at once, because a silent miss would leave the row saying something else
    // than what happened to the board.
    if (query.RowsAffected() != 1)
        Fail(QStringLiteral("number %1 of the series \"%2\" is no longer reserved by this process").arg(number).arg(series),
             QStringLiteral("it was not marked %1").arg(QLatin1String(state)));
}

// This state is final: Reserve takes back failed numbers only, and Finish changes reserved ones
// only.
void TUnitsDatabase::MarkUsed(const QString& series, qint64 number, const TUnitIdentity& unit)
{
    Finish(series, number, unit, "used");
}

// The row stays and keeps the number; Reserve writes over it when it is called with reuseFailed.
void TUnitsDatabase::MarkFailed(const QString& series, qint64 number, const TUnitIdentity& unit)
{
    Finish(series, number, unit, "failed");
}

QList<TUnitNumber> TUnitsDatabase::Numbers(const QString& series, const QString& state)
{
    // An empty series or state means no limit on it. The condition 1 = 1 is there so that each
    // filter can be added with AND, whichever of them is first.
    QString sql = QStringLiteral("SELECT series, number, state, host, process, reserved, finished, port, by_id, serial_number, "
                                 "image_sha256, version FROM zelk_units WHERE 1 = 1");
    if (!series.isEmpty())
        sql += QStringLiteral(" AND series = :series");
    if (!state.isEmpty())
        sql += QStringLiteral(" AND state = :state");
    TQuery query(*this, sql + QStringLiteral(" ORDER BY series, number"));
    // The same tests as for the text above, so that a value is bound only where its name stands in
    // the statement. A filter added in one place needs its counterpart in the other.
    if (!series.isEmpty())
        query.Bind(QStringLiteral(":series"), series);
    if (!state.isEmpty())
        query.Bind(QStringLiteral(":state"), state);
    query.Run();
    QList<TUnitNumber> numbers;
    while (query.Next()) {
        TUnitNumber n;
        n.Series = query.Value(0).toString();
        n.Number = query.Value(1).toLongLong();
        n.State = query.Value(2).toString();
        n.Host = query.Value(3).toString();
        n.Process = query.Value(4).toLongLong();
        n.Reserved = TimeOf(query.Value(5));
        n.Finished = TimeOf(query.Value(6));
        n.Port = query.Value(7).toString();
        n.ById = query.Value(8).toString();
        n.SerialNumber = query.Value(9).toString();
        n.ImageSha256 = query.Value(10).toString();
        n.Version = query.Value(11).toString();
        numbers << n;
    }
    return numbers;
}

// A history row stands by itself: no foreign key ties it to zelk_units, and series and number are
// NULL for a run that had none. The single INSERT is committed on its own.
void TUnitsDatabase::AddHistory(const THistoryEntry& e)
{
    TQuery(*this, QStringLiteral("INSERT INTO zelk_history (started, command, host, version, port, by_id, serial_number, file, "
                                 "sha256, result, result_text, exit_status, seconds, series, number, line) VALUES (:started, "
                                 ":command, :host, :version, :port, :byId, :serial, :file, :sha256, :result, :resultText, "
                                 ":exit, :seconds, :series, :number, :line)"))
        .Bind(QStringLiteral(":started"), StoredTime(e.Started))
        .Bind(QStringLiteral(":command"), e.Command)
        .Bind(QStringLiteral(":host"), QSysInfo::machineHostName())
        .Bind(QStringLiteral(":version"), QStringLiteral(ZELK_VERSION))
        .Bind(QStringLiteral(":port"), e.Port)
        .Bind(QStringLiteral(":byId"), NullWhenEmpty(e.ById))
        .Bind(QStringLiteral(":serial"), NullWhenEmpty(e.SerialNumber))
        .Bind(QStringLiteral(":file"), NullWhenEmpty(e.File))
        .Bind(QStringLiteral(":sha256"), NullWhenEmpty(e.Sha256))
        .Bind(QStringLiteral(":result"), e.Result)
        .Bind(QStringLiteral(":resultText"), e.ResultText)
        .Bind(QStringLiteral(":exit"), e.ExitStatus)
        .Bind(QStringLiteral(":seconds"), e.Seconds)
        .Bind(QStringLiteral(":series"), NullWhenEmpty(e.Series))
        .Bind(QStringLiteral(":number"), e.Number ? QVariant(*e.Number) : QVariant(QMetaType(QMetaType::LongLong)))
        .Bind(QStringLiteral(":line"), QString::fromUtf8(e.Line))
        .Run();
}

// The filters that are set all have to match; with none set the whole history comes back, oldest
// first.
QList<THistoryEntry> TUnitsDatabase::History(const THistoryFilter& f)
{
    QString sql = QStringLiteral("SELECT started, command, host, version, port, by_id, serial_number, file, sha256, result, "
                                 "result_text, exit_status, seconds, series, number, line FROM zelk_history WHERE 1 = 1");
    if (!f.Series.isEmpty())
        sql += QStringLiteral(" AND series = :series");
    if (f.Number)
        sql += QStringLiteral(" AND number = :number");
    // The text may be any of the three ways to name a unit. The parentheses keep the ORs together;
    // without them a row could match by port alone and pass the other filters by.
    if (!f.Unit.isEmpty())
        sql += QStringLiteral(" AND (by_id = :unit1 OR serial_number = :unit2 OR port = :unit3)");
    // Both sides are texts made by StoredTime, so comparing them compares the times; a run that
    // started exactly then is included.
    if (f.Since)
        sql += QStringLiteral(" AND started >= :since");
    TQuery query(*this, sql + QStringLiteral(" ORDER BY started, id"));
    if (!f.Series.isEmpty())
        query.Bind(QStringLiteral(":series"), f.Series);
    if (f.Number)
        query.Bind(QStringLiteral(":number"), *f.Number);
    // One text bound under three names, one for each place where it is compared.
    if (!f.Unit.isEmpty())
        query.Bind(QStringLiteral(":unit1"), f.Unit).Bind(QStringLiteral(":unit2"), f.Unit).Bind(QStringLiteral(":unit3"), f.Unit);
    if (f.Since)
        query.Bind(QStringLiteral(":since"), StoredTime(*f.Since));
    query.Run();
    QList<THistoryEntry> rows;
    while (query.Next()) {
        THistoryEntry e;
        e.Started = TimeOf(query.Value(0));
        e.Command = query.Value(1).toString();
        e.Host = query.Value(2).toString();
        e.Version = query.Value(3).toString();
        e.Port = query.Value(4).toString();
        e.ById = query.Value(5).toString();
        e.SerialNumber = query.Value(6).toString();
        e.File = query.Value(7).toString();
        e.Sha256 = query.Value(8).toString();
        e.Result = query.Value(9).toInt();
        e.ResultText = query.Value(10).toString();
        e.ExitStatus = query.Value(11).toInt();
        e.Seconds = query.Value(12).toDouble();
        e.Series = query.Value(13).toString();
        // NULL has to leave Number empty: toLongLong would turn it into 0, which is a number that
        // a series may hold.
        if (!query.Value(14).isNull())
            e.Number = query.Value(14).toLongLong();
        // AddHistory stored the line's UTF-8 bytes as text; this turns them back into bytes.
        e.Line = query.Value(15).toString().toUtf8();
        rows << e;
    }
    return rows;
}

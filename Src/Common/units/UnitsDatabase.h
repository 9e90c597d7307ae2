#pragma once
// The units database: series of unit numbers, the state of every number given out, and the
// history of every job, in tables a plant's own systems can read (docs/units-database.md). One
// object is one connection, used on the thread that made it, as Qt SQL wants. Every statement is
// prepared, its values bound. Failures throw EZelkError naming the database and what it said.
#include "Errors.h"
#include "UnitSource.h"
#include "UnitStamp.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct TSeries {
    QString Name;
    qint64 First = 0;
    qint64 Last = 0;
    qint64 Next = 0;  // the lowest number never given out; Last + 1 when the series is exhausted
    TStampFormat Format = TStampFormat::LittleEndian;
};

// A number given out, and to what.
struct TUnitNumber {
    QString Series;
    qint64 Number = 0;
    QString State;  // "reserved", "used" or "failed"
    QString Host;
    qint64 Process = 0;
    QDateTime Reserved;
    QDateTime Finished;
    QString Port;
    QString ById;
    QString SerialNumber;
    QString ImageSha256;
    QString Version;
};

// Who got a number: the unit on the port, and the image it was written with.
struct TUnitIdentity {
    QString Port;
    QString ById;
    QString SerialNumber;
    QByteArray ImageSha256;  // hexadecimal
};

// One job's row of the history: the columns a query needs, and the journal's whole line.
struct THistoryEntry {
    QDateTime Started;
    QString Command;
    QString Port;
    QString ById;
    QString SerialNumber;
    QString File;
    QString Sha256;
    int Result = 0;
    QString ResultText;
    int ExitStatus = 0;
    double Seconds = 0;
    QString Series;                // empty when the job took no number
    std::optional<qint64> Number;
    QByteArray Line;               // the journal's line, without its line end
    QString Host;                  // filled in by the database's side: this machine
    QString Version;
};

struct THistoryFilter {
    QString Series;
    std::optional<qint64> Number;
    QString Unit;  // a by-id name, an adapter serial number or a port
    std::optional<QDateTime> Since;
};

// The series has no number left to give.
class EUnitsExhausted : public EZelkError {
public:
    using EZelkError::EZelkError;
};

class TUnitsDatabase {
public:
    // Connects and brings the schema to this version (creating it in an empty database); throws
    // when the database cannot be reached or holds a newer schema than this program knows.
    explicit TUnitsDatabase(const TUnitSource& source);
    ~TUnitsDatabase();
    TUnitsDatabase(const TUnitsDatabase&) = delete;
    TUnitsDatabase& operator=(const TUnitsDatabase&) = delete;

    static constexpr int SchemaVersion = 1;

    void CreateSeries(const QString& name, qint64 first, qint64 last, TStampFormat format);
    // Throws when there is no such series.
    TSeries Series(const QString& name);
    QList<TSeries> AllSeries();

    // The next number of the series, reserved in one transaction for this host and process; with
    // reuseFailed the lowest failed number comes first. Throws EUnitsExhausted when none is left.
    qint64 Reserve(const QString& series, bool reuseFailed, const QString& port);
    // The reserved number's end: on the unit that passed, or given up with the unit that failed.
    void MarkUsed(const QString& series, qint64 number, const TUnitIdentity& unit);
    void MarkFailed(const QString& series, qint64 number, const TUnitIdentity& unit);
    // The numbers given out, of one series or all, in order; state filters when not empty.
    QList<TUnitNumber> Numbers(const QString& series, const QString& state = {});

    void AddHistory(const THistoryEntry& entry);
    // The history's rows that pass the filter, oldest first.
    QList<THistoryEntry> History(const THistoryFilter& filter);

    const QString& Shown() const { return FShown; }

private:
    class TQuery;
    void Fixed(const QString& sql);
    void Begin();
    void Commit();
    void Rollback();
    void BringSchemaUp();
    void Finish(const QString& series, qint64 number, const TUnitIdentity& unit, const char* state);
    [[noreturn]] void Fail(const QString& what, const QString& detail) const;

    QString FConnection;
    QString FShown;
    bool FPostgres = false;
};

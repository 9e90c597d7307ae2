#pragma once
// Where the units database is: an SQLite file (sqlite:PATH; by default one in the user's state
// folder) for one station, or a PostgreSQL server (a libpq URI, postgresql://...) that many
// stations share. A password never stands in the source: libpq takes it from its own places
// (PGPASSFILE, ~/.pgpass, the service file), so it never reaches the arguments, the journal or a
// message.
#include <QString>
#include <QStringList>

struct TUnitSource {
    enum TKind { SQLite, PostgreSQL };
    TKind Kind = SQLite;
    QString Path;  // SQLite: the database file
    // PostgreSQL: what the URI names; empty parts are left to libpq's defaults.
    QString Host;
    int Port = -1;
    QString Database;
    QString User;
    QStringList Options;  // the URI's other parameters, key=value, for libpq as they are
    QString Text;         // as given, for messages
};

// The default: units.sqlite in the user's state folder.
QString DefaultUnitsFile();

// sqlite:PATH, sqlite: (the default file) or postgresql://[user@][host][:port][/database][?key=value&...]
// (also postgres://); an empty text is the default file. Throws EZelkError naming what is wrong.
TUnitSource ParseUnitSource(const QString& text);

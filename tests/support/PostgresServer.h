#pragma once
// A PostgreSQL server of the test's own: a throwaway cluster in a temporary folder, made with
// initdb and run with pg_ctl as a user that is not root (Debian's postgres user when the tests run
// as root), listening only on a Unix socket in that folder. Its superuser has a random password,
// which clients get as a plant's do: from a PGPASSFILE. Stopped and removed at the end.
#include <QString>
#include <QTemporaryDir>

class TPostgresServer {
public:
    TPostgresServer() = default;
    ~TPostgresServer();
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;

    // Makes and starts the cluster; false, with Error() telling why, when it cannot.
    bool Start();
    // Stops the server at once, as a server that goes away mid-shift; Start again brings it back.
    bool Stop();
    bool Restart();

    // --units for the server's database, and the password file a client needs for it.
    QString Source() const;
    QString PasswordFile() const { return FDir.filePath(QStringLiteral("pgpass")); }
    const QString& Error() const { return FError; }

private:
    // Runs a PostgreSQL program as the cluster's owner; false with Error() set when it fails.
    bool RunAsOwner(const QString& program, const QStringList& args);
    bool StartServer();

    QTemporaryDir FDir{QStringLiteral("/tmp/zelk-pg-XXXXXX")};
    QString FBin;
    QString FError;
    bool FRunning = false;
};

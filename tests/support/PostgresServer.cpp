/*
 * Runs a throwaway PostgreSQL cluster inside FDir through the server's own command-line programs.
 * Start finds them, writes one password into two files, one for initdb and one for clients,
 * creates the cluster and ends in StartServer. Stop leaves the data folder in place, so Restart
 * can bring up the same cluster. RunAsOwner puts a failed program's output into FError, and
 * FRunning tells Stop whether there is a server to end.
 */
#include "PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {

// The newest server Debian has installed.
QString ServerBin()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // By number, since as text 9 would sort after 16.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    for (auto v = versions.crbegin(); v != versions.crend(); ++v) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*v);
        // A version folder may lack the server programs: if 17 has no initdb and 15 has it, the
        // result is 15's bin.
        if (QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return QString();
}

} // namespace

TPostgresServer::~TPostgresServer()
{
    // The body runs before FDir is destroyed, so the stop comes before the folder's removal.
    Stop();
}

bool TPostgresServer::RunAsOwner(const QString& program, const QStringList& args)
{
    QProcess process;
    // The server refuses to run as root.
    if (geteuid() == 0) {
        process.setProgram(QStringLiteral("runuser"));
        process.setArguments(QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), FBin + u'/' + program} + args);
    } else {
        process.setProgram(FBin + u'/' + program);
        process.setArguments(args);
    }
    // The postgres user owns this folder, but may not be allowed into the directory the tests run
    // in.
    process.setWorkingDirectory(FDir.path());
    process.start();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        FError = QStringLiteral("%1 failed: %2%3").arg(program, QString::fromLocal8Bit(process.readAllStandardError()),
                                                      QString::fromLocal8Bit(process.readAllStandardOutput()));
        return false;
    }
    return true;
}

bool TPostgresServer::Start()
{
    FBin = ServerBin();
    if (FBin.isEmpty()) {
        FError = QStringLiteral("no PostgreSQL server under /usr/lib/postgresql (Debian's postgresql package)");
        return false;
    }
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    // 32 hex digits: no colon or backslash, which would need escaping in the clients' password
    // file.
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    QFile secret(FDir.filePath(QStringLiteral("password")));
    QFile pgpass(PasswordFile());
    if (!secret.open(QIODevice::WriteOnly) || !pgpass.open(QIODevice::WriteOnly)) {
        FError = QStringLiteral("cannot write the password files");
        return false;
    }
    secret.write(password.toUtf8() + '\n');
    secret.close();
    pgpass.write("*:*:*:zelk:" + password.toUtf8() + '\n');
    pgpass.close();
    // libpq ignores a password file that group or others can access.
    pgpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (geteuid() == 0) {
        const passwd* owner = getpwnam("postgres");
        if (!owner) {
            FError = QStringLiteral("no postgres user to run the server as");
            return false;
        }
        // initdb runs as postgres, reads the password file and creates the data folder here; the
        // clients' file keeps its owner.
        for (const QString& path : {FDir.path(), secret.fileName()})
            if (chown(QFile::encodeName(path).constData(), owner->pw_uid, owner->pw_gid) != 0) {
                FError = QStringLiteral("cannot hand %1 to the postgres user").arg(path);
                return false;
            }
    }
    if (!RunAsOwner(QStringLiteral("initdb"), {QStringLiteral("-D"), FDir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                                               QStringLiteral("zelk"), QStringLiteral("--auth=scram-sha-256"),
                                               QStringLiteral("--pwfile=") + secret.fileName(), QStringLiteral("--no-sync"),
                                               QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")}))
        return false;
    return StartServer();
}

// pg_ctl -w waits until the server accepts connections, so a client can connect right after
// success. The server outlives pg_ctl, so -l gives its output a file instead of the pipes of
// RunAsOwner's process.
bool TPostgresServer::StartServer()
{
    // A socket in our folder and no network port, so that servers of tests side by side never meet;
    // no fsync: the data is thrown away.
    FRunning = RunAsOwner(QStringLiteral("pg_ctl"),
                          {QStringLiteral("-D"), FDir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                           FDir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                           QStringLiteral("-o"),
                           QStringLiteral("-k %1 -c listen_addresses= -F -c max_connections=300").arg(FDir.path()),
                           QStringLiteral("start")});
    return FRunning;
}

bool TPostgresServer::Stop()
{
    if (!FRunning)
        return true;
    // Immediate mode skips the clean shutdown, so the next start goes through crash recovery. If
    // pg_ctl fails, FRunning stays true and the destructor tries again.
    FRunning = !RunAsOwner(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), FDir.filePath(QStringLiteral("data")),
                                                      QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                                      QStringLiteral("stop")});
    return !FRunning;
}

bool TPostgresServer::Restart()
{
    // Needs a Stop before it; initdb does not run again, so the data and the password remain.
    return StartServer();
}

QString TPostgresServer::Source() const
{
    // A host that begins with a slash names the folder of the Unix socket; the password is left to
    // PasswordFile().
    return QStringLiteral("postgresql:///postgres?host=%1&user=zelk").arg(FDir.path());
}

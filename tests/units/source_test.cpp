// The forms --units takes, and the one it never takes: a password where everyone can read it.
#include "Errors.h"
#include "UnitSource.h"

#include <gtest/gtest.h>

namespace {

TEST(UnitSourceTest, SqliteFileOrTheDefaultInTheStateFolder)
{
    const TUnitSource file = ParseUnitSource(QStringLiteral("sqlite:/var/lib/plant/units.db"));
    EXPECT_EQ(file.Kind, TUnitSource::SQLite);
    EXPECT_EQ(file.Path, QStringLiteral("/var/lib/plant/units.db"));
    // Fixes the state folder, so that the default path can be compared in full. An empty text and
    // a bare "sqlite:" both lead there.
    qputenv("XDG_STATE_HOME", "/tmp/state-of-test");
    for (const char* text : {"", "sqlite:"})
        EXPECT_EQ(ParseUnitSource(QLatin1String(text)).Path, QStringLiteral("/tmp/state-of-test/zelkeeprom/units.sqlite"));
}

TEST(UnitSourceTest, PostgresUriIsTakenApart)
{
    // Percent codes are decoded, so units%20db becomes "units db". The query's parameters stay as
    // key=value texts in the order given.
    const TUnitSource pg = ParseUnitSource(
        QStringLiteral("postgresql://plant@db.example:6543/units%20db?sslmode=require&application_name=line3"));
    EXPECT_EQ(pg.Kind, TUnitSource::PostgreSQL);
    EXPECT_EQ(pg.User, QStringLiteral("plant"));
    EXPECT_EQ(pg.Host, QStringLiteral("db.example"));
    EXPECT_EQ(pg.Port, 6543);
    EXPECT_EQ(pg.Database, QStringLiteral("units db"));
    EXPECT_EQ(pg.Options, (QStringList{QStringLiteral("sslmode=require"), QStringLiteral("application_name=line3")}));

    // With nothing between the slashes, host and port are taken from the query and land in Host
    // and Port rather than in Options. A host that is a path is libpq's way to name a socket
    // folder.
    const TUnitSource socket = ParseUnitSource(QStringLiteral("postgres:///units?host=%2Ftmp%2Fpg&port=5433"));
    EXPECT_EQ(socket.Host, QStringLiteral("/tmp/pg"));
    EXPECT_EQ(socket.Port, 5433);
    EXPECT_EQ(socket.Database, QStringLiteral("units"));
    // The brackets only part an IPv6 address from the port, and are dropped from Host.
    EXPECT_EQ(ParseUnitSource(QStringLiteral("postgresql://[::1]:5432/u")).Host, QStringLiteral("::1"));
    EXPECT_EQ(ParseUnitSource(QStringLiteral("postgresql://")).Host, QString());
}

TEST(UnitSourceTest, PasswordAndWhatLibpqWouldMisreadAreRefused)
{
    // In turn: a password before the host and one in the query, a port above 65535, a space within
    // an option's value, a list of hosts, another scheme, and no scheme.
    const char* const refused[] = {
        "postgresql://plant:s3cret@db/units", "postgresql://db/units?password=s3cret", "postgresql://db:99999/u",
        "postgresql://db/u?application_name=a%20b", "postgresql://a,b/u", "mysql://db/u", "units.db",
    };
    for (const char* text : refused) {
        try {
            ParseUnitSource(QLatin1String(text));
            ADD_FAILURE() << text << " was taken";
        } catch (const EZelkError& e) {
            // The refusal may end up on a screen or in a log, so it must not repeat the password
            // it refuses.
            EXPECT_FALSE(e.Message().contains(QLatin1String("s3cret"))) << e.Message().toStdString();
        }
    }
}

} // namespace

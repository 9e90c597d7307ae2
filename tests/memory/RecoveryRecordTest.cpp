// Recovery records on real files: where they go, what they hold, and that a damaged one is refused.
#include "Errors.h"
#include "FailureOf.h"
#include "FileTestSupport.h"
#include "RecoveryRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace {

class RecoveryRecordTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

    QString Path(const QString& name) const { return FDir.filePath(name); }

    static TRecoveryRecord Record()
    {
        TRecoveryRecord r;
        r.Port = QStringLiteral("/dev/ttyUSB0");
        // The sector runs from 0x3000 to 0x4000 and the range ends at 0x3400, so it covers the
        // sector in part, as loading demands. Moving one of these values can make the record
        // invalid.
        r.RangeFrom = 0x1800;
        r.RangeTo = 0x3400;
        r.Sector = 0x3000;
        // A fixed offset keeps the file name and the stored time the same on machines in different
        // time zones; the milliseconds show that they survive too.
        r.Time = QDateTime(QDate(2024, 3, 10), QTime(14, 5, 9, 123), QTimeZone(3 * 3600));
        r.Contents = PatternBytes(4096, 7);
        return r;
    }

    // Must be declared before FState, whose initializer uses its path: members are built in the
    // order of declaration. Each test gets a new fixture, and so an empty folder of its own.
    QTemporaryDir FDir;
    const TEnvironmentVariable FState{"XDG_STATE_HOME", QFile::encodeName(FDir.path() + QStringLiteral("/state")).constData()};
};

} // namespace

TEST_F(RecoveryRecordTest, IsKeptInTheUsersStateFolderAndReadBackWhole)
{
    const QString path = SaveRecoveryRecord(Record());
    EXPECT_EQ(QFileInfo(path).absolutePath(), Path(QStringLiteral("state/zelkeeprom/recovery")));
    EXPECT_EQ(RecoveryFolder(), Path(QStringLiteral("state/zelkeeprom/recovery")));
    // The name is made of the record's time in its own offset down to the millisecond, the port
    // without "/dev/", and the sector as six hex digits.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("20240310-140509-123-ttyUSB0-003000.zelkrec"));
    EXPECT_EQ(FolderEntries(RecoveryFolder()), QStringList{QFileInfo(path).fileName()}) << "a temporary file stayed";
    // The user's data, for the user alone.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0077, 0);
    // In Qt's permission flags 0x0077 covers group and others; the owner's bits lie in the higher
    // digits and are not tested.
    EXPECT_EQ(QFileInfo(RecoveryFolder()).permissions() & 0x0077, 0);

    const TRecoveryRecord r = LoadRecoveryRecord(path);
    EXPECT_EQ(r.Port, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(r.RangeFrom, 0x1800);
    EXPECT_EQ(r.RangeTo, 0x3400);
    EXPECT_EQ(r.Sector, 0x3000);
    // QDateTime compares moments, so this would pass with another offset as well; the search for
    // "+03:00" in the text below pins the offset itself.
    EXPECT_EQ(r.Time, Record().Time);
    EXPECT_EQ(r.Contents, Record().Contents);
    // Readable as it stands: the port, the range and the time.
    const QByteArray text = ReadFileBytes(path);
    for (const char* part : {"\"port\":\"/dev/ttyUSB0\"", "\"rangeFrom\":\"001800\"", "\"rangeTo\":\"003400\"",
                             "\"time\":\"2024-03-10T14:05:09.123+03:00\""})
        EXPECT_TRUE(text.contains(part)) << part;

    RemoveRecoveryRecord(path);
    EXPECT_FALSE(QFile::exists(path));
    RemoveRecoveryRecord(path);  // gone already: nothing to do

    // A port's name keeps what tells it from the others.
    TRecoveryRecord pty = Record();
    pty.Port = QStringLiteral("/dev/pts/3");
    // Time and sector equal those of the first record, so the port alone keeps the names apart:
    // "/dev/pts/3" becomes "pts-3", its inner slash replaced because a file name cannot hold one.
    EXPECT_EQ(QFileInfo(SaveRecoveryRecord(pty)).fileName(), QStringLiteral("20240310-140509-123-pts-3-003000.zelkrec"));
}

TEST_F(RecoveryRecordTest, StateFolderDefaultsToTheHomesLocalState)
{
    const TEnvironmentVariable home("HOME", QFile::encodeName(FDir.path()).constData());
    // An unset, an empty and a relative value must all lead to the default under HOME. The cast
    // gives the list one element type; a bare nullptr beside string literals would not compile.
    for (const char* state : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        SCOPED_TRACE(state ? state : "unset");
        // Takes the place of the fixture's value for one pass of the loop.
        const TEnvironmentVariable variable("XDG_STATE_HOME", state);
        EXPECT_EQ(RecoveryFolder(), Path(QStringLiteral(".local/state/zelkeeprom/recovery")));
    }
}

TEST_F(RecoveryRecordTest, DamagedRecordIsRefused)
{
    const QString path = SaveRecoveryRecord(Record());
    const QByteArray good = ReadFileBytes(path);
    // The first line feed ends the record's line; the checksum line follows it.
    const qsizetype split = good.indexOf('\n');
    // A first line changed with its checksum made anew: intact, but no record of ours.
    const auto resealed = [&](const QByteArray& body) {
        // The hash covers the first line without its line feed. Loading checks it before the
        // fields, so a row that aims at a field check has to be resealed or it would fail with the
        // checksum message.
        return body + "\nsha256 " + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '\n';
    };
    const QByteArray body = good.left(split);
    // Each row names the reason it must fail with, so a record refused by the wrong check fails
    // the test too. Half the file has no line feed, because the contents make the first line far
    // longer than the second. With the range starting at 0x1800, an end of 0x4000 takes in the
    // whole sector at 0x3000, and an end of 0x2000 stops short of it. The copies are needed
    // because replace changes the array it is called on.
    const struct {
        const char* Case;
        QByteArray Text;
        const char* Reason;
    } rows[] = {
        {"a bit flipped in the contents", QByteArray(good).replace(split - 20, 1, "A" == good.mid(split - 20, 1) ? "B" : "A"),
         "its checksum does not match"},
        {"the sector changed", QByteArray(good).replace("\"sector\":\"003000\"", "\"sector\":\"004000\""),
         "its checksum does not match"},
        {"cut short", good.left(good.size() / 2), "it is not made of its two lines"},
        {"no checksum line", body, "it is not made of its two lines"},
        {"empty", QByteArray(), "it is not made of its two lines"},
        {"a sector that is no sector start", resealed(QByteArray(body).replace("\"sector\":\"003000\"", "\"sector\":\"003010\"")),
         "a field is missing or out of range"},
        {"contents three bytes short", resealed(QByteArray(body).replace(body.mid(body.indexOf("\"contents\":\"") + 12, 4), "")),
         "a field is missing or out of range"},
        // Every record a write makes is of a sector its range covers only in part.
        {"a range that covers its whole sector",
         resealed(QByteArray(body).replace("\"rangeTo\":\"003400\"", "\"rangeTo\":\"004000\"")),
         "its sector does not lie in part in its range"},
        {"a range beside its sector", resealed(QByteArray(body).replace("\"rangeTo\":\"003400\"", "\"rangeTo\":\"002000\"")),
         "its sector does not lie in part in its range"},
        {"another format", resealed(QByteArray(body).replace("zelkeeprom-recovery-1", "zelkeeprom-recovery-9")),
         "a field is missing or out of range"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        WriteFileBytes(path, row.Text);
        // Both values go into one arg call, which fills the places in a single pass, so a percent
        // sign in the path is not taken for a place marker.
        EXPECT_EQ(FailureOf([&] { LoadRecoveryRecord(path); }),
                  QStringLiteral("\"%1\" is no intact recovery record: %2").arg(path, QLatin1String(row.Reason)));
    }
    // The control for the resealed rows: the unchanged body with a new checksum must load, so
    // their refusals come from the edits.
    WriteFileBytes(path, resealed(body));
    EXPECT_EQ(LoadRecoveryRecord(path).Contents, Record().Contents) << "the resealing itself damages nothing";
}

TEST_F(RecoveryRecordTest, FolderThatCannotBeMadeFailsTheSave)
{
    // With a plain file in the place of a parent folder, the path below it cannot be created,
    // whatever rights the user running the test has.
    WriteFileBytes(Path(QStringLiteral("state")), "a file where the state folder should be");
    EXPECT_EQ(FailureOf([] { SaveRecoveryRecord(Record()); }),
              QStringLiteral("Cannot create folder \"%1\"").arg(Path(QStringLiteral("state/zelkeeprom/recovery"))));
    // The failed save must leave nothing beside the file that blocked it.
    EXPECT_EQ(FolderEntries(FDir.path()), QStringList{QStringLiteral("state")});
}

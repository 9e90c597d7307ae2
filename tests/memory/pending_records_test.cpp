// Recovery records across runs: a record a cut write left is part of the device's state, which
// the next write of the same sector, and a recover, judge by what the device holds. Judged by the
// device's memory afterwards: no byte outside a range is lost, and no newer byte is reverted.
#include "FileAccess.h"
#include "FileCalls.h"
#include "FileTestSupport.h"
#include "PendingRecords.h"
#include "ProgrammerFixture.h"

#include <QScopeGuard>

#include <unistd.h>

using namespace ZelkDevice;

namespace {

constexpr int MemorySize = 0x4000;
// A write of 3000 bytes at 0x1800: a first piece of 2048 bytes compared and rewritten with the
// sector's first half kept, and a last piece of 952 bytes at 0x2000 compared and rewritten too.
constexpr int Start = 0x1800;
constexpr int Size = 3000;
constexpr int Sector = 0x1000;
// The board's fingerprint a write of that range takes before its first erase: the CRCs of sectors
// 0x0000 and 0x3000, and of 0x4000, which is past the device's memory and ends the list.
constexpr int Fingerprint = 3;
// The requests up to the erase of sector 0x1000: login, clock, the compare read, the kept half
// read and checked, the fingerprint, the erase.
constexpr int UpToTheErase = 1 + 1 + 32 + 32 + 1 + Fingerprint + 1;

class PendingRecordsTest : public ProgrammerFixture {
protected:
    // The device with its memory, on a healthy line or one that dies after unplugAfter requests.
    void StartOn(const QByteArray& memory, int unplugAfter = -1)
    {
        TDeviceOptions options;
        options.MemorySize = MemorySize;
        options.Image = memory;
        options.Faults.UnplugAfter = unplugAfter;
        StartDevice(options);
        Link->AttemptWaitMs = 30;
    }

    QString Write(const QByteArray& image, int start = Start) { return WriteMessage(image, start); }

    // The write cut after unplugAfter requests on a device that held memory: what it left there.
    QByteArray CutWrite(const QByteArray& memory, const QByteArray& image, int unplugAfter)
    {
        StartOn(memory, unplugAfter);
        EXPECT_FALSE(Write(image).isEmpty()) << "the cut write succeeded";
        return Memory(0, MemorySize);
    }

    // With no record left from before, the write cut in the middle of its sector's rewrite: what it
    // left, and its one record.
    QByteArray CutAfresh(QString& record)
    {
        QDir(RecoveryFolder()).removeRecursively();
        const QByteArray cut = CutWrite(Old, New, UpToTheErase + 7);
        EXPECT_EQ(Records().size(), 1);
        record = Records().value(0);
        return cut;
    }

    static QByteArray Intended(QByteArray memory, const QByteArray& image, int start = Start)
    {
        return memory.replace(start, image.size(), image);
    }

    static int CountOf(const std::vector<TRequestRecord>& requests, int command)
    {
        return int(std::count_if(requests.begin(), requests.end(), [command](const TRequestRecord& r) { return r.Command == command; }));
    }

    QRandomGenerator Random{20261226};
    const QByteArray Old = RandomBytes(Random, MemorySize);
    const QByteArray New = RandomBytes(Random, Size);
};

struct TRetryCase {
    const char* Name;
    int UnplugAfter;
    TRecordAction::TKind Kind;  // what the retry does with the record
    int Rewritten;              // bytes from the sector's start the cut left rewritten; erased from there to the range
};

class RetryAfterACutTest : public PendingRecordsTest, public ::testing::WithParamInterface<TRetryCase> {};

} // namespace

TEST_P(RetryAfterACutTest, RetryPutsTheBytesAroundItsRangeBackFromTheRecord)
{
    const TRetryCase& c = GetParam();
    const QByteArray cut = CutWrite(Old, New, c.UnplugAfter);
    ASSERT_EQ(Records().size(), 1);
    const QString record = Records().first();
    EXPECT_EQ(Programmer->WriteOutcome.RecoveryRecord, record);
    ASSERT_EQ(cut.mid(Sector, c.Rewritten), Old.mid(Sector, c.Rewritten)) << "the cut came at another moment";
    ASSERT_EQ(cut.mid(Sector + c.Rewritten, Start - Sector - c.Rewritten), QByteArray(Start - Sector - c.Rewritten, '\xFF'))
        << "the cut came at another moment";

    // The operator's next step: the same write again, on the device as the cut left it.
    StartOn(cut);
    EXPECT_EQ(Write(New), QString());
    EXPECT_EQ(Memory(0, MemorySize), Intended(Old, New)) << "bytes around the range stayed lost";
    EXPECT_EQ(Records(), QStringList()) << "the record outlived the sector it kept";
    const std::vector<TRecordAction>& actions = Programmer->WriteOutcome.Records;
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].Kind, c.Kind);
    EXPECT_EQ(actions[0].Path, record);
    EXPECT_EQ(actions[0].Sector, Sector);
    EXPECT_EQ(actions[0].PieceFrom, Start);
    EXPECT_EQ(actions[0].PieceTo, 0x2000);
    ASSERT_EQ(BytesAroundPiece(actions[0]).size(), 1u);
    EXPECT_EQ(BytesAroundPiece(actions[0])[0].From, Sector);
    EXPECT_EQ(BytesAroundPiece(actions[0])[0].To, Start);
    // A put-back rewrites the sector once; a stale record costs no erase of it.
    const std::vector<TRequestRecord> heard = Heard();
    const int erasesOfTheSector = int(std::count_if(heard.begin(), heard.end(), [](const TRequestRecord& r) {
        return r.Command == CmdErase && r.Address == std::uint32_t(Sector);
    }));
    EXPECT_EQ(erasesOfTheSector, c.Kind == TRecordAction::PutBack ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    CutMoments, RetryAfterACutTest,
    ::testing::Values(TRetryCase{"erased_nothing_rewritten", UpToTheErase, TRecordAction::PutBack, 0},
                      TRetryCase{"partly_rewritten", UpToTheErase + 7, TRecordAction::PutBack, 7 * 64},
                      TRetryCase{"rewritten_its_check_unanswered", UpToTheErase + 64, TRecordAction::Stale, 0x800}),
    [](const ::testing::TestParamInfo<TRetryCase>& row) { return std::string(row.param.Name); });

TEST_F(PendingRecordsTest, CorrectedRetryThenTheOldRecordChangesNothing)
{
    const QByteArray cut = CutWrite(Old, New, UpToTheErase + 7);
    ASSERT_EQ(Records().size(), 1);
    // A copy of the record, as an earlier version of the program would have left it behind.
    const QString copy = QDir::current().filePath(QStringLiteral("old.zelkrec"));
    ASSERT_TRUE(QFile::copy(Records().first(), copy));

    StartOn(cut);
    QByteArray corrected = New;
    corrected[100] = char(~corrected[100]);
    ASSERT_EQ(Write(corrected), QString());
    const QByteArray good = Intended(Old, corrected);
    ASSERT_EQ(Memory(0, MemorySize), good);

    // The old record, put back as its message advised, on the device the write restarted.
    StartOn(good);
    PutBack(copy);
    EXPECT_EQ(Memory(0, MemorySize), good) << "the old record reverted newer data";
    const std::vector<TRequestRecord> recover = Heard();
    EXPECT_EQ(CountOf(recover, CmdErase), 0);
    EXPECT_EQ(CountOf(recover, CmdWrite), 0);
    EXPECT_FALSE(QFile::exists(copy)) << "a stale record stays";
    ASSERT_EQ(Programmer->WriteOutcome.Records.size(), 1u);
    EXPECT_EQ(Programmer->WriteOutcome.Records[0].Kind, TRecordAction::Stale);
}

TEST_F(PendingRecordsTest, TwoCutsOfOneSectorThenOneRetryLoseNothing)
{
    const QByteArray first = CutWrite(Old, New, UpToTheErase + 7);
    ASSERT_EQ(Records().size(), 1);
    const QString record = Records().first();
    // The retry is cut too, while it puts the sector back: login, clock, the record's board
    // weighed (its two fingerprint sectors), the piece's surroundings read and checked, the rest
    // of this write's fingerprint (the sector past the memory), the erase and three chunks.
    const QByteArray second = CutWrite(first, New, 1 + 1 + 2 + 32 + 1 + 1 + 1 + 3);
    EXPECT_NE(second.mid(Sector, 0x1000), first.mid(Sector, 0x1000)) << "the second cut missed the sector";
    EXPECT_EQ(Records(), QStringList{record}) << "the second record is not built on the first";
    EXPECT_EQ(LoadRecoveryRecord(record).Contents, Intended(Old, New).mid(Sector, 0x1000));

    StartOn(second);
    EXPECT_EQ(Write(New), QString());
    EXPECT_EQ(Memory(0, MemorySize), Intended(Old, New));
    EXPECT_EQ(Records(), QStringList());
}

// A record that may be the board's (its fingerprint matches, or an older record has none) but
// does not fit the sector in front of it stops the write before anything is erased.
TEST_F(PendingRecordsTest, RecordThatDoesNotFitTheDeviceStopsTheWriteBeforeAnyErase)
{
    const struct {
        const char* Case;
        bool OldRecord;  // the record made before records kept their board's fingerprint
    } rows[] = {{"the board's memory around the piece changed since", false},
                {"another board on the port, and a record without a fingerprint", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        QString record;
        const QByteArray cut = CutAfresh(record);
        ASSERT_FALSE(record.isEmpty());
        QByteArray other = cut;
        if (row.OldRecord) {
            TRecoveryRecord r = LoadRecoveryRecord(record);
            ASSERT_FALSE(r.Fingerprint.empty());
            r.Fingerprint.clear();
            ASSERT_EQ(SaveRecoveryRecord(r, record), record);
            // Nothing of it is what the record keeps.
            other = RandomBytes(Random, MemorySize);
        } else {
            // A byte the cut had put back from the record, programmed since: neither the
            // record's nor erased.
            other[Sector + 0x10] = LoadRecoveryRecord(record).Contents[0x10] == '\0' ? '\1' : '\0';
        }
        const QByteArray recordText = ReadFileBytes(record);
        StartOn(other);
        const QString message = Write(New);
        EXPECT_EQ(message, QStringLiteral("Сектор 0x001000 не стерт: запись для восстановления \"%1\" не совпадает с устройством: "
                                          "устройство хранит вокруг записываемого участка другие данные, чем запись (другое "
                                          "устройство на этом порту, или его память изменилась с тех пор).\r\n"
                                          "Вернуть сектор по записи: zelkprog recover \"%1\"; отказаться от записи: zelkprog "
                                          "recover --discard \"%1\"")
                               .arg(record));
        EXPECT_EQ(LastResult, -1);
        EXPECT_EQ(CountOf(Heard(), CmdErase), 0);
        EXPECT_EQ(CountOf(Heard(), CmdWrite), 0);
        EXPECT_EQ(Memory(0, MemorySize), other);
        EXPECT_EQ(ReadFileBytes(record), recordText) << "the record was changed or removed";
        EXPECT_FALSE(Programmer->WriteOutcome.HasChanged());
    }
}

TEST_F(PendingRecordsTest, WriteOfAnotherRangeOfTheSectorPutsTheRecordBackAroundItsOwnPiece)
{
    const QByteArray cut = CutWrite(Old, New, UpToTheErase + 7);
    ASSERT_EQ(Records().size(), 1);
    // A small piece at the sector's start, over what the cut left there.
    const QByteArray small = RandomBytes(Random, 0x100);
    StartOn(cut);
    EXPECT_EQ(Write(small, Sector), QString());
    // The record's bytes around the small piece come back, the failed write's piece included.
    QByteArray expected = Intended(Old, New);
    expected.replace(Sector, small.size(), small);
    expected.replace(0x2000, Size - 0x800, Old.mid(0x2000, Size - 0x800));
    EXPECT_EQ(Memory(0, MemorySize), expected);
    EXPECT_EQ(Records(), QStringList());
}

struct TRecoverCase {
    const char* Name;
    // The sector as the device holds it when the record is put back, made from the record's
    // contents, the old memory, what the cut left and fresh bytes.
    std::function<QByteArray(const QByteArray& kept, const QByteArray& old, const QByteArray& cut, QRandomGenerator&)> Sector;
    enum { PutBack, Stale, Refused } Outcome;
};

class RecoverTest : public PendingRecordsTest, public ::testing::WithParamInterface<TRecoverCase> {};

TEST_P(RecoverTest, RecordGoesBackOnlyOntoWhatACutRewriteLeaves)
{
    const TRecoverCase& c = GetParam();
    const QByteArray cut = CutWrite(Old, New, UpToTheErase + 7);
    ASSERT_EQ(Records().size(), 1);
    const QString record = Records().first();
    const TRecoveryRecord r = LoadRecoveryRecord(record);
    QByteArray device = cut;
    device.replace(Sector, 0x1000, c.Sector(r.Contents, Old.mid(Sector, 0x1000), cut.mid(Sector, 0x1000), Random));
    StartOn(device);
    const std::size_t before = Heard().size();
    QString failure;
    try {
        PutBack(record);
    } catch (const EZelkError& e) {
        failure = e.Message();
    }
    const std::vector<TRequestRecord> heard = Heard();
    const std::vector<TRequestRecord> recover(heard.begin() + std::ptrdiff_t(before), heard.end());
    QByteArray expected = device;
    switch (c.Outcome) {
    case TRecoverCase::PutBack:
        EXPECT_EQ(failure, QString());
        expected.replace(Sector, 0x1000, r.Contents);
        EXPECT_FALSE(QFile::exists(record));
        EXPECT_EQ(CountOf(recover, CmdErase), 1);
        break;
    case TRecoverCase::Stale:
        EXPECT_EQ(failure, QString());
        EXPECT_FALSE(QFile::exists(record));
        EXPECT_EQ(CountOf(recover, CmdErase), 0);
        break;
    case TRecoverCase::Refused:
        EXPECT_EQ(failure, QStringLiteral("Сектор 0x001000 не восстановлен: устройство хранит в нем данные, которые не стерты и "
                                          "не из записи для восстановления \"%1\" (более новые данные, или другое устройство); "
                                          "ничего не записано")
                               .arg(record));
        EXPECT_EQ(LastResult, -1);
        EXPECT_TRUE(QFile::exists(record));
        EXPECT_EQ(CountOf(recover, CmdErase), 0);
        break;
    }
    EXPECT_EQ(CountOf(recover, CmdWrite), c.Outcome == TRecoverCase::PutBack ? 64 : 0);
    EXPECT_EQ(Memory(0, MemorySize), expected);
}

INSTANTIATE_TEST_SUITE_P(
    SectorStates, RecoverTest,
    ::testing::Values(
        TRecoverCase{"as_the_cut_left_it", [](auto, auto, const QByteArray& cut, auto&) { return cut; }, TRecoverCase::PutBack},
        TRecoverCase{"erased", [](auto, auto, auto, auto&) { return QByteArray(0x1000, '\xFF'); }, TRecoverCase::PutBack},
        TRecoverCase{"holding_the_record_already", [](const QByteArray& kept, auto, auto, auto&) { return kept; },
                     TRecoverCase::Stale},
        // The erase never went out: the old bytes around the range are all there.
        TRecoverCase{"never_erased", [](auto, const QByteArray& old, auto, auto&) { return old; }, TRecoverCase::Stale},
        // A newer write put other bytes into the range; around it the sector is as the record keeps it.
        TRecoverCase{"newer_data_in_the_range",
                     [](const QByteArray& kept, auto, auto, QRandomGenerator& random) {
                         return QByteArray(kept).replace(0x800, 0x800, RandomBytes(random, 0x800));
                     },
                     TRecoverCase::Stale},
        // Newer data in the range while the bytes around it are still erased: putting the record
        // back would revert it.
        TRecoverCase{"newer_data_beside_erased_bytes",
                     [](auto, auto, const QByteArray& cut, QRandomGenerator& random) {
                         return QByteArray(cut).replace(0x800, 0x800, RandomBytes(random, 0x800));
                     },
                     TRecoverCase::Refused},
        TRecoverCase{"another_device", [](auto, auto, auto, QRandomGenerator& random) { return RandomBytes(random, 0x1000); },
                     TRecoverCase::Refused}),
    [](const ::testing::TestParamInfo<TRecoverCase>& row) { return std::string(row.param.Name); });

TEST_F(PendingRecordsTest, RecoverOfARecordWithANewerOneOfItsSectorIsRefused)
{
    const QByteArray cut = CutWrite(Old, New, UpToTheErase + 7);
    ASSERT_EQ(Records().size(), 1);
    const QString older = QDir::current().filePath(QStringLiteral("older.zelkrec"));
    TRecoveryRecord r = LoadRecoveryRecord(Records().first());
    r.Time = r.Time.addSecs(-60);
    // The same record a minute older, as another run would have made it.
    ASSERT_TRUE(QFile::rename(SaveRecoveryRecord(r), older));
    StartOn(cut);
    EXPECT_EQ(FailureOf([&] { PutBack(older); }),
              QStringLiteral("Сектор 0x001000 не восстановлен: для него есть более новая запись для восстановления \"%1\"; "
                             "сначала zelkprog recover \"%1\"")
                  .arg(Records().first()));
    EXPECT_EQ(CountOf(Heard(), CmdErase), 0);
    EXPECT_EQ(Memory(0, MemorySize), cut);
}

TEST_F(PendingRecordsTest, RecordAndItsFolderAreSyncedBeforeTheEraseTheyGuard)
{
    StartOn(Old);
    struct TSync {
        QString Path;
        std::size_t RequestsHeard;
    };
    std::vector<TSync> syncs;
    const auto system = FileCalls().Sync;
    FileCalls().Sync = [&](int fd) {
        syncs.push_back({QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)), Device().Log().Requests().size()});
        return system(fd);
    };
    const auto restore = qScopeGuard([&] { FileCalls().Sync = system; });
    ASSERT_EQ(Write(New), QString());

    const auto& requests = Device().Log().Requests();
    const auto erase = std::find_if(requests.begin(), requests.end(), [](const TRequestRecord& r) {
        return r.Command == CmdErase && r.Address == std::uint32_t(Sector);
    });
    ASSERT_NE(erase, requests.end());
    const std::size_t eraseIndex = std::size_t(erase - requests.begin());
    // The record's own file, under its temporary name, then the folder that names it: both before the erase.
    const auto file = std::find_if(syncs.begin(), syncs.end(), [](const TSync& s) {
        return s.Path.startsWith(RecoveryFolder() + u'/') && s.Path.contains(QLatin1String("-001000.zelkrec."));
    });
    ASSERT_NE(file, syncs.end()) << "the record's file was never synced";
    EXPECT_LE(file->RequestsHeard, eraseIndex) << "the record's file was synced after the erase it guards";
    const auto folder = std::find_if(file, syncs.end(), [](const TSync& s) { return s.Path == RecoveryFolder(); });
    ASSERT_NE(folder, syncs.end()) << "the record's folder was not synced after its file";
    EXPECT_LE(folder->RequestsHeard, eraseIndex) << "the record's folder was synced after the erase it guards";
}

TEST_F(PendingRecordsTest, RecordThatCannotBeSavedStopsTheWriteBeforeAnyErase)
{
    const struct {
        const char* Case;
        const char* Reason;
        std::function<std::unique_ptr<TFileSizeLimit>()> Arrange;
    } rows[] = {
        {"read-only folder", "Permission denied",
         [] {
             EXPECT_TRUE(QDir().mkpath(RecoveryFolder()));
             EXPECT_TRUE(QFile::setPermissions(RecoveryFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
             return std::unique_ptr<TFileSizeLimit>();
         }},
        {"file-size limit", "File too large", [] { return std::make_unique<TFileSizeLimit>(1000); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        StartOn(Old);
        const TPermissionsApply permissions;
        const std::unique_ptr<TFileSizeLimit> limit = row.Arrange();
        const QString message = Write(New);
        EXPECT_TRUE(message.startsWith(QStringLiteral("Ошибка при сохранении записи для восстановления сектора 0x001000, сектор "
                                                      "не стерт: \r\n")))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(QLatin1String(row.Reason) + QStringLiteral(". Nothing was saved under its name")))
            << message.toStdString();
        EXPECT_EQ(CountOf(Heard(), CmdErase), 0);
        EXPECT_EQ(CountOf(Heard(), CmdWrite), 0);
        EXPECT_EQ(Memory(0, MemorySize), Old);
        EXPECT_EQ(FolderEntries(RecoveryFolder()), QStringList()) << "a torn record stayed behind";
        QFile::setPermissions(RecoveryFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

TEST_F(PendingRecordsTest, FolderOthersCouldPutARecordIntoIsRefusedBeforeAnyErase)
{
    ASSERT_TRUE(QDir().mkpath(RecoveryFolder()));
    ASSERT_TRUE(QFile::setPermissions(RecoveryFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                            | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                            | QFileDevice::ExeGroup));
    StartOn(Old);
    EXPECT_EQ(Write(New),
              QStringLiteral("Записи для восстановления секторов не проверены, ничего не стерто: \r\n"
                             "The recovery folder \"%1\" is not the user's own folder with mode 0700: a record in it could "
                             "have been put there by someone else")
                  .arg(RecoveryFolder()));
    EXPECT_EQ(CountOf(Heard(), CmdErase), 0);
    EXPECT_EQ(CountOf(Heard(), CmdWrite), 0);
    EXPECT_EQ(Memory(0, MemorySize), Old);
}

TEST_F(PendingRecordsTest, RecordThatCannotBeWeighedStopsTheWriteBeforeAnyErase)
{
    const struct {
        const char* Case;
        // Spoils the record (or its folder) the cut left; gives what the message says of it.
        std::function<QString(const QString& record)> Spoil;
        bool Damaged;
        bool NamesTheRecord;
    } rows[] = {
        {"one character of its checksum changed",
         [](const QString& record) {
             QByteArray text = ReadFileBytes(record);
             text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
             WriteFileBytes(record, text);
             return QStringLiteral("\"%1\" is no intact recovery record: its checksum does not match").arg(record);
         },
         true, true},
        {"its first line cut short",
         [](const QString& record) {
             WriteFileBytes(record, ReadFileBytes(record).left(100));
             return QStringLiteral("\"%1\" is no intact recovery record: it is not made of its two lines").arg(record);
         },
         true, true},
        {"unreadable",
         [](const QString& record) {
             EXPECT_TRUE(QFile::setPermissions(record, {}));
             return QStringLiteral("Cannot open file \"%1\". Permission denied").arg(record);
         },
         false, true},
        {"its folder unlistable",
         [](const QString&) {
             EXPECT_TRUE(QFile::setPermissions(RecoveryFolder(), QFileDevice::WriteOwner | QFileDevice::ExeOwner));
             return QStringLiteral("The recovery folder \"%1\" cannot be listed: Permission denied").arg(RecoveryFolder());
         },
         false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        QString record;
        const QByteArray cut = CutAfresh(record);
        ASSERT_FALSE(record.isEmpty());
        const TPermissionsApply permissions;
        const QString said = row.Spoil(record);
        StartOn(cut);
        Image = New;
        bool damaged = !row.Damaged;
        QString message;
        try {
            Programmer->WriteImage(Start, Size);
        } catch (const ERecordsUnweighed& e) {
            damaged = e.Damaged();
            message = e.Message();
        } catch (const EZelkError& e) {
            message = e.Message();
        }
        QFile::setPermissions(RecoveryFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_TRUE(message.startsWith(QStringLiteral("Записи для восстановления секторов не проверены, ничего не стерто: \r\n")
                                       + said))
            << message.toStdString();
        if (row.NamesTheRecord) {
            EXPECT_TRUE(message.endsWith(QStringLiteral("zelkprog recover --discard \"%1\"").arg(record))) << message.toStdString();
        }
        EXPECT_EQ(damaged, row.Damaged) << "a damaged record is refused as bad input, an unreadable one as a failure";
        EXPECT_EQ(LastResult, -1);
        EXPECT_EQ(CountOf(Heard(), CmdErase), 0);
        EXPECT_EQ(CountOf(Heard(), CmdWrite), 0);
        EXPECT_EQ(Memory(0, MemorySize), cut) << "the device was changed";
        EXPECT_EQ(Records(), QStringList{record}) << "the record was removed";
        EXPECT_FALSE(Programmer->WriteOutcome.HasChanged());
    }
}

TEST_F(PendingRecordsTest, DamagedRecordOfAnotherPortIsLeftToItsOwnDevice)
{
    StartOn(Old);
    TRecoveryRecord other;
    other.Port = QStringLiteral("/dev/ttyUSB7");
    other.RangeFrom = Start;
    other.RangeTo = Start + Size;
    other.Sector = Sector;
    other.Time = QDateTime::currentDateTime();
    other.Contents = RandomBytes(Random, 0x1000);
    const QString record = SaveRecoveryRecord(other);
    QByteArray text = ReadFileBytes(record);
    text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
    WriteFileBytes(record, text);
    EXPECT_EQ(Write(New), QString());
    EXPECT_EQ(Memory(0, MemorySize), Intended(Old, New));
    EXPECT_EQ(Records(), QStringList{record}) << "another device's record was taken";
}

TEST_F(PendingRecordsTest, TwoRecordsOfOneSectorAreWeighedNewestFirst)
{
    // A sector erased by a cut rewrite, with two records of it: an older write's of 0x1800..0x2000,
    // and a newer one's of 0x1900..0x1A00 that was made from the older's bytes with its own piece.
    QByteArray memory = Old;
    memory.replace(Sector, 0x1000, QByteArray(0x1000, '\xFF'));
    const QByteArray olderContents = RandomBytes(Random, 0x1000);
    const QByteArray newerContents = QByteArray(olderContents).replace(0x900, 0x100, RandomBytes(Random, 0x100));
    const auto save = [&](int from, int to, const QByteArray& contents, int secondsAgo) {
        TRecoveryRecord r;
        r.Port = QStringLiteral("/dev/model");
        r.RangeFrom = from;
        r.RangeTo = to;
        r.Sector = Sector;
        r.Time = QDateTime::currentDateTime().addSecs(-secondsAgo);
        r.Contents = contents;
        return SaveRecoveryRecord(r);
    };
    // Their names begin with their times, so the older one's comes first in the folder.
    save(0x1800, 0x2000, olderContents, 60);
    save(0x1900, 0x1A00, newerContents, 0);
    ASSERT_EQ(Records().size(), 2);
    StartOn(memory);
    const QByteArray small = RandomBytes(Random, 0x100);
    EXPECT_EQ(Write(small, Sector), QString());
    QByteArray expected = memory;
    expected.replace(Sector, 0x1000, QByteArray(newerContents).replace(0, small.size(), small));
    EXPECT_EQ(Memory(0, MemorySize), expected) << "the older record's bytes reverted the newer one's";
    EXPECT_EQ(Records(), QStringList());
}

// A write cut between the erase of a sector it covers only in part and that sector's confirmed
// rewrite: the bytes around its piece are the user's too. The record of the sector tells where
// they are kept, and `zelkprog recover` puts them back; no byte outside the range is lost.
#include "CliFixture.h"

#include "FileTestSupport.h"
#include "ZelkCommands.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace ZelkDevice;

namespace {

// 0x1400..0x33FF: a first piece too long to compare (rewritten whole, the sector's first
// 0x400 bytes kept), a whole sector, and a last piece of 0x400 bytes compared, then rewritten
// with the sector's rest kept. Memory holds other bytes everywhere, so every piece needs an erase.
constexpr int RangeStart = 0x1400;
constexpr int Size = 0x2000;
constexpr int MemorySize = 0x5000;
// The requests before each piece's tenth chunk of its rewrite has been answered.
constexpr int Login = 2;  // authentication and clock
// Before the write's first erase, the board's fingerprint: the CRCs of sectors 0x0000 and 0x4000,
// and of 0x5000, past the memory, which ends the list.
constexpr int Fingerprint = 3;
constexpr int FirstPiece = 16 + 1 + Fingerprint + 1 + 64 + 1;  // the kept part read and checked, erase, write, check
constexpr int WholeSector = 1 + 64 + 1;
constexpr int LastPieceBeforeErase = 16 + 48 + 1;  // compare read, the rest read and checked

struct TCutCase {
    const char* Name;
    int UnplugAfter;  // requests the device answers before the cable goes
    int Sector;       // the sector whose record is left; -1: none is needed
};

void PrintTo(const TCutCase& c, std::ostream* os)
{
    *os << c.Name;
}

class RecordsFixture : public CliFixture {
protected:
    QStringList Records() const { return FilePathsIn(State.path() + QStringLiteral("/zelkeeprom/recovery")); }

    QStringList Job(const QString& command, const QStringList& more)
    {
        return QStringList{command, QStringLiteral("--port"), Sim.PortPath()} + more;
    }
};

class CliRecoverTest : public RecordsFixture, public ::testing::WithParamInterface<TCutCase> {};

// Far more than a job needs: its end comes one attempt wait after the cable went.
constexpr int JobBoundMs = 15000;

} // namespace

TEST_P(CliRecoverTest, RecordOfTheErasedSectorPutsItBack)
{
    const TCutCase& c = GetParam();
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(MemorySize));
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(Size));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"),
              Sim.FilePath(QStringLiteral("cut")), QStringLiteral("--unplug-after"), QString::number(c.UnplugAfter)});
    const TCliRun cut = Run(Job(QStringLiteral("write"), {QStringLiteral("--address"), QString::number(RangeStart, 16),
                                                         QStringLiteral("--journal"), QStringLiteral("runs.jsonl"),
                                                         QStringLiteral("--attempt-wait"), QStringLiteral("200"),
                                                         QStringLiteral("image.bin")}),
                            JobBoundMs);
    ASSERT_EQ(cut.Exit, 1) << cut.Err.constData();
    const std::vector<TRequestRecord> heard = StopSimAndTakeRequests();
    ASSERT_EQ(heard.size(), std::size_t(c.UnplugAfter));
    const QByteArray afterCut = ReadFile(Sim.FilePath(QStringLiteral("cut"))).left(MemorySize);
    const QJsonObject line = QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl")))).object();

    // What the user was to end up with: the image in its range, every other byte as it was.
    QByteArray intended = memory;
    intended.replace(RangeStart, Size, image);
    const auto outside = [](const QByteArray& m) { return m.left(RangeStart) + m.mid(RangeStart + Size); };

    if (c.Sector < 0) {
        // A sector wholly inside the range needs no record: what it loses is all in the image.
        EXPECT_TRUE(Records().isEmpty()) << Records().join(u' ').toStdString();
        EXPECT_TRUE(line["recoveryRecord"].isNull());
        EXPECT_FALSE(cut.Err.contains("recovery record")) << cut.Err.constData();
        EXPECT_EQ(outside(afterCut), outside(memory)) << "bytes outside the range changed without a record";
        return;
    }
    const QStringList records = Records();
    ASSERT_EQ(records.size(), 1) << "a sector left erased without its record";
    const QString record = records.first();
    EXPECT_NE(outside(afterCut), outside(memory)) << "no byte outside the range was erased: the cut missed its moment";
    EXPECT_EQ(line["recoveryRecord"].toString(), record);
    const QString sector = QStringLiteral("%1").arg(c.Sector, 6, 16, QLatin1Char('0')).toUpper();
    const QString last = QStringLiteral("%1").arg(c.Sector + 0xFFF, 6, 16, QLatin1Char('0')).toUpper();
    const QString note = QStringLiteral("Addresses 0x%1..0x%2 may now be erased; what they are to hold is kept in the recovery "
                                        "record \"%3\". Put it back with: zelkprog recover --port %4 \"%3\"\n")
                             .arg(sector, last, record, Sim.PortPath());
    EXPECT_TRUE(QString::fromUtf8(cut.Err).endsWith(note)) << cut.Err.constData();
    EXPECT_TRUE(line["message"].toString().endsWith(note.chopped(1))) << line["message"].toString().toStdString();

    // The cable back in, on the device as the cut left it.
    WriteFile(QStringLiteral("cut.bin"), afterCut);
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("cut.bin")), QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("recovered"))});
    const TCliRun recover = Run(Job(QStringLiteral("recover"), {record}), JobBoundMs);
    EXPECT_EQ(recover.Exit, 0) << recover.Err.constData();
    EXPECT_EQ(recover.Out, "Операция выполнена успешно\n");
    EXPECT_EQ(Records(), QStringList()) << "the record stays after the sector was put back";
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(Commands(requests).front(), CmdAuthenticate);
    EXPECT_EQ(CountOf(requests, CmdErase), 1);
    EXPECT_EQ(CountOf(requests, CmdWrite), 64);
    EXPECT_EQ(CountOf(requests, CmdRestart), 1);
    for (const TRequestRecord& r : requests)
        if (r.Command == CmdErase || r.Command == CmdWrite) {
            EXPECT_EQ(int(r.Address) & ~0xFFF, c.Sector) << "recover wrote outside its sector";
        }
    const QByteArray recovered = ReadFile(Sim.FilePath(QStringLiteral("recovered"))).left(MemorySize);
    EXPECT_EQ(outside(recovered), outside(memory)) << "bytes outside the range are not back";
    EXPECT_EQ(recovered.mid(c.Sector, 0x1000), intended.mid(c.Sector, 0x1000)) << "the sector is not what it was to hold";
}

INSTANTIATE_TEST_SUITE_P(
    PulledCable, CliRecoverTest,
    ::testing::Values(TCutCase{"during_the_first_partial_sector", Login + 16 + 1 + Fingerprint + 1 + 10, 0x1000},
                      TCutCase{"during_a_whole_sector", Login + FirstPiece + 1 + 10, -1},
                      TCutCase{"during_the_last_partial_sector", Login + FirstPiece + WholeSector + LastPieceBeforeErase + 1 + 10,
                               0x3000}),
    [](const ::testing::TestParamInfo<TCutCase>& row) { return std::string(row.param.Name); });

TEST_F(RecordsFixture, RecordThatCannotBeKeptStopsTheWriteBeforeTheErase)
{
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(MemorySize));
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x800));
    WriteFile(QStringLiteral("state"), "a file where the state folder should be");
    Environment.insert(QStringLiteral("XDG_STATE_HOME"), Path(QStringLiteral("state")));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    const TCliRun run = Run(Job(QStringLiteral("write"), {QStringLiteral("--address"), QStringLiteral("1400"), QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(run.Err).endsWith(
        QStringLiteral("Ошибка при сохранении записи для восстановления сектора 0x001000, сектор не стерт: \n"
                       "Cannot create folder \"%1/zelkeeprom/recovery\"\n").arg(Path(QStringLiteral("state")))))
        << run.Err.constData();
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdErase), 0) << "erased without a record";
    EXPECT_EQ(CountOf(requests, CmdWrite), 0);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("memory"))).left(MemorySize), memory);
}

TEST_F(RecordsFixture, DamagedRecordIsRefusedBeforeThePortOpens)
{
    StartSim();
    WriteFile(QStringLiteral("damaged.zelkrec"), "{\"format\":\"zelkeeprom-recovery-1\"}\nsha256 00\n");
    const TCliRun run = Run(Job(QStringLiteral("recover"), {QStringLiteral("damaged.zelkrec")}));
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_TRUE(run.Err.contains("\"damaged.zelkrec\" is no intact recovery record: its checksum does not match"))
        << run.Err.constData();
    EXPECT_TRUE(StopSimAndTakeRequests().empty()) << "the device was asked";
}

namespace {

// The write the operators ran: 3000 bytes at 0x1800, cut after sector 0x1000 was erased and its
// first 448 bytes rewritten (login, clock, compare read, kept half read and checked, the board's
// fingerprint of sectors 0x0000, 0x3000 and 0x4000 past the memory, erase, seven chunks).
constexpr int CutStart = 0x1800;
constexpr int CutSize = 3000;
constexpr int CutAfter = 2 + 32 + 32 + 1 + 3 + 1 + 7;

class CliPendingRecordTest : public RecordsFixture {
protected:
    QStringList Write(const QString& port, const QString& image)
    {
        return {QStringLiteral("write"), QStringLiteral("--port"), port, QStringLiteral("--address"), QStringLiteral("1800"),
                QStringLiteral("--attempt-wait"), QStringLiteral("200"), image};
    }

    // The device with memory, reached through the link dev0 too; its memory goes to dump at its end.
    void PlugIn(const QByteArray& memory, const QString& dump, const QStringList& more = {})
    {
        WriteFile(QStringLiteral("plugged.bin"), memory);
        StartSim(QStringList{QStringLiteral("--image"), Path(QStringLiteral("plugged.bin")), QStringLiteral("--dump"),
                             Sim.FilePath(dump)} + more);
        QFile::remove(Path(QStringLiteral("dev0")));
        ASSERT_TRUE(QFile::link(Sim.PortPath(), Path(QStringLiteral("dev0"))));
    }

    // The cut board after a byte of its sector that the cut had already put back from the record
    // was programmed otherwise: neither the record's nor erased.
    static QByteArray ProgrammedSince(QByteArray cut, const QByteArray& memory)
    {
        cut[0x1010] = memory[0x1010] == '\0' ? '\1' : '\0';
        return cut;
    }

    // The cut write through the link: the memory it left and its record.
    QByteArray Cut(const QByteArray& memory, QString& record)
    {
        PlugIn(memory, QStringLiteral("cut"), {QStringLiteral("--unplug-after"), QString::number(CutAfter)});
        const TCliRun cut = Run(Write(Path(QStringLiteral("dev0")), QStringLiteral("image.bin")), JobBoundMs);
        EXPECT_EQ(cut.Exit, 1) << cut.Err.constData();
        StopSimAndTakeRequests();
        const QStringList records = Records();
        EXPECT_EQ(records.size(), 1);
        record = records.value(0);
        EXPECT_TRUE(cut.Err.contains(record.toUtf8())) << "the record was not named: " << cut.Err.constData();
        return ReadFile(Sim.FilePath(QStringLiteral("cut"))).left(memory.size());
    }
};

struct TRetryPort {
    const char* Name;
    bool ThroughTheLink;  // the retry names the link dev0, else the new pseudo-terminal itself
};

class CliRetryTest : public CliPendingRecordTest, public ::testing::WithParamInterface<TRetryPort> {};

} // namespace

TEST_P(CliRetryTest, RetryOnTheDeviceThatCameBackOnAnotherPtyPutsTheBytesBack)
{
    const QByteArray memory = RandomBytes(0x4000);
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    const QByteArray cut = Cut(memory, record);
    ASSERT_NE(cut.mid(0x1000, 0x800), memory.mid(0x1000, 0x800)) << "the cut missed the kept half";

    // Plugged in again, the board gets another pseudo-terminal (its old one is taken meanwhile,
    // unless a test beside this one gave it back); the link follows it. The record names the link,
    // so a retry on the pseudo-terminal's own name finds it only through where the link leads.
    TSimProcess other;
    ASSERT_TRUE(other.Start()) << other.Error().toStdString();
    PlugIn(cut, QStringLiteral("retried"));
    const TCliRun retry = Run(Write(GetParam().ThroughTheLink ? Path(QStringLiteral("dev0")) : Sim.PortPath(),
                                    QStringLiteral("image.bin")),
                              JobBoundMs);
    EXPECT_EQ(retry.Exit, 0) << retry.Err.constData();
    EXPECT_EQ(retry.Out, "Операция выполнена успешно\n");
    EXPECT_TRUE(retry.Err.contains(QStringLiteral("put back 0x001000..0x0017FF from the recovery record \"%1\", which an "
                                                  "earlier write had left; the record is removed\n")
                                       .arg(record)
                                       .toUtf8()))
        << retry.Err.constData();
    EXPECT_EQ(Records(), QStringList());
    StopSimAndTakeRequests();
    QByteArray intended = memory;
    intended.replace(CutStart, CutSize, image);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("retried"))).left(memory.size()), intended)
        << "a byte outside the range is lost";
}

INSTANTIATE_TEST_SUITE_P(Names, CliRetryTest,
                         ::testing::Values(TRetryPort{"the_same_link", true}, TRetryPort{"the_pty_the_link_leads_to", false}),
                         [](const ::testing::TestParamInfo<TRetryPort>& row) { return std::string(row.param.Name); });

TEST_F(CliPendingRecordTest, CorrectedRetryThenRecoverOfTheOldRecordChangesNothing)
{
    const QByteArray memory = RandomBytes(0x4000);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    const QByteArray cut = Cut(memory, record);
    // What an earlier version left behind: the record, kept past the retry.
    ASSERT_TRUE(QFile::copy(record, Path(QStringLiteral("old.zelkrec"))));

    const QByteArray corrected = WriteFile(QStringLiteral("corrected.bin"), RandomBytes(CutSize));
    PlugIn(cut, QStringLiteral("corrected"));
    ASSERT_EQ(Run(Write(Sim.PortPath(), QStringLiteral("corrected.bin")), JobBoundMs).Exit, 0);
    StopSimAndTakeRequests();
    const QByteArray good = ReadFile(Sim.FilePath(QStringLiteral("corrected"))).left(memory.size());
    QByteArray intended = memory;
    ASSERT_EQ(good, intended.replace(CutStart, CutSize, corrected));

    PlugIn(good, QStringLiteral("recovered"));
    const TCliRun recover = Run(Job(QStringLiteral("recover"), {QStringLiteral("old.zelkrec")}), JobBoundMs);
    EXPECT_EQ(recover.Exit, 0) << recover.Err.constData();
    EXPECT_TRUE(recover.Err.contains(QStringLiteral("removed the recovery record \"old.zelkrec\": the device already held what "
                                                    "it kept of 0x001000..0x001FFF\n")
                                         .toUtf8()))
        << recover.Err.constData();
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("old.zelkrec"))));
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdErase), 0);
    EXPECT_EQ(CountOf(requests, CmdWrite), 0);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("recovered"))).left(memory.size()), good) << "recover reverted newer data";
}

TEST_F(CliPendingRecordTest, RecordThatNoLongerFitsItsBoardStopsTheWriteBeforeAnyErase)
{
    const QByteArray memory = RandomBytes(0x4000);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    const QByteArray changed = ProgrammedSince(Cut(memory, record), memory);
    PlugIn(changed, QStringLiteral("changed"));
    const TCliRun run = Run(Write(Path(QStringLiteral("dev0")), QStringLiteral("image.bin")), JobBoundMs);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(run.Out.isEmpty());
    for (const QString& part : {QStringLiteral("Сектор 0x001000 не стерт: запись для восстановления \"%1\"").arg(record),
                                QStringLiteral("zelkprog recover \"%1\"").arg(record),
                                QStringLiteral("zelkprog recover --discard \"%1\"").arg(record)})
        EXPECT_TRUE(QString::fromUtf8(run.Err).contains(part)) << run.Err.constData();
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdErase), 0);
    EXPECT_EQ(CountOf(requests, CmdWrite), 0);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("changed"))).left(changed.size()), changed);
    EXPECT_EQ(Records(), QStringList{record});

    // The way out: the record goes, no device is asked.
    const TCliRun discard = Run({QStringLiteral("recover"), QStringLiteral("--discard"), record});
    EXPECT_EQ(discard.Exit, 0) << discard.Err.constData();
    EXPECT_EQ(QString::fromUtf8(discard.Out),
              QStringLiteral("Removed the recovery record \"%1\"; sector 0x001000 of the device on %2 stays as the device "
                             "holds it\n")
                  .arg(record, Path(QStringLiteral("dev0"))));
    EXPECT_EQ(Records(), QStringList());
}

// A one-device write's record follows its board, not the port's name: another board at that name
// is written and leaves the record, and the cut board gets its bytes back under another name.
TEST_F(CliPendingRecordTest, AnotherBoardOnTheRecordsPortIsWrittenAndTheRecordWaitsForItsBoard)
{
    const QByteArray memory = RandomBytes(0x4000);
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    const QByteArray cut = Cut(memory, record);
    const QByteArray kept = ReadFile(record);
    const QByteArray other = RandomBytes(0x4000);
    PlugIn(other, QStringLiteral("other"));
    const TCliRun run = Run(Write(Path(QStringLiteral("dev0")), QStringLiteral("image.bin")), JobBoundMs);
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_FALSE(run.Err.contains("recovery record")) << run.Err.constData();
    StopSimAndTakeRequests();
    QByteArray intended = other;
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("other"))).left(other.size()), intended.replace(CutStart, CutSize, image));
    EXPECT_EQ(Records(), QStringList{record});
    EXPECT_EQ(ReadFile(record), kept);

    PlugIn(cut, QStringLiteral("retried"));
    const TCliRun retry = Run(Write(Sim.PortPath(), QStringLiteral("image.bin")), JobBoundMs);
    EXPECT_EQ(retry.Exit, 0) << retry.Err.constData();
    EXPECT_TRUE(retry.Err.contains(QStringLiteral("put back 0x001000..0x0017FF from the recovery record \"%1\"").arg(record).toUtf8()))
        << retry.Err.constData();
    StopSimAndTakeRequests();
    intended = memory;
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("retried"))).left(memory.size()), intended.replace(CutStart, CutSize, image));
    EXPECT_EQ(Records(), QStringList());
}

// Two boards alike outside the range, written at once by two runs: the record of the first, held
// by its write, is that board's; the second board's write waits until the first's piece is over
// and is not refused as a board that cannot be told apart.
TEST_F(CliPendingRecordTest, ALikeBoardBesideARunningWriteWaitsForItsRecordAndIsWritten)
{
    const QByteArray memory = RandomBytes(0x4000);
    WriteFile(QStringLiteral("memory.bin"), memory);
    // A piece of the sector at 0x1000, rewritten with its first half kept in a record.
    const QByteArray image = WriteFile(QStringLiteral("piece.bin"), RandomBytes(0x800));
    const QStringList piece{QStringLiteral("--address"), QStringLiteral("1800"), QStringLiteral("piece.bin")};
    // The first board on a line slow enough for its piece to take seconds.
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"),
              Sim.FilePath(QStringLiteral("first")), QStringLiteral("--baud"), QStringLiteral("19200")});
    TSimProcess second;
    ASSERT_TRUE(second.Start({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"),
                              second.FilePath(QStringLiteral("second"))}))
        << second.Error().toStdString();
    QProcess first;
    Start(first, QStringList{QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath()} + piece);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Records().isEmpty() || first.state() == QProcess::NotRunning; }, JobBoundMs));
    ASSERT_EQ(Records().size(), 1) << "the first write kept no record: " << first.readAllStandardError().constData();
    const TCliRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--port"), second.PortPath()} + piece, JobBoundMs);
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    ASSERT_TRUE(first.waitForFinished(JobBoundMs));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().constData();
    EXPECT_EQ(Records(), QStringList());
    QByteArray intended = memory;
    intended.replace(0x1800, image.size(), image);
    StopSimAndTakeRequests();
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("first"))).left(memory.size()), intended);
    StopAndTakeRequests(second);
    EXPECT_EQ(ReadFile(second.FilePath(QStringLiteral("second"))).left(memory.size()), intended);
}

// A station's table tells a device stopped by a record in words, as it tells any known cause.
TEST_F(CliPendingRecordTest, AStationsRowSaysWhichRecordStoppedItsDevice)
{
    const QByteArray memory = RandomBytes(0x4000);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    PlugIn(ProgrammedSince(Cut(memory, record), memory), QStringLiteral("changed"));
    // Another board beside it, which the record does not concern.
    WriteFile(QStringLiteral("second.bin"), RandomBytes(0x4000));
    TSimProcess second;
    ASSERT_TRUE(second.Start({QStringLiteral("--image"), Path(QStringLiteral("second.bin"))})) << second.Error().toStdString();
    const TCliRun station = Run({QStringLiteral("write"), QStringLiteral("--port"), Path(QStringLiteral("dev0")), QStringLiteral("--port"),
                                 second.PortPath(), QStringLiteral("--address"), QStringLiteral("1800"), QStringLiteral("--attempt-wait"),
                                 QStringLiteral("200"), QStringLiteral("image.bin")},
                                JobBoundMs);
    EXPECT_EQ(station.Exit, 1) << station.Err.constData();
    const QString err = QString::fromUtf8(station.Err);
    QString row;
    for (const QString& line : err.split(u'\n'))
        if (line.startsWith(QStringLiteral("dev0 ")) || line.startsWith(Path(QStringLiteral("dev0")) + u' '))
            row = line;
    EXPECT_TRUE(row.contains(QStringLiteral("recovery record does not match"))) << err.toStdString();
    EXPECT_FALSE(err.contains(ErrorText(ResultUnknownError))) << err.toStdString();
    EXPECT_EQ(CountOf(StopSimAndTakeRequests(), CmdErase), 0);
    EXPECT_EQ(CountOf(StopAndTakeRequests(second), CmdRestart), 1);
    EXPECT_EQ(Records(), QStringList{record});
}

TEST_F(CliPendingRecordTest, RecoverSaysWhenThePortIsNotTheRecordsAndRefusesAFolderOthersCanWrite)
{
    const QByteArray memory = RandomBytes(0x4000);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    const QByteArray cut = Cut(memory, record);

    QDir().mkpath(Path(QStringLiteral("shared")));
    ASSERT_TRUE(QFile::copy(record, Path(QStringLiteral("shared/r.zelkrec"))));
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("shared")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                                          | QFileDevice::WriteOther | QFileDevice::ExeOther));
    PlugIn(cut, QStringLiteral("recovered"));
    const TCliRun shared = Run(Job(QStringLiteral("recover"), {QStringLiteral("shared/r.zelkrec")}), JobBoundMs);
    EXPECT_EQ(shared.Exit, 2);
    EXPECT_TRUE(shared.Err.contains(QStringLiteral("The recovery folder \"%1\" is not the user's own folder with mode 0700")
                                        .arg(Path(QStringLiteral("shared")))
                                        .toUtf8()))
        << shared.Err.constData();

    // The record names the link, gone now: the pty is another name, and recover says so.
    ASSERT_TRUE(QFile::remove(Path(QStringLiteral("dev0"))));
    const TCliRun recover = Run(Job(QStringLiteral("recover"), {record}), JobBoundMs);
    EXPECT_EQ(recover.Exit, 0) << recover.Err.constData();
    EXPECT_TRUE(recover.Err.startsWith(QStringLiteral("The recovery record was made on the port %1, not on %2")
                                           .arg(Path(QStringLiteral("dev0")), Sim.PortPath())
                                           .toUtf8()))
        << recover.Err.constData();
    StopSimAndTakeRequests();
    const QByteArray recovered = ReadFile(Sim.FilePath(QStringLiteral("recovered"))).left(memory.size());
    EXPECT_EQ(recovered.left(CutStart), memory.left(CutStart));
    EXPECT_EQ(recovered.mid(CutStart + CutSize), memory.mid(CutStart + CutSize));
}

TEST_F(CliPendingRecordTest, TwoNamesOfOnePtyAreRefusedBeforeAnyRequest)
{
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x100));
    PlugIn(RandomBytes(0x4000), QStringLiteral("memory"));
    const TCliRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--port"),
                             QStringLiteral("dev0"), QStringLiteral("image.bin")});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_TRUE(run.Err.contains(
        QStringLiteral("The ports %1 and dev0 name one device: two jobs would drive it at once").arg(Sim.PortPath()).toUtf8()))
        << run.Err.constData();
    EXPECT_TRUE(StopSimAndTakeRequests().empty()) << "the device was asked";
}

TEST_F(CliPendingRecordTest, StationSaysWhichDevicesRecordItPutBack)
{
    const QByteArray memory = RandomBytes(0x4000);
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    const QByteArray cut = Cut(memory, record);
    PlugIn(cut, QStringLiteral("retried"));
    // Another board beside it, which the record does not concern, whatever port number it gets.
    WriteFile(QStringLiteral("second.bin"), RandomBytes(0x4000));
    TSimProcess second;
    ASSERT_TRUE(second.Start({QStringLiteral("--image"), Path(QStringLiteral("second.bin"))})) << second.Error().toStdString();
    const TCliRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), Path(QStringLiteral("dev0")), QStringLiteral("--port"),
                             second.PortPath(), QStringLiteral("--address"), QStringLiteral("1800"), QStringLiteral("--attempt-wait"),
                             QStringLiteral("200"), QStringLiteral("image.bin")},
                            JobBoundMs);
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("%1: put back 0x001000..0x0017FF from the recovery record \"%2\"")
                                     .arg(Path(QStringLiteral("dev0")), record)
                                     .toUtf8()))
        << run.Err.constData();
    EXPECT_FALSE(run.Err.contains(QStringLiteral("%1: put back").arg(second.PortPath()).toUtf8()))
        << "the other device has no record: " << run.Err.constData();
    EXPECT_EQ(Records(), QStringList());
    StopSimAndTakeRequests();
    QByteArray intended = memory;
    intended.replace(CutStart, CutSize, image);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("retried"))).left(memory.size()), intended);
}

TEST_F(RecordsFixture, FileSizeLimitFailsTheRecordWithAMessageAndLeavesNoTornFile)
{
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x4000));
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x800));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    // A record is a few kilobytes; the limit lets the traffic log through but not the record. The
    // signal the limit sends is left as the system has it: zelkprog itself must not die of it.
    ChildSetup = [] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{2000, 2000};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const TCliRun run = Run(Job(QStringLiteral("write"), {QStringLiteral("--address"), QStringLiteral("1400"), QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 1) << "killed by a signal, or no failure: " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(run.Err).contains(
        QStringLiteral("Ошибка при сохранении записи для восстановления сектора 0x001000, сектор не стерт: \n")))
        << run.Err.constData();
    EXPECT_TRUE(run.Err.endsWith("File too large. Nothing was saved under its name.\n")) << run.Err.constData();
    EXPECT_EQ(Records(), QStringList()) << "a torn record stayed behind";
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdErase), 0);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("memory"))).left(memory.size()), memory);
}

TEST_F(CliPendingRecordTest, DamagedRecordStopsItsDeviceBeforeAnyEraseUntilItIsGivenUp)
{
    const QByteArray memory = RandomBytes(0x4000);
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(CutSize));
    QString record;
    const QByteArray cut = Cut(memory, record);
    // One character of its checksum line changed.
    QByteArray text = ReadFile(record);
    text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
    WriteFileBytes(record, text);

    PlugIn(cut, QStringLiteral("refused"));
    const TCliRun run = Run(Write(Path(QStringLiteral("dev0")), QStringLiteral("image.bin")), JobBoundMs);
    EXPECT_EQ(run.Exit, 2);
    EXPECT_TRUE(run.Out.isEmpty());
    for (const QString& part : {QStringLiteral("\"%1\" is no intact recovery record: its checksum does not match").arg(record),
                                QStringLiteral("zelkprog recover --discard \"%1\"").arg(record)})
        EXPECT_TRUE(QString::fromUtf8(run.Err).contains(part)) << run.Err.constData();
    std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdErase), 0);
    EXPECT_EQ(CountOf(requests, CmdWrite), 0);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("refused"))).left(cut.size()), cut);

    // In a station the record stops its own device only.
    PlugIn(cut, QStringLiteral("station"));
    TSimProcess second;
    ASSERT_TRUE(second.Start({QStringLiteral("--image"), Path(QStringLiteral("plugged.bin")), QStringLiteral("--dump"),
                              second.FilePath(QStringLiteral("second"))}))
        << second.Error().toStdString();
    const TCliRun station = Run({QStringLiteral("write"), QStringLiteral("--port"), Path(QStringLiteral("dev0")), QStringLiteral("--port"),
                                 second.PortPath(), QStringLiteral("--address"), QStringLiteral("1800"), QStringLiteral("--attempt-wait"),
                                 QStringLiteral("200"), QStringLiteral("image.bin")},
                                JobBoundMs);
    EXPECT_NE(station.Exit, 0);
    EXPECT_TRUE(station.Err.contains(record.toUtf8())) << station.Err.constData();
    EXPECT_TRUE(station.Err.contains("recovery record damaged")) << station.Err.constData();
    requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdErase), 0);
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("station"))).left(cut.size()), cut);
    StopAndTakeRequests(second);
    QByteArray intended = cut;
    intended.replace(CutStart, CutSize, image);
    EXPECT_EQ(ReadFile(second.FilePath(QStringLiteral("second"))).left(cut.size()), intended) << "the other device was stopped";

    const TCliRun discard = Run({QStringLiteral("recover"), QStringLiteral("--discard"), record});
    EXPECT_EQ(discard.Exit, 0) << discard.Err.constData();
    EXPECT_EQ(QString::fromUtf8(discard.Out),
              QStringLiteral("Removed the recovery record \"%1\", which could not be read; its sector stays as the device holds it\n")
                  .arg(record));
    EXPECT_EQ(Records(), QStringList());
    // Another file given by mistake is no record to give up.
    WriteFile(QStringLiteral("notes.zelkrec"), "not a record\n");
    EXPECT_EQ(Run({QStringLiteral("recover"), QStringLiteral("--discard"), Path(QStringLiteral("notes.zelkrec"))}).Exit, 2);
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("notes.zelkrec"))));
}

// A write cut between the erase of a sector it covers only in part and that sector's confirmed
// rewrite: the bytes around its piece are the user's too. The record of the sector tells where
// they are kept, and `zelkprog recover` puts them back; no byte outside the range is lost.
#include "CliFixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ZelkDevice;

namespace {

// 0x1400..0x33FF: a first piece too long to compare (rewritten whole, the sector's first
// 0x400 bytes kept), a whole sector, and a last piece of 0x400 bytes compared, then rewritten
// with the sector's rest kept. Memory holds other bytes everywhere, so every piece needs an erase.
constexpr int RangeStart = 0x1400;
constexpr int Size = 0x2000;
constexpr int MemorySize = 0x5000;
// The requests before each piece's tenth chunk of its rewrite has been answered.
constexpr int Login = 2;                       // authentication and clock
constexpr int FirstPiece = 16 + 1 + 1 + 64 + 1;  // the kept part read and checked, erase, write, check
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

class CliRecoverTest : public CliFixture, public ::testing::WithParamInterface<TCutCase> {
protected:
    QStringList Records() const
    {
        QDir folder(State.path() + QStringLiteral("/zelkeeprom/recovery"));
        QStringList paths;
        for (const QString& name : folder.entryList(QDir::Files))
            paths << folder.filePath(name);
        return paths;
    }

    QStringList Job(const QString& command, const QStringList& more)
    {
        return QStringList{command, QStringLiteral("--port"), Sim.PortPath()} + more;
    }
};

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
    ::testing::Values(TCutCase{"during_the_first_partial_sector", Login + 16 + 1 + 1 + 10, 0x1000},
                      TCutCase{"during_a_whole_sector", Login + FirstPiece + 1 + 10, -1},
                      TCutCase{"during_the_last_partial_sector", Login + FirstPiece + WholeSector + LastPieceBeforeErase + 1 + 10,
                               0x3000}),
    [](const ::testing::TestParamInfo<TCutCase>& row) { return std::string(row.param.Name); });

TEST_F(CliRecoverTest, RecordThatCannotBeKeptStopsTheWriteBeforeTheErase)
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

TEST_F(CliRecoverTest, DamagedRecordIsRefusedBeforeThePortOpens)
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

// A recovery record belongs to the board it was made on, not to the port: a board cut on one
// fixture of a station and plugged back on another gets its bytes back there, a fresh board on
// the cut board's fixture is written and leaves the record for its board, and a board that cannot
// be told apart from the record's stops the write before any erase. Judged by the devices'
// memory and the records left.
#include "crc16.h"
#include "FileAccess.h"
#include "FileTestSupport.h"
#include "PendingRecords.h"
#include "ProgrammerFixture.h"

#include <algorithm>
#include <iostream>

using namespace ZelkDevice;

namespace {

constexpr int MemorySize = 0x8000;
// A write of 3000 bytes at 0x3800: its first piece rewritten with the first half of sector 0x3000
// kept in a record; the sectors it does not touch tell the board apart.
constexpr int Start = 0x3800;
constexpr int Size = 3000;
constexpr int Sector = 0x3000;
// The requests up to the erase of sector 0x3000: login, clock, the compare read, the kept half
// read and checked, the board's four sector CRCs, the erase; then eight chunks of the rewrite.
constexpr int CutAfter = 1 + 1 + 32 + 32 + 1 + 4 + 1 + 8;

const QString Fixture1 = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2XY01-if00-port0");
const QString Fixture2 = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2XY02-if00-port0");

class BoardRecordsTest : public ProgrammerFixture {
protected:
    // The board with its memory on the fixture; the line dies after unplugAfter requests.
    void Plug(const QByteArray& memory, const QString& fixture, int unplugAfter = -1)
    {
        TDeviceOptions options;
        options.MemorySize = MemorySize;
        options.Image = memory;
        options.Faults.UnplugAfter = unplugAfter;
        StartDevice(options, true, fixture);
        Link->AttemptWaitMs = 30;
    }

    // The write of the image at Start; its failure's message, empty when it succeeded.
    QString Write() { return WriteMessage(New, Start); }

    // Board A cut on fixture 1 with its sector half erased: what it holds, and the record.
    QByteArray CutBoard(QString& record)
    {
        Plug(BoardA, Fixture1, CutAfter);
        EXPECT_FALSE(Write().isEmpty()) << "the cut write succeeded";
        EXPECT_EQ(Records().size(), 1);
        record = Records().value(0);
        const QByteArray cut = Memory(0, MemorySize);
        EXPECT_NE(cut.mid(Sector, Start - Sector), BoardA.mid(Sector, Start - Sector)) << "the cut came before the erase";
        return cut;
    }

    static QByteArray Intended(QByteArray memory) { return memory.replace(Start, Size, New); }

    int CountOf(int command)
    {
        const std::vector<TRequestRecord> heard = Heard();
        return int(std::count_if(heard.begin(), heard.end(), [command](const TRequestRecord& r) { return r.Command == command; }));
    }

    static inline QRandomGenerator Random{20270102};
    static inline const QByteArray New = RandomBytes(Random, Size);
    const QByteArray BoardA = RandomBytes(Random, MemorySize);
};

} // namespace

TEST_F(BoardRecordsTest, TheRecordKeepsWhatTellsItsBoardApart)
{
    QString record;
    CutBoard(record);
    const TRecoveryRecord r = LoadRecoveryRecord(record);
    EXPECT_EQ(r.Port, Fixture1);
    // The sectors nearest to the range that the write does not touch, before it first.
    std::vector<TSectorCrc> expected;
    for (const int sector : {0x2000, 0x1000, 0x0000, 0x5000})
        expected.push_back({sector, Crc16(reinterpret_cast<const std::uint8_t*>(BoardA.constData()) + sector, 0x1000)});
    EXPECT_EQ(r.Fingerprint, expected);
    EXPECT_TRUE(r.Unit.isEmpty());
}

TEST_F(BoardRecordsTest, ACutBoardPluggedOnAnotherFixtureGetsItsBytesBack)
{
    QString record;
    const QByteArray cut = CutBoard(record);
    Plug(cut, Fixture2);
    EXPECT_EQ(Write(), QString());
    EXPECT_EQ(Memory(0, MemorySize), Intended(BoardA)) << "bytes outside the range were lost";
    EXPECT_EQ(Records(), QStringList()) << "the record outlived its sector";
    const std::vector<TRecordAction>& actions = Programmer->WriteOutcome.Records;
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].Kind, TRecordAction::PutBack);
    EXPECT_EQ(actions[0].Path, record);
}

TEST_F(BoardRecordsTest, AFreshBoardOnTheCutBoardsFixtureIsWrittenAndTheRecordWaitsForItsBoard)
{
    QString record;
    const QByteArray cut = CutBoard(record);
    const QByteArray kept = ReadFile(record);
    const QByteArray fresh = RandomBytes(Random, MemorySize);
    Plug(fresh, Fixture1);
    EXPECT_EQ(Write(), QString());
    EXPECT_EQ(Memory(0, MemorySize), Intended(fresh));
    EXPECT_EQ(Records(), QStringList{record}) << "the fresh board's write took or left records";
    EXPECT_EQ(ReadFile(record), kept);
    EXPECT_TRUE(Programmer->WriteOutcome.Records.empty());

    // The cut board, plugged afterwards on the other fixture, still gets its bytes back.
    Plug(cut, Fixture2);
    EXPECT_EQ(Write(), QString());
    EXPECT_EQ(Memory(0, MemorySize), Intended(BoardA));
    EXPECT_EQ(Records(), QStringList());
}

struct TLikeBoardCase {
    const char* Name;
    int Changed;  // an address of the sector's rest that the other board holds otherwise; -1: none
};

void PrintTo(const TLikeBoardCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LikeBoardTest : public BoardRecordsTest, public ::testing::WithParamInterface<TLikeBoardCase> {};

// Another board that holds what the cut one held outside the range: its record may be this
// board's or not, and the write stops before any erase rather than guess.
TEST_P(LikeBoardTest, ABoardThatCannotBeToldApartStopsTheWriteBeforeAnyErase)
{
    const TLikeBoardCase& c = GetParam();
    QString record;
    CutBoard(record);
    QByteArray like = BoardA;
    if (c.Changed >= 0)
        like[c.Changed] = char(like[c.Changed] ^ 0x5A);
    Plug(like, Fixture2);
    const QString message = Write();
    EXPECT_TRUE(message.contains(QStringLiteral("устройства не различить"))) << message.toStdString();
    EXPECT_TRUE(message.contains(record)) << message.toStdString();
    EXPECT_EQ(CountOf(CmdErase), 0);
    EXPECT_EQ(CountOf(CmdWrite), 0);
    EXPECT_EQ(Memory(0, MemorySize), like);
    EXPECT_EQ(Records(), QStringList{record});
}

INSTANTIATE_TEST_SUITE_P(Boards, LikeBoardTest,
                         ::testing::Values(TLikeBoardCase{"identical_outside_the_range", -1},
                                           TLikeBoardCase{"its_sectors_rest_differs", Sector + 0x10}),
                         [](const ::testing::TestParamInfo<TLikeBoardCase>& row) { return std::string(row.param.Name); });

// What telling the board apart costs a write that keeps a record: right before its first erase,
// one block CRC of each of the four sectors nearest to the range that it does not touch, and no
// other request beyond the write's own.
TEST_F(BoardRecordsTest, TheFingerprintCostsFourShortRequestsABoard)
{
    Plug(BoardA, Fixture1);
    ASSERT_EQ(Write(), QString());
    EXPECT_EQ(Records(), QStringList());
    const std::vector<TRequestRecord> heard = Heard();
    const auto erase = std::find_if(heard.begin(), heard.end(), [](const TRequestRecord& r) { return r.Command == CmdErase; });
    ASSERT_GE(erase - heard.begin(), 4);
    const std::vector<TRequestRecord> fingerprint(erase - 4, erase);
    std::vector<TRequestRecord> expected;
    for (const int sector : {0x2000, 0x1000, 0x0000, 0x5000})
        expected.push_back({CmdBlockCrc, std::uint32_t(sector), 0x1000, 0});
    EXPECT_EQ(fingerprint, expected);
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                            [](const TRequestRecord& r) {
                                return r.Command == CmdBlockCrc && r.Length == 0x1000
                                       && (r.Address + 0x1000 <= std::uint32_t(Sector) || r.Address >= std::uint32_t(Start + Size));
                            }),
              4)
        << "a sector outside the range was asked more than once";
    // A block CRC request is 10 bytes on the line, its reply 7.
    const TLinkStats& stats = Link->Stats;
    std::cout << "[ measured ] a board's fingerprint: 4 requests of " << stats.Requests << ", 40 bytes sent and 28 received of "
              << stats.BytesSent + stats.BytesReceived << " for the whole write\n";
}

// The memory operations against a device that answers later than the link waits: each request
// goes out again, and the repeat's reply comes while the next request waits. Replies carry no
// address, so taken for the next request's own it would make a compare read see the previous
// chunk's bytes and a block CRC the previous block's. Judged by the device's memory and by what
// the operations deliver, in the test process and over zelksim's pseudo-terminal.
#include "ProgrammerFixture.h"
#include "SimProcess.h"


namespace {

constexpr int MemorySize = 0x10000;

enum class TOp { Write, Verify, Read };

struct TLateCase {
    const char* Name;
    TOp Op;
    bool OverThePty;  // zelksim as a process, else the device in the test process
    int WaitMs;       // the link's attempt wait
    int DelayMs;      // every reply's latency; with Late, that of the late ones
    double Late = 0;  // the share of late replies, the others on time
    int JitterMs = 0;
};

void PrintTo(const TLateCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LateReplyOperationTest : public ProgrammerFixture, public ::testing::WithParamInterface<TLateCase> {
protected:
    void Start(const QByteArray& memory)
    {
        const TLateCase& c = GetParam();
        if (c.OverThePty) {
            const QString image = Sim.FilePath(QStringLiteral("old.bin"));
            WriteFileBytes(image, memory);
            QStringList args{QStringLiteral("--memory"), QString::number(MemorySize, 16), QStringLiteral("--image"),
                             image, QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("dump.bin")),
                             QStringLiteral("--seed"), QStringLiteral("5")};
            if (c.Late > 0)
                args << QStringLiteral("--late") << QString::number(c.Late) << QStringLiteral("--late-by")
                     << QString::number(c.DelayMs);
            else
                args << QStringLiteral("--delay") << QString::number(c.DelayMs);
            args << QStringLiteral("--jitter") << QString::number(c.JitterMs);
            ASSERT_TRUE(Sim.Start(args)) << Sim.Error().toStdString();
            Connect(nullptr, Sim.PortPath());
        } else {
            TDeviceOptions options;
            options.MemorySize = MemorySize;
            options.Image = memory;
            options.Faults.Seed = 5;
            options.Faults.Late = c.Late;
            options.Faults.LateMs = c.DelayMs;
            options.Faults.DelayMs = c.Late > 0 ? 0 : c.DelayMs;
            options.Faults.JitterMs = c.JitterMs;
            StartDevice(options, false);
        }
        Link->AttemptWaitMs = c.WaitMs;
        // The login is repeated: the device answers later than the link waits. On a machine too
        // busy to run the test when the wait ends, the reply may come in before the test runs
        // again, and the wait's end and the reply are taken in one round: the reply passes for
        // one in time. The login is then done on a fresh opening of the port, which forgets what
        // the line's replies showed, until it is repeated.
        for (int tries = 1;; ++tries) {
            const quint64 retries = Link->Stats.Retries;
            Programmer->Authenticate(PasswordBytes(QStringLiteral("5831")));
            if (Link->Stats.Retries > retries || tries == 5)
                break;
            Link->ComPort->SetConnected(false);
            Link->ComPort->SetConnected(true);
        }
    }

    // The device's whole memory once the operation is over.
    QByteArray MemoryAfter()
    {
        if (!GetParam().OverThePty)
            return Device().Memory();
        Link->ComPort->SetConnected(false);
        EXPECT_EQ(Sim.Stop(), 0) << Sim.StdErr().toStdString();
        const auto stats = Sim.Stats();
        EXPECT_TRUE(stats && stats->Log.Violations().empty());
        // A device that is only slower than the wait never gets a request before it has answered
        // the one before (its repeats aside).
        if (stats && GetParam().Late == 0 && GetParam().JitterMs == 0) {
            EXPECT_EQ(stats->Log.Overlapping(), 0);
        }
        return ReadFile(Sim.FilePath(QStringLiteral("dump.bin")));
    }

    TSimProcess Sim;
};

} // namespace

TEST_P(LateReplyOperationTest, NoSuccessOverWrongData)
{
    QRandomGenerator random(0x1A7E);
    QByteArray old = RandomBytes(random, MemorySize);
    switch (GetParam().Op) {
    case TOp::Write: {
        // 128 zero bytes over 64 zero bytes and 64 erased ones: the second compare read must see
        // the erased bytes, not the first read's zeros again.
        old.replace(0x1000, 64, QByteArray(64, '\0'));
        old.replace(0x1040, 64, QByteArray(64, char(0xFF)));
        Start(old);
        Image = QByteArray(128, '\0');
        Programmer->WriteImage(0x1000, 128);
        EXPECT_EQ(LastResult, 0);
        QByteArray expected = old;
        expected.replace(0x1000, 128, Image);
        EXPECT_TRUE(MemoryAfter() == expected) << "the zeros are on the device and nothing else changed";
        break;
    }
    case TOp::Verify: {
        // The file's second block is the device's first: only the first block's CRC, taken for
        // the second's, would let it pass.
        const QByteArray file = old.mid(0x1000, 0x1000) + old.mid(0x1000, 0x1000);
        Start(old);
        EXPECT_EQ(FailureOf([&] { Programmer->VerifyBlocks(0x1000, 0x2000, reinterpret_cast<const std::uint8_t*>(file.constData())); }),
                  QStringLiteral("Не совпадает CRC блока EEPROM длиной 4096 по адресу 0x002000: \r\nОжидается 0x%1, получено 0x%2")
                      .arg(CrcText(file.mid(0x1000)), CrcText(old.mid(0x2000, 0x1000))));
        EXPECT_EQ(LastResult, -5);
        EXPECT_TRUE(MemoryAfter() == old);
        break;
    }
    case TOp::Read:
        Start(old);
        Programmer->ReadImage(0x1000, 0x100);
        EXPECT_EQ(LastResult, 0);
        EXPECT_EQ(Image, old.mid(0x1000, 0x100));
        EXPECT_TRUE(MemoryAfter() == old);
        break;
    }
    EXPECT_GT(Link->Stats.Retries, 0u) << "the device was late enough for the link to repeat itself";
}

INSTANTIATE_TEST_SUITE_P(
    Late, LateReplyOperationTest,
    ::testing::Values(
        TLateCase{"WriteJustOverTheWait", TOp::Write, false, 100, 120},
        TLateCase{"WriteWellOverTheWait", TOp::Write, false, 100, 250},
        TLateCase{"WriteLateAtARateWithJitter", TOp::Write, false, 50, 55, 0.5, 100},
        TLateCase{"VerifyJustOverTheWait", TOp::Verify, false, 100, 120},
        TLateCase{"VerifyWellOverTheWait", TOp::Verify, false, 100, 250},
        TLateCase{"VerifyLateAtARateWithJitter", TOp::Verify, false, 100, 110, 0.7, 200},
        TLateCase{"ReadJustOverTheWait", TOp::Read, false, 100, 120},
        TLateCase{"ReadWellOverTheWait", TOp::Read, false, 100, 250},
        TLateCase{"ReadLateAtARateWithJitter", TOp::Read, false, 100, 110, 0.7, 200},
        // Over the pseudo-terminal the device is another process, which a busy machine runs
        // late too: where the device keeps a steady pace, the wait is long enough for an eighth of
        // it (the margin within which the link waits for a repeat's reply before it resyncs) to
        // cover that.
        TLateCase{"WriteOverThePtyJustOverTheWait", TOp::Write, true, 800, 960},
        TLateCase{"VerifyOverThePtyWellOverTheWait", TOp::Verify, true, 400, 1000},
        TLateCase{"WriteOverThePtyLateAtARateWithJitter", TOp::Write, true, 50, 55, 0.5, 100},
        TLateCase{"ReadOverThePtyLateAtARateWithJitter", TOp::Read, true, 100, 110, 0.7, 200}),
    [](const auto& row) { return std::string(row.param.Name); });

// The memory operations over a real serial line: the zelksim program on a pseudo-terminal,
// reached through the port component's serial backend.
#include "ProgrammerFixture.h"
#include "SimProcess.h"

#include <QFile>

namespace {

// Runs a write and reads against a simulator in its own process, so requests and replies cross a
// pseudo-terminal instead of an in-process device. A test calls StartSim, then Login, then the
// operation, and StopSim last, because the memory and the request log are collected from the dump
// and the statistics once the process has stopped. Old keeps the starting contents as the baseline
// for both.
class PtyTest : public ProgrammerFixture {
protected:
    // Starts zelksim with a memory of random old contents and the given options, and connects.
    void StartSim(const QStringList& args = {})
    {
        QRandomGenerator random(0x9E7);
        Old = RandomBytes(random, 0x10000);
        QFile image(Sim.FilePath(QStringLiteral("old.bin")));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.write(Old) == Old.size());
        // Closing flushes the buffered bytes, so the simulator finds the whole image when it opens
        // the file.
        image.close();
        // The size is hexadecimal: 10000 stands for the 0x10000 bytes of Old.
        ASSERT_TRUE(Sim.Start(QStringList{QStringLiteral("--memory"), QStringLiteral("10000"), QStringLiteral("--image"),
                                          image.fileName(), QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("dump.bin"))}
                              + args))
            << Sim.Error().toStdString();
        Connect(nullptr, Sim.PortPath());
    }

    // Stops the device; its request log and its memory as it left them.
    std::vector<TRequestRecord> StopSim(QByteArray& memory)
    {
        Link->ComPort->SetConnected(false);
        EXPECT_EQ(Sim.Stop(), 0) << Sim.StdErr().toStdString();
        QFile dump(Sim.FilePath(QStringLiteral("dump.bin")));
        EXPECT_TRUE(dump.open(QIODevice::ReadOnly));
        memory = dump.readAll();
        const auto stats = Sim.Stats();
        EXPECT_TRUE(stats.has_value());
        // ASSERT_ macros can't be used in a function that returns a value, so the empty optional
        // is caught here before it is dereferenced.
        if (!stats)
            return {};
        EXPECT_TRUE(stats->Log.Violations().empty());
        return stats->Log.Requests();
    }

    void Login() { Programmer->Authenticate(PasswordBytes(QStringLiteral("5831"))); }

    TSimProcess Sim;
    QByteArray Old;
};

} // namespace

TEST_F(PtyTest, WriteThenReadBack)
{
    StartSim();
    QRandomGenerator random(0x11);
    const QByteArray written = RandomBytes(random, 0x2000);
    // ReadImage replaces Image, so `written` stays behind as the copy to compare with.
    Image = written;
    Login();
    Programmer->WriteImage(0x800, 0x2000);
    View.Progress.clear();  // a new operation
    Login();                // the restart ended the login
    Programmer->ReadImage(0x800, 0x2000);
    EXPECT_TRUE(Image == written);

    QByteArray memory;
    const auto heard = StopSim(memory);
    QByteArray expected = Old;
    expected.replace(0x800, 0x2000, written);
    EXPECT_TRUE(memory == expected);
    // The write splits at sector bounds into 0x800..0xFFF, the whole sector 0x1000 and
    // 0x2000..0x27FF. The partial pieces are compared first, and the fingerprint goes out once,
    // before the first erase. The read counts its 4096-byte stretches from 0x800 instead.
    EXPECT_EQ(heard, TRequests()
                         .Authenticate()
                         .Clock()
                         .Read(0x800, 2048)
                         .Rewrite(0x800, 2048, TRequests().Fingerprint(0x800, 0x2800, 0x10000))
                         .Rewrite(0x1000, 4096)
                         .Read(0x2000, 2048)
                         .Rewrite(0x2000, 2048)
                         .Restart()
                         .Authenticate()
                         .Read(0x800, 0x1000)
                         .Verify(0x800, 0x1000)
                         .Read(0x1800, 0x1000)
                         .Verify(0x1800, 0x1000)
                         .Records);
}

TEST_F(PtyTest, ShortReadOverTheLine)
{
    StartSim({QStringLiteral("--short-read-at"), QStringLiteral("1168")});
    Login();
    Programmer->ReadImage(0, 0x2000);
    EXPECT_EQ(View.Shortfalls, QStringList{"Запрошено байт: 0x2000\r\nПрочитано байт: 0x1168"});
    EXPECT_TRUE(Image == Old.left(0x1168));
    EXPECT_EQ(View.SizeTexts, QStringList{"001168"});
    QByteArray memory;
    // 69 full requests of 64 bytes reach 0x1140, and the 70th brings 0x1168 - 0x1140 = 40 bytes.
    // Those are checked alone, then all 0x168 since 0x1000.
    EXPECT_EQ(StopSim(memory), TRequests()
                                     .Authenticate()
                                     .Read(0, 0x1000)
                                     .Verify(0, 0x1000)
                                     .Read(0x1000, 0x180)
                                     .Verify(0x1140, 40)
                                     .Verify(0x1000, 0x168)
                                     .Records);
}

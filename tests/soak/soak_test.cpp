// The memory operations under a line that loses, damages and pollutes replies: whatever the
// line does, an operation that reports success has really put the image on the device (or
// delivered exactly the device's bytes), and a failure ends with one of the known texts.
#include "ProgrammerFixture.h"

#include <QElapsedTimer>

#include <map>

namespace {

constexpr int MemorySize = 0x10000;

struct TSoakCounts {
    int Successes = 0;
    int SilentCorruptions = 0;
    std::map<QString, int> Failures;
};

class SoakTest : public ProgrammerFixture {
protected:
    TSoakCounts Soak(const TDeviceOptions& options, int rounds, int maxSize);

    // The texts an operation may end with: the link's and the operations' own.
    static bool IsKnownText(const QString& text)
    {
        for (int code : {-5, -4, -3, -2, -1, 17, 18, 19, 20, 21, 22, 23, 24, 27})
            if (text == ErrorText(code))
                return true;
        return false;
    }
};

} // namespace

// Alternate writes and reads of random images at random addresses over the faulty line.
TSoakCounts SoakTest::Soak(const TDeviceOptions& options, int rounds, int maxSize)
{
    StartDevice(options, false);
    Link->AttemptWaitMs = 30;
    QRandomGenerator random(options.Faults.Seed);
    TSoakCounts counts;
    for (int round = 0; round < rounds; ++round) {
        const int size = 1 + int(random.bounded(quint32(maxSize)));
        const int start = int(random.bounded(quint32(MemorySize - 0x1000 - size)));
        const bool write = round % 2 == 0;
        QByteArray expected;
        if (write) {
            Image = RandomBytes(random, size);
            expected = Image;
        }
        View.Progress.clear();
        LastResult = -1;
        QElapsedTimer clock;
        clock.start();
        try {
            Programmer->Authenticate(PasswordBytes(options.Password));
            if (write)
                Programmer->WriteImage(start, size);
            else
                Programmer->ReadImage(start, size);
            ++counts.Successes;
            if ((write ? expected : Image) != Memory(start, size))
                ++counts.SilentCorruptions;
        } catch (const EZelkError& e) {
            const QString text = ErrorText(LastResult);
            EXPECT_TRUE(IsKnownText(text)) << text.toStdString();
            EXPECT_TRUE(e.Message().endsWith(text) || LastResult == -5) << e.what();
            ++counts.Failures[text];
        }
        // Each request gives up after its attempts: nothing may wait without end.
        EXPECT_LT(clock.elapsed(), 60000) << "round " << round;
    }
    std::printf("soak: %d successes, %d silent corruptions; %s\n", counts.Successes, counts.SilentCorruptions,
                Device().FaultSummary().toUtf8().constData());
    for (const auto& [text, count] : counts.Failures)
        std::printf("soak: %d failures with \"%s\"\n", count, text.toUtf8().constData());
    return counts;
}

TEST_F(SoakTest, FaultyLineNeverTurnsADamagedTransferIntoSuccess)
{
    TDeviceOptions options;
    options.MemorySize = MemorySize;
    options.Faults.Seed = 20261222;
    options.Faults.Drop = 0.03;
    options.Faults.Corrupt = 0.03;
    options.Faults.Noise = 0.05;
    const TSoakCounts counts = Soak(options, 40, 0x1800);
    EXPECT_EQ(counts.SilentCorruptions, 0);
    EXPECT_GT(counts.Successes, 30) << "the faults are rare enough for most operations to get through";
    EXPECT_GT(Device().Faults().Dropped + Device().Faults().Corrupted, 0) << "the soak played no faults";
}

TEST_F(SoakTest, LineTooBadToGetThroughFailsWithKnownTexts)
{
    TDeviceOptions options;
    options.MemorySize = MemorySize;
    options.Faults.Seed = 7;
    options.Faults.Drop = 0.25;
    options.Faults.Corrupt = 0.2;
    options.Faults.Noise = 0.2;
    // Writes that are acknowledged but do not stick: only the block CRC can tell.
    options.Faults.LieWrite = 0.1;
    options.Faults.PartialWrite = 0.1;
    const TSoakCounts counts = Soak(options, 12, 0x300);
    EXPECT_EQ(counts.SilentCorruptions, 0);
    EXPECT_FALSE(counts.Failures.empty()) << "the line was bad enough for some operations to fail";
}

TEST_F(SoakTest, PulledCableEndsAWriteWithThePortsErrorAndTheLinkClosed)
{
    TDeviceOptions options;
    options.Faults.UnplugAfter = 40;
    StartDevice(options);
    Image = RandomBytes(*QRandomGenerator::global(), 0x3000);
    const QString message = FailureOf([&] { Programmer->WriteImage(0, 0x3000); });
    EXPECT_EQ(message, "COM Port Error: WriteFile function failed on /dev/model");
    EXPECT_FALSE(Link->ComPort->Connected());
    EXPECT_EQ(Device().Log().Requests().size(), 40u);
}

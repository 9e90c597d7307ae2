// The read operation against the virtual device: its read and CRC requests, the stretches the
// device confirms, a device that delivers less than asked, and its failures.
#include "ProgrammerFixture.h"


namespace {

// Drives ReadImage with different ranges and faults, then compares the requests the device heard
// with an expected list and Image with the device's memory. Data is asked for in requests of up to
// 64 bytes, and each stretch of up to 4096 bytes is confirmed by a CRC request before the next
// begins. A shortfall ends the read early and is reported through the view, while a CRC mismatch
// or a device error makes the operation fail.
constexpr int SmallMemory = 0x10000;

struct TReadCase {
    const char* Name;
    int Start, Size;
    TRequests Expected;
};

// GoogleTest finds this overload through the namespace of TReadCase and names a failing case with
// it instead of dumping the bytes of the struct.
void PrintTo(const TReadCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ReadTest : public ProgrammerFixture {
protected:
    // A device whose memory holds random bytes.
    void StartFilled(TDeviceOptions options = {})
    {
        // Size and contents are set here whatever the caller passed, so tests hand over only
        // things such as faults.
        options.MemorySize = SmallMemory;
        QRandomGenerator random(0xEAD);
        options.Image = RandomBytes(random, SmallMemory);
        StartDevice(options);
    }
};

// ReadTest already brings the GoogleTest base class, so only the parameter interface is added.
class ReadRangeTest : public ReadTest, public ::testing::WithParamInterface<TReadCase> {};

// The progress positions of a read that gets everything: after every request.
QList<int> ProgressOf(int start, int size)
{
    QList<int> positions;
    // Positions are addresses, and the last is capped at the end of the range: 100 bytes from 0x40
    // give 0x80 and 0xA4. Size 0 gives an empty list.
    for (int done = 0; done < size; done += 64)
        positions << start + std::min(done + 64, size);
    return positions;
}

} // namespace

TEST_P(ReadRangeTest, RequestsStretchesAndData)
{
    const TReadCase& c = GetParam();
    StartFilled();
    // Old contents show that a read replaces Image rather than adding to it, even for size 0.
    Image = "left over from an earlier job";

    Programmer->ReadImage(c.Start, c.Size);

    EXPECT_EQ(Heard(), c.Expected.Records);
    EXPECT_TRUE(Image == Memory(c.Start, c.Size));
    EXPECT_EQ(View.Progress, ProgressOf(c.Start, c.Size));
    EXPECT_TRUE(View.Shortfalls.isEmpty());
    EXPECT_TRUE(View.SizeTexts.isEmpty());
    EXPECT_EQ(LastResult, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, ReadRangeTest,
    ::testing::Values(
        TReadCase{"one sector", 0x3000, 0x1000, TRequests().Read(0x3000, 0x1000).Verify(0x3000, 0x1000)},
        TReadCase{"a sector and 16 bytes", 0, 0x1010,
                  TRequests().Read(0, 0x1000).Verify(0, 0x1000).Read(0x1000, 16).Verify(0x1000, 16)},
        TReadCase{"100 bytes", 0x40, 100, TRequests().Read(0x40, 64).Read(0x80, 36).Verify(0x40, 100)},
        TReadCase{"stretches counted from the start", 0x800, 0x2000,
                  TRequests().Read(0x800, 0x1000).Verify(0x800, 0x1000).Read(0x1800, 0x1000).Verify(0x1800, 0x1000)},
        TReadCase{"size 0 sends nothing", 0x1234, 0, TRequests()}));

TEST_F(ReadTest, ShortfallKeepsWhatCame)
{
    TDeviceOptions options;
    options.Faults.ShortReadAt = 0x1168;  // the 70th request gets 40 bytes
    StartFilled(options);

    Programmer->ReadImage(0, 0x2000);

    EXPECT_EQ(View.Shortfalls, QStringList{"Запрошено байт: 0x2000\r\nПрочитано байт: 0x1168"});
    EXPECT_EQ(Image.size(), 4456);
    EXPECT_TRUE(Image == Memory(0, 4456));
    EXPECT_EQ(View.SizeTexts, QStringList{"001168"});
    EXPECT_EQ(View.Progress.size(), 70);
    EXPECT_EQ(View.Progress.last(), 0x1168);
    EXPECT_EQ(LastResult, 0) << "the last request succeeded";
    // The short reply is confirmed by the CRC of its 40 bytes, and the 360 read since the first
    // 4096 bytes' check by theirs: nothing is saved unchecked.
    EXPECT_EQ(Heard(), TRequests().Read(0, 0x1000).Verify(0, 0x1000).Read(0x1000, 0x180).Verify(0x1140, 40).Verify(0x1000, 0x168).Records);
}

TEST_F(ReadTest, NothingDeliveredGivesAnEmptyImage)
{
    TDeviceOptions options;
    // The fault is set by device address, here the very start of the range, so the first request
    // already comes back empty and neither another read nor a CRC request follows.
    options.Faults.ShortReadAt = 0x2000;
    StartFilled(options);

    Programmer->ReadImage(0x2000, 0x100);

    EXPECT_EQ(View.Shortfalls, QStringList{"Запрошено байт: 0x100\r\nПрочитано байт: 0x0"});
    EXPECT_TRUE(Image.isEmpty());
    EXPECT_EQ(View.SizeTexts, QStringList{"000000"});
    EXPECT_EQ(Heard(), TRequests().Read(0x2000, 64).Records);
}

TEST_F(ReadTest, ALastShortRequestThatGetsAllIsNoShortfall)
{
    StartFilled();
    // 0x41 is 65 bytes, a request of 64 and one of 1. An answer counts as short against what was
    // asked, not against 64.
    Programmer->ReadImage(0x10, 0x41);
    EXPECT_TRUE(View.Shortfalls.isEmpty());
    EXPECT_EQ(Heard(), TRequests().Read(0x10, 0x41).Verify(0x10, 0x41).Records);
}

TEST_F(ReadTest, StretchWhoseCrcDiffersIsReadAgain)
{
    StartFilled();
    // Bytes already read in the second stretch change before the device confirms it: the stretch
    // is read again, the line settled first, and what the device holds now is what is saved. From
    // then on the line is watched: the reads ask 62 and 64 bytes by turns.
    View.OnProgress = [this](int position) {
        if (position == 0x1400)
            Device().Memory()[0x1100] = char(~Device().Memory()[0x1100]);
    };
    Programmer->ReadImage(0, 0x3000);
    EXPECT_EQ(LastResult, 0);
    EXPECT_TRUE(Image == Memory(0, 0x3000));
    EXPECT_EQ(Link->Stats.BlocksReread, 1u);
    EXPECT_EQ(Heard(), TRequests()
                           .Read(0, 0x1000)
                           .Verify(0, 0x1000)
                           .Read(0x1000, 0x1000)
                           .Verify(0x1000, 0x1000)
                           .Read(0, 1)
                           .Verify(0, 1)
                           .ReadByTurns(0x1000, 0x1000)
                           .Verify(0x1000, 0x1000)
                           .ReadByTurns(0x2000, 0x1000)
                           .Verify(0x2000, 0x1000)
                           .Records);
}

TEST_F(ReadTest, StretchThatNeverMatchesFailsAfterTwoMoreReads)
{
    StartFilled();
    // The device's CRC never agrees with what it delivers: every read of the stretch gets the
    // bytes it held, every check sees them changed.
    View.OnProgress = [this](int position) {
        if (position == 0x1400)
            Device().Memory()[0x1100] = char(~Device().Memory()[0x1100]);
    };
    int checks = 0;
    TFakeComBackend& line = DeviceLine();
    auto device = line.OnWrite;
    line.OnWrite = [&](const QByteArray& frame) {
        if (frame[3] == 15 && std::uint8_t(frame[5]) == 0x10 && ++checks > 1)
            Device().Memory()[0x1100] = char(~Device().Memory()[0x1100]);
        device(frame);
    };
    EXPECT_TRUE(FailureOf([this] { Programmer->ReadImage(0, 0x3000); })
                    .startsWith(QStringLiteral("Не совпадает CRC блока EEPROM длиной 4096 по адресу 0x001000: ")));
    EXPECT_EQ(LastResult, -5);
    EXPECT_EQ(Image.size(), 0x3000) << "a failed read keeps the length of the range";
    EXPECT_EQ(Link->Stats.BlocksReread, 2u);
}

// A request the line delivered twice, the copy behind the next one, on a line that has already
// shown a fault (the first read request lost). late: the reply to the request after the copy
// comes only after the next request went out, and is taken for it.
struct TOneBehindCase {
    const char* Name;
    bool Late;
};

void PrintTo(const TOneBehindCase& c, std::ostream* os)
{
    *os << c.Name;
}

class OneBehindTest : public ReadTest, public ::testing::WithParamInterface<TOneBehindCase> {
protected:
    // The read requests' frames as the device gets them: the first one lost; the 20th heard
    // again in front of the 22nd, whose reply is thus preceded by the copy's.
    void DoubleTheTwentieth(bool late)
    {
        TFakeComBackend& line = DeviceLine();
        line.OnWrite = [device = line.OnWrite, late, reads = 0, copy = QByteArray(), held = QByteArray()](const QByteArray& frame) mutable {
            if (frame[3] != 8) {
                device(frame);
                return;
            }
            ++reads;
            if (reads == 1)
                return;
            if (reads == 20)
                copy = frame;
            if (reads == 22) {
                device(std::exchange(copy, QByteArray()));
                if (late) {
                    held = frame;
                    return;
                }
            }
            if (!held.isEmpty())
                device(std::exchange(held, QByteArray()));
            device(frame);
        };
    }
};

int BlockChecksOf(const std::vector<TRequestRecord>& heard, int length)
{
    return int(std::count_if(heard.begin(), heard.end(), [&](const TRequestRecord& r) { return r.Command == 15 && r.Length == length; }));
}

TEST_P(OneBehindTest, TheChunksAreReadAgainBeforeTheStretchIsChecked)
{
    StartFilled();
    Link->AttemptWaitMs = 50;
    DoubleTheTwentieth(GetParam().Late);

    Programmer->ReadImage(0, 0x2000);

    EXPECT_EQ(LastResult, 0);
    EXPECT_TRUE(Image == Memory(0, 0x2000));
    // The copy's reply had the length the 22nd request asked for. What came after it was either
    // there before the 23rd request went out (a reply nobody owed) or taken for the 23rd with two
    // bytes more than asked: the line was settled and the 22nd read again, before any CRC request.
    // The first read's repeat, whose first attempt's reply was still owed, is no such sign.
    EXPECT_EQ(Link->Stats.BlocksReread, 1u);
    EXPECT_EQ(BlockChecksOf(Heard(), 0x1000), 2) << "no stretch was read again";
}

INSTANTIATE_TEST_SUITE_P(Replies, OneBehindTest,
                         ::testing::Values(TOneBehindCase{"NextReplyRightBehindTheCopys", false},
                                           TOneBehindCase{"NextReplyAfterTheNextRequest", true}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(OneBehindTest, ShortfallOnALineThatHasShownFaultsIsTakenOnceTheLineIsSettled)
{
    TDeviceOptions options;
    options.Faults.ShortReadAt = 0x1168;
    StartFilled(options);
    Link->AttemptWaitMs = 50;
    DoubleTheTwentieth(false);

    Programmer->ReadImage(0, 0x2000);

    // A short reply on such a line may be one behind: it is asked again after the line is
    // settled, and only then taken for what the device delivered.
    EXPECT_EQ(View.Shortfalls, QStringList{"Запрошено байт: 0x2000\r\nПрочитано байт: 0x1168"});
    EXPECT_TRUE(Image == Memory(0, 0x1168));
    EXPECT_EQ(Link->Stats.BlocksReread, 2u);
    EXPECT_EQ(BlockChecksOf(Heard(), 0x168), 1) << "the bytes since the first stretch confirmed";
}

TEST_F(ReadTest, ReadPastTheDevicesMemoryNamesTheAddress)
{
    StartFilled();
    EXPECT_EQ(FailureOf([this] { Programmer->ReadImage(SmallMemory + 1, 0x10); }),
              "Ошибка при чтении EEPROM по адресу 0x010001: \r\nУказан неверный адрес флэш-памяти");
    EXPECT_EQ(LastResult, 21);
}

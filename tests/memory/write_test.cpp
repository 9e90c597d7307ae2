// The write operation against the virtual device: the requests of every kind of piece,
// the memory it leaves, the progress it shows and the ways it fails.
#include "ProgrammerFixture.h"

namespace {

constexpr int SmallMemory = 0x10000;

// Each byte of `from` with some of its set bits cleared: programmable without an erase.
QByteArray ClearSomeBits(QRandomGenerator& random, const QByteArray& from)
{
    QByteArray a = from;
    for (char& c : a)
        c = char(c & random.bounded(256));
    return a;
}

// The data bytes of the last write request the link sent.
QByteArray LastWriteData(const QList<QByteArray>& frames)
{
    for (auto it = frames.crbegin(); it != frames.crend(); ++it) {
        if ((*it)[3] == 10)
            return it->mid(7, std::uint8_t((*it)[1]) - 4);
    }
    return {};
}

enum class TOld {
    Erased,          // the device holds 0xFF everywhere, the image is random
    Random,          // random old contents, random image
    Same,            // the device already holds the image
    ClearsOnly,      // the image only clears bits of the old contents
    BitInLastByte,   // as ClearsOnly, but the last byte needs a bit set
};

struct TPieceCase {
    const char* Name;
    int Start, Size;
    TOld Old;
    TRequests Expected;
    TWriteStats Stats;
};

void PrintTo(const TPieceCase& c, std::ostream* os)
{
    *os << c.Name;
}

class WritePieceTest : public ProgrammerFixture, public ::testing::WithParamInterface<TPieceCase> {};

class WriteTest : public ProgrammerFixture {};

} // namespace

TEST_P(WritePieceTest, RequestsAndResult)
{
    const TPieceCase& c = GetParam();
    QRandomGenerator random(0x5EC7 + c.Start + c.Size);
    TDeviceOptions options;
    options.MemorySize = SmallMemory;
    if (c.Old != TOld::Erased)
        options.Image = RandomBytes(random, SmallMemory);
    StartDevice(options);
    const QByteArray old = Device().Memory();
    const QByteArray oldRange = old.mid(c.Start, c.Size);
    switch (c.Old) {
    case TOld::Erased:
    case TOld::Random: Image = RandomBytes(random, c.Size); break;
    case TOld::Same: Image = oldRange; break;
    case TOld::ClearsOnly: Image = ClearSomeBits(random, oldRange); break;
    case TOld::BitInLastByte:
        Image = ClearSomeBits(random, oldRange);
        Device().Memory()[c.Start + c.Size - 1] = char(0x00);
        Image[c.Size - 1] = char(0x01);
        break;
    }
    const QByteArray before = Device().Memory();

    Programmer->WriteImage(c.Start, c.Size);

    EXPECT_EQ(Heard(), TRequests().Clock().Then(c.Expected).Restart().Records);
    EXPECT_EQ(LastResult, 0);
    QByteArray expected = before;
    expected.replace(c.Start, c.Size, Image);
    EXPECT_TRUE(Device().Memory() == expected) << "the memory must hold the image in the range and nothing else new";
    EXPECT_EQ(View.Progress, c.Size > 0 ? QList<int>{c.Start + c.Size} : QList<int>{});
    EXPECT_EQ(Programmer->WriteStats.Skipped, c.Stats.Skipped);
    EXPECT_EQ(Programmer->WriteStats.InPlace, c.Stats.InPlace);
    EXPECT_EQ(Programmer->WriteStats.Rewritten, c.Stats.Rewritten);
    if (c.Stats.InPlace == 1 && c.Size % 2 == 1) {
        // The byte after an odd piece goes back with the value the device held.
        EXPECT_EQ(LastWriteData(Written()).right(1), before.mid(c.Start + c.Size, 1));
        EXPECT_NE(before[c.Start + c.Size], char(0xFF)) << "the check needs a programmed byte there";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, WritePieceTest,
    ::testing::Values(
        TPieceCase{"whole sector", 0x3000, 4096, TOld::Random,
                   TRequests().Erase(0x3000).Write(0x3000, 4096).Verify(0x3000, 4096), {0, 0, 1}},
        TPieceCase{"identical piece costs its read and its CRC", 0x1010, 100, TOld::Same,
                   TRequests().Read(0x1010, 100).Verify(0x1010, 100), {1, 0, 0}},
        TPieceCase{"identical odd piece reads it made even", 0x1010, 5, TOld::Same,
                   TRequests().Read(0x1010, 6).Verify(0x1010, 5), {1, 0, 0}},
        TPieceCase{"in place over erased memory", 0x4321, 300, TOld::Erased,
                   TRequests().Read(0x4321, 300).Write(0x4321, 300).Verify(0x4321, 300), {0, 1, 0}},
        TPieceCase{"5 bytes at 0x1010 in place", 0x1010, 5, TOld::ClearsOnly,
                   TRequests().Read(0x1010, 6).Write(0x1010, 6).Verify(0x1010, 6), {0, 1, 0}},
        TPieceCase{"2047 bytes at 0x801 in place", 0x801, 2047, TOld::ClearsOnly,
                   TRequests().Read(0x801, 2048).Write(0x801, 2048).Verify(0x801, 2048), {0, 1, 0}},
        TPieceCase{"2048 bytes with a bit to set in the last", 0x3400, 2048, TOld::BitInLastByte,
                   TRequests()
                       .Read(0x3400, 2048)
                       .Read(0x3000, 0x400)
                       .Verify(0x3000, 0x400)
                       .Read(0x3C00, 0x400)
                       .Verify(0x3C00, 0x400)
                       .Fingerprint(0x3400, 0x3C00, SmallMemory)
                       .Erase(0x3000)
                       .Write(0x3000, 4096)
                       .Verify(0x3000, 4096),
                   {0, 0, 1}},
        TPieceCase{"2047 bytes at 0x801 with a bit to set", 0x801, 2047, TOld::BitInLastByte,
                   TRequests().Read(0x801, 2048).Rewrite(0x801, 2047, TRequests().Fingerprint(0x801, 0x1000, SmallMemory)), {0, 0, 1}},
        TPieceCase{"2049 bytes never compared", 0x5100, 2049, TOld::Random,
                   TRequests()
                       .Read(0x5000, 0x100)
                       .Verify(0x5000, 0x100)
                       .Read(0x5901, 0x6FF)
                       .Verify(0x5901, 0x6FF)
                       .Fingerprint(0x5100, 0x5901, SmallMemory)
                       .Erase(0x5000)
                       .Write(0x5000, 4096)
                       .Verify(0x5000, 4096),
                   {0, 0, 1}},
        TPieceCase{"2049 bytes over erased memory are not compared either", 0x5100, 2049, TOld::Erased,
                   TRequests().Rewrite(0x5100, 2049, TRequests().Fingerprint(0x5100, 0x5901, SmallMemory)), {0, 0, 1}},
        TPieceCase{"from the sector start nothing is read before it", 0x6000, 3000, TOld::Random,
                   TRequests().Read(0x6BB8, 1096).Verify(0x6BB8, 1096).Fingerprint(0x6000, 0x6BB8, SmallMemory).Erase(0x6000).Write(0x6000, 4096).Verify(0x6000, 4096),
                   {0, 0, 1}},
        TPieceCase{"to the sector end nothing is read after it", 0x6700, 0x900, TOld::Random,
                   TRequests().Read(0x6000, 0x700).Verify(0x6000, 0x700).Fingerprint(0x6700, 0x7000, SmallMemory).Erase(0x6000).Write(0x6000, 4096).Verify(0x6000, 4096),
                   {0, 0, 1}},
        TPieceCase{"one byte kept after the piece", 0x6100, 0xEFF, TOld::Random,
                   TRequests().Read(0x6000, 0x100).Verify(0x6000, 0x100).Read(0x6FFF, 1).Verify(0x6FFF, 1)
                       .Fingerprint(0x6100, 0x6FFF, SmallMemory).Erase(0x6000)
                       .Write(0x6000, 4096).Verify(0x6000, 4096),
                   {0, 0, 1}},
        TPieceCase{"one byte kept before the piece", 0x7001, 4095, TOld::Random,
                   TRequests().Read(0x7000, 1).Verify(0x7000, 1).Fingerprint(0x7001, 0x8000, SmallMemory).Erase(0x7000).Write(0x7000, 4096).Verify(0x7000, 4096),
                   {0, 0, 1}},
        TPieceCase{"size 0 sets the clock and restarts", 0x2345, 0, TOld::Random, TRequests(), {0, 0, 0}},
        // The compare read of an odd piece that ends at the device's last byte comes back one
        // short (as the CRC of the bytes it brought confirms): there is no byte after it, so it is
        // rewritten with its sector.
        TPieceCase{"one byte at the device's last address", 0xFFFF, 1, TOld::Random,
                   TRequests().Read(0xFFFF, 2).Verify(0xFFFF, 1).Rewrite(0xFFFF, 1, TRequests().Fingerprint(0xFFFF, 0x10000, SmallMemory)),
                   {0, 0, 1}},
        TPieceCase{"odd piece at the device's end that would go in place", 0xFFFD, 3, TOld::ClearsOnly,
                   TRequests().Read(0xFFFD, 4).Verify(0xFFFD, 3).Rewrite(0xFFFD, 3, TRequests().Fingerprint(0xFFFD, 0x10000, SmallMemory)),
                   {0, 0, 1}}));

TEST_F(WriteTest, ThreePiecesOfAWriteFromTheMiddleOfASector)
{
    for (TOld old : {TOld::Erased, TOld::Random}) {
        QRandomGenerator random(old == TOld::Erased ? 1 : 2);
        TDeviceOptions options;
        options.MemorySize = SmallMemory;
        if (old == TOld::Random)
            options.Image = RandomBytes(random, SmallMemory);
        StartDevice(options);
        View.Progress.clear();
        const QByteArray before = Device().Memory();
        Image = RandomBytes(random, 0x2000);

        Programmer->WriteImage(0x800, 0x2000);

        TRequests expected;
        expected.Clock();
        if (old == TOld::Erased)
            expected.Read(0x800, 2048).Write(0x800, 2048).Verify(0x800, 2048);
        else  // the write's first record: the board's fingerprint goes before its erase, once
            expected.Read(0x800, 2048).Rewrite(0x800, 2048, TRequests().Fingerprint(0x800, 0x2800, SmallMemory));
        expected.Erase(0x1000).Write(0x1000, 4096).Verify(0x1000, 4096);
        if (old == TOld::Erased)
            expected.Read(0x2000, 2048).Write(0x2000, 2048).Verify(0x2000, 2048);
        else
            expected.Read(0x2000, 2048).Rewrite(0x2000, 2048);
        expected.Restart();
        EXPECT_EQ(Heard(), expected.Records);
        EXPECT_EQ(View.Progress, (QList<int>{0x1000, 0x2000, 0x2800}));
        QByteArray after = before;
        after.replace(0x800, 0x2000, Image);
        EXPECT_TRUE(Device().Memory() == after);
    }
}

TEST_F(WriteTest, ClockIsSetAndTheDeviceRestarted)
{
    StartDevice();
    Image = QByteArray(10, 'x');
    Programmer->WriteImage(0x100, 10);
    const TDeviceClock& clock = Device().Clock();
    ASSERT_TRUE(clock.Set);
    EXPECT_EQ((std::vector<int>{clock.Second, clock.Minute, clock.Hour, clock.WeekDay, clock.Day, clock.Month, clock.Year}),
              (std::vector<int>{9, 5, 14, 7, 10, 3, 24}));
    EXPECT_FALSE(Device().Authenticated()) << "the restart ends the login";
}

TEST_F(WriteTest, WrongPasswordIsRefused)
{
    StartDevice({}, false);
    EXPECT_EQ(FailureOf([this] { Programmer->Authenticate(PasswordBytes(QStringLiteral("1111"))); }),
              "Ошибка аутентификации: \r\nНеверный пароль инженера");
    EXPECT_EQ(LastResult, 27);
    EXPECT_FALSE(Device().Authenticated());
}

TEST_F(WriteTest, DeviceErrorOnAWriteStopsTheOperation)
{
    TDeviceOptions options;
    options.MemorySize = 0x1040;  // the second write request of the sector lies past its end
    StartDevice(options);
    Image = QByteArray(0x1000, '\x5A');
    EXPECT_EQ(FailureOf([this] { Programmer->WriteImage(0x1000, 0x1000); }),
              "Ошибка при записи EEPROM по адресу 0x001040: \r\nУказан неверный адрес флэш-памяти");
    EXPECT_EQ(LastResult, 21);
    TRequests expected;
    expected.Clock().Erase(0x1000).Write(0x1000, 64);
    expected.Records.push_back({10, 0x1040, 64, 21});
    EXPECT_EQ(Heard(), expected.Records) << "nothing after the failing request, no restart";
    EXPECT_TRUE(View.Progress.isEmpty());
}

TEST_F(WriteTest, WriteThatDoesNotStickIsProgrammedTwiceMoreThenEndsWithTheCrcMessage)
{
    TDeviceOptions options;
    options.Faults.LieWrite = 1;
    StartDevice(options);
    QRandomGenerator random(7);
    Image = RandomBytes(random, 0x100);
    QByteArray sector(0x1000, '\xFF');
    sector.replace(0, 0x100, Image);
    EXPECT_EQ(FailureOf([this] { Programmer->WriteImage(0x1000, 0x100); }),
              QStringLiteral("Не совпадает CRC блока EEPROM длиной 4096 по адресу 0x001000: \r\nОжидается 0x%1, получено 0x%2")
                  .arg(CrcText(sector), CrcText(QByteArray(0x1000, '\xFF'))));
    EXPECT_EQ(LastResult, -5);
    // In place first; then, the line settled, by the erase path, whose record stays until the
    // sector is confirmed; twice.
    TRequests again;
    again.Read(0, 1).Verify(0, 1).Erase(0x1000).Write(0x1000, 0x1000).Verify(0x1000, 0x1000);
    EXPECT_EQ(Heard(), TRequests()
                           .Clock()
                           .Read(0x1000, 0x100)
                           .Write(0x1000, 0x100)
                           .Verify(0x1000, 0x100)
                           .Read(0, 1)
                           .Verify(0, 1)
                           .Read(0x1100, 0xF00)
                           .Verify(0x1100, 0xF00)
                           .Fingerprint(0x1000, 0x1100, ZelkDevice::DefaultMemorySize)
                           .Erase(0x1000)
                           .Write(0x1000, 0x1000)
                           .Verify(0x1000, 0x1000)
                           .Then(again)
                           .Records);
    EXPECT_EQ(Link->Stats.SectorsReprogrammed, 2u);
    EXPECT_EQ(Records().size(), 1) << "the sector's record is left for the user";
}

TEST_F(WriteTest, SectorIsProgrammedAgainAfterOneWriteTheDeviceDidNotCarryOut)
{
    // One write request is acknowledged and never carried out (the line lost it inside, and the
    // acknowledgement came of its repeat's): the sector's CRC differs, and it is programmed again.
    StartDevice();
    TFakeComBackend& line = DeviceLine();
    auto device = line.OnWrite;
    bool lost = false;
    line.OnWrite = [&](const QByteArray& frame) {
        if (!lost && frame[3] == 10 && std::uint8_t(frame[5]) == 0x20 && std::uint8_t(frame[4]) == 0x40) {
            lost = true;
            line.Deliver(ReplyFrame('1'));
            return;
        }
        device(frame);
    };
    QRandomGenerator random(11);
    Image = RandomBytes(random, 0x1000);
    Programmer->WriteImage(0x2000, 0x1000);
    EXPECT_TRUE(lost);
    EXPECT_EQ(LastResult, 0);
    EXPECT_TRUE(Memory(0x2000, 0x1000) == Image);
    EXPECT_EQ(Link->Stats.SectorsReprogrammed, 1u);
    EXPECT_EQ(Programmer->WriteStats.Rewritten, 1);
    EXPECT_TRUE(Records().isEmpty());
}

TEST_F(WriteTest, TheLastBytesOfTheAddressSpace)
{
    TDeviceOptions options;
    options.MemorySize = TZelkProgrammer::AddressSpace;
    StartDevice(options);
    Image = QByteArray(5, '\x11');
    // An even piece at the very end is compared and programmed in place as anywhere else.
    Programmer->WriteImage(0xFFFFFC, 4);
    EXPECT_EQ(Heard(), TRequests()
                           .Clock()
                           .Read(0xFFFFFC, 4)
                           .Write(0xFFFFFC, 4)
                           .Verify(0xFFFFFC, 4)
                           .Restart()
                           .Records);
    // An odd one has no byte after it to make its length even: it is rewritten with its sector.
    StartDevice(options);
    Programmer->WriteImage(0xFFFFFB, 5);
    EXPECT_EQ(Heard(), TRequests()
                           .Clock()
                           .Rewrite(0xFFFFFB, 5, TRequests().Fingerprint(0xFFFFFB, 0x1000000, TZelkProgrammer::AddressSpace))
                           .Restart()
                           .Records);
    EXPECT_EQ(Memory(0xFFFFFB, 5), Image);
    EXPECT_EQ(Memory(0, 0xFFFFFB), QByteArray(0xFFFFFB, '\xFF'));
}

TEST_F(WriteTest, OnceALateReplyMayBeAboutAComparedPieceIsRewrittenNotSkipped)
{
    QRandomGenerator random(0x1A7);
    TDeviceOptions options;
    options.MemorySize = SmallMemory;
    options.Image = RandomBytes(random, SmallMemory);
    StartDevice(options);
    // A read the device never hears: all five attempts stay owed, and nothing will pay for them.
    Link->AttemptWaitMs = 0;
    const auto device = std::exchange(DeviceLine().OnWrite, [](const QByteArray&) {});
    const std::uint8_t payload[4] = {0x00, 0x10, 0x00, 4};
    std::uint8_t data[4];
    std::uint8_t length = sizeof data;
    EXPECT_FALSE(Link->Exchange(8, '6', payload, 4, data, length, LastResult));
    DeviceLine().OnWrite = device;
    Link->AttemptWaitMs = 200;

    // The piece's steps right behind it: no other reply comes between to show those are lost.
    const QByteArray before = Device().Memory();
    Image = before.mid(0x1010, 100);
    Programmer->BeginWrite(0x1010);
    Programmer->ProgramRange(0x1010, 0x1010 + 100);
    EXPECT_EQ(Link->Stats.Resyncs, 1u) << "the owed replies had outlived the wait for them";
    EXPECT_EQ(Programmer->WriteStats.Skipped, 0) << "a compare read alone decided nothing";
    EXPECT_EQ(Programmer->WriteStats.Rewritten, 1);
    EXPECT_TRUE(Device().Memory() == before);

    // The resync's reply proved the line in step: the same piece again is skipped.
    Programmer->BeginWrite(0x1010);
    Programmer->ProgramRange(0x1010, 0x1010 + 100);
    EXPECT_EQ(Programmer->WriteStats.Skipped, 1);
    EXPECT_EQ(Link->Stats.Resyncs, 1u);
    EXPECT_TRUE(Device().Memory() == before);
}

TEST_F(WriteTest, CompareReadThatComesBackShortOverAZeroImageIsNoSkip)
{
    // The device delivers the first 64 bytes of the piece, which hold zeros already, and stops
    // in front of the erased rest. What the read did not bring must not count as zeros.
    TDeviceOptions options;
    options.MemorySize = SmallMemory;
    options.Image = QByteArray(SmallMemory, char(0xFF));
    options.Image.replace(0x1000, 64, QByteArray(64, '\0'));
    options.Faults.ShortReadAt = 0x1040;
    StartDevice(options);
    Image = QByteArray(128, '\0');
    const QString message = FailureOf([&] { Programmer->WriteImage(0x1000, 128); });
    if (message.isEmpty()) {
        EXPECT_EQ(Memory(0x1000, 128), Image);
    } else {
        EXPECT_EQ(LastResult, -4) << message.toStdString();
        EXPECT_EQ(Programmer->WriteStats.Skipped, 0);
    }
}

TEST_F(WriteTest, PieceThatLooksHeldOverALineThatSentAReplyTwiceIsConfirmedByTheDevice)
{
    // A paced line: each reply a few milliseconds behind its request, and the first read's reply
    // sent twice, the copy a millisecond behind, after the next request has gone out. From then
    // on every chunk of the compare read gets the one before it, and the last chunk, the only one
    // that differs, is never seen.
    TDeviceOptions options;
    options.MemorySize = SmallMemory;
    options.Image = QByteArray(SmallMemory, '\0');
    options.Image.replace(0x13C8, 0x38, QByteArray(0x38, char(0xFF)));
    StartDevice(options);
    bool doubled = false;
    DeviceLine().OnWrite = [this, &doubled](const QByteArray& frame) {
        for (const TDeviceOutput& out : Device().Feed(frame)) {
            DeviceLine().Deliver(out.Bytes, 3);
            if (std::uint8_t(frame[3]) == 8 && !std::exchange(doubled, true))
                DeviceLine().Deliver(out.Bytes, 4);
        }
    };
    Image = QByteArray(0x400, '\0');
    Programmer->WriteImage(0x1000, 0x400);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(LastResult, 0);
    EXPECT_EQ(Programmer->WriteStats.Skipped, 0) << "a piece the device does not hold counts as skipped";
    EXPECT_EQ(Memory(0x1000, 0x400), Image) << "the write left the device's bytes in place of the image's";
}

TEST_F(WriteTest, DeviceOwnContentsOverALineJustAboveTheWaitAreSkippedWithoutAResync)
{
    // Every reply comes a little after the wait for it, give or take less than a quarter of it:
    // each repeat's reply comes within the wait for owed replies, so nothing is left in doubt.
    QRandomGenerator random(0x5EED);
    TDeviceOptions options;
    options.MemorySize = SmallMemory;
    options.Image = RandomBytes(random, SmallMemory);
    options.Faults.DelayMs = 110;
    options.Faults.JitterMs = 10;
    StartDevice(options, false);
    Link->AttemptWaitMs = 100;
    // The login's reply comes only once its repeat is out, as late after the wait as the latest
    // of them: on a machine too busy to take a reply in when it is due, a reply a little after the
    // wait could be taken in the same round as the wait's end and pass for one in time.
    TFakeComBackend& line = DeviceLine();
    const auto device = line.OnWrite;
    int logins = 0;
    std::vector<TDeviceOutput> held;
    line.OnWrite = [&](const QByteArray& frame) {
        if (std::uint8_t(frame[3]) == 19 && ++logins == 1) {
            held = Device().Feed(frame);
            return;
        }
        for (const TDeviceOutput& out : std::exchange(held, {}))
            line.Deliver(out.Bytes, options.Faults.DelayMs + options.Faults.JitterMs - Link->AttemptWaitMs);
        device(frame);
    };
    Programmer->Authenticate(PasswordBytes(QStringLiteral("5831")));
    ASSERT_EQ(logins, 2) << "the login was not repeated";
    const QByteArray before = Device().Memory();
    // Two pieces of 128 bytes, either side of a sector's end.
    Image = before.mid(0x1F80, 0x100);
    Programmer->WriteImage(0x1F80, 0x100);
    EXPECT_GT(Link->Stats.Retries, 0u) << "the line was late enough for the link to repeat itself";
    EXPECT_EQ(Programmer->WriteStats.Skipped, 2);
    EXPECT_EQ(Link->Stats.Resyncs, 0u);
    EXPECT_TRUE(Device().Memory() == before);
}

TEST_F(WriteTest, GuardFindsAWriteTheLineCarriedElsewhere)
{
    // One write request reaches the device with its address changed and its check still good:
    // the piece is written where it belongs too (its repeat, after the CRC differed), but the
    // stray copy lands in a sector outside the range. Only the guard's CRCs of the memory outside
    // the range see it.
    for (const bool guarded : {false, true}) {
        SCOPED_TRACE(guarded);
        TDeviceOptions options;
        options.MemorySize = 0x10000;
        StartDevice(options);
        TFakeComBackend& line = DeviceLine();
        auto device = line.OnWrite;
        bool moved = false;
        line.OnWrite = [&](const QByteArray& frame) {
            if (!moved && frame[3] == 10 && std::uint8_t(frame[5]) == 0x30) {
                moved = true;
                // To 0x8000 + the same low byte: another sector, far outside the range.
                QByteArray payload = frame.mid(4, std::uint8_t(frame[1]) - 1);
                payload[1] = char(0x80);
                device(BuildFrame(0xCE, 10, payload));
                return;
            }
            device(frame);
        };
        Programmer->SetGuard(guarded);
        QRandomGenerator random(5);
        Image = RandomBytes(random, 0x1000);
        const QByteArray before = Device().Memory();
        QString failure;
        if (guarded)
            failure = FailureOf([this] { Programmer->WriteImage(0x3000, 0x1000); });
        else
            Programmer->WriteImage(0x3000, 0x1000);
        EXPECT_TRUE(moved);
        EXPECT_TRUE(Memory(0x3000, 0x1000) == Image) << "the range itself is confirmed either way";
        EXPECT_NE(Memory(0x8000, 0x1000), before.mid(0x8000, 0x1000)) << "the stray write landed";
        if (guarded) {
            EXPECT_EQ(failure, QStringLiteral("Память устройства вне записываемого диапазона изменилась во время записи: "
                                              "0x008000..0x008FFF\r\nНе совпадает CRC"));
            EXPECT_EQ(LastResult, -5);
            EXPECT_FALSE(Programmer->WriteOutcome.Restarted);
        } else {
            EXPECT_EQ(LastResult, 0) << "unguarded, the write cannot see it";
        }
    }
}

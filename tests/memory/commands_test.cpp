// The device commands one by one on a scripted line: payloads, chunking, reply handling,
// result codes and the failure messages.
#include "Errors.h"
#include "FailureOf.h"
#include "LinkFixture.h"
#include "QtPrinters.h"
#include "RecordingView.h"
#include "ZelkProgrammer.h"
#include "crc16.h"

#include <functional>

namespace {

// Checks TZelkProgrammer's single commands at the byte level, without a simulated device memory.
// CommandsTest hooks the fake line's OnWrite: it cuts each outgoing frame into command number and
// payload, appends it to Sent and delivers at once whatever the Device callback returns. A test
// therefore sets Device first, calls a Programmer method, then compares Sent, the bytes handed
// back and the code left in Result. Expected failures go through FailureOf, which yields the
// message text. The tests on TEST alone need no line: they cover the error texts, the password
// packing and the address range check.
struct TSentRequest {
    int Cmd;
    QByteArray Payload;
};

std::uint16_t CrcOf(const QByteArray& data)
{
    return Crc16(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<int>(data.size()));
}

// Low byte first, the order in which the '7' reply carries a CRC: 0x1234 becomes 34 12.
QByteArray Le(std::uint16_t v)
{
    QByteArray bytes(2, '\0');
    bytes[0] = char(v & 0xFF);
    bytes[1] = char(v >> 8);
    return bytes;
}

// Bytes step by 7 modulo 256, so the pattern repeats after 256 bytes. Neighbouring 64-byte chunks
// differ (64 * 7 = 448, a shift of 192), which exposes swapped or repeated chunks. Neighbouring
// 4096-byte blocks are equal, so there only the addresses in the requests tell blocks apart.
QByteArray Pattern(int n, int seed = 0)
{
    QByteArray a(n, '\0');
    for (int i = 0; i < n; ++i)
        a[i] = char((i * 7 + seed) & 0xFF);
    return a;
}

// Fixture with a device that is just a function from request to reply. Programmer is built on
// references to this object's Result, Image and View, so a test reads the outcome of a command
// straight from those members.
class CommandsTest : public LinkFixture {
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        Programmer = std::make_unique<TZelkProgrammer>(*Link, Result, Image, View);
        Line->OnWrite = [this](const QByteArray& frame) {
            // The length byte frame[1] counts the command byte and the payload, hence the minus
            // one. An erase has 1 + 3 there, and mid(4, 3) takes its three address bytes.
            TSentRequest r{std::uint8_t(frame[3]), frame.mid(4, std::uint8_t(frame[1]) - 1)};
            Sent << r;
            const QByteArray reply = Device ? Device(r) : ReplyFrame('1');
            // An empty reply stands for a silent device: nothing is delivered and the link has to
            // run into its timeouts.
            if (!reply.isEmpty())
                Line->Deliver(reply);
        };
    }

    void TearDown() override
    {
        // Programmer works on *Link, which belongs to the base fixture, so it has to go before the
        // base tears down.
        Programmer.reset();
        LinkFixture::TearDown();
    }

    // The device answers every request with this device error code.
    void RefuseWith(int code)
    {
        Device = [code](const TSentRequest&) { return ReplyFrame('2', QByteArray(1, char(code))); };
    }

    std::function<QByteArray(const TSentRequest&)> Device;  // empty: acknowledge everything
    QList<TSentRequest> Sent;
    int Result = 0;
    QByteArray Image;
    TRecordingView View;
    std::unique_ptr<TZelkProgrammer> Programmer;
};

} // namespace

TEST(ErrorTextTest, CodesAndTheirTexts)
{
    // Codes from -5 to -1 are the host's own results, positive ones come from the device. A code
    // without a text falls back to its number, be it between known ones (25) or outside a byte
    // (-6, 256).
    const struct {
        int Code;
        const char* Text;
    } rows[] = {
        {-5, "Не совпадает CRC"},
        {-4, "Получен неполный пакет"},
        {-3, "Операция прервана пользователем"},
        {-2, "Устройство не ответило вовремя"},
        {-1, "Неизвестная ошибка"},
        {0, "Операция выполнена успешно"},
        {27, "Неверный пароль инженера"},
        {25, "Ошибка #25"},
        {-6, "Ошибка #-6"},
        {256, "Ошибка #256"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ErrorText(row.Code), QString::fromUtf8(row.Text)) << row.Code;
}

TEST(PasswordBytesTest, PackedDigitsFilledWithF)
{
    // Two digits per byte, the first in the high half, always three bytes. Missing digits become
    // F, so "12345" gives 12 34 5F. Digits after the sixth are dropped: "98765432" gives 98 76 54.
    const struct {
        const char* Text;
        QByteArray Bytes;
    } rows[] = {
        {"123456", "\x12\x34\x56"},
        {"1234", "\x12\x34\xFF"},
        {"12345", "\x12\x34\x5F"},
        {"0", "\x0F\xFF\xFF"},
        {"", "\xFF\xFF\xFF"},
        {"98765432", "\x98\x76\x54"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PasswordBytes(QString::fromLatin1(row.Text)), row.Bytes) << row.Text;
}

TEST(PasswordBytesTest, AnythingButDigitsIsRefused)
{
    // "FFFFFF" is refused although F is the filler in the packed form: the input is decimal digits
    // only, not hexadecimal ones.
    for (const char* text : {"12a4", "12 4", "-1", "FFFFFF"})
        EXPECT_THROW(PasswordBytes(QString::fromLatin1(text)), EZelkError) << text;
}

TEST_F(CommandsTest, AuthenticateSendsThePasswordBytes)
{
    Programmer->Authenticate(PasswordBytes(QStringLiteral("1234")));
    ASSERT_EQ(Sent.size(), 1);
    EXPECT_EQ(Sent[0].Cmd, 19);
    EXPECT_EQ(Sent[0].Payload, QByteArray("\x12\x34\xFF"));
    EXPECT_EQ(Result, 0);
}

TEST_F(CommandsTest, RefusedPasswordNamesTheDevicesText)
{
    RefuseWith(27);
    EXPECT_EQ(FailureOf([this] { Programmer->Authenticate(PasswordBytes(QStringLiteral("111111"))); }),
              "Ошибка аутентификации: \r\nНеверный пароль инженера");
    EXPECT_EQ(Result, 27);
    // An error reply is an answer, so the request is not repeated; compare the silent device
    // below, which is asked five times.
    EXPECT_EQ(Sent.size(), 1);
}

TEST_F(CommandsTest, ClockPayloadFromLocalTime)
{
    const struct {
        QDateTime When;
        QByteArray Payload;
    } rows[] = {
        {QDateTime(QDate(2024, 3, 10), QTime(14, 5, 9, 876)), QByteArray("\x09\x05\x0E\x07\x0A\x03\x18", 7)},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)), QByteArray("\x00\x00\x00\x06\x01\x01\x00", 7)},
        {QDateTime(QDate(2255, 12, 31), QTime(23, 59, 59)), QByteArray("\x3B\x3B\x17\x01\x1F\x0C\xFF", 7)},
        {QDateTime(QDate(2256, 6, 15), QTime(8, 30, 0)), QByteArray("\x00\x1E\x08\x07\x0F\x06\x00", 7)},
    };
    for (const auto& row : rows) {
        Sent.clear();
        Programmer->SetClock([&row] { return row.When; });
        Programmer->SetDeviceClock();
        ASSERT_EQ(Sent.size(), 1);
        EXPECT_EQ(Sent[0].Cmd, 9);
        EXPECT_EQ(Sent[0].Payload.toHex(' '), row.Payload.toHex(' ')) << row.When.toString().toStdString();
    }
}

TEST_F(CommandsTest, ReadBlockAsksInChunksOfSixtyFour)
{
    const QByteArray memory = Pattern(100, 3);
    Device = [&memory](const TSentRequest& r) {
        // The low address byte is enough here: 0x10 maps to offset 0 and 0x50 to 64, and the range
        // of 100 bytes does not cross a 256-byte boundary.
        const int at = std::uint8_t(r.Payload[0]) - 0x10;
        return ReplyFrame('6', memory.mid(at, std::uint8_t(r.Payload[3])));
    };
    std::uint8_t buffer[100] = {};
    EXPECT_EQ(Programmer->ReadBlock(0x345610, 100, buffer), 100);
    ASSERT_EQ(Sent.size(), 2);
    EXPECT_EQ(Sent[0].Cmd, 8);
    // Three address bytes, lowest first, then the length: 0x40 = 64 bytes at 0x345610, then 0x24 =
    // 36 bytes at 0x345650.
    EXPECT_EQ(Sent[0].Payload, QByteArray("\x10\x56\x34\x40"));
    EXPECT_EQ(Sent[1].Payload, QByteArray("\x50\x56\x34\x24"));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 100), memory);
}

// Reads answered with count bytes of Pattern; block CRCs with the CRC of Pattern over their length,
// plus wrong (0 or 1).
std::function<QByteArray(const TSentRequest&)> ShortDevice(int count, int wrong = 0)
{
    return [count, wrong](const TSentRequest& r) {
        if (r.Cmd == 15)
            return ReplyFrame('7', Le(std::uint16_t(CrcOf(Pattern(std::uint8_t(r.Payload[3]) | std::uint8_t(r.Payload[4]) << 8)) + wrong)));
        return ReplyFrame('6', Pattern(count));
    };
}

TEST_F(CommandsTest, ReadBlockStopsAtAShortReplyItsCrcConfirms)
{
    Device = ShortDevice(40);
    std::uint8_t buffer[100] = {};
    EXPECT_EQ(Programmer->ReadBlock(0, 100, buffer), 40);
    ASSERT_EQ(Sent.size(), 2);
    EXPECT_EQ(Sent[1].Cmd, 15) << "the block CRC over exactly the 40 bytes delivered";
    EXPECT_EQ(Sent[1].Payload, QByteArray("\x00\x00\x00\x28\x00", 5));
}

TEST_F(CommandsTest, ShortReplyItsCrcDoesNotConfirmIsAFailedAttempt)
{
    // A late copy of a one-byte reply answering a read of 64: the device's CRC over that byte at
    // the read's address differs, and the read is asked again, as often as a silent one.
    Device = ShortDevice(1, 1);
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(FailureOf([&] { Programmer->ReadBlock(0x1000, 64, buffer); }),
              "Ошибка при чтении EEPROM по адресу 0x001000: \r\nПолучен неполный пакет");
    EXPECT_EQ(Result, -4);
    EXPECT_EQ(Sent.size(), 2 * Link->AttemptCount);

    // Confirmed at the second attempt: the reply stands.
    Sent.clear();
    int reads = 0;
    Device = [&reads](const TSentRequest& r) {
        if (r.Cmd == 8)
            return ReplyFrame('6', Pattern(++reads == 1 ? 1 : 64));
        return ReplyFrame('7', Le(std::uint16_t(CrcOf(Pattern(1)) + 1)));
    };
    EXPECT_EQ(Programmer->ReadBlock(0x1000, 64, buffer), 64);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 64), Pattern(64));
    EXPECT_EQ(Sent.size(), 3);
}

TEST_F(CommandsTest, ReadBlockTakesNoMoreThanAsked)
{
    Device = [](const TSentRequest&) { return ReplyFrame('6', Pattern(20, 1)); };
    std::uint8_t buffer[11] = {};
    // Guard byte just behind the ten wanted ones. The reply brings 20, and a copy sized by the
    // reply would overwrite it.
    buffer[10] = 0xA5;
    EXPECT_EQ(Programmer->ReadBlock(0, 10, buffer), 10);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(buffer), 10), Pattern(10, 1));
    EXPECT_EQ(buffer[10], 0xA5);
}

TEST_F(CommandsTest, NothingWantedSendsNothing)
{
    std::uint8_t buffer[2] = {};
    EXPECT_EQ(Programmer->ReadBlock(0x1000, 0, buffer), 0);
    // A negative count behaves like zero: no request and a result of 0.
    EXPECT_EQ(Programmer->ReadBlock(0x1000, -5, buffer), 0);
    EXPECT_EQ(Programmer->ReadExact(0x1000, 0, buffer), 0);
    Programmer->WriteBlock(0x1000, 0, buffer);
    Programmer->VerifyBlocks(0x1000, 0, buffer);
    EXPECT_TRUE(Sent.isEmpty());
}

TEST_F(CommandsTest, ReadExactNamesItsFirstAddressOnAShortfall)
{
    struct Row {
        int Count;
        int ShortBy;   // bytes the last request's reply lacks
        int Requests;  // reads and the block CRC that confirms a short one that brought bytes
    };
    // Down to one byte short, in the only request and in the second of two.
    for (const Row& row : {Row{100, 70, 2}, Row{6, 1, 2}, Row{64, 1, 2}, Row{100, 1, 3}}) {
        SCOPED_TRACE(row.Count);
        Sent.clear();
        Device = [row](const TSentRequest& r) {
            if (r.Cmd == 15)
                return ShortDevice(0)(r);
            const int asked = std::uint8_t(r.Payload[3]);
            const bool last = std::uint8_t(r.Payload[0]) + asked == row.Count;
            return ReplyFrame('6', Pattern(last ? asked - row.ShortBy : asked));
        };
        std::uint8_t buffer[100];
        EXPECT_EQ(FailureOf([&] { Programmer->ReadExact(0x0ABC00, row.Count, buffer); }),
                  "Ошибка при чтении EEPROM по адресу 0x0ABC00: \r\nПолучен неполный пакет");
        EXPECT_EQ(Result, -4);
        EXPECT_EQ(Sent.size(), row.Requests);
    }
}

TEST_F(CommandsTest, WriteBlockSendsChunksWithTheirAddresses)
{
    const QByteArray data = Pattern(130, 9);
    // The start is chosen so that the first 64 bytes end exactly at 0x010000: the second chunk's
    // address must carry into the third byte, and the last chunk is the 2 bytes left over.
    Programmer->WriteBlock(0x00FFC0, 130, reinterpret_cast<const std::uint8_t*>(data.constData()));
    ASSERT_EQ(Sent.size(), 3);
    const QByteArray addresses[] = {QByteArray("\xC0\xFF\x00", 3), QByteArray("\x00\x00\x01", 3), QByteArray("\x40\x00\x01", 3)};
    const int lengths[] = {64, 64, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Sent[i].Cmd, 10);
        EXPECT_EQ(Sent[i].Payload.size(), lengths[i] + 3);
        EXPECT_EQ(Sent[i].Payload.left(3), addresses[i]) << i;
        EXPECT_EQ(Sent[i].Payload.mid(3), data.mid(64 * i, lengths[i])) << i;
    }
}

TEST_F(CommandsTest, WriteBlockRefusesAnOddLength)
{
    std::uint8_t data[3] = {};
    try {
        Programmer->WriteBlock(0, 3, data);
        ADD_FAILURE() << "an odd length went through";
    } catch (const EAssertionFailed& e) {
        EXPECT_TRUE(e.Message().startsWith("Assertion failure (Src/Common/memory/ZelkCommands.cpp, line ")) << e.what();
    }
    EXPECT_TRUE(Sent.isEmpty());
}

TEST_F(CommandsTest, VerifyBlocksAsksPerFourKilobytes)
{
    const QByteArray data = Pattern(9000, 5);
    Device = [&data](const TSentRequest& r) {
        // Address in three bytes and length in two, both lowest first. The casts matter: where
        // char is signed, a byte from 0x80 up would spread its sign over the higher bits.
        const int at = std::uint8_t(r.Payload[0]) | std::uint8_t(r.Payload[1]) << 8 | std::uint8_t(r.Payload[2]) << 16;
        const int length = std::uint8_t(r.Payload[3]) | std::uint8_t(r.Payload[4]) << 8;
        return ReplyFrame('7', Le(CrcOf(data.mid(at - 0x20000, length))));
    };
    Programmer->VerifyBlocks(0x20000, 9000, reinterpret_cast<const std::uint8_t*>(data.constData()));
    ASSERT_EQ(Sent.size(), 3);
    // 9000 = 4096 + 4096 + 808, so the lengths are 00 10, 00 10 and 28 03 (0x328).
    const QByteArray payloads[] = {QByteArray("\x00\x00\x02\x00\x10", 5), QByteArray("\x00\x10\x02\x00\x10", 5),
                                   QByteArray("\x00\x20\x02\x28\x03", 5)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Sent[i].Cmd, 15);
        EXPECT_EQ(Sent[i].Payload.toHex(' '), payloads[i].toHex(' ')) << i;
    }
}

TEST_F(CommandsTest, CrcReplyWithOneByteIsIncomplete)
{
    Device = [](const TSentRequest& r) {
        // Payload[1] is the middle address byte: 0x30 is the block at 0x3000, which gets its right
        // CRC since Pattern(4096) is the beginning of Pattern(5000). The block at 0x4000 gets one
        // byte instead of two, and the message names that block.
        return ReplyFrame('7', r.Payload[1] == 0x30 ? Le(CrcOf(Pattern(4096))) : QByteArray("\x12"));
    };
    const QByteArray data = Pattern(5000);
    EXPECT_EQ(FailureOf([&] {
                  Programmer->VerifyBlocks(0x3000, 5000, reinterpret_cast<const std::uint8_t*>(data.constData()));
              }),
              "Ошибка при проверке EEPROM по адресу 0x004000: \r\nПолучен неполный пакет");
    EXPECT_EQ(Result, -4);
}

TEST_F(CommandsTest, CrcDisagreementNamesLengthAddressAndBothCrcs)
{
    const QByteArray data = Pattern(100, 2);
    const std::uint16_t local = CrcOf(data);
    // The XOR alters both bytes of the CRC, so the reply differs whatever the local value is.
    Device = [local](const TSentRequest&) { return ReplyFrame('7', Le(local ^ 0xA0B)); };
    const QString expected = QStringLiteral("Не совпадает CRC блока EEPROM длиной 100 по адресу 0x00BEEF: \r\n"
                                            "Ожидается 0x%1, получено 0x%2")
                                 .arg(QString::asprintf("%04X", local), QString::asprintf("%04X", local ^ 0xA0B));
    EXPECT_EQ(FailureOf([&] {
                  Programmer->VerifyBlocks(0xBEEF, 100, reinterpret_cast<const std::uint8_t*>(data.constData()));
              }),
              expected);
    EXPECT_EQ(Result, -5);
}

TEST_F(CommandsTest, DeviceErrorOnAWriteNamesTheFailingChunk)
{
    Device = [](const TSentRequest& r) {
        // Chunk addresses end in 0x00, 0x40 and 0x80, so this refuses the second of three with
        // code 0x11 = 17.
        return r.Payload[0] == 0x40 ? ReplyFrame('2', "\x11") : ReplyFrame('1');
    };
    const QByteArray data = Pattern(130);
    EXPECT_EQ(FailureOf([&] {
                  Programmer->WriteBlock(0x001000, 130, reinterpret_cast<const std::uint8_t*>(data.constData()));
              }),
              "Ошибка при записи EEPROM по адресу 0x001040: \r\nОшибка записи флэш-памяти");
    EXPECT_EQ(Result, 17);
    EXPECT_EQ(Sent.size(), 2) << "no chunk after the failing one";
}

TEST_F(CommandsTest, EveryCommandsFailureMessage)
{
    RefuseWith(23);
    std::uint8_t buffer[4] = {};
    const struct {
        std::function<void()> Step;
        const char* Message;
    } rows[] = {
        {[&] { Programmer->SetDeviceClock(); }, "Ошибка при установке текущей даты и времени: \r\nERROR_CMD"},
        {[&] { Programmer->ReadBlock(0xABCDEF, 4, buffer); }, "Ошибка при чтении EEPROM по адресу 0xABCDEF: \r\nERROR_CMD"},
        {[&] { Programmer->ReadExact(0x00A0B0, 4, buffer); }, "Ошибка при чтении EEPROM по адресу 0x00A0B0: \r\nERROR_CMD"},
        {[&] { Programmer->WriteBlock(0x00000A, 4, buffer); }, "Ошибка при записи EEPROM по адресу 0x00000A: \r\nERROR_CMD"},
        {[&] { Programmer->EraseSector(0xFFF000); }, "Ошибка при стирании EEPROM по адресу 0xFFF000: \r\nERROR_CMD"},
        {[&] { Programmer->VerifyBlocks(0x123456, 4, buffer); }, "Ошибка при проверке EEPROM по адресу 0x123456: \r\nERROR_CMD"},
        {[&] { Programmer->RestartDevice(); }, "Ошибка при перезапуске устройства: \r\nERROR_CMD"},
    };
    for (const auto& row : rows) {
        // Cleared so that 23 has to come from this row's command and cannot be left over from the
        // row before.
        Result = 0;
        EXPECT_EQ(FailureOf(row.Step), QString::fromUtf8(row.Message));
        EXPECT_EQ(Result, 23);
    }
}

TEST_F(CommandsTest, SilentDeviceAndCodelessErrorReply)
{
    Device = [](const TSentRequest&) { return QByteArray(); };
    EXPECT_EQ(FailureOf([this] { Programmer->EraseSector(0x2000); }),
              "Ошибка при стирании EEPROM по адресу 0x002000: \r\nУстройство не ответило вовремя");
    EXPECT_EQ(Result, -2);
    EXPECT_EQ(Sent.size(), 5);
    // A new opening: the line owes nothing the erase's attempts were sent for.
    Link->ComPort->SetConnected(false);
    Link->ComPort->SetConnected(true);
    Device = [](const TSentRequest&) { return ReplyFrame('2'); };
    EXPECT_EQ(FailureOf([this] { Programmer->RestartDevice(); }),
              "Ошибка при перезапуске устройства: \r\nНеизвестная ошибка");
    EXPECT_EQ(Result, -1);
}

TEST_F(CommandsTest, EraseAndRestartPayloads)
{
    Programmer->EraseSector(0x7F3000);
    Programmer->RestartDevice();
    ASSERT_EQ(Sent.size(), 2);
    EXPECT_EQ(Sent[0].Cmd, 11);
    EXPECT_EQ(Sent[0].Payload, QByteArray("\x00\x30\x7F", 3));
    EXPECT_EQ(Sent[1].Cmd, 16);
    EXPECT_TRUE(Sent[1].Payload.isEmpty());
}

TEST_F(CommandsTest, AnAddressAboveTheSpaceTravelsAsItsLowBits)
{
    Programmer->EraseSector(0x1234000);
    ASSERT_EQ(Sent.size(), 1);
    // Only the low 24 bits fit the three address bytes: 0x1234000 is sent as 0x234000. The command
    // does not object itself; the range check belongs to the operations that call it.
    EXPECT_EQ(Sent[0].Payload, QByteArray("\x00\x40\x23", 3));
}

TEST(CheckRangeTest, RangesInsideTheSpacePass)
{
    // The limits that still pass: the whole space of 0x1000000 bytes, its last byte, and an empty
    // range starting right at its end.
    for (auto [start, size] : {std::pair{0, 0}, {0, 0x1000000}, {0xFFFF00, 0x100}, {0x1000000, 0}, {0xFFFFFF, 1}})
        EXPECT_NO_THROW(TZelkProgrammer::CheckRange(start, size)) << start << " " << size;
}

TEST(CheckRangeTest, RangesPastTheEndAreRefused)
{
    // The message shows the last address, start + size - 1: 0xFFFF00 + 0x101 - 1 = 0x1000000, one
    // past the end. In the last row the sum does not fit a signed 32-bit int; it must be refused
    // and shown as 0xFFFFFFFD, not pass as a negative number.
    const struct {
        int Start, Size;
        const char* Message;
    } rows[] = {
        {0xFFFF00, 0x101, "Диапазон адресов 0xFFFF00..0x1000000 выходит за пределы адресного пространства устройства "
                          "0x000000..0xFFFFFF"},
        {0, 0x1000001, "Диапазон адресов 0x000000..0x1000000 выходит за пределы адресного пространства устройства "
                       "0x000000..0xFFFFFF"},
        {0x7FFFFFFF, 0x7FFFFFFF, "Диапазон адресов 0x7FFFFFFF..0xFFFFFFFD выходит за пределы адресного пространства "
                                 "устройства 0x000000..0xFFFFFF"},
    };
    for (const auto& row : rows) {
        try {
            TZelkProgrammer::CheckRange(row.Start, row.Size);
            ADD_FAILURE() << "passed: " << row.Start << " " << row.Size;
        } catch (const EZelkError& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(row.Message));
        }
    }
    // Negative arguments are a caller's mistake, so they raise the assertion type and not the
    // range message.
    EXPECT_THROW(TZelkProgrammer::CheckRange(-1, 10), EAssertionFailed);
    EXPECT_THROW(TZelkProgrammer::CheckRange(0, -1), EAssertionFailed);
}

TEST_F(CommandsTest, OperationsRefuseAWrappingRangeBeforeSending)
{
    Image = QByteArray(0x200, '\0');
    // 0x200 bytes from 0xFFFF00 end at 0x10000FF. As addresses travel in 24 bits, the part past
    // the end would land at address 0, so the whole operation is refused before its first request.
    EXPECT_THROW(Programmer->WriteImage(0xFFFF00, 0x200), EZelkError);
    EXPECT_THROW(Programmer->ReadImage(0xFFFF00, 0x200), EZelkError);
    EXPECT_TRUE(Sent.isEmpty());
    EXPECT_EQ(Image.size(), 0x200) << "a refused read leaves the image alone";
}

TEST_F(CommandsTest, ConfirmBlocksAsksAgainAfterADisagreementOnlyTheLineCouldCause)
{
    // The first CRC reply is another block's (a copy that came after the request); asked again
    // once the line is settled, the device's own agrees.
    const QByteArray data = Pattern(100, 2);
    const std::uint16_t local = CrcOf(data);
    int crcs = 0;
    Device = [&](const TSentRequest& r) {
        if (r.Cmd == 8)
            return ReplyFrame('6', "x");
        if (std::uint8_t(r.Payload[3]) == 100)
            return ReplyFrame('7', Le(++crcs == 1 ? local ^ 1 : local));
        return ReplyFrame('7', Le(0));
    };
    Programmer->ConfirmBlocks(0xBEEF, 100, reinterpret_cast<const std::uint8_t*>(data.constData()));
    EXPECT_EQ(Result, 0);
    ASSERT_EQ(Sent.size(), 4) << "the block, a resync of each kind, the block again";
    EXPECT_EQ(Sent[1].Cmd, 8) << "first a read: no late CRC reply can pass for its reply";
    EXPECT_EQ(Sent[1].Payload, QByteArray("\x00\x00\x00\x01", 4));
    EXPECT_EQ(Sent[2].Payload, QByteArray("\x00\x00\x00\x01\x00", 5));
    EXPECT_EQ(Link->Stats.BlocksReread, 1u);

    // A block that does differ fails after two more asks, as VerifyBlocks does.
    Sent.clear();
    Device = [local](const TSentRequest& r) { return r.Cmd == 8 ? ReplyFrame('6', "x") : ReplyFrame('7', Le(local ^ 0xA0B)); };
    EXPECT_TRUE(FailureOf([&] { Programmer->ConfirmBlocks(0xBEEF, 100, reinterpret_cast<const std::uint8_t*>(data.constData())); })
                    .startsWith("Не совпадает CRC блока EEPROM длиной 100 по адресу 0x00BEEF"));
    EXPECT_EQ(Result, -5);
    EXPECT_EQ(Sent.size(), 7) << "three asks and the two pairs of resyncs between them";
}

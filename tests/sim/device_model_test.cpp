// The device model as the programmer meets it: flash memory, every command with its replies
// and error replies, the password, the byte stream and the protocol checks.
#include "DeviceModel.h"
#include "SimRequests.h"
#include "crc16.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ZelkDevice;
namespace R = SimRequests;

namespace {
// Each test owns one device, fed with bytes directly and without a serial line. Send and Ask turn
// its output back into frames and text.
class DeviceModelTest : public ::testing::Test {
protected:
    // 0x4000 bytes are four sectors of 0x1000, small enough to compare whole and with room for
    // neighbours around an erased sector.
    void SetUp() override { Options.MemorySize = 0x4000; }

    // The device is built on first use, which lets a test change Options in its body. Send, Ask,
    // LogIn and Memory all come through here, so options have to be set before the first of them.
    TDeviceModel& Device()
    {
        if (!FDevice)
            FDevice = std::make_unique<TDeviceModel>(Options);
        return *FDevice;
    }
    // Everything the device sends for these bytes, split into replies and text.
    R::TReplies Send(const QByteArray& bytes)
    {
        // The pieces are joined before they are split into frames, so the result does not depend
        // on how the device divides its output.
        QByteArray sent;
        for (const TDeviceOutput& out : Device().Feed(bytes))
            sent += out.Bytes;
        return R::Split(sent);
    }
    // The one reply to one request.
    TFrame Ask(const QByteArray& request)
    {
        const R::TReplies replies = Send(request);
        // ASSERT cannot be used in a function that returns a value. The check records the failure,
        // and the next line returns an empty frame so that front() is not called on an empty list.
        EXPECT_EQ(replies.Frames.size(), 1u);
        return replies.Frames.empty() ? TFrame{} : replies.Frames.front();
    }
    // A failed ASSERT leaves just this helper. The calling test goes on and fails at its next
    // memory command.
    void LogIn() { ASSERT_EQ(Ask(R::Authenticate()).Code, ReplyAck); }
    // The address must lie inside the memory, with room behind it for the bytes the caller reads.
    const std::uint8_t* Memory(int at) { return reinterpret_cast<const std::uint8_t*>(Device().Memory().constData()) + at; }

    TDeviceOptions Options;

private:
    std::unique_ptr<TDeviceModel> FDevice;
};

TFrame Error(std::uint8_t code)
{
    return {ReplyError, QByteArray(1, char(code))};
}

void ExpectFrame(const TFrame& got, const TFrame& want)
{
    EXPECT_EQ(got.Code, want.Code);
    // Hex text keeps the failure message readable when the payload holds bytes that do not print.
    EXPECT_EQ(got.Payload.toHex(), want.Payload.toHex());
}
} // namespace

TEST_F(DeviceModelTest, FreshMemoryIsErasedAndImageLoadsFromAddressZero)
{
    Options.Image = QByteArray::fromHex("0102030405");
    EXPECT_EQ(Device().Memory().size(), 0x4000);
    EXPECT_EQ(Device().Memory().left(6).toHex(), "0102030405ff");
    // The image itself holds no FF, so exactly 0x4000 - 5 bytes must still be in the erased state.
    EXPECT_EQ(Device().Memory().count(char(0xFF)), 0x4000 - 5);
}

TEST_F(DeviceModelTest, WriteProgramsLikeFlashOnlyClearingBits)
{
    LogIn();
    // Together with the second write this gives 0F AND F0 = 00, F0 AND 0F = 00, A5 AND FF = A5 and
    // FF AND 5A = 5A.
    ExpectFrame(Ask(R::Write(0x100, QByteArray::fromHex("0FF0A5FF"))), {ReplyAck, {}});
    EXPECT_EQ(Device().Memory().mid(0x100, 4).toHex(), "0ff0a5ff");
    // Bits once cleared stay cleared: each byte becomes old AND new.
    ExpectFrame(Ask(R::Write(0x100, QByteArray::fromHex("F00FFF5A"))), {ReplyAck, {}});
    EXPECT_EQ(Device().Memory().mid(0x100, 4).toHex(), "0000a55a");
    // The four bytes on each side of the written range must still be erased.
    EXPECT_EQ(Device().Memory().mid(0xFC, 4).toHex(), "ffffffff");
    EXPECT_EQ(Device().Memory().mid(0x104, 4).toHex(), "ffffffff");
}

TEST_F(DeviceModelTest, EraseSetsExactlyItsSectorToFF)
{
    // A fill other than FF makes both mistakes visible: a byte of the sector left out and a
    // neighbour erased with it.
    Options.Image = QByteArray(0x4000, char(0x5A));
    LogIn();
    ExpectFrame(Ask(R::Erase(0x1000)), {ReplyAck, {}});
    // The later write is checked through this same reference, so Memory() has to give access to
    // the live memory and not to a snapshot.
    const QByteArray& m = Device().Memory();
    EXPECT_EQ(m.mid(0x0FFF, 1).toHex(), "5a");
    EXPECT_EQ(m.mid(0x1000, 0x1000), QByteArray(0x1000, char(0xFF)));
    EXPECT_EQ(m.mid(0x2000, 1).toHex(), "5a");
    // Erased bytes can be programmed again.
    Ask(R::Write(0x1000, QByteArray::fromHex("1234")));
    EXPECT_EQ(m.mid(0x1000, 2).toHex(), "1234");
}

TEST_F(DeviceModelTest, ReadDeliversMemoryAndStopsAtItsEnd)
{
    // Neighbouring bytes differ by 7, so a read that starts one address off gives other data.
    for (int i = 0; i < 0x4000; ++i)
        Options.Image.append(char(i * 7));
    LogIn();
    // The last two rows run past the end at 0x4000: 64 bytes from 0x3FF0 give 16, and 2 from
    // 0x3FFF give 1. Such a read is shortened, not refused.
    struct {
        std::uint32_t Address;
        int Count;
        int Delivered;
    } rows[] = {{0, 64, 64}, {0x1234, 1, 1}, {0x3FC0, 64, 64}, {0x3FF0, 64, 16}, {0x3FFF, 2, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Address);
        ExpectFrame(Ask(R::Read(row.Address, row.Count)), {ReplyData, Options.Image.mid(row.Address, row.Delivered)});
    }
    // A read that starts where there is no memory gets nothing but the address error.
    ExpectFrame(Ask(R::Read(0x4000, 8)), Error(ErrAddress));
}

TEST_F(DeviceModelTest, BlockCrcIsCrc16OfTheMemory)
{
    // Mixing in i >> 8 keeps the pattern from repeating every 256 bytes, so a block taken from the
    // wrong page has other contents.
    for (int i = 0; i < 0x4000; ++i)
        Options.Image.append(char((i * 31) ^ (i >> 8)));
    LogIn();
    // The rows include the shortest and the longest block, a start off any boundary, and two
    // blocks that end exactly at 0x4000.
    struct {
        std::uint32_t Address;
        int Length;
    } rows[] = {{0, 1}, {0, 4096}, {0x123, 777}, {0x3000, 4096}, {0x3FF6, 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Address);
        const std::uint16_t crc = Crc16(Memory(int(row.Address)), row.Length);
        ExpectFrame(Ask(R::BlockCrc(row.Address, row.Length)), {ReplyCrc, R::Crc(crc)});
    }
}

// One request, its reply, and whether the device saw a rule broken that the programmer never breaks.
struct TCommandCase {
    const char* Name;
    QByteArray Request;
    TFrame Reply;
    bool Violation;
};

class CommandReplyTest : public DeviceModelTest, public ::testing::WithParamInterface<TCommandCase> {};

TEST_P(CommandReplyTest, RepliesAsTheDeviceDoes)
{
    Options.Image = QByteArray::fromHex("A1A2A3A4");
    LogIn();
    const TCommandCase& c = GetParam();
    ExpectFrame(Ask(c.Request), c.Reply);
    // An error reply alone is no violation: a wrong password or an address beyond the memory is
    // refused but not held against the programmer.
    EXPECT_EQ(Device().Log().Violations().size(), c.Violation ? 1u : 0u);
    // The log keeps the error code of a refused request and 0 for one carried out. The cast
    // through uint8_t keeps codes from 0x80 up from turning negative.
    EXPECT_EQ(Device().Log().Requests().back().Result, c.Reply.Code == ReplyError ? int(std::uint8_t(c.Reply.Payload[0])) : 0);
}

// These four bytes repeat the image set in the test body, so the two must be changed together.
const std::uint16_t kCrcOfFirstFour = Crc16(reinterpret_cast<const std::uint8_t*>("\xA1\xA2\xA3\xA4"), 4);

// Most rows sit on a limit. A read takes 1 to 64 bytes and a CRC block 1 to 4096. A write of 2
// bytes at 0x3FFE ends at the last byte and passes, while 4 bytes there are refused whole, unlike
// a read. An erase at 0x3010 and one at 0x4000 both give the address error, but just the first,
// which is off a sector start, is a violation.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, CommandReplyTest,
    ::testing::Values(
        TCommandCase{"AuthenticateRight", R::Authenticate(), {ReplyAck, {}}, false},
        TCommandCase{"AuthenticateWrong", R::Authenticate(QByteArray::fromHex("1234FF")), Error(ErrPassword), false},
        TCommandCase{"AuthenticateShort", R::Request(CmdAuthenticate, QByteArray::fromHex("5831")), Error(ErrPacketLength), true},
        TCommandCase{"SetClock", R::Request(CmdSetClock, QByteArray::fromHex("09050E070A0318")), {ReplyAck, {}}, false},
        TCommandCase{"SetClockShort", R::Request(CmdSetClock, QByteArray::fromHex("09050E070A03")), Error(ErrPacketLength), true},
        TCommandCase{"SetClockMonth13", R::Request(CmdSetClock, QByteArray::fromHex("09050E070A0D18")), Error(ErrPacketLength), true},
        TCommandCase{"Read", R::Read(1, 2), {ReplyData, QByteArray::fromHex("A2A3")}, false},
        TCommandCase{"ReadNothing", R::Read(0, 0), Error(ErrPacketLength), true},
        TCommandCase{"ReadTooMuch", R::Read(0, 65), Error(ErrPacketLength), true},
        TCommandCase{"ReadWithoutCount", R::Request(CmdRead, R::Address(0)), Error(ErrPacketLength), true},
        TCommandCase{"ReadBeyondMemory", R::Read(0x4001, 1), Error(ErrAddress), false},
        TCommandCase{"Write", R::Write(0x10, QByteArray(64, 0)), {ReplyAck, {}}, false},
        TCommandCase{"WriteOdd", R::Write(0x10, QByteArray(3, 0)), Error(ErrPacketLength), true},
        TCommandCase{"WriteTooLong", R::Write(0x10, QByteArray(65, 0)), Error(ErrPacketLength), true},
        TCommandCase{"WriteNoData", R::Write(0x10, {}), Error(ErrPacketLength), true},
        TCommandCase{"WriteAcrossTheEnd", R::Write(0x3FFE, QByteArray(4, 0)), Error(ErrAddress), false},
        TCommandCase{"WriteEndingAtTheLastByte", R::Write(0x3FFE, QByteArray(2, 0)), {ReplyAck, {}}, false},
        TCommandCase{"WriteFromTheLastByte", R::Write(0x3FFF, QByteArray(2, 0)), Error(ErrAddress), false},
        TCommandCase{"WriteFromTheEnd", R::Write(0x4000, QByteArray(2, 0)), Error(ErrAddress), false},
        TCommandCase{"Erase", R::Erase(0x3000), {ReplyAck, {}}, false},
        TCommandCase{"EraseInsideASector", R::Erase(0x3010), Error(ErrAddress), true},
        TCommandCase{"EraseBeyondMemory", R::Erase(0x4000), Error(ErrAddress), false},
        TCommandCase{"EraseLongPayload", R::Request(CmdErase, R::Address(0) + '\0'), Error(ErrPacketLength), true},
        TCommandCase{"BlockCrc", R::BlockCrc(0, 4), {ReplyCrc, R::Crc(kCrcOfFirstFour)}, false},
        TCommandCase{"BlockCrcOfNothing", R::BlockCrc(0, 0), Error(ErrCrcLength), true},
        TCommandCase{"BlockCrcTooLong", R::BlockCrc(0, 4097), Error(ErrCrcLength), true},
        TCommandCase{"BlockCrcAcrossTheEnd", R::BlockCrc(0x3001, 4096), Error(ErrAddress), false},
        TCommandCase{"BlockCrcShortPayload", R::Request(CmdBlockCrc, R::Address(0) + '\4'), Error(ErrPacketLength), true},
        TCommandCase{"Restart", R::Restart(), {ReplyAck, {}}, false},
        TCommandCase{"RestartWithPayload", R::Request(CmdRestart, "x"), Error(ErrPacketLength), true},
        TCommandCase{"UnknownCommand", R::Request(0x42, "abc"), Error(ErrCommand), true}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST_F(DeviceModelTest, MemoryCommandsWantThePasswordFirst)
{
    // The requests are correct in length and address, so the missing login is the one reason to
    // refuse them.
    const QByteArray requests[] = {R::Read(0, 4), R::Write(0, "ab"), R::Erase(0), R::BlockCrc(0, 4)};
    for (const QByteArray& request : requests)
        ExpectFrame(Ask(request), Error(ErrPassword));
    // Had the refused write gone through, the first two bytes would hold "ab" instead of FF.
    EXPECT_EQ(Device().Memory(), QByteArray(0x4000, char(0xFF)));
    EXPECT_EQ(Device().Log().Violations().size(), 4u);
    // The clock and a restart need no password.
    ExpectFrame(Ask(R::Request(CmdSetClock, QByteArray::fromHex("09050E070A0318"))), {ReplyAck, {}});
    ExpectFrame(Ask(R::Restart()), {ReplyAck, {}});
}

TEST_F(DeviceModelTest, AWrongPasswordEndsTheLogin)
{
    LogIn();
    ExpectFrame(Ask(R::Authenticate(QByteArray::fromHex("5832FF"))), Error(ErrPassword));
    // A failed attempt does not leave the earlier login in force, so the read that follows is
    // refused as well.
    EXPECT_FALSE(Device().Authenticated());
    ExpectFrame(Ask(R::Read(0, 1)), Error(ErrPassword));
}

TEST_F(DeviceModelTest, RestartRepliesThenBootsAndForgetsTheLogin)
{
    LogIn();
    Ask(R::Write(0, "\x12\x34"));
    // Feed is called directly because Send would join the outputs, and here the reply must come as
    // a piece of its own before the boot text.
    const std::vector<TDeviceOutput> out = Device().Feed(R::Restart());
    ASSERT_EQ(out.size(), 2u);
    ExpectFrame(R::Split(out[0].Bytes).Frames.at(0), {ReplyAck, {}});
    EXPECT_TRUE(out[1].Bytes.startsWith("Zelk device started"));
    EXPECT_TRUE(out[1].Bytes.endsWith("\r\n"));
    EXPECT_FALSE(Device().Authenticated());
    ExpectFrame(Ask(R::Read(0, 2)), Error(ErrPassword));
    LogIn();
    // Memory survives the restart while the login does not, which is why a new login is needed to
    // read the bytes back.
    ExpectFrame(Ask(R::Read(0, 2)), {ReplyData, "\x12\x34"});
}

TEST_F(DeviceModelTest, SetClockStoresAndPrintsTheClock)
{
    // The payload runs from second to year: 09, 05, 0E = 14 hours, weekday 07, day 0A = 10, month
    // 03, year 18 = 24, printed as 2024.
    const R::TReplies replies = Send(R::Request(CmdSetClock, QByteArray::fromHex("09050E070A0318")));
    ASSERT_EQ(replies.Frames.size(), 1u);
    EXPECT_EQ(replies.Text, "Clock set to 2024-03-10 14:05:09, weekday 7\r\n");
    const TDeviceClock& c = Device().Clock();
    EXPECT_TRUE(c.Set);
    EXPECT_EQ((std::vector<int>{c.Second, c.Minute, c.Hour, c.WeekDay, c.Day, c.Month, c.Year}),
              (std::vector<int>{9, 5, 14, 7, 10, 3, 24}));
}

TEST_F(DeviceModelTest, ChatterSendsALineBeforeEachEraseReply)
{
    Options.Chatter = true;
    LogIn();
    const std::vector<TDeviceOutput> out = Device().Feed(R::Erase(0x2000));
    ASSERT_EQ(out.size(), 2u);
    // The sector address is printed as six hex digits without a prefix, and the line comes in an
    // output of its own ahead of the reply.
    EXPECT_EQ(out[0].Bytes, "Sector 002000 erased\r\n");
    ExpectFrame(R::Split(out[1].Bytes).Frames.at(0), {ReplyAck, {}});
}

TEST_F(DeviceModelTest, WithoutChatterAnEraseSendsOnlyItsReply)
{
    LogIn();
    EXPECT_TRUE(Send(R::Erase(0x2000)).Text.isEmpty());
}

TEST_F(DeviceModelTest, LogHoldsCommandAddressAndLengthInOrder)
{
    LogIn();
    // Seven requests arrive in one piece, so the log order also shows that they are handled one
    // after another. The read of nothing at 0x8000 breaks two rules, and the length error wins
    // over the address error.
    Send(R::Request(CmdSetClock, QByteArray::fromHex("09050E070A0318")) + R::Read(0x1040, 36) + R::Erase(0x1000)
         + R::Write(0x1002, QByteArray(6, 0)) + R::BlockCrc(0x1000, 808) + R::Read(0x8000, 0) + R::Restart());
    // A record holds command, address, length and result. Commands that carry no address or length
    // have 0 there.
    const std::vector<TRequestRecord> want = {
        {CmdAuthenticate, 0, 0, 0}, {CmdSetClock, 0, 0, 0},        {CmdRead, 0x1040, 36, 0},
        {CmdErase, 0x1000, 0, 0},   {CmdWrite, 0x1002, 6, 0},     {CmdBlockCrc, 0x1000, 808, 0},
        {CmdRead, 0x8000, 0, ErrPacketLength}, {CmdRestart, 0, 0, 0}};
    EXPECT_EQ(Device().Log().Requests(), want);
    // The refused read counts as well.
    EXPECT_EQ(Device().Log().Count(CmdRead), 2);
    EXPECT_EQ(Device().Log().Count(CmdWrite), 1);
    EXPECT_EQ(Device().Log().Count(CmdAuthenticate), 1);
    ASSERT_EQ(Device().Log().Violations().size(), 1u);
    // The violation points to its request by position in the log, counted from 0 with the login as
    // the first.
    EXPECT_EQ(Device().Log().Violations()[0].Request, 6);
}

struct TPasswordCase {
    const char* Digits;
    const char* Bytes;
};

class PasswordTest : public ::testing::TestWithParam<TPasswordCase> {};

// Each digit fills half a byte from the left, and F fills what is missing: 12345 becomes 12 34 5F.
// Digits after the sixth are dropped, so 98765432 becomes 98 76 54.
TEST_P(PasswordTest, PacksDigitsTwoToAByteFilledWithF)
{
    const TPasswordBytes bytes = DevicePasswordBytes(QString::fromLatin1(GetParam().Digits));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), 3).toHex(), GetParam().Bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordTest,
                         ::testing::Values(TPasswordCase{"5831", "5831ff"}, TPasswordCase{"123456", "123456"},
                                           TPasswordCase{"12345", "12345f"}, TPasswordCase{"", "ffffff"},
                                           TPasswordCase{"7", "7fffff"}, TPasswordCase{"98765432", "987654"}));

TEST_F(DeviceModelTest, AcceptsThePackedPasswordItWasGiven)
{
    Options.Password = QStringLiteral("12345");
    // The default request carries another password, so its refusal shows that the option took
    // effect.
    ExpectFrame(Ask(R::Authenticate()), Error(ErrPassword));
    ExpectFrame(Ask(R::Authenticate(QByteArray::fromHex("12345F"))), {ReplyAck, {}});
    EXPECT_TRUE(Device().Authenticated());
}

TEST_F(DeviceModelTest, ARequestSplitIntoSingleBytesIsAnsweredWhenItsLastByteCame)
{
    const QByteArray request = R::Authenticate();
    // The loop ends one byte short of the request. An answer to any of these parts would mean that
    // the device acted before the frame was complete.
    for (int i = 0; i + 1 < request.size(); ++i)
        EXPECT_TRUE(Device().Feed(request.mid(i, 1)).empty()) << i;
    ExpectFrame(Ask(request.right(1)), {ReplyAck, {}});
}

TEST_F(DeviceModelTest, BytesThatStartNoFrameArePassedOver)
{
    // Noise, a frame with a broken body check, a false start whose header checks out, then
    // two requests in one piece: both answered, in order.
    QByteArray broken = R::Authenticate();
    // One flipped bit behind the header is enough to spoil the body check.
    broken[5] = char(broken[5] ^ 0x01);
    // Three bytes are too few to reject at once, so the device first takes the bytes of the next
    // request as its continuation. When they do not fit, it has to search again from inside what
    // it took, or the login behind it would be lost.
    const QByteArray falseStart = R::Request(CmdRead, R::Address(0) + char(8)).left(3);
    // The length is given because the text starts with a zero byte, where a C string would end.
    const QByteArray garbage = QByteArray("\x00\xCE\xCE\x00 hello\r\n", 11);
    const R::TReplies replies = Send(garbage + broken + falseStart + R::Authenticate() + R::Read(0, 2));
    ASSERT_EQ(replies.Frames.size(), 2u);
    ExpectFrame(replies.Frames[0], {ReplyAck, {}});
    ExpectFrame(replies.Frames[1], {ReplyData, "\xFF\xFF"});
    // Every byte outside the two answered frames is counted, which shows that the search skipped
    // neither too few nor too many.
    EXPECT_EQ(Device().Log().PassedOver(), garbage.size() + broken.size() + falseStart.size());
    EXPECT_EQ(Device().Log().Requests().size(), 2u);
}

TEST_F(DeviceModelTest, LengthOutsideTheRequestRangeStartsNoFrame)
{
    QByteArray tooLong = R::Request(0x42, QByteArray(69, 'x'));
    // The length byte covers the command as well as the payload: 69 and 1 make 70. One less, as in
    // the last request here, is accepted as a frame and then refused for its unknown command.
    EXPECT_EQ(std::uint8_t(tooLong[1]), 70);
    EXPECT_TRUE(Send(tooLong).Frames.empty());
    ExpectFrame(Ask(R::Request(0x42, QByteArray(68, 'x'))), Error(ErrCommand));
}

TEST_F(DeviceModelTest, SilentDeviceHearsButNeitherActsNorAnswers)
{
    Options.Faults.Silent = true;
    EXPECT_TRUE(Device().Feed(R::Authenticate() + R::Erase(0) + R::Write(0, "ab")).empty());
    EXPECT_EQ(Device().Log().Requests().size(), 3u);
    // A result of -1 marks a request that was heard but got no answer, apart from 0 for success
    // and the error codes.
    EXPECT_EQ(Device().Log().Requests()[1].Result, -1);
    EXPECT_EQ(Device().Faults().Unanswered, 3);
    // The erase could not show on erased memory, but the write of "ab" would.
    EXPECT_EQ(Device().Memory(), QByteArray(0x4000, char(0xFF)));
}

TEST_F(DeviceModelTest, UnplugAfterAnswersThatManyRequestsThenTheLineDies)
{
    // The login and the first read use up the two answers. The third request brings an output
    // without bytes whose Unplug flag tells the receiver to drop the line.
    Options.Faults.UnplugAfter = 2;
    EXPECT_EQ(Send(R::Authenticate()).Frames.size(), 1u);
    const std::vector<TDeviceOutput> out = Device().Feed(R::Read(0, 1) + R::Read(1, 1));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].Unplug);
    EXPECT_TRUE(out[1].Unplug);
    EXPECT_TRUE(out[1].Bytes.isEmpty());
    EXPECT_TRUE(Device().Unplugged());
    EXPECT_TRUE(Device().Feed(R::Authenticate()).empty());
    // The request that met the unplugging is not logged, and neither is the login sent after it.
    EXPECT_EQ(Device().Log().Requests().size(), 2u);
    EXPECT_EQ(Device().Faults().Unplugged, 1);
}

// The programmer's own link over zelksim's pseudo-terminal: a whole authenticate, read, block
// CRC and write round trip through TZelk and the real serial path.
#include "CurrentDirectory.h"
#include "DeviceProtocol.h"
#include "Errors.h"
#include "SimProcess.h"
#include "SimRequests.h"
#include "Zelk.h"
#include "crc16.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace ZelkDevice;
namespace R = SimRequests;

namespace {
// The link writes its traffic log into the current folder: keep it in the device's folder.
class LinkOverSimTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no log is written into a
    // folder that was not meant for it.
    void SetUp() override { ASSERT_TRUE(FCurrent.Entered()); }

    TSimProcess Sim;

private:
    // This member must stay declared after Sim: its initializer asks Sim for the folder, and
    // members are built in order of declaration and destroyed in reverse.
    TCurrentDirectory FCurrent{Sim.FilePath(QString())};
};

// The pointer is valid only as long as the array lives. A temporary passed inside a call is fine,
// since it lasts until the full expression ends.
const std::uint8_t* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}
} // namespace

TEST_F(LinkOverSimTest, AuthenticateReadCrcAndWriteThroughTheLink)
{
    QByteArray image;
    // Plain i would repeat each 256 bytes and hide a read from the wrong page. Mixing in the
    // higher bits gives 0x3E at 0x1FC0 but 0xC6 at 0x00C0.
    for (int i = 0; i < 0x2000; ++i)
        image.append(char(i ^ (i >> 5)));
    QFile file(Sim.FilePath(QStringLiteral("image.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();
    // The memory size is read as hexadecimal, so the image of 0x2000 bytes fills the device
    // exactly.
    ASSERT_TRUE(Sim.Start({"--memory", "2000", "--image", file.fileName(), "--password", "123456"}))
        << Sim.Error().toStdString();

    TZelk link(nullptr);
    link.LogFileName = QStringLiteral("ZelkEeprom.log");
    link.ComPort->Port = Sim.PortPath();
    link.ComPort->SetConnected(true);
    // It starts as a value that is not success, so the 0 checked below must come from the link.
    int result = -1;

    const QByteArray password = QByteArray::fromHex("123456");
    ASSERT_TRUE(link.Command(CmdAuthenticate, ReplyAck, Bytes(password), 3, result));
    EXPECT_EQ(result, 0);

    // Three address bytes and one count byte make the payload of 4. The read covers the last 64
    // bytes, ending right at the memory's end, 0x2000.
    const QByteArray readPayload = R::Address(0x1FC0) + char(64);
    std::uint8_t data[64] = {};
    // The length is set before an exchange and checked after it, so it is set again for the
    // replies of two bytes below.
    std::uint8_t length = 64;
    ASSERT_TRUE(link.Exchange(CmdRead, ReplyData, Bytes(readPayload), 4, data, length, result));
    EXPECT_EQ(length, 64);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data), 64), image.mid(0x1FC0, 64));

    // R::Crc only packs a 16-bit number here: the field is the block's length, 4096, and not a
    // checksum. With the address it makes 5 bytes.
    const QByteArray crcPayload = R::Address(0x1000) + R::Crc(4096);
    std::uint8_t crc[2] = {};
    length = 2;
    ASSERT_TRUE(link.Exchange(CmdBlockCrc, ReplyCrc, Bytes(crcPayload), 5, crc, length, result));
    // The checksum arrives low byte first.
    EXPECT_EQ(crc[0] | (crc[1] << 8), Crc16(Bytes(image) + 0x1000, 4096));

    // The block is erased before the write, so the four new bytes go over erased memory and not
    // over the image.
    const QByteArray erasePayload = R::Address(0x1000);
    ASSERT_TRUE(link.Command(CmdErase, ReplyAck, Bytes(erasePayload), 3, result));
    const QByteArray chunk = QByteArray::fromHex("DEADBEEF");
    const QByteArray writePayload = R::Address(0x1000) + chunk;
    ASSERT_TRUE(link.Command(CmdWrite, ReplyAck, Bytes(writePayload), 7, result));
    length = 2;
    // Only the four written bytes are covered, so the checksum of the chunk alone must match.
    ASSERT_TRUE(link.Exchange(CmdBlockCrc, ReplyCrc, Bytes(R::Address(0x1000) + R::Crc(4)), 5, crc, length, result));
    EXPECT_EQ(crc[0] | (crc[1] << 8), Crc16(Bytes(chunk), 4));

    ASSERT_TRUE(link.Command(CmdRestart, ReplyAck, nullptr, 0, result));
    // After the restart the device wants the password again; its boot line came first.
    EXPECT_FALSE(link.Exchange(CmdRead, ReplyData, Bytes(readPayload), 4, data, length, result));
    // The refusal reaches the caller as the device's own code, beside the false return.
    EXPECT_EQ(result, ErrPassword);
    link.ComPort->SetConnected(false);

    EXPECT_EQ(Sim.Stop(), 0) << Sim.StdErr().toStdString();
    const auto stats = Sim.Stats();
    ASSERT_TRUE(stats);
    // Each record holds the command, address, count and result. A write's count is its 4 data
    // bytes, without the address bytes that make the payload 7.
    const std::vector<TRequestRecord> want = {
        {CmdAuthenticate, 0, 0, 0},   {CmdRead, 0x1FC0, 64, 0}, {CmdBlockCrc, 0x1000, 4096, 0}, {CmdErase, 0x1000, 0, 0},
        {CmdWrite, 0x1000, 4, 0},     {CmdBlockCrc, 0x1000, 4, 0}, {CmdRestart, 0, 0, 0},
        {CmdRead, 0x1FC0, 64, ErrPassword}};
    // The whole sequence is compared, so a request that the link had to repeat would show up as an
    // extra record.
    EXPECT_EQ(stats->Log.Requests(), want);
    EXPECT_EQ(stats->Log.Violations().size(), 1u); // the read after the restart, on purpose

    // The relative name works because the fixture made the device's folder the current one.
    QFile log(QStringLiteral("ZelkEeprom.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Zelk device started"));
}

TEST_F(LinkOverSimTest, AWrongPasswordComesBackAsCode27)
{
    ASSERT_TRUE(Sim.Start());
    TZelk link(nullptr);
    link.LogFileName = QStringLiteral("ZelkEeprom.log");
    link.ComPort->Port = Sim.PortPath();
    link.ComPort->SetConnected(true);
    // It starts as success, so the error code below must have been set by the failed command.
    int result = 0;
    // The device is started without options and expects its default password, 5831.
    const QByteArray wrong = QByteArray::fromHex("1234FF");
    EXPECT_FALSE(link.Command(CmdAuthenticate, ReplyAck, Bytes(wrong), 3, result));
    EXPECT_EQ(result, ErrPassword);
    EXPECT_EQ(ResultText(result), QStringLiteral("Неверный пароль инженера"));
    link.ComPort->SetConnected(false);
    EXPECT_EQ(Sim.Stop(), 0);
}

TEST_F(LinkOverSimTest, PulledCableClosesThePortBeforeAnyFurtherWrite)
{
    ASSERT_TRUE(Sim.Start({"--unplug-after", "0"})) << Sim.Error().toStdString();
    TZelk link(nullptr);
    link.ComPort->Port = Sim.PortPath();
    link.ComPort->SetConnected(true);
    const QByteArray restart = R::Restart();
    // The bytes go straight to the port and not through Command, so the test itself can wait for
    // the port to close.
    link.ComPort->Write(restart.constData(), int(restart.size()));
    // The hang-up alone closes the port, while the link still waits for its reply: the serial
    // port reports it only as read errors, one after another, and would keep it open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !link.ComPort->Connected(); }, 5000));
    // Once closed, the port must refuse by throwing, not drop the bytes silently.
    EXPECT_THROW(link.ComPort->Write(restart.constData(), int(restart.size())), EComPortExt);
    EXPECT_EQ(Sim.Stop(), 0);
}

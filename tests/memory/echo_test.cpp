// A half-duplex line (an RS-485 adapter) hands every request back to the host before the
// device's reply: the password comes back in the received bytes. The traffic log must hold it
// neither as hexadecimal nor as raw bytes, in frame lines or in text lines, however the echo is
// cut into chunks; what comes after the login stays readable.
#include "ProgrammerFixture.h"

#include <QFile>

namespace {

struct TEchoCase {
    const char* Name;
    int DebugLevel;
    int SplitAt;  // the echo comes in two chunks cut here; 0: whole, with the reply behind it
};

void PrintTo(const TEchoCase& c, std::ostream* os)
{
    *os << c.Name;
}

class EchoingLineTest : public ProgrammerFixture, public ::testing::WithParamInterface<TEchoCase> {};

// What the frame lines show was received, joined into one stream in the order it came.
QByteArray ReceivedHex(const QByteArray& log)
{
    QByteArrayList received;
    for (const QByteArray& line : log.split('\n'))
        if (line.mid(25).startsWith("< "))
            received << line.mid(27).trimmed();
    return received.join(' ');
}

} // namespace

TEST_P(EchoingLineTest, PasswordNeverReachesTheLog)
{
    const TEchoCase& c = GetParam();
    TDeviceOptions options;
    options.Password = QStringLiteral("583147");
    options.Image = QByteArray(0x2000, '\xFF');
    ASSERT_NO_FATAL_FAILURE(StartDevice(options, false));
    Link->DebugLevel = c.DebugLevel;
    TFakeComBackend& line = DeviceLine();
    const auto device = line.OnWrite;
    line.OnWrite = [&line, device, &c](const QByteArray& frame) {
        if (c.SplitAt > 0) {
            line.Deliver(frame.left(c.SplitAt));
            line.Deliver(frame.mid(c.SplitAt));
        } else {
            line.Deliver(frame);
        }
        device(frame);
    };

    Programmer->LogIn(options.Password);
    Image = QByteArray(0x100, '\x5A');
    Programmer->WriteImage(0x100, 0x100);
    Link->FlushText();
    EXPECT_EQ(Memory(0x100, 0x100), Image);

    const QByteArray login = Written().first();
    const QByteArray secret = login.mid(4);  // the password bytes and the check byte over them
    ASSERT_EQ(secret.left(3), QByteArray::fromHex("583147"));
    QFile file(QStringLiteral("ZelkEeprom.log"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    ASSERT_FALSE(log.isEmpty()) << "the echo reached no log line";
    EXPECT_FALSE(log.contains(secret.left(2))) << "raw password bytes";
    EXPECT_FALSE(log.contains(secret.mid(1, 2))) << "raw password bytes";
    const QByteArray received = ReceivedHex(log);
    for (const QByteArray& part : {secret.left(2), secret.mid(1, 2), secret.mid(2, 2)})
        EXPECT_FALSE(received.contains(part.toHex(' ').toUpper())) << "password bytes in hex: " << received.constData();
    EXPECT_TRUE(log.contains(c.DebugLevel > 0 ? "** ** ** **" : "****")) << "the echo was not shown masked";
    if (c.DebugLevel > 0) {
        // The echo of the next request, the clock, is shown as it came.
        EXPECT_TRUE(received.contains(Written().at(1).toHex(' ').toUpper())) << received.constData();
    }
}

INSTANTIATE_TEST_SUITE_P(
    HalfDuplex, EchoingLineTest,
    ::testing::Values(TEchoCase{"frame_lines_echo_whole", 1, 0}, TEchoCase{"frame_lines_echo_cut_in_the_password", 1, 5},
                      TEchoCase{"frame_lines_echo_cut_before_the_check_byte", 1, 7},
                      TEchoCase{"text_lines_only", 0, 6}),
    [](const ::testing::TestParamInfo<TEchoCase>& row) { return std::string(row.param.Name); });

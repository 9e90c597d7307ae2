// The serial-port component on the program's own backend.
#include "ComPort.h"
#include "Errors.h"
#include "FailureOf.h"

#include <gtest/gtest.h>

TEST(ComPortTest, MissingDeviceCannotBeOpened)
{
    TComPort port(nullptr);
    port.Port = QStringLiteral("/dev/zelk-no-such-port");
    EXPECT_EQ(FailureOf<EComPortExt>([&] { port.SetConnected(true); }),
              "COM Port Error: Unable to open com port on /dev/zelk-no-such-port");
    EXPECT_FALSE(port.Connected());
}

TEST(ComPortTest, WriteToAClosedPortFails)
{
    TComPort port(nullptr);
    port.Port = QStringLiteral("/dev/ttyUSB7");
    const char byte = 0;
    EXPECT_EQ(FailureOf<EComPortExt>([&] { port.Write(&byte, 1); }),
              "COM Port Error: WriteFile function failed on /dev/ttyUSB7");
}

TEST(ComPortTest, ExtraPortsAreListedSortedIgnoringCase)
{
    qputenv("ZELK_EXTRA_PORTS", "/tmp/zelk/b2:/tmp/Zelk/A10::/tmp/zelk/a2:/tmp/zelk/b2");
    QStringList ports;
    EnumComPorts(ports);
    qunsetenv("ZELK_EXTRA_PORTS");
    const QStringList ours = ports.filter("/tmp/", Qt::CaseInsensitive);
    EXPECT_EQ(ours, (QStringList{"/tmp/Zelk/A10", "/tmp/zelk/a2", "/tmp/zelk/b2"}));
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }));
}

TEST(ComPortTest, BaudRateTextsAndValues)
{
    EXPECT_STREQ(BaudRateNames[br19200], "19200");
    EXPECT_EQ(BaudRateValue(br115200, 0), 115200);
    EXPECT_EQ(BaudRateValue(brCustom, 31250), 31250);
}

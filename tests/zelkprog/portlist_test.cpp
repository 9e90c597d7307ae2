// What `ports --long` tells of a port: the stable name found among the by-id links, and one line
// of tab-separated fields that scripts can cut.
#include "PortList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(PortList, TheStableNameIsTheByIdLinkThatLeadsToThePort)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyUSB3"));
    const QString other = dir.filePath(QStringLiteral("ttyUSB4"));
    for (const QString& path : {device, other}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("by-id")));
    const QString byId = dir.filePath(QStringLiteral("by-id"));
    const QString stable = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A9K2-if00-port0");
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB3"), stable));
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB4"), byId + QStringLiteral("/usb-Prolific_0001-if00-port0")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../gone"), byId + QStringLiteral("/usb-Gone-if00-port0")));
    // The port as a link of its own (zelksim --link) leads to the same device.
    const QString alias = dir.filePath(QStringLiteral("station-1"));
    ASSERT_TRUE(QFile::link(device, alias));

    const struct {
        QString Port;
        QString StableName;
    } rows[] = {
        {device, stable},
        {alias, stable},
        {dir.filePath(QStringLiteral("ttyUSB9")), QString()},
        {dir.filePath(QStringLiteral("gone")), QString()},
    };
    for (const auto& row : rows) {
        const QList<TPortDetails> details = DescribePorts({row.Port}, byId);
        ASSERT_EQ(details.size(), 1);
        EXPECT_EQ(details[0].Port, row.Port);
        EXPECT_EQ(details[0].StableName, row.StableName) << row.Port.toStdString();
    }
    EXPECT_EQ(DescribePorts({device}, dir.filePath(QStringLiteral("no-by-id")))[0].StableName, QString());
}

TEST(PortList, OneLineOfSixTabSeparatedFields)
{
    const struct {
        TPortDetails Details;
        const char* Line;
    } rows[] = {
        {{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A9K2", "0403:6001", "/dev/serial/by-id/usb-FTDI-if00-port0"},
         "/dev/ttyUSB0\tFT232R USB UART\tFTDI\tA9K2\t0403:6001\t/dev/serial/by-id/usb-FTDI-if00-port0"},
        {{"/dev/pts/3", "", "", "", "", ""}, "/dev/pts/3\t-\t-\t-\t-\t-"},
        {{"/dev/ttyACM0", "Board\twith a tab", " Maker\n", "", "2341:0043", ""},
         "/dev/ttyACM0\tBoard with a tab\tMaker\t-\t2341:0043\t-"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(FormatPortLine(row.Details).toStdString(), row.Line);
}

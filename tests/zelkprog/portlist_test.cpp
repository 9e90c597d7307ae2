// What `ports --long` tells of a port: the stable name found among the by-id links, and one line
// of tab-separated fields that scripts can cut.
#include "PortList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Builds a small device folder with by-id links and checks which link DescribePorts picks for a
// port. Plain files do for devices, because the match depends only on where paths lead.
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
    // The target is relative, so it must be resolved against the by-id folder, not the current
    // directory: "../ttyUSB3" from there is the device file created above.
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB3"), stable));
    ASSERT_TRUE(QFile::link(QStringLiteral("../ttyUSB4"), byId + QStringLiteral("/usb-Prolific_0001-if00-port0")));
    // A link whose target does not exist. The row for the port "gone" names that same missing
    // path, and two paths that both lead nowhere must not count as a match.
    ASSERT_TRUE(QFile::link(QStringLiteral("../gone"), byId + QStringLiteral("/usb-Gone-if00-port0")));
    // The port as a link of its own (zelksim --link) leads to the same device.
    const QString alias = dir.filePath(QStringLiteral("station-1"));
    ASSERT_TRUE(QFile::link(device, alias));

    // The device and its alias share one stable name; a port that does not exist gets none, and
    // that is no error.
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
        // Checked with ASSERT because the lines below index the first element.
        ASSERT_EQ(details.size(), 1);
        EXPECT_EQ(details[0].Port, row.Port);
        EXPECT_EQ(details[0].StableName, row.StableName) << row.Port.toStdString();
    }
    // A system without a by-id folder gives an empty name, not a failure.
    EXPECT_EQ(DescribePorts({device}, dir.filePath(QStringLiteral("no-by-id")))[0].StableName, QString());
}

TEST(PortList, OneLineOfSixTabSeparatedFields)
{
    // The rows cover a full set of fields, empty ones, and text that would break the format. An
    // empty field becomes "-", so a line keeps its six columns for scripts. A tab inside a field
    // becomes a space, and outer white space goes: " Maker\n" comes out as "Maker".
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

// The unit behind a port, however the port is named: its device path, a by-id link, a link of
// the user's own. The journal takes these fields, so a line can be traced to the adapter.
TEST(PortList, APortTakesTheSerialNumberOfTheDeviceItLeadsTo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString usb0 = dir.filePath(QStringLiteral("ttyUSB0"));
    const QString usb1 = dir.filePath(QStringLiteral("ttyUSB1"));
    for (const QString& path : {usb0, usb1}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("by-id")));
    const QString byId = dir.filePath(QStringLiteral("by-id"));
    const QString stable0 = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A9K2-if00-port0");
    const QString stable1 = byId + QStringLiteral("/usb-Prolific_0001-if00-port0");
    ASSERT_TRUE(QFile::link(usb0, stable0));
    ASSERT_TRUE(QFile::link(usb1, stable1));
    const QString alias = dir.filePath(QStringLiteral("bench-left"));
    // Two links in a row: bench-left leads to the by-id link, which leads to ttyUSB1. Following
    // only the first would end at a name that the known devices do not list.
    ASSERT_TRUE(QFile::link(stable1, alias));
    // The known devices go by their device paths and have no stable name; DescribePorts has to add
    // it from the by-id folder.
    const QList<TPortDetails> known{
        {usb0, "FT232R USB UART", "FTDI", "A9K2", "0403:6001", ""},
        {usb1, "USB-Serial Controller", "Prolific", "0001", "067b:2303", ""},
    };

    // One port of each kind: a by-id link, a device path, a link to a link, and a path that does
    // not exist. The results must come in the order of the ports asked for, since the loop below
    // compares them by index.
    const QList<TPortDetails> found =
        DescribePorts({stable0, usb1, alias, dir.filePath(QStringLiteral("ttyUSB7"))}, known, byId);
    ASSERT_EQ(found.size(), 4);
    const struct {
        QString Port, SerialNumber, VendorProduct, Manufacturer, StableName;
    } rows[] = {
        {stable0, "A9K2", "0403:6001", "FTDI", stable0},
        {usb1, "0001", "067b:2303", "Prolific", stable1},
        {alias, "0001", "067b:2303", "Prolific", stable1},
        {dir.filePath(QStringLiteral("ttyUSB7")), "", "", "", ""},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].Port.toStdString());
        EXPECT_EQ(found[i].Port, rows[i].Port) << "the port is kept as given";
        EXPECT_EQ(found[i].SerialNumber, rows[i].SerialNumber);
        EXPECT_EQ(found[i].VendorProduct, rows[i].VendorProduct);
        EXPECT_EQ(found[i].Manufacturer, rows[i].Manufacturer);
        EXPECT_EQ(found[i].StableName, rows[i].StableName);
    }
}

// What the device manager recorded of the device a port leads to, and nothing for a port it
// has no record of. /dev/null stands in for an adapter: a character device of the system's.
TEST(PortList, TheDeviceManagersRecordOfTheNamedPortAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(database));
    // The record's file name is built from the device type and number: "c" for a character device,
    // then major and minor. On Linux /dev/null is 1:3.
    QFile record(database + QStringLiteral("/c1:3"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    // The doubled backslashes leave a literal \x20 in the file, an escaped space that must be
    // decoded for the description. The vendor and model numbers stand on separate lines and are
    // joined as "0403:6001".
    record.write("S:serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2-if00-port0\nI:1234\n"
                 "E:ID_MODEL=FT232R_USB_UART\nE:ID_MODEL_ENC=FT232R\\x20USB\\x20UART\nE:ID_VENDOR=FTDI\n"
                 "E:ID_SERIAL_SHORT=A9K2\nE:ID_VENDOR_ID=0403\nE:ID_MODEL_ID=6001\nE:ID_BUS=usb\n");
    // Closing flushes the text to the file, which DescribePorts then reads by its path.
    record.close();
    const QString alias = dir.filePath(QStringLiteral("bench-left"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), alias));

    // The alias must be followed to /dev/null before its number can lead to the record. /dev/zero
    // is a real device with another number and no record here, so it must not pick up the fields
    // of its neighbour; "gone" has no device at all.
    const QList<TPortDetails> found = DescribePorts({alias, QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("gone"))},
                                                    dir.filePath(QStringLiteral("by-id")), database);
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].Port, alias);
    EXPECT_EQ(found[0].Description, QStringLiteral("FT232R USB UART"));
    EXPECT_EQ(found[0].Manufacturer, QStringLiteral("FTDI"));
    EXPECT_EQ(found[0].SerialNumber, QStringLiteral("A9K2"));
    EXPECT_EQ(found[0].VendorProduct, QStringLiteral("0403:6001"));
    for (const TPortDetails& none : {found[1], found[2]}) {
        EXPECT_TRUE(none.Description.isEmpty() && none.Manufacturer.isEmpty()) << none.Port.toStdString();
        EXPECT_TRUE(none.SerialNumber.isEmpty() && none.VendorProduct.isEmpty()) << none.Port.toStdString();
    }
    // The plain form, where the record has no escaped one.
    ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
    record.write("E:ID_MODEL=USB-Serial_Controller\nE:ID_VENDOR=Prolific_Technology\n");
    record.close();
    // value(0) returns a default TPortDetails for an empty list, so a lost port shows up as failed
    // expectations and not as an access out of range.
    const TPortDetails plain = DevicesBehind({QStringLiteral("/dev/null")}, database).value(0);
    EXPECT_EQ(plain.Port, QStringLiteral("/dev/null"));
    // In the plain form underscores stand for spaces and are turned back, while the hyphen stays:
    // "USB-Serial_Controller" becomes "USB-Serial Controller".
    EXPECT_EQ(plain.Description, QStringLiteral("USB-Serial Controller"));
    EXPECT_EQ(plain.Manufacturer, QStringLiteral("Prolific Technology"));
}

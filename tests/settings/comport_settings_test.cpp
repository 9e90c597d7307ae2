// The port component's section in the settings file.
#include "ComPortSettings.h"
#include "Errors.h"
#include "FailureOf.h"
#include "FileTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ComPortSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp also skips the test body, so no test writes to a path without a
        // folder.
        ASSERT_TRUE(FDir.isValid());
        Port.setObjectName("ComPort");
        // The rate differs from 9600, which the loader falls back to for an unknown text. A test
        // can thus tell an untouched port from one that was reset.
        Port.BaudRate = br19200;
    }

    QString Ini() const { return FDir.filePath("ZelkEeprom.ini"); }

    void WriteIni(const QByteArray& text) { WriteFileBytes(Ini(), text); }

    QByteArray ReadIni() const
    {
        return ReadFile(Ini());
    }

    TComPort Port{nullptr};

private:
    QTemporaryDir FDir;
};

} // namespace

TEST_F(ComPortSettingsTest, StoreWritesTheSectionInItsKeyOrder)
{
    Port.Port = "/dev/ttyUSB0";
    StoreComPortSettings(Port, Ini());
    // The whole file is compared, which fixes the key order and the line ends. It also shows that
    // a standard rate writes no CustomBaudRate key.
    EXPECT_EQ(ReadIni(), "[ComPort]\nPort=/dev/ttyUSB0\nBaudRate=19200\nStopBits=1\nDataBits=8\n"
                         "Parity=None\nFlowControl=None\n");
}

TEST_F(ComPortSettingsTest, CustomRateIsStoredAndLoadedWithItsValue)
{
    Port.BaudRate = brCustom;
    Port.CustomBaudRate = 31250;
    StoreComPortSettings(Port, Ini());
    EXPECT_TRUE(ReadIni().contains("BaudRate=Custom\nCustomBaudRate=31250\n"));
    // The loading port is a new one, so the custom rate can come from nowhere but the file.
    TComPort other(nullptr);
    other.setObjectName("ComPort");
    LoadComPortSettings(other, Ini());
    EXPECT_EQ(other.BaudRate, brCustom);
    EXPECT_EQ(other.CustomBaudRate, 31250);
}

TEST_F(ComPortSettingsTest, LoadTakesTextsIgnoringCaseAndFallsBackPerKey)
{
    struct Row {
        QByteArray Section;
        TBaudRate Rate;
        TStopBits StopBits;
        TDataBits DataBits;
        TParityBits Parity;
        TRTSFlowControl Rts;
        bool Cts;
        bool Xon;
    };
    // The first row sets every key but Port. The second leaves out DataBits and gets 8. The third
    // holds a text that fits no choice in each key and gets 9600, one stop bit, 8 bits, no parity
    // and no flow control. Hardware flow control shows in the RTS and CTS fields, software flow
    // control in both Xon/Xoff directions.
    const Row rows[] = {
        {"BaudRate=115200\nStopBits=2\nDataBits=7\nParity=even\nFlowControl=hardware\n",
         br115200, sbTwoStopBits, dbSeven, prEven, rtsHandshake, true, false},
        {"BaudRate=110\nStopBits=1.5\nParity=MARK\nFlowControl=Software\n",
         br110, sbOne5StopBits, dbEight, prMark, rtsDisable, false, true},
        {"BaudRate=12345\nStopBits=3\nDataBits=9\nParity=weird\nFlowControl=odd\n",
         br9600, sbOneStopBit, dbEight, prNone, rtsDisable, false, false},
    };
    for (const Row& row : rows) {
        // The section name is in lower case while the object name is ComPort, so the section must
        // be found whatever its case.
        WriteIni("[comport]\n" + row.Section);
        TComPort port(nullptr);
        port.setObjectName("ComPort");
        port.Port = "/dev/keep";
        LoadComPortSettings(port, Ini());
        SCOPED_TRACE(row.Section.constData());
        EXPECT_EQ(port.Port, "/dev/keep") << "an absent key keeps the current value";
        EXPECT_EQ(port.BaudRate, row.Rate);
        EXPECT_EQ(port.StopBits, row.StopBits);
        EXPECT_EQ(port.DataBits, row.DataBits);
        EXPECT_EQ(port.Parity.Bits, row.Parity);
        EXPECT_EQ(port.FlowControl.ControlRTS, row.Rts);
        EXPECT_EQ(port.FlowControl.OutCTSFlow, row.Cts);
        EXPECT_EQ(port.FlowControl.XonXoffIn, row.Xon);
        EXPECT_EQ(port.FlowControl.XonXoffOut, row.Xon);
    }
}

TEST_F(ComPortSettingsTest, FileWithoutTheSectionChangesNothing)
{
    WriteIni("[Eeprom]\nAddress=001000\n");
    Port.Port = "/dev/first";
    LoadComPortSettings(Port, Ini());
    EXPECT_EQ(Port.Port, "/dev/first");
    // Still 19200 and not 9600: a missing section applies no fallback values at all.
    EXPECT_EQ(Port.BaudRate, br19200);
}

TEST_F(ComPortSettingsTest, StoreKeepsTheOtherSectionsOfTheFile)
{
    WriteIni("[Eeprom]\nAddress=001000\n[General]\nDebugLevel=1\n");
    Port.Port = "/dev/a";
    StoreComPortSettings(Port, Ini());
    const QByteArray text = ReadIni();
    // The older sections must stay byte for byte and in front, with the new section behind them.
    EXPECT_TRUE(text.startsWith("[Eeprom]\nAddress=001000\n[General]\nDebugLevel=1\n")) << text.constData();
    EXPECT_TRUE(text.contains("[ComPort]\nPort=/dev/a\nBaudRate=19200\n")) << text.constData();
}

TEST_F(ComPortSettingsTest, FailuresNameThePortAndTheReason)
{
    Port.Port = "/dev/ttyS0";
    // A folder cannot be opened as a file, whatever the user's rights, so both calls fail even
    // when the tests run as root.
    const QString dirAsFile = QFileInfo(Ini()).absolutePath();
    const QString stored = FailureOf<EComPort>([&] { StoreComPortSettings(Port, dirAsFile); });
    // The comparison ends at the line break because the reason behind it can differ between
    // systems.
    EXPECT_TRUE(stored.startsWith("/dev/ttyS0 Error: Failed to store settings\r\n")) << stored.toStdString();
    const QString loaded = FailureOf<EComPort>([&] { LoadComPortSettings(Port, dirAsFile); });
    EXPECT_TRUE(loaded.startsWith("/dev/ttyS0 Error: Failed to load settings\r\n")) << loaded.toStdString();
}

// The same job through the window and through zelkprog, each against a device of its own that
// starts with the same memory: the same outcome, the same message, the same memory afterwards.
#include "HexImage.h"
#include "SRecordImage.h"
#include "SimWindowFixture.h"

#include "main.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// What the device holds before each job: no two sectors alike, no byte erased.
QByteArray StartingMemory()
{
    QByteArray memory = PatternBytes(0x200000, 7);
    for (char& byte : memory)
        if (byte == '\xFF')
            byte = '\x5A';
    return memory;
}

const TImageRegions Gapped = {{0x1100, PatternBytes(0x300, 1)}, {0x5000, PatternBytes(0x1800, 2)}};

struct TBothRow {
    const char* Name;
    const char* FileName;
    QByteArray Contents;
    int Address;          // a raw image's start, in the address field and --address
    bool Done;            // the job succeeds; else the device hears nothing
    const char* Message;  // what the message of both front ends says
};

void PrintTo(const TBothRow& row, std::ostream* out)
{
    *out << row.Name;
}

class BothFrontEndsTest : public SimWindowFixture, public ::testing::WithParamInterface<TBothRow> {
protected:
    // The device's memory after the job, and whether it heard anything.
    struct TEnd {
        QByteArray Memory;
        std::size_t Requests = 0;
    };

    void StartWithMemory(TSimProcess& sim)
    {
        WriteFileBytes(FilePath(QStringLiteral("memory.bin")), StartingMemory());
        ASSERT_TRUE(sim.Start({QStringLiteral("--image"), FilePath(QStringLiteral("memory.bin")), QStringLiteral("--dump"),
                               sim.FilePath(QStringLiteral("dump"))}))
            << sim.Error().toStdString();
    }

    static TEnd Stop(TSimProcess& sim)
    {
        TEnd end;
        EXPECT_EQ(sim.Stop(), 0) << sim.StdErr().toStdString();
        end.Memory = ReadFileBytes(sim.FilePath(QStringLiteral("dump")));
        if (const std::optional<TDeviceStats> stats = sim.Stats())
            end.Requests = stats->Log.Requests().size();
        return end;
    }

    // zelkprog's write of the file; its standard output and error together.
    QString RunCli(const TBothRow& row, const QString& port)
    {
        QStringList args{QStringLiteral("write"), QStringLiteral("--port"), port, QStringLiteral("--baud"),
                         QStringLiteral("115200"), FilePath(QLatin1String(row.FileName))};
        if (QLatin1String(row.FileName).endsWith(QLatin1String(".bin")))
            args << QStringLiteral("--address") << QString::number(row.Address, 16);
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("ZELK_PASSWORD"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), StatePath());
        cli.setProcessEnvironment(env);
        cli.setWorkingDirectory(FilePath(QStringLiteral(".")));
        cli.start(QStringLiteral(ZELK_CLI_PROGRAM), args);
        EXPECT_TRUE(cli.waitForFinished(60000));
        CliExit = cli.exitCode();
        return QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
    }

    int CliExit = -1;
};

TEST_P(BothFrontEndsTest, GiveTheSameOutcomeMessageAndMemory)
{
    const TBothRow& row = GetParam();
    const QString message = QString::fromUtf8(row.Message);
    WriteFileBytes(FilePath(QLatin1String(row.FileName)), row.Contents);

    // The window.
    ASSERT_NO_FATAL_FAILURE(StartWithMemory(Device));
    WriteFileBytes(IniPath(), QStringLiteral("[ComPort]\nPort=%1\nBaudRate=115200\n").arg(Device.PortPath()).toUtf8());
    const TEnvironmentVariable ports("ZELK_EXTRA_PORTS", Device.PortPath().toLocal8Bit().constData());
    OpenWindow();
    ImageChoices.push_back(FilePath(QLatin1String(row.FileName)));
    Window->btnSelectEeprom->click();
    QString windowText;
    if (Window->btnUpload->isEnabled()) {
        Window->meAddress->setText(QString::number(row.Address, 16).toUpper().rightJustified(6, u'0'));
        ASSERT_TRUE(PressWithin(Window->btnUpload));
    }
    windowText = Errors.join(u'\n') + u'\n' + Window->lblStatus->text();
    CloseWindow();
    const TEnd window = Stop(Device);

    // zelkprog.
    TSimProcess cliDevice;
    ASSERT_NO_FATAL_FAILURE(StartWithMemory(cliDevice));
    const QString cliText = RunCli(row, cliDevice.PortPath());
    const TEnd cli = Stop(cliDevice);

    EXPECT_TRUE(windowText.contains(message)) << windowText.toStdString();
    EXPECT_TRUE(cliText.contains(message)) << cliText.toStdString();
    EXPECT_EQ(CliExit, row.Done ? 0 : 2) << cliText.toStdString();
    EXPECT_EQ(window.Memory, cli.Memory) << "the two front ends left different memory";
    if (!row.Done) {
        EXPECT_EQ(window.Requests, 0u) << "the window sent something";
        EXPECT_EQ(cli.Requests, 0u) << "zelkprog sent something";
        EXPECT_EQ(window.Memory, StartingMemory());
        return;
    }
    QByteArray expected = StartingMemory();
    if (QLatin1String(row.FileName).endsWith(QLatin1String(".bin")))
        expected.replace(row.Address, row.Contents.size(), row.Contents);
    else
        for (const TImageRegion& region : Gapped)
            expected.replace(region.Address, region.Data.size(), region.Data);
    EXPECT_EQ(window.Memory, expected) << "the gaps or the image are not as the file has them";
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, BothFrontEndsTest,
    ::testing::Values(
        TBothRow{"past_the_end", "image.bin", PatternBytes(0x10000, 3), 0x1F8000, false,
                 "Диапазон адресов 0x1F8000..0x207FFF выходит за пределы памяти устройства 0x000000..0x1FFFFF"},
        TBothRow{"text_named_as_raw", "image.bin", HexImageText(Gapped), 0, false, "Intel HEX"},
        TBothRow{"hex_with_gaps", "image.hex", HexImageText(Gapped), 0, true, "Операция выполнена успешно"},
        TBothRow{"srecord", "image.s19", SRecordImageText(Gapped), 0, true, "Операция выполнена успешно"},
        TBothRow{"raw", "image.bin", PatternBytes(0x2345, 4), 0x10800, true, "Операция выполнена успешно"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace

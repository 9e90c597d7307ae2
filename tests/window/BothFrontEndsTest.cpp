// The same job through the window and through zelkprog, each against a device of its own that
// starts with the same memory: the same outcome, the same message, the same memory afterwards.
#include "FieldRules.h"
#include "HexImage.h"
#include "SRecordImage.h"
#include "SimWindowFixture.h"

#include "main.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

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

// zelkprog started in folder as a script would start it, its records in state.
void StartCli(QProcess& cli, const QString& folder, const QString& state, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ZELK_PASSWORD"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    cli.setProcessEnvironment(env);
    cli.setWorkingDirectory(folder);
    cli.start(QStringLiteral(ZELK_CLI_PROGRAM), args);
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
        StartCli(cli, FilePath(QStringLiteral(".")), StatePath(), args);
        EXPECT_TRUE(cli.waitForFinished(60000));
        CliExit = cli.exitCode();
        return QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
    }

    int CliExit = -1;
};

// A write that a pulled cable cuts in the sector it erased, on the same board plugged in again at
// the same name (a link to its pseudo-terminal), then the same write again: the record it left is
// pending, put back by the retry, and the board ends holding the image with every other byte.
class BothFrontEndsCutTest : public SimWindowFixture {
protected:
    static constexpr int Start = 0x1800;
    static constexpr int Size = 3000;
    // The login, the clock, the first piece's compare reads, the reads of the bytes its erase
    // takes, their CRC, the board's fingerprint (four sector CRCs), the erase, and three chunks of
    // the sector's rewrite.
    static constexpr int CutAfter = 2 + 32 + 32 + 1 + 1 + 7;
    // The cable is pulled after a count of requests, repeats included: a wait that a busy machine
    // outlasts would move the cut, and the two front ends would rightly leave different memory.
    static constexpr int AttemptWaitMs = 1500;

    // Plugs the board with memory in at link; its memory goes to its dump at its end.
    void PlugIn(TSimProcess& sim, const QByteArray& memory, const QString& link, const QStringList& more = {})
    {
        WriteFileBytes(FilePath(QStringLiteral("plugged.bin")), memory);
        ASSERT_TRUE(sim.Start(QStringList{QStringLiteral("--image"), FilePath(QStringLiteral("plugged.bin")),
                                          QStringLiteral("--dump"), sim.FilePath(QStringLiteral("dump"))}
                              + more))
            << sim.Error().toStdString();
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(sim.PortPath(), link));
    }

    static QByteArray StopAndDump(TSimProcess& sim)
    {
        sim.Stop();
        return ReadFileBytes(sim.FilePath(QStringLiteral("dump")));
    }

    // The write of image.bin to Start on the board at link: whether it succeeded, and what it said.
    bool WriteThroughWindow(const QString& link, QString& text, const QString& address = QStringLiteral("001800"),
                            bool cancel = false)
    {
        WriteFileBytes(IniPath(), QStringLiteral("[ComPort]\nPort=%1\nBaudRate=115200\n").arg(link).toUtf8());
        const TEnvironmentVariable ports("ZELK_EXTRA_PORTS", link.toLocal8Bit().constData());
        Errors.clear();
        Messages.clear();
        OpenWindow();
        Window->Link->AttemptWaitMs = AttemptWaitMs;
        ImageChoices.push_back(FilePath(QStringLiteral("image.bin")));
        Window->btnSelectEeprom->click();
        Window->meAddress->setText(address);
        if (cancel)
            OnFirstProgress([this] { Window->btnUpload->click(); });
        EXPECT_TRUE(PressWithin(Window->btnUpload));
        const bool done = Window->LastResult == 0 && Errors.isEmpty();
        text = (Errors + Messages).join(u'\n') + u'\n' + Window->lblStatus->text();
        CloseWindow();
        return done;
    }

    bool WriteThroughCli(const QString& link, QString& text)
    {
        QProcess cli;
        StartCli(cli, FilePath(QStringLiteral(".")), StatePath(),
                 {QStringLiteral("write"), QStringLiteral("--port"), link, QStringLiteral("--address"), QStringLiteral("1800"),
                  QStringLiteral("--attempt-wait"), QString::number(AttemptWaitMs), FilePath(QStringLiteral("image.bin"))});
        EXPECT_TRUE(cli.waitForFinished(60000));
        text = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
        return cli.exitCode() == 0;
    }
};

TEST_F(BothFrontEndsCutTest, ACutWriteLeavesARecordThatTheRetryPutsBack)
{
    const QByteArray memory = PatternBytes(0x4000, 8);
    const QByteArray image = PatternBytes(Size, 9);
    WriteFileBytes(FilePath(QStringLiteral("image.bin")), image);
    QByteArray intended = memory;
    intended.replace(Start, Size, image);
    QByteArray cutMemory[2];
    QByteArray retriedMemory[2];
    for (int front = 0; front < 2; ++front) {
        const bool window = front == 0;
        SCOPED_TRACE(window ? "the window" : "zelkprog");
        const QString link = FilePath(window ? QStringLiteral("board-w") : QStringLiteral("board-c"));
        auto write = [&](QString& text) { return window ? WriteThroughWindow(link, text) : WriteThroughCli(link, text); };
        QString text;
        {
            TSimProcess cut;
            ASSERT_NO_FATAL_FAILURE(PlugIn(cut, memory, link, {QStringLiteral("--unplug-after"), QString::number(CutAfter)}));
            EXPECT_FALSE(write(text)) << text.toStdString();
            cutMemory[front] = StopAndDump(cut).left(memory.size());
        }
        const QStringList records = FilePathsIn(StatePath() + QStringLiteral("/zelkeeprom/recovery"));
        const QString record = records.value(0);
        ASSERT_FALSE(record.isEmpty()) << "no record of the erased sector: " << records.join(u' ').toStdString();
        EXPECT_TRUE(text.contains(record)) << "the cut did not name its record: " << text.toStdString();
        EXPECT_NE(cutMemory[front].mid(0x1000, 0x800), memory.mid(0x1000, 0x800)) << "the cut missed the erased sector";
        {
            TSimProcess again;
            ASSERT_NO_FATAL_FAILURE(PlugIn(again, cutMemory[front], link));
            EXPECT_TRUE(write(text)) << text.toStdString();
            retriedMemory[front] = StopAndDump(again).left(memory.size());
        }
        EXPECT_TRUE(text.contains(QStringLiteral("Операция выполнена успешно"))) << text.toStdString();
        EXPECT_TRUE(text.contains(record)) << "the retry did not say it put the record back: " << text.toStdString();
        EXPECT_FALSE(QFile::exists(record)) << "the pending record is still there";
        EXPECT_EQ(retriedMemory[front], intended) << "a byte outside the range is lost";
    }
    EXPECT_EQ(cutMemory[0], cutMemory[1]) << "the cut left different memory";
}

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
    if (!QLatin1String(row.FileName).endsWith(QLatin1String(".bin"))) {
        // A file that carries its addresses: the address field its lowest, the size field its span.
        EXPECT_EQ(HexFieldValue(Window->meAddress), 0x1100);
        EXPECT_EQ(HexFieldValue(Window->meSize), 0x6800 - 0x1100);
    }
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
    [](const auto& row) { return std::string(row.param.Name); });

} // namespace

namespace {

// A write cancelled once its first sector is done: by the window's Cancel, by Ctrl-C for zelkprog.
// Both say so, send no restart, and leave every byte past the range as it was.
TEST_F(BothFrontEndsCutTest, ACancelledWriteStopsAndSaysSo)
{
    const QByteArray memory = PatternBytes(0x10000, 8);
    const QByteArray image = PatternBytes(0x8000, 9);
    WriteFileBytes(FilePath(QStringLiteral("image.bin")), image);
    for (int front = 0; front < 2; ++front) {
        const bool window = front == 0;
        SCOPED_TRACE(window ? "the window" : "zelkprog");
        const QString link = FilePath(window ? QStringLiteral("board-w") : QStringLiteral("board-c"));
        TSimProcess sim;
        // Slow enough replies that the write is still running when the cancel comes.
        ASSERT_NO_FATAL_FAILURE(PlugIn(sim, memory, link, {QStringLiteral("--delay"), QStringLiteral("5")}));
        QString text;
        if (window) {
            EXPECT_FALSE(WriteThroughWindow(link, text, QStringLiteral("000000"), true)) << text.toStdString();
        } else {
            QProcess cli;
            const QString log = FilePath(QStringLiteral("cli.log"));
            StartCli(cli, FilePath(QStringLiteral(".")), StatePath(),
                     {QStringLiteral("write"), QStringLiteral("--port"), link, QStringLiteral("--debug"), QStringLiteral("--log"),
                      log, FilePath(QStringLiteral("image.bin"))});
            // The first chunk of the first sector on the line: "> CE", a length, its check, the write command.
            const QRegularExpression write(QStringLiteral("  > CE [0-9A-F]{2} [0-9A-F]{2} 0A "));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QFile file(log);
                    return file.open(QIODevice::ReadOnly) && QString::fromLatin1(file.readAll()).contains(write);
                },
                30000));
            ::kill(pid_t(cli.processId()), SIGINT);
            EXPECT_TRUE(cli.waitForFinished(30000));
            EXPECT_EQ(cli.exitCode(), 3);
            text = QString::fromUtf8(cli.readAllStandardOutput() + cli.readAllStandardError());
        }
        EXPECT_EQ(sim.Stop(), 0);
        const QByteArray after = ReadFileBytes(sim.FilePath(QStringLiteral("dump"))).left(memory.size());
        const std::optional<TDeviceStats> stats = sim.Stats();
        ASSERT_TRUE(stats.has_value());
        EXPECT_TRUE(text.contains(QStringLiteral("Операция прервана пользователем"))) << text.toStdString();
        EXPECT_EQ(stats->Log.Count(16), 0) << "a cancelled write restarted the device";
        EXPECT_NE(after.left(image.size()), image) << "the write ran to its end: the cancel came too late to test";
        EXPECT_EQ(after.mid(image.size()), memory.mid(image.size())) << "a byte past the range changed";
    }
}

} // namespace

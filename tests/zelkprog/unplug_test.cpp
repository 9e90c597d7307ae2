// A cable pulled while zelkprog talks to the device: the job ends within a few seconds with the
// port's error, records no success, and leaves every file of the user as it was.
#include "CliFixture.h"

#include "FileTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace ZelkDevice;

namespace {

struct TUnplugCase {
    const char* Name;
    const char* Command;  // write or read, both of 0x2000 bytes at 0x1000
    int UnplugAfter;      // requests the device answers before the cable goes
};

void PrintTo(const TUnplugCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliUnplugTest : public CliFixture, public ::testing::WithParamInterface<TUnplugCase> {};

// Far more than the job needs: its end comes one attempt wait after the cable went.
constexpr int JobBoundMs = 15000;

} // namespace

TEST_P(CliUnplugTest, EndsWithThePortsErrorAndLosesNothing)
{
    const TUnplugCase& c = GetParam();
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x4000));
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x2000));
    WriteFile(QStringLiteral("out.bin"), "the old contents");
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"),
              Sim.FilePath(QStringLiteral("memory")), QStringLiteral("--unplug-after"), QString::number(c.UnplugAfter)});
    const TFolderContents before = FolderContents(Dir.path());
    const bool write = QLatin1String(c.Command) == QLatin1String("write");

    QStringList args{QLatin1String(c.Command), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--address"),
                     QStringLiteral("1000"), QStringLiteral("--size"), QStringLiteral("2000"), QStringLiteral("--journal"),
                     QStringLiteral("runs.jsonl"), write ? QStringLiteral("image.bin") : QStringLiteral("out.bin")};
    const TCliRun run = Run(args, JobBoundMs);

    // The port's error, and on its next line the system's reason.
    const QString message = QRegularExpression::escape(QStringLiteral("COM Port Error: WriteFile function failed on %1").arg(Sim.PortPath()))
        + QStringLiteral("\r?\nThe line hung up \\([^)\r\n]+\\): the cable was pulled, or the device lost its power or was reset\\.");
    ASSERT_EQ(run.Exit, 1) << "the job did not end within its bound: " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    EXPECT_TRUE(QRegularExpression(message + QStringLiteral("\n$")).match(QString::fromUtf8(run.Err)).hasMatch()) << run.Err.constData();
    const QJsonObject line = QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl")))).object();
    EXPECT_EQ(line["exit"].toInt(), 1);
    EXPECT_EQ(line["result"].toInt(), -1) << "a pulled cable is no success";
    EXPECT_EQ(line["resultText"].toString(), QStringLiteral("Неизвестная ошибка"));
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(message)).match(line["message"].toString()).hasMatch())
        << line["message"].toString().toStdString();

    TFolderContents after = FolderContents(Dir.path());
    after.remove(QStringLiteral("ZelkEeprom.log"));
    after.remove(QStringLiteral("runs.jsonl"));
    EXPECT_EQ(ChangedPaths(before, after), QStringList()) << "a file of the user changed, or one was left behind";

    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    ASSERT_TRUE(Sim.Stats().has_value());
    EXPECT_EQ(Sim.Stats()->Faults.Unplugged, 1);
    EXPECT_EQ(requests.size(), std::size_t(c.UnplugAfter));
    EXPECT_EQ(CountOf(requests, CmdRestart), 0);
    // A restart is claimed only once the device answered it.
    if (write) {
        EXPECT_TRUE(run.Err.contains("the device was not restarted")) << run.Err.constData();
    }
    // Only the range being written may differ; a read changes nothing at all.
    QByteArray dump = ReadFile(Sim.FilePath(QStringLiteral("memory")));
    if (write)
        dump.replace(0x1000, 0x2000, memory.mid(0x1000, 0x2000));
    EXPECT_EQ(dump.left(memory.size()), memory);
}

INSTANTIATE_TEST_SUITE_P(
    PulledCable, CliUnplugTest,
    ::testing::Values(TUnplugCase{"during_authentication", "read", 0}, TUnplugCase{"during_write", "write", 12},
                      // Authentication, clock, two whole sectors erased, written and checked: the
                      // restart request is the one that finds the cable gone.
                      TUnplugCase{"at_the_restart", "write", 2 + 2 * (1 + 64 + 1)},
                      TUnplugCase{"during_read", "read", 12}),
    [](const ::testing::TestParamInfo<TUnplugCase>& row) { return std::string(row.param.Name); });

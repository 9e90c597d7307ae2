// Input that is unusable in a way only the system can tell: an image that is a folder or may not be
// read, a read target in a folder without write access, a port that is no serial device, a device
// that talks without end. Each gives a clear message, changes no file, and the next job works.
#include "CliFixture.h"

#include "BabblingDevice.h"
#include "FileTestSupport.h"

#include <QDir>
#include <QTest>

using namespace ZelkDevice;

namespace {

struct TBadInputCase {
    const char* Name;
    // SIM stands for the virtual device's path, BABBLER for the talking device's, DIR for the
    // test's folder.
    const char* Arguments;
    int Exit;
    const char* Message;  // the end of standard error, before its line break
};

void PrintTo(const TBadInputCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliBadInputTest : public CliFixture, public ::testing::WithParamInterface<TBadInputCase> {
protected:
    void SetUp() override
    {
        CliFixture::SetUp();
        // Root's program, too, is refused what the modes refuse.
        ChildSetup = DropPermissionOverrideInChild;
    }
};

// Bounds a job that would hang; five silent attempts take five seconds.
constexpr int JobBoundMs = 30000;

QStringList Arguments(const char* text, const QString& sim, const QString& babbler, const QString& dir)
{
    QStringList args = QString::fromUtf8(text).split(u' ', Qt::SkipEmptyParts);
    args.replaceInStrings(QStringLiteral("SIM"), sim);
    args.replaceInStrings(QStringLiteral("BABBLER"), babbler);
    args.replaceInStrings(QStringLiteral("DIR"), dir);
    return args;
}

} // namespace

TEST_P(CliBadInputTest, ClearMessageAndNothingLost)
{
    const TBadInputCase& c = GetParam();
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    WriteFile(QStringLiteral("unreadable.bin"), RandomBytes(0x1000));
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("unreadable.bin")), QFileDevice::Permissions()));
    WriteFile(QStringLiteral("out.bin"), "the old contents");
    WriteFile(QStringLiteral("regular"), "a file, not a serial port\n");
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("locked")));
    WriteFile(QStringLiteral("locked/out.bin"), "the old contents");
    ASSERT_TRUE(SetFolderMode(Path(QStringLiteral("locked")), false));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("image.bin"))});
    TBabblingDevice babbler(false);
    const TFolderContents before = FolderContents(Dir.path());

    const TCliRun run = Run(Arguments(c.Arguments, Sim.PortPath(), babbler.PortPath(), Dir.path()), JobBoundMs);
    ASSERT_EQ(run.Exit, c.Exit) << "exit -1: the job did not end within its bound. " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    const QString message = QString::fromUtf8(c.Message).replace(QStringLiteral("DIR"), Dir.path());
    EXPECT_TRUE(run.Err.endsWith((message + u'\n').toUtf8())) << run.Err.constData();

    TFolderContents after = FolderContents(Dir.path());
    const QByteArray log = after.take(QStringLiteral("ZelkEeprom.log"));
    EXPECT_EQ(ChangedPaths(before, after), QStringList()) << "a file of the user changed, or one was left behind";
    const qint64 lines = TBabblingDevice::LinesInLog(log);
    EXPECT_GE(lines, 0) << "the device's talk did not reach the traffic log line by line";
    if (QByteArray(c.Arguments).contains("BABBLER")) {
        EXPECT_GT(lines, 100) << "the device did not talk";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !babbler.HostPresent(); }, 5000)) << "the port stayed open";
    }

    // Nothing is left locked or half-done: the next job on the device works.
    const TCliRun next = Run({QStringLiteral("verify"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("image.bin")});
    EXPECT_EQ(next.Exit, 0) << next.Err.constData();
    EXPECT_EQ(Commands(StopSimAndTakeRequests()), (std::vector<int>{CmdAuthenticate, CmdBlockCrc}))
        << "the bad job reached the device";
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CliBadInputTest,
    ::testing::Values(
        TBadInputCase{"image_is_a_folder", "write --port SIM folder", 2,
                      "Cannot open file \"folder\". file to open is a directory."},
        TBadInputCase{"image_unreadable", "write --port SIM unreadable.bin", 2,
                      "Cannot open file \"unreadable.bin\". Permission denied."},
        TBadInputCase{"read_into_folder_without_write_access", "read --port SIM --size 100 locked/out.bin", 2,
                      "Cannot create file \"locked/out.bin\". Permission denied."},
        TBadInputCase{"port_is_a_regular_file", "write --port DIR/regular image.bin", 1,
                      "COM Port Error: Unable to open com port on DIR/regular\n"
                      "Not a serial device: DIR/regular is no terminal line."},
        TBadInputCase{"port_is_dev_null", "write --port /dev/null image.bin", 1,
                      "COM Port Error: Unable to open com port on /dev/null\n"
                      "Not a serial device: /dev/null is no terminal line."},
        TBadInputCase{"port_is_a_folder", "read --port DIR/folder --size 100 out.bin", 1,
                      "COM Port Error: Unable to open com port on DIR/folder\n"
                      "Not a serial device: DIR/folder is no terminal line."},
        TBadInputCase{"device_babbles_without_end", "read --port BABBLER --size 100 out.bin", 1,
                      "Ошибка аутентификации: \nУстройство не ответило вовремя."}),
    [](const ::testing::TestParamInfo<TBadInputCase>& row) { return std::string(row.param.Name); });

TEST_F(CliBadInputTest, RepliesAmongEndlessTalkAreFound)
{
    const QByteArray memory = RandomBytes(0x3000);
    TDeviceOptions options;
    options.Image = memory;
    TBabblingDevice babbler(true, options);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1800));

    // A write, then a read of it back.
    const QStringList jobs[] = {{QStringLiteral("write"), QStringLiteral("--address"), QStringLiteral("800"), QStringLiteral("image.bin")},
                                {QStringLiteral("read"), QStringLiteral("--size"), QStringLiteral("3000"), QStringLiteral("out.bin")}};
    for (const QStringList& job : jobs) {
        const TCliRun run = Run(QStringList{job[0], QStringLiteral("--port"), babbler.PortPath()} + job.mid(1), JobBoundMs);
        EXPECT_EQ(run.Exit, 0) << job[0].toStdString() << ": " << run.Err.constData();
    }
    babbler.Stop();
    QByteArray expected = memory;
    expected.replace(0x800, 0x1800, ReadFile(Path(QStringLiteral("image.bin"))));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out.bin"))), expected);
    EXPECT_EQ(babbler.Model().Memory().left(0x3000), expected);
    // The jobs take a few tens of milliseconds: the device talks through them, dozens of lines.
    EXPECT_GT(babbler.LinesSent(), 20) << "the device did not talk";
    EXPECT_GT(TBabblingDevice::LinesInLog(ReadFile(Path(QStringLiteral("ZelkEeprom.log")))), 20);
}

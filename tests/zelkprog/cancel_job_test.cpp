// SIGINT and SIGTERM during a job do what the window's Cancel does: the port is closed, the
// operation unwinds at its next request, nothing is saved, and the exit status is 3.
#include "CliFixture.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

using namespace ZelkDevice;

namespace {

class CliCancelTest : public CliFixture {
protected:
    // Starts a job whose traffic log shows every frame, so the test can see where it stands.
    void StartTraced(QProcess& process, const QStringList& args)
    {
        Start(process, args + QStringList{QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--debug"),
                                          QStringLiteral("--log"), QStringLiteral("traffic.log")});
    }

    bool WaitForRequest(std::uint8_t command) { return WaitForRequestInLog(QStringLiteral("traffic.log"), command); }
};

} // namespace

TEST_F(CliCancelTest, SigintDuringALongWriteStopsBeforeTheRestart)
{
    StartSim({QStringLiteral("--delay"), QStringLiteral("5")});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x10000));
    QProcess process;
    StartTraced(process, {QStringLiteral("write"), QStringLiteral("--journal"), QStringLiteral("runs.jsonl"),
                          QStringLiteral("image.bin")});
    ASSERT_TRUE(WaitForRequest(CmdWrite)) << process.readAllStandardError().constData();

    EXPECT_EQ(Interrupt(process, SIGINT), 3);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(process.readAllStandardError().endsWith("Операция прервана пользователем\n"));
    const QJsonObject line = QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl")))).object();
    EXPECT_EQ(line["exit"].toInt(), 3);
    EXPECT_EQ(line["result"].toInt(), -3);

    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdRestart), 0);
    EXPECT_LT(CountOf(requests, CmdWrite), 16 * 64) << "the write ran to its end";
}

TEST_F(CliCancelTest, SigtermDuringAReadSavesNothing)
{
    WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x10000));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--delay"), QStringLiteral("5")});
    QProcess process;
    StartTraced(process, {QStringLiteral("read"), QStringLiteral("--size"), QStringLiteral("10000"),
                          QStringLiteral("out.bin")});
    ASSERT_TRUE(WaitForRequest(CmdRead)) << process.readAllStandardError().constData();

    EXPECT_EQ(Interrupt(process, SIGTERM), 3);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.bin"))));
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("memory.bin"), QStringLiteral("traffic.log")})) << "no file left behind";
    EXPECT_LT(CountOf(StopSimAndTakeRequests(), CmdRead), 0x10000 / 64);
}

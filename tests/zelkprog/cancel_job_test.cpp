// SIGINT and SIGTERM during a job do what the window's Cancel does: the port is closed, the
// operation unwinds at its next request, nothing is saved, and the exit status is 3.
#include "CliFixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <iostream>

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

namespace {

struct TPromptCancelCase {
    const char* Name;
    QStringList SimOptions;
    std::uint8_t WaitingFor;  // the request whose reply is awaited when the signal comes
};

void PrintTo(const TPromptCancelCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliPromptCancelTest : public CliCancelTest, public ::testing::WithParamInterface<TPromptCancelCase> {};

} // namespace

TEST_P(CliPromptCancelTest, CancelEndsTheWaitAtOnceAndSendsNothingMore)
{
    const TPromptCancelCase& c = GetParam();
    StartSim(c.SimOptions);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x10000));
    QProcess process;
    // Each attempt would wait five seconds for its reply.
    StartTraced(process, {QStringLiteral("write"), QStringLiteral("--attempt-wait"), QStringLiteral("5000"),
                          QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")});
    ASSERT_TRUE(WaitForRequest(c.WaitingFor)) << process.readAllStandardError().constData();

    const QDateTime signalled = QDateTime::currentDateTime();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(Interrupt(process, SIGINT), 3);
    const qint64 tookMs = clock.elapsed();
    EXPECT_LT(tookMs, 500) << "the cancel waited for the attempt to run out";
    std::cout << "[ measured ] " << c.Name << ": SIGINT to exit " << tookMs << " ms\n";

    const QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(err.contains(" 0 repeated attempts, ")) << "the attempt cut short counts as a repeat: " << err.constData();
    const QJsonObject line = QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl")))).object();
    EXPECT_EQ(line["exit"].toInt(), 3);
    EXPECT_EQ(line["result"].toInt(), -3);
    EXPECT_EQ(line["link"].toObject()["retries"].toInt(-1), 0);
    EXPECT_EQ(line["link"].toObject()["timeouts"].toInt(-1), 0) << "a cancel is no time-out";

    // No request left after the signal: the traffic log's requests all went out before it (a reply
    // takes 400 ms at the least), and every one the program counts is one the device heard.
    for (const QByteArray& logged : ReadFile(Path(QStringLiteral("traffic.log"))).split('\n'))
        if (logged.contains("  > CE "))
            EXPECT_LE(QDateTime::fromString(QString::fromLatin1(logged.left(23)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                      signalled.addMSecs(200)) << logged.constData();
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(qint64(requests.size()), line["link"].toObject()["requests"].toInteger());
    EXPECT_EQ(requests.back().Command, c.WaitingFor);
    EXPECT_EQ(CountOf(requests, CmdRestart), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CliPromptCancelTest,
    ::testing::Values(TPromptCancelCase{"silent_device_at_the_login", {QStringLiteral("--silent")}, CmdAuthenticate},
                      TPromptCancelCase{"slow_device_during_the_write", {QStringLiteral("--delay"), QStringLiteral("400")}, CmdWrite}),
    [](const ::testing::TestParamInfo<TPromptCancelCase>& row) { return std::string(row.param.Name); });

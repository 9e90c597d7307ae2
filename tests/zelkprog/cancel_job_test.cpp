// SIGINT, SIGTERM and a closed terminal during a job do what the window's Cancel does: the wait
// ends at once, nothing more is sent, nothing is saved, the run is recorded with exit status 3.
#include "CliFixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <unistd.h>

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
    ::kill(pid_t(process.processId()), SIGINT);
    // The run's journal line is its last act before the program tears down (which a sanitizer's
    // leak check makes slow): its time is the cancel's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(Path(QStringLiteral("runs.jsonl"))).endsWith('\n'); }, 30000));
    const qint64 tookMs = clock.elapsed();
    EXPECT_LT(tookMs, 500) << "the cancel waited for the attempt to run out";
    std::cout << "[ measured ] " << c.Name << ": SIGINT to the journal line " << tookMs << " ms\n";
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 3);

    const QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(err.contains(" 0 repeated attempts, ")) << "the attempt cut short counts as a repeat: " << err.constData();
    const QJsonObject line = QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl")))).object();
    EXPECT_EQ(line["exit"].toInt(), 3);
    EXPECT_EQ(line["result"].toInt(), -3);
    EXPECT_EQ(line["link"].toObject()["retries"].toInt(-1), 0);
    EXPECT_EQ(line["link"].toObject()["timeouts"].toInt(-1), 0) << "a cancel is no time-out";

    // No request left after the signal: the traffic log's requests all went out before it (a reply
    // takes 400 ms at the least), and every one the program counts is one the device heard.
    for (const QByteArray& logged : ReadFile(Path(QStringLiteral("traffic.log"))).split('\n')) {
        if (!logged.contains("  > CE "))
            continue;
        EXPECT_LE(QDateTime::fromString(QString::fromLatin1(logged.left(23)), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                  signalled.addMSecs(200)) << logged.constData();
    }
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

namespace {

// A terminal of the program's own that the test can hang up, as a closed terminal window or a
// dropped SSH session does: the program leads a session whose controlling terminal it is, with
// standard output and standard error on it.
class THangUpTerminal {
public:
    THangUpTerminal()
    {
        FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (FMaster >= 0 && ::grantpt(FMaster) == 0 && ::unlockpt(FMaster) == 0)
            FSlave = ::ptsname(FMaster);
    }
    ~THangUpTerminal() { HangUp(); }
    THangUpTerminal(const THangUpTerminal&) = delete;
    THangUpTerminal& operator=(const THangUpTerminal&) = delete;

    bool IsOpen() const { return FMaster >= 0 && !FSlave.isEmpty(); }

    // Runs in the program's process before it starts.
    std::function<void()> ChildSetup() const
    {
        const QByteArray slave = FSlave;
        return [slave] {
            ::setsid();
            // The first terminal a session leader opens becomes its controlling terminal.
            const int fd = ::open(slave.constData(), O_RDWR);
            if (fd >= 0) {
                ::dup2(fd, STDOUT_FILENO);
                ::dup2(fd, STDERR_FILENO);
            }
        };
    }

    // The other end goes away: the kernel sends SIGHUP to the session, and the terminal takes no more.
    void HangUp()
    {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }

private:
    int FMaster = -1;
    QByteArray FSlave;
};

} // namespace

TEST_F(CliCancelTest, ClosedTerminalDuringAWriteIsRecordedAndTheWriteResumes)
{
    THangUpTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x10000));
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x10000));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--delay"), QStringLiteral("5"),
              QStringLiteral("--dump"), Path(QStringLiteral("after-cut.bin"))});
    ChildSetup = terminal.ChildSetup();
    QProcess process;
    StartTraced(process, {QStringLiteral("write"), QStringLiteral("--journal"), QStringLiteral("runs.jsonl"),
                          QStringLiteral("image.bin")});
    ChildSetup = nullptr;
    ASSERT_TRUE(WaitForRequest(CmdWrite));
    // Well into the write: a few sectors verified, so that a resume has something to skip.
    const QRegularExpression blockCrc(QStringLiteral("  > CE [0-9A-F]{2} [0-9A-F]{2} 0F "));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString log = QString::fromLatin1(ReadFile(Path(QStringLiteral("traffic.log"))));
            int verified = 0;
            for (QRegularExpressionMatchIterator m = blockCrc.globalMatch(log); m.hasNext(); m.next())
                ++verified;
            return verified >= 3;
        },
        60000));

    terminal.HangUp();
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit) << "the hang-up killed the program";
    EXPECT_EQ(process.exitCode(), 3) << "the summary that could not reach the closed terminal made an error of it";
    const QJsonObject line = QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl")))).object();
    EXPECT_EQ(line["exit"].toInt(), 3);
    EXPECT_EQ(line["result"].toInt(), -3);
    EXPECT_FALSE(line["restarted"].toBool(true));
    EXPECT_EQ(CountOf(StopSimAndTakeRequests(), CmdRestart), 0);

    // The recorded run is what a resume starts from.
    WriteFile(QStringLiteral("device.bin"), ReadFile(Path(QStringLiteral("after-cut.bin"))));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("device.bin")), QStringLiteral("--dump"),
              Path(QStringLiteral("after-resume.bin"))});
    const TCliRun resumed = Run({QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--journal"),
                                 QStringLiteral("runs.jsonl"), QStringLiteral("--resume"), QStringLiteral("image.bin")});
    EXPECT_EQ(resumed.Exit, 0) << resumed.Err.constData();
    EXPECT_TRUE(resumed.Err.contains("resumed from 0x00")) << resumed.Err.constData();
    EXPECT_FALSE(resumed.Err.contains("the earlier run had verified nothing")) << resumed.Err.constData();
    StopSimAndTakeRequests();
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("after-resume.bin"))).left(image.size()) == image);
    EXPECT_NE(memory, image);
}

// The system log's writer: messages as syslog(3) sends them, and a log that reads no more, is
// gone or is flooded never holds up the caller; what it did not take is counted.
#include "LogSocket.h"
#include "SystemLogWriter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <syslog.h>
#include <unistd.h>

namespace {

class SystemLogWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    QString SocketPath() const { return FDir.filePath(QStringLiteral("log")); }

private:
    QTemporaryDir FDir;
};

} // namespace

TEST_F(SystemLogWriterTest, MessagesGoOutAsSyslogSendsThem)
{
    TLogSocket log(SocketPath());
    ASSERT_TRUE(log.Bound());
    TSystemLogWriter writer("zelkprog", log.Path());
    EXPECT_TRUE(writer.Unreachable().isEmpty());
    writer.Send(LOG_INFO, R"({"exit":0})");
    writer.Send(LOG_ERR, R"({"exit":1})");
    const QByteArray pid = QByteArray::number(::getpid());
    for (const QByteArray& expected : {QByteArray("<14>"), QByteArray("<11>")}) {
        const QByteArray message = log.Receive();
        EXPECT_TRUE(message.startsWith(expected)) << message.constData();
        // "<14>Dec  6 02:13:46 zelkprog[123]: text": the month in English, the day padded to two.
        EXPECT_EQ(message.indexOf(" zelkprog[" + pid + "]: "), expected.size() + 15) << message.constData();
        EXPECT_TRUE(message.endsWith(expected == "<14>" ? R"({"exit":0})" : R"({"exit":1})")) << message.constData();
    }
    EXPECT_EQ(writer.Finish(), 0);
}

TEST_F(SystemLogWriterTest, ALogThatReadsNoMoreHoldsUpNothingAndItsLinesAreCounted)
{
    TLogSocket log(SocketPath());
    ASSERT_TRUE(log.Bound());
    ASSERT_TRUE(log.Stall());
    TSystemLogWriter writer("zelkprog", log.Path());
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i)
        writer.Send(LOG_INFO, "line");
    EXPECT_LT(clock.elapsed(), 500) << "the caller waited for the log";
    EXPECT_EQ(writer.Finish(), 3);
    // Each line has its second from when it was queued; they wait side by side, not one after another.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_LT(clock.elapsed(), 2900);
}

TEST_F(SystemLogWriterTest, AFloodBeyondTheQueueIsCountedNotWaitedFor)
{
    TLogSocket log(SocketPath());
    ASSERT_TRUE(log.Bound());
    ASSERT_TRUE(log.Stall());
    TSystemLogWriter writer("zelkprog", log.Path());
    const int sent = int(TSystemLogWriter::QueueLimit) + 50;
    for (int i = 0; i < sent; ++i)
        writer.Send(LOG_INFO, "line");
    EXPECT_EQ(writer.Finish(), sent);
}

TEST_F(SystemLogWriterTest, NoLogIsSaidAndItsLinesCounted)
{
    TSystemLogWriter writer("zelkprog", QFile::encodeName(SocketPath()));
    EXPECT_TRUE(writer.Unreachable().startsWith(SocketPath() + QStringLiteral(": "))) << writer.Unreachable().toStdString();
    writer.Send(LOG_INFO, "line");
    EXPECT_EQ(writer.Finish(), 1);
}

TEST_F(SystemLogWriterTest, ALogThatComesBackIsConnectedToAgain)
{
    auto log = std::make_unique<TLogSocket>(SocketPath());
    ASSERT_TRUE(log->Bound());
    TSystemLogWriter writer("zelkprog", log->Path());
    writer.Send(LOG_INFO, "first");
    EXPECT_TRUE(log->Receive().endsWith("first"));
    // A restarted journald: the old socket is gone, a new one listens at the same path.
    log.reset();
    log = std::make_unique<TLogSocket>(SocketPath());
    ASSERT_TRUE(log->Bound());
    writer.Send(LOG_INFO, "second");
    EXPECT_TRUE(log->Receive().endsWith("second"));
    EXPECT_EQ(writer.Finish(), 0);
}

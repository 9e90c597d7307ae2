// Request and reply: attempts, late and error replies, what reaches the caller.
#include "Errors.h"
#include "FailureOf.h"
#include "LinkFixture.h"

#include <QTimer>

namespace {

const std::uint8_t ReadPayload[] = {0x00, 0x10, 0x00, 0x40};

class ExchangeTest : public LinkFixture {
protected:
    // The device answers the given attempt (1-based) with reply; it ignores the others.
    void AnswerAttempt(int attempt, const QByteArray& reply)
    {
        Line->OnWrite = [this, attempt, reply](const QByteArray&) {
            if (Line->Written.size() == attempt)
                Line->Deliver(reply);
        };
    }

    bool Read(std::uint8_t& capacity)
    {
        return Link->Exchange(8, '6', ReadPayload, 4, Buffer, capacity, Result);
    }

    std::uint8_t Buffer[65] = {};  // one spare byte shows a copy past the count
    int Result = 12345;
};

} // namespace

TEST_F(ExchangeTest, AnswerInFirstOrThirdAttempt)
{
    for (int attempt : {1, 3}) {
        Line->Written.clear();
        AnswerAttempt(attempt, ReplyFrame('1'));
        EXPECT_TRUE(Link->Command(16, '1', nullptr, 0, Result)) << attempt;
        EXPECT_EQ(Result, 0);
        EXPECT_EQ(Line->Written.size(), attempt);
        for (const QByteArray& frame : Line->Written)
            EXPECT_EQ(frame, Line->Written[0]) << "every attempt sends the same request";
    }
}

TEST_F(ExchangeTest, SilentDeviceGetsFiveFramesAndMinusTwo)
{
    EXPECT_FALSE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Result, -2);
    EXPECT_EQ(Line->Written.size(), 5);
    EXPECT_FALSE(Link->Waiting);
    EXPECT_EQ(ResultText(Result), "Устройство не ответило вовремя");
}

TEST_F(ExchangeTest, LateReplyIsTakenByTheNextAttempt)
{
    // Half an attempt late, with room either side for a loaded machine.
    Link->AttemptWaitMs = 500;
    Line->OnWrite = [this](const QByteArray&) {
        if (Line->Written.size() == 1)
            Line->Deliver(ReplyFrame('1'), 750);
    };
    EXPECT_TRUE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Line->Written.size(), 2);
}

TEST_F(ExchangeTest, ErrorRepliesEndTheExchangeWithTheirCode)
{
    struct Row {
        QByteArray Data;
        int Code;
    };
    for (const Row& row : {Row{"\x1B", 27}, Row{"", -1}, Row{QByteArray(1, '\0'), -2}, Row{"\xFF", 255}}) {
        Line->Written.clear();
        AnswerAttempt(1, ReplyFrame('2', row.Data));
        std::uint8_t capacity = 64;
        EXPECT_FALSE(Read(capacity));
        EXPECT_EQ(Result, row.Code);
        EXPECT_EQ(capacity, 64) << "capacity stays after an error reply";
        EXPECT_EQ(Line->Written.size(), 1) << "an error reply is not asked again";
    }
    EXPECT_EQ(ResultText(27), "Неверный пароль инженера");
}

TEST_F(ExchangeTest, ReplyDataIsCutToTheCapacity)
{
    QByteArray full(64, '\0');
    for (int i = 0; i < 64; ++i)
        full[i] = char(i + 1);
    struct Row {
        QByteArray Data;
        std::uint8_t Capacity;
        std::uint8_t Copied;
    };
    for (const Row& row : {Row{full, 64, 64}, Row{full, 10, 10}, Row{"abc", 64, 3}, Row{"", 64, 0}}) {
        std::fill(std::begin(Buffer), std::end(Buffer), 0xEE);
        AnswerAttempt(1, ReplyFrame('6', row.Data));
        Line->Written.clear();
        std::uint8_t capacity = row.Capacity;
        EXPECT_TRUE(Read(capacity));
        EXPECT_EQ(capacity, row.Copied);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(Buffer), row.Copied), row.Data.left(row.Copied));
        EXPECT_EQ(Buffer[row.Copied], 0xEE) << "nothing is copied beyond the count";
    }
}

TEST_F(ExchangeTest, CommandCopiesNothing)
{
    AnswerAttempt(1, ReplyFrame('1', "data"));
    EXPECT_TRUE(Link->Command(10, '1', ReadPayload, 4, Result));
    EXPECT_EQ(Result, 0);
}

TEST_F(ExchangeTest, CodeStoredDuringTheWaitSurvives)
{
    // The window's Cancel runs inside the wait: it stores -3 and closes the port.
    Line->OnWrite = [this](const QByteArray&) {
        if (Line->Written.size() == 5)
            QTimer::singleShot(0, [this] { Result = -3; });
    };
    EXPECT_FALSE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Result, -3);
}

TEST_F(ExchangeTest, CancelClosingThePortFailsTheNextAttemptsWrite)
{
    Line->OnWrite = [this](const QByteArray&) {
        QTimer::singleShot(0, [this] {
            Result = -3;
            Link->ComPort->SetConnected(false);
        });
    };
    EXPECT_EQ(FailureOf<EComPortExt>([&] { Link->Command(16, '1', nullptr, 0, Result); }),
              "COM Port Error: WriteFile function failed on /dev/fake");
    EXPECT_EQ(Line->Written.size(), 1);
    EXPECT_EQ(Result, -3);
}

TEST_F(ExchangeTest, WriteErrorLeavesAtOnce)
{
    Line->FailWrite = true;
    EXPECT_THROW(Link->Command(16, '1', nullptr, 0, Result), EComPortExt);
    EXPECT_EQ(Result, -1) << "a request that never went out is no success";
    EXPECT_TRUE(Link->Waiting) << "the capture stays armed until the next request";
}

TEST_F(ExchangeTest, StatisticsCountTheJob)
{
    Line->OnWrite = [this](const QByteArray&) {
        if (Line->Written.size() == 2)
            Line->Deliver("noise\n" + ReplyFrame('2', "\x15"));
    };
    Link->Stats = {};
    EXPECT_FALSE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Link->Stats.Requests, 1u);
    EXPECT_EQ(Link->Stats.Retries, 1u);
    EXPECT_EQ(Link->Stats.ErrorReplies, 1u);
    EXPECT_EQ(Link->Stats.NoiseBytes, 6u);
    EXPECT_EQ(Link->Stats.BytesSent, 10u);
    EXPECT_EQ(Link->Stats.BytesReceived, 12u);
}

// Request and reply: attempts, late and error replies, what reaches the caller.
#include "Errors.h"
#include "FailureOf.h"
#include "LinkFixture.h"

#include <QElapsedTimer>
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

    // A read of 64 bytes at address: true when the reply brought them.
    bool ReadAt(int address)
    {
        const std::uint8_t payload[4] = {std::uint8_t(address), std::uint8_t(address >> 8), std::uint8_t(address >> 16), 64};
        std::uint8_t capacity = 64;
        return Link->Exchange(8, '6', payload, 4, Buffer, capacity, Result) && capacity == 64;
    }

    // A device that answers every frame, in the order the frames came, each after the latency
    // of its turn (the last one given holds for the rest). Reads bring 64 bytes telling their
    // address; block CRCs the low two bytes of theirs; anything else an acknowledgement.
    void AnswerInOrderAfter(QList<int> latencies)
    {
        FClock.start();
        FLastDue = 0;
        Line->OnWrite = [this, latencies](const QByteArray& frame) {
            const int turn = int(Line->Written.size()) - 1;
            const qint64 now = FClock.elapsed();
            // Another request than the last (a repeat is the same frame again) while the device
            // has not yet sent every reply it owes.
            if (turn > 0 && frame != Line->Written[turn - 1] && now < FLastDue)
                ++Overlaps;
            FLastDue = std::max(FLastDue, now + latencies.value(turn, latencies.last()));
            Line->Deliver(ReplyTo(frame), int(FLastDue - now));
        };
    }

    static QByteArray ReplyTo(const QByteArray& frame)
    {
        switch (frame[3]) {
        case 8: return ReplyFrame('6', ReadData(std::uint8_t(frame[4]) | std::uint8_t(frame[5]) << 8 | std::uint8_t(frame[6]) << 16));
        case 15: return ReplyFrame('7', frame.mid(4, 2));
        default: return ReplyFrame('1');
        }
    }

    // The 64 bytes the device above holds at address.
    static QByteArray ReadData(int address)
    {
        QByteArray data(64, '\0');
        for (int i = 0; i < 64; ++i)
            data[i] = char((address >> 6) + i);
        return data;
    }

    // The device answers the frames written, in turn, with what the script gives for that turn
    // (nothing for a turn past its end): each piece of bytes after its delay from the write, in
    // order on the line.
    struct TPiece {
        QByteArray Bytes;
        int DelayMs = 0;
    };
    void Script(QList<QList<TPiece>> turns)
    {
        Line->OnWrite = [this, turns](const QByteArray&) {
            for (const TPiece& piece : turns.value(Line->Written.size() - 1))
                Line->Deliver(piece.Bytes, piece.DelayMs);
        };
    }

    // A block CRC request of 4096 bytes at address; true with its two bytes in Buffer.
    bool CrcAt(int address)
    {
        const std::uint8_t payload[5] = {std::uint8_t(address), std::uint8_t(address >> 8), std::uint8_t(address >> 16), 0, 0x10};
        std::uint8_t capacity = 2;
        return Link->Exchange(15, '7', payload, 5, Buffer, capacity, Result) && capacity == 2;
    }

    static QByteArray Crc(int value)
    {
        QByteArray data(2, '\0');
        data[0] = char(value);
        data[1] = char(value >> 8);
        return ReplyFrame('7', data);
    }
    int BufferCrc() const { return Buffer[0] | Buffer[1] << 8; }

    QByteArray BufferData() const { return QByteArray(reinterpret_cast<const char*>(Buffer), 64); }

    // Every read request written, by address, in order.
    QList<int> ReadsWritten() const
    {
        QList<int> reads;
        for (const QByteArray& f : Line->Written)
            if (f[3] == 8)
                reads << (std::uint8_t(f[4]) | std::uint8_t(f[5]) << 8 | std::uint8_t(f[6]) << 16);
        return reads;
    }

    std::uint8_t Buffer[65] = {};  // one spare byte shows a copy past the count
    int Result = 12345;
    int Overlaps = 0;  // requests the device above got before it had answered the one before

private:
    QElapsedTimer FClock;
    qint64 FLastDue = 0;
};

struct TLateCase {
    const char* Name;
    int WaitMs;
    int LatencyMs;
};

void PrintTo(const TLateCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LateReplyTest : public ExchangeTest, public ::testing::WithParamInterface<TLateCase> {};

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
              "COM Port Error: WriteFile function failed on /dev/fake\r\nThe port is closed");
    EXPECT_EQ(Line->Written.size(), 1);
    EXPECT_EQ(Result, -3);
}

TEST_F(ExchangeTest, CancelEndsEveryWaitAtOnceAndNothingIsSentAfterIt)
{
    // Waits far longer than any bound below: only a cancel that ends them passes.
    Link->AttemptWaitMs = 5000;
    const struct {
        const char* Case;
        bool Owed;  // the cancel comes while replies owed by an earlier read's repeat are awaited
    } rows[] = {{"waiting for the reply", false}, {"waiting for owed replies", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Link->ComPort->SetConnected(false);
        Link->ComPort->SetConnected(true);
        Line->Written.clear();
        Link->Stats = {};
        std::uint8_t capacity = 64;
        if (row.Owed) {
            // The second attempt is answered at once, the first's reply is owed: the next read
            // waits for it.
            Link->AttemptWaitMs = 100;
            AnswerAttempt(2, ReplyFrame('6', "ab"));
            ASSERT_TRUE(Read(capacity));
            Link->AttemptWaitMs = 5000;
            Line->OnWrite = nullptr;
        }
        const qsizetype sentBefore = Line->Written.size();
        const TLinkStats before = Link->Stats;
        QTimer::singleShot(20, [this] { Link->Cancel(); });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(row.Owed ? Read(capacity) : Link->Command(16, '1', nullptr, 0, Result));
        EXPECT_LT(clock.elapsed(), 2500) << "the cancel did not end the wait";
        EXPECT_EQ(Result, ResultCancelled);
        // Waiting for owed replies, the link sends nothing; the read it waited for never goes out.
        const qsizetype sent = sentBefore + (row.Owed ? 0 : 1);
        EXPECT_EQ(Line->Written.size(), sent) << "a request went out after the cancel";
        EXPECT_EQ(Link->Stats.Retries, before.Retries) << "the attempt cut short counts as a repeat";
        EXPECT_EQ(Link->Stats.Timeouts, before.Timeouts) << "a cancel is no time-out";
        EXPECT_FALSE(Link->Waiting);

        // The next request of the cancelled operation fails at once without going out.
        EXPECT_FALSE(Link->Command(16, '1', nullptr, 0, Result));
        EXPECT_EQ(Result, ResultCancelled);
        EXPECT_EQ(Line->Written.size(), sent);
        EXPECT_TRUE(Link->Cancelled());
    }

    // The next opening of the port is a new operation.
    Link->ComPort->SetConnected(false);
    Link->ComPort->SetConnected(true);
    EXPECT_FALSE(Link->Cancelled());
    Line->Written.clear();
    AnswerAttempt(1, ReplyFrame('1'));
    EXPECT_TRUE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Line->Written.size(), 1);
}

TEST_F(ExchangeTest, CodeStoredByTheCancelIsKept)
{
    // The window stores its own code before it cancels; the exchange keeps it.
    Link->AttemptWaitMs = 5000;
    QTimer::singleShot(20, [this] {
        Result = -7;
        Link->Cancel();
    });
    EXPECT_FALSE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Result, -7);
}

TEST_F(ExchangeTest, PulledCableEndsTheWaitAtOnce)
{
    // Nothing can come on a port that closed: the next attempt's write fails at once, not after the wait.
    Link->AttemptWaitMs = 5000;
    Line->OnWrite = [this](const QByteArray&) { QTimer::singleShot(20, [this] { Line->Unplug(); }); };
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(FailureOf<EComPortExt>([&] { Link->Command(16, '1', nullptr, 0, Result); }),
              "COM Port Error: WriteFile function failed on /dev/fake\r\nThe line hung up: the cable was pulled, or the device lost its power or was reset");
    EXPECT_LT(clock.elapsed(), 2500) << "the wait went on with the port closed";
    EXPECT_EQ(Line->Written.size(), 1);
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

TEST_F(ExchangeTest, ReplyBehindAnIncompleteFalseHeaderIsFoundInTheSameAttempt)
{
    AnswerAttempt(1, FalseHeader() + ReplyFrame('1'));
    EXPECT_TRUE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(Line->Written.size(), 1) << "the closing parse of the first attempt finds it";
}

TEST_F(ExchangeTest, DefaultWaitTakesAReplyAfterEightHundredMilliseconds)
{
    Link->AttemptWaitMs = TZelk(nullptr).AttemptWaitMs;
    Line->OnWrite = [this](const QByteArray&) { Line->Deliver(ReplyFrame('1'), 800); };
    EXPECT_TRUE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Line->Written.size(), 1);
}

TEST_F(ExchangeTest, TrafficLogFailureInTheClosingParseIsNoSuccess)
{
    // The line break behind the false header completes a text line only in the closing parse,
    // and the log cannot take it.
    Link->LogFileName.clear();
    AnswerAttempt(1, FalseHeader() + "\nabcd");
    EXPECT_THROW(Link->Command(16, '1', nullptr, 0, Result), EZelkError);
    EXPECT_EQ(Result, -1);
}

TEST_P(LateReplyTest, EveryReadGetsItsOwnBytes)
{
    // Replies carry no address: had the repeat's reply been taken as the next read's, that
    // read would hold the bytes of the one before.
    Link->AttemptWaitMs = GetParam().WaitMs;
    AnswerInOrderAfter({GetParam().LatencyMs});
    for (int address : {0x1000, 0x1040, 0x1080}) {
        ASSERT_TRUE(ReadAt(address)) << address;
        EXPECT_EQ(BufferData(), ReadData(address)) << address;
    }
    EXPECT_GT(Link->Stats.Retries, 0u);
    EXPECT_GE(Link->Stats.StrayReplies, 1u) << "the first read's repeats' replies came and were dropped";
    for (int address : {0x1000, 0x1040, 0x1080})
        EXPECT_TRUE(ReadsWritten().contains(address));
    // The first read showed how late the device answers: the wait grew to fit it.
    EXPECT_EQ(ReadsWritten().count(0x1040), 1);
    EXPECT_EQ(ReadsWritten().count(0x1080), 1);
}

TEST_P(LateReplyTest, SlowerDeviceNeverGetsARequestBeforeItsPreviousReply)
{
    // Every kind of request, each answered later than the wait: only its own repeats may reach
    // the device before it has answered, and every reply is the request's own.
    Link->AttemptWaitMs = GetParam().WaitMs;
    AnswerInOrderAfter({GetParam().LatencyMs});
    const std::uint8_t write[5] = {0x00, 0x10, 0x00, 0xAA, 0xBB};
    const std::uint8_t erase[3] = {0x00, 0x10, 0x00};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(Link->Command(11, '1', erase, 3, Result));
        EXPECT_TRUE(Link->Command(10, '1', write, 5, Result));
        ASSERT_TRUE(ReadAt(0x1000 + 0x40 * round));
        EXPECT_EQ(BufferData(), ReadData(0x1000 + 0x40 * round));
        ASSERT_TRUE(CrcAt(0x3000 + round));
        EXPECT_EQ(BufferCrc(), 0x3000 + round);
        EXPECT_TRUE(Link->Command(16, '1', nullptr, 0, Result));
    }
    EXPECT_GT(Link->Stats.Retries, 0u) << "the device was slower than the first wait";
    EXPECT_EQ(Overlaps, 0);
}

TEST_F(ExchangeTest, ErrorReplyAfterALateAcknowledgementFailsItsOwnRequest)
{
    // The erase is answered late, its repeat's acknowledgement still owed when the write is due;
    // the device refuses the write. Sent early, the write would take that acknowledgement for its
    // own and the refusal would fail the restart after it.
    Link->AttemptWaitMs = 100;
    Script({{{ReplyFrame('1'), 150}}, {{ReplyFrame('1'), 150}}, {{ReplyFrame('2', QByteArray(1, 23)), 0}},
            {{ReplyFrame('1'), 0}}});
    const std::uint8_t erase[3] = {0x00, 0x10, 0x00};
    const std::uint8_t write[5] = {0x00, 0x10, 0x00, 0xAA, 0xBB};
    ASSERT_TRUE(Link->Command(11, '1', erase, 3, Result));
    EXPECT_FALSE(Link->Command(10, '1', write, 5, Result));
    EXPECT_EQ(Result, 23) << "the refusal answers the write";
    ASSERT_EQ(Line->Written.size(), 3) << "two erase attempts and the write, sent once its acknowledgement came";
    EXPECT_EQ(Line->Written[2][3], 10);
    EXPECT_TRUE(Link->Command(16, '1', nullptr, 0, Result));
    EXPECT_EQ(Result, 0);
}

TEST_F(ExchangeTest, RequestWhoseEveryAttemptWentUnansweredOwesEachOfThem)
{
    // One attempt a request: the read gets no reply in its wait, and its reply comes after the
    // wait. Owed one reply fewer than it sent, the link would take it for the next read's own.
    Link->AttemptCount = 1;
    Link->AttemptWaitMs = 100;
    AnswerInOrderAfter({150, 0});
    EXPECT_FALSE(ReadAt(0x1000));
    EXPECT_EQ(Result, -2);
    ASSERT_TRUE(ReadAt(0x2000));
    EXPECT_EQ(BufferData(), ReadData(0x2000));
    EXPECT_EQ(Link->Stats.StrayReplies, 1u) << "the first read's reply came and was dropped";
    EXPECT_EQ(Link->Stats.Resyncs, 1u) << "nothing tells when it comes: the link asked";
}

INSTANTIATE_TEST_SUITE_P(Link, LateReplyTest,
                         ::testing::Values(TLateCase{"JustOverTheWait", 200, 240}, TLateCase{"WellOverTheWait", 100, 250}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(ExchangeTest, ReplyLaterThanTheWaitForItMakesTheLinkResyncBeforeTheNextRead)
{
    // The first read's repeat is answered long after the first reply: when the second read is
    // due, its reply is still owed, and it would come first.
    Link->AttemptWaitMs = 100;
    AnswerInOrderAfter({150, 400, 0});
    const quint64 start = Link->Doubts();
    ASSERT_TRUE(ReadAt(0x2000));
    EXPECT_TRUE(Link->RepliesTrustedSince(start)) << "a repeat of the read's own brings the same bytes";
    ASSERT_TRUE(ReadAt(0x2040));
    EXPECT_EQ(BufferData(), ReadData(0x2040));
    EXPECT_EQ(Link->Stats.Resyncs, 1u);
    EXPECT_GE(Link->Stats.StrayReplies, 1u);
    ASSERT_GE(Line->Written.size(), 4);
    EXPECT_EQ(Line->Written[2][3], 15) << "a block CRC, whose reply no late read reply can pass for";
    EXPECT_FALSE(Link->RepliesTrustedSince(start)) << "an owed reply outlived the wait while these were read";
    EXPECT_TRUE(LogTexts().join('\n').contains("Запоздалый ответ отброшен: CB 41"));

    // The resync's reply proved the line in step again: what is read from here on is trusted.
    const quint64 afterResync = Link->Doubts();
    ASSERT_TRUE(ReadAt(0x2080));
    EXPECT_EQ(BufferData(), ReadData(0x2080));
    EXPECT_TRUE(Link->RepliesTrustedSince(afterResync));
}

TEST_F(ExchangeTest, ResyncUnansweredInAllItsAttemptsFailsTheRequestItWasFor)
{
    // The first block CRC is answered late, and its repeat only after the resync has given up:
    // sent now, the second block's request would take that repeat's reply, the first block's CRC.
    Link->AttemptWaitMs = 100;
    Script({{{Crc(0x1111), 150}}, {{Crc(0x1111), 1400}}});
    ASSERT_TRUE(CrcAt(0x1000));
    EXPECT_EQ(BufferCrc(), 0x1111);
    EXPECT_FALSE(CrcAt(0x2000));
    EXPECT_EQ(Result, -2);
    EXPECT_EQ(ResultText(Result), "Устройство не ответило вовремя");
    ASSERT_EQ(Line->Written.size(), 7) << "two attempts, the resync's five, and not the request";
    for (int i = 2; i < 7; ++i)
        EXPECT_EQ(Line->Written[i][3], 8) << "the resync after owed CRCs is a read";

    // The resync's own attempts are owed under their code: when the device catches up, its
    // read replies do not pay for CRCs, and the next CRC request waits for them or resyncs.
    Script({{}, {}, {}, {}, {}, {}, {}, {{Crc(0x2222), 0}}});
    Line->Deliver(ReplyFrame('6', "x"), 0);
    EXPECT_FALSE(CrcAt(0x2000)) << "read and CRC replies owed at once: no reply can prove the line in step";
    EXPECT_EQ(Result, -2);
}

TEST_F(ExchangeTest, ForeignFrameWhileAReplyIsOwedLeavesTheCount)
{
    // The first read's first reply comes late, and a frame of a code no request uses comes right
    // before the repeat's reply: only that reply pays for the repeat. Had the foreign frame paid,
    // the repeat's reply would come unowed, and the next read could take it for its own.
    Link->AttemptWaitMs = 100;
    Line->OnWrite = [this](const QByteArray& frame) {
        const qsizetype turn = Line->Written.size() - 1;
        Line->Deliver(ReplyTo(frame), turn == 0 ? 150 : turn == 1 ? 60 : 0);
        if (turn == 0)
            Line->Deliver(ReplyFrame('F', "zz"), 160);
    };
    ASSERT_TRUE(ReadAt(0x1000));
    EXPECT_EQ(BufferData(), ReadData(0x1000));
    ASSERT_TRUE(ReadAt(0x1040));
    EXPECT_EQ(BufferData(), ReadData(0x1040));
    EXPECT_EQ(Link->Stats.StrayReplies, 1u) << "the repeat's reply paid for the repeat, the foreign frame for nothing";
    EXPECT_FALSE(LogTexts().join('\n').contains("Запоздалый ответ отброшен: CB 03")) << "the foreign frame is no late reply";
}

TEST_F(ExchangeTest, CrcRequestAfterOwedCrcRepliesGetsItsOwnValueAndTheResyncIsARead)
{
    Link->AttemptWaitMs = 100;
    AnswerInOrderAfter({150, 400, 0});
    ASSERT_TRUE(CrcAt(0x1000));
    EXPECT_EQ(BufferCrc(), 0x1000);
    ASSERT_TRUE(CrcAt(0x2000));
    EXPECT_EQ(BufferCrc(), 0x2000);
    EXPECT_EQ(Link->Stats.Resyncs, 1u);
    ASSERT_GE(Line->Written.size(), 4);
    EXPECT_EQ(Line->Written[2][3], 8) << "a read, whose reply no late CRC reply can pass for";
}

struct TDoubledCase {
    const char* Name;
    bool Crc;      // block CRCs, else reads
    int AfterMs;   // the second copy's delay behind the first
    bool Split = false;  // the copy starts right behind and ends AfterMs later, after the next request
};

void PrintTo(const TDoubledCase& c, std::ostream* os)
{
    *os << c.Name;
}

class DoubledReplyTest : public ExchangeTest, public ::testing::WithParamInterface<TDoubledCase> {};

TEST_P(DoubledReplyTest, NextRequestGetsItsOwnReply)
{
    // An adapter sends the first reply twice; the device's two blocks differ. Taken for the
    // second request's, the copy would make a verify pass or a compare read see the wrong bytes.
    const TDoubledCase& c = GetParam();
    const QByteArray first = c.Crc ? Crc(0x1000) : ReplyFrame('6', ReadData(0x1000));
    const QByteArray second = c.Crc ? Crc(0x2000) : ReplyFrame('6', ReadData(0x2000));
    QList<TPiece> firstTurn{{first}, {first, c.AfterMs}};
    if (c.AfterMs < 0)
        firstTurn = {{first + first}};
    if (c.Split)
        firstTurn = {{first + first.left(3)}, {first.mid(3), c.AfterMs}};
    Script({firstTurn, {{second}}});
    const quint64 start = Link->Doubts();
    if (c.Crc) {
        ASSERT_TRUE(CrcAt(0x1000));
        ASSERT_TRUE(CrcAt(0x2000));
        EXPECT_EQ(BufferCrc(), 0x2000);
    } else {
        ASSERT_TRUE(ReadAt(0x1000));
        ASSERT_TRUE(ReadAt(0x2000));
        EXPECT_EQ(BufferData(), ReadData(0x2000));
    }
    EXPECT_EQ(Link->Stats.StrayReplies, 1u);
    EXPECT_FALSE(Link->RepliesTrustedSince(start)) << "a reply nobody owed came";
    EXPECT_TRUE(LogTexts().join('\n').contains("Запоздалый ответ отброшен: CB"));
}

INSTANTIATE_TEST_SUITE_P(Link, DoubledReplyTest,
                         ::testing::Values(TDoubledCase{"CrcInOneChunk", true, -1}, TDoubledCase{"CrcRightBehind", true, 0},
                                           TDoubledCase{"ReadInOneChunk", false, -1},
                                           TDoubledCase{"ReadRightBehind", false, 0},
                                           TDoubledCase{"CrcSplitAroundTheNextRequest", true, 30, true},
                                           TDoubledCase{"ReadSplitAroundTheNextRequest", false, 30, true}),
                         [](const auto& row) { return std::string(row.param.Name); });

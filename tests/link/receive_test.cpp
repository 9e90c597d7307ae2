// The receive assembler: reply frames and text lines out of the received byte stream.
#include "LinkFixture.h"

#include <QTest>

namespace {

const QByteArray Ack = ReplyFrame('1');

// A reply whose body check holds but whose header check was damaged on the line.
QByteArray DamagedHeader(const QByteArray& frame)
{
    QByteArray f = frame;
    // Flips one bit of the header check and leaves the length and the body as they were, so a
    // refusal can come from the header check alone.
    f[2] = char(f[2] ^ 0x10);
    return f;
}

struct Chunk {
    QByteArray Bytes;
    // Passed on to ParseInput: a closing parse no longer holds the scan for a header whose frame
    // is incomplete.
    bool Final = false;
};

// The rows fill these fields by position, so their order matters. Rest is what must remain
// unscanned in RxBuffer, Pending the text still without a line feed, and Log the finished lines.
struct ReceiveCase {
    const char* Name;
    bool Waiting;
    char Expected;
    std::vector<Chunk> Chunks;
    QByteArray Reply;
    QByteArray Rest;
    QByteArray Pending;
    QByteArrayList Log;
};

// GoogleTest finds this by the type's namespace and prints the name instead of the raw bytes of
// the row.
void PrintTo(const ReceiveCase& c, std::ostream* os)
{
    *os << c.Name;
}

std::vector<ReceiveCase> Cases()
{
    // Several rows rest on the shortest frame being five bytes: "abcdefgh" gives up "abcd" as text
    // and keeps "efgh", since four bytes cannot yet be told from the start of a frame. In the row
    // that ends in "x", that one byte completes the length the false header claims; the header is
    // then given up as text, the reply behind it is taken and "x" stays unscanned. Literals
    // holding a zero byte need their explicit length, or QByteArray would stop at the zero.
    return {
        {"NoiseBeforeReplyBecomesALine", true, '1', {{"hello\n" + Ack}}, Ack, "", "", {"hello"}},
        {"NoiseWithoutLineFeedWaits", true, '1', {{"abc" + Ack}}, Ack, "", "abc", {}},
        {"FalseHeaderHoldsTheScanUntilItsLengthIsThere", true, '1', {{FalseHeader() + Ack}, {"x"}},
         Ack, "x", FalseHeader(), {}},
        {"FalseHeaderStopsANormalScan", true, '1', {{FalseHeader() + Ack}}, "", FalseHeader() + Ack, "", {}},
        {"ClosingParseSkipsAnIncompleteFalseHeader", true, '1', {{FalseHeader() + Ack}, {"", true}},
         Ack, "", FalseHeader(), {}},
        {"DamagedHeaderCheckIsNotCaptured", true, '1', {{DamagedHeader(Ack), true}}, "", DamagedHeader(Ack).mid(1),
         DamagedHeader(Ack).left(1), {}},
        {"ForeignFrameWhileIdleIsDroppedWhole", false, 0, {{ReplyFrame('6', "ab") + "z\n1234"}},
         "", "1234", "", {"z"}},
        {"FrameWithAnotherCodeIsDropped", true, '1', {{ReplyFrame('7', "\x01\x02") + Ack}}, Ack, "", "", {}},
        {"ErrorReplyIsTakenWhateverWasExpected", true, '6', {{ReplyFrame('2', "\x1B")}},
         ReplyFrame('2', "\x1B"), "", "", {}},
        {"SecondReplyWaitsUnscanned", true, '1', {{Ack + ReplyFrame('1', "z")}}, Ack, ReplyFrame('1', "z"), "", {}},
        {"LastFourBytesStayEvenInAClosingParse", true, '1', {{"abcdefgh", true}}, "", "efgh", "abcd", {}},
        {"FewerThanFiveBytesNeverBecomeText", true, '1', {{"ab", true}}, "", "ab", "", {}},
        {"LoneLineFeedIsAnEmptyLine", false, 0, {{"\nabcd"}}, "", "abcd", "", {""}},
        {"CarriageReturnStaysInTheLine", false, 0, {{"line\r\nabcd"}}, "", "abcd", "", {"line\r"}},
        {"StartByteWithBadLengthIsText", false, 0, {{QByteArray("\xCB\x00\xCB\x42\n", 5) + "abcd"}},
         "", "abcd", "", {QByteArray("\xCB\x00\xCB\x42", 4)}},
        {"TextBytesPassUnchanged", false, 0, {{QByteArray("\x00\x7F\xFE\n", 4) + "abcd"}},
         "", "abcd", "", {QByteArray("\x00\x7F\xFE", 3)}},
    };
}

class ReceiveTest : public LinkFixture, public ::testing::WithParamInterface<ReceiveCase> {};

} // namespace

TEST_P(ReceiveTest, Scan)
{
    const ReceiveCase& c = GetParam();
    Link->Waiting = c.Waiting;
    Link->ExpectedCode = static_cast<std::uint8_t>(c.Expected);
    // All chunks go to the same link, so bytes and text held back by one parse meet the next.
    for (const Chunk& chunk : c.Chunks)
        Link->ParseInput(chunk.Bytes, chunk.Final);
    EXPECT_EQ(Link->Reply.toHex(' '), c.Reply.toHex(' '));
    EXPECT_EQ(Link->RxBuffer.toHex(' '), c.Rest.toHex(' '));
    EXPECT_EQ(Link->PendingText.toHex(' '), c.Pending.toHex(' '));
    EXPECT_EQ(LogTexts(), c.Log);
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Assembler, ReceiveTest, ::testing::ValuesIn(Cases()),
                         [](const auto& row) { return std::string(row.param.Name); });

using ReceiveFlowTest = LinkFixture;

TEST_F(ReceiveFlowTest, SplitReplyWaitsAtTheFrontUntilItsLastByte)
{
    Link->Waiting = true;
    Link->ExpectedCode = '6';
    const QByteArray reply = ReplyFrame('6', "0123456789");
    Link->ParseInput("ab" + reply.left(4), false);
    EXPECT_TRUE(Link->Reply.isEmpty());
    // Four bytes would wait here whatever they were; "ab" has already moved to the pending text.
    EXPECT_EQ(Link->RxBuffer, reply.left(4));
    Link->ParseInput(reply.mid(4, 5), false);
    // Nine of the reply's fifteen bytes are here (code, ten data bytes and four of framing), so
    // now it is the header that holds the scan.
    EXPECT_EQ(Link->RxBuffer, reply.left(9));
    Link->ParseInput(reply.mid(9), false);
    EXPECT_EQ(Link->Reply, reply);
    EXPECT_TRUE(Link->RxBuffer.isEmpty());
    EXPECT_EQ(Link->PendingText, "ab");
}

TEST_F(ReceiveFlowTest, HeldReplyLeavesNewBytesUnscanned)
{
    Link->Waiting = true;
    Link->ExpectedCode = '1';
    Link->ParseInput(Ack, false);
    Link->ParseInput("text\n" + Ack, false);
    EXPECT_EQ(Link->Reply, Ack);
    // While a reply is held, new input is just appended: even the complete line "text" is neither
    // logged nor moved to the pending text.
    EXPECT_EQ(Link->RxBuffer, "text\n" + Ack);
    EXPECT_TRUE(LogTexts().isEmpty());
}

TEST_F(ReceiveFlowTest, ChunksArriveThroughThePortEvent)
{
    Link->Waiting = true;
    Link->ExpectedCode = '1';
    Line->Deliver("boot\r\n");
    Line->Deliver(Ack);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Link->Reply.isEmpty(); }, 5000));
    EXPECT_EQ(Link->Reply, Ack);
    // Holds whether the two deliveries arrive apart or joined, since the tail of "boot" waits in
    // the buffer for the bytes that follow.
    EXPECT_EQ(LogTexts(), QByteArrayList{"boot\r"});
}

// Request frames as they leave the link, and the payload limit.
#include "Errors.h"
#include "FailureOf.h"
#include "LinkFixture.h"

using FrameTest = LinkFixture;

TEST_F(FrameTest, RestartRequestIsFiveBytes)
{
    int result = 0;
    // Nothing answers in this test, so a second attempt would add a second entry to Written and
    // break the count of one.
    Link->AttemptCount = 1;
    Link->Command(16, '1', nullptr, 0, result);
    ASSERT_EQ(Line->Written.size(), 1);
    EXPECT_EQ(Line->Written[0].toHex(' ').toUpper(), "CE 01 36 10 9D");
}

TEST_F(FrameTest, FullPayloadIsSentWhole)
{
    std::uint8_t payload[68];
    // Distinct values let the comparison below catch a shifted, repeated or swapped byte.
    for (int i = 0; i < 68; ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    Link->SendFrame(10, '1', payload, 68);
    ASSERT_EQ(Line->Written.size(), 1);
    const QByteArray frame = Line->Written[0];
    // 73 is 68 payload bytes, the command byte and four framing bytes. The length byte, frame[1],
    // counts command and payload: 1 + 68 = 69.
    ASSERT_EQ(frame.size(), 73);
    EXPECT_EQ(std::uint8_t(frame[1]), 69);
    EXPECT_EQ(std::uint8_t(frame[3]), 10);
    EXPECT_EQ(frame.mid(4, 68), QByteArray(reinterpret_cast<const char*>(payload), 68));
}

TEST_F(FrameTest, OverlongPayloadIsRefusedBeforeAnythingChanges)
{
    std::uint8_t payload[69] = {};
    Link->Reply = ReplyFrame('1');
    // Differs from the '1' passed to Command, so an expected code set before the length check
    // would show up below.
    Link->ExpectedCode = '6';
    int result = 0;
    const QString message = FailureOf<EAssertionFailed>([&] { Link->Command(10, '1', payload, 69, result); });
    // The prefix ends before the line number, so edits that move the assertion within Zelk.cpp do
    // not break the test.
    EXPECT_TRUE(message.startsWith("Assertion failure (Src/Common/link/Zelk.cpp, line ")) << message.toStdString();
    EXPECT_TRUE(Line->Written.isEmpty());
    EXPECT_EQ(Link->Reply, ReplyFrame('1'));
    EXPECT_EQ(Link->ExpectedCode, '6');
    EXPECT_FALSE(Link->Waiting);
    EXPECT_EQ(result, -1) << "a request that could not go out is no success";
}

TEST(FrameLengthTest, AddsTheFourFramingBytes)
{
    EXPECT_EQ(FrameLength(1), 5);
    EXPECT_EQ(FrameLength(65), 69);
    EXPECT_EQ(FrameLength(69), 73);
}

// The replies earlier attempts still owe, kept without a port: what pays for one, and what
// tells that none is left on the way.
#include "DeviceCommands.h"
#include "OwedReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
constexpr std::uint8_t Ack = DeviceReply::Ack;
constexpr std::uint8_t Data = DeviceReply::Data;
constexpr std::uint8_t Crc = DeviceReply::Crc;
constexpr std::uint8_t Error = DeviceReply::Error;
constexpr std::uint8_t Foreign = 'F';

// One step on the owed replies: Owe n of a code, a frame of a code that may pay, or an answer.
struct TStep {
    enum TKind { Owe, Pay, Answer } Kind;
    std::uint8_t Code;
    int Count = 1;         // Owe: how many
    bool Paid = false;     // Pay: whether it paid for one
};

struct TOwedCase {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<std::uint8_t> Left;  // the codes still owed after them, any order
};

void PrintTo(const TOwedCase& c, std::ostream* os)
{
    *os << c.Name;
}

class OwedRepliesTest : public ::testing::TestWithParam<TOwedCase> {};
} // namespace

TEST_P(OwedRepliesTest, FramesPayOnlyForOwedCodes)
{
    TOwedReplies owed;
    ASSERT_TRUE(owed.Follow(1));
    int step = 0;
    for (const TStep& s : GetParam().Steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        switch (s.Kind) {
        case TStep::Owe: owed.Owe(s.Count, s.Code); break;
        case TStep::Pay: EXPECT_EQ(owed.Pay(s.Code), s.Paid); break;
        case TStep::Answer: owed.AnsweredBy(s.Code); break;
        }
    }
    EXPECT_EQ(owed.Count(), int(GetParam().Left.size()));
    for (std::uint8_t code : GetParam().Left)
        EXPECT_TRUE(owed.Owes(code)) << "owes " << char(code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwedRepliesTest,
    ::testing::Values(
        TOwedCase{"NothingOwedNothingPaid", {{TStep::Pay, Ack}}, {}},
        TOwedCase{"OwedCodePays", {{TStep::Owe, Data, 2}, {TStep::Pay, Data, 1, true}}, {Data}},
        TOwedCase{"OtherCodeDoesNotPay", {{TStep::Owe, Ack, 1}, {TStep::Pay, Crc, 1, false}}, {Ack}},
        TOwedCase{"ForeignFrameChangesNothing", {{TStep::Owe, Crc, 1}, {TStep::Pay, Foreign, 1, false}}, {Crc}},
        // An error reply answers whatever was asked: it pays for the oldest.
        TOwedCase{"ErrorPaysTheOldest",
                  {{TStep::Owe, Ack, 1}, {TStep::Owe, Data, 1}, {TStep::Pay, Error, 1, true}},
                  {Data}},
        TOwedCase{"ErrorWithNothingOwedPaysNothing", {{TStep::Pay, Error, 1, false}}, {}},
        // The device answers in order: an answer of a code none of them carries comes after all.
        TOwedCase{"AnswerOfAnotherCodeSettlesAll", {{TStep::Owe, Ack, 3}, {TStep::Answer, Crc}}, {}},
        TOwedCase{"AnswerOfAnOwedCodeSettlesNothing", {{TStep::Owe, Data, 2}, {TStep::Answer, Data}}, {Data, Data}},
        TOwedCase{"ErrorAnswerSettlesNothing", {{TStep::Owe, Ack, 1}, {TStep::Answer, Error}}, {Ack}}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(OwedRepliesOpening, AnotherOpeningForgetsWhatTheLastOwed)
{
    TOwedReplies owed;
    EXPECT_TRUE(owed.Follow(1));
    owed.Owe(2, Data);
    EXPECT_FALSE(owed.Follow(1));
    EXPECT_TRUE(owed.OwesData());
    EXPECT_TRUE(owed.Follow(2));
    EXPECT_TRUE(owed.IsEmpty());
    EXPECT_FALSE(owed.OwesData());
}

TEST(OwedRepliesOpening, OnlyReadAndCrcRepliesCountAsData)
{
    TOwedReplies owed;
    owed.Owe(1, Ack);
    EXPECT_FALSE(owed.OwesData());
    owed.Owe(1, Crc);
    EXPECT_TRUE(owed.OwesData());
}

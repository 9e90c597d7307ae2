// The attempt wait the device's replies call for.
#include "ReplyTimer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
constexpr int Configured = 1000;

struct TTimerCase {
    const char* Name;
    std::vector<qint64> Samples;  // replies to a first attempt, in order; negative: -t for a reply
                                  // t ms after the first of several attempts
    int Low;                      // the wait after them lies in [Low, High]
    int High;
};

void PrintTo(const TTimerCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ReplyTimerTest : public ::testing::TestWithParam<TTimerCase> {};
} // namespace

TEST_P(ReplyTimerTest, WaitFollowsTheReplies)
{
    TReplyTimer timer;
    for (qint64 s : GetParam().Samples) {
        if (s >= 0)
            timer.Sample(s);
        else
            timer.Repeated(-s);
    }
    const int wait = timer.WaitMs(Configured);
    EXPECT_GE(wait, GetParam().Low);
    EXPECT_LE(wait, GetParam().High);
}

INSTANTIATE_TEST_SUITE_P(
    Link, ReplyTimerTest,
    ::testing::Values(
        TTimerCase{"NothingKnownIsTheConfiguredWait", {}, Configured, Configured},
        TTimerCase{"AFastDeviceKeepsTheConfiguredWait", std::vector<qint64>(50, 5), Configured, Configured},
        TTimerCase{"ARepliesInTimeButLateKeepsIt", std::vector<qint64>(50, 700), Configured, Configured},
        // After a repeat only an upper bound is known: the next request waits that long and a margin.
        TTimerCase{"ARepeatGrowsTheNextWait", {5, 5, -1100}, 1350, 1350},
        TTimerCase{"AReplyAfterARepeatTellsNothingMore", {5, -1100, -1100}, 1350, 1350},
        // A device that always answers 1.1 s late: its time and a quarter of the wait.
        TTimerCase{"ASlowDeviceIsWaitedFor", [] {
                       std::vector<qint64> s{-1100};
                       s.insert(s.end(), 40, 1100);
                       return s;
                   }(), 1350, 1400},
        // The estimate's spread grows with a jittery device, and the wait with it.
        TTimerCase{"JitterWidensTheWait", {1100, 1500, 1100, 1500, 1100, 1500, 1100, 1500}, 1600, 3000},
        // A device that speeds up again gets the configured wait back.
        TTimerCase{"BackToTheConfiguredWaitWhenItSpeedsUp", [] {
                       std::vector<qint64> s(20, 1100);
                       s.insert(s.end(), 40, 5);
                       return s;
                   }(), Configured, Configured}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ReplyTimer, ResetForgetsTheDevice)
{
    TReplyTimer timer;
    timer.Repeated(2000);
    EXPECT_EQ(timer.LongestMs(), 2000);
    timer.Reset();
    EXPECT_EQ(timer.WaitMs(Configured), Configured);
    EXPECT_EQ(timer.LongestMs(), 0);
}

TEST(ReplyTimerExpected, CleanRepliesRuleOverARepeatsUpperBound)
{
    TReplyTimer timer;
    EXPECT_EQ(timer.ExpectedMs(Configured), Configured) << "nothing known";
    timer.Repeated(1100);
    EXPECT_GE(timer.ExpectedMs(Configured), 1100) << "a slow device's first reply came after a repeat";
    for (int i = 0; i < 8; ++i)
        timer.Sample(5);
    timer.Repeated(1005);  // a lost reply's repeat answered at once
    EXPECT_LT(timer.ExpectedMs(Configured), Configured / 4) << "the device is fast: a lost reply costs no second wait";
}

/*
 * Keeps one generator for the whole process and seeds it again when a draw comes from another test
 * than the last one did, so a test's data does not depend on which tests ran before it. TestRandom
 * and TestSeed both go through SeededDraw, which seeds where needed and, on its first call,
 * registers the listener that prints a failed test's seed. RandomBytes takes its generator from
 * the caller or from TestRandom.
 */
#include "TestRandom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct TTestDraw {
    const testing::TestInfo* Test = nullptr;  // the test the generator was seeded for
    quint32 Seed = 0;
    QRandomGenerator Random;
};

TTestDraw& Draw()
{
    static TTestDraw draw;
    return draw;
}

// Says the seed of a failed test that drew random data.
class TSeedReporter : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        const TTestDraw& draw = Draw();
        if (draw.Test == &test && test.result()->Failed())
            std::printf("%s.%s drew its random data with seed %u: ZELK_TEST_SEED=%u gives it the same bytes again\n",
                        test.test_suite_name(), test.name(), draw.Seed, draw.Seed);
    }
};

quint32 FreshSeed()
{
    if (const char* given = std::getenv("ZELK_TEST_SEED"))
        return quint32(std::strtoul(given, nullptr, 10));
    return QRandomGenerator::system()->generate();
}

TTestDraw& SeededDraw()
{
    static const bool reporting = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new TSeedReporter);
        return true;
    }();
    (void)reporting;
    TTestDraw& draw = Draw();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // Outside a test there is no test info: null never counts as the same test, so each such call
    // seeds anew.
    if (draw.Test != test || !test) {
        draw.Test = test;
        draw.Seed = FreshSeed();
        draw.Random.seed(draw.Seed);
    }
    return draw;
}

} // namespace

QRandomGenerator& TestRandom()
{
    return SeededDraw().Random;
}

quint32 TestSeed()
{
    return SeededDraw().Seed;
}

QByteArray RandomBytes(QRandomGenerator& random, qsizetype n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

QByteArray RandomBytes(qsizetype n)
{
    return RandomBytes(TestRandom(), n);
}

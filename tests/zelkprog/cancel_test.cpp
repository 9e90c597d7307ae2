// SIGINT, SIGTERM and SIGHUP as Cancel: the flag at once, the action from the event loop, once;
// more signals within two seconds are the same request, a later one ends the program.
#include "CancelSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

TEST(CancelSignals, SignalRunsTheCancelFromTheEventLoopOnce)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TCancelSignals cancel;
        int runs = 0;
        cancel.Arm([&runs] { ++runs; });
        EXPECT_FALSE(cancel.Requested());
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_TRUE(cancel.Requested());
        EXPECT_EQ(runs, 0) << "nothing runs inside the signal handler";
        EXPECT_TRUE(QTest::qWaitFor([&runs] { return runs > 0; }, 5000)) << signal;
        QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1);
    }
}

TEST(CancelSignals, MoreSignalsWithinTwoSecondsAreTheSameRequest)
{
    TCancelSignals cancel;
    int runs = 0;
    cancel.Arm([&runs] { ++runs; });
    // An impatient second Ctrl-C, a SIGTERM from a supervisor, a hang-up: the program lives on
    // to finish the cancel and record the run.
    for (const int signal : {SIGINT, SIGINT, SIGTERM, SIGHUP})
        ASSERT_EQ(std::raise(signal), 0);
    EXPECT_TRUE(QTest::qWaitFor([&runs] { return runs > 0; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(CancelSignalsDeathTest, ASignalLaterWhileTheCancelHasNotFinishedEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGINT, SIGHUP})
        EXPECT_EXIT(
            {
                TCancelSignals cancel;
                std::raise(SIGTERM);
                // The cancel never finishes here; the user asks again once the two seconds are over.
                QElapsedTimer clock;
                clock.start();
                while (clock.elapsed() < 2100)
                    QTest::qWait(50);
                std::raise(signal);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "")
            << signal;
}

TEST(CancelSignals, ArmingAfterTheSignalCancelsAtOnce)
{
    TCancelSignals cancel;
    ASSERT_EQ(std::raise(SIGINT), 0);
    int runs = 0;
    cancel.Arm([&runs] { ++runs; });
    EXPECT_EQ(runs, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(CancelSignals, SignalIgnoredAtTheStartStaysIgnored)
{
    // nohup: a dropped session must not cancel the write it was started to survive.
    std::signal(SIGHUP, SIG_IGN);
    {
        TCancelSignals cancel;
        int runs = 0;
        cancel.Arm([&runs] { ++runs; });
        ASSERT_EQ(std::raise(SIGHUP), 0);
        QCoreApplication::processEvents();
        EXPECT_FALSE(cancel.Requested());
        EXPECT_EQ(runs, 0);
    }
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN) << "the ignore is given back";
    std::signal(SIGHUP, SIG_DFL);
}

TEST(CancelSignals, DefaultActionIsBackAfterwards)
{
    {
        TCancelSignals cancel;
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL);
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

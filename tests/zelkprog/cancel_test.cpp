// SIGINT and SIGTERM as Cancel: the flag at once, the action from the event loop, once.
#include "CancelSignals.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

TEST(CancelSignals, SignalRunsTheCancelFromTheEventLoopOnce)
{
    for (const int signal : {SIGINT, SIGTERM}) {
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

TEST(CancelSignals, DefaultActionIsBackAfterwards)
{
    {
        TCancelSignals cancel;
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_NE(now.sa_handler, SIG_DFL);
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

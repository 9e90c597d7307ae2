// Test main for code without widgets: GoogleTest inside a QCoreApplication, so that
// serial ports, timers and nested event loops work as they do in the program.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv)
{
    // The tests send these signals to themselves and to the programs they start, which keep a
    // signal ignored at their start (nohup) ignored: a suite started that way still tests them.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, SIG_DFL);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Test main for code without widgets: GoogleTest inside a QCoreApplication, so that
// serial ports, timers and nested event loops work as they do in the program.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

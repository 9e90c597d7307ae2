// Test main for the window: GoogleTest inside a QApplication (run on the offscreen platform).
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Also when ctest lists the cases, which it does without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelkEeprom"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The devices' factory password comes from the shipped factory settings, not from the code.
#include "FactorySettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FactorySettingsTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so it is cleared after each test lest one test's
    // file decide the next one's password.
    void TearDown() override { qunsetenv("ZELK_FACTORY_SETTINGS"); }

    // Writes to one fixed path and returns it; Truncate makes a second call in the same test
    // replace the first contents.
    QString Write(const QByteArray& text)
    {
        const QString name = FDir.filePath("factory.ini");
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        return name;
    }

private:
    QTemporaryDir FDir;
};

} // namespace

TEST_F(FactorySettingsTest, FileNamedByTheEnvironmentWins)
{
    qputenv("ZELK_FACTORY_SETTINGS", Write("[Eeprom]\nPassword=271828\n").toLocal8Bit());
    EXPECT_EQ(FactoryPassword(), "271828");
    // The path is the one used above, so an empty answer shows that the file is read again and the
    // earlier password is not kept.
    qputenv("ZELK_FACTORY_SETTINGS", Write("[Eeprom]\n").toLocal8Bit());
    EXPECT_EQ(FactoryPassword(), "") << "a file without a password offers none";
}

TEST_F(FactorySettingsTest, ShippedFileHoldsTheDevicesFactoryPassword)
{
    qputenv("ZELK_FACTORY_SETTINGS", "/nonexistent/factory.ini");
    EXPECT_TRUE(FactorySettingsFile().endsWith("factory.ini")) << "a missing named file falls back to the shipped one";
    EXPECT_EQ(FactoryPassword(), "5831");
}

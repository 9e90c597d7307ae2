// The devices' factory password comes from the shipped factory settings, not from the code.
#include "FactorySettings.h"
#include "FileTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FactorySettingsTest : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv("ZELK_FACTORY_SETTINGS"); }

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
    qputenv("ZELK_FACTORY_SETTINGS", Write("[Eeprom]\n").toLocal8Bit());
    EXPECT_EQ(FactoryPassword(), "") << "a file without a password offers none";
}

TEST_F(FactorySettingsTest, ShippedFileIsCompiledInAndHoldsTheDevicesFactoryPassword)
{
    // No file installed: data folders that hold none, and no file named.
    const TEnvironmentVariable dataDirs("XDG_DATA_DIRS", "/nonexistent");
    const TEnvironmentVariable dataHome("XDG_DATA_HOME", "/nonexistent");
    qputenv("ZELK_FACTORY_SETTINGS", "/nonexistent/factory.ini");
    EXPECT_EQ(FactorySettingsFile(), ":/zelkeeprom/factory.ini")
        << "a missing named file falls back to the program's own, never to a folder of the build machine";
    EXPECT_EQ(FactoryPassword(), "5831");
}

// The devices' factory password comes from the shipped factory settings, not from the code.
#include "FactorySettings.h"
#include "FileTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Steers the lookup of the factory settings through environment variables and small ini files in
// temporary folders, then checks which file is picked and which password comes out of it. The
// variables belong to the whole process, so the fixture clears the one that names a file after
// each test; otherwise the next test would start with a path into a deleted folder.
class FactorySettingsTest : public ::testing::Test {
protected:
    void TearDown() override { qunsetenv("ZELK_FACTORY_SETTINGS"); }

    // Returns the path so that the call can stand inside `qputenv`. Each call truncates the same
    // file, and `f` is closed on return, before the caller's lookup opens it.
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
    // Same path, new contents: a password remembered from the first lookup would show here as
    // 271828.
    qputenv("ZELK_FACTORY_SETTINGS", Write("[Eeprom]\n").toLocal8Bit());
    EXPECT_EQ(FactoryPassword(), "") << "a file without a password offers none";
}

TEST_F(FactorySettingsTest, LookupOrderIsEnvironmentThenUserThenSystemThenCompiledIn)
{
    // Folders of the test's own stand in for the user's data folder and for /etc.
    QTemporaryDir root;
    const QString user = root.filePath("home/zelkeeprom/factory.ini");
    const QString system = root.filePath("etc/zelkeeprom/factory.ini");
    const QString named = root.filePath("named.ini");
    const TEnvironmentVariable dataHome("XDG_DATA_HOME", QFile::encodeName(root.filePath("home")).constData());
    // A file in the desktop's shared data folders (/usr/share, /usr/local/share) is an old install's, never read.
    const TEnvironmentVariable dataDirs("XDG_DATA_DIRS", QFile::encodeName(root.filePath("share")).constData());
    for (const char* folder : {"home/zelkeeprom", "etc/zelkeeprom", "share/zelkeeprom"})
        ASSERT_TRUE(QDir(root.path()).mkpath(QLatin1String(folder)));
    WriteFileBytes(root.filePath("share/zelkeeprom/factory.ini"), "[Eeprom]\nPassword=999999\n");
    const struct {
        const char* Case;
        bool Named, User, System;
        const char* File; // which one is used
    } rows[] = {
        {"none: compiled in", false, false, false, ":/zelkeeprom/factory.ini"},
        {"system", false, false, true, "system"},
        {"user over system", false, true, true, "user"},
        {"named over user and system", true, true, true, "named"},
        {"named over system", true, false, true, "named"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // The rows share one folder tree, so what an earlier row wrote must go first. Removing a
        // file that is not there just returns false.
        for (const QString& file : {named, user, system})
            QFile::remove(file);
        if (row.Named)
            WriteFileBytes(named, "[Eeprom]\n");
        if (row.User)
            WriteFileBytes(user, "[Eeprom]\n");
        if (row.System)
            WriteFileBytes(system, "[Eeprom]\n");
        // Set in every row, even where `named` does not exist: in the "system" row the variable
        // points at nothing and the lookup has to go on to the next place.
        qputenv("ZELK_FACTORY_SETTINGS", QFile::encodeName(named));
        const QString want = QString::fromLatin1(row.File);
        const QString expected = want == "named" ? named : want == "user" ? user : want == "system" ? system : want;
        // Resource paths are compared as they stand, real files by canonical path, since the
        // temporary folder may lie behind a symbolic link. `canonicalFilePath` gives an empty
        // string for a missing file, so the row must have written the file it expects.
        EXPECT_EQ(FactorySettingsFile(system), want.startsWith(u':') ? want : QFileInfo(expected).canonicalFilePath());
    }
}

TEST_F(FactorySettingsTest, ShippedFileIsCompiledInAndHoldsTheDevicesFactoryPassword)
{
    // An installed system file comes before the compiled-in one, so the expectations below could
    // not hold on such a machine.
    if (QFileInfo::exists(SystemFactorySettingsFile()))
        GTEST_SKIP() << "this machine has the plant's factory settings installed";
    // No file installed: a data folder that holds none, and no file named.
    const TEnvironmentVariable dataHome("XDG_DATA_HOME", "/nonexistent");
    qputenv("ZELK_FACTORY_SETTINGS", "/nonexistent/factory.ini");
    EXPECT_EQ(FactorySettingsFile(), ":/zelkeeprom/factory.ini")
        << "a missing named file falls back to the program's own, never to a folder of the build machine";
    EXPECT_EQ(FactoryPassword(), "5831");
}

TEST_F(FactorySettingsTest, MemorySizeIsTheFilesOrTwoMiB)
{
    const struct {
        const char* Text;
        qint64 Size;
    } rows[] = {
        {"[Eeprom]\nMemorySize=400000\n", 0x400000},
        {"[Eeprom]\nMemorySize=1000000\n", 0x1000000},
        {"[Eeprom]\n", 0x200000},
        {"[Eeprom]\nMemorySize=0\n", 0x200000},
        {"[Eeprom]\nMemorySize=1000001\n", 0x200000},
        {"[Eeprom]\nMemorySize=2M\n", 0x200000},
    };
    for (const auto& row : rows) {
        qputenv("ZELK_FACTORY_SETTINGS", Write(row.Text).toLocal8Bit());
        EXPECT_EQ(FactoryMemorySize(), row.Size) << row.Text;
    }
    qunsetenv("ZELK_FACTORY_SETTINGS");
    EXPECT_EQ(FactoryMemorySize(), 0x200000) << "the shipped file";
}

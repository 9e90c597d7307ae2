// Loading and saving image files with their size rules, on real files in a temporary folder.
#include "Errors.h"
#include "FileAccess.h"
#include "FileTestSupport.h"
#include "ImageLoad.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The base of the tests here: a temporary folder for each test, the making of files in it, and a
// way to catch a failed load's message. QTemporaryDir removes the folder with its contents when
// the fixture goes.
class ImageFileTest : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return FDir.filePath(name); }

    // Creates the file; sizes beyond what is read are left sparse so that huge files cost nothing.
    QString MakeFile(qint64 size)
    {
        const QString fileName = Path(QStringLiteral("image-%1.bin").arg(size));
        // 0x300000 bytes of pattern are more than the largest load below (0x200001 bytes), so the
        // bytes a test compares are real pattern, not the zeros that resize adds behind it.
        const qint64 written = qMin<qint64>(size, 0x300000);
        WriteFileBytes(fileName, PatternBytes(written));
        if (size > written) {
            EXPECT_TRUE(QFile::resize(fileName, size));
        }
        return fileName;
    }

    // The message of the load's failure; the size must stay as it was.
    QString LoadFailure(const QString& fileName, bool checkSize, int size)
    {
        // The load changes size through a reference, here to this method's own copy; comparing it
        // with before shows that a failed load left it alone.
        const int before = size;
        try {
            LoadImageFile(fileName, checkSize, size);
        } catch (const EZelkError& e) {
            EXPECT_EQ(size, before);
            return e.Message();
        }
        ADD_FAILURE() << "the load of " << fileName.toStdString() << " did not fail";
        return QString();
    }

    QTemporaryDir FDir;
};

// One load. CheckSize false stands for a newly chosen file, whose length becomes the size field;
// true stands for a reload, where the field says how many bytes are wanted.
struct TLoadRow {
    bool CheckSize;
    qint64 FileSize;
    int Size;            // the size field before the load
    const char* Failure; // nullptr: the load succeeds
};

void PrintTo(const TLoadRow& row, std::ostream* out)
{
    *out << (row.CheckSize ? "reload, " : "choose, ") << row.FileSize << "-byte file, size " << row.Size;
}

class ImageFileLoad : public ImageFileTest, public ::testing::WithParamInterface<TLoadRow> {};

TEST_P(ImageFileLoad, FollowsTheSizeRules)
{
    const TLoadRow row = GetParam();
    const QString fileName = MakeFile(row.FileSize);
    if (row.Failure) {
        EXPECT_EQ(LoadFailure(fileName, row.CheckSize, row.Size), QString::fromUtf8(row.Failure));
        return;
    }
    int size = row.Size;
    const QByteArray image = LoadImageFile(fileName, row.CheckSize, size);
    // A reload of a 0x3000-byte file with size 0x1000 must give the first 0x1000 bytes, whereas a
    // chosen file gives its whole length.
    const qint64 expected = row.CheckSize ? row.Size : row.FileSize;
    EXPECT_EQ(size, expected);
    EXPECT_EQ(image, PatternBytes(expected)); // the first size bytes of the file
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageFileLoad,
    ::testing::Values(
        // A newly chosen file gives the size field its size, 1 byte to 2048 KB.
        TLoadRow{false, 0, 0x1234, "Объем файла прошивки (0B) меньше минимально допустимого объема (1B)"},
        TLoadRow{false, 1, 0x1234, nullptr},
        TLoadRow{false, 0x1000, 0x1234, nullptr},
        TLoadRow{false, 0x200000, 0x1234, nullptr},
        // Within the limit's last kilobyte, where whole kilobytes would read as the limit, in bytes.
        TLoadRow{false, 0x200001, 0x1234, "Объем файла прошивки (2097153B) больше максимально допустимого объема (2097152B)"},
        TLoadRow{false, 0x2003FF, 0x1234, "Объем файла прошивки (2098175B) больше максимально допустимого объема (2097152B)"},
        TLoadRow{false, 0x200400, 0x1234, "Объем файла прошивки (2049KB) больше максимально допустимого объема (2048KB)"},
        // Past 4 GB a 32-bit size would wrap to 100 bytes and pass.
        TLoadRow{false, 0x100000064LL, 0x1234, "Объем файла прошивки (4194304KB) больше максимально допустимого объема (2048KB)"},
        // A file loaded again for a write must hold the size field, and only that much is loaded.
        TLoadRow{true, 100, 0x1000, "Объем файла прошивки (100) меньше заданного объема (4096)"},
        TLoadRow{true, 0, 1, "Объем файла прошивки (0) меньше заданного объема (1)"},
        TLoadRow{true, 0x1000, 0x1000, nullptr},
        TLoadRow{true, 0x3000, 0x1000, nullptr},
        TLoadRow{true, 0x1000, 0, nullptr},
        TLoadRow{true, 0x200001, 0x200001, nullptr},
        TLoadRow{true, 0x100000064LL, 0x1000, nullptr}));

TEST_F(ImageFileTest, NeedsAFileName)
{
    EXPECT_EQ(LoadFailure(QString(), false, 0), QStringLiteral("Не указан файл прошивки"));
    EXPECT_EQ(LoadFailure(QString(), true, 0), QStringLiteral("Не указан файл прошивки"));
}

TEST_F(ImageFileTest, NeedsAnExistingFile)
{
    EXPECT_EQ(LoadFailure(Path("absent.bin"), false, 0), QStringLiteral("Файл прошивки не существует"));
    EXPECT_EQ(LoadFailure(Path("absent/x.bin"), true, 0), QStringLiteral("Файл прошивки не существует"));
}

TEST_F(ImageFileTest, RefusesAFolderNamingIt)
{
    const QString folder = Path("folder.bin");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString message = LoadFailure(folder, false, 0);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(folder))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("directory"))) << message.toStdString();
}

TEST_F(ImageFileTest, RefusesAPipeWithoutWaitingForAWriter)
{
    const QString pipe = Path("pipe.bin");
    // Opening a pipe for reading normally waits until some process opens it for writing. None does
    // here, so a load that opened it that way would hang the test instead of failing.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_EQ(LoadFailure(pipe, true, 0), QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(pipe));
}

TEST_F(ImageFileTest, RefusesAnUnreadableFileWithTheSystemsReason)
{
    const QString fileName = MakeFile(0x1000);
    ASSERT_TRUE(QFile::setPermissions(fileName, QFileDevice::Permissions()));
    // QTemporaryDir makes its folder for the owner alone. Opening it for reading and passage lets
    // the switched user reach the file, so the refusal comes from the file's own bits. This must
    // come before the switch, since afterwards the process no longer counts as the folder's owner.
    ASSERT_TRUE(SetFolderMode(FDir.path(), true));
    const TPermissionsApply permissions;
    if (!permissions.Active())
        GTEST_SKIP() << "running as root without the right to give up the override of permission bits";
    EXPECT_EQ(LoadFailure(fileName, false, 0),
        QStringLiteral("Cannot open file \"%1\". Permission denied").arg(fileName));
}

TEST_F(ImageFileTest, SavesTheImageWhole)
{
    const QString fileName = Path("saved.bin");
    SaveImageFile(fileName, PatternBytes(0x1000, 1));
    EXPECT_EQ(ReadFileBytes(fileName), PatternBytes(0x1000, 1));
    // A shorter image replaces a longer file: nothing of the old one is left at its end.
    SaveImageFile(fileName, PatternBytes(100, 2));
    EXPECT_EQ(ReadFileBytes(fileName), PatternBytes(100, 2));
    SaveImageFile(fileName, QByteArray());
    EXPECT_TRUE(QFile::exists(fileName));
    EXPECT_EQ(QFileInfo(fileName).size(), 0);
    // A single entry shows that the three saves left no temporary file.
    EXPECT_EQ(FolderEntries(FDir.path()), QStringList{QStringLiteral("saved.bin")});
}

// What a link put at the name between the check and the save would meet: the save replaces the
// name itself and never writes where the link leads (a file of someone else's, outside the folder).
TEST_F(ImageFileTest, SaveOntoANameThatIsALinkReplacesTheLinkNotItsTarget)
{
    const QString target = Path("elsewhere.bin");
    WriteFileBytes(target, "someone else's file");
    const QString fileName = Path("saved.bin");
    // The second link leads into a folder that does not exist, so a save that followed it would
    // fail or have to create that folder.
    for (const QString& leadsTo : {target, Path("nowhere/at/all.bin")}) {
        SCOPED_TRACE(leadsTo.toStdString());
        // QFile::link does not replace an existing name, and the second pass finds the file saved
        // by the first.
        QFile::remove(fileName);
        ASSERT_TRUE(QFile::link(leadsTo, fileName));
        SaveFileAtomically(fileName, PatternBytes(0x100, 3));
        EXPECT_FALSE(QFileInfo(fileName).isSymLink());
        EXPECT_EQ(ReadFileBytes(fileName), PatternBytes(0x100, 3));
        EXPECT_EQ(ReadFileBytes(target), "someone else's file");
        EXPECT_FALSE(QFileInfo::exists(Path("nowhere"))) << "the save followed a dangling link";
    }
    EXPECT_EQ(FolderEntries(FDir.path()), (QStringList{QStringLiteral("elsewhere.bin"), QStringLiteral("saved.bin")}));
}

// A save the caller holds is held under its name from the start, for another thread of the same
// run too (a station's other board), until the caller lets it go; a plain save is held by nobody.
TEST_F(ImageFileTest, HeldSaveIsHeldUnderItsNameUntilItIsLetGo)
{
    const QString fileName = Path("held.bin");
    THeldFile held;
    SaveFileAtomically(fileName, PatternBytes(0x100, 5), 0600, &held);
    EXPECT_EQ(ReadFileBytes(fileName), PatternBytes(0x100, 5));
    EXPECT_TRUE(FileIsHeld(fileName));
    THeldFile moved = std::move(held);
    held.Release();
    EXPECT_TRUE(FileIsHeld(fileName)) << "letting go of an emptied holder let the file go";
    moved.Release();
    EXPECT_FALSE(FileIsHeld(fileName));

    SaveFileAtomically(Path("plain.bin"), "plain");
    EXPECT_FALSE(FileIsHeld(Path("plain.bin")));
    EXPECT_FALSE(FileIsHeld(Path("nowhere")));
}

// The save puts a new file in place of the name, so the old mode does not carry over by itself.
TEST_F(ImageFileTest, SaveKeepsTheFilesPermissions)
{
    const QString fileName = Path("saved.bin");
    WriteFileBytes(fileName, "old");
    ASSERT_TRUE(QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    SaveImageFile(fileName, PatternBytes(10, 4));
    EXPECT_EQ(ReadFileBytes(fileName), PatternBytes(10, 4));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fileName).constData(), &info), 0);
    // 0640 is owner read and write plus group read, as set above; the mask drops the file type but
    // keeps the special bits in the comparison.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ImageFileTest, SaveOfAnEmptyImageCreatesAnEmptyFile)
{
    const QString fileName = Path("empty.bin");
    SaveImageFile(fileName, QByteArray());
    EXPECT_TRUE(QFile::exists(fileName));
    EXPECT_EQ(QFileInfo(fileName).size(), 0);
}

// Each way of failing must leave the old file as it was and no temporary file beside it.
enum class TSaveFailure { HalfWay, FolderNotWritable, TargetIsFolder };

void PrintTo(TSaveFailure failure, std::ostream* out)
{
    // The order must match TSaveFailure, whose value is the index; a new way of failing needs its
    // name at the same place.
    static const char* const names[] = {"write fails half-way", "folder not writable", "target is a folder"};
    *out << names[static_cast<int>(failure)];
}

class FailedSave : public ImageFileTest, public ::testing::WithParamInterface<TSaveFailure> {};

TEST_P(FailedSave, KeepsTheOldFile)
{
    const QString folder = Path("target");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fileName = QDir(folder).filePath(QStringLiteral("image.bin"));
    const QByteArray old = PatternBytes(0x1000, 3);
    WriteFileBytes(fileName, old);
    // Gives the folder its write bit back on a skip or a failed assertion too, so that the
    // temporary folder can be removed. It is declared outside the switch and so runs after
    // TPermissionsApply has ended and the process counts as the folder's owner again.
    const auto restore = qScopeGuard([&] { SetFolderMode(folder, true); });
    QString target = fileName;
    QString reason;
    try {
        switch (GetParam()) {
        case TSaveFailure::HalfWay: {
            reason = QStringLiteral("File too large");
            // 0x2000 bytes of the 0x10000 fit, so the write breaks off part way. The exception
            // ends this object before the catch block runs, so the checks below work under the old
            // limit.
            const TFileSizeLimit limit(0x2000);
            SaveImageFile(target, PatternBytes(0x10000, 4));
            break;
        }
        case TSaveFailure::FolderNotWritable: {
            reason = QStringLiteral("Permission denied");
            // Both modes are set before the switch of user: the inner folder loses its write bit,
            // and the outer one lets the other user through to it.
            ASSERT_TRUE(SetFolderMode(folder, false));
            ASSERT_TRUE(SetFolderMode(FDir.path(), true));
            const TPermissionsApply permissions;
            if (!permissions.Active())
                GTEST_SKIP() << "running as root without the right to give up the override of permission bits";
            SaveImageFile(target, PatternBytes(0x10000, 4));
            break;
        }
        case TSaveFailure::TargetIsFolder:
            reason = QStringLiteral("directory");
            // The folder itself is the target here, and image.bin inside it is what must survive.
            target = folder;
            SaveImageFile(target, PatternBytes(0x10000, 4));
            break;
        }
        ADD_FAILURE() << "the save did not fail";
    } catch (const EZelkError& e) {
        EXPECT_TRUE(e.Message().contains(target)) << e.what();
        EXPECT_TRUE(e.Message().contains(reason)) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(fileName), old);
    EXPECT_EQ(FolderEntries(folder), QStringList{QStringLiteral("image.bin")});
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedSave,
    ::testing::Values(TSaveFailure::HalfWay, TSaveFailure::FolderNotWritable, TSaveFailure::TargetIsFolder));

} // namespace

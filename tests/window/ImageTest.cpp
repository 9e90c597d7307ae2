// Choosing, loading and saving the image file through the window.
#include "FieldRules.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

namespace {

// No device is started for these tests, so what they check happens in the window and on the disk.
// The tests open the window themselves, as one of them needs a new one for every case.
class ImageTest : public WindowFixture {
protected:
    // Chooses a file of size bytes with the "..." button.
    void Choose(qsizetype size)
    {
        // The size is part of the name, so files of different sizes do not overwrite each other
        // and the name shown tells which one was chosen last.
        const QString name = FilePath(QStringLiteral("image%1.bin").arg(size));
        WriteFileBytes(name, PatternBytes(size));
        ImageChoices.push_back(name);
        Window->btnSelectEeprom->click();
    }
};

TEST_F(ImageTest, ChosenFileSetsTheSizeWithinItsLimits)
{
    const struct {
        qsizetype Size;
        const char* Error; // empty when the file is accepted
        const char* SizeText;
    } rows[] = {
        {4096, "", "001000"},
        {0x200000, "", "200000"},
        {1, "", "000001"},
        {0, "Объем файла прошивки (0B) меньше минимально допустимого объема (1B)", "000001"},
        {0x200001, "Объем файла прошивки (2097153B) больше максимально допустимого объема (2097152B)", "000001"},
        {0x200400, "Объем файла прошивки (2049KB) больше максимально допустимого объема (2048KB)", "000001"},
    };
    OpenWindow();
    for (const auto& row : rows) {
        Errors.clear();
        Choose(row.Size);
        const QString error = QString::fromUtf8(row.Error);
        EXPECT_EQ(Errors, error.isEmpty() ? QStringList() : QStringList{error}) << row.Size;
        EXPECT_EQ(HexFieldText(Window->meSize), QLatin1String(row.SizeText)) << row.Size;
        EXPECT_EQ(Window->btnUpload->isEnabled(), error.isEmpty()) << row.Size;
        EXPECT_EQ(Window->Image, error.isEmpty() ? PatternBytes(row.Size) : QByteArray()) << row.Size;
        // A refused file says so in the status bar too, in place of what it showed before.
        if (!error.isEmpty()) {
            EXPECT_EQ(Window->lblStatus->text(), error) << row.Size;
            EXPECT_FALSE(Window->lblStatus->isHidden()) << row.Size;
        }
        // A failed load keeps the chosen name.
        EXPECT_EQ(Window->cbEeprom->currentText(), FilePath(QStringLiteral("image%1.bin").arg(row.Size)));
    }
}

TEST_F(ImageTest, CancelledChoiceChangesNothing)
{
    OpenWindow();
    Choose(4096);
    Window->btnSelectEeprom->click(); // no answer: cancelled
    EXPECT_TRUE(Errors.isEmpty());
    EXPECT_TRUE(Window->btnUpload->isEnabled());
    EXPECT_EQ(Window->Image, PatternBytes(4096));
    EXPECT_EQ(Window->cbEeprom->currentText(), FilePath(QStringLiteral("image4096.bin")));
}

TEST_F(ImageTest, WriteReloadsTheFileAndRefusesOneThatShrankOrWent)
{
    const struct {
        const char* Case;
        qsizetype NewSize; // -1: the file is removed; -2: the name is cleared
        const char* Error;
    } rows[] = {
        {"shrunk", 100, "Объем файла прошивки (100) меньше заданного объема (4096)"},
        {"removed", -1, "Файл прошивки не существует"},
        {"no name", -2, "Не указан файл прошивки"},
    };
    ListNotAPort();
    for (const auto& row : rows) {
        OpenWindow();
        ASSERT_NO_FATAL_FAILURE(ChooseNotAPort());
        Errors.clear();
        Choose(4096);
        ASSERT_TRUE(Window->btnUpload->isEnabled());
        const QString name = Window->cbEeprom->currentText();
        if (row.NewSize == -1)
            QFile::remove(name);
        else if (row.NewSize == -2)
            Window->cbEeprom->setEditText(QString());
        else
            WriteFileBytes(name, PatternBytes(row.NewSize));
        Window->btnUpload->click();
        EXPECT_EQ(Errors, QStringList{QString::fromUtf8(row.Error)}) << row.Case;
        EXPECT_FALSE(Window->btnUpload->isEnabled()) << row.Case;
        EXPECT_TRUE(Window->Image.isEmpty()) << row.Case;
        EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("001000")) << row.Case;
        // No busy state was entered: the status bar shows the refusal and no settings are written.
        EXPECT_EQ(Window->lblStatus->text(), QString::fromUtf8(row.Error)) << row.Case;
        EXPECT_FALSE(Window->lblStatus->isHidden()) << row.Case;
        EXPECT_TRUE(Window->pbUploading->isHidden()) << row.Case;
        EXPECT_EQ(Window->LastResult, 0) << row.Case;
        EXPECT_FALSE(QFile::exists(IniPath())) << row.Case;
        CloseWindow();
    }
}

TEST_F(ImageTest, FailedSaveKeepsTheOldFile)
{
    OpenWindow();
    const QString target = FilePath(QStringLiteral("target.bin"));
    const QByteArray old = PatternBytes(100, 7);
    WriteFileBytes(target, old);
    Window->Image = PatternBytes(0x10000);
    {
        // The disk takes only 8 KB: the write fails half-way.
        const TFileSizeLimit limit(8192);
        EXPECT_THROW(Window->SaveImageFile(target), EZelkError);
    }
    EXPECT_EQ(ReadFileBytes(target), old);
    Window->SaveImageFile(target);
    EXPECT_EQ(ReadFileBytes(target), PatternBytes(0x10000));
    Window->Image.clear();
    Window->SaveImageFile(target);
    EXPECT_EQ(QFileInfo(target).size(), 0) << "an empty read saves an empty file";
}

} // namespace

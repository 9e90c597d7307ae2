// An image file named by typing it into the image field: loaded on Return and on leaving the
// field after an edit, with the checks a choice in the Open dialog gets.
#include "SimWindowFixture.h"

#include "FieldRules.h"
#include "HexImage.h"
#include "TopLevel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

const QString Success = QStringLiteral("Операция выполнена успешно");

class TypedImageTest : public SimWindowFixture {
protected:
    // The image field reached by the keyboard from the baud-rate list, its text typed over.
    void TypeIntoTheField(const QString& text)
    {
        Window->cbBaudrate->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), Window->cbEeprom);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }

    void PressWriteBySpace()
    {
        Window->btnUpload->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Window->btnUpload, Qt::Key_Space);
    }
};

TEST_F(TypedImageTest, TypedNameIsLoadedOnReturnOrOnLeavingTheField)
{
    const struct {
        const char* Case;
        Qt::Key Key;
        bool KeysStay; // on the field after the key, else on the next control
    } rows[] = {{"Return", Qt::Key_Return, true}, {"Tab", Qt::Key_Tab, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        const QByteArray image = PatternBytes(0x1800, 6);
        const QString typed = FilePath(QStringLiteral("typed.bin"));
        WriteFileBytes(typed, image);
        ASSERT_FALSE(Window->btnUpload->isEnabled());
        ASSERT_NO_FATAL_FAILURE(TypeIntoTheField(typed));
        QTest::keyClick(QApplication::focusWidget(), row.Key);

        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
        EXPECT_EQ(Window->Image, image);
        EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("001800"));
        EXPECT_TRUE(Window->btnUpload->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), row.KeysStay ? static_cast<QWidget*>(Window->cbEeprom)
                                                            : static_cast<QWidget*>(Window->btnSelectEeprom));
        PressWriteBySpace();
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
        ExpectIdle(Success);
        StopDevice();
        EXPECT_EQ(Memory().left(image.size()), image);
        EXPECT_EQ(Memory().mid(image.size(), 0x800), QByteArray(0x800, '\xFF'));
        CloseWindow();
    }
}

TEST_F(TypedImageTest, TypedNameThatDoesNotLoadIsRefusedAsAChosenOneAndNothingIsSent)
{
    WriteFileBytes(FilePath(QStringLiteral("empty.bin")), QByteArray());
    WriteFileBytes(FilePath(QStringLiteral("text.bin")), HexImageText({{0x100, PatternBytes(0x40)}}));
    const struct {
        const char* Case;
        QString Typed;
        Qt::Key Key;
        QString Message; // its first line
    } rows[] = {
        {"missing", FilePath(QStringLiteral("missing.bin")), Qt::Key_Tab, QStringLiteral("Файл прошивки не существует")},
        {"empty", FilePath(QStringLiteral("empty.bin")), Qt::Key_Return,
         QStringLiteral("Объем файла прошивки (0B) меньше минимально допустимого объема (1B)")},
        {"a text named as raw", FilePath(QStringLiteral("text.bin")), Qt::Key_Tab,
         QStringLiteral("Файл прошивки - текст Intel HEX, а не двоичный образ: в EEPROM попали бы его символы, а не данные. "
                        "Преобразуйте его в двоичный образ или запишите через zelkprog")},
        {"no name", QString(), Qt::Key_Return, QStringLiteral("Не указан файл прошивки")},
    };
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000, 1)));
        ASSERT_NO_FATAL_FAILURE(TypeIntoTheField(row.Typed));
        QTest::keyClick(QApplication::focusWidget(), row.Key);

        ASSERT_EQ(Errors.size(), 1) << Errors.join(u'|').toStdString();
        EXPECT_EQ(Errors[0].section(QStringLiteral("\r\n"), 0, 0), row.Message);
        EXPECT_EQ(Window->lblStatus->text(), row.Message);
        EXPECT_TRUE(Window->Image.isEmpty());
        EXPECT_FALSE(Window->btnUpload->isEnabled());
        EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("001000")) << "a refused load changed the size";
        EXPECT_EQ(Window->cbEeprom->currentText(), row.Typed) << "the typed name stays, to be mended";
        EXPECT_EQ(QApplication::focusWidget(), Window->cbEeprom) << "the keys left the name to mend";
        // Leaving the field again, unchanged, asks nothing more.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(Errors.size(), 1);
    }
    const TDeviceStats stats = StopDevice();
    EXPECT_TRUE(stats.Log.Requests().empty()) << "the device was asked";
    EXPECT_EQ(Memory(), QByteArray(0x200000, '\xFF'));
}

TEST_F(TypedImageTest, PassingThroughTheFieldLoadsNothingWhileReturnLoadsAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000, 1)));
    // The file grows on disk after it was loaded.
    const QByteArray grown = PatternBytes(0x2000, 2);
    WriteFileBytes(FilePath(QStringLiteral("image.bin")), grown);
    Window->cbBaudrate->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Window->cbEeprom);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("001000")) << "passing through the field loaded the file";
    EXPECT_EQ(Window->Image, PatternBytes(0x1000, 1));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), Window->cbEeprom);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("002000"));
    EXPECT_EQ(Window->Image, grown);
    EXPECT_TRUE(StopDevice().Log.Requests().empty());
}

} // namespace

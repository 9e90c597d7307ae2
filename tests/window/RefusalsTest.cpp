// What the window refuses before it asks the device anything, and where the keyboard is after
// every box: the user's next key must not start what they did not mean.
#include "SimWindowFixture.h"

#include "TopLevel.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

class RefusalsTest : public SimWindowFixture {
protected:
    void SetUp() override
    {
        SimWindowFixture::SetUp();
        // The program's own boxes, answered by the keyboard, as the user does.
        InstallErrorBox();
        QObject::connect(&FBoxes, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box == FAnswered)
                return;
            FAnswered = box;
            Boxes << box->text();
            QApplication::setActiveWindow(box);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_Return);
        });
        FBoxes.start(10);
    }

    void TearDown() override
    {
        FBoxes.stop();
        SimWindowFixture::TearDown();
    }

    // A press by the keyboard on a control that has the focus.
    void PressByKeys(QPushButton* button, Qt::Key key = Qt::Key_Space)
    {
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        QTest::keyClick(button, key);
    }

    // The window has the keyboard again (the system gives it back once a box has closed), on control.
    void ExpectKeysOn(QWidget* control)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == Window->windowHandle(); }, 5000));
        EXPECT_EQ(QApplication::focusWidget(), control)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    }

    QStringList Boxes; // the texts of the boxes shown, in order

private:
    QTimer FBoxes;
    QPointer<QMessageBox> FAnswered;
};

TEST_F(RefusalsTest, MissingPortOrBaudRateIsNamedAndNothingIsSent)
{
    const struct {
        const char* Case;
        bool Port;
        bool Rate;
        const char* Message;
    } rows[] = {
        {"neither", false, false, "Не выбраны порт и скорость обмена: выберите их в списках «Port» и «Baudrate»"},
        {"no port", false, true, "Не выбран порт: выберите его в списке «Port»"},
        {"no baud rate", true, false, "Не выбрана скорость обмена: выберите её в списке «Baudrate»"},
    };
    ASSERT_NO_FATAL_FAILURE(PlugInDevice());
    const QByteArray image = PatternBytes(0x1000, 2);
    for (const auto& row : rows) {
        for (const bool write : {true, false}) {
            SCOPED_TRACE(std::string(row.Case) + (write ? ", write" : ", read"));
            Boxes.clear();
            OfferedTargets.clear();
            // The first start in a folder: no settings file, so neither list has a selection.
            OpenWindow();
            ASSERT_NO_FATAL_FAILURE(ShowWindow());
            ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
            if (row.Port) {
                ASSERT_NO_FATAL_FAILURE(SelectPort(Device.PortPath()));
            }
            if (row.Rate)
                Window->cbBaudrate->setCurrentIndex(Window->cbBaudrate->findText(QStringLiteral("115200")));
            TargetChoices = {FilePath(QStringLiteral("read.bin"))};
            QPushButton* pressed = write ? Window->btnUpload : Window->btnReadFromDevice;
            ASSERT_NO_FATAL_FAILURE(PressByKeys(pressed));

            EXPECT_EQ(Boxes, QStringList{ErrorBoxText(QString::fromUtf8(row.Message))});
            EXPECT_EQ(Window->lblStatus->text(), QString::fromUtf8(row.Message));
            EXPECT_TRUE(Window->pbUploading->isHidden()) << "the busy state was entered";
            EXPECT_TRUE(OfferedTargets.isEmpty()) << "a file was asked for before the choices";
            ExpectKeysOn(pressed);
            EXPECT_TRUE(pressed->isEnabled());
            EXPECT_FALSE(QFile::exists(IniPath())) << "the settings were written";
            EXPECT_FALSE(QFile::exists(FilePath(QStringLiteral("read.bin"))));
            CloseWindow();
        }
    }
    const TDeviceStats stats = StopDevice();
    EXPECT_TRUE(stats.Log.Requests().empty()) << "the device was asked";
    EXPECT_EQ(Memory(), QByteArray(0x200000, '\xFF'));
}

TEST_F(RefusalsTest, RefusedFileTakesTheStatusAndTheKeysStayWhereTheyCannotStartAnotherAction)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--password"), QStringLiteral("1234")}));
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000, 1)));

    // A failure on the device: its box, then the keys back on "Write to device", enabled again.
    ASSERT_NO_FATAL_FAILURE(PressByKeys(Window->btnUpload, Qt::Key_Return));
    EXPECT_EQ(Boxes, QStringList{QStringLiteral("Ошибка аутентификации: \r\nНеверный пароль инженера.")});
    EXPECT_EQ(Window->lblStatus->text(), QStringLiteral("Неверный пароль инженера"));
    ExpectKeysOn(Window->btnUpload);

    // An empty file chosen with "...": its own message in the status, the keys back on "...".
    Boxes.clear();
    WriteFileBytes(FilePath(QStringLiteral("empty.bin")), QByteArray());
    ImageChoices.push_back(FilePath(QStringLiteral("empty.bin")));
    ASSERT_NO_FATAL_FAILURE(PressByKeys(Window->btnSelectEeprom));
    const QString empty = QStringLiteral("Объем файла прошивки (0B) меньше минимально допустимого объема (1B)");
    EXPECT_EQ(Boxes, QStringList{ErrorBoxText(empty)});
    EXPECT_EQ(Window->lblStatus->text(), empty);
    ExpectKeysOn(Window->btnSelectEeprom);

    // The image back for the next write.
    Boxes.clear();
    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000, 1)));
    ASSERT_TRUE(Boxes.isEmpty()) << Boxes.join(u'|').toStdString();
    EXPECT_TRUE(Window->lblStatus->isHidden()) << "the refusal is shown after a file that loads";

    // The file gone before the next write: the refusal replaces the outcome shown, and the keys
    // go to the image field, not on to "Read from device", where a second Space would open the
    // save dialog.
    Boxes.clear();
    QFile::remove(FilePath(QStringLiteral("image.bin")));
    ASSERT_NO_FATAL_FAILURE(PressByKeys(Window->btnUpload));
    EXPECT_EQ(Boxes, QStringList{QStringLiteral("Файл прошивки не существует.")});
    EXPECT_EQ(Window->lblStatus->text(), QStringLiteral("Файл прошивки не существует"));
    EXPECT_FALSE(Window->btnUpload->isEnabled());
    ExpectKeysOn(Window->cbEeprom);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(OfferedTargets.isEmpty()) << "a second Space started a read";

    const TDeviceStats stats = StopDevice();
    ASSERT_EQ(stats.Log.Requests().size(), 1u) << "only the refused login reached the device";
    EXPECT_EQ(Memory(), QByteArray(0x200000, '\xFF'));
}

} // namespace

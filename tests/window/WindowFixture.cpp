#include "WindowFixture.h"

#include "Zelk.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {
// An empty list and a queued nullopt both come back as nullopt, a cancelled dialog. A queued empty
// string stays an answer: a dialog accepted without a name.
std::optional<QString> TakeFront(std::deque<std::optional<QString>>& answers)
{
    std::optional<QString> answer;
    if (!answers.empty()) {
        answer.swap(answers.front());
        answers.pop_front();
    }
    return answer;
}
} // namespace

void WindowFixture::SetUp()
{
    ASSERT_TRUE(FDir.isValid());
    FCurrent = std::make_unique<TCurrentDirectory>(FDir.path());
    FConfigHome = std::make_unique<TEnvironmentVariable>("XDG_CONFIG_HOME", FDir.filePath(QStringLiteral("config")).toLocal8Bit().constData());
    FStateHome = std::make_unique<TEnvironmentVariable>("XDG_STATE_HOME", QFile::encodeName(StatePath()).constData());
    // The key file unless the test runs inside a keyring session that asks for the Secret Service.
    if (qEnvironmentVariable("ZELK_KEYSTORE").isEmpty())
        FKeyStore = std::make_unique<TEnvironmentVariable>("ZELK_KEYSTORE", "file");
    SetExceptionSink([this](const QString& message) { Errors << message; });
}

void WindowFixture::ListNotAPort()
{
    NotAPort = FilePath(QStringLiteral("zelk-not-a-port"));
    WriteFileBytes(NotAPort, "");
    FNotAPortListed = std::make_unique<TEnvironmentVariable>("ZELK_EXTRA_PORTS", QFile::encodeName(NotAPort).constData());
}

void WindowFixture::ChooseNotAPort(const QString& baud)
{
    Window->cbPort->setCurrentIndex(Window->cbPort->findText(NotAPort));
    Window->cbBaudrate->setCurrentIndex(Window->cbBaudrate->findText(baud));
    ASSERT_EQ(Window->cbPort->currentText(), NotAPort);
    ASSERT_EQ(Window->cbBaudrate->currentText(), baud);
}

void WindowFixture::TearDown()
{
    Window.reset();
    FNotAPortListed.reset();
    SetExceptionSink({});
    FCurrent.reset();
}

TfrmMain& WindowFixture::OpenWindow()
{
    Window = std::make_unique<TfrmMain>();
    if (!RealDialogs) {
        // The list is read when the dialog would open, so answers may be queued after OpenWindow
        // too.
        Window->SelectImageFile = [this] { return TakeFront(ImageChoices); };
        Window->SelectTargetFile = [this](const QString& offered) {
            OfferedTargets << offered;
            return TakeFront(TargetChoices);
        };
    }
    Window->ShowMessage = [this](const QString& text) { Messages << text; };
    return *Window;
}

TfrmMain& WindowFixture::ShowWindow()
{
    if (!Window)
        OpenWindow();
    Window->show();
    QApplication::setActiveWindow(Window.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    return *Window;
}

void WindowFixture::CloseWindow()
{
    Window.reset();
}

void WindowFixture::ExpectIdle(const QString& status)
{
    EXPECT_EQ(Window->lblStatus->text(), status);
    // isHidden looks at the widget's own flag, so these checks also hold for a window that was
    // never shown, where isVisible would be false for everything.
    EXPECT_FALSE(Window->lblStatus->isHidden());
    EXPECT_TRUE(Window->pbUploading->isHidden());
    EXPECT_FALSE(Window->OperationRunning());
    EXPECT_FALSE(Window->Link->ComPort->Connected());
    EXPECT_EQ(Window->btnUpload->text(), QStringLiteral("Write to device"));
    EXPECT_EQ(Window->btnReadFromDevice->text(), QStringLiteral("Read from device"));
    for (QWidget* control : std::initializer_list<QWidget*>{Window->btnUpload, Window->btnReadFromDevice, Window->cbPort,
                                                            Window->cbBaudrate, Window->cbEeprom, Window->btnSelectEeprom})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(Window->Tag(Window->btnUpload), 0);
    EXPECT_EQ(Window->Tag(Window->btnReadFromDevice), 0);
}

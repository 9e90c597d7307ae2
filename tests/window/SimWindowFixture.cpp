#include "SimWindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

void SimWindowFixture::PlugInDevice(QStringList args)
{
    ASSERT_TRUE(Device.Start(args << QStringLiteral("--dump") << Device.FilePath(QStringLiteral("dump"))))
        << Device.Error().toStdString();
    FPorts.reset(); // gives back the variable as it was before, so it goes first
    FPorts = std::make_unique<TEnvironmentVariable>(
        "ZELK_EXTRA_PORTS", (QStringList{Device.PortPath()} + ExtraPorts).join(u':').toLocal8Bit().constData());
}

void SimWindowFixture::StartDevice(QStringList args)
{
    // A failed ASSERT returns only from the function it stands in, so the wrapper is what stops
    // this one before it opens a window without a device.
    ASSERT_NO_FATAL_FAILURE(PlugInDevice(std::move(args)));
    WriteFileBytes(IniPath(), QStringLiteral("[ComPort]\nPort=%1\nBaudRate=115200\n").arg(Device.PortPath()).toUtf8());
    OpenWindow();
    ASSERT_EQ(Window->cbPort->currentText(), Device.PortPath());
}

void SimWindowFixture::SelectPort(const QString& path)
{
    Window->cbPort->setCurrentIndex(Window->cbPort->findText(path));
    ASSERT_EQ(Window->cbPort->currentText(), path);
}

void SimWindowFixture::ChooseImage(const QByteArray& image)
{
    const QString name = FilePath(QStringLiteral("image.bin"));
    WriteFileBytes(name, image);
    // Queued before the click, which takes the answer from the front of the list.
    ImageChoices.push_back(name);
    Window->btnSelectEeprom->click();
    ASSERT_TRUE(Window->btnUpload->isEnabled());
}

void SimWindowFixture::OnFirstProgress(std::function<void()> fn)
{
    // Shared with the connected lambda, which outlives this call.
    auto once = std::make_shared<bool>(false);
    QObject::connect(Window->pbUploading, &QProgressBar::valueChanged, Window.get(), [this, once, fn](int value) {
        if (!*once && Window->OperationRunning() && value > Window->pbUploading->minimum()) {
            *once = true;
            fn();
        }
    });
}

bool SimWindowFixture::PressWithin(QPushButton* button, int boundMs)
{
    bool overran = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, Window.get(), [&] {
        // The timer fires from events handled while the click is still running; a nonzero Tag
        // means that a second click cancels.
        if (Window->OperationRunning() && Window->Tag(button) != 0) {
            overran = true;
            button->click();
        }
    });
    watchdog.start(boundMs);
    button->click();
    return !overran;
}

QString SimWindowFixture::AnswerCloseQuestion(bool stop)
{
    QMessageBox* box = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        box = Window->findChild<QMessageBox*>(QStringLiteral("CloseQuestion"));
        return box && box->isVisible();
    }, 5000);
    if (!shown)
        return QString();
    const QString text = box->text();
    QApplication::setActiveWindow(box);
    // Keys go where the system sends them: to the focused control of the active window.
    auto focused = [box]() -> QWidget* { return QApplication::focusWidget() ? QApplication::focusWidget() : box; };
    auto onStop = [&] {
        auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
        return button && box->buttonRole(button) == QMessageBox::DestructiveRole;
    };
    if (stop) {
        for (int i = 0; i < 4 && !onStop(); ++i)
            QTest::keyClick(focused(), Qt::Key_Tab);
        QTest::keyClick(focused(), Qt::Key_Space);
    } else {
        QTest::keyClick(focused(), Qt::Key_Return);
    }
    return text;
}

TDeviceStats SimWindowFixture::StopDevice()
{
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(Device.Stop(), 0) << Device.StdErr().toStdString();
    const std::optional<TDeviceStats> stats = Device.Stats();
    EXPECT_TRUE(stats.has_value());
    if (stats) {
        EXPECT_TRUE(stats->Log.Violations().empty());
    }
    return stats.value_or(TDeviceStats{});
}

QByteArray SimWindowFixture::Memory() const
{
    return ReadFileBytes(Device.FilePath(QStringLiteral("dump")));
}

TFolderContents SimWindowFixture::UserFiles() const
{
    TFolderContents files = FolderContents(FilePath(QStringLiteral(".")));
    files.removeIf([](const TFolderContents::iterator& it) {
        return it.key() == QLatin1String("ZelkEeprom.ini") || it.key() == QLatin1String("ZelkEeprom.log")
            || it.key().startsWith(QLatin1String("config/")) || it.key().startsWith(QLatin1String("state/"));
    });
    return files;
}

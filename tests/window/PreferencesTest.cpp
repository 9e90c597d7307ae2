// The window's preferences never cost the work: a settings file that cannot be written leaves the
// operation running and says so; the desktop's start keeps the settings and the log in the user's
// data folder for the program.
#include "DataFolder.h"
#include "SimWindowFixture.h"

#include "CurrentDirectory.h"
#include "FailureOf.h"
#include "Zelk.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString Success = QStringLiteral("Операция выполнена успешно");

class PreferencesTest : public SimWindowFixture {
protected:
    // The write button reached by the keyboard from the port list, and pressed with Space.
    void PressWriteByKeys()
    {
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        Window->cbPort->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 7; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), Window->btnUpload);
        QTest::keyClick(Window->btnUpload, Qt::Key_Space);
    }
};

TEST_F(PreferencesTest, SettingsThatCannotBeSavedLeaveTheWriteRunningAndAreNamed)
{
    const struct {
        const char* Case;
        const char* Locked; // the folder without write access, under the test's folder
        const char* Reason; // what the status bar names
    } rows[] = {
        {"the start folder", "start", "Permission denied"},
        {"the password key's folder", "config", "Cannot create the password key file"},
    };
    const QByteArray image = PatternBytes(0x2000, 3);
    const QString imageFile = FilePath(QStringLiteral("image.bin"));
    WriteFileBytes(imageFile, image);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        const QString start = FilePath(QStringLiteral("start"));
        const QString locked = FilePath(QLatin1String(row.Locked));
        ASSERT_TRUE(QDir().mkpath(start));
        ASSERT_TRUE(QDir().mkpath(locked));
        QFile::remove(start + QStringLiteral("/ZelkEeprom.ini"));
        ASSERT_NO_FATAL_FAILURE(PlugInDevice());
        {
            const TCurrentDirectory inStart(start);
            ASSERT_TRUE(inStart.Entered());
            OpenWindow();
            ASSERT_NO_FATAL_FAILURE(SelectPort(Device.PortPath()));
            Window->cbBaudrate->setCurrentIndex(Window->cbBaudrate->findText(QStringLiteral("115200")));
            ImageChoices.push_back(imageFile);
            Window->btnSelectEeprom->click();
            ASSERT_TRUE(Window->btnUpload->isEnabled());
            ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
            {
                const TPermissionsApply permissions;
                ASSERT_TRUE(permissions.Active());
                PressWriteByKeys();
            }
            ::chmod(QFile::encodeName(locked).constData(), 0700);
        }
        // The traffic log's lines that found no room are said as the log's own failures, and
        // stop nothing either.
        for (const QString& error : std::as_const(Errors))
            EXPECT_TRUE(error.startsWith(QStringLiteral("Ошибка записи журнала обмена "))) << error.toStdString();
        const QString status = Window->lblStatus->text();
        EXPECT_TRUE(status.startsWith(Success + QStringLiteral("; настройки не сохранены: "))) << status.toStdString();
        EXPECT_TRUE(status.contains(QLatin1String(row.Reason))) << status.toStdString();
        EXPECT_FALSE(status.contains(u'\n'));
        const TDeviceStats stats = StopDevice();
        EXPECT_EQ(stats.Log.Count(16), 1) << "the write ran to its restart";
        EXPECT_EQ(Memory().left(image.size()), image);
        CloseWindow();
    }
}

TEST_F(PreferencesTest, DesktopStartKeepsTheSettingsAndTheLogInTheUsersDataFolder)
{
    // The desktop starts programs in the home folder; the window's files go to its data folder.
    const QString home = FilePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    const TEnvironmentVariable dataHome("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")).constData());
    const QString folder = home + QStringLiteral("/.local/share/zelkeeprom");
    ASSERT_EQ(UserDataFolder(), folder);

    // The launcher's command, run as the desktop runs it: the folder is made before the window opens.
    const QString entry = QString::fromUtf8(ReadFileBytes(QStringLiteral(ZELK_DESKTOP_ENTRY)));
    const QRegularExpressionMatch exec = QRegularExpression(QStringLiteral("^Exec=(.*)$"), QRegularExpression::MultilineOption).match(entry);
    ASSERT_TRUE(exec.hasMatch());
    QStringList command = QProcess::splitCommand(exec.captured(1));
    ASSERT_EQ(command.value(0), QStringLiteral("ZelkEeprom"));
    EXPECT_EQ(command.mid(1), QStringList{QStringLiteral("--data-folder")});
    {
        QProcess window;
        window.setWorkingDirectory(home);
        window.start(QStringLiteral(ZELK_WINDOW_PROGRAM), command.mid(1));
        ASSERT_TRUE(window.waitForStarted());
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(folder).isDir(); }, 10000)) << "the data folder was not made";
        window.terminate();
        window.waitForFinished();
    }
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                                 | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions()) << "the folder is not the user's alone";

    // A write from the window so started leaves its settings and its log there, none in the home folder.
    ASSERT_NO_FATAL_FAILURE(PlugInDevice());
    const QByteArray image = PatternBytes(0x1000, 4);
    const QString imageFile = FilePath(QStringLiteral("image.bin"));
    WriteFileBytes(imageFile, image);
    const TCurrentDirectory started(home);
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "the next start" : "the first start");
        ASSERT_TRUE(QDir::setCurrent(home));
        EnterUserDataFolder();
        EXPECT_EQ(QDir::currentPath(), folder);
        OpenWindow();
        if (again) {
            // The choices of the first start are back.
            EXPECT_EQ(Window->cbPort->currentText(), Device.PortPath());
            EXPECT_EQ(Window->cbEeprom->currentText(), imageFile);
            CloseWindow();
            break;
        }
        ASSERT_NO_FATAL_FAILURE(SelectPort(Device.PortPath()));
        Window->cbBaudrate->setCurrentIndex(Window->cbBaudrate->findText(QStringLiteral("115200")));
        ImageChoices.push_back(imageFile);
        Window->btnSelectEeprom->click();
        ASSERT_NO_FATAL_FAILURE(PressWriteByKeys());
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
        EXPECT_EQ(Window->lblStatus->text(), Success);
        CloseWindow();
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/ZelkEeprom.ini")));
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/ZelkEeprom.log")));
        EXPECT_EQ(QDir(home).entryList(QDir::Files | QDir::Hidden), QStringList()) << "a file of the window in the home folder";
    }
    StopDevice();
    EXPECT_EQ(Memory().left(image.size()), image);

    // A data folder that cannot be made is said with the system's reason; the window stays where it started.
    ASSERT_TRUE(QDir::setCurrent(home));
    WriteFileBytes(home + QStringLiteral("/file"), "not a folder");
    const TEnvironmentVariable blocked("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/file")).constData());
    EXPECT_EQ(FailureOf<EZelkError>([] { EnterUserDataFolder(); }),
              QStringLiteral("Cannot use the folder \"%1/file/zelkeeprom\" for the settings. Not a directory").arg(home));
    EXPECT_EQ(QDir::currentPath(), home);
}

} // namespace

// Input that is unusable in a way only the system can tell: a settings file of junk or absurd
// values, an image that is a folder, a device or may not be read, a read target in a folder
// without write access, a port that is no serial device, a device that talks without end. Each
// gives a clear message (or, for the settings, safe values and none), loses nothing, and leaves
// the window ready for the next operation.
#include "SimWindowFixture.h"

#include "BabblingDevice.h"
#include "FieldRules.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace {

const QString Success = QStringLiteral("Операция выполнена успешно");

// Lays out one unusable thing of each kind in the test's folder before every test: a folder, a
// folder without write access, a file without read access, a plain file to pass as a port, and a
// pipe. Each test ends its cases with an operation that must succeed, mostly through
// ExpectWriteWorks.
class BadInputTest : public SimWindowFixture {
protected:
    void SetUp() override
    {
        SimWindowFixture::SetUp();
        ASSERT_TRUE(QDir(FilePath(QStringLiteral("."))).mkpath(QStringLiteral("folder")));
        ASSERT_TRUE(QDir(FilePath(QStringLiteral("."))).mkpath(QStringLiteral("locked")));
        WriteFileBytes(FilePath(QStringLiteral("locked/target.bin")), "the old contents");
        // Write access is taken away only after target.bin has been written into the folder; the
        // other order could not create the file.
        ASSERT_TRUE(SetFolderMode(FilePath(QStringLiteral("locked")), false));
        WriteFileBytes(FilePath(QStringLiteral("unreadable.bin")), PatternBytes(0x1000, 3));
        // An empty set of permissions is mode 0000: not even the owner may read the file.
        ASSERT_TRUE(QFile::setPermissions(FilePath(QStringLiteral("unreadable.bin")), QFileDevice::Permissions()));
        WriteFileBytes(FilePath(QStringLiteral("regular")), "a file, not a serial port\n");
        // Nothing ever writes to this pipe, so a plain open for reading would wait for good.
        ASSERT_EQ(mkfifo(QFile::encodeName(FilePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    }

    // Writes an image to the device that the test started, through the port list: the window works.
    void ExpectWriteWorks()
    {
        // Needs a running device and stops it at the end, so a caller that loops has to start
        // another before the next round. Port, rate, password, address and image are all set
        // afresh, because the case before may have left junk in them.
        Errors.clear();
        ASSERT_NO_FATAL_FAILURE(SelectPort(Device.PortPath()));
        Window->cbBaudrate->setCurrentIndex(Window->cbBaudrate->findText(QStringLiteral("115200")));
        Window->edPassword->setText(QStringLiteral("5831"));
        Window->meAddress->setText(QStringLiteral("000000"));
        const QByteArray image = PatternBytes(0x1000, 21);
        ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
        ASSERT_TRUE(PressWithin(Window->btnUpload)) << "the write did not end within its bound";
        EXPECT_EQ(Errors, QStringList());
        ExpectIdle(Success);
        StopDevice();
        EXPECT_EQ(Memory().left(0x1000), image);
    }
};

TEST_F(BadInputTest, SettingsOfJunkOrAbsurdValuesGiveSafeFieldsSilently)
{
    const QByteArray junk = PatternBytes(0x1000, 13) + '\n';
    // Values too long for a hex field are cut to its six characters: the twelve Z of Address
    // become ZZZZZZ, although they are no hex digits, and the sixteen F of Size become FFFFFF.
    // DebugLevel is more than 64 bits can hold and ends as 0.
    const QByteArray absurd = "[ComPort]\nPort=" + QByteArray(5000, 'x') + "\nBaudRate=999999999\nCustomBaudRate=-7\n"
        "StopBits=7\nDataBits=99\nParity=Purple\nFlowControl=Sideways\n[Eeprom]\nEeprom=/dev/zero\n"
        "Address=ZZZZZZZZZZZZ\nSize=FFFFFFFFFFFFFFFF\nPassword=12ab" + QByteArray(200, '9') + "\n"
        "[General]\nDebugLevel=99999999999999999999\n";
    // The custom rate is the largest a signed 32-bit integer holds. The list then shows no
    // standard rate, hence the empty text expected for this row. DebugLevel is a bare 0x without
    // digits, which also gives 0.
    const QByteArray fifo = "[ComPort]\nBaudRate=Custom\nCustomBaudRate=2147483647\n[Eeprom]\nEeprom="
        + QFile::encodeName(FilePath(QStringLiteral("fifo"))) + "\nSize=000010\n[General]\nDebugLevel=0x\n";
    const struct {
        const char* Case;
        QByteArray Ini;
        const char* Baud;   // the baud-rate list's selection; empty: none
        bool PortSelected;
        const char* Address;
        const char* Size;
    } rows[] = {
        {"binary junk", junk, "19200", true, "000000", "200000"},
        {"absurd values", absurd, "9600", false, "ZZZZZZ", "FFFFFF"},
        // An image that is a pipe would block a reader for good; it is refused before it is opened.
        {"image is a pipe, custom rate", fifo, "", true, "000000", "000010"},
    };
    ASSERT_NO_FATAL_FAILURE(PlugInDevice());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        Messages.clear();
        // The settings are read as the window opens, so the file has to be in place first; each
        // row opens a window of its own.
        WriteFileBytes(IniPath(), row.Ini);
        OpenWindow();

        EXPECT_EQ(Errors, QStringList());
        EXPECT_EQ(Messages, QStringList());
        EXPECT_EQ(ReadFileBytes(IniPath()), row.Ini) << "reading the settings changed them";
        EXPECT_EQ(Window->cbBaudrate->currentText(), QLatin1String(row.Baud));
        EXPECT_EQ(Window->cbPort->currentIndex() >= 0, row.PortSelected);
        EXPECT_EQ(HexFieldText(Window->meAddress), QLatin1String(row.Address));
        EXPECT_EQ(HexFieldText(Window->meSize), QLatin1String(row.Size));
        EXPECT_TRUE(Window->cbEeprom->currentText().isEmpty()) << "no image could be loaded";
        EXPECT_FALSE(Window->btnUpload->isEnabled());
        // Only the field's rule is checked, at most six digits, not which digits of a bad password
        // are kept.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{0,6}$")).match(Window->edPassword->text()).hasMatch())
            << Window->edPassword->text().toStdString();
        EXPECT_EQ(Window->Link->DebugLevel, 0);

        // This write also saves the settings, which the comparison below relies on.
        ASSERT_NO_FATAL_FAILURE(ExpectWriteWorks());
        // The write replaced the values it keeps and left every other line where it stood.
        const QByteArrayList kept = ReadFileBytes(IniPath()).split('\n');
        // Names the keys whose lines an operation may rewrite. The anchor at the start matters:
        // CustomBaudRate= also ends in BaudRate=, but it is not among them and has to survive.
        const QRegularExpression written(QStringLiteral("^(Port|BaudRate|StopBits|DataBits|Parity|FlowControl|Eeprom|Address|Size|Password)="));
        for (const QByteArray& line : row.Ini.split('\n'))
            if (!written.match(QString::fromUtf8(line)).hasMatch()) {
                // Lines are compared as raw bytes, since junk need not be valid UTF-8, and are
                // percent-encoded only to be printable in the failure message.
                EXPECT_TRUE(kept.contains(line)) << "lost: " << line.toPercentEncoding().constData();
            }
        CloseWindow();
        // ExpectWriteWorks has stopped the device, so the next row needs a new one.
        ASSERT_NO_FATAL_FAILURE(PlugInDevice());
    }
}

TEST_F(BadInputTest, UnusableImageIsRefusedWithTheSystemsReason)
{
    const struct {
        const char* Case;
        QString Path;
        const char* Reason;
    } rows[] = {
        {"a folder", FilePath(QStringLiteral("folder")), "file to open is a directory"},
        {"unreadable", FilePath(QStringLiteral("unreadable.bin")), "Permission denied"},
        {"a device", QStringLiteral("/dev/zero"), "Not a regular file"},
        {"a pipe", FilePath(QStringLiteral("fifo")), "Not a regular file"},
    };
    OpenWindow();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        // A usable image of 0x1800 bytes is loaded first, so that the refusal has something to
        // clear: a filled Image, an enabled button and the size 001800.
        const QString good = FilePath(QStringLiteral("good.bin"));
        WriteFileBytes(good, PatternBytes(0x1800));
        ImageChoices.push_back(good);
        Window->btnSelectEeprom->click();
        ASSERT_TRUE(Window->btnUpload->isEnabled());
        const TFolderContents before = UserFiles();

        ImageChoices.push_back(row.Path);
        {
            // In force for this click alone. Without it, a test run as root would read
            // unreadable.bin in spite of its mode.
            const TPermissionsApply permissions;
            ASSERT_TRUE(permissions.Active());
            Window->btnSelectEeprom->click();
        }
        // Comparing the whole list also checks that exactly one message was shown.
        EXPECT_EQ(Errors, QStringList{QStringLiteral("Cannot open file \"%1\". %2").arg(row.Path, QLatin1String(row.Reason))});
        // The list shows the refused path, so the old image must be gone and the upload disabled;
        // otherwise the earlier bytes could be written under the new name.
        EXPECT_EQ(Window->cbEeprom->currentText(), row.Path);
        EXPECT_TRUE(Window->Image.isEmpty());
        EXPECT_FALSE(Window->btnUpload->isEnabled());
        EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("001800")) << "a failed load keeps the size";
        EXPECT_EQ(ChangedPaths(before, UserFiles()), QStringList());
        EXPECT_FALSE(QFile::exists(IniPath())) << "no operation started";

        // The next choice works.
        Errors.clear();
        ImageChoices.push_back(good);
        Window->btnSelectEeprom->click();
        EXPECT_EQ(Errors, QStringList());
        EXPECT_EQ(Window->Image, PatternBytes(0x1800));
    }
}

TEST_F(BadInputTest, FailureInTheBusyStateShowsOneBoxAndTheWindowGoesOn)
{
    // Made with false, the device talks but gives no reply that the link accepts, so
    // authentication runs into its timeout. RepliesAmongEndlessTalkAreFound passes true to get the
    // replies as well.
    TBabblingDevice babbler(false);
    ExtraPorts = QStringList{FilePath(QStringLiteral("regular")), QStringLiteral("/dev/null"), FilePath(QStringLiteral("folder")),
                             babbler.PortPath()};
    // Two outcomes are told apart: -1 where the port cannot be opened as a serial line, and -2
    // where it opens but the device does not answer in time.
    const struct {
        const char* Case;
        QString Port;
        QString Message;
        QString Status;
    } rows[] = {
        {"port is a regular file", ExtraPorts[0],
         QStringLiteral("COM Port Error: Unable to open com port on %1\r\nNot a serial device: %1 is no terminal line")
             .arg(ExtraPorts[0]), ErrorText(-1)},
        {"port is /dev/null", ExtraPorts[1],
         QStringLiteral("COM Port Error: Unable to open com port on /dev/null\r\nNot a serial device: /dev/null is no "
                        "terminal line"), ErrorText(-1)},
        {"port is a folder", ExtraPorts[2],
         QStringLiteral("COM Port Error: Unable to open com port on %1\r\nNot a serial device: %1 is no terminal line")
             .arg(ExtraPorts[2]), ErrorText(-1)},
        {"device talks without end", babbler.PortPath(),
         QStringLiteral("Ошибка аутентификации: \r\nУстройство не ответило вовремя"), ErrorText(-2)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // The working device runs in every row, though the failing operation does not use it:
        // ExpectWriteWorks needs it afterwards in the same window.
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        ASSERT_NO_FATAL_FAILURE(SelectPort(row.Port));
        ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000, 1)));
        // Shortens the wait for each attempt, so that the row with the talking device ends within
        // the bound. Each row sets it again because CloseWindow ended the window before.
        Window->Link->AttemptWaitMs = 100;
        // Earlier rows end with a real write, so the log is removed to make the line count below
        // cover this row's failing operation only.
        QFile::remove(FilePath(QStringLiteral("ZelkEeprom.log")));
        const TFolderContents before = UserFiles();
        // What the link holds of the talk, sampled while the operation runs.
        qsizetype held = 0;
        QTimer sampler;
        // The timer fires while PressWithin lets events run, and held keeps the largest size that
        // either buffer had at any sample.
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            held = std::max({held, Window->Link->RxBuffer.size(), Window->Link->PendingText.size()});
        });
        sampler.start(5);
        Errors.clear();

        bool ended = false;
        {
            // Root, too, is refused what the modes refuse.
            const TPermissionsApply permissions;
            ASSERT_TRUE(permissions.Active());
            ended = PressWithin(Window->btnUpload);
        }
        ASSERT_TRUE(ended) << "the operation did not end within its bound";
        EXPECT_EQ(Errors, QStringList{row.Message});
        ExpectIdle(row.Status);
        EXPECT_EQ(ChangedPaths(before, UserFiles()), QStringList()) << "a file of the user changed, or one was left behind";
        // A limit on the largest sample, not on what is left at the end: talk without end must be
        // used up as it comes, or the buffers would grow as long as the operation lasts.
        EXPECT_LT(held, 256) << "the link keeps what the device says";
        if (row.Port == babbler.PortPath()) {
            // More than a hundred logged lines show that the talk was really read, so the small
            // buffers above are not due to silence.
            EXPECT_GT(TBabblingDevice::LinesInLog(ReadFileBytes(FilePath(QStringLiteral("ZelkEeprom.log")))), 100)
                << "the talk did not reach the traffic log line by line";
            // The device's side notices the closed port with some delay, so this is polled for up
            // to five seconds.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !babbler.HostPresent(); }, 5000)) << "the port stayed open";
        }

        ASSERT_NO_FATAL_FAILURE(ExpectWriteWorks());
        CloseWindow();
    }
}

TEST_F(BadInputTest, ReadTargetThatCannotBeSavedIsRefusedBeforeTheDeviceIsAsked)
{
    WriteFileBytes(FilePath(QStringLiteral("old.bin")), "the old contents");
    ASSERT_TRUE(QFile::link(FilePath(QStringLiteral("old.bin")), FilePath(QStringLiteral("link.bin"))));
    // The folder "nowhere" is never made, so this link points at nothing. A check that follows
    // links would take the target for a new file.
    ASSERT_TRUE(QFile::link(FilePath(QStringLiteral("nowhere/old.bin")), FilePath(QStringLiteral("dangling.bin"))));
    // 300 characters exceed the 255 bytes that the usual Linux file systems allow for one name.
    const QString tooLong = FilePath(QString(300, u'n'));
    const struct {
        const char* Case;
        QString Target;
        const char* Reason;
    } rows[] = {
        {"folder without write access", FilePath(QStringLiteral("locked/target.bin")), "Permission denied"},
        {"symbolic link", FilePath(QStringLiteral("link.bin")), "It is a symbolic link, not a regular file"},
        {"dangling link", FilePath(QStringLiteral("dangling.bin")), "It is a symbolic link, not a regular file"},
        {"named pipe", FilePath(QStringLiteral("fifo")), "It is a named pipe, not a regular file"},
        {"folder", FilePath(QStringLiteral("folder")), "It is a directory, not a regular file"},
        {"name too long", tooLong, "File name too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        ASSERT_NO_FATAL_FAILURE(SelectPort(Device.PortPath()));
        ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000, 1)));
        TargetChoices.push_back(row.Target);
        // Taken after ChooseImage, whose image.bin would otherwise count as a change.
        const TFolderContents before = UserFiles();
        Errors.clear();
        {
            const TPermissionsApply permissions;
            ASSERT_TRUE(permissions.Active());
            ASSERT_TRUE(PressWithin(Window->btnReadFromDevice));
        }
        EXPECT_EQ(Errors, QStringList{QStringLiteral("Cannot create file \"%1\". %2").arg(row.Target, QLatin1String(row.Reason))});
        EXPECT_EQ(Window->cbEeprom->currentText(), FilePath(QStringLiteral("image.bin"))) << "the refused target took the image's place";
        // No operation started, so no outcome is shown: the refusal is.
        EXPECT_EQ(Window->lblStatus->text(), Errors.value(0));
        EXPECT_TRUE(Window->pbUploading->isHidden());
        EXPECT_FALSE(Window->OperationRunning());
        EXPECT_EQ(ChangedPaths(before, UserFiles()), QStringList());
        // A save that renames a new file over its target would leave a regular file in the link's
        // place, so the links themselves are checked as well as the contents.
        EXPECT_TRUE(QFileInfo(FilePath(QStringLiteral("link.bin"))).isSymLink());
        EXPECT_TRUE(QFileInfo(FilePath(QStringLiteral("dangling.bin"))).isSymLink());
        EXPECT_FALSE(QFileInfo(FilePath(QStringLiteral("fifo"))).isFile()) << "the pipe was replaced";
        // An empty request log shows that the target was checked first: a long read is not begun
        // only to fail when it is saved.
        EXPECT_TRUE(StopDevice().Log.Requests().empty()) << "the device was asked";
        CloseWindow();
    }
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_NO_FATAL_FAILURE(ExpectWriteWorks());
}

TEST_F(BadInputTest, RepliesAmongEndlessTalkAreFound)
{
    TBabblingDevice babbler(true);
    ExtraPorts = QStringList{babbler.PortPath()};
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_NO_FATAL_FAILURE(SelectPort(babbler.PortPath()));
    const QByteArray image = PatternBytes(0x2000, 5);
    ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
    ASSERT_TRUE(PressWithin(Window->btnUpload));
    EXPECT_EQ(Errors, QStringList());
    ExpectIdle(Success);
    const QString target = FilePath(QStringLiteral("read.bin"));
    // The read goes through the same talk in the other direction, into a file that does not exist
    // yet.
    TargetChoices.push_back(target);
    ASSERT_TRUE(PressWithin(Window->btnReadFromDevice));
    EXPECT_EQ(Errors, QStringList());
    ExpectIdle(Success);
    EXPECT_EQ(ReadFileBytes(target), image);
    // The file read back matches, but that is only what the device returned; with the device
    // stopped, its memory is compared directly.
    babbler.Stop();
    EXPECT_EQ(babbler.Model().Memory().left(0x2000), image);
    // The two operations take some tens of milliseconds: the device talks through them.
    EXPECT_GT(TBabblingDevice::LinesInLog(ReadFileBytes(FilePath(QStringLiteral("ZelkEeprom.log")))), 20);
    StopDevice();
}

} // namespace

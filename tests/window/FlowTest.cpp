// Whole operations from the button press to the status text, against zelksim on a pseudo-terminal.
#include "FieldRules.h"
#include "HexImage.h"
#include "RecoveryRecord.h"
#include "SRecordImage.h"
#include "SimWindowFixture.h"
#include "Zelk.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

// The status texts that ExpectIdle compares at the end of an operation. The second is also the
// reason given in the error message of a step that a cancel cut short.
const QString Success = QStringLiteral("Операция выполнена успешно");
const QString Cancelled = QStringLiteral("Операция прервана пользователем");

using FlowTest = SimWindowFixture;

// The image covers 0x800 to 0x37FF, so with sectors of 0x1000 bytes both its first and its last
// sector are written in part.
TEST_F(FlowTest, WriteProgramsTheImageAndRestartsTheDevice)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    const QByteArray image = PatternBytes(0x3000, 3);
    ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
    Window->meAddress->setText(QStringLiteral("000800"));
    QStringList busy;
    // The snapshot is taken inside the running write and compared after it has returned. Its order
    // is the order of the expected list: caption, read button, port list, address field, progress
    // bar, status label, focus.
    OnFirstProgress([&] {
        busy << Window->btnUpload->text() << QString::number(Window->btnReadFromDevice->isEnabled())
             << QString::number(Window->cbPort->isEnabled()) << QString::number(Window->meAddress->isEnabled())
             << QString::number(Window->pbUploading->isVisible()) << QString::number(Window->lblStatus->isVisible())
             << QApplication::focusWidget()->objectName();
    });
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    // Pressed from the keyboard, as the tab order reaches it from the port list.
    ASSERT_EQ(QApplication::focusWidget(), Window->cbPort);
    // Each Tab goes to the widget that has the focus at that moment, since the focus moves with
    // every key. A change of the tab order between the port list and the write button changes the
    // count of seven.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), Window->btnUpload);
    // The key click returns when the write has ended, so the results can be checked right after
    // it.
    QTest::keyClick(Window->btnUpload, Qt::Key_Space);

    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    // While the write runs its button serves as "Cancel" and keeps the focus, the read button and
    // the port list are disabled, and the progress bar takes the place of the status label.
    EXPECT_EQ(busy, QStringList({"Cancel", "0", "0", "1", "1", "0", "btnUpload"}));
    ExpectIdle(Success);
    EXPECT_EQ(Window->LastResult, 0);
    // Progress is counted in device addresses, not in bytes written: 0x800 + 0x3000 = 0x3800.
    EXPECT_EQ(Window->pbUploading->value(), 0x3800);
    const TDeviceStats stats = StopDevice();
    ASSERT_FALSE(stats.Log.Requests().empty());
    // A complete write begins with the authentication, command 19, and ends with the restart,
    // command 16.
    EXPECT_EQ(stats.Log.Requests().front().Command, 19);
    EXPECT_EQ(stats.Log.Requests().back().Command, 16);
    EXPECT_EQ(Memory().mid(0x800, 0x3000), image);
    // These bytes share the first sector with the image, so they show that the part of the sector
    // before the range survives.
    EXPECT_EQ(Memory().left(0x800), QByteArray(0x800, '\xFF'));
}

// The memory guard as the settings file turns it on: off unless Guard is set in [General].
struct TGuardCase {
    const char* Name;
    const char* General;  // the settings file's [General] section, if any
    bool Guarded;
};

void PrintTo(const TGuardCase& c, std::ostream* os)
{
    *os << c.Name;
}

class GuardFlowTest : public SimWindowFixture, public ::testing::WithParamInterface<TGuardCase> {};

TEST_P(GuardFlowTest, WriteChecksTheMemoryOutsideItsRangeOnlyWhenTheSettingsFileSaysSo)
{
    const TGuardCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(PlugInDevice({QStringLiteral("--memory"), QStringLiteral("10000")}));
    WriteFileBytes(IniPath(), QStringLiteral("[ComPort]\nPort=%1\nBaudRate=115200\n%2")
                                  .arg(Device.PortPath(), QString::fromLatin1(c.General))
                                  .toUtf8());
    OpenWindow();
    const QByteArray image = PatternBytes(0x1000, 5);
    ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
    Window->meAddress->setText(QStringLiteral("003000"));
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    ASSERT_TRUE(PressWithin(Window->btnUpload));

    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    ExpectIdle(Success);
    const TDeviceStats stats = StopDevice();
    EXPECT_EQ(Memory().mid(0x3000, 0x1000), image);
    // Guarded, the device is asked for the CRC of each of the 15 sectors outside the range before
    // the write and again before the restart; its end is the first sector it refuses.
    QList<std::uint32_t> outside;
    int refused = 0;
    for (const TRequestRecord& r : stats.Log.Requests()) {
        if (r.Command != 15 || r.Address == 0x3000)
            continue;
        if (r.Result == 21)
            ++refused;
        else
            outside << r.Address;
    }
    QList<std::uint32_t> sectors;
    for (std::uint32_t a = 0; a < 0x10000; a += 0x1000)
        if (a != 0x3000)
            sectors << a;
    EXPECT_EQ(outside, c.Guarded ? sectors + sectors : QList<std::uint32_t>());
    EXPECT_EQ(refused, c.Guarded ? 1 : 0);
    EXPECT_EQ(stats.Log.Requests().back().Command, 16);
}

INSTANTIATE_TEST_SUITE_P(Settings, GuardFlowTest,
                         ::testing::Values(TGuardCase{"GuardOn", "[General]\nGuard=1\n", true},
                                           TGuardCase{"GuardOff", "[General]\nGuard=0\n", false},
                                           TGuardCase{"NoSetting", "", false}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(FlowTest, ReturnOrEnterOnTheFocusedWriteButtonStartsTheWrite)
{
    const struct {
        const char* Case;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
    } rows[] = {{"Return", Qt::Key_Return, Qt::NoModifier}, {"Enter of the keypad", Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        ASSERT_NO_FATAL_FAILURE(StartDevice());
        const QByteArray image = PatternBytes(0x2000, 7);
        ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        Window->btnUpload->setFocus(Qt::TabFocusReason);
        // The key held down repeats while the write runs: the repetitions must not cancel it.
        OnFirstProgress([&] {
            ASSERT_EQ(QApplication::focusWidget(), Window->btnUpload);
            // The last argument marks the press as an automatic repetition. It is delivered at
            // once, while the button already means "Cancel", so a handler that took it for a new
            // press would end the write.
            QKeyEvent repeated(QEvent::KeyPress, row.Key, row.Modifiers, QString(), true);
            QApplication::sendEvent(Window->btnUpload, &repeated);
        });
        QTest::keyClick(Window->btnUpload, row.Key, row.Modifiers);

        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
        ExpectIdle(Success);
        const TDeviceStats stats = StopDevice();
        EXPECT_EQ(stats.Log.Count(16), 1) << "the write ran to its restart";
        EXPECT_EQ(Memory().left(0x2000), image);
        CloseWindow();
    }
}

TEST_F(FlowTest, ReadSavesTheRangeToTheChosenFileAndTheFieldKeepsTheImage)
{
    const QByteArray memory = PatternBytes(0x200000, 5);
    const QString memoryFile = FilePath(QStringLiteral("memory.bin"));
    WriteFileBytes(memoryFile, memory);
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--image"), memoryFile}));
    const QByteArray image = PatternBytes(0x1010);
    ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
    const QString imageFile = FilePath(QStringLiteral("image.bin"));
    Window->meAddress->setText(QStringLiteral("000100"));
    const QString target = FilePath(QStringLiteral("read.bin"));
    TargetChoices.push_back(target);
    Window->btnReadFromDevice->click();

    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    EXPECT_EQ(OfferedTargets, QStringList{imageFile});
    ExpectIdle(Success);
    EXPECT_EQ(Window->cbEeprom->currentText(), imageFile) << "the read's target took the image's place";
    EXPECT_EQ(ReadFileBytes(target), memory.mid(0x100, 0x1010));
    EXPECT_EQ(Window->Image, memory.mid(0x100, 0x1010));

    // The next write takes the image, not what the read saved.
    Window->btnUpload->click();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    ExpectIdle(Success);
    const TDeviceStats stats = StopDevice();
    EXPECT_EQ(stats.Log.Count(16), 1);
    EXPECT_EQ(Memory().mid(0x100, image.size()), image);
    EXPECT_EQ(ReadFileBytes(imageFile), image);

    // And so does the next start.
    CloseWindow();
    TfrmMain& next = OpenWindow();
    EXPECT_EQ(next.cbEeprom->currentText(), imageFile);
    EXPECT_EQ(next.Image, image);
    EXPECT_EQ(HexFieldText(next.meAddress), QStringLiteral("000100"));
}

// The simulator's option takes hex digits without a prefix. 0x1168 lies inside a read of 0x40
// bytes, 0x28 bytes after 0x1140, so the delivery ends in the middle of a chunk.
TEST_F(FlowTest, ShortDeliveryIsShownAndTheShortenedDataSaved)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--short-read-at"), QStringLiteral("1168")}));
    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x2000)));
    const QString target = FilePath(QStringLiteral("short.bin"));
    TargetChoices.push_back(target);
    Window->btnReadFromDevice->click();

    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Запрошено байт: 0x2000\r\nПрочитано байт: 0x1168")});
    // A short delivery counts as a success: it is told in a message, not as an error, and the size
    // field then takes the number of bytes received.
    ExpectIdle(Success);
    EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("001168"));
    EXPECT_EQ(QFileInfo(target).size(), 0x1168);
    StopDevice();
    EXPECT_EQ(ReadFileBytes(target), Memory().left(0x1168));
}

TEST_F(FlowTest, CancelEndsTheOperationAtOnceAndNothingStartsMeanwhile)
{
    const struct {
        const char* Case;
        bool Write;
    } rows[] = {{"write", true}, {"read", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        OfferedTargets.clear();
        ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--delay"), QStringLiteral("2")}));
        ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x20000)));
        // A wait far longer than the bound below: only a cancel that ends it passes.
        Window->Link->AttemptWaitMs = 5000;
        QPushButton* pressed = row.Write ? Window->btnUpload : Window->btnReadFromDevice;
        const QString target = FilePath(QStringLiteral("read.bin"));
        QFile::remove(target);
        if (!row.Write)
            TargetChoices.push_back(target);
        QStringList unwinding;
        QElapsedTimer sinceCancel;
        OnFirstProgress([&] {
            // The press comes while the next request waits for its reply.
            QTimer::singleShot(0, pressed, [&] {
                sinceCancel.start();
                pressed->click();
                unwinding << Window->lblStatus->text() << QString::number(Window->OperationRunning())
                          << QString::number(Window->Link->ComPort->Connected()) << Window->btnUpload->text()
                          << Window->btnReadFromDevice->text() << QString::number(Window->btnUpload->isEnabled())
                          << QString::number(Window->btnReadFromDevice->isEnabled());
                // No second operation while the first unwinds.
                Window->btnReadFromDevice->click();
                Window->btnUploadClick(Window->btnReadFromDevice);
                unwinding << QString::number(OfferedTargets.size());
            });
        });
        pressed->click();
        EXPECT_LT(sinceCancel.elapsed(), 2500) << "the operation waited out its attempt after the cancel";

        EXPECT_EQ(unwinding, QStringList({Cancelled, "1", "0", "Write to device", "Read from device", "0", "0",
                                          row.Write ? "0" : "1"}));
        ASSERT_EQ(Errors.size(), 1);
        // The cancel came while the second sector's erase (the second read) waited for its reply:
        // that step fails with the cancel, and nothing more goes out.
        const QString failed = row.Write ? QStringLiteral("Ошибка при стирании EEPROM по адресу 0x001000: \r\n%1\r\n"
                                                          "Адреса 0x001000..0x001FFF стёрты или записаны, но не проверены\r\n"
                                                          "Запишите образ ещё раз: новая запись закончит прерванную")
                                         : QStringLiteral("Ошибка при чтении EEPROM по адресу 0x000040: \r\n%1");
        EXPECT_EQ(Errors[0], failed.arg(Cancelled));
        ExpectIdle(Cancelled);
        EXPECT_EQ(Window->LastResult, -3);
        EXPECT_FALSE(QFile::exists(target)) << "a cancelled read saves nothing";
        EXPECT_EQ(Window->cbEeprom->currentText(), FilePath(QStringLiteral("image.bin")));
        const TDeviceStats stats = StopDevice();
        EXPECT_EQ(stats.Log.Count(16), 0) << "a cancelled write sends no restart";
        CloseWindow();
    }
}

TEST_F(FlowTest, CancelOrCloseDuringAPartialSectorRewriteNamesTheRecoveryRecordOfItsSector)
{
    // A press on "Cancel" shows the step it cut short (a write of the rewrite, by the cancel);
    // closing the window, once its question is answered with a stop, shows none, only that the
    // write was cut short. Both name the record, and that writing again finishes the write.
    const struct {
        const char* Case;
        bool Close;
        const char* Head;  // the message before the record's line, as a pattern
    } rows[] = {
        {"cancel", false, "Ошибка при записи EEPROM по адресу 0x0012[4-8]0: \r\nОперация прервана пользователем"},
        {"close", true, "Запись прервана: окно закрыто до окончания записи"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        QDir(StatePath()).removeRecursively();
        // 0x800 bytes in the middle of the sector at 0x1000, over memory that needs an erase.
        const QByteArray memory = PatternBytes(0x3000, 4);
        WriteFileBytes(FilePath(QStringLiteral("memory.bin")), memory);
        ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--image"), FilePath(QStringLiteral("memory.bin"))}));
        const QByteArray image = PatternBytes(0x800, 5);
        ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
        Window->meAddress->setText(QStringLiteral("001400"));
        Window->Link->AttemptWaitMs = 300;
        Window->show();
        // The login, the clock, the compare read, the rest of the sector read and checked, the
        // board's fingerprint (the CRCs of sectors 0x0000, 0x2000, 0x3000 and 0x4000), the erase;
        // the press comes while the tenth chunk of the rewrite waits for its reply.
        constexpr quint64 EraseAt = 1 + 1 + 32 + 16 + 1 + 16 + 1 + 4 + 1;
        const quint64 base = Window->Link->Stats.Requests;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, Window.get(), [&] {
            if (Window->OperationRunning() && Window->Tag(Window->btnUpload) != 0
                && Window->Link->Stats.Requests - base >= EraseAt + 10) {
                watch.stop();
                if (row.Close) {
                    Window->close();
                    AnswerCloseQuestion(true);
                } else {
                    Window->btnUpload->click();
                }
            }
        });
        watch.start(0);
        ASSERT_TRUE(PressWithin(Window->btnUpload)) << "the write did not end within its bound";
        watch.stop();

        const QStringList records = FilePathsIn(StatePath() + QStringLiteral("/zelkeeprom/recovery"));
        ASSERT_EQ(records.size(), 1) << "a sector left erased without its record";
        const QString record = records.first();
        ASSERT_EQ(Errors.size(), 1);
        const QString recordLine = QStringLiteral("\r\nАдреса 0x001000..0x001FFF могли остаться стертыми; их данные "
                                                  "сохранены в записи для восстановления %1 (zelkprog recover)\r\n"
                                                  "Запишите образ ещё раз: новая запись закончит прерванную")
                                       .arg(record);
        // The press lands in the wait of the tenth chunk, or of the next one when its reply came in the same round.
        EXPECT_TRUE(Errors[0].endsWith(recordLine)) << Errors[0].toStdString();
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(row.Head)))
                        .match(Errors[0].chopped(recordLine.size()))
                        .hasMatch())
            << Errors[0].toStdString();
        ExpectIdle(Cancelled);
        EXPECT_EQ(Window->isVisible(), !row.Close);
        const TDeviceStats stats = StopDevice();
        EXPECT_EQ(stats.Log.Count(11), 1);
        EXPECT_NE(Memory().mid(0x1000, 0x400), memory.mid(0x1000, 0x400)) << "the sector was not erased: no test";
        // The record holds what the sector was to hold: the bytes around the piece as they were, and the piece.
        QByteArray intended = memory.mid(0x1000, 0x1000);
        intended.replace(0x400, 0x800, image);
        const QByteArray text = ReadFileBytes(record);
        EXPECT_TRUE(text.contains(intended.toBase64())) << "the record does not hold the sector's contents";
        CloseWindow();
    }
}

TEST_F(FlowTest, WriteAfterACutRewritePutsTheBytesAroundItsRangeBackAndSaysSo)
{
    // 0x800 bytes in the middle of the sector at 0x1000, over memory that needs an erase; the
    // board is reached through a link of the user's, which follows it to its next pseudo-terminal.
    const QByteArray memory = PatternBytes(0x3000, 4);
    const QByteArray image = PatternBytes(0x800, 5);
    // The simulator can get another pseudo-terminal at its second start. The link gives the window
    // the same port name in both rounds.
    const QString link = FilePath(QStringLiteral("board"));
    const QString records = StatePath() + QStringLiteral("/zelkeeprom/recovery");
    // The login, the clock, the compare read, the rest of the sector read and checked, the erase.
    constexpr int EraseAt = 1 + 1 + 32 + 16 + 1 + 16 + 1 + 1;
    // Carries the memory from the first round into the second, which starts with the damaged
    // sector.
    QByteArray onTheDevice = memory;
    // The order matters: the second round works on the record and the memory that the cut one
    // leaves behind.
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut after five chunks of the rewrite" : "the same write again");
        WriteFileBytes(FilePath(QStringLiteral("memory.bin")), onTheDevice);
        QStringList args{QStringLiteral("--image"), FilePath(QStringLiteral("memory.bin"))};
        // The connection ends after 69 + 5 = 74 requests, when five chunks, 0x140 bytes, of the
        // erased sector are back.
        if (cut)
            args << QStringLiteral("--unplug-after") << QString::number(EraseAt + 5);
        ExtraPorts = {link};
        ASSERT_NO_FATAL_FAILURE(PlugInDevice(args));
        // QFile::link does not replace an existing name, so the link of the first round has to go
        // before the new one is made.
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(Device.PortPath(), link));
        // The settings must be on disk before the window opens, as it reads them at its start.
        WriteFileBytes(IniPath(), QStringLiteral("[ComPort]\nPort=%1\nBaudRate=115200\n").arg(link).toUtf8());
        OpenWindow();
        ASSERT_NO_FATAL_FAILURE(SelectPort(link));
        ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
        Window->meAddress->setText(QStringLiteral("001400"));
        Window->Link->AttemptWaitMs = 300;
        Errors.clear();
        Messages.clear();
        ASSERT_TRUE(PressWithin(Window->btnUpload)) << "the write did not end within its bound";
        const QStringList left = QDir(records).entryList(QDir::Files);
        StopDevice();
        // Cut to the size of the starting pattern, so that it can be compared with it and serve as
        // the next round's memory file.
        onTheDevice = Memory().left(memory.size());
        CloseWindow();
        if (cut) {
            ASSERT_EQ(Errors.size(), 1);
            ASSERT_EQ(left.size(), 1);
            EXPECT_NE(onTheDevice.mid(0x1000, 0x400), memory.mid(0x1000, 0x400)) << "the cut missed the sector";
            continue;
        }
        EXPECT_EQ(Errors, QStringList());
        EXPECT_EQ(left, QStringList()) << "the record outlived its sector's rewrite";
        ASSERT_EQ(Messages.size(), 1);
        // The two ranges are the parts of the sector before and after the piece; the middle,
        // 0x1400 to 0x1BFF, comes from the image and is not named. The folder is escaped because
        // it stands inside a pattern, and the file name is left open.
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                           QStringLiteral("Адреса 0x001000..0x0013FF, 0x001C00..0x001FFF восстановлены из записи "
                                                          "для восстановления %1/[^/]+\\.zelkrec, оставленной прерванной записью; "
                                                          "запись удалена")
                                               .arg(QRegularExpression::escape(records))))
                        .match(Messages[0])
                        .hasMatch())
            << Messages[0].toStdString();
        QByteArray intended = memory;
        intended.replace(0x1400, 0x800, image);
        // The second round began without the bytes around the piece, so it can have them only from
        // the record.
        EXPECT_EQ(onTheDevice, intended) << "bytes around the range are lost";
    }
}

TEST_F(FlowTest, CancelAfterTheLastReplyLetsTheReadFinishAndSave)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--short-read-at"), QStringLiteral("0100")}));
    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000)));
    const QString target = FilePath(QStringLiteral("read.bin"));
    TargetChoices.push_back(target);
    // The shortfall box comes after the last request; the cancel press then meets no further request.
    Window->ShowMessage = [this](const QString& text) {
        // The replaced handler has to collect the text itself, or the count below would find
        // nothing.
        Messages << text;
        Window->btnReadFromDevice->click();
    };
    Window->btnReadFromDevice->click();

    EXPECT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    // The status reports the cancel although the read was complete and its 0x100 bytes were saved.
    ExpectIdle(Cancelled);
    EXPECT_EQ(ReadFileBytes(target).size(), 0x100);
    StopDevice();
}

TEST_F(FlowTest, ClosingTheWindowDuringAWriteAsksAndGoesOnWritingUnlessToldToStop)
{
    // Closing during a read cancels it and closes once it has unwound, without a question: a read
    // cut short loses nothing. During a write the window asks first, and goes on writing unless
    // told to stop: by Return or Escape, or while the question waits for an answer. A stop cuts
    // the write short and closes, with one message naming the addresses outside which the device
    // holds either the image or what it held before.
    enum TAnswer { NoQuestion, GoOnByReturn, GoOnByEscape, Unanswered, Stop };
    const struct {
        const char* Case;
        bool Write;
        TAnswer Answer;
    } rows[] = {{"read", false, NoQuestion},     {"write, Return", true, GoOnByReturn}, {"write, Escape", true, GoOnByEscape},
                {"write, no answer", true, Unanswered}, {"write, stop", true, Stop}};
    const QRegularExpression question(QStringLiteral(
        "^Идёт запись в EEPROM\\. Если прервать её сейчас:\r\n(Память устройства пока не изменена|Адреса 0x[0-9A-F]{6}\\.\\.0x[0-9A-F]{6} "
        "стёрты или записаны, но не проверены)\r\nУстройство не будет перезапущено\\.\r\nПрервать запись и закрыть окно\\?$"));
    const QRegularExpression unfinished(QStringLiteral(
        "^Запись прервана: окно закрыто до окончания записи\r\n"
        "Адреса 0x([0-9A-F]{6})\\.\\.0x([0-9A-F]{6}) стёрты или записаны, но не проверены\r\n"
        "Запишите образ ещё раз: новая запись закончит прерванную$"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--delay"), QStringLiteral("2")}));
        const QByteArray image = PatternBytes(0x8000, 9);
        ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
        Window->Link->AttemptWaitMs = 300;
        const QString target = FilePath(QStringLiteral("read.bin"));
        QFile::remove(target);
        TargetChoices.push_back(target);
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        bool closed = true;
        bool visibleAfterClose = false;
        QString asked;
        OnFirstProgress([&] {
            QTimer::singleShot(0, Window.get(), [&] {
                // Alt+F4, as the window manager sends it: a close request to the window.
                closed = Window->close();
                visibleAfterClose = Window->isVisible();
                if (row.Answer != NoQuestion && row.Answer != Unanswered) {
                    if (row.Answer == GoOnByEscape) {
                        auto* box = Window->findChild<QMessageBox*>(QStringLiteral("CloseQuestion"));
                        ASSERT_NE(box, nullptr);
                        asked = box->text();
                        QTest::keyClick(box, Qt::Key_Escape);
                    } else {
                        asked = AnswerCloseQuestion(row.Answer == Stop);
                    }
                } else if (auto* box = Window->findChild<QMessageBox*>(QStringLiteral("CloseQuestion"))) {
                    asked = box->text();
                }
            });
        });
        QPushButton* pressed = row.Write ? Window->btnUpload : Window->btnReadFromDevice;
        ASSERT_TRUE(PressWithin(pressed, 60000));

        EXPECT_FALSE(closed) << "the close waits for the operation, or for the answer";
        EXPECT_TRUE(visibleAfterClose);
        const auto* left = Window->findChild<QMessageBox*>(QStringLiteral("CloseQuestion"));
        EXPECT_TRUE(!left || !left->isVisible()) << "the question outlived the write";
        EXPECT_FALSE(Window->Link->ComPort->Connected());
        EXPECT_TRUE(Messages.isEmpty()) << Messages.join(u'|').toStdString();
        EXPECT_FALSE(QFile::exists(target)) << "a read cut short saves nothing";
        if (row.Write)
            EXPECT_TRUE(question.match(asked).hasMatch()) << asked.toStdString();
        else
            EXPECT_EQ(asked, QString()) << "a read asks nothing";
        const bool stopped = row.Answer == NoQuestion || row.Answer == Stop;
        EXPECT_EQ(Window->isVisible(), !stopped);
        const TDeviceStats stats = StopDevice();
        if (!stopped) {
            // The write went on to its end, the window stays, and a close now closes at once.
            EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
            ExpectIdle(QStringLiteral("Операция выполнена успешно"));
            EXPECT_EQ(stats.Log.Count(16), 1);
            EXPECT_EQ(Memory().left(image.size()), image);
            EXPECT_TRUE(Window->close());
        } else if (row.Write) {
            EXPECT_EQ(Window->lblStatus->text(), Cancelled);
            EXPECT_EQ(stats.Log.Count(16), 0);
            ASSERT_EQ(Errors.size(), 1) << Errors.join(u'|').toStdString();
            const QRegularExpressionMatch named = unfinished.match(Errors[0]);
            ASSERT_TRUE(named.hasMatch()) << Errors[0].toStdString();
            const int from = named.captured(1).toInt(nullptr, 16);
            const int to = named.captured(2).toInt(nullptr, 16) + 1;
            ASSERT_LT(from, to);
            const QByteArray memory = Memory();
            EXPECT_EQ(memory.left(from), image.left(from)) << "below the range the write was verified";
            EXPECT_EQ(memory.mid(to), QByteArray(memory.size() - to, '\xFF')) << "above it the device is as it was";
            EXPECT_NE(memory.mid(from, to - from), image.mid(from, to - from)) << "the range is the one cut short";
        } else {
            EXPECT_EQ(Window->lblStatus->text(), Cancelled);
            EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
            EXPECT_EQ(stats.Log.Count(10), 0);
        }
        CloseWindow();
    }
}

// A raw image that is an Intel HEX or S-record text, good or broken, would reach the device as
// its characters: the window refuses it when it is chosen and when a write reloads it.
TEST_F(FlowTest, ImageTextIsRefusedWhenChosenOrReloadedAndNothingIsSent)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    const QString hex = FilePath(QStringLiteral("firmware.bin"));
    WriteFileBytes(hex, HexImageText({{0x100, PatternBytes(0x200)}}));
    ImageChoices.push_back(hex);
    Window->btnSelectEeprom->click();
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Файл прошивки - текст Intel HEX, а не двоичный образ: в EEPROM попали "
                                                 "бы его символы, а не данные. Преобразуйте его в двоичный образ или "
                                                 "запишите через zelkprog")});
    EXPECT_FALSE(Window->btnUpload->isEnabled());
    EXPECT_TRUE(Window->Image.isEmpty());
    EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("200000")) << "a failed load changed the size field";

    Errors.clear();
    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000)));
    // Replaced, between the choice and the write, by an S-record text with a wrong checksum.
    QByteArray broken = SRecordImageText({{0, PatternBytes(0x1000, 5)}});
    broken.replace("S1130000", "S1130001");
    WriteFileBytes(FilePath(QStringLiteral("image.bin")), broken);
    Window->btnUpload->click();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors.front().startsWith(QStringLiteral("Файл прошивки - текст S-record, а не двоичный образ")))
        << Errors.front().toStdString();
    EXPECT_TRUE(Errors.front().contains(QRegularExpression(QStringLiteral("\r\nСтрока 2: checksum 0x.. is wrong"))))
        << Errors.front().toStdString();
    EXPECT_FALSE(Window->btnUpload->isEnabled());
    EXPECT_TRUE(Window->pbUploading->isHidden()) << "the write started";
    EXPECT_EQ(Window->lblStatus->text(), Errors.front().section(QStringLiteral("\r\n"), 0, 0));

    const TDeviceStats stats = StopDevice();
    EXPECT_TRUE(stats.Log.Requests().empty()) << "the device was asked";
    EXPECT_EQ(Memory(), QByteArray(0x200000, '\xFF'));
}

TEST_F(FlowTest, WrongPasswordStopsAtTheAuthentication)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--password"), QStringLiteral("1234")}));
    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x1000)));
    Window->edPassword->setText(QStringLiteral("5831"));
    Window->btnUpload->click();

    EXPECT_EQ(Errors, QStringList{QStringLiteral("Ошибка аутентификации: \r\nНеверный пароль инженера")});
    ExpectIdle(QStringLiteral("Неверный пароль инженера"));
    // The refusal gives a positive result, while a cancel and a missing reply give negative ones.
    EXPECT_EQ(Window->LastResult, 27);
    const TDeviceStats stats = StopDevice();
    // A refused password is an answer and is not tried again, unlike the silence in the next test.
    ASSERT_EQ(stats.Log.Requests().size(), 1u) << "nothing is written or read";
    EXPECT_EQ(stats.Log.Requests()[0].Command, 19);
}

TEST_F(FlowTest, SilentDeviceIsReportedAfterFiveAttempts)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--silent")}));
    // Five attempts of 50 ms keep the test near a quarter of a second.
    Window->Link->AttemptWaitMs = 50;
    TargetChoices.push_back(FilePath(QStringLiteral("read.bin")));
    Window->btnReadFromDevice->click();

    EXPECT_EQ(Errors, QStringList{QStringLiteral("Ошибка аутентификации: \r\nУстройство не ответило вовремя")});
    ExpectIdle(QStringLiteral("Устройство не ответило вовремя"));
    EXPECT_EQ(Window->LastResult, -2);
    EXPECT_FALSE(QFile::exists(FilePath(QStringLiteral("read.bin"))));
    // The authentication is the request that is repeated, five times in all, and nothing follows
    // it.
    EXPECT_EQ(StopDevice().Log.Count(19), 5);
}

} // namespace

TEST_F(FlowTest, RecordThatCannotBeWeighedStopsTheWriteBeforeAnyEraseAndTheBoxSaysSo)
{
    const QByteArray memory = PatternBytes(0x3000, 4);
    WriteFileBytes(FilePath(QStringLiteral("memory.bin")), memory);
    ASSERT_NO_FATAL_FAILURE(StartDevice({QStringLiteral("--image"), FilePath(QStringLiteral("memory.bin"))}));
    // A record of the board's sector 0x1000 that a cut write left, one character of its checksum changed since.
    TRecoveryRecord left;
    left.Port = Device.PortPath();
    left.RangeFrom = 0x1400;
    left.RangeTo = 0x1C00;
    left.Sector = 0x1000;
    left.Time = QDateTime::currentDateTime();
    left.Contents = PatternBytes(0x1000, 6);
    const QString record = SaveRecoveryRecord(left);
    QByteArray text = ReadFileBytes(record);
    text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
    WriteFileBytes(record, text);

    ASSERT_NO_FATAL_FAILURE(ChooseImage(PatternBytes(0x800, 5)));
    Window->meAddress->setText(QStringLiteral("001400"));
    Errors.clear();
    ASSERT_TRUE(PressWithin(Window->btnUpload)) << "the write did not end within its bound";
    ASSERT_EQ(Errors.size(), 1);
    for (const QString& part : {QStringLiteral("Записи для восстановления секторов не проверены, ничего не стерто: \r\n"),
                                QStringLiteral("\"%1\" is no intact recovery record: its checksum does not match").arg(record),
                                QStringLiteral("zelkprog recover --discard \"%1\"").arg(record)})
        EXPECT_TRUE(Errors[0].contains(part)) << Errors[0].toStdString();
    const TDeviceStats stats = StopDevice();
    EXPECT_EQ(stats.Log.Count(11), 0) << "erased past a record that could not be weighed";
    EXPECT_EQ(stats.Log.Count(10), 0);
    EXPECT_EQ(Memory().left(memory.size()), memory);
    EXPECT_EQ(ReadFileBytes(record), text) << "the record was changed or removed";
    CloseWindow();
}

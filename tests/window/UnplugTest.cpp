// A cable pulled while the window talks to the device: one message box with the port's error and
// the system's reason, the port closed, every file as it was, and the window idle and ready for the
// next operation, which finishes what the pulled cable cut short.
#include "SimWindowFixture.h"

#include "DeviceProtocol.h"
#include "Zelk.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace {

const QString Success = QStringLiteral("Операция выполнена успешно");

class UnplugTest : public SimWindowFixture {};

TEST_F(UnplugTest, PulledCableShowsThePortsErrorOnceAndTheWindowGoesOn)
{
    const struct {
        const char* Case;
        bool Write;       // a write of 0x2000 bytes at 0x1000, else a read of that range
        int UnplugAfter;  // requests the device answers before the cable goes
    } rows[] = {{"during authentication", false, 0}, {"during a write", true, 12}, {"during a read", false, 12}};
    const QByteArray memory = PatternBytes(0x4000, 9);
    WriteFileBytes(FilePath(QStringLiteral("memory.bin")), memory);
    const QString target = FilePath(QStringLiteral("target.bin"));
    WriteFileBytes(target, "the old contents");
    // A link that the next device makes again, so the window's port list keeps offering it.
    const QString port = FilePath(QStringLiteral("ttyZELK"));
    ExtraPorts = QStringList{port};
    const QStringList device{QStringLiteral("--image"), FilePath(QStringLiteral("memory.bin")), QStringLiteral("--link"), port};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        Errors.clear();
        ASSERT_NO_FATAL_FAILURE(StartDevice(device + QStringList{QStringLiteral("--unplug-after"), QString::number(row.UnplugAfter)}));
        ASSERT_NO_FATAL_FAILURE(SelectPort(port));
        const QByteArray image = PatternBytes(0x2000, row.UnplugAfter);
        ASSERT_NO_FATAL_FAILURE(ChooseImage(image));
        Window->meAddress->setText(QStringLiteral("001000"));
        Window->Link->AttemptWaitMs = 300;
        QPushButton* pressed = row.Write ? Window->btnUpload : Window->btnReadFromDevice;
        if (!row.Write)
            TargetChoices.push_back(target);
        const TFolderContents before = UserFiles();

        ASSERT_TRUE(PressWithin(pressed)) << "the operation did not end within its bound";
        // The component's text, the system's reason, and for a write cut after its first sector's
        // erase the sector it left changed and that writing again finishes the write.
        const QString changed = row.Write ? QStringLiteral("\r\nАдреса 0x001000..0x001FFF стёрты или записаны, но не проверены"
                                                           "\r\nЗапишите образ ещё раз: новая запись закончит прерванную")
                                          : QString();
        ASSERT_EQ(Errors.size(), 1) << Errors.join(u'|').toStdString();
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                           QRegularExpression::escape(QStringLiteral("COM Port Error: WriteFile function failed on %1\r\n").arg(port))
                                           + QStringLiteral("The line hung up \\([^)\r\n]+\\): the cable was pulled, or the device lost "
                                                            "its power or was reset")
                                           + QRegularExpression::escape(changed)))
                        .match(Errors[0])
                        .hasMatch())
            << Errors[0].toStdString();
        // A pulled cable is no success: the status shows the failure, not the code the last
        // request started with.
        ExpectIdle(QStringLiteral("Неизвестная ошибка"));
        EXPECT_EQ(Window->LastResult, -1);
        EXPECT_EQ(ChangedPaths(before, UserFiles()), QStringList()) << "a file of the user changed, or one was left behind";
        const TDeviceStats stats = StopDevice();
        EXPECT_EQ(stats.Faults.Unplugged, 1);
        EXPECT_EQ(stats.Log.Requests().size(), std::size_t(row.UnplugAfter));
        EXPECT_EQ(stats.Log.Count(ZelkDevice::CmdRestart), 0);
        // Only the range being written may differ; a read changes nothing at all.
        QByteArray dump = Memory();
        if (row.Write)
            dump.replace(0x1000, 0x2000, memory.mid(0x1000, 0x2000));
        EXPECT_EQ(dump.left(memory.size()), memory);

        // The cable back in: the same press works.
        Errors.clear();
        ASSERT_TRUE(Device.Start(device + QStringList{QStringLiteral("--dump"), Device.FilePath(QStringLiteral("dump"))}))
            << Device.Error().toStdString();
        if (!row.Write)
            TargetChoices.push_back(target);
        ASSERT_TRUE(PressWithin(pressed));
        EXPECT_EQ(Errors, QStringList());
        ExpectIdle(Success);
        StopDevice();
        if (row.Write)
            EXPECT_EQ(Memory().mid(0x1000, 0x2000), image);
        else
            EXPECT_EQ(ReadFileBytes(target), memory.mid(0x1000, 0x2000));
        WriteFileBytes(target, "the old contents");
        CloseWindow();
    }
}

} // namespace

// The serial-port component on the program's own backend.
#include "ComPort.h"
#include "Errors.h"
#include "FailureOf.h"
#include "FileTestSupport.h"
#include "PortLock.h"
#include "PortOpenReason.h"
#include "Pty.h"
#include "ResultCode.h"
#include "Zelk.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <thread>
#include <time.h>
#include <unistd.h>

TEST(ComPortTest, PortThatDoesNotOpenSaysWhyOnASecondLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // One path that opens but is no terminal, and beside it a folder, which cannot be opened like
    // a device at all; both must end in the same "Not a serial device" text.
    WriteFileBytes(dir.filePath(QStringLiteral("regular")), "a file, not a serial port\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    TPty held;
    TComPort holder(nullptr);
    holder.Port = held.DevicePath();
    // The holder opens its port before the rows run and lives to the end of the test, so the busy
    // row meets a port that is already taken.
    holder.SetConnected(true);
    TPty locked;
    // Clears every mode bit: the device still exists, so the refusal comes from its permissions
    // and not from a missing name.
    ASSERT_TRUE(QFile::setPermissions(locked.DevicePath(), QFileDevice::Permissions()));

    // Reason is only the second line of the message; the first, with the port's name, is put
    // together in the loop.
    const struct {
        const char* Case;
        QString Port;
        QString Reason;
    } rows[] = {
        {"missing device", QStringLiteral("/dev/zelk-no-such-port"), QStringLiteral("No such device: check the cable and the port's name")},
        {"busy device", held.DevicePath(), QStringLiteral("Device or resource busy: another program has the port open")},
        {"regular file", dir.filePath(QStringLiteral("regular")),
         QStringLiteral("Not a serial device: %1 is no terminal line").arg(dir.filePath(QStringLiteral("regular")))},
        {"folder", dir.filePath(QStringLiteral("folder")),
         QStringLiteral("Not a serial device: %1 is no terminal line").arg(dir.filePath(QStringLiteral("folder")))},
        {"no terminal", QStringLiteral("/dev/null"), QStringLiteral("Not a serial device: /dev/null is no terminal line")},
        {"no permission", locked.DevicePath(),
         QStringLiteral("Permission denied: add the user to the group dialout with \"sudo usermod -aG dialout $USER\", "
                        "then log in again")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TComPort port(nullptr);
        port.Port = row.Port;
        // Root passes the mode bits, so the row without permissions needs this guard in force
        // before the open. It is made anew for each row and lasts to the end of it.
        const TPermissionsApply permissions;
        ASSERT_TRUE(permissions.Active());
        // The two-argument arg fills both places in one pass, so a percent sign and digit inside
        // the port's name would not be taken for a place.
        EXPECT_EQ(FailureOf<EComPortExt>([&] { port.SetConnected(true); }).toStdString(),
                  QStringLiteral("COM Port Error: Unable to open com port on %1\r\n%2").arg(row.Port, row.Reason).toStdString());
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_TRUE(holder.Connected()) << "the program that holds the port keeps it";
}

TEST(ComPortTest, PortLockedByAnotherUserNamesTheLockFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user takes root";
    TPty device;
    // A live program of another user holds the port's lock: the file names it and its process.
    QProcess holder;
    // Supplies a real process number for the lock. It has to stay alive until the open below has
    // been tried, and is killed long before its 60 seconds are over.
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    // mid(5) drops "/dev/" and each remaining slash becomes an underscore: /dev/pts/3 gives
    // /var/lock/LCK..pts_3.
    const QString lock = QStringLiteral("/var/lock/LCK..") + device.DevicePath().mid(5).replace(u'/', u'_');
    const QByteArray pid = QByteArray::number(holder.processId());
    // Three lines: process number, program name, host name. The number has to be the one of the
    // live process, as the expected message repeats it.
    WriteFileBytes(lock, pid + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + '\n');
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    TComPort port(nullptr);
    port.Port = device.DevicePath();
    // The message is kept first, so that the lock file and the process are gone before it is
    // compared.
    const QString message = FailureOf<EComPortExt>([&] { port.SetConnected(true); });
    QFile::remove(lock);
    holder.kill();
    holder.waitForFinished(10000);
    EXPECT_EQ(message.toStdString(),
              QStringLiteral("COM Port Error: Unable to open com port on %1\r\nLocked by another user: the lock file %2 belongs to "
                             "nobody (process %3); their program has the port, or left the file behind for them or an "
                             "administrator to remove")
                  .arg(device.DevicePath(), lock, QString::fromLatin1(pid))
                  .toStdString());
}

TEST(PortOpenReason, NamesTheCauseAndForPermissionsTheFix)
{
    const QString nowhere = QStringLiteral("/dev/zelk-no-such-port");
    // Zero gives an empty reason. Codes with the same cause share one text, the port's name enters
    // only the ENOTTY text, and EIO, which has no text of its own, falls back to the system's
    // wording.
    const struct {
        int OsError;
        QString Reason;
    } rows[] = {
        {0, QString()},
        {EACCES, QStringLiteral("Permission denied: add the user to the group dialout with \"sudo usermod -aG dialout $USER\", "
                                "then log in again")},
        {EPERM, QStringLiteral("Permission denied: add the user to the group dialout with \"sudo usermod -aG dialout $USER\", "
                               "then log in again")},
        {ENOENT, QStringLiteral("No such device: check the cable and the port's name")},
        {ENODEV, QStringLiteral("No such device: check the cable and the port's name")},
        {ENXIO, QStringLiteral("No such device: check the cable and the port's name")},
        {EBUSY, QStringLiteral("Device or resource busy: another program has the port open")},
        {ENOTTY, QStringLiteral("Not a serial device: %1 is no terminal line").arg(nowhere)},
        {EIO, QString::fromLocal8Bit(std::strerror(EIO))},
    };
    for (const auto& row : rows)
        EXPECT_EQ(PortOpenReason(row.OsError, nowhere).toStdString(), row.Reason.toStdString()) << row.OsError;
}

TEST(ComPortTest, WriteToAClosedPortFails)
{
    TComPort port(nullptr);
    port.Port = QStringLiteral("/dev/ttyUSB7");
    const char byte = 0;
    EXPECT_EQ(FailureOf<EComPortExt>([&] { port.Write(&byte, 1); }),
              "COM Port Error: WriteFile function failed on /dev/ttyUSB7\r\nThe port is closed");
}

TEST(ComPortTest, ExtraPortsThatExistAreListedSortedIgnoringCase)
{
    QTemporaryDir dir;
    // The two folders differ only in case, which takes a file system that tells them apart.
    ASSERT_TRUE(QDir(dir.path()).mkpath("zelk") && QDir(dir.path()).mkpath("Zelk"));
    for (const char* name : {"zelk/b2", "Zelk/A10", "zelk/a2"})
        WriteFileBytes(dir.filePath(name), "");
    // A pseudo-terminal whose device has ended, and a by-id link whose adapter was pulled out.
    ASSERT_TRUE(QFile::link(dir.filePath("zelk/gone"), dir.filePath("zelk/by-id-link")));
    const QString root = dir.path() + u'/';
    // Seven entries between colons: b2, A10, an empty one, a2, b2 again, a name never created and
    // the dangling link. The empty, repeated and missing ones must drop out, which leaves three.
    qputenv("ZELK_EXTRA_PORTS", QFile::encodeName(root + "zelk/b2:" + root + "Zelk/A10::" + root + "zelk/a2:" + root
                                                  + "zelk/b2:" + root + "zelk/ended-pty:" + root + "zelk/by-id-link"));
    QStringList ports;
    EnumComPorts(ports);
    qunsetenv("ZELK_EXTRA_PORTS");
    // The machine's own ports may be listed too; the temporary folder's path picks out the ones
    // made here.
    const QStringList ours = ports.filter(root);
    // The order is that of text, not of numbers: A10 comes before a2 because '1' sorts before '2'.
    EXPECT_EQ(ours, (QStringList{root + "Zelk/A10", root + "zelk/a2", root + "zelk/b2"}));
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }));
}

TEST(ComPortTest, BaudRateTextsAndValues)
{
    EXPECT_STREQ(BaudRateNames[br19200], "19200");
    // The second argument counts only for brCustom: with br115200 the 0 is ignored, while 31250
    // comes back as given.
    EXPECT_EQ(BaudRateValue(br115200, 0), 115200);
    EXPECT_EQ(BaudRateValue(brCustom, 31250), 31250);
}

TEST(ComPortTest, StaleLockFileIsTakenOverAtOnceAndALiveOneStays)
{
    // A process that has ended: its number is no one's.
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const QByteArray gone = QByteArray::number(ended.processId());
    ended.kill();
    ASSERT_TRUE(ended.waitForFinished(10000));
    QProcess live;
    live.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(live.waitForStarted(10000));
    const QByteArray alive = QByteArray::number(live.processId());
    const struct {
        const char* Case;
        QByteArray Contents;
        qint64 AgeSeconds;
        const char* Said;  // nullptr: the lock is a live one's and stays
    } rows[] = {
        {"empty, left by a run killed before it wrote its number", "", 60, "it names no process"},
        {"empty and just made: taken once its grace is over", "", 0, "it names no process"},
        {"no number in it", "garbage\n", 60, "it names no process"},
        {"a process that no longer exists, as Qt writes it", gone + "\nzelkprog\nhost\n", 0, "which no longer exists"},
        {"a process that no longer exists, as UUCP tools write it", "     " + gone + '\n', 0, "which no longer exists"},
        {"a live process", alive + "\nsleep\n", 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TPty device;
        const QString lock = QStringLiteral("/var/lock/LCK..") + device.DevicePath().mid(5).replace(u'/', u'_');
        WriteFileBytes(lock, row.Contents);
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-row.AgeSeconds), QFileDevice::FileModificationTime));
        file.close();
        const QString said = TakeOverStaleLock(device.DevicePath(), 300);
        TComPort port(nullptr);
        port.Port = device.DevicePath();
        if (row.Said) {
            EXPECT_TRUE(said.startsWith(QStringLiteral("The lock file %1 of the port %2 was stale (").arg(lock, device.DevicePath())))
                << said.toStdString();
            EXPECT_TRUE(said.contains(QLatin1String(row.Said))) << said.toStdString();
            EXPECT_NO_THROW(port.SetConnected(true));
            EXPECT_TRUE(port.Connected());
        } else {
            EXPECT_EQ(said, QString());
            EXPECT_EQ(FailureOf<EComPortExt>([&] { port.SetConnected(true); }).toStdString(),
                      QStringLiteral("COM Port Error: Unable to open com port on %1\r\nDevice or resource busy: another program "
                                     "has the port open")
                          .arg(device.DevicePath())
                          .toStdString());
            EXPECT_EQ(ReadFileBytes(lock), row.Contents) << "a live program's lock was touched";
        }
        port.SetConnected(false);
        QFile::remove(lock);
    }
    live.kill();
    live.waitForFinished(10000);

    // The port's own opening takes a stale lock over by itself, and the lock is then the opener's.
    TPty device;
    const QString lock = QStringLiteral("/var/lock/LCK..") + device.DevicePath().mid(5).replace(u'/', u'_');
    WriteFileBytes(lock, "");
    TComPort port(nullptr);
    port.Port = device.DevicePath();
    EXPECT_NO_THROW(port.SetConnected(true));
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(ReadFileBytes(lock).startsWith(QByteArray::number(::getpid()) + '\n')) << ReadFileBytes(lock).constData();
    port.SetConnected(false);
}

// The wait on the port alone, without the event loop: it sleeps until bytes come or its time is
// up, hands them over in the order the line gave them, also beside what QSerialPort took in
// meanwhile, and sees the cable pulled; the port stays the program's alone.
TEST(ComPortTest, WaitOnThePortAloneIsBoundedKeepsTheLinesOrderAndSeesItHangUp)
{
    TPty device;
    TComPort port(nullptr);
    port.Port = device.DevicePath();
    port.BaudRate = br115200;
    QByteArray taken;
    // One byte a call: the rest stays where it was for the next delivery.
    port.OnRxChar = [&](QObject*, int) {
        char byte = 0;
        if (port.Read(&byte, 1) == 1)
            taken += byte;
    };
    port.SetConnected(true);
    const auto send = [&](const char* bytes) {
        ASSERT_EQ(::write(device.MasterFd(), bytes, std::strlen(bytes)), qint64(std::strlen(bytes)));
    };

    // The line stays held exclusively while the port has it, a second opening of its own or not.
    const int look = ::open(device.DevicePath().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (look >= 0) {
        int exclusive = 0;
        EXPECT_EQ(ioctl(look, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0) << "the port was left open to other programs";
        ::close(look);
    } else {
        EXPECT_EQ(errno, EBUSY);
    }

    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(port.WaitForArrival(60, 60), 0);
    EXPECT_GE(waited.elapsed(), 55) << "the wait ended with nothing on the line";
    EXPECT_TRUE(taken.isEmpty());

    // Bytes that came at once: the next wait sleeps in a read, which may go on past its time to
    // the terminal's timer, a tenth of a second, and no further. A loaded machine may take longer
    // than the millisecond that counts as at once: tried a few times.
    bool slept = false;
    for (int attempt = 0; attempt < 10 && !slept; ++attempt) {
        send("x");
        ASSERT_EQ(port.WaitForArrival(5000, 5000), 1);
        waited.restart();
        EXPECT_EQ(port.WaitForArrival(20, 60000), 0);
        EXPECT_LT(waited.elapsed(), 5000) << "a read that sleeps was not bounded";
        slept = waited.elapsed() >= 90;
    }
    EXPECT_TRUE(slept) << "no wait slept in a read";
    EXPECT_EQ(taken, QByteArray(taken.size(), 'x'));
    taken.clear();

    // Bytes that come after the line was read empty, later than a byte takes on the wire, are
    // there for the look before a request, without the event loop.
    send("y");
    ASSERT_EQ(port.WaitForArrival(5000, 5000), 1);
    send("z");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port.TakeArrived();
    EXPECT_EQ(taken, "yz") << "the look before a request missed bytes that came after a byte's time";
    taken.clear();

    send("ab");
    EXPECT_EQ(port.WaitForArrival(5000, 5000), 1);
    EXPECT_EQ(taken, "a");
    // "b" waits in the port's own buffer; "cd" comes in through the event loop behind it.
    send("cd");
    QElapsedTimer limit;
    limit.start();
    while (taken.size() < 2 && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    port.TakeArrived();
    port.TakeArrived();
    EXPECT_EQ(taken, "abcd");

    // Pulled while a read sleeps.
    send("e");
    EXPECT_EQ(port.WaitForArrival(5000, 5000), 1);
    EXPECT_EQ(taken, "abcde");
    std::thread pulling([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        device.Unplug();
    });
    waited.restart();
    EXPECT_EQ(port.WaitForArrival(5000, 5000), 1);
    EXPECT_LT(waited.elapsed(), 4000);
    pulling.join();
    EXPECT_FALSE(port.Connected());
    const char byte = 0;
    EXPECT_TRUE(FailureOf<EComPortExt>([&] { port.Write(&byte, 1); }).contains(QStringLiteral("The line hung up")));
}

// A silent device on the real line: the wait for its reply sleeps, whether the event loop gets a
// pass every few milliseconds (the command line) or at every wait (the window), and ends with the
// attempt's time.
TEST(ComPortTest, WaitForASilentDeviceSleepsInEitherPace)
{
    for (const int eventPassMs : {10, 0}) {
        SCOPED_TRACE(eventPassMs);
        TPty device;
        TZelk link(nullptr);
        link.ComPort->Port = device.DevicePath();
        link.ComPort->BaudRate = br115200;
        link.AttemptCount = 1;
        link.AttemptWaitMs = 300;
        link.EventPassMs = eventPassMs;
        link.ComPort->SetConnected(true);
        const std::uint8_t payload[4] = {0, 0, 0, 64};
        std::uint8_t reply[64];
        std::uint8_t length = sizeof reply;
        int result = 0;
        timespec cpuBefore {}, cpuAfter {};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
        QElapsedTimer waited;
        waited.start();
        EXPECT_FALSE(link.Exchange(8, '6', payload, sizeof payload, reply, length, result));
        const qint64 wallMs = waited.elapsed();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
        const double cpuMs = (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
        EXPECT_EQ(result, ResultNoReply);
        EXPECT_GE(wallMs, 290);
        // A spinning wait burns its whole quick phase, 20 ms; a sleeping one well under a millisecond.
        EXPECT_LT(cpuMs, 10) << "the wait spun for " << cpuMs << " ms of processor time in " << wallMs << " ms";
    }
}

// zelkprog's jobs against the virtual device: what reaches the device's memory and the file,
// which requests go out, and what the program prints and returns.
#include "CliFixture.h"

#include "ComPort.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace ZelkDevice;

namespace {

// The whole of standard output after a job that succeeded. The summary and the errors go to
// standard error instead.
const QByteArray Success = "Операция выполнена успешно\n";

// Runs one command at a time against a simulator on its own port. Most tests stop the simulator
// before looking at the requests or the dumped memory.
class CliJobTest : public CliFixture {
protected:
    // Reads the simulator's port at the call, so a test that starts a new simulator has to build
    // its arguments again.
    QStringList Job(const char* command, const QStringList& more = {})
    {
        return QStringList{QLatin1String(command), QStringLiteral("--port"), Sim.PortPath()} + more;
    }
};

} // namespace

TEST_F(CliJobTest, WriteProgramsTheRangeBetweenClockAndRestart)
{
    StartSim({QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    // 10000 is 0x2710, so a write from 0x800 begins inside one sector, covers the next whole and
    // ends inside a third.
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(10000));
    const TCliRun run = Run(Job("write", {QStringLiteral("--address"), QStringLiteral("0x800"), QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_EQ(run.Out, Success);
    EXPECT_TRUE(run.Err.contains("programmed and verified 10000 bytes in ")) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains("link: ")) << run.Err.constData();
    // 0x800..0xFFF is small and over erased memory; 0x1000..0x1FFF is a whole sector and
    // 0x2000..0x290F too long to compare.
    EXPECT_TRUE(run.Err.contains("pieces: 0 skipped as identical, 1 programmed in place, 2 erased and rewritten"))
        << run.Err.constData();

    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    // Guards the indexing below. Authentication, clock and restart are the least a write sends.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().Command, CmdAuthenticate);
    EXPECT_EQ(requests[1].Command, CmdSetClock);
    EXPECT_EQ(requests.back().Command, CmdRestart);
    // Together with the positions checked above, a count of one shows that nothing between them
    // sets the clock or restarts the device again.
    EXPECT_EQ(CountOf(requests, CmdSetClock), 1);
    EXPECT_EQ(CountOf(requests, CmdRestart), 1);
    const QByteArray memory = ReadFile(Sim.FilePath(QStringLiteral("memory")));
    EXPECT_EQ(memory.mid(0x800, image.size()), image);
    // The write starts in the middle of a sector, so the bytes below 0x800 must still be 0xFF, the
    // value they had before the run.
    EXPECT_EQ(memory.left(0x800), QByteArray(0x800, char(0xFF)));
}

TEST_F(CliJobTest, WriteWithSizeTakesTheFirstBytesOfALongerFile)
{
    StartSim({QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(8000));
    // The size is read as hexadecimal: 1000 means 4096 bytes, about half of the file.
    const TCliRun run = Run(Job("write", {QStringLiteral("--size"), QStringLiteral("1000"), QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains("programmed and verified 4096 bytes")) << run.Err.constData();
    StopSimAndTakeRequests();
    const QByteArray memory = ReadFile(Sim.FilePath(QStringLiteral("memory")));
    EXPECT_EQ(memory.left(4096), image.left(4096));
    // The file has data for these addresses as well, so 0xFF here shows that the write stopped at
    // the size and not at the file's end.
    EXPECT_EQ(memory.mid(4096, 8000 - 4096), QByteArray(8000 - 4096, char(0xFF)));
}

TEST_F(CliJobTest, ReadSavesTheRangeWithoutClockOrRestart)
{
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x3000));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin"))});
    // One number with 0x and one without: both are hexadecimal, so the range is 0x100 to 0x1333,
    // that is 4660 bytes.
    const TCliRun run = Run(Job("read", {QStringLiteral("--address"), QStringLiteral("100"), QStringLiteral("--size"),
                                         QStringLiteral("0x1234"), QStringLiteral("out.bin")}));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_EQ(run.Out, Success);
    EXPECT_TRUE(run.Err.contains("read 4660 bytes")) << run.Err.constData();
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out.bin"))), memory.mid(0x100, 0x1234));
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdRead), 73);      // 72 of 64 bytes and one of 52
    EXPECT_EQ(CountOf(requests, CmdBlockCrc), 2);   // 4096 bytes, then the last 564
    // A read leaves the device running as it was, so the two requests that frame a write must not
    // appear.
    EXPECT_EQ(CountOf(requests, CmdSetClock), 0);
    EXPECT_EQ(CountOf(requests, CmdRestart), 0);
}

TEST_F(CliJobTest, ReadShortfallSavesWhatCameAndSucceeds)
{
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x3000));
    // The simulator's number is hexadecimal too. 0x1168 is 4456 bytes, or 69 reads of 64 and 40
    // bytes more, so the data ends inside a read and not between two.
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--short-read-at"),
              QStringLiteral("1168")});
    const TCliRun run = Run(Job("read", {QStringLiteral("--size"), QStringLiteral("2000"), QStringLiteral("out.bin")}));
    // A shortfall is reported on standard error but is no failure: the exit status is 0 and
    // success is printed.
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_EQ(run.Out, Success);
    EXPECT_TRUE(run.Err.contains("Запрошено байт: 0x2000\nПрочитано байт: 0x1168\n")) << run.Err.constData();
    // The file holds just the bytes that came, with no padding up to the 0x2000 asked for.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out.bin"))), memory.left(0x1168));
}

TEST_F(CliJobTest, VerifyMatchSendsOneCrcRequestPer4096Bytes)
{
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x2800));
    // The simulator's memory is loaded from the very file that is verified, so each block must
    // match.
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("image.bin"))});
    const TCliRun run = Run(Job("verify", {QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_EQ(run.Out, Success);
    EXPECT_TRUE(run.Err.contains("verified 10240 bytes")) << run.Err.constData();
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    // The comparison rests on the device's checksums alone: no read request is sent. 0x2800 bytes
    // make blocks of 4096, 4096 and 2048, and the last is the one checked below.
    EXPECT_EQ(Commands(requests), (std::vector<int>{CmdAuthenticate, CmdBlockCrc, CmdBlockCrc, CmdBlockCrc}));
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].Address, 0x2000u);
    EXPECT_EQ(requests[3].Length, 0x800);
}

TEST_F(CliJobTest, VerifyMismatchFailsWithTheCrcMessage)
{
    QByteArray image = RandomBytes(0x2800);
    WriteFile(QStringLiteral("memory.bin"), image);
    image[0x1801] = char(image[0x1801] ^ 0x10);
    WriteFile(QStringLiteral("image.bin"), image);
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin"))});
    const TCliRun run = Run(Job("verify", {QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    EXPECT_TRUE(QString::fromUtf8(run.Err).contains(QRegularExpression(
        QStringLiteral("Не совпадает CRC блока EEPROM длиной 4096 по адресу 0x001000: \nОжидается 0x[0-9A-F]{4}, "
                       "получено 0x[0-9A-F]{4}\\.\n$")))) << run.Err.constData();
    // The block that differs is asked twice more, the line settled each time by a one-byte read
    // and a one-byte CRC: a late or doubled CRC reply could have answered it.
    EXPECT_EQ(Commands(StopSimAndTakeRequests()),
              (std::vector<int>{CmdAuthenticate, CmdBlockCrc, CmdBlockCrc, CmdRead, CmdBlockCrc, CmdBlockCrc, CmdRead,
                                CmdBlockCrc, CmdBlockCrc}));
}

TEST_F(CliJobTest, RefusedPasswordEndsAtAuthentication)
{
    // The simulator expects a password this run does not supply.
    StartSim({QStringLiteral("--password"), QStringLiteral("111111")});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(100));
    const TCliRun run = Run(Job("write", {QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(run.Out.isEmpty());
    EXPECT_TRUE(run.Err.endsWith("Ошибка аутентификации: \nНеверный пароль инженера.\n")) << run.Err.constData();
    // The refusal ends the job at once: the clock is not set, nothing is written and no restart is
    // sent.
    EXPECT_EQ(Commands(StopSimAndTakeRequests()), std::vector<int>{CmdAuthenticate});
}

TEST_F(CliJobTest, FailedReadLeavesAnExistingFileAsItWas)
{
    // The refused password makes the read fail before a byte has come, while the output file
    // already exists.
    StartSim({QStringLiteral("--password"), QStringLiteral("111111")});
    WriteFile(QStringLiteral("out.bin"), "the old contents");
    // Listed before the run, so that a temporary or partial file left by the failed read would
    // show as a new name.
    const QStringList before = QDir(Dir.path()).entryList(QDir::Files);
    const TCliRun run = Run(Job("read", {QStringLiteral("--size"), QStringLiteral("100"), QStringLiteral("out.bin")}));
    EXPECT_EQ(run.Exit, 1) << run.Err.constData();
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out.bin"))), "the old contents");
    QStringList after = QDir(Dir.path()).entryList(QDir::Files);
    // The program's default log may appear during the run and does not count as something left
    // behind.
    after.removeAll(QStringLiteral("ZelkEeprom.log"));
    EXPECT_EQ(after, before) << "no file left behind";
}

TEST_F(CliJobTest, PortThatCannotBeOpenedFailsTheJobAndSaysWhy)
{
    StartSim();
    WriteFile(QStringLiteral("image.bin"), RandomBytes(100));
    WriteFile(QStringLiteral("regular"), "a file, not a serial port\n");
    // Another program holds the device's port.
    TComPort holder(nullptr);
    // The holder opens the port in the test's own process and keeps it through the loop, which is
    // what makes the "busy device" row busy.
    holder.Port = Sim.PortPath();
    holder.SetConnected(true);
    // Case labels a failure, Port goes to -p, and Reason is the second line expected after the
    // general message.
    const struct {
        const char* Case;
        QString Port;
        QString Reason;
    } rows[] = {
        {"missing device", Path(QStringLiteral("no-such-port")), QStringLiteral("No such device: check the cable and the port's name.")},
        {"busy device", Sim.PortPath(), QStringLiteral("Device or resource busy: another program has the port open.")},
        {"not a terminal", Path(QStringLiteral("regular")),
         QStringLiteral("Not a serial device: %1 is no terminal line.").arg(Path(QStringLiteral("regular")))},
    };
    for (const auto& row : rows) {
        // Job() always names the simulator's port, so the arguments are spelled out here with the
        // row's own.
        const TCliRun run = Run({QStringLiteral("write"), QStringLiteral("-p"), row.Port, QStringLiteral("image.bin")});
        EXPECT_EQ(run.Exit, 1) << row.Case;
        // Both values go into one arg() call, which replaces them in a single pass, so a percent
        // sign in a path could not be taken for a placeholder.
        EXPECT_TRUE(run.Err.endsWith(
            QStringLiteral("COM Port Error: Unable to open com port on %1\n%2\n").arg(row.Port, row.Reason).toUtf8()))
            << row.Case << ": " << run.Err.constData();
    }
    holder.SetConnected(false);
    // The holder sent nothing and none of the runs got its port open, so the simulator must have
    // recorded no request.
    EXPECT_TRUE(StopSimAndTakeRequests().empty()) << "a request reached the device";
}

TEST_F(CliJobTest, PasswordComesFromFileThenEnvironmentThenFactoryDefault)
{
    // A null File means that no option is passed, and a null Environment that the variable is
    // unset. An empty Environment sets it to nothing, which must count as unset.
    const struct {
        const char* Name;
        const char* File;         // the password file's text, or none
        const char* Environment;  // ZELK_PASSWORD, or unset
        const char* Device;       // the device's password
        int Exit;
    } rows[] = {
        {"file over environment", "246810\n", "111111", "246810", 0},
        {"file over environment, file wrong", "111111\n", "246810", "246810", 1},
        {"environment", nullptr, "246810", "246810", 0},
        {"short file padded", "42\n", nullptr, "0042", 0},
        {"factory default", nullptr, nullptr, "5831", 0},
        {"factory default refused", nullptr, nullptr, "246810", 1},
        {"empty environment is unset", nullptr, "", "5831", 0},
    };
    // The file is both the simulator's memory and the image verified, so a run with the right
    // password succeeds and the exit status depends on the password alone.
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x100));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // The simulator takes its password when it starts, so each row gets a new one. Job() comes
        // after it because the port may have changed.
        StartSim({QStringLiteral("--image"), Path(QStringLiteral("image.bin")), QStringLiteral("--password"),
                  QLatin1String(row.Device)});
        QStringList args = Job("verify", {QStringLiteral("image.bin")});
        if (row.File)
            args << QStringLiteral("--password-file") << Path(QStringLiteral("pw"));
        // Written for every row, so text from the row before cannot remain. Without
        // --password-file the file is not named to the program.
        WriteFile(QStringLiteral("pw"), row.File ? QByteArray(row.File) : QByteArray());
        // The environment is kept from run to run, so the last row's value has to go before this
        // one's is set.
        Environment.remove(QStringLiteral("ZELK_PASSWORD"));
        if (row.Environment)
            Environment.insert(QStringLiteral("ZELK_PASSWORD"), QLatin1String(row.Environment));
        const TCliRun run = Run(args);
        EXPECT_EQ(run.Exit, row.Exit) << run.Err.constData();
        const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front().Command, CmdAuthenticate);
        // The device's own answer is checked as well, so an exit status of 1 cannot pass when it
        // comes from some other failure.
        EXPECT_EQ(requests.front().Result, row.Exit == 0 ? 0 : int(ErrPassword));
    }
}

TEST_F(CliJobTest, JournalGetsOneLinePerRunWithTheLinksCounts)
{
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(5000));
    WriteFile(QStringLiteral("other.bin"), RandomBytes(5000));
    StartSim();
    const QStringList journal = {QStringLiteral("--journal"), Path(QStringLiteral("runs.jsonl"))};
    EXPECT_EQ(Run(Job("write", journal + QStringList{QStringLiteral("image.bin")})).Exit, 0);
    EXPECT_EQ(Run(Job("verify", journal + QStringList{QStringLiteral("other.bin")})).Exit, 1);
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();

    const QList<QByteArray> lines = ReadFile(Path(QStringLiteral("runs.jsonl"))).split('\n');
    ASSERT_EQ(lines.size(), 3) << "two lines and the end of the last";
    EXPECT_TRUE(lines[2].isEmpty());
    const QJsonObject write = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject verify = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(write["command"].toString(), "write");
    EXPECT_EQ(write["port"].toString(), Sim.PortPath());
    EXPECT_EQ(write["baud"].toInt(), 19200);
    EXPECT_EQ(write["address"].toString(), "000000");
    EXPECT_EQ(write["size"].toInt(), 5000);
    EXPECT_EQ(write["sha256"].toString(), QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(write["result"].toInt(), 0);
    EXPECT_EQ(write["resultText"].toString(), QStringLiteral("Операция выполнена успешно"));
    EXPECT_EQ(write["exit"].toInt(), 0);
    EXPECT_TRUE(write["pieces"].isObject());
    EXPECT_EQ(verify["command"].toString(), "verify");
    EXPECT_EQ(verify["result"].toInt(), -5);
    EXPECT_EQ(verify["resultText"].toString(), QStringLiteral("Не совпадает CRC"));
    EXPECT_EQ(verify["exit"].toInt(), 1);
    EXPECT_TRUE(verify["message"].toString().startsWith(QStringLiteral("Не совпадает CRC блока EEPROM")));
    // The link counted every request the device heard, split between the two runs: the
    // exchanges, and the resyncs before the differing block was asked again.
    EXPECT_EQ(write["link"]["requests"].toInt() + verify["link"]["requests"].toInt() + write["link"]["resyncs"].toInt()
                  + verify["link"]["resyncs"].toInt(),
              int(requests.size()));
    EXPECT_EQ(verify["link"]["requests"].toInt(), 4);
    EXPECT_EQ(verify["link"]["resyncs"].toInt(), 4);
    EXPECT_EQ(verify["link"]["blocksReread"].toInt(), 2);
}

TEST_F(CliJobTest, SuccessIsSaidOnlyOnceTheJournalHoldsTheRun)
{
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    StartSim({QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    const QStringList write = Job("write", {QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")});
    // The first run creates the journal and shows that the same command succeeds while there is
    // room.
    const TCliRun first = Run(write);
    ASSERT_EQ(first.Exit, 0) << first.Err.constData();
    EXPECT_EQ(first.Out, Success);
    const QByteArray journal = ReadFile(Path(QStringLiteral("runs.jsonl")));
    ASSERT_TRUE(journal.endsWith('\n'));

    // The disk is full for the journal: it takes not one more byte.
    const rlim_t full = rlim_t(journal.size());
    // Runs in the child process, so the limit binds zelkprog and leaves the test and the
    // simulator, already started, without one.
    ChildSetup = [full] {
        // Going over the file size limit raises SIGXFSZ, which by default would kill the program.
        // With the signal ignored, which lasts through exec, the write fails with an error the
        // program can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is the journal's present size, for both the soft and the hard value, so
        // appending even one byte fails.
        const rlimit limit{full, full};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const TCliRun second = Run(write);
    EXPECT_EQ(second.Exit, 1) << second.Err.constData();
    // The words of success must wait for the journal: a program that printed them first would fail
    // here even though its exit status is right.
    EXPECT_TRUE(second.Out.isEmpty()) << "success said for a run the journal does not hold: " << second.Out.constData();
    EXPECT_TRUE(second.Err.endsWith("File too large.\n")) << second.Err.constData();
    // The line that did not fit must leave no part of itself behind, and the first run's line must
    // still be whole.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("runs.jsonl"))), journal);
    StopSimAndTakeRequests();
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("memory"))).left(0x1000), image) << "the job itself ran";
}

TEST_F(CliJobTest, QuietLeavesBothStreamsEmptyAndTheExitStatusSpeaks)
{
    StartSim({QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(3000));
    // A lock left by a killed run is taken over without a word: it is no failure.
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const qint64 gone = ended.processId();
    ended.kill();
    ASSERT_TRUE(ended.waitForFinished(10000));
    ASSERT_TRUE(Sim.PortPath().startsWith(QLatin1String("/dev/")));
    const QString lock = QStringLiteral("/var/lock/LCK..") + Sim.PortPath().mid(5).replace(u'/', u'_');
    WriteFileBytes(lock, QByteArray::number(gone) + '\n');
    const TCliRun run = Run(Job("write", {QStringLiteral("-q"), QStringLiteral("image.bin")}));
    EXPECT_FALSE(QFile::exists(lock));
    EXPECT_EQ(run.Exit, 0);
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    EXPECT_TRUE(run.Err.isEmpty()) << run.Err.constData();
    StopSimAndTakeRequests();
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("memory"))).left(image.size()), image);
}

TEST_F(CliJobTest, ProgressIsDrawnOnlyOnATerminal)
{
    StartSim();
    WriteFile(QStringLiteral("image.bin"), RandomBytes(10000));
    // Here standard error is a pipe, so a carriage return in it would mean that progress was
    // drawn.
    const TCliRun piped = Run(Job("write", {QStringLiteral("image.bin")}));
    EXPECT_EQ(piped.Exit, 0);
    EXPECT_FALSE(piped.Err.contains('\r')) << "no progress line into a pipe";

    for (const bool quiet : {false, true}) {
        // Non-blocking, because the test keeps the other end open and a read with nothing waiting
        // would otherwise hang. O_NOCTTY keeps the terminal from becoming the test's controlling
        // one.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // ptsname() returns a buffer that later calls may overwrite, so the name is copied into a
        // string.
        const QString terminal = QString::fromLocal8Bit(ptsname(master));
        // Held open here too, so the terminal's output stays readable after the program ends.
        const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        QProcess process;
        // Standard error alone goes to the terminal. Standard output stays a pipe and is read
        // separately at the end.
        process.setStandardErrorFile(terminal);
        Start(process, Job("write", quiet ? QStringList{QStringLiteral("--quiet"), QStringLiteral("image.bin")}
                                          : QStringList{QStringLiteral("image.bin")}));
        QByteArray shown;
        // Takes what is waiting and returns: read() gives -1 once the non-blocking terminal is
        // empty, which ends the loop.
        auto drain = [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                shown.append(buffer, n);
        };
        const QDeadlineTimer deadline(120000);
        // Waits in steps of 20 ms and empties the terminal between them. Its buffer is limited,
        // and a program writing to a full one would be held up and might not end.
        while (!process.waitForFinished(20) && !deadline.hasExpired())
            drain();
        // Picks up what was written after the last turn of the loop, which includes the summary if
        // the program ended quickly.
        drain();
        ::close(slave);
        ::close(master);
        EXPECT_EQ(process.exitCode(), 0) << shown.constData();
        EXPECT_EQ(process.readAllStandardOutput(), quiet ? QByteArray() : Success);
        if (quiet) {
            EXPECT_TRUE(shown.isEmpty()) << shown.constData();
        } else {
            // The final count must be drawn, starting from a carriage return that takes the cursor
            // back over the earlier progress.
            EXPECT_TRUE(shown.contains("\r10000 / 10000 bytes 100%")) << shown.constData();
            EXPECT_TRUE(shown.contains("\r\x1b[Kprogrammed and verified ")) << "the line is cleared before the summary";
        }
    }
}

TEST_F(CliJobTest, DebugDumpsEveryFrameIntoTheNamedLogWithThePasswordMasked)
{
    StartSim();
    WriteFile(QStringLiteral("image.bin"), RandomBytes(100));
    // The log goes into a subdirectory made here, so it cannot be mistaken for the default log in
    // the test's directory.
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("logs")));
    const QString log = Path(QStringLiteral("logs/traffic.log"));
    const TCliRun run = Run(Job("write", {QStringLiteral("--debug"), QStringLiteral("--log"), log, QStringLiteral("image.bin")}));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    const QByteArray text = ReadFile(log);
    // The frame that carries the password is dumped like the others, but its four password bytes
    // appear as asterisks.
    EXPECT_TRUE(text.contains("  > CE 04 ") && text.contains(" 13 ** ** ** **")) << text.constData();
    EXPECT_TRUE(text.contains("  < CB ")) << text.constData();
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("ZelkEeprom.log")))) << "the default log is not used";
}

TEST_F(CliJobTest, PortsListsWhatTheWindowListsWithTheExtraPorts)
{
    StartSim();
    // An empty ordinary file is enough for a listed port: its name comes from the variable, and
    // the listing does not require a terminal.
    WriteFile(QStringLiteral("A-bench-port"), "");
    // The variable holds several paths separated by colons.
    const QString extra = Sim.PortPath() + u':' + Path(QStringLiteral("A-bench-port"));
    Environment.insert(QStringLiteral("ZELK_EXTRA_PORTS"), extra);
    const TCliRun run = Run({QStringLiteral("ports")});
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    const QStringList listed = QString::fromUtf8(run.Out).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(listed.contains(Sim.PortPath()));
    EXPECT_TRUE(listed.contains(Path(QStringLiteral("A-bench-port"))));

    // EnumComPorts() runs inside the test, so it needs the variable in this process too. The
    // Environment member reaches only the program started by Run().
    qputenv("ZELK_EXTRA_PORTS", extra.toLocal8Bit());
    QStringList window;
    EnumComPorts(window);
    // Unset again at once, so that tests run later in this process do not see the extra ports.
    qunsetenv("ZELK_EXTRA_PORTS");
    // Compared with the function's own list and not with fixed names, because the machine may have
    // serial ports of its own.
    EXPECT_EQ(listed, window) << "the same ports in the same order";
}

TEST_F(CliJobTest, PortsLongAddsWhatIsKnownOfEachPortInTheSameOrder)
{
    StartSim();
    const QString bench = Path(QStringLiteral("A-bench-port"));
    WriteFile(QStringLiteral("A-bench-port"), "");
    Environment.insert(QStringLiteral("ZELK_EXTRA_PORTS"), Sim.PortPath() + u':' + bench);
    const TCliRun plain = Run({QStringLiteral("ports")});
    const TCliRun longForm = Run({QStringLiteral("ports"), QStringLiteral("--long")});
    EXPECT_EQ(longForm.Exit, 0) << longForm.Err.constData();
    // The short option must give the very same output.
    EXPECT_EQ(Run({QStringLiteral("ports"), QStringLiteral("-l")}).Out, longForm.Out);
    const QStringList names = QString::fromUtf8(plain.Out).split(u'\n', Qt::SkipEmptyParts);
    const QStringList lines = QString::fromUtf8(longForm.Out).split(u'\n', Qt::SkipEmptyParts);
    // Both lists are indexed together below, so their lengths must agree first.
    ASSERT_EQ(lines.size(), names.size()) << longForm.Out.constData();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(u'\t');
        // The port's name and five details, separated by tabs. A detail that is not known is a
        // dash and never an empty field, so the columns keep their places.
        ASSERT_EQ(fields.size(), 6) << lines[i].toStdString();
        EXPECT_EQ(fields[0], names[i]) << "the port's name first, in the plain list's order";
        for (const QString& field : fields)
            EXPECT_FALSE(field.isEmpty()) << lines[i].toStdString();
    }
    // Pseudo-terminals and paths of the bench have no adapter behind them.
    for (const QString& extra : {Sim.PortPath(), bench})
        EXPECT_TRUE(lines.contains(extra + QStringLiteral("\t-\t-\t-\t-\t-"))) << extra.toStdString();
    // The command takes no further arguments, and one too many is refused with status 2.
    EXPECT_EQ(Run({QStringLiteral("ports"), QStringLiteral("--long"), QStringLiteral("extra")}).Exit, 2);
}

// Help is printed on standard output with status 0, and no simulator is started for it.
TEST_F(CliJobTest, HelpForTheProgramAndEachCommand)
{
    const TCliRun top = Run({QStringLiteral("--help")});
    EXPECT_EQ(top.Exit, 0);
    EXPECT_TRUE(top.Out.startsWith("Usage: zelkprog COMMAND")) << top.Out.constData();
    // The usage line must name the command asked about, so the general help in its place would not
    // pass.
    for (const char* command : {"ports", "write", "read", "verify"}) {
        const TCliRun run = Run({QLatin1String(command), QStringLiteral("--help")});
        EXPECT_EQ(run.Exit, 0) << command;
        EXPECT_TRUE(run.Out.startsWith(QByteArray("Usage: zelkprog ") + command)) << run.Out.constData();
    }
}

TEST_F(CliJobTest, AWriteOfNoBytesSetsTheClockRestartsAndSaysSo)
{
    StartSim();
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x100));
    // Both runs use one simulator, the dry run first, and the requests are looked at together at
    // the end.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "write");
        QStringList more{QStringLiteral("-s"), QStringLiteral("0"), QStringLiteral("image.bin")};
        if (dryRun)
            more.prepend(QStringLiteral("--dry-run"));
        const TCliRun run = Run(Job("write", more));
        EXPECT_EQ(run.Exit, 0) << run.Err.constData();
        // The last address of a range is its start plus its size less one. For no bytes at 0 that
        // is -1, which must not be printed as an address.
        EXPECT_FALSE(run.Err.contains("0x-") || run.Out.contains("0x-")) << run.Err.constData() << run.Out.constData();
        // The plan is the product of a dry run and goes to standard output, while the summary of a
        // real write goes to standard error.
        if (dryRun)
            EXPECT_TRUE(run.Out.startsWith("plan for no bytes at 0x000000")) << run.Out.constData();
        else
            EXPECT_TRUE(run.Err.startsWith("no bytes; the clock was set and the device restarted")) << run.Err.constData();
    }
    // The first authentication is the whole of the dry run. The other three requests are the
    // write, which sets the clock and restarts the device with no programming between.
    EXPECT_EQ(Commands(StopSimAndTakeRequests()),
              (std::vector<int>{CmdAuthenticate, CmdAuthenticate, CmdSetClock, CmdRestart}));
}

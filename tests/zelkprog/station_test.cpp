// Several devices at once: each device gets its own job, log, journal line and file, a device
// that fails or stays silent holds up no other, a signal (a hang-up too) cancels all of them and
// each is recorded, a journal that cannot take a line or a system log that reads no more names
// the devices it lost and holds up none, and a read that would put every device's memory into one
// file never starts.
#include "CliFixture.h"
#include "LogSocket.h"

#include "ZelkProgrammer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <csignal>
#include <iostream>
#include <span>
#include <unistd.h>

using namespace ZelkDevice;

namespace {

// Runs the program against up to six simulated devices. A test starts the first few with
// StartSims, hands their ports to the program with Ports or a ports file, and then compares what
// the program said (standard output, the closing table, the journal) with what each device saw
// (its requests, its memory dump). Index i means the same device in Sims, Dump, Base and the
// option lists.
class CliStationTest : public CliFixture {
protected:
    // Starts the devices, each with a dump of its memory at exit; extra[i] are device i's own options.
    void StartSims(const std::vector<QStringList>& extra)
    {
        // One option list stands for one device, so {{}, {}, {}} starts three devices with no
        // options of their own. The bound keeps the indexing of Sims below inside the array.
        ASSERT_LE(extra.size(), Sims.size());
        // Started() spans this many devices from the front of Sims, so the devices in use are a
        // prefix of the array.
        FStarted = extra.size();
        for (std::size_t i = 0; i < extra.size(); ++i)
            ASSERT_TRUE(Sims[i].Start(extra[i] + QStringList{QStringLiteral("--dump"), Dump(i)})) << Sims[i].Error().toStdString();
    }

    // The devices StartSims started.
    std::span<TSimProcess> Started() { return {Sims.data(), FStarted}; }

    // The simulator writes this file when it exits, so a test has to call StopAndTakeRequests for
    // the device before it reads the dump.
    QString Dump(std::size_t i) const { return Sims[i].FilePath(QStringLiteral("memory")); }
    // The last part of the port's path: /dev/pts/7 gives "7". The program's per-device names are
    // built from it, so that device's default log is ZelkEeprom-7.log and out-{port}.bin becomes
    // out-7.bin.
    QString Base(std::size_t i) const { return Sims[i].PortPath().section(u'/', -1); }

    // --port for each of the first count devices.
    QStringList Ports(std::size_t count) const
    {
        // The option is repeated for each port: a count of 2 gives the four words --port, first
        // path, --port, second path.
        QStringList args;
        for (std::size_t i = 0; i < count; ++i)
            args << QStringLiteral("--port") << Sims[i].PortPath();
        return args;
    }

    // The journal's lines by port.
    QHash<QString, QJsonObject> JournalByPort(const QString& name) const
    {
        // A later line for a port replaces an earlier one, so the size of this map cannot show a
        // device recorded twice; a test that cares counts the newlines in the file as well.
        QHash<QString, QJsonObject> lines;
        for (const QByteArray& line : ReadFile(Path(name)).split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                // An expectation and not an assertion, because the function returns a value. A
                // line that does not parse fails the test and lands under the empty port.
                EXPECT_FALSE(object.isEmpty()) << "not a JSON line: " << line.constData();
                lines.insert(object["port"].toString(), object);
            }
        return lines;
    }

    // The row of the closing table that starts with the port.
    static QString TableRow(const QByteArray& err, const QString& port)
    {
        // The space after the port keeps /dev/pts/1 from matching the row of /dev/pts/10, and
        // passes over messages that go on with a colon, as in "/dev/pts/1: ...". Lines with "
        // bytes " may begin with the port too but are not the table's.
        for (const QString& line : QString::fromUtf8(err).split(u'\n'))
            if (line.startsWith(port + u' ') && !line.contains(QStringLiteral(" bytes ")))
                return line;
        // With no row the result is a null string, which contains no text, so a check for an
        // outcome in it fails.
        return QString();
    }

    // Six is what the full-disk test needs; the other tests leave the rest unstarted.
    std::array<TSimProcess, 6> Sims;

private:
    std::size_t FStarted = 0;
};

// A system log of our own: a datagram socket that a program run by RunWithOwnSyslog sees as
// /dev/log, inside a user and mount namespace of its own (a tmpfs over /dev holding the socket,
// /dev/null and the pseudo-terminals of the devices).
class TOwnSyslog {
public:
    // Binds the socket inside the folder at once. The tests create the temporary folder before
    // this object, so the folder is still there when the socket is destroyed.
    explicit TOwnSyslog(const QString& folder) : FFolder(folder), FSocket(SocketPath()) {}

    // Whether this machine lets an unprivileged user make such a namespace; the reason if not.
    QString Unavailable() const
    {
        if (!FSocket.Bound())
            return QStringLiteral("no datagram socket");
        QProcess probe;
        // The probe goes through the same mounts as a real run, with "true" in place of the
        // program. MountScript ends in "&& ", so some command has to follow it.
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), MountScript() + QStringLiteral("true")});
        // waitForFinished also returns false when unshare cannot be started at all, which makes a
        // machine without that tool a skip and not a failure. The exit code means something only
        // after a normal exit.
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return QStringLiteral("no user and mount namespace: ") + QString::fromLocal8Bit(probe.readAllStandardError());
        return QString();
    }

    // The program and arguments that run program with args under this log, or with no system log
    // at all when absent.
    QStringList Wrap(const QString& program, const QStringList& args, bool absent = false) const
    {
        // The word after the script becomes $0 and the rest become $@, so the arguments reach the
        // program without another round of shell quoting. unshare and the shell's exec both
        // replace the process in place, so the process id QProcess knows is the program's own: a
        // signal sent to it arrives there, and the exit status is the program's. For an absent log
        // the socket has to be unmounted before its mount point can be removed.
        return QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                           MountScript() + (absent ? QStringLiteral("umount /dev/log && rm /dev/log && ") : QString())
                               + QStringLiteral("exec \"$0\" \"$@\""),
                           program}
               + args;
    }

    // Makes the log read no more.
    bool Stall() const { return FSocket.Stall(); }

    // The next message, or an empty one when none comes within the bound.
    QByteArray Receive(int timeoutMs = 10000) const { return FSocket.Receive(timeoutMs); }

private:
    QString SocketPath() const { return FFolder + QStringLiteral("/log.sock"); }

    // Joined with && so that one failed mount stops the script before the program runs with the
    // wrong /dev. The mounts vanish with the namespace, but the folder made for the old /dev
    // stays, which is why mkdir has -p: the probe and a later run use the same folder.
    QString MountScript() const
    {
        // The real /dev is bound here first, because the tmpfs then hides it and null and the
        // pseudo-terminals have to be fetched back from somewhere. The recursive bind brings along
        // pts, which is commonly a mount of its own. A bind mount needs an existing target, hence
        // the touch and mkdir before each one.
        const QString old = FFolder + QStringLiteral("/dev");
        return QStringLiteral("mkdir -p '%1' && mount --rbind /dev '%1' && mount -t tmpfs none /dev && "
                              "touch /dev/null /dev/log && mount --bind '%1/null' /dev/null && "
                              "mount --bind '%2' /dev/log && mkdir /dev/pts && mount --rbind '%1/pts' /dev/pts && ")
            .arg(old, SocketPath());
    }

    // Has to stay declared before FSocket: members are initialized in this order, and SocketPath()
    // reads the folder to name the socket.
    QString FFolder;
    TLogSocket FSocket;
};

} // namespace

// A write to three healthy devices has to show up in five places per device: the success line, the
// table, the journal, the device's own traffic log and its memory.
TEST_F(CliStationTest, ThreeDevicesAreWrittenAtOnceEachWithItsOwnLogAndJournalLine)
{
    StartSims({{}, {}, {}});
    // Standard input, which can be read only once, brings the image for all three.
    const QByteArray image = RandomBytes(0x5000);
    StandardInput = image;
    const TCliRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--debug"), QStringLiteral("--journal"),
                                        QStringLiteral("runs.jsonl"), QStringLiteral("-")} + Ports(3));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();

    const QHash<QString, QJsonObject> journal = JournalByPort(QStringLiteral("runs.jsonl"));
    // Counted in the raw file, because JournalByPort would hide a second line for the same port.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("runs.jsonl"))).count('\n'), 3);
    for (std::size_t i = 0; i < Started().size(); ++i) {
        const QString port = Sims[i].PortPath();
        SCOPED_TRACE(port.toStdString());
        EXPECT_TRUE(run.Out.contains((port + QStringLiteral(": Операция выполнена успешно\n")).toUtf8())) << run.Out.constData();
        EXPECT_TRUE(TableRow(run.Err, port).contains(QStringLiteral("Операция выполнена успешно"))) << run.Err.constData();
        // A port missing from the journal gives an empty object, and a plain toInt() would read
        // that as 0, the very value of success. The default of -1 makes the missing line fail.
        EXPECT_EQ(journal.value(port)["exit"].toInt(-1), 0);
        EXPECT_EQ(journal.value(port)["bytes"].toInt(), image.size());
        const QString log = QString::fromLatin1(ReadFile(Path(QStringLiteral("ZelkEeprom-%1.log").arg(Base(i)))));
        EXPECT_TRUE(log.contains(QStringLiteral("  > CE"))) << "the device's frames are not in its own log";

        // Stops the simulator, which makes it write its dump; the memory check below depends on
        // this having run.
        const std::vector<TRequestRecord> requests = StopAndTakeRequests(Sims[i]);
        // The restart ends a completed write, so exactly one shows that the job ran to its end and
        // was not repeated.
        EXPECT_EQ(CountOf(requests, CmdRestart), 1);
        // The dump is compared over the image's length from address 0, where a write without an
        // address puts it.
        EXPECT_EQ(ReadFile(Dump(i)).left(image.size()), image);
    }
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("ZelkEeprom.log")))) << "a log shared by the devices";
}

namespace {

struct TFailingDeviceCase {
    // Becomes the last part of the test's name, so it may hold letters, digits and underscores but
    // no spaces or dashes.
    const char* Name;
    QStringList SimOptions;  // of the middle one of three devices
    // Used twice: as the number in the journal's "result" and, through ErrorText, as the text
    // expected in the table.
    int Result;              // its LastResult at the end
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it the parameter would appear as a dump of bytes.
void PrintTo(const TFailingDeviceCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliStationFailureTest : public CliStationTest, public ::testing::WithParamInterface<TFailingDeviceCase> {};

} // namespace

TEST_P(CliStationFailureTest, ADeviceFailsAloneAndTheTableNamesIt)
{
    const TFailingDeviceCase& c = GetParam();
    // The failing device sits between two healthy ones, so a failure that disturbed the devices
    // before it or after it would be seen either way.
    StartSims({{}, c.SimOptions, {}});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x3000));
    const TCliRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--attempt-wait"), QStringLiteral("200"),
                                        QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")}
                            + Ports(3));
    // One failed device is enough for exit status 1, although the other two succeed.
    EXPECT_EQ(run.Exit, 1) << run.Err.constData();

    const QString failing = Sims[1].PortPath();
    EXPECT_TRUE(TableRow(run.Err, failing).contains(ErrorText(c.Result))) << run.Err.constData();
    // The success line has the form "port: text". The colon ends the port, so /dev/pts/1 is not
    // found in a line about /dev/pts/10.
    EXPECT_FALSE(run.Out.contains(failing.toUtf8() + ':')) << "the failing device is reported as a success";
    const QHash<QString, QJsonObject> journal = JournalByPort(QStringLiteral("runs.jsonl"));
    EXPECT_EQ(journal.value(failing)["exit"].toInt(), 1);
    EXPECT_EQ(journal.value(failing)["result"].toInt(), c.Result);
    // The neighbours have to finish as if they were alone: success in table and journal, one
    // restart and the whole image in memory.
    for (const std::size_t i : {0, 2}) {
        const QString port = Sims[i].PortPath();
        SCOPED_TRACE(port.toStdString());
        EXPECT_TRUE(TableRow(run.Err, port).contains(QStringLiteral("Операция выполнена успешно"))) << run.Err.constData();
        EXPECT_EQ(journal.value(port)["exit"].toInt(-1), 0);
        EXPECT_EQ(CountOf(StopAndTakeRequests(Sims[i]), CmdRestart), 1);
        EXPECT_EQ(ReadFile(Dump(i)).left(image.size()), image);
    }
    // A device whose write did not complete must not be restarted.
    EXPECT_EQ(CountOf(StopAndTakeRequests(Sims[1]), CmdRestart), 0);
}

// The program is given no password option here, so a simulator started with 1111 refuses it. The
// expected results differ from row to row, which shows that the table and journal carry the
// device's own error and not just some failure.
INSTANTIATE_TEST_SUITE_P(
    OneOfThree, CliStationFailureTest,
    ::testing::Values(TFailingDeviceCase{"silent", {QStringLiteral("--silent")}, -2},
                      TFailingDeviceCase{"unplugged", {QStringLiteral("--unplug-after"), QStringLiteral("40")}, -1},
                      TFailingDeviceCase{"refusing_the_password", {QStringLiteral("--password"), QStringLiteral("1111")}, 27}),
    [](const ::testing::TestParamInfo<TFailingDeviceCase>& row) { return std::string(row.param.Name); });

// Address and size are hexadecimal: 1000 and 2800 select 0x2800 bytes from 0x1000 up to 0x3800,
// inside the 0x4000 bytes each device was loaded with. Neither end touches the image's edge, so a
// wrong offset or length changes the result.
TEST_F(CliStationTest, TwoDevicesAreReadEachIntoItsOwnFile)
{
    const QByteArray first = WriteFile(QStringLiteral("first.bin"), RandomBytes(0x4000));
    const QByteArray second = WriteFile(QStringLiteral("second.bin"), RandomBytes(0x4000));
    StartSims({{QStringLiteral("--image"), Path(QStringLiteral("first.bin"))},
               {QStringLiteral("--image"), Path(QStringLiteral("second.bin"))}});
    const TCliRun run = Run(QStringList{QStringLiteral("read"), QStringLiteral("--address"), QStringLiteral("1000"),
                                        QStringLiteral("--size"), QStringLiteral("2800"), QStringLiteral("--debug"), QStringLiteral("--log"),
                                        QStringLiteral("traffic-{port}.txt"), QStringLiteral("out-{port}.bin")}
                            + Ports(2));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    // Each file is compared with the image of the device in its name, so the two results cannot be
    // exchanged unnoticed.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out-%1.bin").arg(Base(0)))), first.mid(0x1000, 0x2800));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out-%1.bin").arg(Base(1)))), second.mid(0x1000, 0x2800));
    for (std::size_t i = 0; i < 2; ++i) {
        // {port} is filled in for the log's name as well as for the output file.
        EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("traffic-%1.txt").arg(Base(i)))));
        StopAndTakeRequests(Sims[i]);
    }
}

namespace {

struct TStationSignalCase {
    const char* Name;
    // Must hold at least one signal, since the test takes back(). That last one goes through
    // Interrupt, which yields the exit status; those before it are sent with kill.
    std::vector<int> Signals;  // sent one right after the other
};

void PrintTo(const TStationSignalCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliStationSignalTest : public CliStationTest, public ::testing::WithParamInterface<TStationSignalCase> {};

} // namespace

TEST_P(CliStationSignalTest, CancelsEveryDeviceBeforeItsRestartAndRecordsEach)
{
    // The delay slows each simulator's answers, so that the writes are still under way when the
    // signal arrives.
    StartSims({{QStringLiteral("--delay"), QStringLiteral("5")},
               {QStringLiteral("--delay"), QStringLiteral("5")},
               {QStringLiteral("--delay"), QStringLiteral("5")}});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x10000));
    // One port to a line, for --ports-file; this test names its devices through a file where the
    // others repeat --port.
    QString ports;
    for (const TSimProcess& sim : Started())
        ports += sim.PortPath() + u'\n';
    WriteFile(QStringLiteral("station.txt"), ports.toUtf8());
    QProcess process;
    // Started without waiting for its end, because the signal has to reach a running program.
    // --debug is needed for the per-device logs watched below.
    Start(process, {QStringLiteral("write"), QStringLiteral("--ports-file"), QStringLiteral("station.txt"),
                    QStringLiteral("--debug"), QStringLiteral("--journal"), QStringLiteral("runs.jsonl"),
                    QStringLiteral("image.bin")});
    // The signal waits until each log shows a write request. Sent earlier, it could cancel a
    // device that had not begun to write, and the missing restart would prove nothing.
    for (std::size_t i = 0; i < Started().size(); ++i)
        ASSERT_TRUE(WaitForRequestInLog(QStringLiteral("ZelkEeprom-%1.log").arg(Base(i)), CmdWrite))
            << process.readAllStandardError().constData();

    const std::vector<int>& sent = GetParam().Signals;
    // Written as i + 1 < size so that a single signal skips the loop and leaves the sending to
    // Interrupt.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i)
        ::kill(pid_t(process.processId()), sent[i]);
    EXPECT_EQ(Interrupt(process, sent.back()), 3) << "a second signal within two seconds ended the program";
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    // Reading empties the process's buffer, so the text is taken once and kept for the checks of
    // all three devices.
    const QByteArray err = process.readAllStandardError();
    const QHash<QString, QJsonObject> journal = JournalByPort(QStringLiteral("runs.jsonl"));
    for (TSimProcess& sim : Started()) {
        SCOPED_TRACE(sim.PortPath().toStdString());
        EXPECT_TRUE(TableRow(err, sim.PortPath()).contains(ErrorText(-3))) << err.constData();
        EXPECT_EQ(journal.value(sim.PortPath())["exit"].toInt(), 3);
        // The default of true makes a line without the "restarted" field fail instead of passing
        // as false.
        EXPECT_FALSE(journal.value(sim.PortPath())["restarted"].toBool(true));
        const std::vector<TRequestRecord> requests = StopAndTakeRequests(sim);
        EXPECT_EQ(CountOf(requests, CmdRestart), 0);
        // The image is 0x10000 = 65536 bytes; 16 * 64 = 1024 requests at 64 bytes each would be
        // the complete write, so fewer means that the cancel cut it short.
        EXPECT_LT(CountOf(requests, CmdWrite), 16 * 64) << "the write ran to its end";
    }
}

// The pairs check that a signal following at once, whether the same or another, does not cut off
// the orderly cancel: the exit status is still 3 and the journal complete.
INSTANTIATE_TEST_SUITE_P(
    Signals, CliStationSignalTest,
    ::testing::Values(TStationSignalCase{"sigint", {SIGINT}}, TStationSignalCase{"sigint_twice", {SIGINT, SIGINT}},
                      TStationSignalCase{"sighup", {SIGHUP}}, TStationSignalCase{"sighup_then_sigterm", {SIGHUP, SIGTERM}}),
    [](const ::testing::TestParamInfo<TStationSignalCase>& row) { return std::string(row.param.Name); });

TEST_F(CliStationTest, AReadOfTwoDevicesIntoOneFileNeverStarts)
{
    StartSims({{}, {}});
    const TCliRun run = Run(QStringList{QStringLiteral("read"), QStringLiteral("--size"), QStringLiteral("1000"),
                                        QStringLiteral("out.bin")} + Ports(2));
    // Status 2 marks a job refused for its arguments, apart from 1 for a failed run and 3 for a
    // cancelled one.
    EXPECT_EQ(run.Exit, 2) << run.Err.constData();
    // The complaint has to mention {port}, the way to give each device a file of its own.
    EXPECT_TRUE(run.Err.contains("{port}")) << run.Err.constData();
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.bin"))));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(StopAndTakeRequests(Sims[i]).empty());
        ASSERT_TRUE(Sims[i].Stats().has_value());
        // The request list holds what the simulator could parse; this count also catches stray
        // bytes that formed no request. The statistics are read after the simulator has stopped.
        EXPECT_EQ(Sims[i].Stats()->Log.PassedOver(), 0) << "bytes reached the device";
    }
}

TEST_F(CliStationTest, TheSystemLogGetsEachDevicesJournalLine)
{
    QTemporaryDir logFolder;
    ASSERT_TRUE(logFolder.isValid());
    const TOwnSyslog syslog(logFolder.path());
    if (const QString reason = syslog.Unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // One success and one failure, so that both message priorities occur.
    StartSims({{}, {QStringLiteral("--silent")}});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    QProcess process;
    process.setProgram(QStringLiteral("unshare"));
    process.setArguments(syslog.Wrap(Program(), QStringList{QStringLiteral("write"), QStringLiteral("--attempt-wait"),
                                                            QStringLiteral("100"), QStringLiteral("--journal"),
                                                            QStringLiteral("runs.jsonl"), QStringLiteral("--journal-syslog"),
                                                            QStringLiteral("image.bin")} + Ports(2)));
    // The fixture's Run is not used because the program starts through unshare, so the folder and
    // environment are set here by hand.
    process.setWorkingDirectory(Dir.path());
    process.setProcessEnvironment(Environment);
    process.start();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1) << process.readAllStandardError().constData();

    // "<priority>time zelkprog[pid]: line": user.info for the success, user.err for the silent device.
    QHash<QString, QByteArray> logged;
    for (int i = 0; i < 2; ++i) {
        // The devices end in no fixed order, so the messages are keyed by priority and port, as in
        // "<14> /dev/pts/7", and looked up later. A message that does not come within the bound is
        // empty, gives -1 for the tag and fails the assertion below.
        const QByteArray message = syslog.Receive();
        const qsizetype tag = message.indexOf(" zelkprog[");
        const qsizetype text = message.indexOf("]: ", tag);
        ASSERT_TRUE(tag > 0 && text > tag) << "not a zelkprog message: " << message.constData();
        logged.insert(QString::fromUtf8(message.left(message.indexOf('>') + 1)) + u' '
                          + QJsonDocument::fromJson(message.mid(text + 3)).object()["port"].toString(),
                      message.mid(text + 3));
    }
    const QList<QByteArray> lines = ReadFile(Path(QStringLiteral("runs.jsonl"))).split('\n');
    ASSERT_EQ(lines.size(), 3) << "two lines and the end";
    for (const QByteArray& line : lines.first(2)) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // A syslog priority is facility * 8 + severity: user is 1, so info (6) gives 14 and err
        // (3) gives 11.
        const QString priority = object["exit"].toInt() == 0 ? QStringLiteral("<14>") : QStringLiteral("<11>");
        // The whole line is compared byte for byte. A wrong priority is caught too, since it is
        // part of the key and the lookup then yields an empty value.
        EXPECT_EQ(logged.value(priority + u' ' + object["port"].toString()), line) << "not the journal's line";
    }
    for (std::size_t i = 0; i < 2; ++i)
        StopAndTakeRequests(Sims[i]);
}

TEST_F(CliStationTest, ASystemLogThatReadsNoMoreHoldsUpNoDevice)
{
    QTemporaryDir logFolder;
    ASSERT_TRUE(logFolder.isValid());
    const TOwnSyslog syslog(logFolder.path());
    if (const QString reason = syslog.Unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // Stalled before the program starts, so that the first journal line already meets a log that
    // does not read.
    ASSERT_TRUE(syslog.Stall());
    // The first device refuses the password at once: its line goes to the stalled log while the
    // second one's long write runs.
    StartSims({{QStringLiteral("--password"), QStringLiteral("1111")}, {QStringLiteral("--delay"), QStringLiteral("5")}});
    // At 64 bytes a write, 0x20000 bytes take 2048 requests, which with the delay keeps the second
    // device busy while the first is refused and recorded.
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x20000));
    QProcess process;
    process.setProgram(QStringLiteral("unshare"));
    process.setArguments(syslog.Wrap(Program(), QStringList{QStringLiteral("write"), QStringLiteral("--debug"),
                                                            QStringLiteral("--journal"), QStringLiteral("runs.jsonl"),
                                                            QStringLiteral("--journal-syslog"), QStringLiteral("image.bin")}
                                                    + Ports(2)));
    process.setWorkingDirectory(Dir.path());
    process.setProcessEnvironment(Environment);
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    // Rereads the journal until the first device's line is there. From then on the program has a
    // line for the stalled log, which is the state the cancel has to be tested in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return JournalByPort(QStringLiteral("runs.jsonl")).contains(Sims[0].PortPath()); }, 60000))
        << "the refused device was not recorded";
    ASSERT_TRUE(WaitForRequestInLog(QStringLiteral("ZelkEeprom-%1.log").arg(Base(1)), CmdWrite));

    // Started just before the signal, so that it measures the cancel alone and not the start of
    // the program.
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return JournalByPort(QStringLiteral("runs.jsonl")).contains(Sims[1].PortPath()); }, 30000));
    const qint64 cancelledMs = clock.elapsed();
    // The program gives the log a second to take its lines. A cancel that waited for the log first
    // would therefore go past this limit.
    EXPECT_LT(cancelledMs, 1000) << "the stalled log held up the cancel";
    // Then each line has its second to reach the log.
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(30000));
    std::cout << "[ measured ] SIGINT to the cancelled device's journal line " << cancelledMs << " ms, to exit "
              << clock.elapsed() << " ms\n";
    // The cancel outranks the first device's failure: the statuses 1 and 3 together give 3.
    EXPECT_EQ(process.exitCode(), 3);
    const QByteArray err = process.readAllStandardError();
    // Both lines count as lost: the refused device's, sent before the signal, and the cancelled
    // device's, sent after it.
    EXPECT_TRUE(err.contains("the system log did not take 2 journal line(s) within a second")) << err.constData();

    const QHash<QString, QJsonObject> journal = JournalByPort(QStringLiteral("runs.jsonl"));
    EXPECT_EQ(journal.value(Sims[0].PortPath())["exit"].toInt(), 1);
    EXPECT_EQ(journal.value(Sims[1].PortPath())["exit"].toInt(), 3) << "the journal line disagrees with the exit status";
    const std::vector<TRequestRecord> requests = StopAndTakeRequests(Sims[1]);
    EXPECT_EQ(CountOf(requests, CmdRestart), 0) << "the cancel never reached the device";
    EXPECT_LT(CountOf(requests, CmdWrite), 32 * 64) << "the write ran to its end";
    StopAndTakeRequests(Sims[0]);
}

TEST_F(CliStationTest, NoSystemLogIsSaidOnce)
{
    QTemporaryDir logFolder;
    ASSERT_TRUE(logFolder.isValid());
    const TOwnSyslog syslog(logFolder.path());
    if (const QString reason = syslog.Unavailable(); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    StartSims({{}, {}});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    // The same lost log has two outcomes. With a journal file the runs are recorded after all and
    // the status is 0; with the log alone they are recorded nowhere, and two successful writes
    // still end in 1.
    const struct {
        const char* Case;
        bool File;  // a journal file as well
        int Exit;
    } rows[] = {{"with a journal file", true, 0}, {"the system log alone", false, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        QProcess process;
        process.setProgram(QStringLiteral("unshare"));
        QStringList args{QStringLiteral("write"), QStringLiteral("--journal-syslog"), QStringLiteral("image.bin")};
        if (row.File)
            args << QStringLiteral("--journal") << QStringLiteral("runs.jsonl");
        // The last argument removes /dev/log inside the namespace.
        process.setArguments(syslog.Wrap(Program(), args + Ports(2), true));
        process.setWorkingDirectory(Dir.path());
        process.setProcessEnvironment(Environment);
        process.start();
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), row.Exit);
        const QByteArray err = process.readAllStandardError();
        // Two devices are written, yet the complaint has to appear once, not once for each line.
        EXPECT_EQ(err.count("the system log cannot be reached (/dev/log: "), 1) << err.constData();
        EXPECT_TRUE(err.contains(row.File ? "the journal file has them" : "those runs are not recorded")) << err.constData();
    }
    // The row with the file wrote these two lines; the other row has no journal file to write to.
    EXPECT_EQ(JournalByPort(QStringLiteral("runs.jsonl")).size(), 2);
    for (std::size_t i = 0; i < 2; ++i)
        StopAndTakeRequests(Sims[i]);
}

// The filler line is 16 characters and a newline, so 170 of them take 2890 of the 4096 bytes and
// leave 1206. The file system disappears with its namespace, so the script copies the journal out
// before it ends, and keeps the program's status across the copy to exit with it.
TEST_F(CliStationTest, AJournalOnAFullDiskNamesEachDeviceItCouldNotRecord)
{
    // The journal on a file system of one page (a tmpfs of the test's own mount namespace), most of
    // it taken by earlier runs' lines: one more line fits, the rest of six find no room.
    const QString script = QStringLiteral(
        "mkdir full && mount -t tmpfs -o size=4k none full && "
        "for i in $(seq 170); do echo '{\"earlier\":true}'; done > full/runs.jsonl && "
        "\"$0\" \"$@\"; status=$?; cp full/runs.jsonl journal-after.jsonl; exit $status");
    // Tries the same kind of mount under another folder name, because the script's plain mkdir
    // would fail if "full" already existed.
    QProcess probe;
    probe.setWorkingDirectory(Dir.path());
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("mkdir probe && mount -t tmpfs -o size=4k none probe")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no user and mount namespace: " << probe.readAllStandardError().constData();
    StartSims({{}, {}, {}, {}, {}, {}});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    QProcess process;
    process.setProgram(QStringLiteral("unshare"));
    process.setArguments(QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script, Program(),
                                     QStringLiteral("write"), QStringLiteral("--journal"), QStringLiteral("full/runs.jsonl"),
                                     QStringLiteral("image.bin")}
                         + Ports(Started().size()));
    process.setWorkingDirectory(Dir.path());
    process.setProcessEnvironment(Environment);
    process.start();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 1) << "a run that is not recorded is no success";
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();

    // Collected here and not with JournalByPort, because the earlier runs' lines have no port and
    // must be left out of the count.
    QHash<QString, QJsonObject> journal;
    const QList<QByteArray> lines = ReadFile(Path(QStringLiteral("journal-after.jsonl"))).split('\n');
    // The text after the last newline has to be empty. A line that found room for just its first
    // part must have been taken back, or the next reader would meet half an object.
    ASSERT_TRUE(lines.last().isEmpty()) << "a torn line was left in the journal";
    for (const QByteArray& line : lines)
        if (!line.isEmpty()) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            ASSERT_FALSE(object.isEmpty()) << "not a JSON line: " << line.constData();
            if (object.contains(QStringLiteral("port")))
                journal.insert(object["port"].toString(), object);
        }
    // Guards the test itself: if most lines fitted, the checks below would not exercise the full
    // disk.
    EXPECT_LE(journal.size(), 2) << "the file system held more than the test meant: no test";
    for (std::size_t i = 0; i < Started().size(); ++i) {
        const QString port = Sims[i].PortPath();
        SCOPED_TRACE(port.toStdString());
        // Decides all three checks that follow. A recorded device has its success line and no
        // complaint; an unrecorded one has the note in the table and the error naming it, and no
        // success line.
        const bool recorded = journal.contains(port);
        EXPECT_EQ(TableRow(err, port).contains(QStringLiteral("(not recorded in the journal)")), !recorded) << err.constData();
        EXPECT_EQ(err.contains((port + QStringLiteral(": Cannot write journal \"full/runs.jsonl\". No space left on device; "
                                                       "the run on %1 is not recorded.").arg(port)).toUtf8()),
                  !recorded) << err.constData();
        EXPECT_EQ(out.contains((port + QStringLiteral(": Операция выполнена успешно\n")).toUtf8()), recorded) << out.constData();
        // The devices themselves were written.
        EXPECT_EQ(CountOf(StopAndTakeRequests(Sims[i]), CmdRestart), 1);
        EXPECT_EQ(ReadFile(Dump(i)).left(image.size()), image);
    }
}

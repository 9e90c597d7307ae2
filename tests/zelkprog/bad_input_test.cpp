// Input that is unusable in a way only the system can tell: an image that is a folder or may not be
// read, a read target in a folder without write access or one that is no regular file (a link,
// a pipe, a device, a socket, a folder) or whose name is too long, a port that is no serial
// device, a device that talks without end. Each gives a clear message, changes no file, and the
// next job works.
#include "CliFixture.h"

#include "BabblingDevice.h"
#include "FileTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ZelkDevice;

namespace {

struct TBadInputCase {
    const char* Name;
    // SIM stands for the virtual device's path, BABBLER for the talking device's, DIR for the
    // test's folder, DEVICE for a device node, LONG for a name longer than a folder holds.
    const char* Arguments;
    int Exit;
    const char* Message;  // the end of standard error, before its line break
};

void PrintTo(const TBadInputCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliBadInputTest : public CliFixture, public ::testing::WithParamInterface<TBadInputCase> {
protected:
    void SetUp() override
    {
        CliFixture::SetUp();
        // Root's program, too, is refused what the modes refuse.
        ChildSetup = DropPermissionOverrideInChild;
    }
};

// Bounds a job that would hang; five silent attempts take five seconds.
constexpr int JobBoundMs = 30000;

const QString LongName = QString(300, u'n') + QStringLiteral(".bin");

QString Placed(const char* text, const QString& sim, const QString& babbler, const QString& dir, const QString& device)
{
    return QString::fromUtf8(text)
        .replace(QStringLiteral("SIM"), sim)
        .replace(QStringLiteral("BABBLER"), babbler)
        .replace(QStringLiteral("DIR"), dir)
        .replace(QStringLiteral("DEVICE"), device)
        .replace(QStringLiteral("LONG"), LongName);
}

// A device node of the test's own where the system lets us make one (root); else the system's
// null device, which only root could replace.
QString MakeDeviceNode(const QString& path)
{
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? path
                                                                                             : QStringLiteral("/dev/null");
}

bool MakeSocket(const QString& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, name.constData(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// What each entry of a folder is (file, link, pipe, ...), which the contents of its regular files
// do not show.
QMap<QString, mode_t> EntryTypes(const QString& folder)
{
    QMap<QString, mode_t> types;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &info) == 0)
            types.insert(name, info.st_mode & S_IFMT);
    }
    return types;
}

} // namespace

TEST_P(CliBadInputTest, ClearMessageAndNothingLost)
{
    const TBadInputCase& c = GetParam();
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    WriteFile(QStringLiteral("unreadable.bin"), RandomBytes(0x1000));
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("unreadable.bin")), QFileDevice::Permissions()));
    WriteFile(QStringLiteral("out.bin"), "the old contents");
    WriteFile(QStringLiteral("regular"), "a file, not a serial port\n");
    WriteFile(QStringLiteral("readonly.log"), "an earlier run's log\n");
    ASSERT_TRUE(QFile::setPermissions(Path(QStringLiteral("readonly.log")), QFileDevice::ReadOwner));
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("locked")));
    WriteFile(QStringLiteral("locked/out.bin"), "the old contents");
    ASSERT_TRUE(SetFolderMode(Path(QStringLiteral("locked")), false));
    ASSERT_TRUE(QFile::link(QStringLiteral("out.bin"), Path(QStringLiteral("link.bin"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere/out.bin"), Path(QStringLiteral("dangling.bin"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path(QStringLiteral("fifo.bin"))).constData(), 0600), 0);
    ASSERT_TRUE(MakeSocket(Path(QStringLiteral("socket.bin"))));
    const QString device = MakeDeviceNode(Path(QStringLiteral("device.bin")));
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("image.bin"))});
    TBabblingDevice babbler(false);
    const TFolderContents before = FolderContents(Dir.path());
    QMap<QString, mode_t> typesBefore = EntryTypes(Dir.path());
    typesBefore.remove(QStringLiteral("ZelkEeprom.log"));

    const QStringList args = Placed(c.Arguments, Sim.PortPath(), babbler.PortPath(), Dir.path(), device).split(u' ', Qt::SkipEmptyParts);
    const TCliRun run = Run(args, JobBoundMs);
    ASSERT_EQ(run.Exit, c.Exit) << "exit -1: the job did not end within its bound. " << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    const QString message = Placed(c.Message, Sim.PortPath(), babbler.PortPath(), Dir.path(), device);
    EXPECT_TRUE(run.Err.endsWith((message + u'\n').toUtf8())) << run.Err.constData();
    if (!QByteArray(c.Arguments).contains("BABBLER")) {
        EXPECT_EQ(run.Err, (message + u'\n').toUtf8()) << "a job that never reached the device has no summary";
    }
    QMap<QString, mode_t> typesAfter = EntryTypes(Dir.path());
    typesAfter.remove(QStringLiteral("ZelkEeprom.log"));
    EXPECT_EQ(typesAfter, typesBefore) << "a link or a special file was replaced";
    if (device != Path(QStringLiteral("device.bin"))) {
        EXPECT_TRUE(QFileInfo(device).exists() && !QFileInfo(device).isFile()) << "the null device was replaced";
    }

    TFolderContents after = FolderContents(Dir.path());
    const QByteArray log = after.take(QStringLiteral("ZelkEeprom.log"));
    EXPECT_EQ(ChangedPaths(before, after), QStringList()) << "a file of the user changed, or one was left behind";
    const qint64 lines = TBabblingDevice::LinesInLog(log);
    EXPECT_GE(lines, 0) << "the device's talk did not reach the traffic log line by line";
    if (QByteArray(c.Arguments).contains("BABBLER")) {
        EXPECT_GT(lines, 100) << "the device did not talk";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !babbler.HostPresent(); }, 5000)) << "the port stayed open";
    }

    // Nothing is left locked or half-done: the next job on the device works.
    const TCliRun next = Run({QStringLiteral("verify"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("image.bin")});
    EXPECT_EQ(next.Exit, 0) << next.Err.constData();
    EXPECT_EQ(Commands(StopSimAndTakeRequests()), (std::vector<int>{CmdAuthenticate, CmdBlockCrc}))
        << "the bad job reached the device";
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CliBadInputTest,
    ::testing::Values(
        TBadInputCase{"image_is_a_folder", "write --port SIM folder", 2,
                      "Cannot open file \"folder\". file to open is a directory."},
        TBadInputCase{"image_unreadable", "write --port SIM unreadable.bin", 2,
                      "Cannot open file \"unreadable.bin\". Permission denied."},
        TBadInputCase{"read_into_folder_without_write_access", "read --port SIM --size 100 locked/out.bin", 2,
                      "Cannot create file \"locked/out.bin\". Permission denied."},
        TBadInputCase{"read_onto_a_symbolic_link", "read --port SIM --size 100 link.bin", 2,
                      "Cannot create file \"link.bin\". It is a symbolic link, not a regular file."},
        TBadInputCase{"read_onto_a_dangling_link", "read --port SIM --size 100 dangling.bin", 2,
                      "Cannot create file \"dangling.bin\". It is a symbolic link, not a regular file."},
        TBadInputCase{"read_onto_a_fifo", "read --port SIM --size 100 fifo.bin", 2,
                      "Cannot create file \"fifo.bin\". It is a named pipe, not a regular file."},
        TBadInputCase{"read_onto_a_device_node", "read --port SIM --size 100 DEVICE", 2,
                      "Cannot create file \"DEVICE\". It is a device, not a regular file."},
        TBadInputCase{"read_onto_a_socket", "read --port SIM --size 100 socket.bin", 2,
                      "Cannot create file \"socket.bin\". It is a socket, not a regular file."},
        TBadInputCase{"read_onto_a_folder", "read --port SIM --size 100 folder", 2,
                      "Cannot create file \"folder\". It is a directory, not a regular file."},
        TBadInputCase{"read_onto_a_name_too_long", "read --port SIM --size 100 LONG", 2,
                      "Cannot create file \"LONG\". File name too long."},
        TBadInputCase{"log_is_read_only", "write --port SIM --log readonly.log image.bin", 2,
                      "Cannot write traffic log \"readonly.log\". Permission denied."},
        TBadInputCase{"log_in_a_folder_without_write_access", "write --port SIM --log locked/traffic.log image.bin", 2,
                      "Cannot write traffic log \"locked/traffic.log\". Its folder takes no new file."},
        TBadInputCase{"log_is_a_folder", "verify --port SIM --log folder image.bin", 2,
                      "Cannot write traffic log \"folder\". It is not a regular file."},
        // The failed ports' file, like the journal, is settled before any port opens.
        TBadInputCase{"failed_ports_in_a_missing_folder", "write --port SIM --failed-ports nowhere/failed.txt image.bin", 2,
                      "Cannot create file \"nowhere/failed.txt\". No such file or directory."},
        TBadInputCase{"failed_ports_in_a_folder_without_write_access",
                      "write --port SIM --failed-ports locked/failed.txt image.bin", 2,
                      "Cannot create file \"locked/failed.txt\". Permission denied."},
        // The journal is opened as what stands at its name, without waiting on a pipe no one reads.
        TBadInputCase{"journal_is_a_symbolic_link", "write --port SIM --journal link.bin image.bin", 2,
                      "Cannot write journal \"link.bin\". It is a symbolic link, not a regular file."},
        TBadInputCase{"journal_is_a_dangling_link", "write --port SIM --journal dangling.bin image.bin", 2,
                      "Cannot write journal \"dangling.bin\". It is a symbolic link, not a regular file."},
        TBadInputCase{"journal_is_a_fifo", "write --port SIM --journal fifo.bin image.bin", 2,
                      "Cannot write journal \"fifo.bin\". It is a named pipe, not a regular file."},
        TBadInputCase{"journal_is_a_device_node", "write --port SIM --journal DEVICE image.bin", 2,
                      "Cannot write journal \"DEVICE\". Not a regular file."},
        TBadInputCase{"journal_is_a_folder", "write --port SIM --journal folder image.bin", 2,
                      "Cannot write journal \"folder\". Is a directory."},
        TBadInputCase{"port_is_a_regular_file", "write --port DIR/regular image.bin", 1,
                      "COM Port Error: Unable to open com port on DIR/regular\n"
                      "Not a serial device: DIR/regular is no terminal line."},
        TBadInputCase{"port_is_dev_null", "write --port /dev/null image.bin", 1,
                      "COM Port Error: Unable to open com port on /dev/null\n"
                      "Not a serial device: /dev/null is no terminal line."},
        TBadInputCase{"port_is_a_folder", "read --port DIR/folder --size 100 out.bin", 1,
                      "COM Port Error: Unable to open com port on DIR/folder\n"
                      "Not a serial device: DIR/folder is no terminal line."},
        TBadInputCase{"device_babbles_without_end", "read --port BABBLER --size 100 out.bin", 1,
                      "Ошибка аутентификации: \nУстройство не ответило вовремя."}),
    [](const ::testing::TestParamInfo<TBadInputCase>& row) { return std::string(row.param.Name); });

TEST_F(CliBadInputTest, FileNameThatIsNotUtf8IsRefused)
{
    // The write's image is there under that name: the refusal must not say it does not exist.
    const QByteArray name = "\xFF\xFEimage.bin";
    {
        QFile image(QFile::decodeName(QFile::encodeName(Dir.path()) + '/' + name));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(RandomBytes(0x100));
    }
    StartSim();
    const QStringList names = QDir(Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const char* command : {"read --size 100", "write"}) {
        SCOPED_TRACE(command);
        // Arguments of a process are text to Qt; the shell hands over the bytes themselves.
        QProcess shell;
        shell.setWorkingDirectory(Dir.path());
        shell.setProcessEnvironment(Environment);
        shell.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$@\" \"$(printf '\\377\\376image.bin')\""),
                                                          QStringLiteral("sh"), Program()}
                                                   + QString::fromLatin1(command).split(u' ')
                                                   + QStringList{QStringLiteral("--port"), Sim.PortPath()});
        ASSERT_TRUE(shell.waitForFinished(JobBoundMs));
        EXPECT_EQ(shell.exitCode(), 2);
        EXPECT_TRUE(shell.readAllStandardOutput().isEmpty());
        const QByteArray err = shell.readAllStandardError();
        EXPECT_TRUE(err.contains("\"\\xff\\xfeimage.bin\" is not valid UTF-8")) << err.constData();
        EXPECT_EQ(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), names) << "a file was made";
    }
    EXPECT_TRUE(StopSimAndTakeRequests().empty()) << "the device was asked";
}

TEST_F(CliBadInputTest, RepliesAmongEndlessTalkAreFound)
{
    const QByteArray memory = RandomBytes(0x3000);
    TDeviceOptions options;
    options.Image = memory;
    TBabblingDevice babbler(true, options);
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1800));

    // A write, then a read of it back.
    const QStringList jobs[] = {{QStringLiteral("write"), QStringLiteral("--address"), QStringLiteral("800"), QStringLiteral("image.bin")},
                                {QStringLiteral("read"), QStringLiteral("--size"), QStringLiteral("3000"), QStringLiteral("out.bin")}};
    for (const QStringList& job : jobs) {
        const TCliRun run = Run(QStringList{job[0], QStringLiteral("--port"), babbler.PortPath()} + job.mid(1), JobBoundMs);
        EXPECT_EQ(run.Exit, 0) << job[0].toStdString() << ": " << run.Err.constData();
    }
    babbler.Stop();
    QByteArray expected = memory;
    expected.replace(0x800, 0x1800, ReadFile(Path(QStringLiteral("image.bin"))));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out.bin"))), expected);
    EXPECT_EQ(babbler.Model().Memory().left(0x3000), expected);
    // The jobs take a few tens of milliseconds: the device talks through them, dozens of lines.
    EXPECT_GT(babbler.LinesSent(), 20) << "the device did not talk";
    EXPECT_GT(TBabblingDevice::LinesInLog(ReadFile(Path(QStringLiteral("ZelkEeprom.log")))), 20);
}

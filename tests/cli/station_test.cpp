// Several devices at once: each device gets its own job, log, journal line and file, a device
// that fails or stays silent holds up no other, a signal cancels all of them, and a read that
// would put every device's memory into one file never starts.
#include "CliFixture.h"

#include "ZelkProgrammer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <array>
#include <csignal>

using namespace ZelkDevice;

namespace {

// Runs the program once against up to three virtual devices and checks that their jobs stay apart.
// The index in Sims ties a device to its port, its memory dump and the base name found in its log
// and output files. After a run the tests compare independent views of it: the exit status and
// output, the closing table, the journal, and what the devices themselves recorded. A dump is
// written when its device exits, so a test must stop the device before reading it.
class CliStationTest : public CliFixture {
protected:
    // Starts the devices, each with a dump of its memory at exit; extra[i] are device i's own options.
    void StartSims(const std::vector<QStringList>& extra)
    {
        // The list may be no longer than Sims. A shorter one leaves the later devices unstarted,
        // as in the tests with two.
        for (std::size_t i = 0; i < extra.size(); ++i)
            ASSERT_TRUE(Sims[i].Start(extra[i] + QStringList{QStringLiteral("--dump"), Dump(i)})) << Sims[i].Error().toStdString();
    }

    QString Dump(std::size_t i) const { return Sims[i].FilePath(QStringLiteral("memory")); }
    // The last part of the port's path, so /dev/pts/7 would give 7. The tests expect the program
    // to put the same text into its default log names and in place of {port}.
    QString Base(std::size_t i) const { return Sims[i].PortPath().section(u'/', -1); }

    // --port for each of the first count devices.
    QStringList Ports(std::size_t count) const
    {
        QStringList args;
        for (std::size_t i = 0; i < count; ++i)
            args << QStringLiteral("--port") << Sims[i].PortPath();
        return args;
    }

    // The journal's lines by port.
    QHash<QString, QJsonObject> JournalByPort(const QString& name) const
    {
        // A second line for the same port would replace the first, so duplicates do not show here.
        // A test that cares must count the lines of the file itself.
        QHash<QString, QJsonObject> lines;
        // The line feed at the end of the file leaves an empty last piece, which is skipped.
        for (const QByteArray& line : ReadFile(Path(name)).split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                // Text that is not a JSON object parses to an empty one, so a damaged line fails
                // here with its content shown.
                EXPECT_FALSE(object.isEmpty()) << "not a JSON line: " << line.constData();
                lines.insert(object["port"].toString(), object);
            }
        return lines;
    }

    // The row of the closing table that starts with the port.
    static QString TableRow(const QByteArray& err, const QString& port)
    {
        // The blank after the port keeps /dev/pts/1 from matching a row of /dev/pts/10. Lines with
        // " bytes " are passed over, since progress and summary texts contain that word and are
        // not table rows.
        for (const QString& line : QString::fromUtf8(err).split(u'\n'))
            if (line.startsWith(port + u' ') && !line.contains(QStringLiteral(" bytes ")))
                return line;
        // Without a row the result is empty, so a caller's check for a text in it fails and no
        // separate test for presence is needed.
        return QString();
    }

    std::array<TSimProcess, 3> Sims;
};

} // namespace

TEST_F(CliStationTest, ThreeDevicesAreWrittenAtOnceEachWithItsOwnLogAndJournalLine)
{
    StartSims({{}, {}, {}});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x5000));
    const TCliRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--debug"), QStringLiteral("--journal"),
                                        QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")} + Ports(3));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();

    const QHash<QString, QJsonObject> journal = JournalByPort(QStringLiteral("runs.jsonl"));
    // Counted in the raw file because the map would hide a port that was journalled twice.
    EXPECT_EQ(ReadFile(Path(QStringLiteral("runs.jsonl"))).count('\n'), 3);
    for (std::size_t i = 0; i < Sims.size(); ++i) {
        const QString port = Sims[i].PortPath();
        SCOPED_TRACE(port.toStdString());
        EXPECT_TRUE(run.Out.contains((port + QStringLiteral(": Операция выполнена успешно\n")).toUtf8())) << run.Out.constData();
        EXPECT_TRUE(TableRow(run.Err, port).contains(QStringLiteral("Операция выполнена успешно"))) << run.Err.constData();
        // The fallback of -1 matters: with the usual 0, a missing line or key would pass as a
        // successful exit.
        EXPECT_EQ(journal.value(port)["exit"].toInt(-1), 0);
        EXPECT_EQ(journal.value(port)["bytes"].toInt(), image.size());
        const QString log = QString::fromLatin1(ReadFile(Path(QStringLiteral("ZelkEeprom-%1.log").arg(Base(i)))));
        EXPECT_TRUE(log.contains(QStringLiteral("  > CE"))) << "the device's frames are not in its own log";

        // Stopping the device comes first, as this is what makes it write the dump read below.
        const std::vector<TRequestRecord> requests = StopAndTakeRequests(Sims[i]);
        EXPECT_EQ(CountOf(requests, CmdRestart), 1);
        // Only the start of the memory is compared: the image went to the default address 0 and
        // says nothing about the bytes behind it.
        EXPECT_EQ(ReadFile(Dump(i)).left(image.size()), image);
    }
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("ZelkEeprom.log")))) << "a log shared by the devices";
}

TEST_F(CliStationTest, ASilentDeviceFailsAloneAndTheTableNamesIt)
{
    StartSims({{}, {QStringLiteral("--silent")}, {}});
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x3000));
    // The wait is shortened from its default of 1000 ms, so five unanswered attempts take about
    // one second instead of five.
    const TCliRun run = Run(QStringList{QStringLiteral("write"), QStringLiteral("--attempt-wait"), QStringLiteral("200"),
                                        QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")}
                            + Ports(3));
    // One failed device decides the exit status of the whole run, although the other two succeed.
    EXPECT_EQ(run.Exit, 1) << run.Err.constData();

    const QString silent = Sims[1].PortPath();
    EXPECT_TRUE(TableRow(run.Err, silent).contains(ErrorText(-2))) << run.Err.constData();
    // Success lines on standard output start with the port and a colon, so this looks for that
    // beginning.
    EXPECT_FALSE(run.Out.contains(silent.toUtf8() + ':')) << "the silent device is reported as a success";
    const QHash<QString, QJsonObject> journal = JournalByPort(QStringLiteral("runs.jsonl"));
    EXPECT_EQ(journal.value(silent)["exit"].toInt(), 1);
    EXPECT_EQ(journal.value(silent)["result"].toInt(), -2);
    for (const std::size_t i : {0, 2}) {
        const QString port = Sims[i].PortPath();
        SCOPED_TRACE(port.toStdString());
        EXPECT_TRUE(TableRow(run.Err, port).contains(QStringLiteral("Операция выполнена успешно"))) << run.Err.constData();
        EXPECT_EQ(journal.value(port)["exit"].toInt(-1), 0);
        EXPECT_EQ(CountOf(StopAndTakeRequests(Sims[i]), CmdRestart), 1);
        EXPECT_EQ(ReadFile(Dump(i)).left(image.size()), image);
    }
    // The device's own record shows that the job gave up after authentication: no other command
    // followed the five attempts.
    const std::vector<TRequestRecord> heard = StopAndTakeRequests(Sims[1]);
    EXPECT_EQ(Commands(heard), std::vector<int>(5, CmdAuthenticate)) << "five attempts to authenticate, then nothing";
}

TEST_F(CliStationTest, TwoDevicesAreReadEachIntoItsOwnFile)
{
    const QByteArray first = WriteFile(QStringLiteral("first.bin"), RandomBytes(0x4000));
    const QByteArray second = WriteFile(QStringLiteral("second.bin"), RandomBytes(0x4000));
    // The image files have to exist before the devices start with them. Their random contents
    // differ, so files swapped between the ports would be noticed.
    StartSims({{QStringLiteral("--image"), Path(QStringLiteral("first.bin"))},
               {QStringLiteral("--image"), Path(QStringLiteral("second.bin"))}});
    // Both numbers are hexadecimal: the read covers 0x1000 to 0x37FF, inside the 0x4000 bytes of
    // the images. An address above 0 also shows that the file begins with the first byte asked
    // for, not with the start of memory.
    const TCliRun run = Run(QStringList{QStringLiteral("read"), QStringLiteral("--address"), QStringLiteral("1000"),
                                        QStringLiteral("--size"), QStringLiteral("2800"), QStringLiteral("--debug"), QStringLiteral("--log"),
                                        QStringLiteral("traffic-{port}.txt"), QStringLiteral("out-{port}.bin")}
                            + Ports(2));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out-%1.bin").arg(Base(0)))), first.mid(0x1000, 0x2800));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("out-%1.bin").arg(Base(1)))), second.mid(0x1000, 0x2800));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("traffic-%1.txt").arg(Base(i)))));
        StopAndTakeRequests(Sims[i]);
    }
}

TEST_F(CliStationTest, SigintCancelsEveryDeviceBeforeItsRestart)
{
    // The delay slows the devices down so that the signal arrives while the write is still under
    // way.
    StartSims({{QStringLiteral("--delay"), QStringLiteral("5")},
               {QStringLiteral("--delay"), QStringLiteral("5")},
               {QStringLiteral("--delay"), QStringLiteral("5")}});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x10000));
    QString ports;
    for (const TSimProcess& sim : Sims)
        ports += sim.PortPath() + u'\n';
    WriteFile(QStringLiteral("station.txt"), ports.toUtf8());
    QProcess process;
    // Started without waiting for its end, because the signal has to reach a running process.
    Start(process, {QStringLiteral("write"), QStringLiteral("--ports-file"), QStringLiteral("station.txt"),
                    QStringLiteral("--debug"), QStringLiteral("--journal"), QStringLiteral("runs.jsonl"),
                    QStringLiteral("image.bin")});
    // Every device must have been sent a write before the signal. Otherwise one might be cancelled
    // before its write began, and the checks below would prove nothing about it. The frames are
    // looked up in the traffic logs, one for each port.
    for (std::size_t i = 0; i < Sims.size(); ++i)
        ASSERT_TRUE(WaitForRequestInLog(QStringLiteral("ZelkEeprom-%1.log").arg(Base(i)), CmdWrite))
            << process.readAllStandardError().constData();

    EXPECT_EQ(Interrupt(process, SIGINT), 3);
    // A cancelled job must not print a success line for any device.
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    const QByteArray err = process.readAllStandardError();
    const QHash<QString, QJsonObject> journal = JournalByPort(QStringLiteral("runs.jsonl"));
    for (TSimProcess& sim : Sims) {
        SCOPED_TRACE(sim.PortPath().toStdString());
        EXPECT_TRUE(TableRow(err, sim.PortPath()).contains(ErrorText(-3))) << err.constData();
        EXPECT_EQ(journal.value(sim.PortPath())["exit"].toInt(), 3);
        const std::vector<TRequestRecord> requests = StopAndTakeRequests(sim);
        // A completed write sends one restart, as the first test shows, so none may be sent after
        // a cancel.
        EXPECT_EQ(CountOf(requests, CmdRestart), 0);
        // The image has 65536 bytes, which makes 1024 writes of 64 bytes. Fewer than that means
        // the job stopped early.
        EXPECT_LT(CountOf(requests, CmdWrite), 16 * 64) << "the write ran to its end";
    }
}

TEST_F(CliStationTest, AReadOfTwoDevicesIntoOneFileNeverStarts)
{
    StartSims({{}, {}});
    // The file name has no {port} in it, so both devices would write to the same out.bin.
    const TCliRun run = Run(QStringList{QStringLiteral("read"), QStringLiteral("--size"), QStringLiteral("1000"),
                                        QStringLiteral("out.bin")} + Ports(2));
    EXPECT_EQ(run.Exit, 2) << run.Err.constData();
    // The message has to name the placeholder, which tells the user how to get separate files.
    EXPECT_TRUE(run.Err.contains("{port}")) << run.Err.constData();
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.bin"))));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(StopAndTakeRequests(Sims[i]).empty());
        ASSERT_TRUE(Sims[i].Stats().has_value());
        // An empty request list alone would not reveal bytes that formed no request. They are
        // counted separately, so this count has to be zero as well.
        EXPECT_EQ(Sims[i].Stats()->Log.PassedOver(), 0) << "bytes reached the device";
    }
}

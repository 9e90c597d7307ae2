// FILE "-": a write or verify takes the image from standard input, a read gives its data to
// standard output and nothing else; judged by the device's memory and the bytes that came out.
#include "CliFixture.h"

#include "Pty.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

using namespace ZelkDevice;

namespace {

// Runs the command line against a simulated device and checks how the name "-" moves an image or
// data through the standard streams. Each test starts the device, sets what the child process
// finds on its streams, runs the command, then judges the exit status and both outputs. The stream
// settings are fixture state that stays in force from one run to the next, so tests that run the
// command repeatedly reset it. A device's memory dump is read only after that device has been
// stopped.
const QByteArray Success = "Операция выполнена успешно\n";

class CliStreamTest : public CliFixture {
protected:
    // "write -a 800 -": the command, then the device's port, then the rest.
    QStringList Job(const char* line)
    {
        // Splits on spaces, so no argument in the line can contain one; the port path goes in
        // afterwards and stays whole. "read -s 10 -" becomes read, -p, the port, -s, 10, -.
        QStringList words = QString::fromLatin1(line).split(u' ', Qt::SkipEmptyParts);
        words.insert(1, QStringLiteral("-p"));
        words.insert(2, Sim.PortPath());
        return words;
    }

    // The files the runs left in the test's folder, the traffic log aside.
    QStringList LeftFiles() const
    {
        // Hidden files are listed too, so a temporary file with a leading dot would also be
        // caught.
        QStringList files = QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(QStringLiteral("ZelkEeprom.log"));
        return files;
    }
};

} // namespace

TEST_F(CliStreamTest, ImageInThroughStandardInputAndBackOutThroughStandardOutput)
{
    StartSim({QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    const QByteArray image = RandomBytes(0x1800);
    StandardInput = image;
    const TCliRun write = Run(Job("write -a 800 -"));
    // Everything below compares against what this write put in memory, so the test ends here if it
    // failed.
    ASSERT_EQ(write.Exit, 0) << write.Err.constData();
    EXPECT_EQ(write.Out, Success);
    const TCliRun verify = Run(Job("verify -a 800 -"));
    EXPECT_EQ(verify.Exit, 0) << verify.Err.constData();
    EXPECT_EQ(verify.Out, Success);

    StandardInput.clear();
    // A size without a prefix is hexadecimal: 1800 is 0x1800, the 6144 bytes that standard error
    // reports.
    const TCliRun read = Run(Job("read -a 800 -s 1800 -"));
    EXPECT_EQ(read.Exit, 0) << read.Err.constData();
    EXPECT_EQ(read.Out, image) << "standard output holds the data and nothing else";
    EXPECT_TRUE(read.Err.contains("read 6144 bytes")) << read.Err.constData();
    // The success line moves to standard error here, while write and verify print it on standard
    // output.
    EXPECT_TRUE(read.Err.endsWith(Success)) << read.Err.constData();

    // Quiet: the data alone, or nothing; the exit status speaks.
    const TCliRun quietRead = Run(Job("read -q -a 1000 -s 0x800 -"));
    EXPECT_EQ(quietRead.Exit, 0) << quietRead.Err.constData();
    // The image starts at device address 0x800, so address 0x1000 is offset 0x800 within it.
    EXPECT_EQ(quietRead.Out, image.mid(0x800, 0x800));
    EXPECT_TRUE(quietRead.Err.isEmpty()) << quietRead.Err.constData();
    StandardInput = image;
    const TCliRun quietVerify = Run(Job("verify -q -a 800 -"));
    EXPECT_EQ(quietVerify.Exit, 0) << quietVerify.Err.constData();
    EXPECT_TRUE(quietVerify.Out.isEmpty()) << quietVerify.Out.constData();
    EXPECT_TRUE(quietVerify.Err.isEmpty()) << quietVerify.Err.constData();
    // Inverting all the bits guarantees a different byte, whatever random value was there.
    StandardInput[0x10] = char(~StandardInput[0x10]);
    const TCliRun mismatch = Run(Job("verify -q -a 800 -"));
    EXPECT_EQ(mismatch.Exit, 1) << "the image compared is the one on standard input";
    EXPECT_TRUE(mismatch.Out.isEmpty()) << mismatch.Out.constData();
    // -q drops the progress and success text but not the reason for a failure.
    EXPECT_TRUE(mismatch.Err.contains("Не совпадает CRC блока")) << mismatch.Err.constData();

    EXPECT_EQ(LeftFiles(), QStringList()) << "\"-\" is no file name";
    StopSimAndTakeRequests();
    const QByteArray memory = ReadFile(Sim.FilePath(QStringLiteral("memory")));
    EXPECT_EQ(memory.mid(0x800, image.size()), image);
    // Memory below the start address still reads 0xFF; an image placed at 0 instead of 0x800 would
    // show here.
    EXPECT_EQ(memory.left(0x800), QByteArray(0x800, char(0xFF)));
}

TEST_F(CliStreamTest, AnUnusableStreamIsRefusedBeforeAnythingIsSent)
{
    // Must outlive the loop, because each child opens the terminal again by its path.
    TPty terminal;
    const QByteArray terminalPath = QFile::encodeName(terminal.DevicePath());
    // The child's standard stream fd becomes the terminal.
    auto onTerminal = [terminalPath](int fd) {
        return [terminalPath, fd] {
            // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
            const int t = ::open(terminalPath.constData(), O_RDWR | O_NOCTTY);
            if (t >= 0)
                ::dup2(t, fd);
        };
    };
    // The complaints repeat the notation of the size given: 100 bytes against 2000 reads as
    // hexadecimal 64, while 5000 bytes against 8k (8192) reads as 5000B. The longest input,
    // 0x200001 bytes, is one over the limit of 2097152.
    const struct {
        const char* Case;
        const char* Arguments;
        QByteArray Input;
        std::function<void()> Setup;
        const char* Complaint;  // the end of standard error
    } rows[] = {
        {"empty input", "write -", QByteArray(), {},
         "standard input: Объем файла прошивки (0B) меньше минимально допустимого объема (1B)"},
        {"input shorter than the size", "verify -s 2000 -", QByteArray(100, 'x'), {},
         "standard input: Объем файла прошивки (64) меньше заданного объема (2000)"},
        {"input shorter than a size with a unit", "write -s 8k -", QByteArray(5000, 'x'), {},
         "standard input: Объем файла прошивки (5000B) меньше заданного объема (8k)"},
        {"input longer than any image", "write -", QByteArray(0x200001, 'x'), {},
         "standard input: Объем файла прошивки (2097153B) больше максимально допустимого объема (2097152B)"},
        {"input from a terminal", "write -", QByteArray(), onTerminal(STDIN_FILENO),
         "standard input: is a terminal; pipe the image in or name its file."},
        {"data to a terminal", "read -s 10 -", QByteArray(), onTerminal(STDOUT_FILENO),
         "standard output: is a terminal; send the data to a file or a pipe."},
        {"data to a closed standard output", "read -s 10 -", QByteArray(), [] { ::close(STDOUT_FILENO); },
         "standard output: is closed; send the data to a file or a pipe."},
        {"image and ports both from standard input", "write --ports-file - -", QByteArray("/dev/null\n"), {},
         "Standard input cannot bring both the image (FILE -) and the ports (--ports-file -)"},
        {"data and journal both to standard output", "read -s 10 --journal - -", QByteArray(), {},
         "Standard output cannot take both the data read (FILE -) and the journal (--journal -)"},
    };
    StartSim();
    for (const auto& row : rows) {
        StandardInput = row.Input;
        // Assigned for every row, so an empty setup also removes the one left by the row before.
        ChildSetup = row.Setup;
        const TCliRun run = Run(Job(row.Arguments));
        // Status 2 marks a job refused up front; a job that fails while running gives 1.
        EXPECT_EQ(run.Exit, 2) << row.Case << ": " << run.Err.constData();
        EXPECT_TRUE(run.Out.isEmpty()) << row.Case;
        EXPECT_TRUE(run.Err.endsWith(QByteArray(row.Complaint) + '\n')) << row.Case << ": " << run.Err.constData();
    }
    // One device serves all the rows, so a single request from any of them fails this check.
    EXPECT_TRUE(StopSimAndTakeRequests().empty()) << "a refused job reached the device";
}

TEST_F(CliStreamTest, AReaderThatWentAwayFailsTheRead)
{
    StartSim();
    // Standard output is a pipe whose reading end is closed.
    ChildSetup = [] {
        int ends[2];
        if (::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
        }
    };
    // A pipe passes the checks made up front, so the failure appears only when the data is
    // written, hence status 1 rather than 2.
    const TCliRun run = Run(Job("read -s 100 -"));
    EXPECT_EQ(run.Exit, 1) << run.Err.constData();
    // Getting this text and an ordinary exit status means the command handled the write error
    // instead of dying from SIGPIPE.
    EXPECT_TRUE(run.Err.endsWith(QByteArray("standard output: Cannot write. ") + std::strerror(EPIPE) + ".\n"))
        << run.Err.constData();
    EXPECT_FALSE(run.Err.contains(Success)) << "a read whose data was lost is no success";
}

TEST_F(CliStreamTest, JournalLinesToStandardOutputAndPortsFromStandardInput)
{
    StartSim({QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("memory"))});
    TSimProcess second;
    ASSERT_TRUE(second.Start({QStringLiteral("--dump"), second.FilePath(QStringLiteral("memory"))})) << second.Error().toStdString();
    const QByteArray image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    // A list another program made, with a comment after a port and one on a line of its own.
    StandardInput = (Sim.PortPath() + QStringLiteral("   # bed 1, left\n# bed 2 is out\n") + second.PortPath() + u'\n').toUtf8();
    // The ports come from the list, so no -p is given, and the image needs a real file name
    // because standard input is taken.
    const TCliRun run = Run({QStringLiteral("write"), QStringLiteral("--ports-file"), QStringLiteral("-"), QStringLiteral("--journal"),
                             QStringLiteral("-"), QStringLiteral("image.bin")});
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    // Standard output holds the journal's lines and nothing else; the outcome goes to standard error.
    const QList<QByteArray> lines = run.Out.split('\n');
    // Two lines, each ended by a newline, split into three pieces with the last one empty; any
    // further line would change the count.
    ASSERT_EQ(lines.size(), 3) << run.Out.constData();
    QStringList ports;
    for (const QByteArray& line : lines.first(2)) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // A line that is not JSON or lacks the field yields -1, so it cannot pass for status 0.
        EXPECT_EQ(object["exit"].toInt(-1), 0) << line.constData();
        ports << object["port"].toString();
    }
    // The two jobs may finish in either order, so both lists are sorted before they are compared.
    ports.sort();
    QStringList expected{Sim.PortPath(), second.PortPath()};
    expected.sort();
    EXPECT_EQ(ports, expected);
    EXPECT_TRUE(run.Err.contains((Sim.PortPath() + QStringLiteral(": Операция выполнена успешно\n")).toUtf8())) << run.Err.constData();
    for (TSimProcess* sim : {&Sim, &second}) {
        StopAndTakeRequests(*sim);
        // No -a was given, and the image is found from address 0.
        EXPECT_EQ(ReadFile(sim->FilePath(QStringLiteral("memory"))).left(image.size()), image);
    }
}

// Text that cannot reach standard output (a full disk, a closed stream) fails the run, whatever
// the command: exit status 1 and the reason on standard error; a sink that takes all is no failure.
#include "CliFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace ZelkDevice;

namespace {

// Runs in the program's process: standard output to path, or closed when path is null.
std::function<void()> StandardOutputTo(const char* path)
{
    return [path] {
        if (!path) {
            ::close(STDOUT_FILENO);
            return;
        }
        const int fd = ::open(path, O_WRONLY);
        if (fd >= 0 && fd != STDOUT_FILENO) {
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
    };
}

class CliOutputTest : public CliFixture {};

} // namespace

TEST_F(CliOutputTest, TextThatCannotReachStandardOutputFailsTheRun)
{
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    // The device holds the image already, so that the verify passes.
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("image.bin"))});
    // Some port to list.
    Environment.insert(QStringLiteral("ZELK_EXTRA_PORTS"), Sim.PortPath());
    const QString full = QStringLiteral("zelkprog: cannot write to standard output: %1\n").arg(QString::fromLocal8Bit(std::strerror(ENOSPC)));
    const QString closed = QStringLiteral("zelkprog: cannot write to standard output: %1\n").arg(QString::fromLocal8Bit(std::strerror(EBADF)));
    const QStringList port{QStringLiteral("--port"), Sim.PortPath()};
    const struct {
        const char* Case;
        QStringList Arguments;
        const char* Output;  // null: closed
        int Exit;
        QString Complaint;   // the end of standard error, when the run fails
    } rows[] = {
        {"ports to a full disk", {QStringLiteral("ports")}, "/dev/full", 1, full},
        {"ports --long, closed", {QStringLiteral("ports"), QStringLiteral("--long")}, nullptr, 1, closed},
        {"ports to a sink that takes all", {QStringLiteral("ports")}, "/dev/null", 0, {}},
        {"help to a full disk", {QStringLiteral("--help")}, "/dev/full", 1, full},
        {"a command's help, closed", {QStringLiteral("write"), QStringLiteral("--help")}, nullptr, 1, closed},
        {"the plan to a full disk", QStringList{QStringLiteral("write"), QStringLiteral("--dry-run"), QStringLiteral("image.bin")} + port,
         "/dev/full", 1, full},
        {"the plan as JSON to a full disk",
         QStringList{QStringLiteral("write"), QStringLiteral("--dry-run"), QStringLiteral("--json"), QStringLiteral("image.bin")} + port,
         "/dev/full", 1, full},
        {"a verify's outcome, closed", QStringList{QStringLiteral("verify"), QStringLiteral("image.bin")} + port, nullptr, 1, closed},
        {"a write's outcome to a full disk",
         QStringList{QStringLiteral("write"), QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")} + port,
         "/dev/full", 1, full},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        ChildSetup = StandardOutputTo(row.Output);
        const TCliRun run = Run(row.Arguments);
        EXPECT_EQ(run.Exit, row.Exit) << run.Err.constData();
        if (row.Exit != 0)
            EXPECT_TRUE(run.Err.endsWith(row.Complaint.toUtf8())) << run.Err.constData();
        else
            EXPECT_TRUE(run.Err.isEmpty()) << run.Err.constData();
    }
    // The write itself was done and recorded as done: it is only its word that was lost.
    const QJsonObject line = QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl")))).object();
    EXPECT_EQ(line["exit"].toInt(-1), 0);
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(CountOf(requests, CmdRestart), 1);
    EXPECT_EQ(CountOf(requests, CmdErase), 1) << "the dry runs erased, or the write did not";
}

TEST_F(CliOutputTest, AClosedStandardOutputIsNoPlaceForTheJournal)
{
    StartSim();
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x100));
    // With standard output closed, the journal file would take its number and the outcome text.
    ChildSetup = StandardOutputTo(nullptr);
    const TCliRun run = Run({QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--journal"),
                             QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")});
    EXPECT_EQ(run.Exit, 1) << run.Err.constData();
    const QByteArray journal = ReadFile(Path(QStringLiteral("runs.jsonl")));
    EXPECT_EQ(journal.count('\n'), 1) << "the outcome text went into the journal: " << journal.constData();
    EXPECT_TRUE(journal.endsWith("}\n")) << journal.constData();
    EXPECT_FALSE(QJsonDocument::fromJson(journal).object().isEmpty()) << journal.constData();

    // "-" for the journal is refused before the device is asked.
    const TCliRun refused = Run({QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--journal"),
                                 QStringLiteral("-"), QStringLiteral("image.bin")});
    EXPECT_EQ(refused.Exit, 2) << refused.Err.constData();
    EXPECT_TRUE(refused.Err.contains("Cannot write journal \"-\"")) << refused.Err.constData();
    EXPECT_EQ(qint64(StopSimAndTakeRequests().size()), QJsonDocument::fromJson(journal).object()["link"].toObject()["requests"].toInteger())
        << "the refused run reached the device";
}

/*
 * Runs the command-line program as a child process against a simulated device and collects what
 * both sides saw. SetUp builds the environment that Start hands to each child, and Run adds input,
 * a time limit and the captured output on top of Start. The device's requests are taken last,
 * since taking them stops the simulator.
 */
#include "CliFixture.h"

#include "JournalLines.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <iostream>

void CliFixture::SetUp()
{
    ASSERT_TRUE(Dir.isValid());
    ASSERT_TRUE(State.isValid());
    Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert(QStringLiteral("XDG_STATE_HOME"), State.path());
    Environment.remove(QStringLiteral("ZELK_PASSWORD"));
    Environment.remove(QStringLiteral("ZELK_EXTRA_PORTS"));
}

QString CliFixture::Program()
{
    return QStringLiteral(ZELKPROG_PATH);
}

void CliFixture::StartSim(const QStringList& args)
{
    ASSERT_TRUE(Sim.Start(args)) << Sim.Error().toStdString();
}

void CliFixture::Start(QProcess& process, const QStringList& args)
{
    process.setProgram(Program());
    process.setArguments(args);
    process.setWorkingDirectory(Dir.path());
    process.setProcessEnvironment(Environment);
    if (ChildSetup)
        process.setChildProcessModifier(ChildSetup);
    process.start();
    // A failed assertion leaves only this function: Run still goes on, finds no process to wait
    // for and returns exit -1.
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
}

TCliRun CliFixture::Run(const QStringList& args, int timeoutMs)
{
    QProcess process;
    Start(process, args);
    process.write(StandardInput);
    // Without this a program that reads standard input to its end would wait until the timeout.
    process.closeWriteChannel();
    TCliRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Reaps the killed process, so that the output it wrote before is still collected below.
        process.waitForFinished(10000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.Exit = process.exitCode();
    }
    run.Out = process.readAllStandardOutput();
    run.Err = process.readAllStandardError();
    return run;
}

int CliFixture::Interrupt(QProcess& process, int signal)
{
    ::kill(pid_t(process.processId()), signal);
    if (!process.waitForFinished(30000))
        return -1;
    // A program that dies of the signal instead of handling it also gives -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::vector<TRequestRecord> CliFixture::StopSimAndTakeRequests()
{
    return StopAndTakeRequests(Sim);
}

std::vector<TRequestRecord> CliFixture::StopAndTakeRequests(TSimProcess& sim)
{
    EXPECT_EQ(sim.Stop(), 0) << sim.StdErr().constData();
    const std::optional<TDeviceStats> stats = sim.Stats();
    EXPECT_TRUE(stats.has_value()) << "the device left no request log";
    // The expectation above does not return, so an absent log must be caught before it is
    // dereferenced.
    if (!stats)
        return {};
    EXPECT_TRUE(stats->Log.Violations().empty()) << "zelkprog broke a rule of the protocol";
    return stats->Log.Requests();
}

bool CliFixture::WaitForRequestInLog(const QString& logName, std::uint8_t command) const
{
    // Command 0x1a gives a pattern ending in "1A ". toUpper changes the whole pattern, so a
    // lower-case escape such as \d would turn into its opposite.
    const QRegularExpression frame(QStringLiteral("  > CE [0-9A-F]{2} [0-9A-F]{2} %1 ")
                                       .arg(command, 2, 16, QChar(u'0')).toUpper());
    return QTest::qWaitFor([&] { return QString::fromLatin1(ReadFile(Path(logName))).contains(frame); }, 60000);
}

QList<QJsonObject> JournalLines(const QByteArray& journal)
{
    const TJournalLines read = ParseJournalLines(journal);
    if (read.Unparsed > 0)
        std::cerr << read.Notice(QStringLiteral("(the test's)")).toStdString() << '\n';
    return read.Lines;
}

std::vector<int> Commands(const std::vector<TRequestRecord>& requests)
{
    // Widened to int, so that tests can compare with a plain std::vector<int>; repeats stay in.
    std::vector<int> commands;
    for (const TRequestRecord& r : requests)
        commands.push_back(r.Command);
    return commands;
}

int CountOf(const std::vector<TRequestRecord>& requests, std::uint8_t command)
{
    return int(std::count_if(requests.begin(), requests.end(), [command](const TRequestRecord& r) { return r.Command == command; }));
}

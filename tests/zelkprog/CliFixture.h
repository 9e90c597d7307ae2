#pragma once
// zelkprog as a script runs it, against zelksim on a pseudo-terminal: a fresh folder for the
// files of each test (and the traffic log, which goes to the current directory), an environment
// without the variables that would leak in from the machine, and the request log afterwards.
#include "DeviceProtocol.h"
#include "FileTestSupport.h"
#include "SimProcess.h"
#include "TestRandom.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

struct TCliRun {
    int Exit = -1;   // -1: crashed or did not end in time
    QByteArray Out;
    QByteArray Err;
};

// The journal's lines as every reader takes them: a line that is no JSON object (a torn one)
// passed over, and said once on the test's output.
QList<QJsonObject> JournalLines(const QByteArray& journal);

class CliFixture : public ::testing::Test {
protected:
    void SetUp() override;

    static QString Program();
    // Starts the virtual device; the test fails when it does not come up.
    void StartSim(const QStringList& args = {});
    // Runs zelkprog with the arguments in the test's folder and waits for it to end.
    TCliRun Run(const QStringList& args, int timeoutMs = 120000);
    // Starts zelkprog without waiting, for tests that signal it.
    void Start(QProcess& process, const QStringList& args);
    // Signals the running program and waits for its end: the exit status, -1 when it did not end.
    static int Interrupt(QProcess& process, int signal);
    // Stops the device and gives the requests it heard.
    std::vector<TRequestRecord> StopSimAndTakeRequests();
    static std::vector<TRequestRecord> StopAndTakeRequests(TSimProcess& sim);
    // Waits, with a bound, until the traffic log (written with --debug) shows a request with the
    // command going out.
    bool WaitForRequestInLog(const QString& logName, std::uint8_t command) const;

    QString Path(const QString& name) const { return Dir.filePath(name); }
    // Writes the file in the test's folder and gives its bytes back.
    QByteArray WriteFile(const QString& name, const QByteArray& bytes) { return WriteFileBytes(Path(name), bytes); }

    QTemporaryDir Dir;
    // zelkprog's state folder (XDG_STATE_HOME), where its recovery records go.
    QTemporaryDir State;
    QProcessEnvironment Environment;
    // What Run gives the program on standard input, which then ends.
    QByteArray StandardInput;
    // Runs in zelkprog's process as it starts (QProcess::setChildProcessModifier), when set.
    std::function<void()> ChildSetup;
    TSimProcess Sim;
};

// The commands of the requests, in order.
std::vector<int> Commands(const std::vector<TRequestRecord>& requests);
// How many requests carry the command.
int CountOf(const std::vector<TRequestRecord>& requests, std::uint8_t command);

// zelkprog: the command line front end. Writes, reads and verifies device memory with the same
// link, operations and messages as the window, for scripted stations and batch flashing.
#include "CommandLine.h"
#include "Console.h"
#include "Errors.h"
#include "JobRunner.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetExceptionSink([](const QString& message) { WriteLine(stderr, ErrorBoxText(message)); });

    const TParsedCommandLine parsed = ParseCommandLine(app.arguments());
    switch (parsed.Outcome) {
    case TParsedCommandLine::Help:
        WriteText(stdout, parsed.Text);
        return ExitSuccess;
    case TParsedCommandLine::Fail:
        WriteLine(stderr, QStringLiteral("zelkprog: %1").arg(parsed.Text));
        return ExitUsage;
    case TParsedCommandLine::Run:
        break;
    }
    return parsed.Options.Command == TCliCommand::Ports ? ListPorts() : RunJob(parsed.Options);
}

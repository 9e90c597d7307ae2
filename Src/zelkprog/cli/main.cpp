// zelkprog: the command line front end. Writes, reads and verifies device memory with the same
// link, operations and messages as the window, for scripted stations and batch flashing.
#include "CommandLine.h"
#include "Console.h"
#include "Errors.h"
#include "JobRunner.h"
#include "Secrets.h"
#include "StandardStreams.h"
#include "UnitsCommands.h"

#include <QCoreApplication>

#include <csignal>
#include <optional>

namespace {

// An argument that is not UTF-8 would reach us with its bad bytes replaced, and a file would be
// looked for, or saved, under a name the user never gave. Its bytes as the complaint shows them.
std::optional<QString> NonUtf8Argument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // Bad bytes come back from the round trip as the replacement character's.
        const QByteArray given(argv[i]);
        if (QString::fromUtf8(given).toUtf8() == given)
            continue;
        QString shown;
        for (const char c : given) {
            const auto byte = static_cast<unsigned char>(c);
            shown += byte >= 0x20 && byte < 0x7F ? QString(QChar(byte)) : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
        }
        return shown;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file that could take the number of a closed standard stream.
    HoldClosedStandardStreams();
    // The password must not reach a core file.
    ForbidCoreDumps();
    // A reader of standard output that went away is a failed write with a reason, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit fails the write that reaches it (EFBIG), which the file's own error path
    // reports and cleans up after, instead of killing the program half-way through a record.
    std::signal(SIGXFSZ, SIG_IGN);
    // Qt's own event dispatcher instead of glib's: each wake for a reply costs less (README,
    // "The event loop"). Programs started from here get the environment as it was.
    const bool dispatcherChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (!dispatcherChosen)
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    if (!dispatcherChosen)
        qunsetenv("QT_NO_GLIB");
    SetExceptionSink([](const QString& message) { WriteLine(stderr, ErrorBoxText(message)); });
    if (const std::optional<QString> bad = NonUtf8Argument(argc, argv)) {
        WriteLine(stderr, QStringLiteral("zelkprog: \"%1\" is not valid UTF-8: file names and all other arguments must be").arg(*bad));
        return ExitUsage;
    }

    const TParsedCommandLine parsed = ParseCommandLine(app.arguments());
    switch (parsed.Outcome) {
    case TParsedCommandLine::Help:
        WriteText(stdout, parsed.Text);
        return OutputStatus(ExitSuccess);
    case TParsedCommandLine::Fail:
        WriteLine(stderr, QStringLiteral("zelkprog: %1").arg(parsed.Text));
        return ExitUsage;
    case TParsedCommandLine::Run:
        break;
    }
    switch (parsed.Options.Command) {
    case TCliCommand::Ports:
        return OutputStatus(ListPorts(parsed.Options.Long));
    case TCliCommand::Units:
        return OutputStatus(RunUnits(parsed.Options));
    case TCliCommand::History:
        return OutputStatus(RunHistory(parsed.Options));
    default:
        return OutputStatus(RunJob(parsed.Options));
    }
}

#include "StationDisplay.h"

#include "Console.h"
#include "ProgressDisplay.h"
#include "StationDevice.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

QString RunningState(TCliCommand command)
{
    switch (command) {
    case TCliCommand::Write: return QStringLiteral("writing");
    case TCliCommand::Read: return QStringLiteral("reading");
    case TCliCommand::Verify: return QStringLiteral("verifying");
    case TCliCommand::Recover: return QStringLiteral("recovering");
    case TCliCommand::Ports: break;
    }
    return QString();
}

QString EndState(int exitStatus)
{
    switch (exitStatus) {
    case ExitSuccess: return QStringLiteral("done");
    case ExitCancelled: return QStringLiteral("cancelled");
    default: return QStringLiteral("failed");
    }
}

// A line longer than the terminal wraps, and the redraw would climb too few lines.
int TerminalColumns(std::FILE* stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 0;
}

} // namespace

QString FormatStationLine(const QString& port, int portWidth, qint64 done, qint64 total, qint64 elapsedMs,
                          const QString& state)
{
    return QStringLiteral("%1  %2  %3").arg(port.leftJustified(portWidth), FormatProgress(done, total, elapsedMs), state);
}

QString FormatStationTable(const std::vector<TJobReport>& reports)
{
    const QString portTitle = QStringLiteral("port");
    const QString resultTitle = QStringLiteral("result");
    qsizetype portWidth = portTitle.size();
    qsizetype resultWidth = resultTitle.size();
    // A run whose journal line could not be written says so where its result stands.
    auto resultOf = [](const TJobReport& r) {
        return r.Unrecorded ? r.ResultText + QStringLiteral(" (not recorded in the journal)") : r.ResultText;
    };
    for (const TJobReport& r : reports) {
        portWidth = std::max(portWidth, r.Options.Port.size());
        resultWidth = std::max(resultWidth, resultOf(r).size());
    }
    auto row = [&](const QString& port, const QString& result, const QString& seconds, const QString& repeats,
                   const QString& skipped, const QString& inPlace, const QString& rewritten) {
        return QStringLiteral("%1  %2  %3  %4  %5  %6  %7\n")
            .arg(port.leftJustified(portWidth), result.leftJustified(resultWidth), seconds.rightJustified(7),
                 repeats.rightJustified(7), skipped.rightJustified(7), inPlace.rightJustified(8),
                 rewritten.rightJustified(9));
    };
    QString text = row(portTitle, resultTitle, QStringLiteral("seconds"), QStringLiteral("repeats"),
                       QStringLiteral("skipped"), QStringLiteral("in place"), QStringLiteral("rewritten"));
    for (const TJobReport& r : reports) {
        const QString none = QStringLiteral("-");
        text += row(r.Options.Port, resultOf(r), QString::number(r.Seconds, 'f', 2), QString::number(r.Link.Retries),
                    r.Pieces ? QString::number(r.Pieces->Skipped) : none,
                    r.Pieces ? QString::number(r.Pieces->InPlace) : none,
                    r.Pieces ? QString::number(r.Pieces->Rewritten) : none);
    }
    return text;
}

TStationDisplay::TStationDisplay(std::FILE* stream, bool terminal, bool quiet,
                                 const std::vector<std::unique_ptr<TStationDevice>>& devices)
    : FStream(stream), FTerminal(terminal), FQuiet(quiet), FDevices(devices), FEnded(devices.size(), false)
{
    for (const auto& device : devices)
        FPortWidth = std::max(FPortWidth, int(device->Options.Port.size()));
}

void TStationDisplay::Redraw()
{
    if (!Live())
        return;
    const int columns = TerminalColumns(FStream);
    QString text;
    // Back up over the lines drawn last time, then each line anew with the rest of the old one erased.
    if (FDrawn)
        text += QStringLiteral("\x1b[%1A").arg(FDevices.size());
    for (std::size_t i = 0; i < FDevices.size(); ++i) {
        QString line = Line(i);
        if (columns > 1)
            line.truncate(columns - 1);
        text += u'\r' + line + QStringLiteral("\x1b[K\n");
    }
    WriteText(FStream, text);
    FDrawn = true;
}

void TStationDisplay::Ended(std::size_t index)
{
    FEnded[index] = true;
    if (Live())
        Redraw();
    else if (!FQuiet)
        WriteLine(FStream, Line(index));
}

QString TStationDisplay::Line(std::size_t index) const
{
    const TStationDevice& device = *FDevices[index];
    const TDeviceProgress& p = device.Progress;
    if (FEnded[index]) {
        const TJobReport& r = device.Report;
        return FormatStationLine(device.Options.Port, FPortWidth, r.BytesDone, r.Size, qRound64(r.Seconds * 1000),
                                 EndState(r.ExitStatus));
    }
    return FormatStationLine(device.Options.Port, FPortWidth, p.Done(), p.Total(), p.ElapsedMs(),
                             p.Begun() ? RunningState(device.Options.Command) : QStringLiteral("waiting"));
}

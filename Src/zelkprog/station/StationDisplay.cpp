#include "StationDisplay.h"

#include "CommandTable.h"
#include "Console.h"
#include "ProgressDisplay.h"
#include "StationDevice.h"
#include "StationRunner.h"

#include <algorithm>

namespace {

// The room a port name keeps however narrow the terminal: enough to tell ttyUSB12 from ttyUSB21.
constexpr int MinPortWidth = 12;
// A device's line keeps as much of its port before it gives up its bytes, rate and time left.
constexpr int MinLinePortWidth = 28;
// A table's port keeps more: a by-id name's maker and its interface.
constexpr int MinTablePortWidth = 20;
// "verifying" and "cancelled".
constexpr int StateWidth = 9;
// Where the size is not known (a file, a pipe), a line and the table fit a standard terminal.
constexpr int DefaultColumns = 80;

// Which lines a crowded display keeps first: failed, then running, then the rest.
int Priority(TStationState state)
{
    switch (state) {
    case TStationState::Failed: return 0;
    case TStationState::Running: return 1;
    case TStationState::Waiting:
    case TStationState::Done:
    case TStationState::Cancelled:
    case TStationState::LeftAlone:
    case TStationState::Empty: break;
    }
    return 2;
}

} // namespace

QString StateWord(TStationState state, TCliCommand command)
{
    switch (state) {
    case TStationState::Waiting: return QStringLiteral("waiting");
    case TStationState::Running: return QLatin1String(CommandInfo(command).RunningWord);
    case TStationState::Done: return QStringLiteral("done");
    case TStationState::Failed: return QStringLiteral("failed");
    case TStationState::Cancelled: return QStringLiteral("cancelled");
    case TStationState::LeftAlone: return QStringLiteral("left alone");
    case TStationState::Empty: return QStringLiteral("empty");
    }
    return QString();
}

TStationState EndedState(int exitStatus)
{
    switch (exitStatus) {
    case ExitSuccess: return TStationState::Done;
    case ExitCancelled: return TStationState::Cancelled;
    default: return TStationState::Failed;
    }
}

QString ShortenEnd(const QString& text, int width)
{
    if (text.size() <= width)
        return text;
    return width <= 1 ? text.left(width) : text.left(width - 1) + u'…';
}

QString PortInWidth(const QString& port, int width)
{
    if (port.size() <= width)
        return port;
    // The devices of a station have base names of their own, and watched ones share their folder.
    return ShortenMiddle(port.section(u'/', -1), width);
}

QString ShortenMiddle(const QString& text, int width)
{
    if (text.size() <= width)
        return text;
    if (width <= 1)
        return text.left(width);
    // A by-id name tells its unit apart near its end (serial number, interface): the end keeps more.
    const int head = (width - 1) / 4;
    return text.left(head) + u'…' + text.right(width - 1 - head);
}

QString FormatEndedLine(const QString& port, int portWidth, const TJobReport& report, int status)
{
    QString line = QStringLiteral("%1  %2  %3 s")
                       .arg(PortInWidth(port, portWidth).leftJustified(portWidth),
                            StateWord(EndedState(status), report.Options.Command).leftJustified(StateWidth),
                            QString::number(report.Seconds, 'f', 2).rightJustified(6));
    if (report.Number)
        line += QStringLiteral("  number %1").arg(*report.Number);
    if (status != ExitSuccess)
        // A run that succeeded but could not be recorded did not pass.
        line += QStringLiteral("  ") + (report.ExitStatus == ExitSuccess ? QStringLiteral("not recorded") : OutcomeText(report));
    return line;
}

QString FormatStationLine(const QString& port, int portWidth, qint64 done, qint64 total, qint64 elapsedMs,
                          const QString& state)
{
    // Before its job has begun a device has no total yet.
    const int percent = total > 0 ? int(done * 100 / total) : 0;
    return QStringLiteral("%1  %2 %3%  %4 / %5 bytes  %6")
        .arg(PortInWidth(port, portWidth).leftJustified(portWidth), state.leftJustified(StateWidth))
        .arg(percent, 3)
        .arg(done)
        .arg(total)
        .arg(RateAndTimeLeft(done, total, elapsedMs));
}

QString OutcomeText(const TJobReport& report)
{
    const QString text = report.ExitStatus == ExitSuccess || report.Reason.isEmpty() ? report.ResultText : report.Reason;
    // A run whose journal line could not be written says so where its result stands, in few
    // enough words to fit.
    if (report.Unrecorded)
        return (report.ExitStatus == ExitSuccess ? StateWord(TStationState::Done, report.Options.Command) : text) + QStringLiteral(" (not recorded in the journal)");
    return text;
}

namespace {
// The attempts sent again, and the blocks and sectors done again after their CRC differed.
QString RepeatsText(const TLinkStats& s)
{
    const quint64 again = s.BlocksReread + s.SectorsReprogrammed;
    return again > 0 ? QStringLiteral("%1 (%2 again)").arg(s.Retries).arg(again) : QString::number(s.Retries);
}
} // namespace

QString FormatStationTable(const std::vector<TJobReport>& reports, int width)
{
    const int limit = (width > 0 ? std::min(width, DefaultColumns) : DefaultColumns) - 1;
    bool serials = false;
    bool numbers = false;
    for (const TJobReport& r : reports) {
        serials = serials || !r.Device.SerialNumber.isEmpty();
        numbers = numbers || r.Number;
    }
    const QString none = QStringLiteral("-");
    struct TRow {
        QString Port, Serial, Number, Outcome, Seconds, Repeats, Pieces;
    };
    std::vector<TRow> rows{{QStringLiteral("port"), QStringLiteral("serial"), QStringLiteral("number"), QStringLiteral("result"),
                            QStringLiteral("seconds"), QStringLiteral("repeats"), QStringLiteral("pieces")}};
    for (const TJobReport& r : reports)
        rows.push_back({r.Options.Port, r.Device.SerialNumber.isEmpty() ? none : r.Device.SerialNumber,
                        r.Number ? QString::number(*r.Number) : none, OutcomeText(r),
                        QString::number(r.Seconds, 'f', 2), RepeatsText(r.Link),
                        r.Pieces ? QStringLiteral("%1/%2/%3").arg(r.Pieces->Skipped).arg(r.Pieces->InPlace).arg(r.Pieces->Rewritten)
                                 : none});
    int port = 0, serial = 0, number = 0, outcome = 0, seconds = 0, repeats = 0, pieces = 0;
    for (const TRow& row : rows) {
        port = std::max(port, int(row.Port.size()));
        serial = std::max(serial, int(row.Serial.size()));
        number = std::max(number, int(row.Number.size()));
        outcome = std::max(outcome, int(row.Outcome.size()));
        seconds = std::max(seconds, int(row.Seconds.size()));
        repeats = std::max(repeats, int(row.Repeats.size()));
        pieces = std::max(pieces, int(row.Pieces.size()));
    }
    // What does not fit comes out of the port's middle first (the serial number names the unit),
    // then out of the outcome's end.
    const int fixed = (serials ? serial + 2 : 0) + (numbers ? number + 2 : 0) + 2 + seconds + 2 + repeats + 2 + pieces;
    port = std::clamp(limit - fixed - outcome - 2, std::min(port, MinTablePortWidth), port);
    outcome = std::clamp(limit - fixed - port - 2, std::min(outcome, MinPortWidth), outcome);
    QString text;
    for (const TRow& row : rows) {
        QString line = PortInWidth(row.Port, port).leftJustified(port) + QStringLiteral("  ");
        if (serials)
            line += row.Serial.leftJustified(serial) + QStringLiteral("  ");
        if (numbers)
            line += row.Number.rightJustified(number) + QStringLiteral("  ");
        line += ShortenEnd(row.Outcome, outcome).leftJustified(outcome) + QStringLiteral("  ")
                + row.Seconds.rightJustified(seconds) + QStringLiteral("  ") + row.Repeats.rightJustified(repeats)
                + QStringLiteral("  ") + row.Pieces.rightJustified(pieces);
        text += ShortenEnd(line, limit) + u'\n';
    }
    return text;
}

QString PassedFailedText(int passed, int failed, int cancelled)
{
    QString text = QStringLiteral("%1 passed, %2 failed").arg(passed).arg(failed);
    if (cancelled > 0)
        text += QStringLiteral(", %1 cancelled").arg(cancelled);
    return text;
}

QString FormatBoardLine(const TJobReport& r, int status, const TStationTally& tally, int width)
{
    const int limit = (width > 0 ? std::min(width, DefaultColumns) : DefaultColumns) - 1;
    QString after = r.Device.SerialNumber.isEmpty() ? QString() : QStringLiteral("  ") + r.Device.SerialNumber;
    if (r.Number)
        after += QStringLiteral("  number %1").arg(*r.Number);
    after += QStringLiteral("  ") + StateWord(EndedState(status), r.Options.Command);
    if (status != ExitSuccess)
        // A run that succeeded but could not be recorded did not pass; the journal's message says why.
        after += QStringLiteral(": ") + (r.ExitStatus == ExitSuccess ? QStringLiteral("not recorded") : OutcomeText(r));
    after += QStringLiteral("  %1 s  (%2)").arg(QString::number(r.Seconds, 'f', 2),
                                                PassedFailedText(tally.Passed, tally.Failed, tally.Cancelled));
    const int portWidth = std::max(MinPortWidth, limit - int(after.size()));
    return ShortenEnd(PortInWidth(r.Options.Port, portWidth) + after, limit);
}

QStringList FoldToRows(const std::vector<TDisplayLine>& lines, int rows)
{
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        order[i] = i;
    std::size_t shown = lines.size();
    if (rows > 0 && lines.size() > std::size_t(rows)) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return Priority(lines[a].State) < Priority(lines[b].State); });
        shown = std::size_t(rows - 1);
    }
    QStringList text;
    for (std::size_t k = 0; k < shown; ++k)
        text << lines[order[k]].Text;
    if (shown < lines.size()) {
        // The folded lines by state, in the order they are shown above. Only a running state's
        // word depends on the command, and those are counted as running.
        QStringList counts;
        for (const TStationState state : {TStationState::Waiting, TStationState::Done, TStationState::Cancelled,
                                          TStationState::Failed, TStationState::LeftAlone, TStationState::Empty}) {
            int n = 0;
            for (std::size_t k = shown; k < lines.size(); ++k)
                n += lines[order[k]].State == state;
            if (n > 0)
                counts << QStringLiteral("%1 %2").arg(n).arg(StateWord(state, TCliCommand::Ports));
        }
        int running = 0;
        for (std::size_t k = shown; k < lines.size(); ++k)
            running += lines[order[k]].State == TStationState::Running;
        if (running > 0)
            counts.prepend(QStringLiteral("%1 running").arg(running));
        text << QStringLiteral("… %1 more: %2").arg(lines.size() - shown).arg(counts.join(QStringLiteral(", ")));
    }
    return text;
}

int DrawInPlace(std::FILE* stream, QStringList lines, int columns, int drawn)
{
    // A line as long as the terminal is wide wraps, and the redraw would climb too few lines.
    const int width = columns > 1 ? columns - 1 : 0;
    QString text;
    // Back up over the lines drawn last time, then each line anew with the rest of the old one
    // erased, and whatever the last drawing left below erased too.
    if (drawn > 0)
        text += QStringLiteral("\x1b[%1A").arg(drawn);
    for (QString& line : lines) {
        if (width > 0)
            line = ShortenEnd(line, width);
        text += u'\r' + line + QStringLiteral("\x1b[K\n");
    }
    text += QStringLiteral("\x1b[J");
    WriteText(stream, text);
    return int(lines.size());
}

void EraseDrawing(std::FILE* stream, int drawn)
{
    if (drawn > 0)
        WriteText(stream, QStringLiteral("\x1b[%1A\r\x1b[J").arg(drawn));
}

TStationDisplay::TStationDisplay(std::FILE* stream, bool live, bool quiet,
                                 const std::vector<std::unique_ptr<TStationDevice>>& devices, TTerminalSize size)
    : FStream(stream), FLive(live), FQuiet(quiet), FDevices(devices), FEnded(devices.size(), false), FSize(size)
{
    for (const auto& device : devices)
        FLongestPort = std::max(FLongestPort, int(device->Options.Port.size()));
}

int LinePortWidth(int columns, int longestPort)
{
    if (columns <= 0)
        columns = DefaultColumns;
    // The port gives way first to the state and percent, then to the bytes, rate and time left.
    const int head = 2 + StateWidth + 1 + 4;
    const int tail = QStringLiteral("  131072 / 131072 bytes  65536 B/s  0:00 left").size();
    int width = columns - 1 - head - tail;
    if (width < MinLinePortWidth)
        width = std::min(MinLinePortWidth, columns - 1 - head);
    return std::clamp(width, std::min(longestPort, MinPortWidth), longestPort);
}

int TStationDisplay::PortWidth() const
{
    return LinePortWidth(FSize.Columns, FLongestPort);
}

void TStationDisplay::Redraw()
{
    if (!Live())
        return;
    const int portWidth = PortWidth();
    std::vector<TDisplayLine> lines;
    for (std::size_t i = 0; i < FDevices.size(); ++i)
        lines.push_back({State(i), Line(i, portWidth)});
    // One row stays for the cursor.
    FDrawnLines = DrawInPlace(FStream, FoldToRows(lines, FSize.Rows > 1 ? FSize.Rows - 1 : 0), FSize.Columns, FDrawnLines);
}

void TStationDisplay::Ended(std::size_t index)
{
    FEnded[index] = true;
    if (Live())
        Redraw();
    else if (!FQuiet)
        WriteLine(FStream, Line(index, PortWidth()));
}

TStationState TStationDisplay::State(std::size_t index) const
{
    if (FEnded[index])
        return EndedState(FDevices[index]->Report.ExitStatus);
    return FDevices[index]->Progress.Begun() ? TStationState::Running : TStationState::Waiting;
}

QString TStationDisplay::Line(std::size_t index, int portWidth) const
{
    const TStationDevice& device = *FDevices[index];
    const TDeviceProgress& p = device.Progress;
    if (FEnded[index]) {
        const TJobReport& r = device.Report;
        return FormatStationLine(device.Options.Port, portWidth, r.BytesDone, r.Size, qRound64(r.Seconds * 1000),
                                 StateWord(State(index), device.Options.Command));
    }
    return FormatStationLine(device.Options.Port, portWidth, p.Done(), p.Total(), p.ElapsedMs(),
                             StateWord(State(index), device.Options.Command));
}

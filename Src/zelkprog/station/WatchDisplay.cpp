/*
 * Keeps a record for each port name and turns the records into a row of counts and the fixture
 * lines below it. Started, Ended, LeftAlone and Gone change the records, and of these Ended alone
 * redraws, so the other changes show at the next Redraw or Above. FDrawnLines carries from one
 * drawing to the next how many lines stand on the terminal to be replaced.
 */
#include "WatchDisplay.h"

#include "StationDevice.h"
#include "StationDisplay.h"
#include "StationRunner.h"

#include <algorithm>

TWatchDisplay::TWatchDisplay(std::FILE* stream, bool live, const TStationTally& tally)
    : FStream(stream), FLive(live), FTally(tally)
{
}

void TWatchDisplay::LeftAlone(const QString& port)
{
    FFixtures[port].LeftAlone = true;
}

void TWatchDisplay::Started(const QString& port, const TStationDevice& device)
{
    TFixture& fixture = FFixtures[port];
    // Clears the last result and the left-alone mark together. The device is borrowed, not owned:
    // every drawing reads it until Ended drops the pointer, so it must live that long.
    fixture = TFixture{};
    fixture.Device = &device;
}

void TWatchDisplay::Ended(const QString& port, const TJobReport& report, int status)
{
    TFixture& fixture = FFixtures[port];
    fixture.Device = nullptr;
    fixture.Last = report;
    fixture.Status = status;
    if (FLive)
        Redraw();
}

void TWatchDisplay::Gone(const QString& port)
{
    // Looked up with find, since the index operator would add a line for a name never shown.
    const auto found = FFixtures.find(port);
    if (found != FFixtures.end() && found->second.LeftAlone)
        found->second.LeftAlone = false;
}

TStationState TWatchDisplay::State(const TFixture& fixture)
{
    // A job in progress outranks a result, and a result outranks the left-alone mark.
    if (fixture.Device)
        return fixture.Device->Progress.Begun() ? TStationState::Running : TStationState::Waiting;
    if (fixture.Last)
        return EndedState(fixture.Status);
    return fixture.LeftAlone ? TStationState::LeftAlone : TStationState::Empty;
}

QString TWatchDisplay::Line(const QString& port, const TFixture& fixture, int portWidth) const
{
    const TStationState state = State(fixture);
    if (state == TStationState::Running) {
        const TDeviceProgress& p = fixture.Device->Progress;
        return FormatStationLine(port, portWidth, p.Done(), p.Total(), p.ElapsedMs(),
                                 StateWord(state, fixture.Device->Options.Command));
    }
    if (fixture.Last)
        return FormatEndedLine(port, portWidth, *fixture.Last, fixture.Status);
    // A waiting board lands here too, because Started emptied its last result.
    return PortInWidth(port, portWidth).leftJustified(portWidth) + QStringLiteral("  ") + StateWord(state, TCliCommand::Ports);
}

void TWatchDisplay::Redraw()
{
    if (!FLive)
        return;
    const TTerminalSize size = TerminalSizeOf(FStream);
    int longest = 0;
    int running = 0;
    for (const auto& [port, fixture] : FFixtures) {
        longest = std::max(longest, int(port.size()));
        running += fixture.Device != nullptr;
    }
    const int portWidth = LinePortWidth(size.Columns, longest);
    std::vector<TDisplayLine> lines;
    for (const auto& [port, fixture] : FFixtures)
        lines.push_back({State(fixture), Line(port, fixture, portWidth)});
    QString counts = PassedFailedText(FTally.Passed, FTally.Failed, FTally.Cancelled);
    counts += QStringLiteral(", %1 running; %2 fixtures").arg(running).arg(FFixtures.size());
    // One row for the count, and one for the cursor.
    QStringList drawn = FoldToRows(lines, size.Rows > 2 ? size.Rows - 2 : 0);
    drawn.prepend(counts);
    FDrawnLines = DrawInPlace(FStream, drawn, size.Columns, FDrawnLines);
}

void TWatchDisplay::Above(const std::function<void()>& write)
{
    if (!FLive) {
        write();
        return;
    }
    // After the erasing no drawn lines remain, so the count must be zero before Redraw, or it
    // would take the lines of write for its own.
    EraseDrawing(FStream, FDrawnLines);
    FDrawnLines = 0;
    write();
    Redraw();
}

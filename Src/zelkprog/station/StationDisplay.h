#pragma once
// What a station shows on standard error: one line per device (port, state, percent, bytes, rate,
// time left), redrawn in place on a terminal that takes cursor movements, else written once as the
// device ends; and at the end a table of every device's outcome and the count of passed and failed.
// Everything is fitted to the terminal: long port names are shortened in their middle, and with
// more devices than rows the running and failed ones are shown and the rest folded into one line.
#include "Console.h"
#include "JobReport.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <vector>

class TStationDevice;

// Where a device of a station, or a fixture of a watch, stands. A watched fixture's board may also
// be one there at the start and left alone, and a fixture may be empty, its name gone.
enum class TStationState { Waiting, Running, Done, Failed, Cancelled, LeftAlone, Empty };
// The state as a device's line shows it: "waiting", the command's own word while it runs
// ("writing"), "done", "failed", "cancelled", "left alone", "empty".
QString StateWord(TStationState state, TCliCommand command);
// Where a job's exit status leaves its device.
TStationState EndedState(int exitStatus);

// text in at most width characters: the middle gives way to "…", so that both the start (the
// adapter's maker) and, more of it, the end (its serial number and interface) of a by-id name stay.
QString ShortenMiddle(const QString& text, int width);
// The text cut at its end to width characters, the cut shown.
QString ShortenEnd(const QString& text, int width);
// A port in at most width characters: as given, else its base name, shortened in the middle.
QString PortInWidth(const QString& port, int width);

// One device's line: the port in portWidth characters, then the state and percent, then the bytes,
// rate and time left.
QString FormatStationLine(const QString& port, int portWidth, qint64 done, qint64 total, qint64 elapsedMs,
                          const QString& state);

// A line's room for its port on a terminal columns wide (80 where 0), for ports of at most
// longestPort characters.
int LinePortWidth(int columns, int longestPort);
// The line of a device that has ended: the port in portWidth characters, its state, seconds, and
// for a failure its reason in a few words. status: as recorded.
QString FormatEndedLine(const QString& port, int portWidth, const TJobReport& report, int status);

// A device's outcome in a few words: the reason of a failure where it is known (no such device,
// busy, cable pulled, no reply), else the result text.
QString OutcomeText(const TJobReport& report);

// The closing table within width characters (80 where 0): port, the adapter's serial number when
// any device has one, outcome, seconds, repeated attempts, and a write's pieces skipped, programmed
// in place and rewritten.
QString FormatStationTable(const std::vector<TJobReport>& reports, int width = 0);

// "12 passed, 1 failed" (and how many were cancelled, when any were).
QString PassedFailedText(int passed, int failed, int cancelled);

struct TStationTally;
// Watch mode's line for a board that ended, within width characters (80 where 0): port, serial
// number when known, outcome, seconds and the running count. status: as recorded.
QString FormatBoardLine(const TJobReport& report, int status, const TStationTally& tally, int width = 0);

// A line of a display and the state it shows, by which a crowded display chooses what to keep.
struct TDisplayLine {
    TStationState State;
    QString Text;
};
// The lines in at most rows rows (all of them where rows is 0): with more lines than rows, the
// failed ones first, then the running ones, and the rest folded into one line that counts them
// by state (`… 20 more: 20 waiting`).
QStringList FoldToRows(const std::vector<TDisplayLine>& lines, int rows);
// Draws the lines over the drawn lines drawn last, each within a terminal columns wide (any width
// where 0), and erases what the last drawing left below; gives how many lines it drew.
int DrawInPlace(std::FILE* stream, QStringList lines, int columns, int drawn);
// Erases the drawn lines drawn last and leaves the cursor where the first of them began.
void EraseDrawing(std::FILE* stream, int drawn);

class TStationDisplay {
public:
    // Nothing is written when quiet; lines are redrawn in place only when live (a terminal that takes
    // cursor movements), fitted to size.
    TStationDisplay(std::FILE* stream, bool live, bool quiet, const std::vector<std::unique_ptr<TStationDevice>>& devices,
                    TTerminalSize size = {});

    // Whether the lines are drawn in place, and want redrawing while the devices run.
    bool Live() const { return FLive && !FQuiet; }
    // Every line anew, when live.
    void Redraw();
    // The device has ended and its report is there.
    void Ended(std::size_t index);
    // The size changed (the terminal was resized).
    void Resize(TTerminalSize size) { FSize = size; }

private:
    QString Line(std::size_t index, int portWidth) const;
    TStationState State(std::size_t index) const;
    int PortWidth() const;

    std::FILE* FStream;
    bool FLive;
    bool FQuiet;
    const std::vector<std::unique_ptr<TStationDevice>>& FDevices;
    std::vector<bool> FEnded;
    TTerminalSize FSize;
    int FLongestPort = 0;
    int FDrawnLines = 0;
};

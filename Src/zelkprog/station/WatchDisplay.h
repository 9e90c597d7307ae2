#pragma once
// What watch mode shows on a terminal that takes cursor movements: the count of boards at the
// top, then one line per fixture (a name in the watched folder) in the order of their names, each
// with its board's state: waiting, writing with percent, or how its last board ended (failed with
// the reason in a few words), which stays until the next board is plugged there. The drawing is
// redrawn in place, fitted to the terminal, and folded as a station's where fixtures outnumber rows.
// Elsewhere (a file, a pipe, a dumb terminal) nothing is drawn: the watch writes its lines instead.
#include "Console.h"
#include "StationDisplay.h"
#include "JobReport.h"

#include <QString>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

class TStationDevice;
struct TStationTally;

class TWatchDisplay {
public:
    // tally: the watch's running count, read at each drawing.
    TWatchDisplay(std::FILE* stream, bool live, const TStationTally& tally);

    // Whether the fixtures are drawn in place (else the watch writes its lines).
    bool Live() const { return FLive; }
    // A board there at the start, left alone.
    void LeftAlone(const QString& port);
    // A board's job has begun on the fixture: the fixture's last result goes.
    void Started(const QString& port, const TStationDevice& device);
    // The board's job has ended. status: as recorded.
    void Ended(const QString& port, const TJobReport& report, int status);
    // The fixture's name went: a board left alone goes from its line, a result stays.
    void Gone(const QString& port);
    // Every line anew, fitted to the terminal's size now.
    void Redraw();
    // Runs write, which writes lines of its own to the terminal, above the drawing, which is then
    // drawn again below them.
    void Above(const std::function<void()>& write);

private:
    struct TFixture {
        const TStationDevice* Device = nullptr;  // while a board's job runs there
        bool LeftAlone = false;                  // a board there at the start, still plugged
        std::optional<TJobReport> Last;          // how the last board there ended
        int Status = ExitFailed;                 // and its status as recorded
    };
    QString Line(const QString& port, const TFixture& fixture, int portWidth) const;
    static TStationState State(const TFixture& fixture);

    std::FILE* FStream;
    bool FLive;
    const TStationTally& FTally;
    std::map<QString, TFixture> FFixtures;  // by name: a stable order
    int FDrawnLines = 0;
};

#pragma once
// What a station shows on standard error: one line per device (port, bytes, rate, time left,
// state), redrawn in place on a terminal, else written once as the device ends; and at the end
// a table of every device's outcome.
#include "JobReport.h"

#include <QString>

#include <cstdio>
#include <memory>
#include <vector>

class TStationDevice;

// One device's line; portWidth aligns the ports of all lines.
QString FormatStationLine(const QString& port, int portWidth, qint64 done, qint64 total, qint64 elapsedMs,
                          const QString& state);

// The closing table: port, result text, seconds, repeated attempts, and a write's pieces
// skipped, programmed in place and rewritten.
QString FormatStationTable(const std::vector<TJobReport>& reports);

class TStationDisplay {
public:
    // Nothing is written when quiet; lines are redrawn in place only on a terminal.
    TStationDisplay(std::FILE* stream, bool terminal, bool quiet,
                    const std::vector<std::unique_ptr<TStationDevice>>& devices);

    // Whether the lines are drawn in place, and want redrawing while the devices run.
    bool Live() const { return FTerminal && !FQuiet; }
    // Every line anew, when live.
    void Redraw();
    // The device has ended and its report is there.
    void Ended(std::size_t index);

private:
    QString Line(std::size_t index) const;

    std::FILE* FStream;
    bool FTerminal;
    bool FQuiet;
    const std::vector<std::unique_ptr<TStationDevice>>& FDevices;
    std::vector<bool> FEnded;
    int FPortWidth = 0;
    bool FDrawn = false;
};

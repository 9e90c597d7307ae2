#pragma once
// The read of a range into Image, 64 bytes a request, every 4096 bytes read and the last stretch
// confirmed by the device's block CRC, a block that fails its check read again. A device that
// delivers less than asked before the end shortens Image, which is shown and no failure.
#include "ProgrammerView.h"
#include "ZelkCommands.h"

#include <QByteArray>

class TRangeReader {
public:
    TRangeReader(TZelkCommands& commands, QByteArray& image, IProgrammerView& view);

    void ReadImage(int start, int size);

private:
    // Reads length bytes (one stretch, at most 4096) at address into data and returns how many
    // the device delivered: fewer only when it delivered less than asked (a shortfall whose own
    // block CRC agrees). A reply of another length than asked is taken for what it most often
    // is on a faulty line, a reply one behind (a reply or a request doubled), and so is one that
    // came while the link dropped a reply nobody owed: the line is settled and the stretch read
    // on from the chunk before it. progress: each address reached is shown the first time.
    int ReadStretch(int address, int length, std::uint8_t* data, bool progress);
    // How many bytes the next read request asks for. On a line that has shown faults (watched) the count
    // alternates between two sizes, so that a reply one behind differs from the one asked for by
    // its length and is found at once, not only by the stretch's CRC.
    int NextAsk(bool watched);
    // The device's CRC over a stretch just read; a stretch whose CRC differs (or whose reply came
    // short) is read again and checked again, up to MaxStepsAgain more times.
    void ConfirmStretch(int address, int length, std::uint8_t* data);

    TZelkCommands& FCommands;
    QByteArray& FImage;
    IProgrammerView& FView;
    bool FShorterNext = false;  // the alternating count's turn
    int FShown = 0;             // the furthest address shown as progress
};

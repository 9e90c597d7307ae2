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
    // The device's CRC over a stretch just read; a stretch whose CRC differs (or whose reply came
    // short) is read again and checked again, up to MaxStepsAgain more times.
    void ConfirmStretch(int address, int length, std::uint8_t* data);

    TZelkCommands& FCommands;
    QByteArray& FImage;
    IProgrammerView& FView;
};

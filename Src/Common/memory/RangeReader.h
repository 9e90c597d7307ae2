#pragma once
// The read of a range into Image, 64 bytes a request, every 4096 bytes read and the last stretch
// confirmed by the device's block CRC. A device that delivers less than asked before the end
// shortens Image, which is shown and no failure.
#include "ProgrammerView.h"
#include "ZelkCommands.h"

#include <QByteArray>

class TRangeReader {
public:
    TRangeReader(TZelkCommands& commands, QByteArray& image, IProgrammerView& view);

    void ReadImage(int start, int size);

private:
    TZelkCommands& FCommands;
    QByteArray& FImage;
    IProgrammerView& FView;
};

#pragma once
// A guard for lines that damage requests past their checks (a write carried out at another
// address, an erase of another sector): the device's block CRCs of all its memory outside a
// write's ranges, taken before the write and again after it. A stretch that changed fails the
// write, naming its addresses. Nothing of the link can see such damage; only the memory can.
#include "WriteOutcome.h"
#include "ZelkCommands.h"

#include <vector>

class TMemoryGuard {
public:
    explicit TMemoryGuard(TZelkCommands& commands);

    // The CRC of every part of every sector outside the ranges, up to the end of the device's
    // memory (the first sector the device answers is past it).
    void TakeBefore(const std::vector<TAddressRange>& ranges);
    // Every part asked again; a part whose CRC changed fails with ResultCrcMismatch.
    void CheckAfter();

private:
    struct TPart {
        int From = 0;
        int To = 0;
        int Crc = 0;
    };

    TZelkCommands& FCommands;
    std::vector<TPart> FParts;
};

#pragma once
// What a write does with each piece of its range, decided before anything is erased or written,
// and what carrying that out costs on the line. A dry run prints the plan; a write carries it out.
#include "DeviceMemory.h"

#include <QtGlobal>

#include <algorithm>

enum class TPieceAction {
    Skip,     // the device already holds the piece, as its CRC confirms
    InPlace,  // its new bytes only clear bits: programmed over the old ones
    Rewrite,  // the rest of the sector saved, the sector erased and written whole
};

// One piece of a write: it lies inside one sector.
struct TPiecePlan {
    int Address = 0;
    int Count = 0;
    bool Compared = false;  // the piece was read back from the device to decide
    TPieceAction Action = TPieceAction::Rewrite;
};

// Requests and their bytes, both ways, on a line without faults.
struct TLineCost {
    qint64 Requests = 0;
    qint64 Bytes = 0;
    TLineCost& operator+=(const TLineCost& other);
};

inline TLineCost operator+(TLineCost a, const TLineCost& b)
{
    return a += b;
}

namespace LineCost {
TLineCost Authenticate();
TLineCost Clock();
TLineCost Restart();
TLineCost Erase();
TLineCost Read(int length);
TLineCost Write(int length);
TLineCost Verify(int length);
// The piece's compare read, if it has one.
TLineCost Compare(const TPiecePlan& plan);
// What the piece costs after its compare read.
TLineCost Steps(const TPiecePlan& plan);
} // namespace LineCost

// Even lengths only travel to and from the device's memory.
inline int MadeEven(int n)
{
    return n + (n & 1);
}

// Calls step(address, count) for each piece of [from, to): no piece crosses a sector's end.
template <typename F>
void ForEachPiece(int from, int to, F step)
{
    constexpr int sectorSize = DeviceMemory::SectorSize;
    for (int address = from; address < to;) {
        const int count = std::min(sectorSize - address % sectorSize, to - address);
        step(address, count);
        address += count;
    }
}

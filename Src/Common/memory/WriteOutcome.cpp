/*
 * Lists the parts of a record's sector on either side of the written piece.
 */
#include "WriteOutcome.h"

#include "DeviceMemory.h"

#include <algorithm>

std::vector<TAddressRange> BytesAroundPiece(const TRecordAction& a)
{
    std::vector<TAddressRange> around;
    if (a.PieceFrom > a.Sector)
        around.push_back({a.Sector, a.PieceFrom});
    const int end = a.Sector + DeviceMemory::SectorSize;
    // With PieceTo 0, max starts this range at Sector.
    if (a.PieceTo < end)
        around.push_back({std::max(a.PieceTo, a.Sector), end});
    return around;
}

/*
 * Works out what a piece of a write costs on the line, in requests and in bytes of both
 * directions. An operation is priced as one exchange or split into as many as its length needs,
 * and Steps adds them up for the plan's action. This is arithmetic only: nothing is sent, and
 * repeated attempts are not counted.
 */
#include "WritePlan.h"

#include "DeviceMemory.h"
#include "Zelk.h"

#include <algorithm>

namespace {

// A request frame carries the command byte and its payload; a reply frame its code and data.
qint64 RequestBytes(int payload)
{
    return FrameLength(std::uint8_t(payload + 1));
}

qint64 ReplyBytes(int data)
{
    return FrameLength(std::uint8_t(data + 1));
}

TLineCost One(int payload, int replyData)
{
    return {1, RequestBytes(payload) + ReplyBytes(replyData)};
}

// length split into requests of at most step bytes, each costing cost(part).
template <typename F>
TLineCost Split(int length, int step, F cost)
{
    // The last request takes the remainder: with a step of 64, 150 bytes go as 64, 64 and 22. A
    // length of 0 costs nothing.
    TLineCost total;
    for (int done = 0; done < length; done += step)
        total += cost(std::min(step, length - done));
    return total;
}

} // namespace

TLineCost& TLineCost::operator+=(const TLineCost& other)
{
    Requests += other.Requests;
    Bytes += other.Bytes;
    return *this;
}

namespace LineCost {

TLineCost Authenticate() { return One(3, 0); }
TLineCost Clock() { return One(7, 0); }
TLineCost Restart() { return One(0, 0); }
TLineCost Erase() { return One(3, 0); }

TLineCost Read(int length)
{
    return Split(length, DeviceMemory::ChunkSize, [](int part) { return One(4, part); });
}

TLineCost Write(int length)
{
    return Split(length, DeviceMemory::ChunkSize, [](int part) { return One(3 + part, 0); });
}

TLineCost Verify(int length)
{
    // The reply has two data bytes whatever the block's length, so a short last block costs as
    // much as a full one.
    return Split(length, DeviceMemory::CrcBlockSize, [](int) { return One(5, 2); });
}

TLineCost Compare(const TPiecePlan& plan)
{
    return plan.Compared ? Read(MadeEven(plan.Count)) : TLineCost{};
}

TLineCost Steps(const TPiecePlan& plan)
{
    const int sector = DeviceMemory::SectorSize;
    const int offset = plan.Address % sector;
    const int end = offset + plan.Count;
    TLineCost cost;
    switch (plan.Action) {
    case TPieceAction::Skip:
        cost += Verify(plan.Count);
        break;
    case TPieceAction::InPlace:
        cost += Write(MadeEven(plan.Count));
        cost += Verify(MadeEven(plan.Count));
        break;
    case TPieceAction::Rewrite:
        // The erase takes the whole sector, so the bytes around the piece are read and verified
        // first. In a 4096-byte sector, offset 256 and count 512 mean reads of 256 and 3328 bytes;
        // a piece that fills the sector needs neither.
        if (offset > 0) {
            cost += Read(offset);
            cost += Verify(offset);
        }
        if (end < sector) {
            cost += Read(sector - end);
            cost += Verify(sector - end);
        }
        cost += Erase();
        cost += Write(sector);
        cost += Verify(sector);
        break;
    }
    return cost;
}

} // namespace LineCost

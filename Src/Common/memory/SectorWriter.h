#pragma once
// The write of an image's range piece by piece, no piece crossing a sector's end: each piece is
// planned (compared with the device when it is small), then skipped, programmed in place, or
// rewritten with the rest of its sector saved, kept in a recovery record and erased; whatever is
// written is confirmed by the device's CRC. It keeps what the write did so far (TWriteOutcome).
#include "DeviceMemory.h"
#include "HeldFile.h"
#include "ProgrammerView.h"
#include "RecoveryGuard.h"
#include "WriteOutcome.h"
#include "WritePlan.h"
#include "ZelkCommands.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class TSectorWriter {
public:
    static constexpr int SectorSize = DeviceMemory::SectorSize;

    TSectorWriter(TZelkCommands& commands, TRecoveryGuard& guard, QByteArray& image, IProgrammerView& view);

    // A write whose Image[0] belongs at start begins: counters and outcome start afresh.
    void BeginWrite(int start);
    // The pieces of [from, to) of the running write's image; the progress shows each piece's end.
    void ProgramRange(int from, int to);
    // One piece inside one sector, taken from the Image of the running write.
    void ProgramSector(int address, int count);
    // What ProgramRange would do with [from, to): only the compare reads are sent.
    std::vector<TPiecePlan> PlanRange(int from, int to);
    // The record's sector put back where the device holds what a cut rewrite leaves, confirmed,
    // and the record removed; Image holds its contents. See TZelkProgrammer::PutBackRecord.
    void PutBackRecord(const QString& path, const TRecoveryRecord& record);
    // The running piece's line progress, after each request.
    void RequestDone();

    TWriteStats Stats;
    TWriteOutcome Outcome;

private:
    // A sector and, at index 4096, the first byte of the next one.
    using TSectorBuffer = std::array<std::uint8_t, SectorSize + 1>;

    // The compare read and the decision for one piece; what was read stays in the buffer.
    TPiecePlan PlanPiece(int address, int count, TSectorBuffer& buffer);
    // The decided piece's steps: keep what an erase takes, erase, write, confirm.
    void CarryOut(TPiecePlan plan, TSectorBuffer& buffer);
    // The piece into the buffer, and the buffer onto the device: in place, or (a rewrite) with the
    // sector's record kept, built on the pending one when there is one, the erase and the whole sector.
    // A sector whose CRC differs after programming is programmed again, up to MaxStepsAgain times.
    void PutPiece(TPiecePlan plan, TSectorBuffer& buffer, const QString& pendingRecord);
    // A pending record of the piece's sector is judged against the device before anything else:
    // put back with the piece (true: the piece is done), removed as stale, or the write stops.
    bool TakePendingRecord(int address, int count, TSectorBuffer& buffer);
    // Reads and checks the parts of the sector around the piece, which its erase takes too.
    void SaveSectorRest(const TPiecePlan& plan, TSectorBuffer& buffer);
    // Before the erase of a sector that the piece covers only in part: its intended contents go to
    // a recovery record on the disk. A record that cannot be written stops the write here.
    void KeepRecoveryRecord(int sectorStart, const TSectorBuffer& buffer, const QString& pendingRecord);
    // From here the device may differ from both its old contents and the image.
    void MarkChanged(int from, int to);
    // The piece is on the device, checked.
    void MarkVerified(const TPiecePlan& plan);
    void BeginPiece(int address, int count, const TLineCost& cost);
    const std::uint8_t* ImageAt(int address) const;

    struct TPieceProgress {
        bool Active = false;
        int Address = 0;
        int Count = 0;
        quint64 LineBytesAtStart = 0;
        qint64 LineBytes = 0;  // what the piece costs in all, as far as it is known
    };

    TZelkCommands& FCommands;
    TRecoveryGuard& FGuard;
    std::optional<std::vector<TSectorCrc>> FFingerprint;  // the running write's board, once taken
    THeldFile FHeldRecord;  // the running piece's record, held while the piece is on its way
    QByteArray& FImage;
    IProgrammerView& FView;
    int FStart = 0;      // the start address of the running write: Image[0] belongs there
    int FRangeFrom = 0;  // the range it programs: [FRangeFrom, FRangeTo)
    int FRangeTo = 0;
    TPieceProgress FPiece;
};

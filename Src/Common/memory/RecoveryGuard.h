#pragma once
// The recovery records of the running write's device, weighed before anything of a sector that
// has one is erased: a record that fits what a cut rewrite leaves is put back with the piece, a
// stale one is removed, and one that does not fit the device stops the write with nothing erased.
#include "PendingRecords.h"
#include "ZelkCommands.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// A write or a recover that a recovery record stopped before anything of its sector was erased.
// Cause(): why, in a few words, for a station's line and table.
class ERecordRefused : public EZelkError {
public:
    ERecordRefused(QString message, QString cause);
    const QString& Cause() const noexcept { return FCause; }

private:
    QString FCause;
};

// Why a recovery record stopped the job, in a few words; empty when e is no such stop.
QString RecordRefusalCause(const std::exception& e);

class TRecoveryGuard {
public:
    explicit TRecoveryGuard(TZelkCommands& commands);

    // A write or a recover begins: its device's records are looked up afresh when first needed.
    void Reset();
    // The next pending record of the sector, newest first, taken off the running write's list.
    std::optional<TPendingRecord> TakeRecordOf(int sectorStart);
    // What tells the board in front of the link apart, before the first erase of a write of
    // [rangeFrom, rangeTo): the device's CRCs of the sectors nearest to the range that it does
    // not touch (before it first, then after it as far as the device's memory goes).
    std::vector<TSectorCrc> TakeFingerprint(int rangeFrom, int rangeTo);
    // Whether the board in front of the link may be the one the record was made on: its memory
    // outside the record's write matches the record's fingerprint (a record without one: yes).
    bool MayBeThisBoards(const TPendingRecord& pending);
    // A record that another write still holds (THeldFile) is that write's board's, unless the
    // write is cut off from it and has not given up yet (a cable pulled, the board plugged in
    // here): it is weighed once that write has let it go, as the write left it. False when the
    // write removed it, its sector confirmed. One held longer than any piece takes stops the write.
    bool OnceLetGo(TPendingRecord& pending);
    // How the device's sector (read back and confirmed) stands against the record, the write's
    // own bytes [from, to) of it left out. A stale record (Held) made on this port is removed here.
    TRecordFit Weigh(const TPendingRecord& pending, const std::uint8_t* sector, int from, int to);
    // A record that does not fit stops the write before any erase; the message names the ways out.
    [[noreturn]] void RefuseWrite(const TPendingRecord& pending);
    // A record of another port whose board matches this one outside the range, but whose sector
    // does not show the cut: this board or one like it; the write stops rather than guess.
    [[noreturn]] void RefuseUnclear(const TPendingRecord& pending);
    // A record is put back only onto what a cut rewrite leaves, and only when no newer record of
    // its sector was made from it.
    void CheckNoNewerRecord(const QString& path, const TRecoveryRecord& record);
    [[noreturn]] void RefusePutBack(const QString& path, const TRecoveryRecord& record);

private:
    std::vector<TPendingRecord>& Records();

    // The device's CRC of a whole sector, none where its memory ends before it; asked once a write.
    std::optional<int> SectorCrc(int sector);

    TZelkCommands& FCommands;
    std::optional<std::vector<TPendingRecord>> FPending;  // the device's records, once looked up
    std::map<int, std::optional<int>> FSectorCrcs;
};

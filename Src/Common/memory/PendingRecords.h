#pragma once
// The recovery records a write left behind are part of the device's state: a sector that a rewrite
// left erased holds the user's bytes only in its record until it is put back. Before a write or a
// recover touches a sector, the records of its device and that sector are looked up and judged
// against what the device holds.
#include "RecoveryRecord.h"

#include <QString>

#include <cstdint>
#include <vector>

struct TPendingRecord {
    QString Path;
    TRecoveryRecord Record;
    // Made on another port: a board plugged elsewhere since, or another board. Only a record that
    // tells its board apart is taken from another port.
    bool OtherPort = false;
};

// The records of the device cannot be weighed: the folder cannot be listed, or a record that may
// be the device's cannot be opened, read or checked. The message names each file, the reason and
// the ways out; Damaged() when every such record was read and found damaged.
class ERecordsUnweighed : public EZelkError {
public:
    ERecordsUnweighed(QString message, bool damaged);
    bool Damaged() const noexcept { return FDamaged; }

private:
    bool FDamaged;
};

// The records in RecoveryFolder() made on the port, or on a name that leads to the same device
// now (a stable link whose device was renumbered by a re-plug), and those made on another port that
// tell their board apart (a fingerprint), newest first. Throws EZelkError
// when the folder is not the user's own (CheckRecoveryFolder), ERecordsUnweighed when a record
// of the device cannot be weighed: a record that cannot be read is never taken as none.
std::vector<TPendingRecord> PendingRecordsOf(const QString& port);

// How the device's sector stands against a record.
enum class TRecordFit {
    // Each byte is the record's or erased, and some are erased: what a rewrite cut short leaves.
    // Putting the record back reverts nothing.
    CutRewrite,
    // Not that, but every byte around the record's own write's range is the record's: nothing
    // the record keeps is missing, and the record is stale.
    Held,
    // Some byte around that range is neither the record's nor erased: another device on the port,
    // or its memory changed since.
    Differs,
};

// sector: the device's 4096 bytes. [from, to): the offsets in the sector that the write puts
// bytes of its own into, left out of the judgement (from = to: the whole sector is judged).
TRecordFit FitOf(const TRecoveryRecord& record, const std::uint8_t* sector, int from, int to);

#pragma once
// What a write did: how its pieces were handled, what it did with the recovery records it met,
// and what the device holds now, however the write ended.
#include <QString>

#include <vector>

// How the pieces of a write were handled.
struct TWriteStats {
    int Skipped = 0;    // the device already held them
    int InPlace = 0;    // programmed over the old bytes without an erase
    int Rewritten = 0;  // sector saved, erased and written whole
};

// What a write did with a recovery record that an earlier one left of a sector it came to.
struct TRecordAction {
    enum TKind {
        PutBack,  // the bytes around the piece were erased: taken from the record, the sector rewritten
        Stale,    // the device held what the record kept: the record was removed
    };
    TKind Kind = PutBack;
    QString Path;
    int Sector = 0;
    // The piece of this write in the sector, [PieceFrom, PieceTo); empty for a recover, which
    // puts back the whole sector.
    int PieceFrom = 0;
    int PieceTo = 0;
};

// What a write has done to the device so far, however it ended: what the user must be told
// after a failure or a cancel, and where a later run can go on from.
struct TWriteOutcome {
    // From the write's start up to here the device holds the image, checked: written and
    // confirmed by its CRC, or read back equal.
    int VerifiedUpTo = 0;
    // Erased or programmed and not yet confirmed: [ChangedFrom, ChangedTo). It can reach below
    // the write's start: a sector is erased whole.
    int ChangedFrom = 0;
    int ChangedTo = 0;
    qint64 BytesProgrammed = 0;  // of the image, written and confirmed
    bool Restarted = false;      // the device acknowledged the restart
    // While the changed range is a sector erased for a piece of it: the recovery record of what
    // the sector is to hold, from which `zelkprog recover` puts it back. Empty otherwise.
    QString RecoveryRecord;
    // The pending records it came to, in the order it did.
    std::vector<TRecordAction> Records;

    bool HasChanged() const { return ChangedTo > ChangedFrom; }
};

// A stretch of device memory, [From, To).
struct TAddressRange {
    int From = 0;
    int To = 0;
};

// The bytes of its sector that a record gave back or held already: those around the piece.
std::vector<TAddressRange> BytesAroundPiece(const TRecordAction& action);

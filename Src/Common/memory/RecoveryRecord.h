#pragma once
// The recovery record of a sector that a write erases although it programs only part of it:
// what the sector is to hold (the bytes around the piece, read back and checked, and the piece)
// goes to a file of its own, flushed to the disk, before the erase is sent; it is removed once
// the sector's rewrite is confirmed by its CRC. A cable pulled, a silent device or a cancel in
// between leaves the record, from which `zelkprog recover` puts the sector back.
//
// A record is a line of JSON (format, port, the write's range, the sector, the time, the
// contents in base64) and a line "sha256 <hex of the first line>", so a damaged one is refused.
#include <QByteArray>
#include <QDateTime>
#include <QString>

struct TRecoveryRecord {
    QString Port;
    int RangeFrom = 0;  // the write's range: [RangeFrom, RangeTo)
    int RangeTo = 0;
    int Sector = 0;     // the sector's first address
    QDateTime Time;     // when it was written
    QByteArray Contents;  // what the sector is to hold, one sector's bytes
};

// $XDG_STATE_HOME/zelkeeprom/recovery; XDG_STATE_HOME, when unset or not an absolute path, is
// ~/.local/state.
QString RecoveryFolder();

// Writes the record into RecoveryFolder() (made when missing, mode 0700), flushed to the disk with
// its folder entry, and returns its path. replacing: the pending record of the same sector that
// this one is built on; it is replaced in one step, so that there is never a moment with none or
// with two. Throws EZelkError with the system's reason.
QString SaveRecoveryRecord(const TRecoveryRecord& record, const QString& replacing = QString());

// Throws EZelkError when the file cannot be read, or is no intact record. Every record a write
// makes is of a sector its range covers only in part; one that is not is refused as well.
TRecoveryRecord LoadRecoveryRecord(const QString& path);

// Records are trusted to put bytes back on a device: their folder must be the user's own, a folder
// (no link) with mode 0700, that nobody else can put a record into. Throws EZelkError naming it
// when it is not; a folder that does not exist is no failure.
void CheckRecoveryFolder(const QString& folder);

// Throws EZelkError when the file stays.
void RemoveRecoveryRecord(const QString& path);

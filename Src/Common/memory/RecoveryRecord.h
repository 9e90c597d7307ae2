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
// its folder entry, and returns its path. Throws EZelkError with the system's reason.
QString SaveRecoveryRecord(const TRecoveryRecord& record);

// Throws EZelkError when the file cannot be read, or is no intact record.
TRecoveryRecord LoadRecoveryRecord(const QString& path);

// Throws EZelkError when the file stays.
void RemoveRecoveryRecord(const QString& path);

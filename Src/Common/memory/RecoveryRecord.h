#pragma once
// The recovery record of a sector that a write erases although it programs only part of it:
// what the sector is to hold (the bytes around the piece, read back and checked, and the piece)
// goes to a file of its own, flushed to the disk, before the erase is sent; it is removed once
// the sector's rewrite is confirmed by its CRC. A cable pulled, a silent device or a cancel in
// between leaves the record, from which `zelkprog recover` puts the sector back.
//
// A record is a line of JSON (format, port, the write's range, the sector, the time, the
// contents in base64, and what tells its board apart where it was taken) and a line
// "sha256 <hex of the first line>", so a damaged one is refused.
#include "Errors.h"
#include "HeldFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The device's CRC of one sector the write does not touch.
struct TSectorCrc {
    int Sector = 0;
    int Crc = 0;

    bool operator==(const TSectorCrc&) const = default;
};

struct TRecoveryRecord {
    QString Port;
    int RangeFrom = 0;  // the write's range: [RangeFrom, RangeTo)
    int RangeTo = 0;
    int Sector = 0;     // the sector's first address
    QDateTime Time;     // when it was written
    QByteArray Contents;  // what the sector is to hold, one sector's bytes
    // What tells the board apart from others, beyond the port: its memory outside the write's
    // range as it stood before the write's first erase (none in a record made without it, which
    // is weighed by its port alone), and its unit number where one is stamped.
    std::vector<TSectorCrc> Fingerprint;
    QString Unit;
};

// $XDG_STATE_HOME/zelkeeprom/recovery; XDG_STATE_HOME, when unset or not an absolute path, is
// ~/.local/state.
QString RecoveryFolder();

// Writes the record into RecoveryFolder() (made when missing, mode 0700), flushed to the disk with
// its folder entry, and returns its path. replacing: the pending record of the same sector that
// this one is built on; it is replaced in one step, so that there is never a moment with none or
// with two. held: where given, the record is held (THeldFile) while the write it guards runs, so
// that another job knows its board is in front of that write. Throws EZelkError with the system's
// reason.
QString SaveRecoveryRecord(const TRecoveryRecord& record, const QString& replacing = QString(), THeldFile* held = nullptr);

// A file that is no intact record: its checksum or a field wrong, or cut short.
class EDamagedRecord : public EZelkError {
public:
    using EZelkError::EZelkError;
};

// Throws EZelkError when the file cannot be read, EDamagedRecord when it is no intact record.
// Every record a write makes is of a sector its range covers only in part; one that is not is
// refused as well.
TRecoveryRecord LoadRecoveryRecord(const QString& path);

// The port's part of a record's file name as SaveRecoveryRecord makes it (/dev/ttyUSB0 gives
// "ttyUSB0", /dev/pts/3 "pts-3").
QString RecordNamePart(const QString& port);
// The port's part of a file name that follows the records' naming; nothing for another name.
std::optional<QString> RecordNamePartOf(const QString& fileName);

// recover --discard: removes a record the user gives up, one that cannot be read or is damaged
// included, as long as it is a file in RecoveryFolder() named as a record: never another file
// given by mistake. Gives the record when it could be read; throws EZelkError when the file is
// no record of that folder or stays.
std::optional<TRecoveryRecord> DiscardRecoveryRecord(const QString& path);

// Records are trusted to put bytes back on a device: their folder must be the user's own, a folder
// (no link) with mode 0700, that nobody else can put a record into. Throws EZelkError naming it
// when it is not; a folder that does not exist is no failure.
void CheckRecoveryFolder(const QString& folder);

// Removes the record, its folder synced so that it does not come back after a power cut. Throws
// EZelkError when the file stays, or when its removal may not be on the disk.
void RemoveRecoveryRecord(const QString& path);

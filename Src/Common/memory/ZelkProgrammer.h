#pragma once
// The device's memory operations, built from its command set: authenticate, set the clock,
// read, write, erase, block CRC and restart, and from them the write of an image sector by
// sector and the read of a range with CRC confirmation. The window and the command line
// drive the same object; they show its progress through IProgrammerView.
#include "DeviceMemory.h"
#include "PendingRecords.h"
#include "WritePlan.h"
#include "Zelk.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What the operations show while they run.
class IProgrammerView {
public:
    virtual ~IProgrammerView() = default;
    // The address reached.
    virtual void ShowProgress(int position) = 0;
    // The device delivered less than asked; returns once the user has seen the message.
    virtual void ShowShortfall(const QString& message) = 0;
    // The size field's new text (a read that got fewer bytes than asked).
    virtual void SetSizeText(const QString& text) = 0;
    // After every request of a write's piece: the address the piece has reached, counted by its
    // bytes on the line. A sector takes seconds at low rates; views that move only once per
    // piece leave this alone.
    virtual void ShowLineProgress(int /*position*/) {}
};

// The text of any result code, for messages and the status bar.
QString ErrorText(int code);
// The engineer password as the device expects it: packed decimal digits, 3 bytes.
QByteArray PasswordBytes(const QString& text);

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

class TZelkProgrammer {
public:
    static constexpr int SectorSize = DeviceMemory::SectorSize;
    static constexpr int ChunkSize = DeviceMemory::ChunkSize;
    static constexpr int CrcBlockSize = DeviceMemory::CrcBlockSize;
    static constexpr int AddressSpace = DeviceMemory::AddressSpace;

    TZelkProgrammer(TZelk& link, int& lastResult, QByteArray& image, IProgrammerView& view);

    // Refuses a range whose end lies past the 24-bit address space, before anything is sent:
    // only the low 24 bits of an address travel, so it would wrap to the low end of the memory.
    // LastResult is left as it is. A negative start or size is a failed assertion.
    static void CheckRange(int start, int size);

    void Authenticate(const QByteArray& password);
    // PasswordBytes and Authenticate, with the password bytes wiped afterwards.
    void LogIn(const QString& password);
    void SetDeviceClock();
    int ReadBlock(int address, int count, std::uint8_t* destination);
    int ReadExact(int address, int count, std::uint8_t* destination);
    void WriteBlock(int address, int length, const std::uint8_t* source);
    void EraseSector(int address);
    void VerifyBlocks(int address, int length, const std::uint8_t* data);
    void RestartDevice();

    // Image[0] goes to start; Image must hold at least size bytes (a failed assertion otherwise).
    // The clock, ProgramRange over the whole image, and the restart.
    void WriteImage(int start, int size);
    // One write of several ranges of Image, Image[0] at start: the clock, ProgramRange over each
    // range in address order, and the restart. The ranges must not overlap and must lie inside
    // the image (a failed assertion otherwise). The device's bytes between them stay as they
    // are: where two ranges share a sector, the sector steps keep the rest of it.
    void WriteRanges(int start, const std::vector<TAddressRange>& ranges);
    // As WriteRanges, for a device that already holds the image from start up to from, checked:
    // the parts of the ranges from there on are programmed.
    void WriteRangesFrom(int start, const std::vector<TAddressRange>& ranges, int from);
    // Asks the device for the CRC of each piece of the ranges below upTo, with Image[0] at start,
    // and returns the start of the first piece that differs from the image, or upTo when none does.
    int ConfirmedUpTo(int start, const std::vector<TAddressRange>& ranges, int upTo);
    // A write whose Image[0] belongs at start begins: counters and outcome start afresh.
    void BeginWrite(int start);
    // The sector steps for [from, to) of the running write's image, piece by piece, without
    // the clock and the restart; the progress shows each piece's end.
    void ProgramRange(int from, int to);
    // One piece inside one sector, taken from the Image of the running write.
    void ProgramSector(int address, int count);
    // What ProgramRange would do with [from, to): only the compare reads are sent.
    std::vector<TPiecePlan> PlanRange(int from, int to);
    // The device's CRC-16 of one block of at most 4096 bytes.
    int DeviceCrc(int address, int length);
    // What zelkprog recover does with the record at path, Image holding its contents: the clock, the
    // record's sector put back where the device holds what a rewrite cut short leaves (erased, or
    // erased and partly rewritten with the record's bytes), confirmed by its CRC, the record
    // removed, and the restart. A device that holds it already only loses the record; one that
    // holds other bytes (newer data, another device) is refused before anything is erased.
    void PutBackRecord(const QString& path, const TRecoveryRecord& record);
    // Image ends holding what was read; a shortfall shortens it and is no failure.
    void ReadImage(int start, int size);

    // The local date and time the clock command sends; tests fix it.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };
    TWriteStats WriteStats;
    TWriteOutcome WriteOutcome;

private:
    // A sector and, at index 4096, the first byte of the next one.
    using TSectorBuffer = std::array<std::uint8_t, SectorSize + 1>;

    // Calls step(address, count) for each piece of [from, to): no piece crosses a sector's end.
    template <typename F>
    static void ForEachPiece(int from, int to, F step);
    // The compare read and the decision for one piece; what was read stays in the buffer.
    TPiecePlan PlanPiece(int address, int count, TSectorBuffer& buffer);
    // A read that got fewer bytes than it must have: -4 and the read message with its first address.
    [[noreturn]] void FailShortRead(int address);
    // The decided piece's steps: keep what an erase takes, erase, write, confirm.
    void CarryOut(TPiecePlan plan, TSectorBuffer& buffer);
    // The piece into the buffer, and the buffer onto the device: in place, or (a rewrite) with the
    // sector's record kept, built on the pending one when there is one, the erase and the whole sector.
    void PutPiece(const TPiecePlan& plan, TSectorBuffer& buffer, const QString& pendingRecord);
    // The records of the write's device, looked up once per write.
    void LoadPendingRecords();
    // A pending record of the piece's sector is judged against the device before anything else:
    // put back with the piece (true: the piece is done), removed as stale, or the write stops.
    bool TakePendingRecord(int address, int count, TSectorBuffer& buffer);
    // The write stops before any erase: the record does not fit what the device holds.
    [[noreturn]] void FailOnRecord(const QString& path, int sectorStart, const QString& why);
    // Reads and checks the parts of the sector around the piece, which its erase takes too.
    void SaveSectorRest(const TPiecePlan& plan, TSectorBuffer& buffer);
    // Before the erase of a sector that the piece covers only in part: its intended contents go to
    // a recovery record on the disk. A record that cannot be written stops the write here.
    void KeepRecoveryRecord(int sectorStart, const TSectorBuffer& buffer, const QString& pendingRecord);
    // From here the device may differ from both its old contents and the image.
    void MarkChanged(int from, int to);
    // The piece is on the device, checked.
    void MarkVerified(const TPiecePlan& plan);
    // The running piece's line progress after each request.
    void RequestDone();
    void BeginPiece(int address, int count, const TLineCost& cost);

    struct TPieceProgress {
        bool Active = false;
        int Address = 0;
        int Count = 0;
        quint64 LineBytesAtStart = 0;
        qint64 LineBytes = 0;  // what the piece costs in all, as far as it is known
    };

    TZelk& FLink;
    int& FLastResult;
    QByteArray& FImage;
    IProgrammerView& FView;
    int FStart = 0;  // the start address of the running write: Image[0] belongs there
    int FRangeFrom = 0;  // the range it programs: [FRangeFrom, FRangeTo)
    int FRangeTo = 0;
    std::optional<std::vector<TPendingRecord>> FPending;  // the device's records, once looked up
    TPieceProgress FPiece;
};

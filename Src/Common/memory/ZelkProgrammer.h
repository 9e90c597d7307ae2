#pragma once
// The device's memory operations as the window and the command line use them: the device
// commands (ZelkCommands), the write of an image sector by sector (SectorWriter) with the
// recovery records weighed before an erase (RecoveryGuard), and the read of a range with CRC
// confirmation (RangeReader). Both front ends drive the same object; they show its progress
// through IProgrammerView.
#include "DeviceMemory.h"
#include "MemoryGuard.h"
#include "PendingRecords.h"
#include "ProgrammerView.h"
#include "RangeReader.h"
#include "RecoveryGuard.h"
#include "SectorWriter.h"
#include "WriteOutcome.h"
#include "WritePlan.h"
#include "ZelkCommands.h"
#include "Zelk.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class TZelkProgrammer {
public:
    static constexpr int SectorSize = DeviceMemory::SectorSize;
    static constexpr int ChunkSize = DeviceMemory::ChunkSize;
    static constexpr int CrcBlockSize = DeviceMemory::CrcBlockSize;
    static constexpr int AddressSpace = DeviceMemory::AddressSpace;

    TZelkProgrammer(TZelk& link, int& lastResult, QByteArray& image, IProgrammerView& view);
    TZelkProgrammer(const TZelkProgrammer&) = delete;
    TZelkProgrammer& operator=(const TZelkProgrammer&) = delete;

    // Refuses a range whose end lies past the 24-bit address space, before anything is sent:
    // only the low 24 bits of an address travel, so it would wrap to the low end of the memory.
    // LastResult is left as it is. A negative start or size is a failed assertion.
    static void CheckRange(int start, int size);

    void Authenticate(const QByteArray& password) { FCommands.Authenticate(password); }
    // PasswordBytes and Authenticate, with the password bytes wiped afterwards.
    void LogIn(const QString& password) { FCommands.LogIn(password); }
    void SetDeviceClock() { FCommands.SetDeviceClock(); }
    int ReadBlock(int address, int count, std::uint8_t* destination) { return FCommands.ReadBlock(address, count, destination); }
    int ReadExact(int address, int count, std::uint8_t* destination) { return FCommands.ReadExact(address, count, destination); }
    void WriteBlock(int address, int length, const std::uint8_t* source) { FCommands.WriteBlock(address, length, source); }
    void EraseSector(int address) { FCommands.EraseSector(address); }
    void VerifyBlocks(int address, int length, const std::uint8_t* data) { FCommands.VerifyBlocks(address, length, data); }
    void RestartDevice() { FCommands.RestartDevice(); }
    // VerifyBlocks for a verify of the user's file: a block whose CRC differs is asked again after
    // the line is settled, up to two more times, as a late or doubled CRC reply may have answered
    // it (counted as a block read again). A block that really differs fails as VerifyBlocks does.
    void ConfirmBlocks(int address, int length, const std::uint8_t* data);
    // The device's CRC-16 of one block of at most 4096 bytes.
    int DeviceCrc(int address, int length) { return FCommands.DeviceCrc(address, length); }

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
    void BeginWrite(int start) { FWriter.BeginWrite(start); }
    // The sector steps for [from, to) of the running write's image, piece by piece, without
    // the clock and the restart; the progress shows each piece's end.
    void ProgramRange(int from, int to) { FWriter.ProgramRange(from, to); }
    // One piece inside one sector, taken from the Image of the running write.
    void ProgramSector(int address, int count) { FWriter.ProgramSector(address, count); }
    // What ProgramRange would do with [from, to): only the compare reads are sent.
    std::vector<TPiecePlan> PlanRange(int from, int to) { return FWriter.PlanRange(from, to); }
    // What zelkprog recover does with the record at path, Image holding its contents: the clock, the
    // record's sector put back where the device holds what a rewrite cut short leaves (erased, or
    // erased and partly rewritten with the record's bytes), confirmed by its CRC, the record
    // removed, and the restart. A device that holds it already only loses the record; one that
    // holds other bytes (newer data, another device) is refused before anything is erased.
    void PutBackRecord(const QString& path, const TRecoveryRecord& record) { FWriter.PutBackRecord(path, record); }
    // Image ends holding what was read; a shortfall shortens it and is no failure.
    void ReadImage(int start, int size);

    // Writes take the block CRCs of all the device's memory outside their ranges before and after
    // (TMemoryGuard); off by default.
    void SetGuard(bool guard) { FGuarded = guard; }

    // The local date and time the clock command sends; tests fix it.
    void SetClock(std::function<QDateTime()> clock) { FCommands.SetClock(std::move(clock)); }

private:
    TZelkCommands FCommands;
    TRecoveryGuard FGuard;
    TSectorWriter FWriter;
    TRangeReader FReader;
    QByteArray& FImage;
    bool FGuarded = false;

public:
    // What the running or last write did: its pieces, and the device's state however it ended.
    TWriteStats& WriteStats;
    TWriteOutcome& WriteOutcome;
};

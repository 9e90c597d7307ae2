#include "SectorWriter.h"

#include "Errors.h"
#include "RecoveryRecord.h"
#include "crc16.h"

#include <QDateTime>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>

namespace {
// Pieces up to this length are compared with the device before anything is erased.
constexpr int CompareLimit = 2048;
} // namespace

TSectorWriter::TSectorWriter(TZelkCommands& commands, TRecoveryGuard& guard, QByteArray& image, IProgrammerView& view)
    : FCommands(commands), FGuard(guard), FImage(image), FView(view)
{
}

const std::uint8_t* TSectorWriter::ImageAt(int address) const
{
    return reinterpret_cast<const std::uint8_t*>(FImage.constData()) + (address - FStart);
}

void TSectorWriter::BeginWrite(int start)
{
    FStart = start;
    Stats = {};
    Outcome = {};
    Outcome.VerifiedUpTo = start;
    FPiece = {};
    FFingerprint.reset();
    FGuard.Reset();
}

void TSectorWriter::ProgramRange(int from, int to)
{
    FRangeFrom = from;
    FRangeTo = to;
    ForEachPiece(from, to, [this](int address, int count) {
        ProgramSector(address, count);
        FView.ShowProgress(address + count);
    });
}

std::vector<TPiecePlan> TSectorWriter::PlanRange(int from, int to)
{
    std::vector<TPiecePlan> plans;
    ForEachPiece(from, to, [&](int address, int count) {
        const auto endPiece = qScopeGuard([this] { FPiece.Active = false; });
        TSectorBuffer buffer{};
        plans.push_back(PlanPiece(address, count, buffer));
        FView.ShowProgress(address + count);
    });
    return plans;
}

void TSectorWriter::ProgramSector(int address, int count)
{
    ZELK_ASSERT(address >= 0);
    ZELK_ASSERT(address % SectorSize + count <= SectorSize);
    if (count <= 0)
        return;
    // Once the piece is over, a record it leaves is pending for its board.
    const auto endPiece = qScopeGuard([this] {
        FPiece.Active = false;
        FHeldRecord.Release();
    });
    TSectorBuffer buffer{};
    if (TakePendingRecord(address, count, buffer))
        return;
    CarryOut(PlanPiece(address, count, buffer), buffer);
}

bool TSectorWriter::TakePendingRecord(int address, int count, TSectorBuffer& buffer)
{
    const int offset = address % SectorSize;
    const int sectorStart = address - offset;
    const TPiecePlan plan{address, count, false, TPieceAction::Rewrite};
    bool read = false;
    bool done = false;
    while (std::optional<TPendingRecord> taken = FGuard.TakeRecordOf(sectorStart)) {
        // The record of another board stays pending for that board, and does not hold up this one;
        // one that another write still holds is weighed as that write leaves it.
        if (!FGuard.MayBeThisBoards(*taken) || !FGuard.OnceLetGo(*taken))
            continue;
        // Until it is judged, the sector may be what a cut rewrite left, and the record holds its bytes.
        Outcome.RecoveryRecord = taken->Path;
        MarkChanged(sectorStart, sectorStart + SectorSize);
        // The device's bytes around the piece, read back and checked; after a put-back the buffer
        // holds what the device was confirmed to hold.
        if (!read) {
            BeginPiece(address, count, LineCost::Steps(plan));
            SaveSectorRest(plan, buffer);
            read = true;
        }
        const TRecordAction action{TRecordAction::PutBack, taken->Path, sectorStart, address, address + count};
        switch (FGuard.Weigh(*taken, buffer.data(), offset, offset + count)) {
        case TRecordFit::Held:
            Outcome.RecoveryRecord.clear();
            MarkChanged(0, 0);
            // From another port: this board, or one like it whose record it would be to lose.
            if (taken->OtherPort)
                FGuard.RefuseUnclear(*taken);
            Outcome.Records.push_back({TRecordAction::Stale, action.Path, action.Sector, action.PieceFrom, action.PieceTo});
            continue;
        case TRecordFit::Differs:
            // Nothing was erased; the message itself names the record and the ways out.
            Outcome.RecoveryRecord.clear();
            MarkChanged(0, 0);
            if (taken->OtherPort)
                FGuard.RefuseUnclear(*taken);
            FGuard.RefuseWrite(*taken);
        case TRecordFit::CutRewrite:
            break;
        }
        // What a rewrite cut short left erased comes back from the record, the piece from the image.
        std::memcpy(buffer.data(), taken->Record.Contents.constData(), SectorSize);
        PutPiece(plan, buffer, taken->Path);
        Outcome.Records.push_back(action);
        done = true;
    }
    return done;
}

void TSectorWriter::PutBackRecord(const QString& path, const TRecoveryRecord& record)
{
    ZELK_ASSERT(FImage == record.Contents);
    BeginWrite(record.Sector);
    FRangeFrom = record.Sector;
    FRangeTo = record.Sector + SectorSize;
    FGuard.CheckNoNewerRecord(path, record);
    FCommands.SetDeviceClock();
    const auto endPiece = qScopeGuard([this] { FPiece.Active = false; });
    const TPiecePlan plan{record.Sector, SectorSize, false, TPieceAction::Rewrite};
    BeginPiece(record.Sector, SectorSize, LineCost::Read(SectorSize) + LineCost::Verify(SectorSize) + LineCost::Steps(plan));
    // A record is put back only onto what a rewrite cut short leaves: never over newer data.
    TSectorBuffer buffer{};
    FCommands.ReadExact(record.Sector, SectorSize, buffer.data());
    FCommands.VerifyBlocks(record.Sector, SectorSize, buffer.data());
    const TPendingRecord pending{path, record};
    switch (FGuard.Weigh(pending, buffer.data(), 0, 0)) {
    case TRecordFit::Held:
        Outcome.Records.push_back({TRecordAction::Stale, path, record.Sector, record.Sector, record.Sector});
        MarkVerified({record.Sector, SectorSize, true, TPieceAction::Skip});
        ++Stats.Skipped;
        break;
    case TRecordFit::Differs:
        FGuard.RefusePutBack(path, record);
    case TRecordFit::CutRewrite:
        // The record itself guards the erase.
        Outcome.RecoveryRecord = path;
        PutPiece(plan, buffer, QString());
        Outcome.Records.push_back({TRecordAction::PutBack, path, record.Sector, record.Sector, record.Sector});
        break;
    }
    FCommands.RestartDevice();
    Outcome.Restarted = true;
}

TPiecePlan TSectorWriter::PlanPiece(int address, int count, TSectorBuffer& buffer)
{
    // The piece is taken from the image of the running write; it must lie inside it.
    ZELK_ASSERT(address >= FStart && qint64(address) - FStart + count <= FImage.size());
    TPiecePlan plan{address, count, false, TPieceAction::Rewrite};
    // An odd piece at the very end of the address space has no byte after it to make its
    // reads and writes even; comparing it would wrap to address 0, so it is rewritten whole.
    plan.Compared = count <= CompareLimit && qint64(address) + MadeEven(count) <= DeviceMemory::AddressSpace;
    BeginPiece(address, count, LineCost::Compare(plan) + LineCost::Steps(plan));
    if (!plan.Compared)
        return plan;

    const int asked = MadeEven(count);
    TZelk& link = FCommands.Link();
    const quint64 doubts = link.Doubts();
    const int got = FCommands.ReadBlock(address, asked, buffer.data() + address % SectorSize);
    // One byte short: an odd piece that ends at the device's last byte has no byte after it to
    // make its length even, so it can be neither compared nor written in place. And where a late
    // or doubled reply may have been taken for one of this read's own, the read alone decides
    // nothing: the erase path confirms every byte it keeps and writes by the device's CRC.
    if (got == asked - 1 || !link.RepliesTrustedSince(doubts))
        return plan;
    if (got < asked)
        FCommands.FailShortRead(address);
    const std::uint8_t* image = ImageAt(address);
    bool someDiffer = false;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t wanted = image[i];
        const std::uint8_t old = buffer[(address + i) % SectorSize];
        // A bit that must go from 0 to 1: only an erase does that.
        if ((wanted & old) != wanted)
            return plan;
        if (wanted != old)
            someDiffer = true;
    }
    plan.Action = someDiffer ? TPieceAction::InPlace : TPieceAction::Skip;
    return plan;
}

void TSectorWriter::CarryOut(TPiecePlan plan, TSectorBuffer& buffer)
{
    FPiece.LineBytes = (LineCost::Compare(plan) + LineCost::Steps(plan)).Bytes;
    if (plan.Action == TPieceAction::Skip) {
        // A line that sends a reply twice, the copy too late to tell from the next request's,
        // answers every chunk of a compare read with the one before it; nothing else checks a
        // piece that is not written, so the device's CRC confirms it.
        const int localCrc = Crc16(ImageAt(plan.Address), plan.Count);
        if (FCommands.DeviceCrc(plan.Address, plan.Count) == localCrc) {
            ++Stats.Skipped;
            MarkVerified(plan);
            return;
        }
        // The device does not hold the piece after all: the erase path keeps and confirms the rest.
        plan.Action = TPieceAction::Rewrite;
        FPiece.LineBytes += LineCost::Steps(plan).Bytes;
    }
    if (plan.Action == TPieceAction::Rewrite)
        SaveSectorRest(plan, buffer);
    PutPiece(plan, buffer, QString());
}

void TSectorWriter::PutPiece(TPiecePlan plan, TSectorBuffer& buffer, const QString& pendingRecord)
{
    const int offset = plan.Address % SectorSize;
    const int sectorStart = plan.Address - offset;
    std::memcpy(buffer.data() + offset, ImageAt(plan.Address), plan.Count);
    bool kept = false;
    for (int again = 0;; ++again) {
        int writeAddress = plan.Address;
        int writeLength = MadeEven(plan.Count);
        const std::uint8_t* writeData = buffer.data() + offset;
        if (plan.Action == TPieceAction::Rewrite) {
            // Everything of the sector that is not the piece is now only in the buffer, and on the
            // disk: a sector that is all piece comes from the image alone. The record stays until
            // the sector is confirmed, however often it is programmed.
            if (plan.Count < SectorSize && !kept)
                KeepRecoveryRecord(sectorStart, buffer, pendingRecord);
            kept = true;
            MarkChanged(sectorStart, sectorStart + SectorSize);
            FCommands.EraseSector(sectorStart);
            writeAddress = sectorStart;
            writeLength = SectorSize;
            writeData = buffer.data();
            if (again == 0)
                ++Stats.Rewritten;
        } else {
            MarkChanged(writeAddress, writeAddress + writeLength);
            ++Stats.InPlace;
        }
        try {
            FCommands.WriteBlock(writeAddress, writeLength, writeData);
            FCommands.VerifyBlocks(writeAddress, writeLength, writeData);
            break;
        } catch (const EZelkError&) {
            if (again >= MaxStepsAgain || !LineFaultResult(FCommands.LastResult()))
                throw;
        }
        // The user's own next step, done for them: the sector programmed again from the same
        // buffer, the line settled first. A piece written in place takes the erase path then, its
        // sector's rest read back and confirmed.
        ++FCommands.Link().Stats.SectorsReprogrammed;
        FCommands.SettleLine(writeAddress);
        if (plan.Action == TPieceAction::InPlace) {
            --Stats.InPlace;
            ++Stats.Rewritten;
            plan.Action = TPieceAction::Rewrite;
            SaveSectorRest(plan, buffer);
        }
    }
    MarkVerified(plan);
    if (!Outcome.RecoveryRecord.isEmpty())
        RemoveRecoveryRecord(std::exchange(Outcome.RecoveryRecord, QString()));
}

void TSectorWriter::KeepRecoveryRecord(int sectorStart, const TSectorBuffer& buffer, const QString& pendingRecord)
{
    TRecoveryRecord record;
    record.Port = FCommands.Link().ComPort->Port;
    record.RangeFrom = FRangeFrom;
    record.RangeTo = FRangeTo;
    record.Sector = sectorStart;
    record.Time = QDateTime::currentDateTime();
    record.Contents = QByteArray(reinterpret_cast<const char*>(buffer.data()), SectorSize);
    // A record keeps what tells its board apart, so that it follows the board and not the port's
    // name (a board moved to another fixture, a port's number the system hands out again). Taken
    // before the write's first erase: the sectors it comes from are outside the range.
    if (!FFingerprint)
        FFingerprint = FGuard.TakeFingerprint(FRangeFrom, FRangeTo);
    record.Fingerprint = *FFingerprint;
    try {
        Outcome.RecoveryRecord = SaveRecoveryRecord(record, pendingRecord, &FHeldRecord);
    } catch (const EZelkError& e) {
        // No code of the device's: the outcome must not read as a success.
        FCommands.LastResult() = ResultUnknownError;
        throw ERecordRefused(QStringLiteral("Ошибка при сохранении записи для восстановления сектора 0x%1, сектор не стерт: \r\n%2")
                                 .arg(AddressText(sectorStart), e.Message()),
                             QStringLiteral("recovery record not saved"));
    }
}

void TSectorWriter::SaveSectorRest(const TPiecePlan& plan, TSectorBuffer& buffer)
{
    const int offset = plan.Address % SectorSize;
    const int sectorStart = plan.Address - offset;
    const int end = offset + plan.Count;
    if (offset > 0) {
        FCommands.ReadExact(sectorStart, offset, buffer.data());
        FCommands.VerifyBlocks(sectorStart, offset, buffer.data());
    }
    if (end < SectorSize) {
        FCommands.ReadExact(plan.Address + plan.Count, SectorSize - end, buffer.data() + end);
        FCommands.VerifyBlocks(plan.Address + plan.Count, SectorSize - end, buffer.data() + end);
    }
}

void TSectorWriter::MarkChanged(int from, int to)
{
    Outcome.ChangedFrom = from;
    Outcome.ChangedTo = to;
}

void TSectorWriter::MarkVerified(const TPiecePlan& plan)
{
    Outcome.ChangedFrom = Outcome.ChangedTo = 0;
    Outcome.VerifiedUpTo = plan.Address + plan.Count;
    if (plan.Action != TPieceAction::Skip)
        Outcome.BytesProgrammed += plan.Count;
}

void TSectorWriter::BeginPiece(int address, int count, const TLineCost& cost)
{
    const TLinkStats& stats = FCommands.Link().Stats;
    FPiece.Active = true;
    FPiece.Address = address;
    FPiece.Count = count;
    FPiece.LineBytesAtStart = stats.BytesSent + stats.BytesReceived;
    FPiece.LineBytes = cost.Bytes;
}

void TSectorWriter::RequestDone()
{
    if (!FPiece.Active || FPiece.LineBytes <= 0)
        return;
    const TLinkStats& stats = FCommands.Link().Stats;
    const qint64 done = qint64(stats.BytesSent + stats.BytesReceived - FPiece.LineBytesAtStart);
    const qint64 reached = std::min<qint64>(FPiece.Count, FPiece.Count * done / FPiece.LineBytes);
    FView.ShowLineProgress(FPiece.Address + int(reached));
}

/*
 * Decides what the recovery records left by earlier writes mean for a sector that is about to be
 * erased or put back. The device's records and the sector CRCs are fetched on first need and then
 * kept, so Reset has to come before the next job or that job is judged by the previous one's
 * answers. TakeRecordOf hands out a sector's records one at a time; the other methods wait for a
 * writer still holding one, compare boards by fingerprint and weigh the contents. A refusal sets
 * the last result and then throws an exception from which RecordRefusalCause gets its few words.
 */
#include "RecoveryGuard.h"

#include "DeviceMemory.h"
#include "Errors.h"
#include "HeldFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>

ERecordRefused::ERecordRefused(QString message, QString cause) : EZelkError(std::move(message)), FCause(std::move(cause)) {}

QString RecordRefusalCause(const std::exception& e)
{
    if (const auto* refused = dynamic_cast<const ERecordRefused*>(&e))
        return refused->Cause();
    // Damaged() holds only when every refused record was a damaged one: two damaged records and
    // one that cannot be opened are reported as unreadable.
    if (const auto* unweighed = dynamic_cast<const ERecordsUnweighed*>(&e))
        return unweighed->Damaged() ? QStringLiteral("recovery record damaged") : QStringLiteral("recovery record unreadable");
    return QString();
}

TRecoveryGuard::TRecoveryGuard(TZelkCommands& commands) : FCommands(commands)
{
}

void TRecoveryGuard::Reset()
{
    // An unset FPending means "not looked up yet", while an empty list means "looked up, none
    // left"; clearing the list instead would skip the new lookup.
    FPending.reset();
    FSectorCrcs.clear();
}

std::optional<int> TRecoveryGuard::SectorCrc(int sector)
{
    const auto known = FSectorCrcs.find(sector);
    // A stored empty value counts as known too, so a sector past the end of memory is not asked
    // for twice.
    if (known != FSectorCrcs.end())
        return known->second;
    std::optional<int> crc;
    try {
        crc = FCommands.DeviceCrc(sector, DeviceMemory::SectorSize);
    } catch (const EZelkError&) {
        // A device whose memory ends before the sector has none there; any other failure is the write's.
        if (FCommands.LastResult() != ResultBadAddress)
            throw;
        // The refusal is an answer here, so the result it left must not stay behind as the job's
        // failure.
        FCommands.LastResult() = ResultSuccess;
    }
    // A rethrown failure never gets here and is not remembered: the next call asks the device
    // again.
    FSectorCrcs[sector] = crc;
    return crc;
}

std::vector<TSectorCrc> TRecoveryGuard::TakeFingerprint(int rangeFrom, int rangeTo)
{
    // Four two-byte replies: enough to tell boards apart that differ anywhere near the range.
    constexpr int Sectors = 4;
    constexpr int SectorSize = DeviceMemory::SectorSize;
    const int first = rangeFrom - rangeFrom % SectorSize;
    // rangeTo is exclusive, hence the - 1. With 4096-byte sectors, 0x1800..0x3000 gives first
    // 0x1000 and last 0x2000, so the untouched sector 0x3000 can still be used; without the - 1 it
    // would be passed over.
    const int last = (rangeTo - 1) - (rangeTo - 1) % SectorSize;
    std::vector<TSectorCrc> fingerprint;
    // For a range that begins in sector 0 the start is negative and the loop does not run. With
    // first at 0x1000 only sector 0 lies before, leaving three to be taken after the range.
    for (int sector = first - SectorSize; sector >= 0 && int(fingerprint.size()) < Sectors; sector -= SectorSize)
        if (const std::optional<int> crc = SectorCrc(sector))
            fingerprint.push_back({sector, *crc});
    for (int sector = last + SectorSize; sector < DeviceMemory::AddressSpace && int(fingerprint.size()) < Sectors;
         sector += SectorSize) {
        const std::optional<int> crc = SectorCrc(sector);
        // Memory has ended, so the fingerprint stays shorter than four, or empty when the write
        // leaves no sector untouched.
        if (!crc)
            break;
        fingerprint.push_back({sector, *crc});
    }
    return fingerprint;
}

bool TRecoveryGuard::MayBeThisBoards(const TPendingRecord& pending)
{
    // A sector this device does not have yields an empty optional, which equals no CRC, so a board
    // with less memory than the fingerprint covers is ruled out.
    for (const TSectorCrc& kept : pending.Record.Fingerprint)
        if (SectorCrc(kept.Sector) != kept.Crc)
            return false;
    return true;
}

bool TRecoveryGuard::OnceLetGo(TPendingRecord& pending)
{
    if (!FileIsHeld(pending.Path))
        return true;
    // A piece takes seconds, a write that has lost its board as many attempt waits: far less.
    constexpr int HeldForAtMostMs = 60000;
    // One limit for the whole wait: at 20 ms a pause, about 3000 looks at the file before giving
    // up.
    const QDeadlineTimer bound(HeldForAtMostMs);
    while (FileIsHeld(pending.Path)) {
        if (bound.hasExpired()) {
            FCommands.LastResult() = ResultUnknownError;
            throw ERecordRefused(QStringLiteral("Сектор 0x%1 не стерт: запись для восстановления \"%2\", сделанная на порту %3, "
                                                "все ещё нужна записи, которая идет там; повторите запись, когда та закончится")
                                     .arg(AddressText(pending.Record.Sector), pending.Path, pending.Record.Port),
                                 QStringLiteral("recovery record of a running write"));
        }
        QThread::msleep(20);
    }
    struct stat info {};
    // Only a missing name means the record was removed; after any other error the load below is
    // still tried.
    if (::lstat(QFile::encodeName(pending.Path).constData(), &info) != 0 && errno == ENOENT)
        return false;
    // The copy in hand dates from the lookup, and the holder may have changed the file since.
    pending.Record = LoadRecoveryRecord(pending.Path);
    return true;
}

std::vector<TPendingRecord>& TRecoveryGuard::Records()
{
    if (!FPending) {
        try {
            // Assigned only when the lookup succeeds: after a throw FPending stays unset, so a
            // failed lookup is never taken for an empty one.
            FPending = PendingRecordsOf(FCommands.Link().ComPort->Port);
        } catch (const EZelkError& e) {
            FCommands.LastResult() = ResultUnknownError;
            const QString message = QStringLiteral("Записи для восстановления секторов не проверены, ничего не стерто: \r\n%1").arg(e.Message());
            // Rethrown as its own type, since ERecordRefused could not carry Damaged() on to
            // RecordRefusalCause.
            if (const auto* unweighed = dynamic_cast<const ERecordsUnweighed*>(&e))
                throw ERecordsUnweighed(message, unweighed->Damaged());
            throw ERecordRefused(message, QStringLiteral("recovery records unchecked"));
        }
    }
    return *FPending;
}

std::optional<TPendingRecord> TRecoveryGuard::TakeRecordOf(int sectorStart)
{
    std::vector<TPendingRecord>& records = Records();
    // Newest first: a record made by a write that itself met an older one's sector half-erased
    // holds less; once it is put back, the older one fits what is left.
    for (auto pending = records.begin(); pending != records.end(); ++pending)
        if (pending->Record.Sector == sectorStart) {
            // Moved out before the erase, which invalidates the iterator; returning at once keeps
            // the loop from advancing it. The next call for the same sector finds the next older
            // record.
            TPendingRecord taken = std::move(*pending);
            records.erase(pending);
            return taken;
        }
    return std::nullopt;
}

TRecordFit TRecoveryGuard::Weigh(const TPendingRecord& pending, const std::uint8_t* sector, int from, int to)
{
    const TRecordFit fit = FitOf(pending.Record, sector, from, to);
    // Held on another port may be another board's record, whose board still needs it.
    if (fit == TRecordFit::Held && !pending.OtherPort)
        RemoveRecoveryRecord(pending.Path);
    // Held is returned whether or not the file was removed, so a caller has to look at OtherPort
    // to tell the two cases apart.
    return fit;
}

void TRecoveryGuard::RefuseWrite(const TPendingRecord& pending)
{
    FCommands.LastResult() = ResultUnknownError;
    throw ERecordRefused(QStringLiteral("Сектор 0x%1 не стерт: запись для восстановления \"%2\" не совпадает с устройством: %3.\r\n"
                                    "Вернуть сектор по записи: zelkprog recover \"%2\"; отказаться от записи: "
                                    "zelkprog recover --discard \"%2\"")
                         .arg(AddressText(pending.Record.Sector), pending.Path,
                              QStringLiteral("устройство хранит вокруг записываемого участка другие данные, чем запись "
                                             "(другое устройство на этом порту, или его память изменилась с тех пор)")),
                         QStringLiteral("recovery record does not match"));
}

void TRecoveryGuard::RefuseUnclear(const TPendingRecord& pending)
{
    FCommands.LastResult() = ResultUnknownError;
    throw ERecordRefused(QStringLiteral("Сектор 0x%1 не стерт: запись для восстановления \"%2\", сделанная на порту %3, может "
                                        "принадлежать этому устройству: его память вне записываемого диапазона совпадает с "
                                        "записью, но сектор не похож на прерванную запись; устройства не различить.\r\n"
                                        "Если это то самое устройство, верните его на порт %3 и повторите запись; если нет: "
                                        "zelkprog recover --discard \"%2\"")
                             .arg(AddressText(pending.Record.Sector), pending.Path, pending.Record.Port),
                         QStringLiteral("recovery record of a like board"));
}

// Looks only at records still in the list: one already handed out by TakeRecordOf no longer
// counts. Records of another port are passed over, as they may be another board's, and one with an
// equal time does not refuse.
void TRecoveryGuard::CheckNoNewerRecord(const QString& path, const TRecoveryRecord& record)
{
    // A newer record of the sector was made from it after this one: its bytes come first.
    for (const TPendingRecord& other : Records())
        if (!other.OtherPort && other.Record.Sector == record.Sector && other.Path != path && other.Record.Time > record.Time) {
            FCommands.LastResult() = ResultUnknownError;
            throw ERecordRefused(QStringLiteral("Сектор 0x%1 не восстановлен: для него есть более новая запись для "
                                                "восстановления \"%2\"; сначала zelkprog recover \"%2\"")
                                     .arg(AddressText(record.Sector), other.Path),
                                 QStringLiteral("newer recovery record"));
        }
}

// Gives the same cause as RefuseWrite; only the message tells a refused recover from a refused
// write.
void TRecoveryGuard::RefusePutBack(const QString& path, const TRecoveryRecord& record)
{
    FCommands.LastResult() = ResultUnknownError;
    throw ERecordRefused(QStringLiteral("Сектор 0x%1 не восстановлен: устройство хранит в нем данные, которые не стерты и не из "
                                        "записи для восстановления \"%2\" (более новые данные, или другое устройство); ничего не "
                                        "записано")
                             .arg(AddressText(record.Sector), path),
                         QStringLiteral("recovery record does not match"));
}

#include "RecoveryGuard.h"

#include "DeviceMemory.h"
#include "Errors.h"

ERecordRefused::ERecordRefused(QString message, QString cause) : EZelkError(std::move(message)), FCause(std::move(cause)) {}

QString RecordRefusalCause(const std::exception& e)
{
    if (const auto* refused = dynamic_cast<const ERecordRefused*>(&e))
        return refused->Cause();
    if (const auto* unweighed = dynamic_cast<const ERecordsUnweighed*>(&e))
        return unweighed->Damaged() ? QStringLiteral("recovery record damaged") : QStringLiteral("recovery record unreadable");
    return QString();
}

TRecoveryGuard::TRecoveryGuard(TZelkCommands& commands) : FCommands(commands)
{
}

void TRecoveryGuard::Reset()
{
    FPending.reset();
}

std::vector<TPendingRecord>& TRecoveryGuard::Records()
{
    if (!FPending) {
        try {
            FPending = PendingRecordsOf(FCommands.Link().ComPort->Port);
        } catch (const EZelkError& e) {
            FCommands.LastResult() = ResultUnknownError;
            const QString message = QStringLiteral("Записи для восстановления секторов не проверены, ничего не стерто: \r\n%1").arg(e.Message());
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
            TPendingRecord taken = std::move(*pending);
            records.erase(pending);
            return taken;
        }
    return std::nullopt;
}

TRecordFit TRecoveryGuard::Weigh(const TPendingRecord& pending, const std::uint8_t* sector, int from, int to)
{
    const TRecordFit fit = FitOf(pending.Record, sector, from, to);
    if (fit == TRecordFit::Held)
        RemoveRecoveryRecord(pending.Path);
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

void TRecoveryGuard::CheckNoNewerRecord(const QString& path, const TRecoveryRecord& record)
{
    // A newer record of the sector was made from it after this one: its bytes come first.
    for (const TPendingRecord& other : Records())
        if (other.Record.Sector == record.Sector && other.Path != path && other.Record.Time > record.Time) {
            FCommands.LastResult() = ResultUnknownError;
            throw ERecordRefused(QStringLiteral("Сектор 0x%1 не восстановлен: для него есть более новая запись для "
                                                "восстановления \"%2\"; сначала zelkprog recover \"%2\"")
                                     .arg(AddressText(record.Sector), other.Path),
                                 QStringLiteral("newer recovery record"));
        }
}

void TRecoveryGuard::RefusePutBack(const QString& path, const TRecoveryRecord& record)
{
    FCommands.LastResult() = ResultUnknownError;
    throw ERecordRefused(QStringLiteral("Сектор 0x%1 не восстановлен: устройство хранит в нем данные, которые не стерты и не из "
                                        "записи для восстановления \"%2\" (более новые данные, или другое устройство); ничего не "
                                        "записано")
                             .arg(AddressText(record.Sector), path),
                         QStringLiteral("recovery record does not match"));
}

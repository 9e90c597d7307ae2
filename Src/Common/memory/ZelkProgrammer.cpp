#include "ZelkProgrammer.h"

#include "DeviceCommands.h"
#include "Errors.h"
#include "RecoveryRecord.h"
#include "Secrets.h"
#include "crc16.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>

namespace {
// Pieces up to this length are compared with the device before anything is erased.
constexpr int CompareLimit = 2048;

// Upper-case hexadecimal with leading zeros, as the messages show addresses and CRCs.
QString Hex(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

// Only the low 24 bits of an address travel, least significant byte first.
void PutAddress(std::uint8_t* p, int address)
{
    p[0] = static_cast<std::uint8_t>(address);
    p[1] = static_cast<std::uint8_t>(address >> 8);
    p[2] = static_cast<std::uint8_t>(address >> 16);
}

[[noreturn]] void Fail(const QString& message)
{
    throw EZelkError(message);
}
} // namespace

QString ErrorText(int code)
{
    switch (code) {
    case -5: return QStringLiteral("Не совпадает CRC");
    case -4: return QStringLiteral("Получен неполный пакет");
    case TZelk::CancelledResult: return QStringLiteral("Операция прервана пользователем");
    default: break;
    }
    const QString text = ResultText(code);
    return text.isEmpty() ? QStringLiteral("Ошибка #%1").arg(code) : text;
}

QByteArray PasswordBytes(const QString& text)
{
    // The password field keeps digits only; a front end that lets anything else through
    // gets a refusal instead of a password nobody typed.
    if (!std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        Fail(QStringLiteral("Пароль инженера должен состоять только из цифр"));
    QString padded = (text + QStringLiteral("FFFFFF")).left(6);
    QByteArray bytes(3, '\0');
    for (int i = 0; i < 3; ++i)
        bytes[i] = static_cast<char>(padded.mid(2 * i, 2).toUInt(nullptr, 16));
    WipeSecret(padded);
    return bytes;
}

std::vector<TAddressRange> BytesAroundPiece(const TRecordAction& a)
{
    std::vector<TAddressRange> around;
    if (a.PieceFrom > a.Sector)
        around.push_back({a.Sector, a.PieceFrom});
    const int end = a.Sector + TZelkProgrammer::SectorSize;
    if (a.PieceTo < end)
        around.push_back({std::max(a.PieceTo, a.Sector), end});
    return around;
}

template <typename F>
void TZelkProgrammer::ForEachPiece(int from, int to, F step)
{
    for (int address = from; address < to;) {
        const int count = std::min(SectorSize - address % SectorSize, to - address);
        step(address, count);
        address += count;
    }
}

TZelkProgrammer::TZelkProgrammer(TZelk& link, int& lastResult, QByteArray& image, IProgrammerView& view)
    : FLink(link), FLastResult(lastResult), FImage(image), FView(view)
{
}

void TZelkProgrammer::CheckRange(int start, int size)
{
    ZELK_ASSERT(start >= 0 && size >= 0);
    const qint64 end = qint64(start) + size;
    if (end > AddressSpace)
        Fail(QStringLiteral("Диапазон адресов 0x%1..0x%2 выходит за пределы адресного пространства "
                            "устройства 0x000000..0xFFFFFF")
                 .arg(Hex(start, 6), Hex(end - 1, 6)));
}

void TZelkProgrammer::Authenticate(const QByteArray& password)
{
    ZELK_ASSERT(password.size() == 3);
    if (!FLink.Command(DeviceCommand::Authenticate, DeviceReply::Ack, reinterpret_cast<const std::uint8_t*>(password.constData()), 3,
                       FLastResult))
        Fail(QStringLiteral("Ошибка аутентификации: \r\n%1").arg(ErrorText(FLastResult)));
}

void TZelkProgrammer::LogIn(const QString& password)
{
    QByteArray bytes = PasswordBytes(password);
    const auto wipe = qScopeGuard([&bytes] { WipeSecret(bytes); });
    Authenticate(bytes);
}

void TZelkProgrammer::SetDeviceClock()
{
    const QDateTime now = Clock();
    const QDate date = now.date();
    const QTime time = now.time();
    const std::uint8_t payload[7] = {
        static_cast<std::uint8_t>(time.second()),
        static_cast<std::uint8_t>(time.minute()),
        static_cast<std::uint8_t>(time.hour()),
        static_cast<std::uint8_t>(date.dayOfWeek()),  // 1 = Monday, as the device counts
        static_cast<std::uint8_t>(date.day()),
        static_cast<std::uint8_t>(date.month()),
        static_cast<std::uint8_t>(date.year() - 2000),  // modulo 256
    };
    if (!FLink.Command(DeviceCommand::SetClock, DeviceReply::Ack, payload, sizeof payload, FLastResult))
        Fail(QStringLiteral("Ошибка при установке текущей даты и времени: \r\n%1").arg(ErrorText(FLastResult)));
}

int TZelkProgrammer::ReadBlock(int address, int count, std::uint8_t* destination)
{
    int total = 0;
    while (count > 0) {
        const int asked = std::min(count, ChunkSize);
        std::uint8_t payload[4];
        PutAddress(payload, address);
        payload[3] = static_cast<std::uint8_t>(asked);
        std::uint8_t reply[ChunkSize];
        std::uint8_t got = static_cast<std::uint8_t>(asked);
        if (!FLink.Exchange(DeviceCommand::Read, DeviceReply::Data, payload, sizeof payload, reply, got, FLastResult))
            Fail(QStringLiteral("Ошибка при чтении EEPROM по адресу 0x%1: \r\n%2")
                     .arg(AddressText(address), ErrorText(FLastResult)));
        std::memcpy(destination, reply, got);
        RequestDone();
        address += got;
        destination += got;
        total += got;
        count -= got;
        if (got < asked)
            break;
    }
    return total;
}

int TZelkProgrammer::ReadExact(int address, int count, std::uint8_t* destination)
{
    const int total = ReadBlock(address, count, destination);
    if (total < count)
        FailShortRead(address);
    return total;
}

void TZelkProgrammer::FailShortRead(int address)
{
    FLastResult = -4;
    Fail(QStringLiteral("Ошибка при чтении EEPROM по адресу 0x%1: \r\n%2").arg(AddressText(address), ErrorText(FLastResult)));
}

void TZelkProgrammer::WriteBlock(int address, int length, const std::uint8_t* source)
{
    ZELK_ASSERT(length % 2 == 0);
    while (length > 0) {
        const int chunk = std::min(length, ChunkSize);
        std::uint8_t payload[3 + ChunkSize];
        PutAddress(payload, address);
        std::memcpy(payload + 3, source, chunk);
        if (!FLink.Command(DeviceCommand::Write, DeviceReply::Ack, payload, static_cast<std::uint8_t>(chunk + 3), FLastResult))
            Fail(QStringLiteral("Ошибка при записи EEPROM по адресу 0x%1: \r\n%2")
                     .arg(AddressText(address), ErrorText(FLastResult)));
        RequestDone();
        address += chunk;
        source += chunk;
        length -= chunk;
    }
}

void TZelkProgrammer::EraseSector(int address)
{
    std::uint8_t payload[3];
    PutAddress(payload, address);
    if (!FLink.Command(DeviceCommand::Erase, DeviceReply::Ack, payload, sizeof payload, FLastResult))
        Fail(QStringLiteral("Ошибка при стирании EEPROM по адресу 0x%1: \r\n%2")
                 .arg(AddressText(address), ErrorText(FLastResult)));
    RequestDone();
}

int TZelkProgrammer::DeviceCrc(int address, int length)
{
    ZELK_ASSERT(length > 0 && length <= CrcBlockSize);
    std::uint8_t payload[5];
    PutAddress(payload, address);
    payload[3] = static_cast<std::uint8_t>(length);
    payload[4] = static_cast<std::uint8_t>(length >> 8);
    std::uint8_t reply[2];
    std::uint8_t got = sizeof reply;
    if (!FLink.Exchange(DeviceCommand::BlockCrc, DeviceReply::Crc, payload, sizeof payload, reply, got, FLastResult))
        Fail(QStringLiteral("Ошибка при проверке EEPROM по адресу 0x%1: \r\n%2")
                 .arg(AddressText(address), ErrorText(FLastResult)));
    if (got < 2) {
        FLastResult = -4;
        Fail(QStringLiteral("Ошибка при проверке EEPROM по адресу 0x%1: \r\n%2")
                 .arg(AddressText(address), ErrorText(FLastResult)));
    }
    RequestDone();
    return reply[0] + 256 * reply[1];
}

void TZelkProgrammer::VerifyBlocks(int address, int length, const std::uint8_t* data)
{
    while (length > 0) {
        const int block = std::min(length, CrcBlockSize);
        const int deviceCrc = DeviceCrc(address, block);
        const int localCrc = Crc16(data, block);
        if (deviceCrc != localCrc) {
            FLastResult = -5;
            Fail(QStringLiteral("Не совпадает CRC блока EEPROM длиной %1 по адресу 0x%2: \r\nОжидается 0x%3, получено 0x%4")
                     .arg(block)
                     .arg(AddressText(address), Hex(localCrc, 4), Hex(deviceCrc, 4)));
        }
        address += block;
        data += block;
        length -= block;
    }
}

void TZelkProgrammer::RestartDevice()
{
    if (!FLink.Command(DeviceCommand::Restart, DeviceReply::Ack, nullptr, 0, FLastResult))
        Fail(QStringLiteral("Ошибка при перезапуске устройства: \r\n%1").arg(ErrorText(FLastResult)));
}

void TZelkProgrammer::WriteImage(int start, int size)
{
    CheckRange(start, size);
    ZELK_ASSERT(size <= FImage.size());
    WriteRanges(start, {{start, start + size}});
}

void TZelkProgrammer::WriteRanges(int start, const std::vector<TAddressRange>& ranges)
{
    WriteRangesFrom(start, ranges, start);
}

void TZelkProgrammer::WriteRangesFrom(int start, const std::vector<TAddressRange>& ranges, int from)
{
    int previousEnd = start;
    for (const TAddressRange& range : ranges) {
        CheckRange(range.From, range.To - range.From);
        ZELK_ASSERT(range.From >= previousEnd && qint64(range.To) - start <= FImage.size());
        previousEnd = range.To;
    }
    ZELK_ASSERT(from >= start && from <= previousEnd);
    BeginWrite(start);
    WriteOutcome.VerifiedUpTo = from;
    SetDeviceClock();
    for (const TAddressRange& range : ranges)
        ProgramRange(std::max(range.From, from), range.To);
    RestartDevice();
    WriteOutcome.Restarted = true;
}

int TZelkProgrammer::ConfirmedUpTo(int start, const std::vector<TAddressRange>& ranges, int upTo)
{
    ZELK_ASSERT(start >= 0 && upTo >= start && qint64(upTo) - start <= FImage.size());
    const auto* image = reinterpret_cast<const std::uint8_t*>(FImage.constData());
    int confirmed = upTo;
    for (const TAddressRange& range : ranges)
        ForEachPiece(range.From, std::min(range.To, upTo), [&](int address, int count) {
            if (confirmed == upTo && DeviceCrc(address, count) != Crc16(image + (address - start), count))
                confirmed = address;
        });
    return confirmed;
}

void TZelkProgrammer::BeginWrite(int start)
{
    FStart = start;
    WriteStats = {};
    WriteOutcome = {};
    WriteOutcome.VerifiedUpTo = start;
    FPiece = {};
    FPending.reset();
}

void TZelkProgrammer::ProgramRange(int from, int to)
{
    FRangeFrom = from;
    FRangeTo = to;
    ForEachPiece(from, to, [this](int address, int count) {
        ProgramSector(address, count);
        FView.ShowProgress(address + count);
    });
}

std::vector<TPiecePlan> TZelkProgrammer::PlanRange(int from, int to)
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

void TZelkProgrammer::ProgramSector(int address, int count)
{
    ZELK_ASSERT(address >= 0);
    ZELK_ASSERT(address % SectorSize + count <= SectorSize);
    if (count <= 0)
        return;
    const auto endPiece = qScopeGuard([this] { FPiece.Active = false; });
    TSectorBuffer buffer{};
    if (TakePendingRecord(address, count, buffer))
        return;
    CarryOut(PlanPiece(address, count, buffer), buffer);
}

void TZelkProgrammer::LoadPendingRecords()
{
    if (FPending)
        return;
    try {
        FPending = PendingRecordsOf(FLink.ComPort->Port);
    } catch (const EZelkError& e) {
        FLastResult = -1;
        const QString message = QStringLiteral("Записи для восстановления секторов не проверены, ничего не стерто: \r\n%1").arg(e.Message());
        if (const auto* unweighed = dynamic_cast<const ERecordsUnweighed*>(&e))
            throw ERecordsUnweighed(message, unweighed->Damaged());
        Fail(message);
    }
}

bool TZelkProgrammer::TakePendingRecord(int address, int count, TSectorBuffer& buffer)
{
    LoadPendingRecords();
    const int offset = address % SectorSize;
    const int sectorStart = address - offset;
    const TPiecePlan plan{address, count, false, TPieceAction::Rewrite};
    bool read = false;
    bool done = false;
    // Newest first: a record made by a write that itself met an older one's sector half-erased
    // holds less; once it is put back, the older one fits what is left.
    for (auto pending = FPending->begin(); pending != FPending->end();) {
        if (pending->Record.Sector != sectorStart) {
            ++pending;
            continue;
        }
        const TPendingRecord taken = *pending;
        pending = FPending->erase(pending);
        // Until it is judged, the sector may be what a cut rewrite left, and the record holds its bytes.
        WriteOutcome.RecoveryRecord = taken.Path;
        MarkChanged(sectorStart, sectorStart + SectorSize);
        // The device's bytes around the piece, read back and checked; after a put-back the buffer
        // holds what the device was confirmed to hold.
        if (!read) {
            BeginPiece(address, count, LineCost::Steps(plan));
            SaveSectorRest(plan, buffer);
            read = true;
        }
        const TRecordAction action{TRecordAction::PutBack, taken.Path, sectorStart, address, address + count};
        switch (FitOf(taken.Record, buffer.data(), offset, offset + count)) {
        case TRecordFit::Held:
            RemoveRecoveryRecord(taken.Path);
            WriteOutcome.RecoveryRecord.clear();
            MarkChanged(0, 0);
            WriteOutcome.Records.push_back({TRecordAction::Stale, action.Path, action.Sector, action.PieceFrom, action.PieceTo});
            continue;
        case TRecordFit::Differs:
            FailOnRecord(taken.Path, sectorStart,
                         QStringLiteral("устройство хранит вокруг записываемого участка другие данные, чем запись "
                                        "(другое устройство на этом порту, или его память изменилась с тех пор)"));
        case TRecordFit::CutRewrite:
            break;
        }
        // What a rewrite cut short left erased comes back from the record, the piece from the image.
        std::memcpy(buffer.data(), taken.Record.Contents.constData(), SectorSize);
        PutPiece(plan, buffer, taken.Path);
        WriteOutcome.Records.push_back(action);
        done = true;
    }
    return done;
}

void TZelkProgrammer::FailOnRecord(const QString& path, int sectorStart, const QString& why)
{
    // Nothing was erased; the message itself names the record and the ways out.
    WriteOutcome.RecoveryRecord.clear();
    MarkChanged(0, 0);
    FLastResult = -1;
    Fail(QStringLiteral("Сектор 0x%1 не стерт: запись для восстановления \"%2\" не совпадает с устройством: %3.\r\n"
                        "Вернуть сектор по записи: zelkprog recover \"%2\"; отказаться от записи: "
                        "zelkprog recover --discard \"%2\"")
             .arg(AddressText(sectorStart), path, why));
}

void TZelkProgrammer::PutBackRecord(const QString& path, const TRecoveryRecord& record)
{
    ZELK_ASSERT(FImage == record.Contents);
    BeginWrite(record.Sector);
    FRangeFrom = record.Sector;
    FRangeTo = record.Sector + SectorSize;
    // A newer record of the sector was made from it after this one: its bytes come first.
    LoadPendingRecords();
    for (const TPendingRecord& other : *FPending)
        if (other.Record.Sector == record.Sector && other.Path != path && other.Record.Time > record.Time) {
            FLastResult = -1;
            Fail(QStringLiteral("Сектор 0x%1 не восстановлен: для него есть более новая запись для восстановления \"%2\"; "
                                "сначала zelkprog recover \"%2\"")
                     .arg(AddressText(record.Sector), other.Path));
        }
    SetDeviceClock();
    const auto endPiece = qScopeGuard([this] { FPiece.Active = false; });
    const TPiecePlan plan{record.Sector, SectorSize, false, TPieceAction::Rewrite};
    BeginPiece(record.Sector, SectorSize, LineCost::Read(SectorSize) + LineCost::Verify(SectorSize) + LineCost::Steps(plan));
    // A record is put back only onto what a rewrite cut short leaves: never over newer data.
    TSectorBuffer buffer{};
    ReadExact(record.Sector, SectorSize, buffer.data());
    VerifyBlocks(record.Sector, SectorSize, buffer.data());
    const TRecordAction action{TRecordAction::PutBack, path, record.Sector, record.Sector, record.Sector};
    switch (FitOf(record, buffer.data(), 0, 0)) {
    case TRecordFit::Held:
        RemoveRecoveryRecord(path);
        WriteOutcome.Records.push_back({TRecordAction::Stale, path, record.Sector, record.Sector, record.Sector});
        MarkVerified({record.Sector, SectorSize, true, TPieceAction::Skip});
        ++WriteStats.Skipped;
        break;
    case TRecordFit::Differs:
        FLastResult = -1;
        Fail(QStringLiteral("Сектор 0x%1 не восстановлен: устройство хранит в нем данные, которые не стерты и не из записи "
                            "для восстановления \"%2\" (более новые данные, или другое устройство); ничего не записано")
                 .arg(AddressText(record.Sector), path));
    case TRecordFit::CutRewrite:
        // The record itself guards the erase.
        WriteOutcome.RecoveryRecord = path;
        PutPiece(plan, buffer, QString());
        WriteOutcome.Records.push_back(action);
        break;
    }
    RestartDevice();
    WriteOutcome.Restarted = true;
}

TPiecePlan TZelkProgrammer::PlanPiece(int address, int count, TSectorBuffer& buffer)
{
    // The piece is taken from the image of the running write; it must lie inside it.
    ZELK_ASSERT(address >= FStart && qint64(address) - FStart + count <= FImage.size());
    TPiecePlan plan{address, count, false, TPieceAction::Rewrite};
    // An odd piece at the very end of the address space has no byte after it to make its
    // reads and writes even; comparing it would wrap to address 0, so it is rewritten whole.
    plan.Compared = count <= CompareLimit && qint64(address) + MadeEven(count) <= AddressSpace;
    BeginPiece(address, count, LineCost::Compare(plan) + LineCost::Steps(plan));
    if (!plan.Compared)
        return plan;

    const int asked = MadeEven(count);
    const quint64 doubts = FLink.Doubts();
    const int got = ReadBlock(address, asked, buffer.data() + address % SectorSize);
    // One byte short: an odd piece that ends at the device's last byte has no byte after it to
    // make its length even, so it can be neither compared nor written in place. And where a late
    // or doubled reply may have been taken for one of this read's own, the read alone decides
    // nothing: the erase path confirms every byte it keeps and writes by the device's CRC.
    if (got == asked - 1 || !FLink.RepliesTrustedSince(doubts))
        return plan;
    if (got < asked)
        FailShortRead(address);
    const auto* image = reinterpret_cast<const std::uint8_t*>(FImage.constData());
    bool someDiffer = false;
    for (int i = address; i < address + count; ++i) {
        const std::uint8_t wanted = image[i - FStart];
        const std::uint8_t old = buffer[i % SectorSize];
        // A bit that must go from 0 to 1: only an erase does that.
        if ((wanted & old) != wanted)
            return plan;
        if (wanted != old)
            someDiffer = true;
    }
    plan.Action = someDiffer ? TPieceAction::InPlace : TPieceAction::Skip;
    return plan;
}

void TZelkProgrammer::CarryOut(TPiecePlan plan, TSectorBuffer& buffer)
{
    FPiece.LineBytes = (LineCost::Compare(plan) + LineCost::Steps(plan)).Bytes;
    if (plan.Action == TPieceAction::Skip) {
        // A line that sends a reply twice, the copy too late to tell from the next request's,
        // answers every chunk of a compare read with the one before it; nothing else checks a
        // piece that is not written, so the device's CRC confirms it.
        const auto* image = reinterpret_cast<const std::uint8_t*>(FImage.constData()) + (plan.Address - FStart);
        if (DeviceCrc(plan.Address, plan.Count) == Crc16(image, plan.Count)) {
            ++WriteStats.Skipped;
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

void TZelkProgrammer::PutPiece(const TPiecePlan& plan, TSectorBuffer& buffer, const QString& pendingRecord)
{
    const int offset = plan.Address % SectorSize;
    const int sectorStart = plan.Address - offset;
    const auto* image = reinterpret_cast<const std::uint8_t*>(FImage.constData());
    std::memcpy(buffer.data() + offset, image + (plan.Address - FStart), plan.Count);

    int writeAddress = plan.Address;
    int writeLength = MadeEven(plan.Count);
    const std::uint8_t* writeData = buffer.data() + offset;
    if (plan.Action == TPieceAction::Rewrite) {
        // Everything of the sector that is not the piece is now only in the buffer, and on the
        // disk: a sector that is all piece comes from the image alone.
        if (plan.Count < SectorSize)
            KeepRecoveryRecord(sectorStart, buffer, pendingRecord);
        MarkChanged(sectorStart, sectorStart + SectorSize);
        EraseSector(sectorStart);
        writeAddress = sectorStart;
        writeLength = SectorSize;
        writeData = buffer.data();
        ++WriteStats.Rewritten;
    } else {
        MarkChanged(writeAddress, writeAddress + writeLength);
        ++WriteStats.InPlace;
    }
    WriteBlock(writeAddress, writeLength, writeData);
    VerifyBlocks(writeAddress, writeLength, writeData);
    MarkVerified(plan);
    if (!WriteOutcome.RecoveryRecord.isEmpty())
        RemoveRecoveryRecord(std::exchange(WriteOutcome.RecoveryRecord, QString()));
}

void TZelkProgrammer::KeepRecoveryRecord(int sectorStart, const TSectorBuffer& buffer, const QString& pendingRecord)
{
    TRecoveryRecord record;
    record.Port = FLink.ComPort->Port;
    record.RangeFrom = FRangeFrom;
    record.RangeTo = FRangeTo;
    record.Sector = sectorStart;
    record.Time = QDateTime::currentDateTime();
    record.Contents = QByteArray(reinterpret_cast<const char*>(buffer.data()), SectorSize);
    try {
        WriteOutcome.RecoveryRecord = SaveRecoveryRecord(record, pendingRecord);
    } catch (const EZelkError& e) {
        // No code of the device's: the outcome must not read as a success.
        FLastResult = -1;
        Fail(QStringLiteral("Ошибка при сохранении записи для восстановления сектора 0x%1, сектор не стерт: \r\n%2")
                 .arg(AddressText(sectorStart), e.Message()));
    }
}

void TZelkProgrammer::SaveSectorRest(const TPiecePlan& plan, TSectorBuffer& buffer)
{
    const int offset = plan.Address % SectorSize;
    const int sectorStart = plan.Address - offset;
    const int end = offset + plan.Count;
    if (offset > 0) {
        ReadExact(sectorStart, offset, buffer.data());
        VerifyBlocks(sectorStart, offset, buffer.data());
    }
    if (end < SectorSize) {
        ReadExact(plan.Address + plan.Count, SectorSize - end, buffer.data() + end);
        VerifyBlocks(plan.Address + plan.Count, SectorSize - end, buffer.data() + end);
    }
}

void TZelkProgrammer::MarkChanged(int from, int to)
{
    WriteOutcome.ChangedFrom = from;
    WriteOutcome.ChangedTo = to;
}

void TZelkProgrammer::MarkVerified(const TPiecePlan& plan)
{
    WriteOutcome.ChangedFrom = WriteOutcome.ChangedTo = 0;
    WriteOutcome.VerifiedUpTo = plan.Address + plan.Count;
    if (plan.Action != TPieceAction::Skip)
        WriteOutcome.BytesProgrammed += plan.Count;
}

void TZelkProgrammer::BeginPiece(int address, int count, const TLineCost& cost)
{
    FPiece.Active = true;
    FPiece.Address = address;
    FPiece.Count = count;
    FPiece.LineBytesAtStart = FLink.Stats.BytesSent + FLink.Stats.BytesReceived;
    FPiece.LineBytes = cost.Bytes;
}

void TZelkProgrammer::RequestDone()
{
    if (!FPiece.Active || FPiece.LineBytes <= 0)
        return;
    const qint64 done = qint64(FLink.Stats.BytesSent + FLink.Stats.BytesReceived - FPiece.LineBytesAtStart);
    const qint64 reached = std::min<qint64>(FPiece.Count, FPiece.Count * done / FPiece.LineBytes);
    FView.ShowLineProgress(FPiece.Address + int(reached));
}

void TZelkProgrammer::ReadImage(int start, int size)
{
    CheckRange(start, size);
    int offset = 0;
    int address = start;
    int verifiedUpTo = start;
    int remaining = size;
    FImage.resize(size);
    auto* image = reinterpret_cast<std::uint8_t*>(FImage.data());
    while (remaining > 0) {
        const int got = ReadBlock(address, std::min(remaining, ChunkSize), image + offset);
        address += got;
        offset += got;
        remaining -= got;
        if (address - verifiedUpTo >= CrcBlockSize || offset >= FImage.size()) {
            VerifyBlocks(verifiedUpTo, address - verifiedUpTo, image + offset - (address - verifiedUpTo));
            verifiedUpTo = address;
        }
        FView.ShowProgress(address);
        if (got < ChunkSize && offset != FImage.size()) {
            FView.ShowShortfall(QStringLiteral("Запрошено байт: 0x%1\r\nПрочитано байт: 0x%2")
                                    .arg(Hex(FImage.size(), 0), Hex(offset, 0)));
            FImage.resize(offset);
            FView.SetSizeText(Hex(offset, 6));
            break;
        }
    }
}

/*
 * Turns memory operations into single requests over the link and turns failures into exceptions.
 * Payloads begin with a three-byte address where one is needed, and reads, writes and CRC checks
 * loop over blocks of limited size. The link leaves its result code in FLastResult, which the
 * caller shares by reference; the message text is built from that code, and RepeatOnLineFault
 * reads it again to decide on another try. Checks made on this side, such as a short reply or a
 * differing CRC, must therefore store their own code before they throw.
 */
#include "ZelkCommands.h"

#include "DeviceCommands.h"
#include "Errors.h"
#include "Secrets.h"
#include "crc16.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>

namespace {
// Only the low 24 bits of an address travel, least significant byte first.
void PutAddress(std::uint8_t* p, int address)
{
    // Each cast keeps the low eight bits, so 0x012345 travels as 45 23 01.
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
    // These codes get their text here, ahead of ResultText; a code for which that has no text is
    // shown by its number, so the message never ends empty.
    switch (code) {
    case ResultCrcMismatch: return QStringLiteral("Не совпадает CRC");
    case ResultIncompletePacket: return QStringLiteral("Получен неполный пакет");
    case ResultCancelled: return QStringLiteral("Операция прервана пользователем");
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
    // The F padding fills the places of missing digits: "1234" becomes "1234FF" and is packed as
    // the bytes 12 34 FF. Parsing in base 16 puts each digit in its own half byte.
    QString padded = (text + QStringLiteral("FFFFFF")).left(6);
    QByteArray bytes(3, '\0');
    for (int i = 0; i < 3; ++i)
        bytes[i] = static_cast<char>(padded.mid(2 * i, 2).toUInt(nullptr, 16));
    // The padded copy holds the digits too, so it is wiped before it goes out of scope.
    WipeSecret(padded);
    return bytes;
}

TZelkCommands::TZelkCommands(TZelk& link, int& lastResult) : FLink(link), FLastResult(lastResult)
{
}

void TZelkCommands::RequestDone()
{
    if (FRequestDone)
        FRequestDone();
}

void TZelkCommands::Authenticate(const QByteArray& password)
{
    ZELK_ASSERT(password.size() == 3);
    if (!FLink.Command(DeviceCommand::Authenticate, DeviceReply::Ack, reinterpret_cast<const std::uint8_t*>(password.constData()), 3,
                       FLastResult))
        Fail(QStringLiteral("Ошибка аутентификации: \r\n%1").arg(ErrorText(FLastResult)));
}

void TZelkCommands::LogIn(const QString& password)
{
    QByteArray bytes = PasswordBytes(password);
    // The guard also runs when Authenticate throws, so a refused password is wiped like an
    // accepted one.
    const auto wipe = qScopeGuard([&bytes] { WipeSecret(bytes); });
    Authenticate(bytes);
}

void TZelkCommands::SetDeviceClock()
{
    // One reading supplies both date and time; two readings could fall on either side of midnight
    // and send a date that does not match the time.
    const QDateTime now = FClock();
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

int TZelkCommands::ReadChunk(int address, int asked, std::uint8_t* reply)
{
    ZELK_ASSERT(asked > 0 && asked <= ChunkSize);
    std::uint8_t payload[4];
    PutAddress(payload, address);
    payload[3] = static_cast<std::uint8_t>(asked);
    // Room for the longest reply: one longer than asked is another request's.
    std::uint8_t got = ChunkSize;
    // got carries the buffer's capacity in and the received length out.
    if (!FLink.Exchange(DeviceCommand::Read, DeviceReply::Data, payload, sizeof payload, reply, got, FLastResult))
        Fail(QStringLiteral("Ошибка при чтении EEPROM по адресу 0x%1: \r\n%2").arg(AddressText(address), ErrorText(FLastResult)));
    return got;
}

int TZelkCommands::ReadBlock(int address, int count, std::uint8_t* destination)
{
    int total = 0;
    // Counts refused short replies over the whole call, not per chunk: it is not reset after a
    // good chunk, so a long read has the same allowance as a short one. With an AttemptCount of 3,
    // the third refusal ends the read.
    int unconfirmed = 0;
    while (count > 0) {
        const int asked = std::min(count, ChunkSize);
        std::uint8_t reply[ChunkSize];
        // The cut to asked keeps the copy below within what the caller still has room for, since a
        // reply may be longer than the request.
        const int got = std::min(ReadChunk(address, asked, reply), asked);
        if (got < asked && !ShortReplyConfirmed(address, reply, got)) {
            // Not the device's answer to this request: a failed attempt, asked again as any other.
            if (++unconfirmed < FLink.AttemptCount)
                continue;
            FailShortRead(address);
        }
        std::memcpy(destination, reply, got);
        RequestDone();
        address += got;
        destination += got;
        total += got;
        count -= got;
        // A confirmed short reply is where the device's data ends, so the loop stops and the
        // caller sees a total below count. This also ends the loop on an empty reply, which would
        // otherwise leave count unchanged.
        if (got < asked)
            break;
    }
    return total;
}

bool TZelkCommands::LineShowedFaults() const
{
    const TLinkStats& s = FLink.Stats;
    // One event in any of these counters is enough; they are only summed to be compared with zero.
    return s.Retries + s.StrayReplies + s.Resyncs + s.BlocksReread + FLink.Doubts() > 0;
}

bool TZelkCommands::ShortReplyConfirmed(int address, const std::uint8_t* data, int got)
{
    // No block CRC covers no bytes: an empty reply stands as the device gave it.
    if (got == 0)
        return true;
    // Sends a further request over exactly the bytes received. If that request itself fails,
    // DeviceCrc throws, so false means only that the two CRCs differ.
    return DeviceCrc(address, got) == Crc16(data, got);
}

int TZelkCommands::ReadExact(int address, int count, std::uint8_t* destination)
{
    // ReadBlock returns normally on a confirmed short reply; here that becomes a failure, so a
    // normal return means that all count bytes were delivered.
    const int total = ReadBlock(address, count, destination);
    if (total < count)
        FailShortRead(address);
    return total;
}

void TZelkCommands::FailShortRead(int address)
{
    // Set before the message is built, because ErrorText reads it, and left for RepeatOnLineFault,
    // which counts this code as a line fault.
    FLastResult = ResultIncompletePacket;
    Fail(QStringLiteral("Ошибка при чтении EEPROM по адресу 0x%1: \r\n%2").arg(AddressText(address), ErrorText(FLastResult)));
}

void TZelkCommands::WriteBlock(int address, int length, const std::uint8_t* source)
{
    ZELK_ASSERT(length % 2 == 0);
    while (length > 0) {
        const int chunk = std::min(length, ChunkSize);
        std::uint8_t payload[3 + ChunkSize];
        PutAddress(payload, address);
        std::memcpy(payload + 3, source, chunk);
        // The length sent covers the three address bytes as well as the data. A failure throws at
        // once, leaving the chunks before this one written.
        if (!FLink.Command(DeviceCommand::Write, DeviceReply::Ack, payload, static_cast<std::uint8_t>(chunk + 3), FLastResult))
            Fail(QStringLiteral("Ошибка при записи EEPROM по адресу 0x%1: \r\n%2")
                     .arg(AddressText(address), ErrorText(FLastResult)));
        RequestDone();
        address += chunk;
        source += chunk;
        length -= chunk;
    }
}

void TZelkCommands::EraseSector(int address)
{
    std::uint8_t payload[3];
    PutAddress(payload, address);
    if (!FLink.Command(DeviceCommand::Erase, DeviceReply::Ack, payload, sizeof payload, FLastResult))
        Fail(QStringLiteral("Ошибка при стирании EEPROM по адресу 0x%1: \r\n%2")
                 .arg(AddressText(address), ErrorText(FLastResult)));
    RequestDone();
}

int TZelkCommands::DeviceCrc(int address, int length)
{
    // For callers to whom a block past the memory's end is an error: FLastResult still holds the
    // device's code at this point, so the message can name it.
    const std::optional<int> crc = DeviceCrcWithin(address, length);
    if (!crc)
        Fail(QStringLiteral("Ошибка при проверке EEPROM по адресу 0x%1: \r\n%2")
                 .arg(AddressText(address), ErrorText(FLastResult)));
    return *crc;
}

std::optional<int> TZelkCommands::DeviceCrcWithin(int address, int length)
{
    ZELK_ASSERT(length > 0 && length <= CrcBlockSize);
    std::uint8_t payload[5];
    PutAddress(payload, address);
    // The length goes low byte first, like the address: 4096 is sent as 00 10.
    payload[3] = static_cast<std::uint8_t>(length);
    payload[4] = static_cast<std::uint8_t>(length >> 8);
    std::uint8_t reply[2];
    std::uint8_t got = sizeof reply;
    if (!FLink.Exchange(DeviceCommand::BlockCrc, DeviceReply::Crc, payload, sizeof payload, reply, got, FLastResult)) {
        // Only this code becomes an empty result, which lets a caller probe for the end of the
        // memory without catching an exception; any other failure still throws.
        if (FLastResult == ResultBadAddress)
            return std::nullopt;
        Fail(QStringLiteral("Ошибка при проверке EEPROM по адресу 0x%1: \r\n%2")
                 .arg(AddressText(address), ErrorText(FLastResult)));
    }
    if (got < 2) {
        // The exchange succeeded but brought fewer than two bytes, so the code is set here; reply
        // would otherwise be read partly uninitialised.
        FLastResult = ResultIncompletePacket;
        Fail(QStringLiteral("Ошибка при проверке EEPROM по адресу 0x%1: \r\n%2")
                 .arg(AddressText(address), ErrorText(FLastResult)));
    }
    RequestDone();
    // Low byte first: a reply of 34 12 gives 0x34 + 256 * 0x12 = 0x1234.
    return reply[0] + 256 * reply[1];
}

void TZelkCommands::VerifyBlocks(int address, int length, const std::uint8_t* data)
{
    while (length > 0) {
        const int block = std::min(length, CrcBlockSize);
        // Ours first: it is ready when the device's reply comes.
        const int localCrc = Crc16(data, block);
        const int deviceCrc = DeviceCrc(address, block);
        if (deviceCrc != localCrc) {
            // The request itself succeeded, so FLastResult holds no failure until this line. With
            // this code RepeatOnLineFault asks again; without it the mismatch would be rethrown at
            // the first try.
            FLastResult = ResultCrcMismatch;
            Fail(QStringLiteral("Не совпадает CRC блока EEPROM длиной %1 по адресу 0x%2: \r\nОжидается 0x%3, получено 0x%4")
                     .arg(block)
                     .arg(AddressText(address), HexDigits(localCrc, 4), HexDigits(deviceCrc, 4)));
        }
        address += block;
        data += block;
        length -= block;
    }
}

bool LineFaultResult(int code)
{
    // Both codes are also set in this class after an exchange that succeeded, when the content of
    // the reply did not fit.
    return code == ResultCrcMismatch || code == ResultIncompletePacket;
}

void TZelkCommands::SettleLine(int address)
{
    if (!FLink.SettleLine(FLastResult))
        Fail(QStringLiteral("Ошибка при проверке EEPROM по адресу 0x%1: \r\n%2").arg(AddressText(address), ErrorText(FLastResult)));
}

void TZelkCommands::RestartDevice()
{
    if (!FLink.Command(DeviceCommand::Restart, DeviceReply::Ack, nullptr, 0, FLastResult))
        Fail(QStringLiteral("Ошибка при перезапуске устройства: \r\n%1").arg(ErrorText(FLastResult)));
}

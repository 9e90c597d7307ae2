/*
 * Plays the device's end of the serial line: request bytes go in, and text lines and replies come
 * out with their delays, with the configured faults applied both ways. Feed cuts the stream into
 * frames with one scanner, lets the fault injector alter each, and reads the result with a second
 * scanner as the device would. Each request found there goes to Answer, which has Execute act on
 * the memory, logs the outcome and queues the output. Memory commands need the login that
 * Authenticate sets and Restart clears.
 */
#include "DeviceModel.h"

#include "DeviceProtocol.h"
#include "Errors.h"
#include "crc16.h"

#include <QRegularExpression>

#include <utility>

using namespace ZelkDevice;

namespace {
// The cast keeps bytes from 0x80 up positive where char is signed; otherwise shifting and joining
// them would spoil addresses and lengths.
std::uint8_t At(const QByteArray& a, int i)
{
    return std::uint8_t(a[i]);
}

// Low byte first: 00 10 02 gives 0x021000. The caller must have checked that three bytes are
// there.
std::uint32_t AddressOf(const QByteArray& payload)
{
    return At(payload, 0) | (At(payload, 1) << 8) | (std::uint32_t(At(payload, 2)) << 16);
}

bool IsMemoryCommand(std::uint8_t command)
{
    return command == CmdRead || command == CmdWrite || command == CmdErase || command == CmdBlockCrc;
}

QString CommandName(std::uint8_t command)
{
    switch (command) {
    case CmdRead: return QStringLiteral("read");
    case CmdWrite: return QStringLiteral("write");
    case CmdErase: return QStringLiteral("erase");
    case CmdBlockCrc: return QStringLiteral("block CRC");
    default: return QStringLiteral("command %1").arg(command);
    }
}

QByteArray Line(const QString& text)
{
    return text.toLatin1() + "\r\n";
}
} // namespace

TDeviceModel::TDeviceModel(const TDeviceOptions& options)
    : FOptions(options),
      FPassword(DevicePasswordBytes(options.Password)),
      FMemory(options.MemorySize, char(0xFF)),
      FLineScanner(RequestStart, MaxRequestBody),
      FScanner(RequestStart, MaxRequestBody),
      FFaults(options.Faults)
{
    ZELK_ASSERT(options.MemorySize >= 1 && options.MemorySize <= MaxMemorySize);
    ZELK_ASSERT(options.Image.size() <= options.MemorySize);
    ZELK_ASSERT(QRegularExpression(QStringLiteral("^[0-9]*$")).match(options.Password).hasMatch());
    // Replaces as many bytes as the image has, so the memory keeps its size and what lies past the
    // image stays erased at 0xFF.
    FMemory.replace(0, options.Image.size(), options.Image);
}

std::vector<TDeviceOutput> TDeviceModel::Feed(QByteArrayView fromHost)
{
    std::vector<TDeviceOutput> out;
    if (FUnplugged)
        return out;
    // The scanner's count runs on over calls, so the difference is what gets logged: 5 before and
    // 8 after adds 3.
    const qint64 passedBefore = FScanner.PassedOver();
    // The line's faults act on whole request frames; bytes of no frame pass as they came.
    FLineScanner.Append(fromHost);
    QByteArray passed;
    // Bytes passed over in front of a frame are handed on before it, which keeps the order of the
    // stream.
    while (const auto frame = FLineScanner.Next(&passed)) {
        FScanner.Append(passed);
        passed.clear();
        FScanner.Append(FFaults.ReceiveRequest(BuildFrame(RequestStart, frame->Code, frame->Payload)));
    }
    FScanner.Append(passed);
    while (const auto request = FScanner.Next()) {
        // Answer logs one record per request, so the log's size is the index of the request now at
        // hand, 0 for the first.
        if (FFaults.PullCable(qint64(FLog.Requests().size()))) {
            // A pulled cable: this request never reaches the device.
            FUnplugged = true;
            FScanner.Clear();
            FLineScanner.Clear();
            // Outputs of earlier requests in this call stay in front of the unplugging.
            out.push_back({{}, 0, true});
            break;
        }
        Answer(*request, out);
    }
    FLog.AddPassedOver(FScanner.PassedOver() - passedBefore);
    return out;
}

void TDeviceModel::Answer(const TFrame& request, std::vector<TDeviceOutput>& out)
{
    const QByteArray heard = char(request.Code) + request.Payload;
    // Output already queued in this call counts as pending, as the host cannot have seen it yet.
    // The same request sent again is a repeat and is not counted.
    if ((FRepliesPending || !out.empty()) && heard != FLastRequest)
        FLog.AddOverlapping();
    FLastRequest = heard;
    TRequestRecord record{request.Code};
    // A silent device logs the request with result -1 but does not execute it: memory, clock and
    // login stay as they were, and a held reply stays held.
    if (FFaults.Silent()) {
        record.Result = -1;
        FLog.Add(record);
        FFaults.CountUnanswered();
        return;
    }
    // Runs before the logging because Execute also fills in the record's address and length.
    const TAnswer answer = Execute(request, record);
    record.Result = answer.Code == ReplyError ? At(answer.Data, 0) : 0;
    FLog.Add(record);
    // A line that damages, cuts or repeats requests makes some that break the rules itself.
    const TFaultOptions& f = FOptions.Faults;
    const bool lineMakesRequests = f.DamageRequest > 0 || f.LoseRequestBytes > 0 || f.DoubleRequest > 0;
    // The record was just added, so its index is the size less one.
    if (!answer.Violation.isEmpty() && !lineMakesRequests)
        FLog.AddViolation(int(FLog.Requests().size()) - 1, answer.Violation);

    // A reply held back goes out now that the next request has come.
    if (!FHeldReply.isEmpty())
        out.push_back({std::exchange(FHeldReply, QByteArray())});
    if (!answer.TextBefore.isEmpty())
        out.push_back({answer.TextBefore});
    int delayMs = 0;
    const QByteArray sent = FFaults.SendReply(BuildFrame(ReplyStart, answer.Code, answer.Data), delayMs);
    const int slow = FFaults.SlowDelay(qint64(FLog.Requests().size()) - 1);
    // An empty frame is neither sent nor held. A held reply loses its delays and goes out at once
    // when a later request is answered, ahead of that request's own output.
    if (!sent.isEmpty() && FFaults.HoldReply())
        FHeldReply = sent;
    else if (!sent.isEmpty())
        out.push_back({sent, delayMs + slow});
    if (!answer.TextAfter.isEmpty())
        out.push_back({answer.TextAfter});
}

TDeviceModel::TAnswer TDeviceModel::Reply(std::uint8_t code, const QByteArray& data)
{
    TAnswer a;
    a.Code = code;
    a.Data = data;
    return a;
}

TDeviceModel::TAnswer TDeviceModel::Error(std::uint8_t code, const QString& violation)
{
    TAnswer a = Reply(ReplyError, QByteArray(1, char(code)));
    a.Violation = violation;
    return a;
}

// Fills the record first, then checks the login, then calls the handler, which relies on the
// record's fields. Before login a malformed memory command therefore gets the password error, not
// a length error.
TDeviceModel::TAnswer TDeviceModel::Execute(const TFrame& request, TRequestRecord& record)
{
    const QByteArray& p = request.Payload;
    if (IsMemoryCommand(request.Code)) {
        // Logged as far as the payload tells, whatever the answer.
        if (p.size() >= 3)
            record.Address = AddressOf(p);
        if (request.Code == CmdRead && p.size() >= 4)
            record.Length = At(p, 3);
        // What follows the three address bytes is data. A payload shorter than the address counts
        // as 0, which Write refuses.
        if (request.Code == CmdWrite)
            record.Length = int(std::max<qsizetype>(p.size() - 3, 0));
        if (request.Code == CmdBlockCrc && p.size() >= 5)
            record.Length = At(p, 3) | (At(p, 4) << 8);
        if (!FAuthenticated)
            return Error(ErrPassword, CommandName(request.Code) + QStringLiteral(" before authentication"));
    }
    switch (request.Code) {
    case CmdAuthenticate: return Authenticate(p);
    case CmdSetClock: return SetClock(p);
    case CmdRead: return Read(p, record);
    case CmdWrite: return Write(p, record);
    case CmdErase: return Erase(p, record);
    case CmdBlockCrc: return BlockCrc(p, record);
    case CmdRestart: return Restart(p);
    default: return Error(ErrCommand, QStringLiteral("unknown command %1").arg(request.Code));
    }
}

// The 64-bit length widens the sum, so it cannot wrap. In a memory of 4096 bytes, one byte at 4095
// fits and one at 4096 does not.
bool TDeviceModel::Reaches(std::uint32_t address, qint64 length) const
{
    return address + length <= FMemory.size();
}

TDeviceModel::TAnswer TDeviceModel::Authenticate(const QByteArray& payload)
{
    if (payload.size() != 3)
        return Error(ErrPacketLength, QStringLiteral("authenticate with %1 payload bytes").arg(payload.size()));
    // A wrong password also ends a login that held before, while a payload of the wrong size
    // leaves it alone.
    FAuthenticated = At(payload, 0) == FPassword[0] && At(payload, 1) == FPassword[1] && At(payload, 2) == FPassword[2];
    if (!FAuthenticated)
        return Error(ErrPassword);
    return Reply(ReplyAck);
}

TDeviceModel::TAnswer TDeviceModel::SetClock(const QByteArray& payload)
{
    if (payload.size() != 7)
        return Error(ErrPacketLength, QStringLiteral("set clock with %1 payload bytes").arg(payload.size()));
    const TDeviceClock c{At(payload, 0), At(payload, 1), At(payload, 2), At(payload, 3),
                         At(payload, 4), At(payload, 5), At(payload, 6), true};
    // Checked before FClock is assigned, so a refused request leaves the earlier setting in place.
    if (c.Second > 59 || c.Minute > 59 || c.Hour > 23 || c.WeekDay < 1 || c.WeekDay > 7 || c.Day < 1
        || c.Day > 31 || c.Month < 1 || c.Month > 12)
        return Error(ErrPacketLength, QStringLiteral("clock field out of range"));
    FClock = c;
    const QString text = QString::asprintf("Clock set to %04d-%02d-%02d %02d:%02d:%02d, weekday %d", 2000 + c.Year,
                                           c.Month, c.Day, c.Hour, c.Minute, c.Second, c.WeekDay);
    TAnswer a = Reply(ReplyAck);
    a.TextBefore = Line(text);
    return a;
}

TDeviceModel::TAnswer TDeviceModel::Read(const QByteArray& payload, const TRequestRecord& record)
{
    if (payload.size() != 4)
        return Error(ErrPacketLength, QStringLiteral("read with %1 payload bytes").arg(payload.size()));
    if (record.Length == 0 || record.Length > MaxChunk)
        return Error(ErrPacketLength, QStringLiteral("read of %1 bytes").arg(record.Length));
    // The start alone must lie in the memory, as the length is cut below: 8 bytes asked at 4092 of
    // 4096 deliver 4.
    if (!Reaches(record.Address, 1))
        return Error(ErrAddress);
    // At the end of the memory a read delivers what there is.
    const int available = int(std::min<qint64>(record.Length, FMemory.size() - record.Address));
    const int delivered = FFaults.ReadLength(record.Address, available);
    return Reply(ReplyData, FMemory.mid(record.Address, delivered));
}

TDeviceModel::TAnswer TDeviceModel::Write(const QByteArray& payload, const TRequestRecord& record)
{
    // Refusing length 0 also turns away payloads too short for an address, which the loop below
    // relies on when it indexes from byte 3.
    if (record.Length == 0 || record.Length % 2 != 0 || record.Length > MaxChunk)
        return Error(ErrPacketLength, QStringLiteral("write of %1 data bytes").arg(record.Length));
    // Unlike a read, a write must fit as a whole; otherwise nothing is programmed.
    if (!Reaches(record.Address, record.Length))
        return Error(ErrAddress);
    // Flash programming only clears bits.
    const int programmed = FFaults.ProgrammedLength(record.Length);
    // Writing 0x3C over 0xF0 leaves 0x30. When a fault shortens the programming, the rest keeps
    // its old bytes and the request is still acknowledged.
    for (int i = 0; i < programmed; ++i)
        FMemory[record.Address + i] = char(FMemory[record.Address + i] & payload[3 + i]);
    return Reply(ReplyAck);
}

TDeviceModel::TAnswer TDeviceModel::Erase(const QByteArray& payload, const TRequestRecord& record)
{
    if (payload.size() != 3)
        return Error(ErrPacketLength, QStringLiteral("erase with %1 payload bytes").arg(payload.size()));
    if (record.Address % SectorSize != 0)
        return Error(ErrAddress, QStringLiteral("erase at %1, not a sector start").arg(record.Address, 6, 16, QLatin1Char('0')));
    if (!Reaches(record.Address, 1))
        return Error(ErrAddress);
    // The last sector may be a partial one: in a memory of 5000 bytes, the erase at 4096 covers
    // 904. Replacing equal lengths keeps the memory's size.
    const qsizetype length = std::min<qsizetype>(SectorSize, FMemory.size() - record.Address);
    FMemory.replace(record.Address, length, QByteArray(length, char(0xFF)));
    TAnswer a = Reply(ReplyAck);
    if (FOptions.Chatter)
        a.TextBefore = Line(QString::asprintf("Sector %06X erased", record.Address));
    return a;
}

TDeviceModel::TAnswer TDeviceModel::BlockCrc(const QByteArray& payload, const TRequestRecord& record)
{
    if (payload.size() != 5)
        return Error(ErrPacketLength, QStringLiteral("block CRC with %1 payload bytes").arg(payload.size()));
    if (record.Length == 0 || record.Length > MaxCrcBlock)
        return Error(ErrCrcLength, QStringLiteral("block CRC over %1 bytes").arg(record.Length));
    // The whole block must lie in the memory, because the CRC reads straight from its buffer.
    if (!Reaches(record.Address, record.Length))
        return Error(ErrAddress);
    const std::uint16_t crc =
        Crc16(reinterpret_cast<const std::uint8_t*>(FMemory.constData()) + record.Address, record.Length);
    // The CRC goes out low byte first: 0x1234 is sent as 34 12.
    const char data[2] = {char(crc & 0xFF), char(crc >> 8)};
    return Reply(ReplyCrc, QByteArray(data, 2));
}

TDeviceModel::TAnswer TDeviceModel::Restart(const QByteArray& payload)
{
    if (!payload.isEmpty())
        return Error(ErrPacketLength, QStringLiteral("restart with %1 payload bytes").arg(payload.size()));
    // The reply goes out first; the device then boots and has forgotten the login.
    FAuthenticated = false;
    // The login alone is lost; memory and clock keep their contents. Answer queues the start text
    // behind the reply.
    TAnswer a = Reply(ReplyAck);
    a.TextAfter = Line(QString::asprintf("Zelk device started, memory %06X bytes, password required", int(FMemory.size())));
    return a;
}

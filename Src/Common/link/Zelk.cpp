#include "Zelk.h"

#include "DeviceCommands.h"
#include "Errors.h"
#include "MonotonicClock.h"
#include "TrafficLog.h"
#include "crc16.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace {
const std::uint8_t* Bytes(const QByteArray& a)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData());
}

// Whole milliseconds from now to then, rounded up; 0 when then has passed.
int MsUntil(qint64 thenNs, qint64 nowNs)
{
    if (thenNs <= nowNs)
        return 0;
    return static_cast<int>(std::min<qint64>((thenNs - nowNs + 999'999) / 1'000'000, INT_MAX));
}
} // namespace

std::uint8_t FrameLength(std::uint8_t n)
{
    return static_cast<std::uint8_t>(n + 4);
}

QString ResultText(int code)
{
    switch (code) {
    case ResultSuccess: return QStringLiteral("Операция выполнена успешно");
    case ResultUnknownError: return QStringLiteral("Неизвестная ошибка");
    case ResultNoReply: return QStringLiteral("Устройство не ответило вовремя");
    case ResultFlashWrite: return QStringLiteral("Ошибка записи флэш-памяти");
    case ResultFirstBlockCrc: return QStringLiteral("Не совпадает CRC первого блока");
    case ResultDeviceType: return QStringLiteral("Не совпадает тип устройства");
    case ResultTotalCrc: return QStringLiteral("Не совпадает общая CRC");
    case ResultBadAddress: return QStringLiteral("Указан неверный адрес флэш-памяти");
    case ResultLongProgPack: return QStringLiteral("ERROR_LONG_PROG_PACK");
    case ResultBadCommand: return QStringLiteral("ERROR_CMD");
    case ResultLongEepr: return QStringLiteral("ERROR_LONG_EEPR");
    case ResultWrongPassword: return QStringLiteral("Неверный пароль инженера");
    default: return QString();
    }
}

TZelk::TZelk(QObject* owner, std::unique_ptr<IComBackend> backend)
    : QObject(owner), ComPort(new TComPort(this, std::move(backend)))
{
    ComPort->setObjectName(QStringLiteral("ComPort"));
    ComPort->BaudRate = br19200;
    ComPort->Port = QStringLiteral("COM1");
    ComPort->Parity.Bits = prNone;
    ComPort->StopBits = sbOneStopBit;
    ComPort->DataBits = dbEight;
    ComPort->Events = evRxChar;
    ComPort->FlowControl.OutCTSFlow = false;
    ComPort->FlowControl.OutDSRFlow = false;
    ComPort->FlowControl.ControlDTR = dtrDisable;
    ComPort->FlowControl.ControlRTS = rtsDisable;
    ComPort->FlowControl.XonXoffOut = false;
    ComPort->FlowControl.XonXoffIn = false;
    ComPort->OnRxChar = [this](QObject* sender, int count) { ComPortRxChar(sender, count); };
}

TZelk::~TZelk() = default;

void TZelk::ComPortRxChar(QObject*, int count)
{
    QByteArray chunk(count, Qt::Uninitialized);
    // A port that hands over fewer bytes than it announced passes on only what it gave.
    chunk.resize(ComPort->Read(chunk.data(), count));
    Stats.BytesReceived += chunk.size();
    FEcho.Scan(FReceivedTotal, chunk);
    if (DebugLevel > 0)
        LogBytes("< ", Bytes(chunk), static_cast<int>(chunk.size()));
    ParseInput(chunk, false);
    ComPort->AwaitBytes(BytesAwaited());
}

int TZelk::BytesAwaited() const
{
    if (!Waiting || !Reply.isEmpty())
        return 1;
    // The rest of a frame the scan stopped at: the reply cannot be captured before it is there.
    const std::uint8_t* b = Bytes(RxBuffer);
    const qsizetype size = RxBuffer.size();
    if (size >= 3 && b[0] == ReplyStart && b[1] > 0 && b[1] <= MaxReplyBody && b[2] == Crc8(b, 2))
        return static_cast<int>(std::max<qsizetype>(1, b[1] + 4 - size));
    return 1;
}

void TZelk::ParseInput(const QByteArray& chunk, bool final)
{
    RxBuffer.append(chunk);
    FReceivedTotal += chunk.size();
    if (!Reply.isEmpty())
        return;
    Scan(final);
}

void TZelk::Scan(bool final)
{
    qsizetype i = 0;
    for (;;) {
        if (RxBuffer.size() < i + 5) {
            ConsumeInput(static_cast<int>(i), true);
            return;
        }
        const std::uint8_t* b = Bytes(RxBuffer) + i;
        const std::uint8_t n = b[1];
        if (b[0] != ReplyStart || n == 0 || n > MaxReplyBody || b[2] != Crc8(b, 2)) {
            ++i;
            continue;
        }
        if (RxBuffer.size() < i + n + 4) {
            if (!final) {
                // The candidate moves to the front and waits for the rest of its bytes.
                ConsumeInput(static_cast<int>(i), true);
                return;
            }
            ++i;
            continue;
        }
        if (b[3 + n] != Crc8(b + 3, n)) {
            ++i;
            continue;
        }
        ConsumeInput(static_cast<int>(i), true);
        const std::uint8_t code = Bytes(RxBuffer)[3];
        // The device cannot answer a request it has not been sent: a frame that had begun to
        // arrive before the request went out is a late reply, or one sent twice.
        const bool early = FReceivedTaken < FSentAt;
        // An error reply answers the oldest request still owed a reply: while owed replies are
        // settled (a resync), it is one of theirs.
        const bool error = code == DeviceReply::Error;
        if (Waiting && !early && (code == ExpectedCode || (error && FOwed.IsEmpty()))) {
            Reply = RxBuffer.left(n + 4);
            ConsumeInput(n + 4, false);
            return;
        }
        const QByteArray frame = RxBuffer.left(n + 4);
        ConsumeInput(n + 4, false);
        DropFrame(frame, early);
        i = 0;
    }
}

void TZelk::DropFrame(const QByteArray& frame, bool early)
{
    const bool owed = FOwed.Pay(Bytes(frame)[3]);
    if (!owed && !early)
        return;
    // A reply nobody owed that was there before its request: something on the line sent a reply
    // twice, and any reply taken since may be one of those.
    if (!owed) {
        ++FDoubts;
        ++FUnowed;
    }
    ++Stats.StrayReplies;
    LogBytes("Запоздалый ответ отброшен: ", Bytes(frame), static_cast<int>(frame.size()));
}

void TZelk::ConsumeInput(int count, bool asText)
{
    count = static_cast<int>(std::min<qsizetype>(count, RxBuffer.size()));
    if (count <= 0)
        return;
    const qint64 takenFrom = std::exchange(FReceivedTaken, FReceivedTaken + count);
    if (!asText) {
        RxBuffer.remove(0, count);
        FEcho.Forget(FReceivedTaken);
        return;
    }
    // The bytes leave the buffer before anything is logged, so a failing log cannot
    // make them count twice.
    QByteArray taken = RxBuffer.left(count);
    RxBuffer.remove(0, count);
    Stats.NoiseBytes += count;
    for (int i = 0; i < count; ++i)
        if (FEcho.Masked(takenFrom + i))
            taken[i] = '*';
    FEcho.Forget(FReceivedTaken);
    PendingText.append(taken);
    qsizetype lf;
    while ((lf = PendingText.indexOf('\n')) >= 0) {
        const QByteArray line = PendingText.left(lf);
        PendingText.remove(0, lf + 1);
        LogLine(line);
    }
}

bool TZelk::Exchange(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen,
                     std::uint8_t* replyData, std::uint8_t& replyLen, int& resultCode)
{
    resultCode = ResultSuccess;
    if (Cancelled()) {
        resultCode = ResultCancelled;
        return false;
    }
    ++Stats.Requests;
    try {
        if (!SettleOwedReplies()) {
            // The line could not be brought back in step: whatever came now might not be this
            // request's reply. A code stored meanwhile (the window's cancel) is kept.
            if (resultCode == ResultSuccess)
                resultCode = Cancelled() ? ResultCancelled : ResultNoReply;
            return false;
        }
        return Transfer(cmd, replyCode, payload, payloadLen, replyData, replyLen, resultCode);
    } catch (...) {
        // Whatever broke the exchange (a pulled cable, a failing traffic log), the code of success
        // set at its start must not stay behind as its outcome. A code stored meanwhile (a cancel)
        // is kept.
        if (resultCode == ResultSuccess)
            resultCode = ResultUnknownError;
        throw;
    }
}

bool TZelk::Transfer(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen,
                     std::uint8_t* replyData, std::uint8_t& replyLen, int& resultCode)
{
    // Refused before anything of the link changes, a held reply included.
    ZELK_ASSERT(payloadLen <= MaxPayload);
    TakeInReceived();
    bool result = false;
    int sent = 0;
    qint64 firstSentNs = 0;
    const int waitMs = FTimer.WaitMs(AttemptWaitMs);
    for (int attempt = 1; attempt <= AttemptCount; ++attempt) {
        // Nothing goes out after a cancel, and the attempt it cut short is no repeat.
        if (Cancelled())
            break;
        if (attempt > 1)
            ++Stats.Retries;
        try {
            SendFrame(cmd, replyCode, payload, payloadLen);
        } catch (...) {
            // The attempts that did go out may still be answered, at a time nobody knows.
            FOwed.Owe(sent, replyCode);
            throw;
        }
        ++sent;
        // The wait counts from before the frame went out: it includes the writing.
        const qint64 dueNs = FLastSentNs + qint64(waitMs) * 1'000'000;
        QDeadlineTimer deadline(Qt::PreciseTimer);
        deadline.setPreciseDeadline(dueNs / 1'000'000'000, dueNs % 1'000'000'000, Qt::PreciseTimer);
        if (attempt == 1)
            firstSentNs = FLastSentNs;
        // A port closed meanwhile (a cancel, a pulled cable) brings nothing more.
        if (Reply.isEmpty())
            WaitUntil([this] { return !Reply.isEmpty() || !ComPort->Connected(); }, deadline);
        if (Reply.isEmpty() && !Cancelled()) {
            // What the port held back for a frame that never completed joins the closing parse.
            ComPort->TakeHeldBack();
            if (Reply.isEmpty())
                ParseInput(QByteArray(), true);
        }
        Waiting = false;
        if (Reply.isEmpty())
            continue;
        const std::uint8_t* r = Bytes(Reply);
        if (r[3] == DeviceReply::Error) {
            ++Stats.ErrorReplies;
            resultCode = r[1] <= 1 ? int(ResultUnknownError) : r[4];
        } else {
            replyLen = std::min<std::uint8_t>(replyLen, static_cast<std::uint8_t>(r[1] - 1));
            if (replyLen > 0)
                std::memcpy(replyData, r + 4, replyLen);
            result = true;
        }
        break;
    }

    // Every attempt sent owes the device's reply; a captured one has paid for one of them.
    const bool captured = !Reply.isEmpty();
    // The device answers in order: a reply that no owed one could look like comes after all of
    // them, and those that have not come by now never will.
    if (captured)
        FOwed.AnsweredBy(Bytes(Reply)[3]);
    if (sent > 1 || !captured)
        FOwed.Owe(sent - (captured ? 1 : 0), replyCode);
    // Only a reply to the one attempt tells how long the device takes; one after a repeat tells
    // at most how long.
    if (captured) {
        const qint64 sinceFirstMs = (MonotonicNs() - firstSentNs) / 1'000'000;
        if (sent == 1)
            FTimer.Sample(sinceFirstMs);
        else
            FTimer.Repeated(sinceFirstMs);
    }
    const bool cancelled = !captured && Cancelled();
    if (!captured && !cancelled)
        ++Stats.Timeouts;
    // A code stored meanwhile (the window's cancel) is kept.
    if (!result && resultCode == ResultSuccess)
        resultCode = cancelled ? ResultCancelled : ResultNoReply;
    return result;
}

bool TZelk::SettleOwedReplies()
{
    // A new conversation: what the line owed the last one is gone with it, and what its
    // replies showed of the device's pace tells nothing about the next.
    if (FOwed.Follow(ComPort->Openings()))
        FTimer.Reset();
    // One request in flight: while the device may still be answering an earlier attempt, the
    // next request waits. Any reply taken for a later request's own shifts every reply after it:
    // a read or block CRC brings wrong data, an acknowledgement answers a request the device has
    // not carried out yet, an error reply is blamed on the request after its own.
    for (int round = 0; round < AttemptCount && !FOwed.IsEmpty(); ++round) {
        // The held reply has been delivered; what came behind it may be owed replies.
        Reply.clear();
        ParseInput(QByteArray(), false);
        if (FOwed.IsEmpty())
            return true;
        if (FOwed.OwesData())
            ++FDoubts;
        // A device that is only slow sends them within the time its replies take: waiting for
        // them sends nothing it has to take in while it is still busy.
        const qint64 due = FTimer.ExpectedMs(AttemptWaitMs) - (MonotonicNs() - FLastSentNs) / 1'000'000;
        if (due > 0)
            WaitUntil([this] { return FOwed.IsEmpty() || !ComPort->Connected(); }, QDeadlineTimer(due, Qt::PreciseTimer));
        if (FOwed.IsEmpty() || Cancelled() || !ComPort->Connected())
            return FOwed.IsEmpty();
        // They did not come: lost, perhaps. Ask rather than wait on: the resync's reply comes
        // after all of theirs. Its own repeats, if it needs any, are owed in turn.
        if (!Resync())
            break;
    }
    if (FOwed.IsEmpty())
        return true;
    // Unanswered, the resync proves nothing (and with read and CRC replies both owed, no reply
    // of the device could). The replies may still come, as late as any reply the line has shown;
    // a port closed meanwhile brings nothing more.
    WaitUntil([this] { return FOwed.IsEmpty() || !ComPort->Connected(); },
              QDeadlineTimer(std::max<qint64>(FTimer.LongestMs(), AttemptWaitMs), Qt::PreciseTimer));
    return FOwed.IsEmpty();
}

bool TZelk::Resync()
{
    // A request that changes nothing and expects a code unlike the owed replies': address 0, one
    // byte, the block CRC (or a read when CRC replies are owed).
    const bool crc = !FOwed.Owes(DeviceReply::Crc);
    if (!crc && FOwed.Owes(DeviceReply::Data))
        return false;
    return Resync(crc ? DeviceReply::Crc : DeviceReply::Data);
}

bool TZelk::Resync(std::uint8_t replyCode)
{
    ++Stats.Resyncs;
    const bool crc = replyCode == DeviceReply::Crc;
    const std::uint8_t payload[5] = {0, 0, 0, 1, 0};
    std::uint8_t reply[2];
    std::uint8_t length = sizeof reply;
    int code = 0;
    // Should it need repeats itself, they are owed under its own code. Unanswered, it proves
    // nothing, and the request it was for does not go out.
    return Transfer(crc ? DeviceCommand::BlockCrc : DeviceCommand::Read, replyCode, payload, crc ? 5 : 4, reply, length,
                    code);
}

bool TZelk::SettleLine(int& resultCode)
{
    resultCode = ResultSuccess;
    if (Cancelled()) {
        resultCode = ResultCancelled;
        return false;
    }
    // The caller doubts a reply the link took: a reply nobody knew of may still be on the way, of
    // either code that carries data. A resync of each code, each dropping what the other's code
    // brings: once both replies are in, neither kind is left on the way.
    if (!SettleOwedReplies() || !Resync(DeviceReply::Data) || !SettleOwedReplies() || !Resync(DeviceReply::Crc)
        || !SettleOwedReplies()) {
        if (resultCode == ResultSuccess)
            resultCode = Cancelled() ? ResultCancelled : ResultNoReply;
        return false;
    }
    return true;
}

void TZelk::Cancel()
{
    FCancelled = true;
    FCancelledOpen = ComPort->Openings();
}

bool TZelk::Cancelled() const
{
    return FCancelled && FCancelledOpen == ComPort->Openings();
}

void TZelk::TakeInReceived()
{
    // The port hands over what it has already received.
    ComPort->TakeArrived();
    FSentAt = FReceivedTotal;
    // A held reply has been delivered; what lies behind it is scanned now, with nothing armed.
    if (Waiting)
        return;
    Reply.clear();
    Scan(false);
}

bool TZelk::RepliesTrustedSince(quint64 mark)
{
    TakeInReceived();
    return FDoubts == mark;
}

bool TZelk::Command(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen,
                    int& resultCode)
{
    std::uint8_t capacity = 0;
    return Exchange(cmd, replyCode, payload, payloadLen, nullptr, capacity, resultCode);
}

void TZelk::SendFrame(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen)
{
    ZELK_ASSERT(payloadLen <= MaxPayload);
    FLastSentNs = MonotonicNs();
    std::uint8_t frame[MaxPayload + 5];
    const std::uint8_t n = static_cast<std::uint8_t>(payloadLen + 1);
    frame[0] = RequestStart;
    frame[1] = n;
    frame[2] = Crc8(frame, 2);
    frame[3] = cmd;
    if (payloadLen > 0)
        std::memcpy(frame + 4, payload, payloadLen);
    frame[3 + n] = Crc8(frame + 3, n);
    Reply.clear();
    ExpectedCode = replyCode;
    Waiting = true;
    // The password is on the line from its request until the next request goes out.
    if (cmd == DeviceCommand::Authenticate)
        FEcho.Watch(payload, payloadLen);
    else
        FEcho.Stop();
    // It leaves no copy on the stack either.
    const auto wipe = qScopeGuard([&frame] { sodium_memzero(frame, sizeof frame); });
    WriteBytes(frame, FrameLength(n));
}

void TZelk::WriteBytes(const std::uint8_t* data, int len)
{
    if (DebugLevel > 0)
        LogBytes("> ", data, len);
    ComPort->Write(data, len);
    Stats.BytesSent += len;
}

template <typename Done>
void TZelk::WaitUntil(Done done, const QDeadlineTimer& deadline)
{
    // A reply that comes within QuickReplyMs is waited for on the port alone: at full speed a
    // pass of the event loop costs more than the device's whole answer. The loop still runs every
    // EventPassMs meanwhile, and takes over a wait that lasts longer.
    const qint64 endNs = deadline.deadlineNSecs();
    qint64 quickEndNs = 0;
    for (bool direct = true; direct;) {
        if (done() || Cancelled())
            return;
        qint64 now = MonotonicNs();
        if (quickEndNs == 0)
            quickEndNs = now + qint64(QuickReplyMs) * 1'000'000;
        if (now >= endNs || now >= quickEndNs)
            break;
        // A pass when one is due, then the wait itself: with passes due at every wait, a wait
        // made of passes alone would spin.
        if (now >= FEventPassNs) {
            QCoreApplication::processEvents();
            if (done() || Cancelled())
                return;
            now = MonotonicNs();
            FEventPassNs = now + qint64(EventPassMs) * 1'000'000;
            if (now >= endNs || now >= quickEndNs)
                break;
        }
        qint64 sliceEndNs = std::min(endNs, quickEndNs);
        if (EventPassMs > 0)
            sliceEndNs = std::min(sliceEndNs, FEventPassNs);
        const int slice = MsUntil(sliceEndNs, now);
        // A read that sleeps until the reply comes may end as late as the deadline; a window's
        // wait ends at its slice, for its next pass.
        const int latest = EventPassMs > 0 ? MsUntil(endNs, now) : slice;
        direct = ComPort->WaitForArrival(slice, latest) >= 0;
    }
    // Sleeps in the event loop: the receive path, repaints and a Cancel click run here. Each
    // round blocks until something happens; the timer makes the deadline one of those things.
    std::optional<QTimer> wake;
    // A cancel ends every wait of the link: it comes from a handler run by processEvents here.
    while (!done() && !Cancelled() && !deadline.hasExpired()) {
        if (!wake) {
            wake.emplace();
            wake->setSingleShot(true);
            wake->setTimerType(Qt::PreciseTimer);
        }
        if (!wake->isActive())
            wake->start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        FEventPassNs = MonotonicNs() + qint64(EventPassMs) * 1'000'000;
    }
}

void TZelk::LogLine(const QByteArray& text)
{
    AppendLogLine(LogFileName, text);
}

void TZelk::LogBytes(const char* prefix, const std::uint8_t* data, int count)
{
    // The engineer password travels in the authentication request: its payload and the
    // check byte computed from it never reach the log in clear, nor does an echo of them among
    // the received bytes (a received chunk is logged before it joins the receive buffer).
    const bool request = std::strcmp(prefix, "> ") == 0;
    const bool login = request && count > 3 && data[3] == DeviceCommand::Authenticate;
    const QByteArray hex = HexBytes(data, count, [&](int i) {
        return login ? i >= 4 : !request && FEcho.Masked(FReceivedTotal + i);
    });
    FlushText();
    LogLine(prefix + hex);
}

void TZelk::FlushText()
{
    if (PendingText.isEmpty())
        return;
    const QByteArray text = std::exchange(PendingText, QByteArray());
    LogLine(text);
}

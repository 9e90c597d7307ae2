/*
 * Builds frames and finds them again in a buffered byte stream. Append only stores bytes; Next
 * scans from the front, drops what it rejects and removes the frame it returns. Callers therefore
 * repeat Next until it returns nothing.
 */
#include "FrameScanner.h"

#include "crc16.h"

namespace {
const std::uint8_t* Bytes(const QByteArray& a, qsizetype at)
{
    return reinterpret_cast<const std::uint8_t*>(a.constData()) + at;
}
} // namespace

QByteArray BuildFrame(std::uint8_t start, std::uint8_t code, QByteArrayView payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 5);
    frame.append(char(start));
    frame.append(char(payload.size() + 1));
    frame.append(char(Crc8(Bytes(frame, 0), 2)));
    frame.append(char(code));
    frame.append(payload.data(), payload.size());
    frame.append(char(Crc8(Bytes(frame, 3), int(payload.size() + 1))));
    return frame;
}

TFrameScanner::TFrameScanner(std::uint8_t start, int maxBody) : FStart(start), FMaxBody(maxBody) {}

void TFrameScanner::Append(QByteArrayView bytes)
{
    FBuffer.append(bytes.data(), bytes.size());
}

std::optional<TFrame> TFrameScanner::Next(QByteArray* passedOver)
{
    auto passOver = [&](qsizetype count) {
        if (passedOver)
            passedOver->append(FBuffer.constData(), count);
        FPassedOver += count;
        FBuffer.remove(0, count);
    };
    qsizetype i = 0;
    for (;;) {
        // Five bytes is the shortest frame: start, length, header check, code, body check.
        // Removing the i rejected bytes before waiting keeps them from being scanned and counted
        // again.
        if (FBuffer.size() < i + 5) {
            passOver(i);
            return std::nullopt;
        }
        const std::uint8_t* at = Bytes(FBuffer, i);
        const int n = at[1];
        if (at[0] != FStart || n == 0 || n > FMaxBody || at[2] != Crc8(at, 2)) {
            ++i;
            continue;
        }
        if (FBuffer.size() < i + n + 4) {
            passOver(i);
            return std::nullopt;
        }
        if (at[3 + n] != Crc8(at + 3, n)) {
            ++i;
            continue;
        }
        // The payload is copied out first, because passOver changes FBuffer and at may no longer
        // be valid. The frame then lies at index 0.
        TFrame frame{at[3], QByteArray(reinterpret_cast<const char*>(at + 4), n - 1)};
        passOver(i);
        FBuffer.remove(0, n + 4);
        return frame;
    }
}

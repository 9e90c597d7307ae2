#pragma once
// Frames on the serial line, either direction: start byte, body length N, CRC-8 of those two,
// N body bytes (the command or reply code, then the payload), CRC-8 of the body.
#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

struct TFrame {
    std::uint8_t Code = 0; // command byte of a request, reply code of a reply
    QByteArray Payload;
};

// The whole frame for a code and a payload of at most 254 bytes.
QByteArray BuildFrame(std::uint8_t start, std::uint8_t code, QByteArrayView payload);

// Finds frames with one start byte in a byte stream that arrives in pieces. A position starts a
// frame when its start byte, a length in 1..maxBody and both checks agree; every other byte is
// passed over, one at a time, so a frame hidden behind a false start is still found.
class TFrameScanner {
public:
    TFrameScanner(std::uint8_t start, int maxBody);

    void Append(QByteArrayView bytes);
    // The next whole frame, or nothing until more bytes come. Bytes passed over in front of it
    // are appended to *passedOver when given. A candidate whose header checks out waits for
    // its remaining bytes; fewer than five bytes always wait.
    std::optional<TFrame> Next(QByteArray* passedOver = nullptr);

    qint64 PassedOver() const { return FPassedOver; }
    const QByteArray& Pending() const { return FBuffer; }
    void Clear() { FBuffer.clear(); }

private:
    std::uint8_t FStart;
    int FMaxBody;
    QByteArray FBuffer;
    qint64 FPassedOver = 0;
};

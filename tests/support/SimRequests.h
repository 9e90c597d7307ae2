#pragma once
// Request frames as the programmer sends them, and the reply frames and text lines that a
// virtual device sent back, for tests that talk to zelksim or its model directly.
#include "DeviceProtocol.h"
#include "FrameScanner.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

namespace SimRequests {

QByteArray Request(std::uint8_t command, const QByteArray& payload = {});
QByteArray Address(std::uint32_t address); // three bytes, least significant first
QByteArray Crc(std::uint16_t crc);         // the data of a block-CRC reply

QByteArray Authenticate(const QByteArray& password = QByteArray::fromHex("5831FF"));
QByteArray Read(std::uint32_t address, int count);
QByteArray Write(std::uint32_t address, const QByteArray& data);
QByteArray Erase(std::uint32_t address);
QByteArray BlockCrc(std::uint32_t address, int length);
QByteArray Restart();

struct TReplies {
    std::vector<TFrame> Frames;
    QByteArray Text; // every byte that was no reply frame, in order
};
// Splits what a device sent into reply frames and the rest.
TReplies Split(const QByteArray& fromDevice);

} // namespace SimRequests

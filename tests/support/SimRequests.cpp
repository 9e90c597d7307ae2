/*
 * Packs arguments into little-endian payloads and wraps them through one framing call, so the
 * request builders differ just in command and payload. Split works the other way on a device's
 * output.
 */
#include "SimRequests.h"

using namespace ZelkDevice;

namespace SimRequests {

QByteArray Request(std::uint8_t command, const QByteArray& payload)
{
    return BuildFrame(RequestStart, command, payload);
}

QByteArray Address(std::uint32_t address)
{
    // 0x012345 becomes the bytes 45 23 01; bits above the lowest 24 are dropped.
    const char bytes[3] = {char(address & 0xFF), char((address >> 8) & 0xFF), char((address >> 16) & 0xFF)};
    return QByteArray(bytes, 3);
}

QByteArray Authenticate(const QByteArray& password)
{
    return Request(CmdAuthenticate, password);
}

QByteArray Read(std::uint32_t address, int count)
{
    return Request(CmdRead, Address(address) + char(count));
}

QByteArray Write(std::uint32_t address, const QByteArray& data)
{
    return Request(CmdWrite, Address(address) + data);
}

QByteArray Erase(std::uint32_t address)
{
    return Request(CmdErase, Address(address));
}

QByteArray BlockCrc(std::uint32_t address, int length)
{
    // The length takes two bytes, low one first: 4096 is 0x1000 and goes out as 00 10.
    return Request(CmdBlockCrc, Address(address) + char(length & 0xFF) + char(length >> 8));
}

QByteArray Restart()
{
    return Request(CmdRestart);
}

QByteArray Crc(std::uint16_t crc)
{
    const char bytes[2] = {char(crc & 0xFF), char(crc >> 8)};
    return QByteArray(bytes, 2);
}

TReplies Split(const QByteArray& fromDevice)
{
    TReplies replies;
    TFrameScanner scanner(ReplyStart, MaxReplyBody);
    scanner.Append(fromDevice);
    while (auto frame = scanner.Next(&replies.Text))
        replies.Frames.push_back(*frame);
    // A frame still incomplete at the end of the input counts as text, so no trailing byte is
    // lost.
    replies.Text += scanner.Pending();
    return replies;
}

} // namespace SimRequests

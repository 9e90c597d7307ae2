#pragma once
// The device's side of the serial protocol: frame bytes, commands, reply and error codes,
// and the geometry of its flash memory.
#include <cstdint>

namespace ZelkDevice {

constexpr std::uint8_t RequestStart = 0xCE;
constexpr std::uint8_t ReplyStart = 0xCB;
constexpr int MaxRequestBody = 69; // command byte and up to 68 payload bytes
constexpr int MaxReplyBody = 65;   // reply code and up to 64 data bytes

enum TCommand : std::uint8_t {
    CmdSetClock = 9,
    CmdRead = 8,
    CmdWrite = 10,
    CmdErase = 11,
    CmdBlockCrc = 15,
    CmdRestart = 16,
    CmdAuthenticate = 19,
};

constexpr std::uint8_t ReplyAck = '1';
constexpr std::uint8_t ReplyError = '2';
constexpr std::uint8_t ReplyData = '6';
constexpr std::uint8_t ReplyCrc = '7';

enum TErrorCode : std::uint8_t {
    ErrAddress = 21,     // address outside the flash memory
    ErrPacketLength = 22, // ERROR_LONG_PROG_PACK
    ErrCommand = 23,     // ERROR_CMD
    ErrCrcLength = 24,   // ERROR_LONG_EEPR
    ErrPassword = 27,    // wrong engineer password, or not logged in
};

constexpr int SectorSize = 4096;
constexpr int MaxChunk = 64;       // data bytes of one read reply or write request
constexpr int MaxCrcBlock = 4096;
constexpr int DefaultMemorySize = 0x200000;
constexpr int MaxMemorySize = 0x1000000; // what three address bytes reach

} // namespace ZelkDevice

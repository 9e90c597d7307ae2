#pragma once
// The device's command bytes and the reply codes their answers carry.
#include <cstdint>

namespace DeviceCommand {
constexpr std::uint8_t Read = 8;
constexpr std::uint8_t SetClock = 9;
constexpr std::uint8_t Write = 10;
constexpr std::uint8_t Erase = 11;
constexpr std::uint8_t BlockCrc = 15;
constexpr std::uint8_t Restart = 16;
constexpr std::uint8_t Authenticate = 19;  // its payload is the engineer password
} // namespace DeviceCommand

namespace DeviceReply {
constexpr std::uint8_t Ack = '1';
constexpr std::uint8_t Error = '2';  // whatever the request expected; the error code follows
constexpr std::uint8_t Data = '6';
constexpr std::uint8_t Crc = '7';
} // namespace DeviceReply

#pragma once
// Checksums of the device protocol: CRC-8/MAXIM-DOW protects every frame on the line,
// CRC-16/ARC compares blocks of device memory with our copy.
#include <cstdint>

void Crc8Update(std::uint8_t b, std::uint8_t& crc);
std::uint8_t Crc8(const std::uint8_t* data, int len);

void Crc16Update(std::uint8_t b, std::uint16_t& crc);
std::uint16_t Crc16(const std::uint8_t* data, int len);

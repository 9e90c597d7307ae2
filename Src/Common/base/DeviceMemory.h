#pragma once
// The device's memory as every layer sees it: its sectors, the chunks data travels in, the blocks
// its CRC covers, the 24-bit address space, and how an address is written in messages.
#include <QString>

namespace DeviceMemory {
constexpr int SectorSize = 4096;
constexpr int ChunkSize = 64;
constexpr int CrcBlockSize = 4096;
constexpr int AddressSpace = 0x1000000;
} // namespace DeviceMemory

// An address as the messages show it: six upper-case hexadecimal digits, without 0x.
QString AddressText(int address);

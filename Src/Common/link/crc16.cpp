/*
 * Computes both checksums bit by bit, low bit first; a running value that starts at 0 can be fed
 * in pieces and ends as the whole block's.
 */
#include "crc16.h"

void Crc8Update(std::uint8_t b, std::uint8_t& crc)
{
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C) : static_cast<std::uint8_t>(crc >> 1);
}

std::uint8_t Crc8(const std::uint8_t* data, int len)
{
    std::uint8_t crc = 0;
    for (int i = 0; i < len; ++i)
        Crc8Update(data[i], crc);
    return crc;
}

void Crc16Update(std::uint8_t b, std::uint16_t& crc)
{
    crc ^= b;
    // Low bit first, so 0xA001 is the polynomial 0x8005 with its bits reversed.
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
}

std::uint16_t Crc16(const std::uint8_t* data, int len)
{
    std::uint16_t crc = 0;
    for (int i = 0; i < len; ++i)
        Crc16Update(data[i], crc);
    return crc;
}

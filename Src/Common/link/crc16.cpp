#include "crc16.h"

#include <array>

namespace {

// The register after shifting each byte value through the eight steps of the polynomial: one
// lookup per byte instead of eight shifts, the same results.
template <typename T>
constexpr std::array<T, 256> TableOf(T polynomial)
{
    std::array<T, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        T crc = static_cast<T>(b);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<T>((crc >> 1) ^ polynomial) : static_cast<T>(crc >> 1);
        table[b] = crc;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> Crc8Table = TableOf<std::uint8_t>(0x8C);
constexpr std::array<std::uint16_t, 256> Crc16Table = TableOf<std::uint16_t>(0xA001);

// Eight bytes a step for the blocks of device memory: slice k holds the register after a byte
// followed by k zero bytes, so the eight lookups of a step are independent of each other.
constexpr std::array<std::array<std::uint16_t, 256>, 8> Crc16Slices = [] {
    std::array<std::array<std::uint16_t, 256>, 8> slices{};
    slices[0] = Crc16Table;
    for (int k = 1; k < 8; ++k)
        for (unsigned b = 0; b < 256; ++b) {
            const std::uint16_t before = slices[k - 1][b];
            slices[k][b] = static_cast<std::uint16_t>((before >> 8) ^ Crc16Table[before & 0xFF]);
        }
    return slices;
}();

} // namespace

void Crc8Update(std::uint8_t b, std::uint8_t& crc)
{
    crc = Crc8Table[crc ^ b];
}

std::uint8_t Crc8(const std::uint8_t* data, int len)
{
    std::uint8_t crc = 0;
    for (int i = 0; i < len; ++i)
        crc = Crc8Table[crc ^ data[i]];
    return crc;
}

void Crc16Update(std::uint8_t b, std::uint16_t& crc)
{
    crc = static_cast<std::uint16_t>((crc >> 8) ^ Crc16Table[(crc ^ b) & 0xFF]);
}

std::uint16_t Crc16(const std::uint8_t* data, int len)
{
    std::uint16_t crc = 0;
    const auto& t = Crc16Slices;
    for (; len >= 8; data += 8, len -= 8) {
        const unsigned first = (crc ^ data[0]) & 0xFF;
        const unsigned second = ((crc >> 8) ^ data[1]) & 0xFF;
        crc = static_cast<std::uint16_t>(t[7][first] ^ t[6][second] ^ t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]]
                                         ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]]);
    }
    for (int i = 0; i < len; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ Crc16Table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

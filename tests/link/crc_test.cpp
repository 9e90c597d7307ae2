#include "crc16.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
const std::uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
}

TEST(Crc, CheckValuesOfThePublishedParameterSets)
{
    EXPECT_EQ(Crc8(kDigits, 9), 0xA1);
    EXPECT_EQ(Crc16(kDigits, 9), 0xBB3D);
}

TEST(Crc, UpdateStepsFoldLikeTheWholeRun)
{
    // Both folds start from zero and end without a last step; the whole-run functions must agree
    // with exactly that.
    std::uint8_t c8 = 0;
    std::uint16_t c16 = 0;
    for (std::uint8_t b : kDigits) {
        Crc8Update(b, c8);
        Crc16Update(b, c16);
    }
    EXPECT_EQ(c8, Crc8(kDigits, 9));
    EXPECT_EQ(c16, Crc16(kDigits, 9));
}

TEST(Crc, HeaderChecksOfTheExampleFrames)
{
    const std::uint8_t request[] = {0xCE, 0x01};
    const std::uint8_t reply1[] = {0xCB, 0x01};
    const std::uint8_t reply2[] = {0xCB, 0x02};
    EXPECT_EQ(Crc8(request, 2), 0x36);
    EXPECT_EQ(Crc8(reply1, 2), 0xC9);
    EXPECT_EQ(Crc8(reply2, 2), 0x2B);
    const std::uint8_t restart[] = {0x10};
    EXPECT_EQ(Crc8(restart, 1), 0x9D);
    const std::uint8_t errorBody[] = {0x32, 0x1B};
    EXPECT_EQ(Crc8(errorBody, 2), 0x01);
}

// One update step as the device protocol defines it, bit by bit.
template <typename T>
T BitwiseStep(unsigned start, unsigned b, T polynomial)
{
    T crc = static_cast<T>(start ^ b);
    for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 1) ? static_cast<T>((crc >> 1) ^ polynomial) : static_cast<T>(crc >> 1);
    return crc;
}

// The update steps against their definition for every byte value and a spread of running values
// (every one for the 8-bit check).
TEST(Crc, UpdateStepsMatchTheBitwiseDefinition)
{
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned start = 0; start < 256; ++start) {
            std::uint8_t crc = static_cast<std::uint8_t>(start);
            Crc8Update(static_cast<std::uint8_t>(b), crc);
            ASSERT_EQ(crc, BitwiseStep<std::uint8_t>(start, b, 0x8C)) << "byte " << b << " from " << start;
        }
        for (unsigned start = 0; start < 65536; start += 251) {
            std::uint16_t crc = static_cast<std::uint16_t>(start);
            Crc16Update(static_cast<std::uint8_t>(b), crc);
            ASSERT_EQ(crc, BitwiseStep<std::uint16_t>(start, b, 0xA001)) << "byte " << b << " from " << start;
        }
    }
}

// The whole-run CRC-16, eight bytes a step, against the update step byte by byte: every length up
// to a few steps and a block of device memory, from every start of a step.
TEST(Crc, WholeRunOfAnyLengthFoldsLikeItsSteps)
{
    std::uint8_t data[4096 + 16];
    for (std::size_t i = 0; i < sizeof data; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 3) * 7 + 1);
    for (const int len : {0, 1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 63, 64, 65, 4095, 4096}) {
        for (int offset = 0; offset < 8; ++offset) {
            std::uint16_t folded = 0;
            for (int i = 0; i < len; ++i)
                Crc16Update(data[offset + i], folded);
            ASSERT_EQ(Crc16(data + offset, len), folded) << "length " << len << " from " << offset;
        }
    }
}

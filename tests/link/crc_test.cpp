/*
 * Pins the 8-bit and 16-bit checksums to fixed results, over whole buffers and byte by byte, so
 * that a change to either routine shows at once.
 */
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

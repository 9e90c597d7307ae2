// Numbers in hexadecimal as the messages, the journal and the fields show them.
#include "DeviceMemory.h"
#include "HexText.h"

#include <gtest/gtest.h>

// Pins the hexadecimal texts by fixed rows: the width is a least number of digits, so 0x1003E1F at
// width 6 keeps all seven, and HexText is HexDigits behind 0x.
TEST(HexText, UpperCaseDigitsWithLeadingZerosToTheirWidth)
{
    const struct {
        qint64 Value;
        int Width;
        const char* Digits;
    } rows[] = {
        {0x1000, 6, "001000"}, {0xABCDEF, 6, "ABCDEF"}, {0x1003E1F, 6, "1003E1F"}, {0, 0, "0"}, {0x5DC, 0, "5DC"},
        {0x3a, 2, "3A"}, {0xF, 4, "000F"}, {0xFFFFFF, 6, "FFFFFF"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HexDigits(row.Value, row.Width), QLatin1String(row.Digits)) << row.Digits;
        EXPECT_EQ(HexText(row.Value, row.Width), QStringLiteral("0x") + QLatin1String(row.Digits)) << row.Digits;
    }
}

TEST(HexText, AnAddressInAMessageIsTheWordItIsHeldIn)
{
    EXPECT_EQ(AddressText(0x1000), "001000");
    EXPECT_EQ(AddressText(0xFFF000), "FFF000");
    // A negative address comes out as its 32-bit two's complement, eight digits, with no minus
    // sign.
    EXPECT_EQ(AddressText(-1), "FFFFFFFF");
}

// A number's bytes in memory, for every format, at the edges of its width; and the stamp's text.
#include "UnitStamp.h"

#include <gtest/gtest.h>

namespace {

struct TBytesCase {
    qint64 Number;
    int Width;
    TStampFormat Format;
    QByteArray Bytes;
};

class StampBytesTest : public ::testing::TestWithParam<TBytesCase> {};

TEST_P(StampBytesTest, NumberBecomesItsBytesZeroPadded)
{
    const TBytesCase& c = GetParam();
    // Stops the case before StampBytes is asked for a number that does not fit its width.
    ASSERT_TRUE(StampFits(c.Number, c.Width, c.Format));
    // Compared as spaced hex, so that a failure prints readable bytes.
    EXPECT_EQ(StampBytes(c.Number, c.Width, c.Format).toHex(' '), c.Bytes.toHex(' '));
}

// What a byte of width holds depends on the format: eight bits in the two binary ones, two decimal
// digits in Bcd, one text character in Decimal and Hex. So 1234 in 3 Bcd bytes is 00 12 34, while
// 0xBEEF in 6 Hex bytes is the text 00BEEF, in capitals.
INSTANTIATE_TEST_SUITE_P(Formats, StampBytesTest, ::testing::Values(
    TBytesCase{0x1234, 4, TStampFormat::LittleEndian, QByteArray::fromHex("34120000")},
    TBytesCase{0x1234, 4, TStampFormat::BigEndian, QByteArray::fromHex("00001234")},
    TBytesCase{255, 1, TStampFormat::LittleEndian, QByteArray::fromHex("ff")},
    TBytesCase{0x7FFFFFFFFFFFFFFF, 8, TStampFormat::BigEndian, QByteArray::fromHex("7fffffffffffffff")},
    TBytesCase{1234, 3, TStampFormat::Bcd, QByteArray::fromHex("001234")},
    TBytesCase{99, 1, TStampFormat::Bcd, QByteArray::fromHex("99")},
    TBytesCase{42, 6, TStampFormat::Decimal, QByteArray("000042")},
    TBytesCase{123456, 6, TStampFormat::Decimal, QByteArray("123456")},
    TBytesCase{0xBEEF, 6, TStampFormat::Hex, QByteArray("00BEEF")},
    TBytesCase{0, 2, TStampFormat::Hex, QByteArray("00")}));

struct TFitCase {
    qint64 Number;
    int Width;
    TStampFormat Format;
};

class StampTooWideTest : public ::testing::TestWithParam<TFitCase> {};

TEST_P(StampTooWideTest, NumberThatDoesNotFitIsRefused)
{
    const TFitCase& c = GetParam();
    EXPECT_FALSE(StampFits(c.Number, c.Width, c.Format));
}

// The first five are one above the largest number that fits: 255, 65535, 99, 999999 and 0xFFF. A
// negative number is refused in itself, and so is a width of 9, even for 1: a qint64 fills no more
// than 8 bytes.
INSTANTIATE_TEST_SUITE_P(Edges, StampTooWideTest, ::testing::Values(
    TFitCase{256, 1, TStampFormat::LittleEndian}, TFitCase{65536, 2, TStampFormat::BigEndian},
    TFitCase{100, 1, TStampFormat::Bcd}, TFitCase{1000000, 6, TStampFormat::Decimal},
    TFitCase{0x1000, 3, TStampFormat::Hex}, TFitCase{-1, 4, TStampFormat::LittleEndian},
    TFitCase{1, 9, TStampFormat::LittleEndian}));

TEST(StampTextTest, AddressWidthAndFormatAreRead)
{
    QString problem;
    // The address is read as hex with or without 0x, so "10" below is 0x10. A stamp that names no
    // format leaves Format empty, which callers can tell from a format that was chosen.
    const std::optional<TStampSpec> plain = ParseStamp(QStringLiteral("0x1F00:4"), &problem);
    ASSERT_TRUE(plain) << problem.toStdString();
    EXPECT_EQ(plain->Address, 0x1F00);
    EXPECT_EQ(plain->Width, 4);
    EXPECT_FALSE(plain->Format);
    const std::optional<TStampSpec> bcd = ParseStamp(QStringLiteral("10:3:bcd"), &problem);
    ASSERT_TRUE(bcd);
    EXPECT_EQ(bcd->Address, 0x10);
    EXPECT_EQ(bcd->Format, TStampFormat::Bcd);
}

TEST(StampTextTest, BadStampsNameTheirFault)
{
    // Each text is paired with a word its message must hold. Too few or too many fields are
    // answered with the form itself. 1000000 is hex and one above FFFFFF. "+4" is refused although
    // common number parsers accept the sign.
    const std::pair<const char*, const char*> cases[] = {
        {"1000", "ADDRESS:WIDTH"}, {"xyz:4", "address"}, {"1000000:4", "address"}, {"10:0", "width"},
        {"10:9:le", "width"},      {"10:4:octal", "format"}, {"10:4:le:1", "ADDRESS:WIDTH"}, {"10:+4", "width"},
    };
    for (const auto& [text, word] : cases) {
        QString problem;
        EXPECT_FALSE(ParseStamp(QLatin1String(text), &problem)) << text;
        EXPECT_TRUE(problem.contains(QLatin1String(word))) << text << ": " << problem.toStdString();
    }
}

} // namespace

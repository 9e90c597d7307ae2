// The Intel HEX and S-record readers and writers: what good files give, how each kind of bad
// line is named, and that what is written reads back as the same regions.
#include "FileTestSupport.h"
#include "HexImage.h"
#include "ImageFormat.h"
#include "ImageTextDetection.h"
#include "SRecordImage.h"

#include <gtest/gtest.h>

#include <optional>

// Prints at most the first 40 bytes of a region, since the round-trip tests compare regions of
// over a megabyte; the full length still shows when one is too long or too short.
void PrintTo(const TImageRegion& region, std::ostream* out)
{
    *out << "0x" << std::hex << region.Address << std::dec << ": " << region.Data.size() << " bytes "
         << region.Data.left(40).toHex().toStdString();
}

namespace {

using TParser = TImageRegions (*)(const QByteArray&);
using TWriter = QByteArray (*)(const TImageRegions&, int);

// Builds an expected region from digits written two to a byte: Region(0x200, "AA55") is 2 bytes,
// 0xAA at 0x200 and 0x55 at 0x201.
TImageRegion Region(int address, const char* hexBytes)
{
    return {address, QByteArray::fromHex(hexBytes)};
}

// One good text and the regions it must give. Parse picks the reader, so HEX and S-record rows
// share one test.
struct TGoodRow {
    const char* Name;
    TParser Parse;
    // Converted to a QByteArray up to the first zero byte, so a row's text can't hold one.
    const char* Text;
    // In rising address order and with gaps between them, whatever the order of the records in the
    // text.
    TImageRegions Regions;
};

void PrintTo(const TGoodRow& row, std::ostream* out)
{
    *out << row.Name;
}

class GoodImageText : public ::testing::TestWithParam<TGoodRow> {};

TEST_P(GoodImageText, GivesItsRegions)
{
    EXPECT_EQ(GetParam().Parse(GetParam().Text), GetParam().Regions);
}

const char* const WikipediaHex = ":10010000214601360121470136007EFE09D2190140\n"
                                 ":100110002146017E17C20001FF5F16002148011928\n"
                                 ":10012000194E79234623965778239EDA3F01B2CAA7\n"
                                 ":100130003F0156702B5E712B722B732146013421C7\n";
// The 64 data bytes of four 16-byte records at 0x100, 0x110, 0x120 and 0x130. As each record
// starts where the one before ends, they join into one region from 0x100 to 0x13F.
const char* const WikipediaBytes = "214601360121470136007EFE09D21901"
                                   "2146017E17C20001FF5F160021480119"
                                   "194E79234623965778239EDA3F01B2CA"
                                   "3F0156702B5E712B722B732146013421";

// To add a row, work out its checksums. A HEX record's bytes and checksum add up to 0 modulo 256:
// :0100050009F1 gives 01 + 05 + 09 = 0x0F, and 0x100 - 0x0F = 0xF1. An S-record takes the
// complement of the sum: S1040100AA50 gives 04 + 01 + AA = 0xAF, and 0xFF - 0xAF = 0x50. A linear
// address record holds the upper 16 bits, so 0001 adds 0x10000. A segment record counts by 16, so
// 0FFF with address 0005 is 0xFFF0 + 5 = 0xFFF5.
INSTANTIATE_TEST_SUITE_P(
    Rows, GoodImageText,
    ::testing::Values(
        TGoodRow{"hex: records that follow one another make one region, a gap starts the next", ParseHexImage,
                 ":02020000AA55FD\n:10010000214601360121470136007EFE09D2190140\n"
                 ":100110002146017E17C20001FF5F16002148011928\n:10012000194E79234623965778239EDA3F01B2CAA7\n"
                 ":100130003F0156702B5E712B722B732146013421C7\n:00000001FF\n",
                 {Region(0x100, WikipediaBytes), Region(0x200, "AA55")}},
        TGoodRow{"hex: CR LF, lower-case digits, blank lines and trailing blanks", ParseHexImage,
                 "\r\n:02020000aa55fd  \r\n\r\n:0100050009f1\t\r\n:00000001ff\r\n\r\n",
                 {Region(0x5, "09"), Region(0x200, "AA55")}},
        TGoodRow{"hex: extended linear addresses, a region across a 64 KB boundary, the top of the memory",
                 ParseHexImage,
                 ":08FFF8000001020304050607E5\n:020000040001F9\n:0800000008090A0B0C0D0E0F9C\n"
                 ":0200000400FFFB\n:10FFF000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF89\n:00000001FF",
                 {Region(0xFFF8, "000102030405060708090A0B0C0D0E0F"), Region(0xFFFFF0, "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF")}},
        TGoodRow{"hex: extended segment addresses count in 16-byte paragraphs", ParseHexImage,
                 ":020000021000EC\n:03001000010203E7\n:020000020FFFEE\n:0100050009F1\n:00000001FF\n",
                 {Region(0xFFF5, "09"), Region(0x10010, "010203")}},
        TGoodRow{"hex: start address records are passed over", ParseHexImage,
                 ":0400000300000100F8\n:02004000DEAD33\n:040000050000800077\n:00000001FF\n", {Region(0x40, "DEAD")}},
        TGoodRow{"hex: a record before the one it continues joins it", ParseHexImage,
                 ":0400100010111213A6\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n",
                 {Region(0, "000102030405060708090A0B0C0D0E0F10111213")}},
        TGoodRow{"hex: a record runs on across a 64 KB boundary under a linear address, or under none",
                 ParseHexImage,
                 ":04FFFE00A1A2A3A475\n:020000040001F9\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF\n",
                 {Region(0xFFFE, "A1A2A3A4"), Region(0x1FFF8, "000102030405060708090A0B0C0D0E0F")}},
        TGoodRow{"hex: a DOS end-of-file mark on a line of its own", ParseHexImage,
                 ":0100050009F1\r\n:00000001FF\r\n\x1A", {Region(0x5, "09")}},
        TGoodRow{"hex: DOS end-of-file marks right after the last line, then a line ending", ParseHexImage,
                 ":0100050009F1\r\n:00000001FF\x1A\x1A\r\n", {Region(0x5, "09")}},
        TGoodRow{"hex: an end record alone holds nothing", ParseHexImage, ":00000001FF\n", {}},
        TGoodRow{"srec: header, 16-bit data records, their count and the end", ParseSRecordImage,
                 "S00F000068656C6C6F202020202000003C\n"
                 "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026\n"
                 "S11F001C4BFFFFE5398000007D83637880010014382100107C0803A64E800020E9\n"
                 "S111003848656C6C6F20776F726C642E0A0042\nS5030003F9\nS9030000FC\n",
                 {Region(0, "7C0802A6900100049421FFF07C6C1B787C8C23783C60000038630000"
                            "4BFFFFE5398000007D83637880010014382100107C0803A64E800020"
                            "48656C6C6F20776F726C642E0A00")}},
        TGoodRow{"srec: a gap between records starts a new region; no count record is needed", ParseSRecordImage,
                 "S107000000010203F2\nS1040100AA50\nS5030002FA\nS9030000FC\n",
                 {Region(0, "00010203"), Region(0x100, "AA")}},
        TGoodRow{"srec: 24-bit addresses up to the top of the memory, CR LF and lower case", ParseSRecordImage,
                 "S2060100000102f5\r\nS214FFFFF0000102030405060708090A0B0C0D0E0F85\r\nS604000002F9\r\nS804000000FB\r\n",
                 {Region(0x10000, "0102"), Region(0xFFFFF0, "000102030405060708090A0B0C0D0E0F")}},
        TGoodRow{"srec: 32-bit addresses, records that continue one another", ParseSRecordImage,
                 "S00700007A656C6B42\nS306001234580952\nS3070012345607084D\nS70500000000FA\n",
                 {Region(0x123456, "070809")}},
        TGoodRow{"srec: a count record last that matches the data records ends the text, as converters write it",
                 ParseSRecordImage,
                 "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
                 "S107000000010203F2\nS1040100AA50\nS5030002FA\n",
                 {Region(0, "00010203"), Region(0x100, "AA")}},
        TGoodRow{"srec: an S6 count last, then blank lines and a DOS end-of-file mark", ParseSRecordImage,
                 "S107000000010203F2\r\nS604000001FA\r\n\r\n\x1A\r\n", {Region(0, "00010203")}},
        TGoodRow{"srec: a count record may stand between data records", ParseSRecordImage,
                 "S107000000010203F2\nS5030001FB\nS1040100AA50\nS9030000FC\n",
                 {Region(0, "00010203"), Region(0x100, "AA")}},
        TGoodRow{"srec: an end record alone holds nothing", ParseSRecordImage, "S9030000FC\n", {}}));

// One faulty text with the place and wording the reader must give for it. The reader reports by
// exception and so stops at the fault it names; one row tests one fault.
struct TBadRow {
    const char* Name;
    TParser Parse;
    const char* Text;
    int Line;
    const char* Problem;
};

void PrintTo(const TBadRow& row, std::ostream* out)
{
    *out << row.Name;
}

class BadImageText : public ::testing::TestWithParam<TBadRow> {};

TEST_P(BadImageText, NamesTheLineAndWhatIsWrong)
{
    const TBadRow& row = GetParam();
    try {
        row.Parse(row.Text);
        // Reached when the reader returns normally; failing here keeps a wrongly accepted text
        // from passing the test in silence.
        ADD_FAILURE() << "the text was taken";
    } catch (const EImageFormatError& e) {
        EXPECT_EQ(e.Line(), row.Line);
        EXPECT_EQ(e.Problem(), QString::fromUtf8(row.Problem));
        EXPECT_EQ(e.Message(), QStringLiteral("line %1: %2").arg(row.Line).arg(QString::fromUtf8(row.Problem)));
    }
}

// Columns count from 1 with the start mark as the first, so in :02020000AG55FD the G is in column
// 11. In the row with a wrong checksum 02 + 02 + 02 + AA + 55 = 0x105, whose low byte 0x05 needs
// 0xFB. In :03020000AA55FD the checksum does not fit either, yet the count is named, so the count
// is checked first. 16 bytes at FFF8 are refused under a segment address, though a linear one lets
// them run on. An overlap names the first shared address: 0x100..0x107 and 0x104..0x107 give
// 0x000104.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadImageText,
    ::testing::Values(
        TBadRow{"hex: a line that is not a record", ParseHexImage, ":02020000AA55FD\n02020000AA55FD\n:00000001FF\n", 2,
                "not a record: a record starts with ':'"},
        TBadRow{"hex: a character that is not a hexadecimal digit", ParseHexImage, ":02020000AG55FD\n:00000001FF\n", 1,
                "'G' in column 11 is not a hexadecimal digit"},
        TBadRow{"hex: a control character", ParseHexImage, ":02020000AA55FD\x01\n:00000001FF\n", 1,
                "the byte 0x01 in column 16 is not a hexadecimal digit"},
        TBadRow{"hex: an odd number of digits", ParseHexImage, ":02020000AA55FD0\n:00000001FF\n", 1,
                "the record has an odd number of hexadecimal digits (15)"},
        TBadRow{"hex: too short for a record", ParseHexImage, ":00000001\n", 1,
                "the record is 4 bytes long, shorter than the 5 of count, address, type and checksum"},
        TBadRow{"hex: the count disagrees with the line's length", ParseHexImage, ":03020000AA55FD\n:00000001FF\n", 1,
                "the record's count says 3 data bytes, the line holds 2"},
        TBadRow{"hex: a wrong checksum", ParseHexImage, ":02020000AA55FD\n:02020200AA55FD\n:00000001FF\n", 2,
                "checksum 0xFD is wrong: the record's bytes give 0xFB"},
        TBadRow{"hex: an unknown record type", ParseHexImage, ":00000006FA\n:00000001FF\n", 1, "unknown record type 06"},
        TBadRow{"hex: an address record of the wrong length", ParseHexImage, ":0100000401FA\n:00000001FF\n", 1,
                "a record of type 04 holds 2 data bytes, this one 1"},
        TBadRow{"hex: an end record with data", ParseHexImage, ":0100000100FE\n", 1,
                "a record of type 01 holds 0 data bytes, this one 1"},
        TBadRow{"hex: data past the end of its extended segment", ParseHexImage,
                ":020000040001F9\n:020000021000EC\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF\n", 3,
                "the data runs past the end of its 64 KB segment"},
        TBadRow{"hex: an extended segment address record with an address field", ParseHexImage,
                ":021234021000A6\n:00000001FF\n", 1,
                "a record of type 02 has 0x1234 in its address field, which must be 0x0000"},
        TBadRow{"hex: a start segment address record with an address field", ParseHexImage,
                ":0400010300000100F7\n:00000001FF\n", 1,
                "a record of type 03 has 0x0001 in its address field, which must be 0x0000"},
        TBadRow{"hex: an extended linear address record with an address field", ParseHexImage,
                ":021234040001B3\n:0100000001FE\n:00000001FF\n", 1,
                "a record of type 04 has 0x1234 in its address field, which must be 0x0000"},
        TBadRow{"hex: a start linear address record with an address field", ParseHexImage,
                ":0480000500008000F7\n:00000001FF\n", 1,
                "a record of type 05 has 0x8000 in its address field, which must be 0x0000"},
        TBadRow{"hex: data past the 24-bit address space", ParseHexImage,
                ":02020000AA55FD\n:020000040100F9\n:0100000001FE\n:00000001FF\n", 3,
                "data at 0x1000000..0x1000000 lies past the device's address space 0x000000..0xFFFFFF"},
        TBadRow{"hex: overlapping data names both lines", ParseHexImage,
                ":080100000001020304050607DB\n:02020000AA55FD\n:0401040000010203F1\n:00000001FF\n", 3,
                "data at 0x000104 overlaps the data of line 1"},
        TBadRow{"hex: a record after the end record", ParseHexImage, ":00000001FF\n\n:02020000AA55FD\n", 3,
                "a record after the end record of line 1"},
        TBadRow{"hex: text after the end record", ParseHexImage, ":00000001FF\nend of firmware 1.2\n", 2,
                "text after the end record of line 1"},
        TBadRow{"hex: a DOS end-of-file mark with records after it", ParseHexImage,
                ":02020000AA55FD\r\n\x1A\r\n:00000001FF\r\n", 2, "not a record: a record starts with ':'"},
        TBadRow{"hex: no end record", ParseHexImage, ":02020000AA55FD\n:0100050009F1\n", 3,
                "no end record (:00000001FF): the file may be cut short"},
        TBadRow{"hex: an empty text", ParseHexImage, "", 1, "no end record (:00000001FF): the file may be cut short"},

        TBadRow{"srec: a line that is not a record", ParseSRecordImage, "S107000000010203F2\n:00000001FF\nS9030000FC\n",
                2, "not a record: a record starts with 'S' and its type"},
        TBadRow{"srec: the reserved type S4", ParseSRecordImage, "S4030000FC\nS9030000FC\n", 1, "unknown record type S4"},
        TBadRow{"srec: a type that is no digit", ParseSRecordImage, "SX030000FC\nS9030000FC\n", 1,
                "unknown record type SX"},
        TBadRow{"srec: a character that is not a hexadecimal digit", ParseSRecordImage,
                "S107000000010203F2\nS1040100AZ50\nS9030000FC\n", 2, "'Z' in column 10 is not a hexadecimal digit"},
        TBadRow{"srec: an odd number of digits", ParseSRecordImage, "S107000000010203F\nS9030000FC\n", 1,
                "the record has an odd number of hexadecimal digits (15)"},
        TBadRow{"srec: a line of nothing but the type", ParseSRecordImage, "S107000000010203F2\nS1\nS9030000FC\n", 2,
                "the record ends after its type, without count, address and checksum"},
        TBadRow{"srec: the count disagrees with the line's length", ParseSRecordImage,
                "S108000000010203F2\nS9030000FC\n", 1, "the record's count says 8 bytes follow it, the line holds 7"},
        TBadRow{"srec: too short for its address", ParseSRecordImage, "S2030000FC\nS9030000FC\n", 1,
                "the record is too short for the 3-byte address of type S2 and the checksum"},
        TBadRow{"srec: a wrong checksum", ParseSRecordImage, "S107000000010203F3\nS9030000FC\n", 1,
                "checksum 0xF3 is wrong: the record's bytes give 0xF2"},
        TBadRow{"srec: a count record that disagrees", ParseSRecordImage,
                "S107000000010203F2\nS1040100AA50\nS5030003F9\nS9030000FC\n", 3,
                "the count record says 3 data records, 2 came before it"},
        TBadRow{"srec: a count record with data", ParseSRecordImage, "S107000000010203F2\nS504000100FA\nS9030000FC\n",
                2, "a count record holds no data, this one 1 bytes"},
        TBadRow{"srec: an end record with data", ParseSRecordImage, "S904000001FA\n", 1,
                "an end record holds no data, this one 1 bytes"},
        TBadRow{"srec: a 32-bit address past the 24-bit address space", ParseSRecordImage,
                "S3060100000001F7\nS70500000000FA\n", 1,
                "data at 0x1000000..0x1000000 lies past the device's address space 0x000000..0xFFFFFF"},
        TBadRow{"srec: data that runs past the top of the memory", ParseSRecordImage, "S206FFFFFF0102F9\nS804000000FB\n", 1,
                "data at 0xFFFFFF..0x1000000 lies past the device's address space 0x000000..0xFFFFFF"},
        TBadRow{"srec: overlapping data names both lines", ParseSRecordImage,
                "S10B00100001020304050607C8\nS104001701E3\nS9030000FC\n", 2,
                "data at 0x000017 overlaps the data of line 1"},
        TBadRow{"srec: a record after the end record", ParseSRecordImage, "S9030000FC\nS107000000010203F2\n", 2,
                "a record after the end record of line 1"},
        TBadRow{"srec: no end record", ParseSRecordImage, "S107000000010203F2\nS1040100AA50\n", 3,
                "no end record (S7, S8 or S9, or a count S5 or S6 last): the file may be cut short"},
        TBadRow{"srec: data records after the last count record, and no end record", ParseSRecordImage,
                "S107000000010203F2\nS5030001FB\nS1040100AA50\n\x1A", 4,
                "no end record (S7, S8 or S9, or a count S5 or S6 last): the file may be cut short"}));

// More data than a raw image may hold is refused at the record that crosses the limit.
TEST(ImageTextLimit, TotalDataPastTheRawImagesLimitIsRefusedAtTheRecordThatCrossesIt)
{
    // One byte more than the limit, in one region from address 0, so the last data record of each
    // text holds that single byte and is the one to be refused.
    const TImageRegions tooMuch{{0, QByteArray(MaxImageFileSize + 1, '\x5A')}};
    try {
        ParseHexImage(HexImageText(tooMuch, 16));
        ADD_FAILURE() << "the HEX text was taken";
    } catch (const EImageFormatError& e) {
        // 0x200000 bytes take 0x20000 data lines and 31 linear address records; then comes the
        // record for the 33rd 64 KB segment and the line of the byte too many.
        EXPECT_EQ(e.Line(), 0x20000 + 31 + 2);
        // The message names the limit as 0x200000, the value the line numbers in this test are
        // worked out from; a change of MaxImageFileSize means adjusting both.
        EXPECT_EQ(e.Problem(), QStringLiteral("the data grows past 0x200000 bytes, the most an image may hold"));
    }
    try {
        // An S-record carries its whole address, so no address records come between the lines:
        // 0x200000 / 32 = 0x10000 full lines, then the one with the byte too many.
        ParseSRecordImage(SRecordImageText(tooMuch, 32));
        ADD_FAILURE() << "the S-record text was taken";
    } catch (const EImageFormatError& e) {
        EXPECT_EQ(e.Line(), 1 + 0x10000 + 1);  // the header, then 32 bytes a line
    }
    // The two regions add up to exactly the limit though their addresses span almost 16 MB: the
    // limit is on the bytes held, not on the range they cover. The second region sits at the last
    // address of the 24-bit space.
    const TImageRegions atTheLimit{{0x10, QByteArray(MaxImageFileSize - 1, '\x5A')}, {0xFFFFFF, QByteArray(1, '\x01')}};
    EXPECT_EQ(ParseHexImage(HexImageText(atTheLimit, 32)), atTheLimit);
}

struct TWriterRow {
    const char* Name;
    TWriter Write;
    // The most data bytes a record may hold; the end of a region or, in HEX, a 64 KB boundary
    // makes a record shorter.
    int BytesPerLine;
    TImageRegions Regions;
    const char* Text;
};

void PrintTo(const TWriterRow& row, std::ostream* out)
{
    *out << row.Name;
}

class ImageTextWriter : public ::testing::TestWithParam<TWriterRow> {};

TEST_P(ImageTextWriter, WritesTheRecordsToolsExpect)
{
    // The comparison is byte for byte, so upper-case digits, LF line ends and the order of the
    // records are part of what is tested. A round trip would not show a change in these, because
    // the readers also take lower case and CR LF.
    EXPECT_EQ(GetParam().Write(GetParam().Regions, GetParam().BytesPerLine), QByteArray(GetParam().Text));
}

// In the first row 16 bytes at 0xFFF8 are cut into 8 up to 0xFFFF and 8 from 0x10000, with a
// linear address record between; the first 64 KB need no such record. In the S-record rows the
// last byte of the regions sets the address width for the whole text: 17 bytes from 0xFFF0 end at
// 0x10000, so the line at 0xFFF0 is written as S2 too, and the end record is S8 in place of S9.
// The S5 record counts the data lines, 2 in both rows, without the header.
INSTANTIATE_TEST_SUITE_P(
    Rows, ImageTextWriter,
    ::testing::Values(
        TWriterRow{"hex: a line ends at each 64 KB boundary, a linear address record starts each segment",
                   HexImageText, 16,
                   {Region(0xFFF8, "000102030405060708090A0B0C0D0E0F"), Region(0x20000, "AA55")},
                   ":08FFF8000001020304050607E5\n:020000040001F9\n:0800000008090A0B0C0D0E0F9C\n"
                   ":020000040002F8\n:02000000AA55FF\n:00000001FF\n"},
        TWriterRow{"hex: 32 bytes a line", HexImageText, 32,
                   {Region(0, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627")},
                   ":20000000000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF0\n"
                   ":080020002021222324252627BC\n:00000001FF\n"},
        TWriterRow{"hex: nothing to hold", HexImageText, 16, {}, ":00000001FF\n"},
        TWriterRow{"srec: 16-bit addresses while the last byte is below 0x10000", SRecordImageText, 16,
                   {Region(0x10, "010203"), Region(0xFFFF, "04")},
                   "S0030000FC\nS1060010010203E3\nS104FFFF04F9\nS5030002FA\nS9030000FC\n"},
        TWriterRow{"srec: 24-bit addresses from a last byte at 0x10000 on", SRecordImageText, 16,
                   {Region(0xFFF0, "000102030405060708090A0B0C0D0E0F10")},
                   "S0030000FC\nS21400FFF0000102030405060708090A0B0C0D0E0F84\nS20501000010E9\nS5030002FA\nS804000000FB\n"}));

// Regions every writer must carry through: gaps, 64 KB boundaries, the top of the memory,
// more records than a 16-bit count holds.
const TImageRegions RoundTrips[] = {
    {Region(0, "01")},
    {Region(0x100, WikipediaBytes), Region(0x1FFF0, "00112233445566778899AABBCCDDEEFF0011"), Region(0xFFFFFE, "BEEF")},
    {{0x30, PatternBytes(0x120000)}, {0x150000, PatternBytes(0x1000, 3)}},
};

// The parameters are an index into RoundTrips and the bytes per line; passing the index keeps the
// large regions from being copied and printed as parameters.
class ImageTextRoundTrip : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ImageTextRoundTrip, WrittenTextReadsBackAsTheSameRegions)
{
    const auto [which, bytesPerLine] = GetParam();
    const TImageRegions& regions = RoundTrips[which];
    // The readers join records that touch, so equality needs regions in rising order with a gap
    // between them; two that met would come back as one. Their data must also stay within
    // MaxImageFileSize: the largest entry holds 0x121000 bytes.
    EXPECT_EQ(ParseHexImage(HexImageText(regions, bytesPerLine)), regions);
    EXPECT_EQ(ParseSRecordImage(SRecordImageText(regions, bytesPerLine)), regions);
}

// Three entries times two line lengths make six cases, and std::size takes in a new entry by
// itself. The last entry with 16 bytes a line needs 0x12000 + 0x100 = 73984 data records, past the
// 65535 of a 16-bit count; with 32 bytes a line it needs 36992 and stays below.
INSTANTIATE_TEST_SUITE_P(Rows, ImageTextRoundTrip,
                         ::testing::Combine(::testing::Range(0, int(std::size(RoundTrips))), ::testing::Values(16, 32)));

} // namespace

namespace {

// The name is tested as a bare string and no file is made for it, so the format must come from the
// name alone.
struct TNameRow {
    const char* Name;
    TImageFormat Format;
};

void PrintTo(const TNameRow& row, std::ostream* out)
{
    *out << row.Name;
}

class ImageFormatOfNameTest : public ::testing::TestWithParam<TNameRow> {};

TEST_P(ImageFormatOfNameTest, TheSuffixTellsInAnyCase)
{
    EXPECT_EQ(ImageFormatOfName(QLatin1String(GetParam().Name)), GetParam().Format);
}

// The last suffix decides, so fw.hex.bin is binary, and hex has no dot and therefore no suffix.
// Names without a known suffix, "-" among them, give Binary rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Rows, ImageFormatOfNameTest,
    ::testing::Values(TNameRow{"fw.hex", TImageFormat::IntelHex}, TNameRow{"dir/FW.IHEX", TImageFormat::IntelHex},
                      TNameRow{"fw.ihx", TImageFormat::IntelHex}, TNameRow{"fw.srec", TImageFormat::SRecord},
                      TNameRow{"fw.S19", TImageFormat::SRecord}, TNameRow{"fw.s28", TImageFormat::SRecord},
                      TNameRow{"fw.s37", TImageFormat::SRecord}, TNameRow{"fw.mot", TImageFormat::SRecord},
                      TNameRow{"fw.bin", TImageFormat::Binary}, TNameRow{"fw.hex.bin", TImageFormat::Binary},
                      TNameRow{"hex", TImageFormat::Binary}, TNameRow{"-", TImageFormat::Binary}));

struct TFindRow {
    const char* Name;
    // A QByteArray and not a plain string, because the byte patterns in the raw rows hold zero
    // bytes, which would end a string early.
    QByteArray Contents;
    // False says that Contents is just the start of a longer file; a record cut off at its end is
    // then not named as a fault.
    bool Whole;
    std::optional<TImageFormat> Format;  // none: taken as raw bytes
    // 0 when no fault is named, otherwise counted from 1 as in TBadRow.
    int Line;
    const char* Problem;
};

void PrintTo(const TFindRow& row, std::ostream* out)
{
    *out << row.Name;
}

class FindImageTextTest : public ::testing::TestWithParam<TFindRow> {};

// A raw image that starts as a text is found whether the text is whole or broken; raw bytes are not.
TEST_P(FindImageTextTest, FindsTextsGoodOrBrokenAndNothingInRawBytes)
{
    const TFindRow& row = GetParam();
    const std::optional<TImageTextFound> found = FindImageText(row.Contents, row.Whole);
    // Stops the test on a mismatch, as the lines below read both values; a row for raw bytes ends
    // at the return.
    ASSERT_EQ(found.has_value(), row.Format.has_value());
    if (!found)
        return;
    EXPECT_EQ(found->Format, *row.Format);
    EXPECT_EQ(found->Line, row.Line);
    // The wording is the readers' own, so a changed message there touches the BadImageText rows
    // and these alike.
    EXPECT_EQ(found->Problem, QString::fromUtf8(row.Problem));
}

// Two bytes at 0x200 and the end record: a sound text to which rows add an editor's mark, a
// foreign first line or a long tail of line ends.
const QByteArray GoodHex = ":02020000AA55FD\n:00000001FF\n";

// Works on its own copy, so the caller's bytes are unchanged; at must lie within the array.
QByteArray WithByte(QByteArray bytes, qsizetype at, char c)
{
    bytes[at] = c;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FindImageTextTest,
    ::testing::Values(
        TFindRow{"a whole HEX text", GoodHex, true, TImageFormat::IntelHex, 0, ""},
        TFindRow{"a whole S-record text with CR LF", "S107000000010203F2\r\nS9030000FC\r\n", true,
                 TImageFormat::SRecord, 0, ""},
        TFindRow{"a HEX text with a wrong checksum", ":02020000AA55FD\n:02020200AA55FD\n:00000001FF\n", true,
                 TImageFormat::IntelHex, 2, "checksum 0xFD is wrong: the record's bytes give 0xFB"},
        TFindRow{"a HEX text without its end record", ":02020000AA55FD\n", true, TImageFormat::IntelHex, 2,
                 "no end record (:00000001FF): the file may be cut short"},
        TFindRow{"a HEX text with a typo in its first line", ":02020000AA5OFD\n:0100050009F1\n:00000001FF\n", true,
                 TImageFormat::IntelHex, 1, "'O' in column 13 is not a hexadecimal digit"},
        TFindRow{"a HEX text behind an editor's UTF-8 mark", "\xEF\xBB\xBF" + GoodHex, true, TImageFormat::IntelHex, 1,
                 "not a record: a record starts with ':'"},
        TFindRow{"a HEX text with a record after a DOS end-of-file mark",
                 ":02020000AA55FD\r\n:00000001FF\r\n\x1A\r\n:00000001FF\r\n", true, TImageFormat::IntelHex, 3,
                 "text after the end record of line 2"},
        TFindRow{"a one-line text with a DOS end-of-file mark right after its record", ":00000001FF\x1A", true,
                 TImageFormat::IntelHex, 0, ""},
        TFindRow{"an S-record text with a count that disagrees", "S107000000010203F2\nS5030002FA\n", true,
                 TImageFormat::SRecord, 2, "the count record says 2 data records, 1 came before it"},
        TFindRow{"only the start of a text: no faults named", ":02020000AA55FD\n:0202", false, TImageFormat::IntelHex, 0,
                 ""},
        TFindRow{"a text longer than any image text: no faults named",
                 GoodHex + QByteArray(MaxImageTextSize, '\n'), true, TImageFormat::IntelHex, 0, ""},
        TFindRow{"raw bytes", PatternBytes(4096), true, std::nullopt, 0, ""},
        TFindRow{"raw bytes that start with a colon", WithByte(PatternBytes(4096), 0, ':'), true, std::nullopt, 0, ""},
        TFindRow{"a record's start followed by raw bytes", QByteArray(":00000001FF") + QByteArray(1, '\0') + PatternBytes(64),
                 true, std::nullopt, 0, ""},
        TFindRow{"a short line of digits after a colon", ":0102\n" + PatternBytes(64), true, std::nullopt, 0, ""},
        TFindRow{"a text that starts with something else", "firmware 1.2\n" + GoodHex, true, std::nullopt, 0, ""},
        TFindRow{"blank", "\r\n\r\n", true, std::nullopt, 0, ""}));

} // namespace

// The one load every front end makes: the format by the name or as asked, the file read once,
// a text named as raw refused on the same bytes, a text laid out over its span.
#include "Errors.h"
#include "FileTestSupport.h"
#include "HexImage.h"
#include "ImageLoad.h"
#include "SRecordImage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The regions the tests here build their texts from: 0x30 bytes at 0x1100 and 0x200 at 0x3000, so
// laid out they span 0x3200 - 0x1100 = 0x2100 bytes, with 0x1ED0 bytes of gap between them. The
// literal spans and offsets below follow these numbers and must change with them.
const TImageRegions Gapped = {{0x1100, PatternBytes(0x30, 1)}, {0x3000, PatternBytes(0x200, 2)}};

struct TLoadRow {
    const char* Name;
    const char* FileName;
    QByteArray Contents;
    std::optional<TImageFormat> Format;  // as asked; absent: by the name
    bool Refuse;                         // a text named as raw is refused
    const char* Failure;                 // the start of the message; nullptr: it loads
    // This field and the ones after it are read only when Failure is null; in failing rows they
    // are fillers.
    TImageFormat Loaded;
    // The first region's address for a text; absent for raw bytes, which carry no address.
    std::optional<int> Start;
    qsizetype Span;
};

void PrintTo(const TLoadRow& row, std::ostream* out)
{
    *out << row.Name;
}

class ImageLoadTest : public ::testing::TestWithParam<TLoadRow> {};

TEST_P(ImageLoadTest, TakesWhatTheFormatGives)
{
    const TLoadRow& row = GetParam();
    QTemporaryDir dir;
    const QString file = dir.filePath(QLatin1String(row.FileName));
    WriteFileBytes(file, row.Contents);
    TImageRules rules;
    rules.Format = row.Format;
    // Left unset, a text read as raw loads as plain bytes, as in hex_asked_raw_as_it_is.
    if (row.Refuse)
        rules.TextRefusal = [](const TImageTextFound& found) { return QStringLiteral("text: ") + ImageFormatTitle(found.Format); };
    if (row.Failure) {
        try {
            LoadImage({file}, rules);
            ADD_FAILURE() << "it loaded";
        } catch (const EZelkError& e) {
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(row.Failure))) << e.Message().toStdString();
        }
        return;
    }
    const TLoadedImage image = LoadImage({file}, rules);
    EXPECT_EQ(image.Format, row.Loaded);
    EXPECT_EQ(image.Start, row.Start);
    EXPECT_EQ(image.Image.size(), row.Span);
    // Contents may be shorter than the file, but what it holds must be the file's beginning.
    EXPECT_EQ(image.Contents, row.Contents.left(image.Contents.size()));
    if (image.Start) {
        EXPECT_EQ(image.Regions, Gapped);
        EXPECT_EQ(image.Size, RegionBytes(Gapped));
        // Each region lies at its address less the start: the second one at 0x3000 - 0x1100 =
        // 0x1F00.
        for (const TImageRegion& region : Gapped)
            EXPECT_EQ(image.Image.mid(region.Address - *image.Start, region.Data.size()), region.Data);
        // Offset 0x30 is the end of the first region; the bytes from there up to address 0x3000
        // belong to no region and must read FF.
        EXPECT_EQ(image.Image.mid(0x30, 0x3000 - 0x1130), QByteArray(0x3000 - 0x1130, '\xFF')) << "the gap";
    } else {
        EXPECT_EQ(image.Image, row.Contents);
    }
}

// An asked format wins over the name: the S-record text in a.bin loads although a refusal is set.
// In broken_hex a record's count of 16 data bytes becomes 17, which no longer fits its line.
INSTANTIATE_TEST_SUITE_P(
    Rows, ImageLoadTest,
    ::testing::Values(
        TLoadRow{"raw", "a.bin", PatternBytes(0x1000), std::nullopt, true, nullptr, TImageFormat::Binary, std::nullopt, 0x1000},
        TLoadRow{"hex_by_name", "a.hex", HexImageText(Gapped), std::nullopt, true, nullptr, TImageFormat::IntelHex, 0x1100,
                 0x3200 - 0x1100},
        TLoadRow{"srec_by_name", "a.S19", SRecordImageText(Gapped), std::nullopt, true, nullptr, TImageFormat::SRecord, 0x1100,
                 0x3200 - 0x1100},
        TLoadRow{"hex_named_raw", "a.bin", HexImageText(Gapped), std::nullopt, true, "text: Intel HEX", TImageFormat::Binary,
                 std::nullopt, 0},
        TLoadRow{"hex_asked_raw_as_it_is", "a.hex", HexImageText(Gapped), TImageFormat::Binary, false, nullptr,
                 TImageFormat::Binary, std::nullopt, HexImageText(Gapped).size()},
        TLoadRow{"srec_asked_for_a_bin", "a.bin", SRecordImageText(Gapped), TImageFormat::SRecord, true, nullptr,
                 TImageFormat::SRecord, 0x1100, 0x3200 - 0x1100},
        TLoadRow{"broken_hex", "a.hex", HexImageText(Gapped).replace(":10", ":11"), std::nullopt, true, "Intel HEX line",
                 TImageFormat::IntelHex, std::nullopt, 0},
        TLoadRow{"empty_raw", "a.bin", QByteArray(), std::nullopt, true,
                 "Объем файла прошивки (0B) меньше минимально допустимого объема (1B)", TImageFormat::Binary, std::nullopt, 0}),
    [](const auto& row) { return std::string(row.param.Name); });

TEST(ImageLoadTest, BytesAStreamGaveAreTakenAsAFileIs)
{
    TImageRules rules;
    rules.Format = TImageFormat::Binary;
    // The message carries just the line number handed over, so the test can tell from it whether a
    // bad line was looked for: 0 means none was.
    rules.TextRefusal = [](const TImageTextFound& found) { return QStringLiteral("line %1").arg(found.Line); };
    QByteArray broken = HexImageText(Gapped);
    broken.replace(":10", ":11");
    // Only the start of the stream: a text, but its faults are not looked for.
    try {
        LoadImage({QString(), broken.left(64), true}, rules);
        ADD_FAILURE() << "it loaded";
    } catch (const EZelkError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("line 0"));
    }
    try {
        LoadImage({QString(), broken, false}, rules);
        ADD_FAILURE() << "it loaded";
    } catch (const EZelkError& e) {
        EXPECT_NE(e.Message(), QStringLiteral("line 0")) << "the whole stream names its first bad line";
    }
}

} // namespace

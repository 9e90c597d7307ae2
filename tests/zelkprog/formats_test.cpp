// Intel HEX and S-record files through zelkprog against the virtual device: only the regions'
// bytes change on the device, one clock setting and one restart cover them all, what is read
// saves as a text that reads back to the device's bytes, and a mismatch names its region's block.
#include "CliFixture.h"

#include "HexImage.h"
#include "ImageFormat.h"
#include "SRecordImage.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ZelkDevice;

namespace {

// Compared with the whole of standard output, so a second line or other text there fails the test
// too.
const QByteArray Success = "Операция выполнена успешно\n";

// The helpers have an order: StartSimWithMemory comes first, because Job takes the simulator's
// port path at the moment it is called, and the dump is read once the simulator has been stopped.
class CliFormatsTest : public CliFixture {
protected:
    // Puts the port between the command and the rest, so a file name given last in more stays last
    // on the command line.
    QStringList Job(const char* command, const QStringList& more)
    {
        return QStringList{QLatin1String(command), QStringLiteral("--port"), Sim.PortPath()} + more;
    }

    // The device starts with bytes that differ from run to run, so that a gap left as it was shows.
    QByteArray StartSimWithMemory(int size)
    {
        // The random bytes are both the simulator's starting image and the value returned, which
        // the tests later compare with the dump.
        const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(size));
        StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"),
                  Sim.FilePath(QStringLiteral("dump"))});
        return memory;
    }

    // The recorded requests are dropped here; a test that checks them calls StopSimAndTakeRequests
    // itself and then reads the dump file.
    QByteArray DumpAfterStop()
    {
        StopSimAndTakeRequests();
        return ReadFile(Sim.FilePath(QStringLiteral("dump")));
    }

    // Parses the whole journal as one JSON document, so it works for a journal of a single run.
    // With a second line the parse fails and the object comes back empty, which is why a test
    // passes --journal to one run.
    QJsonObject JournalLine()
    {
        return QJsonDocument::fromJson(ReadFile(Path(QStringLiteral("runs.jsonl"))).trimmed()).object();
    }
};

// Gives lower-case hex digits, the form in which the journal's sha256 field is compared.
QByteArray Sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Format chooses how the test writes the file, while File and FormatOption are what zelkprog is
// told; the two sides must agree in every row.
struct TSparseCase {
    const char* Name;
    const char* File;
    TImageFormat Format;
    const char* FormatOption;  // nullptr: the name tells
};

void PrintTo(const TSparseCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliSparseWrite : public CliFormatsTest, public ::testing::WithParamInterface<TSparseCase> {};

} // namespace

TEST_P(CliSparseWrite, ChangesOnlyTheRegionsInOneClockSettingAndRestart)
{
    const TSparseCase& c = GetParam();
    const QByteArray old = StartSimWithMemory(0x8000);
    // Two regions share sector 0, with old bytes between them; the third crosses into sector 3.
    const TImageRegions regions{{0x100, RandomBytes(300)}, {0x900, RandomBytes(201)}, {0x2800, RandomBytes(0x900)}};
    // Kept in a variable because it is needed twice: as the file's contents and, further down, for
    // the digest the journal must hold.
    const QByteArray text = ImageText(c.Format, regions);
    WriteFile(QLatin1String(c.File), text);
    QStringList args{QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QLatin1String(c.File)};
    // The option goes in for the names that do not tell the format, "firmware.txt" and "firmware";
    // the file name stays last.
    if (c.FormatOption)
        args = QStringList{QStringLiteral("--format"), QLatin1String(c.FormatOption)} + args;

    const TCliRun run = Run(Job("write", args));
    EXPECT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_EQ(run.Out, Success);
    // The count is of data bytes without the gaps: 300 + 201 + 0x900 (2304) = 2805, although the
    // regions span 0x100 to 0x30FF.
    EXPECT_TRUE(run.Err.contains("programmed and verified 2805 bytes in ")) << run.Err.constData();

    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    // Stops the test before front(), [1] and back() are used on a list too short for them.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().Command, CmdAuthenticate);
    EXPECT_EQ(requests[1].Command, CmdSetClock);
    EXPECT_EQ(requests.back().Command, CmdRestart);
    // The positions above and these counts together pin the order: one authentication first, the
    // clock setting straight after it, and one restart after the last write. A clock setting or
    // restart repeated for another region would raise a count above 1.
    EXPECT_EQ(CountOf(requests, CmdAuthenticate), 1);
    EXPECT_EQ(CountOf(requests, CmdSetClock), 1);
    EXPECT_EQ(CountOf(requests, CmdRestart), 1);

    // The old memory with the regions laid over it. Each replacement is as long as what it
    // replaces, so later addresses do not shift.
    QByteArray expected = old;
    for (const TImageRegion& region : regions)
        expected.replace(region.Address, region.Data.size(), region.Data);
    const QByteArray dump = ReadFile(Sim.FilePath(QStringLiteral("dump")));
    // Compares the 0x8000 bytes that were loaded, so a dump longer than the image does not matter.
    EXPECT_TRUE(dump.left(expected.size()) == expected) << "a byte outside the regions changed, or a region is missing";

    const QJsonObject line = JournalLine();
    // The digest is of the file's text as it lies on disk, not of the bytes it describes, so the
    // same data in the other format gives another digest.
    EXPECT_EQ(line.value(QStringLiteral("sha256")).toString().toLatin1(), Sha256(text));
    // The journal has one address and one size for the whole file: the start of the lowest region
    // in six hex digits, and the sum of the data bytes, not the span.
    EXPECT_EQ(line.value(QStringLiteral("address")).toString(), QStringLiteral("000100"));
    EXPECT_EQ(line.value(QStringLiteral("size")).toInt(), 2805);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CliSparseWrite,
    ::testing::Values(TSparseCase{"hex_by_name", "firmware.hex", TImageFormat::IntelHex, nullptr},
                      TSparseCase{"srecord_by_name", "firmware.s28", TImageFormat::SRecord, nullptr},
                      TSparseCase{"hex_by_option", "firmware.txt", TImageFormat::IntelHex, "ihex"},
                      TSparseCase{"srecord_by_option", "firmware", TImageFormat::SRecord, "srec"}),
    [](const ::testing::TestParamInfo<TSparseCase>& row) { return std::string(row.param.Name); });

TEST_F(CliFormatsTest, ReadToHexAndSRecordGivesTheDeviceBytesAndVerifiesBack)
{
    const QByteArray memory = StartSimWithMemory(0x20000);
    // Across a 64 KB boundary, so that the HEX text needs a second linear address record.
    const QStringList range{QStringLiteral("--address"), QStringLiteral("FF00"), QStringLiteral("--size"), QStringLiteral("1234")};
    // The range ends at 0xFF00 + 0x1234 = 0x11134, past 0x10000. The option values are hexadecimal
    // without a prefix, so "1234" means 4660 bytes.
    const TImageRegions expected{{0xFF00, memory.mid(0xFF00, 0x1234)}};

    const TCliRun hex = Run(Job("read", range + QStringList{QStringLiteral("--journal"), QStringLiteral("runs.jsonl"),
                                                            QStringLiteral("copy.hex")}));
    EXPECT_EQ(hex.Exit, 0) << hex.Err.constData();
    const QByteArray hexText = ReadFile(Path(QStringLiteral("copy.hex")));
    // Regions are compared, not texts: the records on both sides of the 64 KB boundary must join
    // into one region at 0xFF00.
    EXPECT_EQ(ParseHexImage(hexText), expected);
    // For a read the digest is that of the saved text. This has to be looked at while the journal
    // holds one line, and the next read is given no --journal.
    EXPECT_EQ(JournalLine().value(QStringLiteral("sha256")).toString().toLatin1(), Sha256(hexText));

    // The name copy.txt does not tell a format, so --format decides what is written.
    const TCliRun srec = Run(Job("read", range + QStringList{QStringLiteral("--format"), QStringLiteral("srec"),
                                                             QStringLiteral("copy.txt")}));
    EXPECT_EQ(srec.Exit, 0) << srec.Err.constData();
    const QByteArray srecText = ReadFile(Path(QStringLiteral("copy.txt")));
    // S2 records carry 24-bit addresses and S8 is the end record that goes with them. In the last
    // line the count is 04 and the address zero, so the checksum is 0xFF - 0x04 = 0xFB.
    EXPECT_TRUE(srecText.startsWith("S0") && srecText.contains("\nS2") && srecText.endsWith("S804000000FB\n"))
        << srecText.left(200).constData();
    EXPECT_EQ(ParseSRecordImage(srecText), expected);

    // No address or size is passed: both come from the file. The second file needs --format again,
    // as its name tells nothing.
    for (const QStringList& file : {QStringList{QStringLiteral("copy.hex")},
                                    QStringList{QStringLiteral("--format"), QStringLiteral("srec"), QStringLiteral("copy.txt")}}) {
        const TCliRun verify = Run(Job("verify", file));
        EXPECT_EQ(verify.Exit, 0) << file.last().toStdString() << ": " << verify.Err.constData();
        EXPECT_TRUE(verify.Err.contains("verified 4660 bytes")) << verify.Err.constData();
    }
    // Checked after two reads and two verifies, so a change made by any of the four runs would
    // show here.
    EXPECT_TRUE(DumpAfterStop().left(memory.size()) == memory) << "a read or verify changed the device";
}

TEST_F(CliFormatsTest, HexTextNamedAsBinaryIsRefusedAndWrittenAsItIsWithFormatBin)
{
    const QByteArray old = StartSimWithMemory(0x2000);
    // The data is described as lying at 0x1000, while a raw write puts the text at address 0; the
    // two ways of taking the file therefore change different places.
    const QByteArray text = HexImageText({{0x1000, RandomBytes(64)}});
    WriteFile(QStringLiteral("firmware.bin"), text);

    const TCliRun refused = Run(Job("write", {QStringLiteral("firmware.bin")}));
    EXPECT_EQ(refused.Exit, 2) << refused.Err.constData();
    EXPECT_TRUE(refused.Err.contains("holds Intel HEX text; pass --format ihex")) << refused.Err.constData();
    EXPECT_TRUE(refused.Out.isEmpty());

    // The same file is accepted once the format is stated, so the refusal rests on the missing
    // option and not on the contents alone.
    const TCliRun asItIs = Run(Job("write", {QStringLiteral("--format"), QStringLiteral("bin"), QStringLiteral("firmware.bin")}));
    EXPECT_EQ(asItIs.Exit, 0) << asItIs.Err.constData();
    const QByteArray dump = DumpAfterStop();
    EXPECT_EQ(dump.left(text.size()), text);
    // The rest of the memory, 0x1000 included, must be as before: the text was stored, and the
    // record in it was not carried out.
    EXPECT_EQ(dump.mid(text.size(), old.size() - text.size()), old.mid(text.size()));
}

namespace {

struct TTextAsBinaryCase {
    const char* Name;
    const char* Contents;
    const char* Arguments;  // after "write --port SIM"; "-" takes Contents from standard input
    const char* Message;    // the whole of standard error
};

void PrintTo(const TTextAsBinaryCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliTextAsBinary : public CliFormatsTest, public ::testing::WithParamInterface<TTextAsBinaryCase> {};

} // namespace

// A raw image that is an image text, whole or broken, from a file or a pipe, is refused before
// the port opens: the device hears nothing and keeps its bytes.
TEST_P(CliTextAsBinary, IsRefusedNamingTheFormatAndTheDeviceHearsNothing)
{
    const TTextAsBinaryCase& c = GetParam();
    const QByteArray old = StartSimWithMemory(0x2000);
    WriteFile(QStringLiteral("firmware.bin"), c.Contents);
    // The contents go both to the file and to standard input in every case; Arguments decides
    // which of them zelkprog reads.
    StandardInput = c.Contents;

    // Split at single spaces, so no argument in a case may hold a space: "--size 16 -" gives three
    // arguments.
    const TCliRun run = Run(Job("write", QString::fromLatin1(c.Arguments).split(u' ')));
    EXPECT_EQ(run.Exit, 2) << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    // The whole text is compared, so a changed word, an extra line or a progress message fails the
    // case.
    EXPECT_EQ(run.Err.toStdString(), std::string(c.Message) + '\n');
    // Stopping comes before the dump is read on the next line.
    EXPECT_TRUE(StopSimAndTakeRequests().empty()) << "the device was asked";
    EXPECT_EQ(ReadFile(Sim.FilePath(QStringLiteral("dump"))).left(old.size()), old);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CliTextAsBinary,
    ::testing::Values(
        TTextAsBinaryCase{"hex_with_a_wrong_checksum", ":02020000AA55FD\n:02020200AA55FD\n:00000001FF\n", "firmware.bin",
                          "firmware.bin: named as a raw binary image but holds Intel HEX text, and its line 2 is wrong: "
                          "checksum 0xFD is wrong: the record's bytes give 0xFB; mend the file, or pass --format bin "
                          "to take its characters as they are."},
        TTextAsBinaryCase{"hex_without_its_end_record", ":02020000AA55FD\r\n:0100050009F1\r\n", "firmware.bin",
                          "firmware.bin: named as a raw binary image but holds Intel HEX text, and its line 3 is wrong: "
                          "no end record (:00000001FF): the file may be cut short; mend the file, or pass --format bin "
                          "to take its characters as they are."},
        TTextAsBinaryCase{"hex_with_a_dos_end_of_file_line", ":02020000AA55FD\r\n:00000001FF\r\n\x1A", "firmware.bin",
                          "firmware.bin: named as a raw binary image but holds Intel HEX text; pass --format ihex to "
                          "take the data it describes, or --format bin to take its characters as they are."},
        TTextAsBinaryCase{"srecord_as_converters_write_it",
                          "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n"
                          "S107000000010203F2\nS5030001FB\n", "firmware.bin",
                          "firmware.bin: named as a raw binary image but holds S-record text; pass --format srec to "
                          "take the data it describes, or --format bin to take its characters as they are."},
        TTextAsBinaryCase{"srecord_with_a_typo_on_standard_input", "S107000000010Z03F2\nS1040100AA50\nS9030000FC\n", "-",
                          "standard input: named as a raw binary image but holds S-record text, and its line 1 is "
                          "wrong: 'Z' in column 14 is not a hexadecimal digit; mend the file, or pass --format bin to "
                          "take its characters as they are."},
        TTextAsBinaryCase{"hex_on_standard_input_cut_at_the_size", ":02020000AA55FD\n:0100050009F1\n:00000001FF\n",
                          "--size 16 -",
                          "standard input: named as a raw binary image but starts as Intel HEX text; pass --format "
                          "ihex to take the data it describes, or --format bin to take its characters as they are."}),
    [](const ::testing::TestParamInfo<TTextAsBinaryCase>& row) { return std::string(row.param.Name); });

TEST_F(CliFormatsTest, VerifyOfAHexFileNamesTheBlockOfTheRegionThatDiffers)
{
    const QByteArray memory = StartSimWithMemory(0x8000);
    // The second region's blocks start at its own start: 0x5000 with 4096 bytes, 0x6000 with 2048.
    QByteArray second = memory.mid(0x5000, 0x1800);
    // The complement differs from the old byte whatever the random value was. Offset 0x1100 is
    // address 0x6100, inside the region's second block.
    second[0x1100] = static_cast<char>(~second[0x1100]);
    WriteFile(QStringLiteral("firmware.hex"), HexImageText({{0x100, memory.mid(0x100, 0x200)}, {0x5000, second}}));

    const TCliRun run = Run(Job("verify", {QStringLiteral("firmware.hex")}));
    EXPECT_EQ(run.Exit, 1) << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty());
    // The message gives the block's start and length, not the differing byte: 0x1800 - 0x1000 =
    // 2048 bytes from 0x6000.
    EXPECT_TRUE(run.Err.contains("Не совпадает CRC блока EEPROM длиной 2048 по адресу 0x006000")) << run.Err.constData();

    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    // The differing block asked twice more, each time after a resync.
    EXPECT_EQ(Commands(requests), (std::vector<int>{CmdAuthenticate, CmdBlockCrc, CmdBlockCrc, CmdBlockCrc, CmdRead,
                                                    CmdBlockCrc, CmdBlockCrc, CmdRead, CmdBlockCrc, CmdBlockCrc}));
    // The comparison above does not stop the test when it fails, so this guards the indexing
    // below.
    ASSERT_EQ(requests.size(), 10u);
    // The first region is one block of its own 0x200 bytes, starting at 0x100; it is not widened
    // to a 4096-byte boundary, where bytes outside the file would enter the CRC.
    EXPECT_EQ(requests[1].Address, 0x100u);
    EXPECT_EQ(requests[1].Length, 0x200);
    EXPECT_EQ(requests[2].Address, 0x5000u);
    EXPECT_EQ(requests[3].Address, 0x6000u);
}

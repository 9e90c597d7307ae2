// Files as the field's converters make them (srec_cat, objcopy, also from an ELF with six
// sections far apart), written through zelkprog to a device whose memory starts random. The
// device must end up holding what srec_cat itself reads from the same file over the memory it
// had, byte for byte, every gap as it was; what zelkprog reads back of each stretch of the file
// must equal the file under srec_cmp.
#include "CliFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <optional>
#include <utility>

namespace {

// The device's whole address space, so that data near its top has somewhere to go.
constexpr int MemorySize = 0x1000000;

struct TConverterCase {
    const char* Name;
    const char* File;        // what Commands make
    const char* ToolFormat;  // how srec_cat is told the file's format
    // Shell commands run in the test's folder, which holds big.bin (0x30000 random bytes) and
    // part1.bin .. part6.bin (random, 0x800 + i * 0x777 bytes: part6 is 0x34CA long).
    const char* Commands;
};

void PrintTo(const TConverterCase& c, std::ostream* os)
{
    *os << c.Name;
}

// fw.elf: the six parts as loadable sections, one straddling a 64 KB boundary, one under the
// first MiB where objcopy writes extended segment records, one that ends at the top of the memory.
#define MAKE_ELF                                                                                         \
    "objcopy -I binary -O elf32-i386 -B i386 --rename-section .data=.text,alloc,load,contents part1.bin " \
    "one.elf && objcopy "                                                                                \
    "--add-section .s2=part2.bin --set-section-flags .s2=alloc,load,contents --change-section-address .s2=0x1FF00 " \
    "--add-section .s3=part3.bin --set-section-flags .s3=alloc,load,contents --change-section-address .s3=0x9FFF0 " \
    "--add-section .s4=part4.bin --set-section-flags .s4=alloc,load,contents --change-section-address .s4=0x100000 " \
    "--add-section .s5=part5.bin --set-section-flags .s5=alloc,load,contents --change-section-address .s5=0x7FFF00 " \
    "--add-section .s6=part6.bin --set-section-flags .s6=alloc,load,contents --change-section-address .s6=0xFFCB36 " \
    "one.elf fw.elf && "

const TConverterCase Cases[] = {
    {"srec_cat_default_srecord_ends_with_its_count", "fw.srec", "-motorola",
     "srec_cat part1.bin -binary -offset 0x1234 part2.bin -binary -offset 0x18000 -o fw.srec"},
    {"srec_cat_hex_of_255_byte_records_across_64k", "fw.hex", "-intel",
     "srec_cat big.bin -binary -offset 0xFF80 -o fw.hex -intel -obs 255"},
    {"srec_cat_hex_with_crlf_and_a_dos_end_of_file", "fw.hex", "-intel",
     "srec_cat part1.bin -binary -offset 0x3FFF0 part3.bin -binary -offset 0x50000 -o fw.hex -intel "
     "-line-termination=crlf && printf '\\032' >> fw.hex"},
    {"srec_cat_s19", "fw.s19", "-motorola",
     "srec_cat part1.bin -binary -offset 0x100 part2.bin -binary -offset 0x9000 -o fw.s19 -motorola "
     "-address-length=2 -execution-start-address=0x100"},
    {"srec_cat_s28", "fw.s28", "-motorola",
     "srec_cat part2.bin -binary -offset 0x1FFF8 part4.bin -binary -offset 0x345678 -o fw.s28 -motorola "
     "-address-length=3 -execution-start-address=0x1FFF8"},
    {"srec_cat_s37_of_64_byte_records", "fw.s37", "-motorola",
     "srec_cat part5.bin -binary -offset 0x7FFF00 part6.bin -binary -offset 0xFFCB36 -o fw.s37 -motorola "
     "-address-length=4 -obs 64"},
    {"objcopy_hex_of_an_elf_with_six_sections", "fw.hex", "-intel", MAKE_ELF "objcopy -O ihex fw.elf fw.hex"},
    {"objcopy_srecord_of_an_elf_with_six_sections", "fw.srec", "-motorola", MAKE_ELF "objcopy -O srec fw.elf fw.srec"},
    {"objcopy_s37_of_an_elf_with_six_sections", "fw.s37", "-motorola",
     MAKE_ELF "objcopy -O srec --srec-forceS3 --srec-len 32 fw.elf fw.s37"},
    {"objcopy_hex_of_a_binary_across_segments", "fw.hex", "-intel",
     "objcopy -I binary -O ihex --change-addresses 0x2FFF0 big.bin fw.hex"},
};

#undef MAKE_ELF

class CliConverterFiles : public CliFixture, public ::testing::WithParamInterface<TConverterCase> {
protected:
    // Runs a shell command line in the test's folder; the output of a failed one, or nothing.
    std::optional<QByteArray> Shell(const QString& commands)
    {
        QProcess process;
        process.setWorkingDirectory(Dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commands});
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return QByteArray("did not end within a minute: ") + commands.toUtf8();
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return commands.toUtf8() + ":\n" + process.readAll();
        return std::nullopt;
    }

    // The stretches of data srec_info finds in the file: first address and byte count.
    std::vector<std::pair<int, int>> Stretches(const TConverterCase& c)
    {
        QProcess info;
        info.setWorkingDirectory(Dir.path());
        info.start(QStringLiteral("srec_info"), {QLatin1String(c.File), QLatin1String(c.ToolFormat)});
        EXPECT_TRUE(info.waitForFinished(60000) && info.exitCode() == 0) << info.readAllStandardError().constData();
        std::vector<std::pair<int, int>> stretches;
        const QRegularExpression range(QStringLiteral("([0-9A-F]{4,8}) - ([0-9A-F]{4,8})"));
        for (auto it = range.globalMatch(QString::fromLatin1(info.readAllStandardOutput())); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const int first = m.captured(1).toInt(nullptr, 16);
            stretches.emplace_back(first, m.captured(2).toInt(nullptr, 16) - first + 1);
        }
        return stretches;
    }
};

// The first address at which two memories differ, for a message that finds the fault.
qsizetype FirstDifference(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

} // namespace

TEST_P(CliConverterFiles, WriteGivesTheDeviceWhatSrecCatReadsAndReadsBackEqual)
{
    const TConverterCase& c = GetParam();
    const QByteArray before = WriteFile(QStringLiteral("memory.bin"), RandomBytes(MemorySize));
    WriteFile(QStringLiteral("big.bin"), RandomBytes(0x30000));
    for (int i = 1; i <= 6; ++i)
        WriteFile(QStringLiteral("part%1.bin").arg(i), RandomBytes(0x800 + i * 0x777));
    const std::optional<QByteArray> made = Shell(QString::fromLatin1(c.Commands));
    ASSERT_FALSE(made) << "the converter failed (scripts/setup installs srecord and binutils): " << made->constData();
    // What the converter's own reader makes of the file, laid over the memory the device starts with.
    const QString expectation = QStringLiteral("srec_cat memory.bin -binary -exclude -within %1 %2 %1 %2 -o expected.bin -binary")
                                    .arg(QLatin1String(c.File), QLatin1String(c.ToolFormat));
    const std::optional<QByteArray> expected = Shell(expectation);
    ASSERT_FALSE(expected) << expected->constData();
    const QByteArray wanted = ReadFile(Path(QStringLiteral("expected.bin")));
    ASSERT_EQ(wanted.size(), MemorySize);
    ASSERT_NE(wanted, before) << "the file changes nothing: the case tests nothing";
    const std::vector<std::pair<int, int>> stretches = Stretches(c);
    ASSERT_FALSE(stretches.empty());

    StartSim({QStringLiteral("--memory"), QString::number(MemorySize, 16), QStringLiteral("--image"),
              Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"), Sim.FilePath(QStringLiteral("dump"))});
    // Devices of this memory, as the plant's factory settings tell.
    WriteFile(QStringLiteral("factory.ini"), "[Eeprom]\nPassword=5831\nMemorySize=" + QByteArray::number(MemorySize, 16) + "\n");
    Environment.insert(QStringLiteral("ZELK_FACTORY_SETTINGS"), Path(QStringLiteral("factory.ini")));
    const TCliRun write = Run({QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath(), QLatin1String(c.File)});
    EXPECT_EQ(write.Exit, 0) << write.Err.constData();
    EXPECT_EQ(write.Out, QByteArray("Операция выполнена успешно\n"));

    // Each stretch read back, as Intel HEX and as S-record in turn.
    const char* const backs[][2] = {{"back%1.hex", "-intel"}, {"back%1.s37", "-motorola"}};
    for (size_t i = 0; i < stretches.size(); ++i) {
        const auto [first, size] = stretches[i];
        const QString back = QString::fromLatin1(backs[i % 2][0]).arg(i);
        const TCliRun read = Run({QStringLiteral("read"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--address"),
                                  QString::number(first, 16), QStringLiteral("--size"), QString::number(size, 16), back});
        ASSERT_EQ(read.Exit, 0) << back.toStdString() << ": " << read.Err.constData();
        const std::optional<QByteArray> differ =
            Shell(QStringLiteral("srec_cmp %1 %2 %3 %4 -crop 0x%5 0x%6")
                      .arg(back, QLatin1String(backs[i % 2][1]), QLatin1String(c.File), QLatin1String(c.ToolFormat))
                      .arg(first, 0, 16)
                      .arg(first + size, 0, 16));
        EXPECT_FALSE(differ) << "the read-back differs from the file: " << differ->constData();
    }

    StopSimAndTakeRequests();
    const QByteArray dump = ReadFile(Sim.FilePath(QStringLiteral("dump")));
    ASSERT_EQ(dump.size(), MemorySize);
    EXPECT_TRUE(dump == wanted) << "the device differs from what srec_cat reads first at 0x" << std::hex
                                << FirstDifference(dump, wanted);
}

INSTANTIATE_TEST_SUITE_P(Made, CliConverterFiles, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TConverterCase>& row) { return std::string(row.param.Name); });

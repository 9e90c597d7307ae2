// Every way of exit status 2: bad usage or bad input, found before the port is opened. The
// virtual device must not hear a single byte.
#include "CliFixture.h"

namespace {

// One row of the table below is one command line that must be refused. The struct stays an
// aggregate, so a row that gives three values leaves Password null.
struct TUsageCase {
    // Ends the test's name through the lambda at the table's end, so it must be unique and hold
    // only letters, digits and underscores.
    const char* Name;
    // Split at spaces with no quoting, so no single argument can contain a space.
    const char* Arguments;    // PORT stands for the device's path
    const char* Complaint;    // a piece of what standard error must say
    // Null leaves the variable out of what the row adds to the environment.
    const char* Password = nullptr;  // ZELK_PASSWORD
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TUsageCase; without it a failure would print the row as raw bytes.
void PrintTo(const TUsageCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CliUsageTest : public CliFixture, public ::testing::WithParamInterface<TUsageCase> {};

} // namespace

// One body serves every row: it writes the whole set of input files whichever of them the row
// names, so that a refusal comes from the fault the row is about and not from an absent file.
TEST_P(CliUsageTest, RefusedBeforeAnythingIsSent)
{
    const TUsageCase& c = GetParam();
    // Started even for rows without PORT: the path must be known before the arguments are built,
    // and a running device is what can show that nothing was sent.
    StartSim();
    // 4096 bytes are 0x1000, or 4k: the size complaints quote this length as 1000, 0x1000 or 4k,
    // in the form the row used for --size.
    WriteFile(QStringLiteral("image.bin"), RandomBytes(4096));
    WriteFile(QStringLiteral("empty.bin"), QByteArray());
    // 0x200001 is 2097153, one byte over the 2097152 that the complaint gives as the limit.
    WriteFile(QStringLiteral("big.bin"), QByteArray(0x200001, 'x'));
    WriteFile(QStringLiteral("letters.pw"), "12ab\n");
    // A valid record: 02+02+00+00+AA+55 is 0x103, and the checksum FD brings the low byte of the
    // sum to zero.
    WriteFile(QStringLiteral("fw.hex"), ":02020000AA55FD\n:00000001FF\n");
    // The same text as fw.hex under a binary name, so only the content can give it away.
    WriteFile(QStringLiteral("text.bin"), ":02020000AA55FD\n:00000001FF\n");
    // The second record's address is 0202 instead of 0200, which raises the sum to 0x105: the
    // right checksum would be FB, but FD is kept from the first line.
    WriteFile(QStringLiteral("bad.hex"), ":02020000AA55FD\n:02020200AA55FD\n:00000001FF\n");
    // Well formed, but with the end record alone.
    WriteFile(QStringLiteral("empty.hex"), ":00000001FF\n");
    // Valid as an S-record: 07+00+00+00+01+02+03 is 0x0D, whose complement is F2. The row that
    // forces ihex on it therefore fails on the format, not on a damaged file.
    WriteFile(QStringLiteral("fw.s19"), "S107000000010203F2\nS9030000FC\n");
    if (c.Password)
        Environment.insert(QStringLiteral("ZELK_PASSWORD"), QLatin1String(c.Password));
    // Skipping empty parts turns "" into an empty list, so no_command runs with no arguments at
    // all instead of one empty argument.
    QStringList args = QString::fromUtf8(c.Arguments).split(u' ', Qt::SkipEmptyParts);
    // The match is case-sensitive, so "--port" stays as it is, but PORT is replaced anywhere
    // inside an argument, file names included.
    args.replaceInStrings(QStringLiteral("PORT"), Sim.PortPath());

    const TCliRun run = Run(args);
    // The checks up to the stop are EXPECTs, so a wrong status or text still lets the test go on
    // to tell whether the device heard anything.
    EXPECT_EQ(run.Exit, 2) << run.Err.constData();
    EXPECT_TRUE(run.Out.isEmpty()) << run.Out.constData();
    // Both sides are decoded from UTF-8, since many complaints are in Russian; a piece is enough,
    // so the wording around it may change.
    EXPECT_TRUE(QString::fromUtf8(run.Err).contains(QString::fromUtf8(c.Complaint))) << run.Err.constData();

    // The device is stopped before its statistics are looked at, so that they cover the whole run.
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_TRUE(requests.empty());
    // Must be an ASSERT: the next line dereferences the optional, which is undefined behaviour
    // when it is empty.
    ASSERT_TRUE(Sim.Stats().has_value());
    // An empty request list alone would not show stray bytes that formed no request; this count
    // does.
    EXPECT_EQ(Sim.Stats()->Log.PassedOver(), 0) << "bytes reached the device";
}

// The rows past 24 bits all end beyond 0x1000000: FFF800 plus the image's 0x1000 is 0x1000800,
// FFF000 plus 8k is 0x1001000, and FFFFFF plus 2 is 0x1000001. The names none.bin, none.pw and
// nowhere/ must not be created by the test body, because their rows rely on them being absent.
INSTANTIATE_TEST_SUITE_P(
    ExitTwo, CliUsageTest,
    ::testing::Values(
        TUsageCase{"no_command", "", "a command is missing"},
        TUsageCase{"unknown_command", "flash --port PORT image.bin", "unknown command \"flash\""},
        TUsageCase{"unknown_option", "write --port PORT --frobnicate image.bin", "frobnicate"},
        TUsageCase{"password_as_argument", "write --port PORT --password 5831 image.bin", "password"},
        TUsageCase{"two_files", "write --port PORT image.bin empty.bin", "one FILE is wanted"},
        TUsageCase{"no_port", "verify image.bin", "--port is missing"},
        TUsageCase{"bad_baud", "write --port PORT --baud 300 image.bin", "--baud"},
        TUsageCase{"bad_hex_address", "write --port PORT --address 12G image.bin", "--address"},
        TUsageCase{"seven_digit_size", "verify --port PORT --size 1000000 image.bin", "--size"},
        TUsageCase{"read_without_size", "read --port PORT out.bin", "--size is missing"},
        TUsageCase{"recover_on_two_ports", "recover --port PORT --port PORT r.zelkrec", "recover takes one --port"},
        TUsageCase{"recover_with_an_address", "recover --port PORT --address 1000 r.zelkrec", "Unknown option 'address'"},
        TUsageCase{"recover_without_record", "recover --port PORT", "RECORD is missing"},
        TUsageCase{"missing_image", "write --port PORT none.bin", "none.bin: Файл прошивки не существует."},
        TUsageCase{"empty_image", "write --port PORT empty.bin",
                   "empty.bin: Объем файла прошивки (0B) меньше минимально допустимого объема (1B)"},
        TUsageCase{"image_too_big", "write --port PORT big.bin",
                   "big.bin: Объем файла прошивки (2097153B) больше максимально допустимого объема (2097152B)"},
        TUsageCase{"size_past_file", "verify --port PORT --size 2000 image.bin",
                   "image.bin: Объем файла прошивки (1000) меньше заданного объема (2000)"},
        TUsageCase{"prefixed_size_past_file", "verify -p PORT -s 0x2000 image.bin",
                   "image.bin: Объем файла прошивки (0x1000) меньше заданного объема (0x2000)"},
        TUsageCase{"unit_size_past_file", "write -p PORT -s 64k image.bin",
                   "image.bin: Объем файла прошивки (4k) меньше заданного объема (64k)"},
        TUsageCase{"size_over_the_address_space", "read -p PORT -s 17M out.bin", "--size"},
        TUsageCase{"unit_size_past_24_bits", "read -p PORT -a FFF000 -s 8k out.bin",
                   "выходит за пределы адресного пространства"},
        TUsageCase{"write_past_24_bits", "write --port PORT --address FFF800 image.bin",
                   "выходит за пределы адресного пространства"},
        TUsageCase{"read_past_24_bits", "read --port PORT --address 0xFFFFFF --size 2 out.bin",
                   "выходит за пределы адресного пространства"},
        TUsageCase{"read_into_missing_folder", "read --port PORT --size 10 nowhere/out.bin", "Cannot create file"},
        TUsageCase{"missing_password_file", "verify --port PORT --password-file none.pw image.bin", "Cannot open file"},
        TUsageCase{"password_file_with_letters", "verify --port PORT --password-file letters.pw image.bin",
                   "no engineer password"},
        TUsageCase{"environment_password_with_letters", "verify --port PORT image.bin",
                   "ZELK_PASSWORD is no engineer password", "58x1"},
        TUsageCase{"journal_in_missing_folder", "verify --port PORT --journal nowhere/runs.jsonl image.bin",
                   "Cannot write journal"},
        TUsageCase{"hex_with_address", "write -p PORT --address 100 fw.hex",
                   "--address: Intel HEX file \"fw.hex\" carries its own addresses"},
        TUsageCase{"srecord_with_size", "verify -p PORT --size 10 fw.s19",
                   "--size: S-record file \"fw.s19\" carries its own addresses"},
        TUsageCase{"unknown_format", "write -p PORT --format elf fw.hex", "--format: bin, ihex or srec is wanted"},
        TUsageCase{"bad_hex_line", "write -p PORT bad.hex",
                   "bad.hex: Intel HEX line 2: checksum 0xFD is wrong: the record's bytes give 0xFB"},
        TUsageCase{"srecord_given_as_hex", "verify -p PORT --format ihex fw.s19",
                   "fw.s19: Intel HEX line 1: not a record"},
        TUsageCase{"hex_without_data", "write -p PORT empty.hex", "empty.hex: Intel HEX text that holds no data"},
        TUsageCase{"hex_text_named_binary", "write -p PORT text.bin",
                   "text.bin: named as a raw binary image but holds Intel HEX text; pass --format ihex"},
        TUsageCase{"log_in_missing_folder", "verify --port PORT --log nowhere/traffic.log image.bin",
                   "Cannot write traffic log"},
        TUsageCase{"stamp_without_series", "write -p PORT --stamp 10:4 image.bin", "--stamp needs --series"},
        TUsageCase{"series_without_stamp", "write -p PORT --series S image.bin", "--series goes with --stamp"},
        TUsageCase{"reuse_failed_without_stamp", "write -p PORT --reuse-failed image.bin", "--reuse-failed goes with --stamp"},
        TUsageCase{"stamp_with_dry_run", "write -p PORT --series S --stamp 10:4 --dry-run image.bin",
                   "--dry-run and --stamp do not go together"},
        TUsageCase{"stamp_of_no_width", "write -p PORT --series S --stamp 10:0 image.bin", "the width \"0\""},
        TUsageCase{"stamp_on_verify", "verify -p PORT --series S --stamp 10:4 image.bin", "Unknown options: series, stamp"},
        TUsageCase{"units_password_in_the_source", "write -p PORT --units postgresql://plant:s3cret@db/units image.bin",
                   "a password has no place in the source"},
        TUsageCase{"units_of_no_engine", "write -p PORT --units mysql://db/units image.bin", "sqlite:PATH or postgresql://"},
        TUsageCase{"units_in_missing_folder", "write -p PORT --units sqlite:nowhere/units.db --series S --stamp 10:4 image.bin",
                   "cannot be opened"},
        TUsageCase{"no_such_series", "write -p PORT --units sqlite:units.db --series S --stamp 10:4 image.bin",
                   "There is no series \"S\""}),
    [](const ::testing::TestParamInfo<TUsageCase>& row) { return std::string(row.param.Name); });

// The progress line and the closing summary.
#include "JobReport.h"
#include "PlanReport.h"
#include "ProgressDisplay.h"
#include "Summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>

// The arguments are bytes done, bytes in all and elapsed milliseconds. The percentage is cut down,
// not rounded: 1000 of 151000 is 0.66% and shows as 0%.
TEST(FormatProgress, BytesRateAndTimeLeft)
{
    // With no time elapsed there is no rate to divide by, so the rate and the time left are both
    // dashes.
    EXPECT_EQ(FormatProgress(0, 65536, 0), "0 / 65536 bytes   0%  - B/s  -:-- left");
    // 16384 bytes in 8 s: 2048 B/s, 49152 bytes to go take 24 s.
    EXPECT_EQ(FormatProgress(16384, 65536, 8000), "16384 / 65536 bytes  25%  2048 B/s  0:24 left");
    // 1000 bytes in 1 s with 150000 to go: 2 min 30 s.
    EXPECT_EQ(FormatProgress(1000, 151000, 1000), "1000 / 151000 bytes   0%  1000 B/s  2:30 left");
    // Nothing is left at a known rate, 4096 bytes in 2 s, so the time left is a real 0:00 and not
    // dashes.
    EXPECT_EQ(FormatProgress(4096, 4096, 2000), "4096 / 4096 bytes 100%  2048 B/s  0:00 left");
    // A job of no bytes counts as 100% instead of dividing by zero. The 10 ms elapsed still give
    // no rate, because no byte was moved.
    EXPECT_EQ(FormatProgress(0, 0, 10), "0 / 0 bytes 100%  - B/s  -:-- left");
}

// Runs the same job with the progress line off and on: the shortfall message must reach the stream
// both times, the progress line only when it was asked for.
TEST(ProgressDisplay, DrawsOnlyWhenAskedAndAlwaysTellsTheShortfall)
{
    for (const bool show : {false, true}) {
        char* buffer = nullptr;
        size_t length = 0;
        // The stream writes into memory that it allocates itself. The buffer and length variables
        // can be relied on only after a flush or close, and the buffer is the caller's to free.
        std::FILE* stream = open_memstream(&buffer, &length);
        ASSERT_NE(stream, nullptr);
        {
            // The inner block ends the display's life before the stream is closed, so the display
            // never outlives the stream it was given.
            TProgressDisplay display(stream, show);
            // Begin takes a start address and a size, while ShowProgress takes the address
            // reached: 0x1040 means 0x40 bytes done, and 0x1100 means all 0x100.
            display.Begin(0x1000, 0x100);
            display.ShowProgress(0x1040);
            display.ShowProgress(0x1100);
            // The count is kept even when nothing is drawn, so this holds for both values of show.
            EXPECT_EQ(display.Done(), 0x100);
            // The message carries a CR LF between its lines. The text expected below has a plain
            // LF there, and one more at the end.
            display.ShowShortfall(QStringLiteral("Запрошено байт: 0x100\r\nПрочитано байт: 0x40"));
            display.Finish();
        }
        // Closing brings the buffer and length up to date, so it has to come before the text is
        // read.
        std::fclose(stream);
        const QString text = QString::fromUtf8(buffer, qsizetype(length));
        std::free(buffer);
        EXPECT_TRUE(text.endsWith(QStringLiteral("Запрошено байт: 0x100\nПрочитано байт: 0x40\n")))
            << show << " " << text.toStdString();
        // Each comparison with show checks both directions: the full line is there when asked for
        // and absent otherwise.
        EXPECT_EQ(text.contains(QStringLiteral("\r256 / 256 bytes 100%")), show) << text.toStdString();
        // A carriage return and the erase-to-end-of-line sequence come first, or the tail of a
        // longer progress line would stay visible behind the message.
        EXPECT_EQ(text.contains(u'\r' + QStringLiteral("\x1b[K") + QStringLiteral("Запрошено")), show)
            << "the progress line is cleared before the message";
    }
}

TEST(FormatSummary, RateShareOfTheLineAndCounters)
{
    // The limit counts ten line bits per byte: 12000 bytes are 120000 bits, which at 19200 baud
    // take 6.25 s of the 10 s job. That 62.5% is shown as 63%.
    TJobReport r;
    r.Options.Command = TCliCommand::Read;
    r.Options.Baud = br19200;
    r.BytesDone = 8192;
    r.Seconds = 10;
    // 9600 + 2400 bytes on a 19200 baud line take 6.25 s: the line's limit for this traffic is
    // 8192 / 6.25 = 1311 B/s, and the job's 819 B/s is 63% of it.
    r.Link = {.Requests = 140, .Retries = 3, .ErrorReplies = 1, .Timeouts = 0, .NoiseBytes = 17,
              .BytesSent = 9600, .BytesReceived = 2400};
    EXPECT_EQ(FormatSummary(r),
              "read 8192 bytes in 10.00 s: 819 B/s, 63% of the line's limit of 1311 B/s at 19200 baud\n"
              "link: 140 requests, 3 repeated attempts, 1 error replies, 0 timeouts, 17 received bytes outside "
              "frames; 9600 bytes sent, 2400 received\n");
}

TEST(FormatSummary, LateRepliesAreToldOnlyWhenTheLineHadThem)
{
    TJobReport r;
    r.Options.Command = TCliCommand::Read;
    r.BytesDone = 64;
    r.Seconds = 4;
    r.Link = {.Requests = 3, .Retries = 2, .BytesSent = 30, .BytesReceived = 80, .StrayReplies = 2, .Resyncs = 1};
    EXPECT_TRUE(FormatSummary(r).contains("30 bytes sent, 80 received; 2 late replies dropped, 1 resync requests\n"))
        << FormatSummary(r).toStdString();
    r.Link.BlocksReread = 2;
    r.Link.SectorsReprogrammed = 1;
    EXPECT_TRUE(FormatSummary(r).contains("1 resync requests; 2 blocks read again, 1 sectors programmed again\n"))
        << FormatSummary(r).toStdString();
}

namespace {

// One outcome of a write and the text it must give. Ends of ranges are exclusive in the fields but
// inclusive in the text: ChangedTo 0x4000 is printed as 0x003FFF.
struct TWriteSummaryCase {
    const char* Name;
    TWriteOutcome Outcome;
    // Empty for a run that resumed nothing. Otherwise From is where writing began, which is the
    // start of the range again when the device did not match.
    std::optional<TResumeReport> Resume;
    double Seconds;
    const char* Expected;  // the lines before the link's
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const TWriteSummaryCase& c, std::ostream* os)
{
    *os << c.Name;
}

class WriteSummaryTest : public ::testing::TestWithParam<TWriteSummaryCase> {};

} // namespace

// A write of 0x3000 bytes from 0x1800; 12000 bytes on the 19200 baud line take 6.25 s.
TEST_P(WriteSummaryTest, SaysWhatTheDeviceHolds)
{
    const TWriteSummaryCase& c = GetParam();
    TJobReport r;
    r.Options.Command = TCliCommand::Write;
    r.Options.Baud = br19200;
    r.Options.Address = 0x1800;
    r.Size = 0x3000;
    r.Seconds = c.Seconds;
    r.Link = {.Requests = 140, .BytesSent = 9600, .BytesReceived = 2400};
    r.End = 0x4800;
    r.Outcome = c.Outcome;
    r.Resume = c.Resume;
    // Bytes done count from where this run began. The resumed case gives 0x4800 - 0x3000 = 6144,
    // and the cut before anything was verified gives 0.
    r.BytesDone = c.Outcome.VerifiedUpTo - (c.Resume ? c.Resume->From : 0x1800);
    r.Pieces = TWriteStats{.Skipped = 1, .InPlace = 2, .Rewritten = 3};
    const QString text = FormatSummary(r);
    // The link line is joined to the expected text, so an extra line between the two fails the
    // case as well.
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.Expected) + QStringLiteral("link: 140 requests"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("pieces: 1 skipped as identical, 2 programmed in place, 3 erased and rewritten\n")));
}

// The names hold spaces, which GoogleTest does not allow in test names, so no name generator is
// passed and the cases are numbered. In "complete", 0x2800 of 0x3000 bytes were programmed, which
// leaves 2048 already held; both rates still count all 12288 bytes.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WriteSummaryTest,
    ::testing::Values(
        TWriteSummaryCase{"complete", {.VerifiedUpTo = 0x4800, .BytesProgrammed = 0x2800, .Restarted = true}, {}, 10,
                          "programmed and verified 10240 bytes, 2048 more already held, in 10.00 s: 1229 B/s, 63% of "
                          "the line's limit of 1966 B/s at 19200 baud\n"
                          "verified 0x001800..0x0047FF, the whole range\n"},
        TWriteSummaryCase{"cut after an erase", {.VerifiedUpTo = 0x3000, .ChangedFrom = 0x3000, .ChangedTo = 0x4000,
                                                 .BytesProgrammed = 0x1800}, {}, 10,
                          "programmed and verified 6144 bytes in 10.00 s: 614 B/s, 63% of the line's limit of 983 B/s "
                          "at 19200 baud\n"
                          "verified 0x001800..0x002FFF of 0x001800..0x0047FF\n"
                          "left changed: 0x003000..0x003FFF (erased or written, not verified); the device was not "
                          "restarted\n"},
        TWriteSummaryCase{"cut before anything was verified", {.VerifiedUpTo = 0x1800, .ChangedFrom = 0x1000,
                                                               .ChangedTo = 0x2000}, {}, 10,
                          "programmed and verified 0 bytes in 10.00 s at 19200 baud\n"
                          "nothing of 0x001800..0x0047FF verified\n"
                          "left changed: 0x001000..0x001FFF (erased or written, not verified); the device was not "
                          "restarted\n"},
        TWriteSummaryCase{"cancelled between pieces", {.VerifiedUpTo = 0x2000, .BytesProgrammed = 0x800}, {}, 10,
                          "programmed and verified 2048 bytes in 10.00 s: 205 B/s, 63% of the line's limit of 328 B/s "
                          "at 19200 baud\n"
                          "verified 0x001800..0x001FFF of 0x001800..0x0047FF\n"
                          "nothing left changed; the device was not restarted\n"},
        TWriteSummaryCase{"faster than the baud rate", {.VerifiedUpTo = 0x4800, .BytesProgrammed = 0x3000, .Restarted = true},
                          {}, 2,
                          "programmed and verified 12288 bytes in 2.00 s: 6144 B/s, faster than 19200 baud can carry: "
                          "the port is not paced by its baud rate (a pseudo-terminal or a USB-native port)\n"
                          "verified 0x001800..0x0047FF, the whole range\n"},
        TWriteSummaryCase{"resumed", {.VerifiedUpTo = 0x4800, .BytesProgrammed = 0x1800, .Restarted = true},
                          TResumeReport{.VerifiedUpTo = 0x3000, .From = 0x3000}, 10,
                          "resumed from 0x003000: the device's CRCs confirmed 0x001800..0x002FFF\n"
                          "programmed and verified 6144 bytes in 10.00 s: 614 B/s, 63% of the line's limit of 983 B/s "
                          "at 19200 baud\n"
                          "verified 0x001800..0x0047FF, the whole range\n"},
        TWriteSummaryCase{"resume that found another device", {.VerifiedUpTo = 0x4800, .BytesProgrammed = 0x3000,
                                                               .Restarted = true},
                          TResumeReport{.VerifiedUpTo = 0x3000, .From = 0x1800, .MismatchAt = 0x2000}, 10,
                          "resume: the device does not hold what the earlier run verified at 0x002000 (another device, "
                          "or its memory changed since): the whole range was written\n"
                          "programmed and verified 12288 bytes in 10.00 s: 1229 B/s, 63% of the line's limit of 1966 "
                          "B/s at 19200 baud\n"
                          "verified 0x001800..0x0047FF, the whole range\n"}));

// Verified bytes do not cross the line themselves: here 513 * 17 = 8721 bytes of traffic stand for
// 2097152 verified. A limit worked out from the baud rate would say little, so only the rate is
// shown.
TEST(FormatSummary, VerifyShowsItsRateWithoutTheLinesLimit)
{
    TJobReport r;
    r.Options.Command = TCliCommand::Verify;
    r.Options.Baud = br115200;
    r.BytesDone = 0x200000;
    r.Seconds = 1;
    r.Link = {.Requests = 513, .BytesSent = 513 * 10, .BytesReceived = 513 * 7};
    const QString text = FormatSummary(r);
    EXPECT_TRUE(text.startsWith(QStringLiteral("verified 2097152 bytes in 1.00 s: 2097152 B/s at 115200 baud\nlink:")))
        << text.toStdString();
}

TEST(FormatSummary, NothingMovedShowsNoRate)
{
    // Time has passed but no byte was moved, so the rate is left out altogether instead of being
    // shown as 0 B/s.
    TJobReport r;
    r.Options.Command = TCliCommand::Read;
    r.Options.Baud = br115200;
    r.Seconds = 0.5;
    const QString text = FormatSummary(r);
    EXPECT_TRUE(text.startsWith(QStringLiteral("read 0 bytes in 0.50 s at 115200 baud\nlink: 0 requests"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("pieces"))) << "only a write has pieces";
}

TEST(FormatSummary, AWriteOfNoBytesSaysWhatItDid)
{
    TJobReport r;
    r.Options.Command = TCliCommand::Write;
    r.Options.Address = 0x1000;
    r.Size = 0;
    // The end equals the start, so an inclusive last address would be 0x000FFF, before the first.
    // The summary therefore says "no bytes" and prints no range.
    r.End = 0x1000;
    r.Seconds = 0.25;
    // The piece counts are set, though all at their defaults, as this is a write.
    r.Pieces = TWriteStats{};
    for (const bool restarted : {true, false}) {
        r.Outcome = TWriteOutcome{.VerifiedUpTo = 0x1000, .Restarted = restarted};
        const QString text = FormatSummary(r);
        EXPECT_TRUE(text.startsWith(restarted ? QStringLiteral("no bytes; the clock was set and the device restarted in 0.25 s\nlink: ")
                                              : QStringLiteral("no bytes; the device was not restarted\nlink: ")))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("-0"))) << "a range that ends before it starts: " << text.toStdString();
    }
}

TEST(FormatPlan, APlanOfNoBytesSaysWhatTheWriteWouldDo)
{
    TJobReport r;
    r.Options.Command = TCliCommand::Write;
    r.Options.Baud = br19200;
    r.Options.Address = 0x1000;
    r.Size = 0;
    // The dry-run report is left at its defaults, so the wording rests on the size of 0. Even then
    // the plan names the clock and the restart, which a write of no bytes still does.
    r.DryRun = TDryRunReport{};
    const QString text = FormatPlan(r);
    EXPECT_TRUE(text.startsWith(QStringLiteral("plan for no bytes at 0x001000, at 19200 baud: the clock is set and the device restarted\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("0x-"))) << text.toStdString();
}

// The progress line and the closing summary.
#include "JobReport.h"
#include "ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>

// Checks the texts a user sees during and after a job. FormatProgress and FormatSummary get their
// times as plain numbers, so their results are compared exactly, whereas TProgressDisplay draws
// into a memory stream and is searched for pieces that hold no rate or time.
TEST(FormatProgress, BytesRateAndTimeLeft)
{
    // With nothing moved there is no rate to divide by, so the rate and the time left are dashes.
    EXPECT_EQ(FormatProgress(0, 65536, 0), "0 / 65536 bytes   0%  - B/s  -:-- left");
    // 16384 bytes in 8 s: 2048 B/s, 49152 bytes to go take 24 s.
    EXPECT_EQ(FormatProgress(16384, 65536, 8000), "16384 / 65536 bytes  25%  2048 B/s  0:24 left");
    // 1000 bytes in 1 s with 150000 to go: 2 min 30 s.
    EXPECT_EQ(FormatProgress(1000, 151000, 1000), "1000 / 151000 bytes   0%  1000 B/s  2:30 left");
    EXPECT_EQ(FormatProgress(4096, 4096, 2000), "4096 / 4096 bytes 100%  2048 B/s  0:00 left");
    // A total of zero counts as complete, which avoids a division by zero.
    EXPECT_EQ(FormatProgress(0, 0, 10), "0 / 0 bytes 100%  - B/s  -:-- left");
}

TEST(ProgressDisplay, DrawsOnlyWhenAskedAndAlwaysTellsTheShortfall)
{
    for (const bool show : {false, true}) {
        char* buffer = nullptr;
        size_t length = 0;
        // The stream allocates the buffer itself. Pointer and length are valid only after a flush
        // or close, so the text is read after fclose, and the test has to free the buffer.
        std::FILE* stream = open_memstream(&buffer, &length);
        ASSERT_NE(stream, nullptr);
        {
            // The inner block ends the display's life before the stream it writes to is closed.
            TProgressDisplay display(stream, show);
            display.Begin(0x1000, 0x100);
            // Progress is given as a device address, not as a count: with a start of 0x1000,
            // 0x1040 means 64 bytes done and 0x1100 means all 256.
            display.ShowProgress(0x1040);
            display.ShowProgress(0x1100);
            EXPECT_EQ(display.Done(), 0x100);
            display.ShowShortfall(QStringLiteral("Запрошено байт: 0x100\r\nПрочитано байт: 0x40"));
            display.Finish();
        }
        std::fclose(stream);
        const QString text = QString::fromUtf8(buffer, qsizetype(length));
        std::free(buffer);
        // The shortfall must appear even with drawing switched off. Its CR LF comes out as a bare
        // line feed, so the carriage returns in the stream belong to the progress line.
        EXPECT_TRUE(text.endsWith(QStringLiteral("Запрошено байт: 0x100\nПрочитано байт: 0x40\n")))
            << show << " " << text.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("\r256 / 256 bytes 100%")), show) << text.toStdString();
        EXPECT_EQ(text.contains(u'\r' + QStringLiteral("\x1b[K") + QStringLiteral("Запрошено")), show)
            << "the progress line is cleared before the message";
    }
}

TEST(FormatSummary, RateShareOfTheLineAndCounters)
{
    TJobReport r;
    r.Options.Command = TCliCommand::Write;
    r.Options.Baud = br19200;
    r.BytesDone = 8192;
    // The line time counts ten bits a byte: 12000 bytes are 120000 bits, and at 19200 baud that is
    // 6.25 s. The share is 62.5%, shown rounded up as 63%, whereas FormatProgress above shows
    // 0.66% as 0%.
    r.Seconds = 10;
    // 9600 + 2400 bytes on a 19200 baud line take 6.25 s: the line's limit for this traffic is
    // 8192 / 6.25 = 1311 B/s, and the job's 819 B/s is 63% of it.
    r.Link = {.Requests = 140, .Retries = 3, .ErrorReplies = 1, .Timeouts = 0, .NoiseBytes = 17,
              .BytesSent = 9600, .BytesReceived = 2400};
    r.Pieces = TWriteStats{.Skipped = 1, .InPlace = 2, .Rewritten = 3};
    EXPECT_EQ(FormatSummary(r),
              "wrote 8192 bytes in 10.00 s: 819 B/s, 63% of the line's limit of 1311 B/s at 19200 baud\n"
              "link: 140 requests, 3 repeated attempts, 1 error replies, 0 timeouts, 17 received bytes outside "
              "frames; 9600 bytes sent, 2400 received\n"
              "pieces: 1 skipped as identical, 2 programmed in place, 3 erased and rewritten\n");
}

TEST(FormatSummary, NothingMovedShowsNoRate)
{
    TJobReport r;
    r.Options.Command = TCliCommand::Read;
    r.Options.Baud = br115200;
    // A time above zero makes sure the rate is missing because no bytes moved, not because no time
    // passed.
    r.Seconds = 0.5;
    const QString text = FormatSummary(r);
    EXPECT_TRUE(text.startsWith(QStringLiteral("read 0 bytes in 0.50 s at 115200 baud\nlink: 0 requests"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("pieces"))) << "only a write has pieces";
}

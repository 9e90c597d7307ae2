// The progress bar's text while a job runs: the percent, the bytes, the rate and the time left.
#include "WindowJob.h"

#include <gtest/gtest.h>

TEST(ProgressTextTest, TellsTheBytesTheRateAndTheTimeLeft)
{
    const struct {
        qint64 Done, Total, ElapsedMs;
        const char* Text;
    } rows[] = {
        {0, 65536, 0, "%p% · 0 из 65\u00A0536 байт"},
        {4096, 65536, 2000, "%p% · 4\u00A0096 из 65\u00A0536 байт · 2\u00A0048 Б/с · осталось 0:30"},
        {6000, 9000, 1000, "%p% · 6\u00A0000 из 9\u00A0000 байт · 6\u00A0000 Б/с · осталось 0:01"},
        {1, 1000000, 1000, "%p% · 1 из 1\u00A0000\u00A0000 байт · 1 Б/с · осталось 16666:39"},
        {65536, 65536, 4000, "%p% · 65\u00A0536 из 65\u00A0536 байт · 16\u00A0384 Б/с"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ProgressText(row.Done, row.Total, row.ElapsedMs), QString::fromUtf8(row.Text)) << row.Text;
}

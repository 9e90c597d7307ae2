/*
 * Draws one progress line that is rewritten in place. Begin sets the start, the total and the
 * clock that later calls measure against, so it comes before ShowProgress. Finish erases the line
 * and has to run before other text goes to the same terminal.
 */
#include "ProgressDisplay.h"

#include "Console.h"

namespace {

// A read reports every 64 bytes; a terminal need not be redrawn that often.
constexpr qint64 RedrawIntervalMs = 100;

QString MinutesAndSeconds(qint64 seconds)
{
    // Minutes are not split into hours: 3725 seconds give 62:05.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace

QString FormatProgress(qint64 done, qint64 total, qint64 elapsedMs)
{
    // Rounded down, so 999 of 1000 bytes show 99%; an empty job counts as complete.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    return QStringLiteral("%1 / %2 bytes %3%  ").arg(done).arg(total).arg(percent, 3) + RateAndTimeLeft(done, total, elapsedMs);
}

QString RateAndTimeLeft(qint64 done, qint64 total, qint64 elapsedMs)
{
    // Both values end up as divisors. With 1000 of 4000 bytes after 2000 ms the rate is 500 B/s
    // and 0:06 is left.
    if (done > 0 && elapsedMs > 0) {
        const double rate = done * 1000.0 / elapsedMs;
        return QStringLiteral("%1 B/s  %2 left").arg(qRound64(rate)).arg(MinutesAndSeconds(qRound64((total - done) / rate)));
    }
    return QStringLiteral("- B/s  -:-- left");
}

TProgressDisplay::TProgressDisplay(std::FILE* stream, bool showProgress)
    : FStream(stream), FShow(showProgress)
{
}

void TProgressDisplay::Begin(int start, qint64 total)
{
    FStart = start;
    FTotal = total;
    FDone = 0;
    FDrawnAt = -1;
    FClock.start();
    Draw();
}

void TProgressDisplay::ShowProgress(int position)
{
    FDone = position - FStart;
    // The last position is drawn whatever the interval, or the line could stop short of 100%.
    if (FDone >= FTotal || FDrawnAt < 0 || FClock.elapsed() - FDrawnAt >= RedrawIntervalMs)
        Draw();
}

void TProgressDisplay::ShowShortfall(const QString& message)
{
    Finish();
    WriteLine(FStream, message);
}

void TProgressDisplay::Finish()
{
    // Erasing only a line that was drawn makes repeated calls harmless and keeps escape codes out
    // of output without progress.
    if (FLineShown)
        WriteText(FStream, QStringLiteral("\r\x1b[K"));
    FLineShown = false;
}

void TProgressDisplay::Draw()
{
    if (!FShow)
        return;
    FDrawnAt = FClock.elapsed();
    // Back to the line's start, the new text, and the rest of the old line erased.
    WriteText(FStream, u'\r' + FormatProgress(FDone, FTotal, FDrawnAt) + QStringLiteral("\x1b[K"));
    FLineShown = true;
}

#pragma once
// What the operations show while they run, on a terminal: one line redrawn in place with the
// bytes done of the total, the rate and the time left. A read that got less than asked is told
// on standard error whether or not the progress line is shown.
#include "JobView.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// The progress line's text; elapsedMs is the time since the job's data began to move.
QString FormatProgress(qint64 done, qint64 total, qint64 elapsedMs);
// Its end: the rate and the time left ("- B/s  -:-- left" before the first byte).
QString RateAndTimeLeft(qint64 done, qint64 total, qint64 elapsedMs);

class TProgressDisplay final : public IJobView {
public:
    // Nothing of the progress line is written unless showProgress.
    TProgressDisplay(std::FILE* stream, bool showProgress);

    void Begin(int start, qint64 total) override;
    void ShowProgress(int position) override;
    void ShowShortfall(const QString& message) override;
    void SetSizeText(const QString&) override {}
    // Clears the progress line, so that what follows starts on a clean line.
    void Finish();

    qint64 Done() const override { return FDone; }

private:
    void Draw();

    std::FILE* FStream;
    bool FShow;
    int FStart = 0;
    qint64 FTotal = 0;
    qint64 FDone = 0;
    qint64 FDrawnAt = -1;
    bool FLineShown = false;
    QElapsedTimer FClock;
};

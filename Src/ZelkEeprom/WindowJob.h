#pragma once
// The window's side of the device job both front ends run: the job's options from the window's
// fields, its image and password from them, and what the job shows while it runs.
#include "DeviceJob.h"

#include <QElapsedTimer>

class TfrmMain;

// The image from the image field (loaded again, as a write loads it), a read's target from the
// save dialog's choice, and the password from the password field.
class TWindowFiles final : public IJobFiles {
public:
    explicit TWindowFiles(TfrmMain& window) : FWindow(window) {}
    TLoadedImage LoadImage(const TJobOptions& options) override;
    void CheckTarget(const TJobOptions& options) override;
    QByteArray Save(const TJobOptions& options, const QByteArray& data) override;
    QString Password(const TJobOptions& options) override;

private:
    TfrmMain& FWindow;
};

// The progress bar over the job's bytes, with the percent, the bytes, the rate and the time left
// in its text; the shortfall box; the size field.
class TWindowJobView final : public IJobView {
public:
    explicit TWindowJobView(TfrmMain& window) : FWindow(window) {}
    void Begin(int start, qint64 total) override;
    qint64 Done() const override { return FDone; }
    void ShowProgress(int position) override;
    // The bar moves once per piece, as it always has.
    void ShowLineProgress(int /*position*/) override {}
    void ShowShortfall(const QString& message) override;
    void SetSizeText(const QString& text) override;

private:
    TfrmMain& FWindow;
    int FStart = 0;
    qint64 FTotal = 0;
    qint64 FDone = 0;
    QElapsedTimer FClock;
};

// The text of the bar: "42% · 27 648 из 65 536 байт · 1 920 Б/с · осталось 0:20".
QString ProgressText(qint64 done, qint64 total, qint64 elapsedMs);
